// Trapezoidal (topology-preserving) state-variable filter, double precision.
// The delay engines' own copy: each Tovel deliverable keeps its DSP primitives.
#pragma once

#include <cmath>
#include <cstdint>

namespace dsp_primitives {

struct TptSvf
{
    enum Mode : int32_t
    {
        LowPass = 0,
        BandPass = 1,
        HighPass = 2,
        Bell = 3,
        LowShelf = 4,
        HighShelf = 5
    };

    double sampleRate = 44100.0;
    double cutoff = 1000.0;
    double q = 0.7071067811865476;
    double gain = 1.0;
    double g = 0.0, k = 0.0, h = 0.0;
    double s1 = 0.0, s2 = 0.0;
    int32_t mode = LowPass;

    void update() noexcept
    {
        constexpr double pi = 3.14159265358979323846;
        double Q = std::fmax (q, 0.01);
        const double A = std::fmax (gain, 1e-6);
        const double t = std::tan (pi * cutoff / sampleRate);
        switch (mode)
        {
            case Bell:
                g = t;
                Q *= std::sqrt (A);
                break;
            case LowShelf: g = t / std::pow (A, 0.25); break;
            case HighShelf: g = t * std::pow (A, 0.25); break;
            default: g = t; break;
        }
        k = 1.0 / Q;
        h = 1.0 / (1.0 + k * g + g * g);
    }

    void resetState() noexcept { s1 = s2 = 0.0; }

    // The same arithmetic as processSample for a known mode, without the dispatch.
    double processLowPass (double x) noexcept
    {
        const double hp = (x - (g + k) * s1 - s2) * h;
        const double bp = g * hp + s1;
        const double lp = g * bp + s2;
        s1 = bp + g * hp;
        s2 = lp + g * bp;
        return lp;
    }

    double processHighPass (double x) noexcept
    {
        const double hp = (x - (g + k) * s1 - s2) * h;
        const double bp = g * hp + s1;
        const double lp = g * bp + s2;
        s1 = bp + g * hp;
        s2 = lp + g * bp;
        return hp;
    }

    double processSample (double x) noexcept
    {
        const double hp = (x - (g + k) * s1 - s2) * h;
        const double bp = g * hp + s1;
        const double lp = g * bp + s2;
        s1 = bp + g * hp;
        s2 = lp + g * bp;
        switch (mode)
        {
            case LowPass: return lp;
            case BandPass: return bp;
            case HighPass: return hp;
            case Bell: return x + k * (gain - 1.0) * bp;
            case LowShelf: return x + k * (std::sqrt (std::fmax (gain, 1e-6)) - 1.0) * bp + (gain - 1.0) * lp;
            case HighShelf: return x + k * (std::sqrt (std::fmax (gain, 1e-6)) - 1.0) * bp + (gain - 1.0) * hp;
            default: return 0.0;
        }
    }
};

} // namespace dsp_primitives
