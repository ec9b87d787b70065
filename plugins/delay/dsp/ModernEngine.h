// Clean stereo delay: a high-pass and a low-pass per side inside the loop.
#pragma once

#include "DelayEngine.h"

namespace dsp_engines {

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
};

} // namespace dsp_engines
