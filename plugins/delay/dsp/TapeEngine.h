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
    // The block form picks AVX where the processor has it (the same operations, eight lanes
    // wide, so the same bits); false keeps the baseline build, for tests of both.
    static void allowWide (bool allowed) noexcept;
    float getFlutterPhase() const noexcept { return flutterPhase; }

private:
    void renderTapeAvx (const EngineBlock& block, const EngineProcessContext& context) noexcept;
    template <int Lanes>
    void renderTape (const EngineBlock& block, const EngineProcessContext& context) noexcept;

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

} // namespace dsp_engines
