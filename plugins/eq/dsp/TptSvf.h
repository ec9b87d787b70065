// Trapezoidal state-variable filter section with six responses.
#pragma once

#include "TptSvfCore.h"

#include <cmath>

class TptSvf
{
public:
    enum Type : int
    {
        lowPass = tovel::tpt::lowPass,
        bandPass = tovel::tpt::bandPass,
        highPass = tovel::tpt::highPass,
        bell = tovel::tpt::bell,
        lowShelf = tovel::tpt::lowShelf,
        highShelf = tovel::tpt::highShelf
    };

    double sampleRate = 44100.0;
    double cutoff = 1000.0;
    double Q = 0.7071067811865476;
    double A = 1.0;
    double g = 0.0, k = 0.0, h = 0.0;
    double sA = 1.0; // sqrt(max(A, 1e-6))
    double cx = 0.0, cb = 0.0, cl = 1.0, ch = 0.0; // output = cx x + cb bp + cl lp + ch hp
    double dx = 0.0, e1 = 0.0, e2 = 0.0; // output from input and state
    double a1x = 0.0, a11 = 1.0, a12 = 0.0; // next s1
    double a2x = 0.0, a21 = 0.0, a22 = 1.0; // next s2
    double s1 = 0.0, s2 = 0.0;
    int type = lowPass;
    double tanCutoff = -1.0, tanRate = -1.0, tanValue = 0.0; // tan (pi cutoff / rate), kept by update()

    void update() noexcept;
    void reset() noexcept { s1 = s2 = 0.0; }
    // Takes another section's settings and coefficients, keeping this one's states.
    void setCoefficientsFrom (const TptSvf& other) noexcept
    {
        const double k1 = s1, k2 = s2;
        *this = other;
        s1 = k1;
        s2 = k2;
    }
    bool isStateFinite() const noexcept { return std::isfinite (s1) && std::isfinite (s2); }

    // The trapezoidal integrator pair written as its equivalent state-space step (update()
    // folds g, k, h and the response mix into it): the same filter, but the per-sample
    // dependency chain is two multiply-adds instead of seven operations.
    inline float process (float in) noexcept
    {
        const double x = in;
        const double y = dx * x + e1 * s1 + e2 * s2;
        const double n1 = a1x * x + a11 * s1 + a12 * s2;
        const double n2 = a2x * x + a21 * s1 + a22 * s2;
        s1 = n1;
        s2 = n2;
        return (float) y;
    }

    // Analogue magnitude in dB of a section with these settings at frequency f.
    static double magnitudeDb (Type type, double cutoff, double q, double gainDb, double f) noexcept;
};
