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
    // processStereoSample for each frame of the block.
    void processBlock (const EngineBlock& block, const EngineProcessContext& context) noexcept;

    // Allpasses 1-4 are the left chain, 5-8 the right; index 0..7 here.
    const DiffuserAllpass& getAllpass (int index) const noexcept { return allpasses[index & 7]; }

    static constexpr float baseLengths[8] = { 673.0f, 1249.0f, 1871.0f, 2543.0f,
                                              769.0f, 1399.0f, 2069.0f, 2789.0f };

private:
    // The allpass gains of a diffusion amount e (0..1), stage by stage.
    static float stageGain (int stage, float e) noexcept
    {
        static constexpr float stageScale[4] = { 1.0f, 0.96f, 0.92f, 0.88f };
        return std::clamp (stageScale[stage] * (0.4f * e + 0.35f), -0.95f, 0.95f);
    }

    // Both chains of four allpasses, each blended with its plain repeat by e.
    template <typename Stage>
    static void diffuse (Stage* stages, float e, float xL, float xR, float& preL, float& preR) noexcept
    {
        float dL = xL, dR = xR;
        for (int i = 0; i < 4; ++i)
        {
            dL = stages[i].process (dL);
            dR = stages[i + 4].process (dR);
        }
        preL = (1.0f - e) * xL + e * dL;
        preR = (1.0f - e) * xR + e * dR;
    }

    DiffuserAllpass allpasses[8];
};

inline float DiffuserAllpass::process (float x) noexcept
{
    // Same cubic read as the lines: a whole-number delay D returns the input of D + 1 frames ago.
    const float dly = delay >= 1.0f ? delay : 1.0f;
    const float d = DelayLine::readCubicAt (buffer.data(), mask, writeIndex, dly);
    const float v = x + gain * d;
    buffer[(size_t) writeIndex] = DelayLine::flushed (v);
    writeIndex = (writeIndex + 1) & mask;
    return d - gain * v;
}

inline void DiffusedEngine::processStereoSample (float inL, float inR, float& outL, float& outR,
                                                 const EngineProcessContext& c)
{
    trackCorner (c.lowCut, lastLowCut, 0.1f, 0);
    trackCorner (c.highCut, lastHighCut, 0.1f, 2);

    const float e = std::clamp (c.engineValue1 * 0.01f, 0.0f, 1.0f);
    for (int i = 0; i < 4; ++i)
    {
        const float g = stageGain (i, e);
        allpasses[i].gain = g;
        allpasses[i + 4].gain = g;
    }

    const float xL = readEcho (left, c.delayL);
    const float xR = readEcho (right, c.delayR);
    float preL, preR;
    diffuse (allpasses, e, xL, xR, preL, preR);
    const float wetL = (float) filters[2].processLowPass ((float) filters[0].processHighPass (preL));
    const float wetR = (float) filters[3].processLowPass ((float) filters[1].processHighPass (preR));
    outL = wetL;
    outR = wetR;
    feed (wetL, wetR, inL, inR, c);
}

inline void DiffusedEngine::processBlock (const EngineBlock& b, const EngineProcessContext& c) noexcept
{
    trackCorner (c.lowCut, lastLowCut, 0.1f, 0);
    trackCorner (c.highCut, lastHighCut, 0.1f, 2);
    const float e = std::clamp (c.engineValue1 * 0.01f, 0.0f, 1.0f);

    // The allpasses' cursors and settings in locals; their delays hold still within a block.
    struct Stage
    {
        float* buf;
        int32_t mask, w, whole;
        float frac, gain;

        float process (float x) noexcept
        {
            const float d = DelayLine::readCubicSplit (buf, mask, w, whole, frac);
            const float v = x + gain * d;
            buf[w] = DelayLine::flushed (v);
            w = (w + 1) & mask;
            return d - gain * v;
        }
    };
    struct Frame : FilterSet
    {
        const float* delayL;
        const float* delayR;
        float e;
        Stage stages[8];
        void delays (int32_t n, float& dL, float& dR) const noexcept
        {
            dL = delayL[n];
            dR = delayR[n];
        }
        void operator() (int32_t, float xL, float xR, float& wetL, float& wetR) noexcept
        {
            float preL, preR;
            diffuse (stages, e, xL, xR, preL, preR);
            highThenLow (preL, preR, wetL, wetR);
        }
    };
    Frame frame { takeFilters(), b.delayL, b.delayR, e, {} };
    for (int i = 0; i < 8; ++i)
    {
        auto& ap = allpasses[i];
        ap.gain = stageGain (i & 3, e);
        const float dly = ap.delay >= 1.0f ? ap.delay : 1.0f;
        const auto whole = (int32_t) dly;
        frame.stages[i] = { ap.buffer.data(), ap.mask, ap.writeIndex, whole, dly - (float) whole, ap.gain };
    }
    frame = renderBlock (b, c, frame);
    keepFilters (frame);
    for (int i = 0; i < 8; ++i)
        allpasses[i].writeIndex = frame.stages[i].w;
}

} // namespace dsp_engines
