// Each repeat blurred by four allpass diffusers per side, blended with the plain
// repeat by the diffusion amount; every pass through the loop is diffused again.
#pragma once

#include "DelayEngine.h"

#include <algorithm>
#include <cmath>

#include <vector>

namespace dsp_engines {

struct DiffuserAllpass
{
    std::vector<float> buffer;
    int32_t mask = 0;
    int32_t writeIndex = 0;
    float delay = 100.0f; // samples
    float gain = 0.5f;

    float process (float x) noexcept;
};

class DiffusedEngine : public DelayEngine
{
public:
    DiffusedEngine() noexcept
        : DelayEngine (dsp_primitives::TptSvf::HighPass, dsp_primitives::TptSvf::HighPass,
                       dsp_primitives::TptSvf::LowPass, dsp_primitives::TptSvf::LowPass) {}

    void prepare (double sampleRate, int blockSize) override;
    void reset() override;
    void processStereoSample (float inL, float inR, float& outL, float& outR,
                              const EngineProcessContext& context) override;

    // Allpasses 1-4 are the left chain, 5-8 the right; index 0..7 here.
    const DiffuserAllpass& getAllpass (int index) const noexcept { return allpasses[index & 7]; }

    static constexpr float baseLengths[8] = { 673.0f, 1249.0f, 1871.0f, 2543.0f,
                                              769.0f, 1399.0f, 2069.0f, 2789.0f };

private:
    DiffuserAllpass allpasses[8];
};

inline float DiffuserAllpass::process (float x) noexcept
{
    // Same cubic read as the lines: a whole-number delay D returns the input of D + 1 frames ago.
    const float dly = delay >= 1.0f ? delay : 1.0f;
    const auto i = (int32_t) dly;
    const float f = dly - (float) i;
    const int32_t base = (writeIndex - 1 - i) & mask;
    const float x0 = buffer[(size_t) base];
    const float xn = buffer[(size_t) ((base + 1) & mask)];
    const float x1 = buffer[(size_t) ((base - 1) & mask)];
    const float x2 = buffer[(size_t) ((base - 2) & mask)];
    const float c1 = 0.5f * (x1 - xn);
    const float c2 = xn - 2.5f * x0 + 2.0f * x1 - 0.5f * x2;
    const float c3 = 0.5f * (x2 - xn) + 1.5f * (x0 - x1);
    const float d = x0 + f * (c1 + f * (c2 + f * c3));

    const float v = x + gain * d;
    buffer[(size_t) writeIndex] = std::fabs (v) < 1e-15f ? 0.0f : v;
    writeIndex = (writeIndex + 1) & mask;
    return d - gain * v;
}

inline void DiffusedEngine::processStereoSample (float inL, float inR, float& outL, float& outR,
                                          const EngineProcessContext& c)
{
    trackCorner (c.lowCut, lastLowCut, 0.1f, 0);
    trackCorner (c.highCut, lastHighCut, 0.1f, 2);

    const float e = std::clamp (c.engineValue1 * 0.01f, 0.0f, 1.0f);
    const float b = 0.4f * e + 0.35f;
    static constexpr float stageScale[4] = { 1.0f, 0.96f, 0.92f, 0.88f };
    for (int i = 0; i < 4; ++i)
    {
        const float g = std::clamp (stageScale[i] * b, -0.95f, 0.95f);
        allpasses[i].gain = g;
        allpasses[i + 4].gain = g;
    }

    const float xL = readEcho (left, c.delayL);
    const float xR = readEcho (right, c.delayR);
    float dL = xL, dR = xR;
    for (int i = 0; i < 4; ++i)
    {
        dL = allpasses[i].process (dL);
        dR = allpasses[i + 4].process (dR);
    }

    const float preL = (1.0f - e) * xL + e * dL;
    const float preR = (1.0f - e) * xR + e * dR;
    const float wetL = (float) filters[2].processLowPass ((float) filters[0].processHighPass (preL));
    const float wetR = (float) filters[3].processLowPass ((float) filters[1].processHighPass (preR));
    outL = wetL;
    outR = wetR;
    feed (wetL, wetR, inL, inR, c);
}

} // namespace dsp_engines
