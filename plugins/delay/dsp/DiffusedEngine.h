// Each repeat blurred by four allpass diffusers per side, blended with the plain
// repeat by the diffusion amount; every pass through the loop is diffused again.
#pragma once

#include "DelayEngine.h"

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

} // namespace dsp_engines
