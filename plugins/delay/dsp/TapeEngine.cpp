// The eight-lane functions of this file are inlined into the AVX build only (flatten), so g++'s
// note about passing 32-byte vectors between differently built functions does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "TapeEngine.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace dsp_engines {

template <int Lanes>
void TapeEngine::renderTape (const EngineBlock& b, const EngineProcessContext& c) noexcept
{
    const float h = std::clamp (c.highCut, 1000.0f, 20000.0f);
    trackCorner (c.lowCut, lastLowCut, 0.1f, 0);
    trackCorner (h, lastHighCut, 0.1f, 2);

    const auto rate = (float) sampleRate;
    const float wowStep = 5.6548667f / rate, flutterStep = 33.300884f / rate;
    const float depth = c.engineValue2 * 0.01f * 45.0f;
    const float X = c.engineValue1 * 0.01f;
    const float Y = 7.5f * X + 1.0f;
    const float norm = 1.0f / std::sqrt (0.65f * Y + 0.35f);
    const float bend = 0.15f * X;

    struct Frame : FilterSet
    {
        const float* delayL;
        const float* delayR;
        float wowStep, flutterStep, depth, Y, norm, bend;
        float wow, flutterAt, outL, outR, lastL, lastR;

        // A slice's echo times: the phases first (one after the other, as the frame form
        // adds them), then the sines four frames at a time.
        void delayRun (int32_t first, int32_t count, float* dL, float* dR) noexcept
        {
            if (depth == 0.0f)
            {
                // No wow: the read delays are the context's (a zero depth times a finite sine
                // adds nothing), and only the phases move on.
                for (int32_t j = 0; j < count; ++j)
                {
                    wow += wowStep;
                    flutterAt += flutterStep;
                    if (wow > twoPi) wow -= twoPi;
                    if (flutterAt > twoPi) flutterAt -= twoPi;
                    dL[j] = delayL[first + j] > 2.0f ? delayL[first + j] : 2.0f;
                    dR[j] = delayR[first + j] > 2.0f ? delayR[first + j] : 2.0f;
                }
                return;
            }
            float wows[sliceFrames], wowsR[sliceFrames], flutters[sliceFrames];
            for (int32_t j = 0; j < count; ++j)
            {
                wow += wowStep;
                flutterAt += flutterStep;
                if (wow > twoPi) wow -= twoPi;
                if (flutterAt > twoPi) flutterAt -= twoPi;
                wows[j] = wow;
                wowsR[j] = wow + 0.785f;
                flutters[j] = flutterAt;
            }
            const auto sine = [] (auto x) { return dsp_primitives::fastSin (x); };
            dsp_primitives::applyInPlace<Lanes> (wows, count, sine);
            dsp_primitives::applyInPlace<Lanes> (wowsR, count, sine);
            dsp_primitives::applyInPlace<Lanes> (flutters, count, sine);
            for (int32_t j = 0; j < count; ++j)
            {
                const float flutter = 0.35f * flutters[j];
                dL[j] = delayL[first + j] + depth * (wows[j] + flutter);
                dR[j] = delayR[first + j] + depth * (wowsR[j] + flutter);
                if (! (dL[j] > 2.0f)) dL[j] = 2.0f;
                if (! (dR[j] > 2.0f)) dR[j] = 2.0f;
            }
        }

        void operator() (int32_t, float xL, float xR, float& wetL, float& wetR) noexcept
        {
            highThenLow (xL, xR, wetL, wetR);
        }

        // Drive and DC blocker over a run of filtered frames, in place; the tanh four
        // frames at a time.
        void finish (float* wetL, float* wetR, int32_t count) noexcept
        {
            float satL[sliceFrames], satR[sliceFrames];
            for (int32_t j = 0; j < count; ++j)
            {
                const float zL = Y * wetL[j], zR = Y * wetR[j];
                satL[j] = zL + bend * (zL * zL - 0.06f);
                satR[j] = zR + bend * (zR * zR - 0.06f);
            }
            const auto tanh = [] (auto x) { return dsp_primitives::fastTanh (x); };
            dsp_primitives::applyInPlace<Lanes> (satL, count, tanh);
            dsp_primitives::applyInPlace<Lanes> (satR, count, tanh);
            for (int32_t j = 0; j < count; ++j)
            {
                const float sL = satL[j] * norm;
                const float sR = satR[j] * norm;
                outL = 0.998f * outL + (sL - lastL);
                outR = 0.998f * outR + (sR - lastR);
                lastL = sL;
                lastR = sR;
                wetL[j] = outL;
                wetR[j] = outR;
            }
        }
    };
    const auto f = renderBlock (b, c, Frame { takeFilters(), b.delayL, b.delayR, wowStep, flutterStep, depth, Y, norm, bend, wowPhase, flutterPhase, dcOutL, dcOutR, dcInL, dcInR });
    keepFilters (f);
    wowPhase = f.wow;
    flutterPhase = f.flutterAt;
    dcOutL = f.outL;
    dcOutR = f.outR;
    dcInL = f.lastL;
    dcInR = f.lastR;
}

namespace {

std::atomic<bool> wideAllowed { true };

const bool processorHasAvx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();

} // namespace

void TapeEngine::allowWide (bool allowed) noexcept { wideAllowed.store (allowed, std::memory_order_relaxed); }

// The whole frame loop built for AVX; AVX alone contracts no multiply-add, so every
// operation rounds as in the baseline build.
__attribute__ ((target ("avx"), flatten)) void TapeEngine::renderTapeAvx (const EngineBlock& b, const EngineProcessContext& c) noexcept
{
    renderTape<8> (b, c);
}

void TapeEngine::processBlock (const EngineBlock& b, const EngineProcessContext& c) noexcept
{
    if (processorHasAvx && wideAllowed.load (std::memory_order_relaxed))
        renderTapeAvx (b, c);
    else
        renderTape<4> (b, c);
}

void TapeEngine::reset()
{
    resetCommon();
    dcOutL = dcOutR = dcInL = dcInR = 0.0f;
    wowPhase = flutterPhase = 0.0f;
}


} // namespace dsp_engines
