// What every engine call shares: the controls step once per sample, a refresh of the derived
// coefficients is taken every 32 samples when they moved, and the audio is rendered in pieces
// that never cross such a refresh, so a piece sees constant coefficients.
#pragma once

#include "ControlRamps.h"

#include <algorithm>
#include <cmath>

// Piece loops that gain from wider vectors are built for AVX-512, AVX2 and the baseline, and the
// loader picks one: the same operations in wider vectors (no fused multiply-add: the engines
// build with -ffp-contract=off), so the output is the same. (The sixteen-lane loops choose
// their own build and vector width: tovel_lanes.)
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__)
#define TOVEL_PIECE_LOOP __attribute__ ((target_clones ("avx512f", "avx2", "default")))
#else
#define TOVEL_PIECE_LOOP
#endif

namespace dsp_engines {

constexpr int refreshInterval = 32;

// The control side of an engine: its glides, the refresh gate and where it stands in the
// refresh interval.
struct EngineControls
{
    explicit EngineControls (const float* fallbacks) noexcept : ramps (fallbacks) {}

    void setRampLength (double rate, double seconds) noexcept { ramps.setLength ((int) std::floor (seconds * rate)); }

    // The next record is taken at once and the next piece refreshes.
    void restart() noexcept
    {
        ramps.unprime();
        gate.invalidate();
        counter = 0;
    }

    // Takes the record; false when there is nothing to render (silence written when unprepared).
    bool take (const ReverbParameters& params, bool prepared, float* outL, float* outR, int n) noexcept
    {
        ramps.take (params);
        if (n < 1)
            return false;
        if (! prepared)
        {
            std::fill (outL, outL + n, 0.0f);
            std::fill (outR, outR + n, 0.0f);
            return false;
        }
        return true;
    }

    // refresh (const float* values) at a due boundary that `refreshGate` lets through; render (inL,
    // inR, outL, outR, count) per piece, its input with non-finite samples as silence.
    template <typename Refresh, typename Render>
    void render (RefreshGate& refreshGate, const float* inL, const float* inR, float* outL, float* outR, int n,
                 Refresh&& refresh, Render&& renderPiece) noexcept
    {
        float l[refreshInterval], r[refreshInterval];
        for (int i = 0; i < n;)
        {
            const int count = std::min (n - i, refreshInterval - counter);
            ramps.advance (1);
            if (counter == 0 && refreshGate.needed (ramps.values))
                refresh (ramps.values);
            ramps.advance (count - 1);
            for (int j = 0; j < count; ++j)
            {
                l[j] = std::isfinite (inL[i + j]) ? inL[i + j] : 0.0f;
                r[j] = std::isfinite (inR[i + j]) ? inR[i + j] : 0.0f;
            }
            renderPiece (l, r, outL + i, outR + i, count);
            counter = (counter + count) % refreshInterval;
            i += count;
        }
    }

    ControlRamps ramps;
    RefreshGate gate;
    int32_t counter = 0;
};

// sin and cos of lanes whose phases advance by fixed steps through a piece: taken exactly at
// the piece's first sample, then rotated by each step (a few double roundings apart).
template <int N>
struct SineLanes
{
    double s[N] {}, c[N] {};
    double step[N] {}, stepSin[N] {}, stepCos[N] {};
    bool stepsTaken = false;

    void start (const double* phases, const double* steps) noexcept
    {
        for (int k = 0; k < N; ++k)
        {
            // One value for both calls (the stores could alias the phases): the two fold into
            // one sine-and-cosine call.
            const double phase = phases[k];
            s[k] = std::sin (phase);
            c[k] = std::cos (phase);
            if (! stepsTaken || steps[k] != step[k])
            {
                step[k] = steps[k];
                stepSin[k] = std::sin (steps[k]);
                stepCos[k] = std::cos (steps[k]);
            }
        }
        stepsTaken = true;
    }

    void rotate() noexcept
    {
        for (int k = 0; k < N; ++k)
        {
            const double ns = s[k] * stepCos[k] + c[k] * stepSin[k];
            c[k] = c[k] * stepCos[k] - s[k] * stepSin[k];
            s[k] = ns;
        }
    }
};

// sin (offset[k] + phase) for fixed offsets, by the angle sum: one sine and cosine per sample.
template <int N>
struct OffsetSines
{
    double offsetSin[N] {}, offsetCos[N] {};

    void setOffsets (double spacing) noexcept
    {
        for (int k = 0; k < N; ++k)
        {
            offsetSin[k] = std::sin (spacing * k);
            offsetCos[k] = std::cos (spacing * k);
        }
    }

    void at (double phase, float* out) const noexcept
    {
        const double s = std::sin (phase), c = std::cos (phase);
        for (int k = 0; k < N; ++k)
            out[k] = (float) (offsetSin[k] * c + offsetCos[k] * s);
    }

    // Through a piece whose phase advances by a fixed step: the sine and cosine taken exactly at
    // the piece's first sample (start), then rotated by the step sample by sample (next), a few
    // double roundings from the exact ones; the step's own sine and cosine are kept while it holds.
    void start (double phase, double step) noexcept
    {
        sine = std::sin (phase);
        cosine = std::cos (phase);
        if (! stepTaken || step != stepValue)
        {
            stepValue = step;
            stepSin = std::sin (step);
            stepCos = std::cos (step);
            stepTaken = true;
        }
    }

    void current (float* out) const noexcept
    {
        for (int k = 0; k < N; ++k)
            out[k] = (float) (offsetSin[k] * cosine + offsetCos[k] * sine);
    }

    void next() noexcept
    {
        const double s = sine * stepCos + cosine * stepSin;
        cosine = cosine * stepCos - sine * stepSin;
        sine = s;
    }

    double sine = 0.0, cosine = 1.0;
    double stepValue = 0.0, stepSin = 0.0, stepCos = 1.0;
    bool stepTaken = false;
};

} // namespace dsp_engines
