// Tape echo: wow and flutter on the read position, a drive saturation and a DC
// blocker inside the loop, so every repeat is driven again.
#pragma once

#include "DelayEngine.h"
#include "FastMath.h"

#include <algorithm>
#include <cmath>

namespace dsp_engines {

class TapeEngine : public DelayEngine
{
public:
    TapeEngine() noexcept
        : DelayEngine (dsp_primitives::TptSvf::HighPass, dsp_primitives::TptSvf::HighPass,
                       dsp_primitives::TptSvf::LowPass, dsp_primitives::TptSvf::LowPass) {}

    void reset() override;
    void processStereoSample (float inL, float inR, float& outL, float& outR,
                              const EngineProcessContext& context) override;
    // processStereoSample for each frame of the block.
    void processBlock (const EngineBlock& block, const EngineProcessContext& context) noexcept;

    float getWowPhase() const noexcept { return wowPhase; }
    float getFlutterPhase() const noexcept { return flutterPhase; }

private:
    static constexpr float twoPi = 6.2831855f;
    float dcOutL = 0.0f, dcOutR = 0.0f;
    float dcInL = 0.0f, dcInR = 0.0f;
    float wowPhase = 0.0f, flutterPhase = 0.0f; // radians
};

inline void TapeEngine::processStereoSample (float inL, float inR, float& outL, float& outR,
                                             const EngineProcessContext& c)
{
    const float h = std::clamp (c.highCut, 1000.0f, 20000.0f);
    trackCorner (c.lowCut, lastLowCut, 0.1f, 0);
    trackCorner (h, lastHighCut, 0.1f, 2);

    const auto rate = (float) sampleRate;
    wowPhase += 5.6548667f / rate; // 0.9 Hz
    flutterPhase += 33.300884f / rate; // 5.3 Hz
    if (wowPhase > twoPi) wowPhase -= twoPi;
    if (flutterPhase > twoPi) flutterPhase -= twoPi;

    const float depth = c.engineValue2 * 0.01f * 45.0f; // samples, whatever the rate
    using dsp_primitives::fastSin;
    const float flutter = 0.35f * fastSin (flutterPhase);
    float dL = c.delayL + depth * (fastSin (wowPhase) + flutter);
    float dR = c.delayR + depth * (fastSin (wowPhase + 0.785f) + flutter);
    if (! (dL > 2.0f)) dL = 2.0f;
    if (! (dR > 2.0f)) dR = 2.0f;

    const float fL = (float) filters[2].processLowPass ((float) filters[0].processHighPass (readEcho (left, dL)));
    const float fR = (float) filters[3].processLowPass ((float) filters[1].processHighPass (readEcho (right, dR)));

    const float X = c.engineValue1 * 0.01f;
    const float Y = 7.5f * X + 1.0f;
    const float norm = 1.0f / std::sqrt (0.65f * Y + 0.35f);
    const float zL = Y * fL, zR = Y * fR;
    const float sL = dsp_primitives::fastTanh (zL + 0.15f * X * (zL * zL - 0.06f)) * norm;
    const float sR = dsp_primitives::fastTanh (zR + 0.15f * X * (zR * zR - 0.06f)) * norm;

    const float yL = 0.998f * dcOutL + (sL - dcInL);
    const float yR = 0.998f * dcOutR + (sR - dcInR);
    dcOutL = yL;
    dcInL = sL;
    dcOutR = yR;
    dcInR = sR;

    outL = yL;
    outR = yR;
    feed (yL, yR, inL, inR, c);
}

inline void TapeEngine::processBlock (const EngineBlock& b, const EngineProcessContext& c) noexcept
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
            dsp_primitives::applyInPlace (wows, count, sine);
            dsp_primitives::applyInPlace (wowsR, count, sine);
            dsp_primitives::applyInPlace (flutters, count, sine);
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
            dsp_primitives::applyInPlace (satL, count, tanh);
            dsp_primitives::applyInPlace (satR, count, tanh);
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

} // namespace dsp_engines
