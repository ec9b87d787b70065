// Bucket-brigade delay: coarse high-cut tracking and an asymmetric soft clipper set by warmth.
#pragma once

#include "DelayEngine.h"

namespace dsp_engines {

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

    // The warmth curve, for tests: w in 0..1.
    static float shape (float x, float w) noexcept
    {
        const float v = (1.5f * w + 1.0f) * x + 0.08f * w * (x * x - 0.1f);
        return v / (1.0f + 0.4f * std::fabs (v));
    }
};

} // namespace dsp_engines
