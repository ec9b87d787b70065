// Trapezoidal (topology-preserving) state-variable filter, double precision.
// The delay engines' section over the family's filter arithmetic (TptSvfCore.h).
#pragma once

#include "TptSvfCore.h"

#include <cmath>
#include <cstdint>

namespace dsp_primitives {

struct TptSvf
{
    enum Mode : int32_t
    {
        LowPass = tovel::tpt::lowPass,
        BandPass = tovel::tpt::bandPass,
        HighPass = tovel::tpt::highPass,
        Bell = tovel::tpt::bell,
        LowShelf = tovel::tpt::lowShelf,
        HighShelf = tovel::tpt::highShelf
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
        const auto d = tovel::tpt::design (mode, std::tan (pi * cutoff / sampleRate), q, gain);
        g = d.g;
        k = d.k;
        h = d.h;
    }

    void resetState() noexcept { s1 = s2 = 0.0; }

    // The same arithmetic as processSample for a known mode, without the dispatch.
    double processLowPass (double x) noexcept { return tovel::tpt::step (x, g, k, h, s1, s2).lp; }
    double processHighPass (double x) noexcept { return tovel::tpt::step (x, g, k, h, s1, s2).hp; }

    double processSample (double x) noexcept
    {
        const auto out = tovel::tpt::step (x, g, k, h, s1, s2);
        const auto m = tovel::tpt::mix (mode, k, gain);
        return m.x * x + m.bp * out.bp + m.lp * out.lp + m.hp * out.hp;
    }
};

} // namespace dsp_primitives
