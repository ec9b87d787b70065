// Tape echo: wow and flutter on the read position, a drive saturation and a DC
// blocker inside the loop, so every repeat is driven again.
#pragma once

#include "DelayEngine.h"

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

    float getWowPhase() const noexcept { return wowPhase; }
    float getFlutterPhase() const noexcept { return flutterPhase; }

private:
    float dcOutL = 0.0f, dcOutR = 0.0f;
    float dcInL = 0.0f, dcInR = 0.0f;
    float wowPhase = 0.0f, flutterPhase = 0.0f; // radians
};

} // namespace dsp_engines
