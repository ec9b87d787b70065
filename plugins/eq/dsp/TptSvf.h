// Trapezoidal state-variable filter section with six responses.
#pragma once

#include <cmath>

class TptSvf
{
public:
    enum Type : int { lowPass = 0, bandPass = 1, highPass = 2, bell = 3, lowShelf = 4, highShelf = 5 };

    double sampleRate = 44100.0;
    double cutoff = 1000.0;
    double Q = 0.7071067811865476;
    double A = 1.0;
    double g = 0.0, k = 0.0, h = 0.0;
    double sA = 1.0; // sqrt(max(A, 1e-6))
    double cx = 0.0, cb = 0.0, cl = 1.0, ch = 0.0; // output = cx x + cb bp + cl lp + ch hp
    double s1 = 0.0, s2 = 0.0;
    int type = lowPass;

    void update() noexcept;
    void reset() noexcept { s1 = s2 = 0.0; }
    bool isStateFinite() const noexcept { return std::isfinite (s1) && std::isfinite (s2); }

    inline float process (float in) noexcept
    {
        const double x = in;
        const double hp = (x - (g + k) * s1 - s2) * h;
        const double bp = g * hp + s1;
        const double lp = g * bp + s2;
        s1 = bp + g * hp;
        s2 = lp + g * bp;
        // The response is a fixed mix of the four taps, set by update(): no branch per sample.
        return (float) (cx * x + cb * bp + cl * lp + ch * hp);
    }

    // Analogue magnitude in dB of a section with these settings at frequency f.
    static double magnitudeDb (Type type, double cutoff, double q, double gainDb, double f) noexcept;
};
