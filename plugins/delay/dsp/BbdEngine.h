// Bucket-brigade delay: coarse high-cut tracking and an asymmetric soft clipper set by warmth.
#pragma once

#include "DelayEngine.h"

#include <algorithm>
#include <cmath>

namespace dsp_engines {

// Both forms run one chain: echo read, low-pass, high-pass, shape. The shaped signal is the output
// and also feeds the lines, so each repeat is filtered and shaped again.
class BbdEngine : public DelayEngine
{
public:
    // Filters: left high cut, right high cut, left low cut, right low cut.
    BbdEngine() noexcept
        : DelayEngine (dsp_primitives::TptSvf::LowPass, dsp_primitives::TptSvf::LowPass,
                       dsp_primitives::TptSvf::HighPass, dsp_primitives::TptSvf::HighPass) {}

    void reset() override { resetCommon(); }
    void processStereoSample (float inL, float inR, float& outL, float& outR,
                              const EngineProcessContext& context) override;
    // processStereoSample for each frame of the block.
    void processBlock (const EngineBlock& block, const EngineProcessContext& context) noexcept;

    // The warmth curve, for tests: w in 0..1.
    static float shape (float x, float w) noexcept
    {
        // The squared term bends both polarities the same way, which makes the curve asymmetric:
        // at w = 1, x = 1 gives v = 2.572 and about 1.268 out, while x = -1 gives v = -2.428 and
        // about -1.232.
        const float v = (1.5f * w + 1.0f) * x + 0.08f * w * (x * x - 0.1f);
        // The magnitude stays below 1 / 0.4 = 2.5 however large v grows, which bounds what
        // feedback can build up. At w = 0 this still compresses: 1 becomes about 0.714.
        return v / (1.0f + 0.4f * std::fabs (v));
    }
};

inline void BbdEngine::processStereoSample (float inL, float inR, float& outL, float& outR,
                                            const EngineProcessContext& c)
{
    const float h = std::clamp (c.highCut, 1000.0f, 20000.0f);
    trackCorner (h, lastHighCut, 0.5f, 0);
    trackCorner (c.lowCut, lastLowCut, 0.1f, 2);

    // Both reads must precede feed, because readEcho counts its delay from a write index that this
    // frame has not yet advanced.
    const float xL = (float) filters[2].processHighPass ((float) filters[0].processLowPass (readEcho (left, c.delayL)));
    const float xR = (float) filters[3].processHighPass ((float) filters[1].processLowPass (readEcho (right, c.delayR)));

    const float w = c.engineValue1 * 0.01f;
    const float yL = shape (xL, w);
    const float yR = shape (xR, w);
    outL = yL;
    outR = yR;
    feed (yL, yR, inL, inR, c);
}

inline void BbdEngine::processBlock (const EngineBlock& b, const EngineProcessContext& c) noexcept
{
    // Corners are settled before takeFilters copies the coefficients; tracked later, the block
    // would run on the old ones.
    const float h = std::clamp (c.highCut, 1000.0f, 20000.0f);
    trackCorner (h, lastHighCut, 0.5f, 0);
    trackCorner (c.lowCut, lastLowCut, 0.1f, 2);
    const float w = c.engineValue1 * 0.01f;
    struct Frame : FilterSet
    {
        const float* delayL;
        const float* delayR;
        float w;
        void delays (int32_t n, float& dL, float& dR) const noexcept
        {
            dL = delayL[n];
            dR = delayR[n];
        }
        void operator() (int32_t, float inL, float inR, float& wetL, float& wetR) noexcept
        {
            float xL, xR;
            lowThenHigh (inL, inR, xL, xR);
            wetL = shape (xL, w);
            wetR = shape (xR, w);
        }
    };
    // The returned frame carries the advanced filter states, and keepFilters stores them so the
    // next block or single frame continues without a jump.
    keepFilters (renderBlock (b, c, Frame { takeFilters(), b.delayL, b.delayR, w }));
}

} // namespace dsp_engines
