// A plain feed-forward peak compressor. Prepared and reset with the others; no mode runs it.
#pragma once

#include "CompressorEngine.h"

namespace dsp_engines {
class CleanEngine final : public CompressorEngine
{
public:
    float thresholdDb = -18.0f;
    float ratio = 4.0f;
    float kneeDb = 6.0f;
    float attackMs = 10.0f;
    float releaseMs = 150.0f;
    float makeupDb = 0.0f;
    float outputTrimDb = 0.0f;
    float mixPercent = 100.0f;
    float stereoLinkPercent = 100.0f;
    float sidechainHpHz = 60.0f;
    bool sidechainEnabled = false;
    double sampleRate = 48000.0;

    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void process (juce::AudioBuffer<float>& buffer) override;
    float getCurrentGrDb() const override { return currentGrDb; }

private:
    float filterState[4] {};
    float grState[2] {};
    float currentGrDb = 0.0f;
};
} // namespace dsp_engines
