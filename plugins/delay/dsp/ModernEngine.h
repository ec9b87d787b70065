// Clean stereo delay: a high-pass and a low-pass per side inside the loop.
#pragma once

#include "DelayEngine.h"

namespace dsp_engines {

// Keeps no state of its own: lines, filters and last corner values come from DelayEngine, so
// resetCommon is the whole reset.
class ModernEngine : public DelayEngine
{
public:
    // Filters: left low cut, right low cut, left high cut, right high cut.
    ModernEngine() noexcept
        : DelayEngine (dsp_primitives::TptSvf::HighPass, dsp_primitives::TptSvf::HighPass,
                       dsp_primitives::TptSvf::LowPass, dsp_primitives::TptSvf::LowPass) {}

    void reset() override { resetCommon(); }
    void processStereoSample (float inL, float inR, float& outL, float& outR,
                              const EngineProcessContext& context) override;
    // processStereoSample for each frame of the block.
    void processBlock (const EngineBlock& block, const EngineProcessContext& context) noexcept;
};

inline void ModernEngine::processStereoSample (float inL, float inR, float& outL, float& outR,
                                               const EngineProcessContext& c)
{
    trackCorner (c.lowCut, lastLowCut, 0.1f, 0);
    trackCorner (c.highCut, lastHighCut, 0.1f, 2);

    const float xL = readEcho (left, c.delayL);
    const float xR = readEcho (right, c.delayR);
    // The direct forms ignore the filter's mode field, so they must match the constructor's order:
    // 0 and 1 high-pass, 2 and 3 low-pass. Other modes set there would not change what is computed
    // here.
    const float wetL = (float) filters[2].processLowPass ((float) filters[0].processHighPass (xL));
    const float wetR = (float) filters[3].processLowPass ((float) filters[1].processHighPass (xR));
    outL = wetL;
    outR = wetR;
    feed (wetL, wetR, inL, inR, c);
}

// Corners are tracked once per block, before takeFilters, so the frame starts with filters already
// set for this block.
inline void ModernEngine::processBlock (const EngineBlock& b, const EngineProcessContext& c) noexcept
{
    trackCorner (c.lowCut, lastLowCut, 0.1f, 0);
    trackCorner (c.highCut, lastHighCut, 0.1f, 2);
    // Supplies the two steps that differ between engines: delays gives frame n its read times, and
    // the call operator turns the two echoes into the wet pair.
    struct Frame : FilterSet
    {
        const float* delayL;
        const float* delayR;
        void delays (int32_t n, float& dL, float& dR) const noexcept
        {
            dL = delayL[n];
            dR = delayR[n];
        }
        void operator() (int32_t, float xL, float xR, float& wetL, float& wetR) noexcept
        {
            highThenLow (xL, xR, wetL, wetR);
        }
    };
    // The filters run inside the frame, so the frame renderBlock returns must go back through
    // keepFilters for the next block to continue from it.
    keepFilters (renderBlock (b, c, Frame { takeFilters(), b.delayL, b.delayR }));
}

} // namespace dsp_engines
