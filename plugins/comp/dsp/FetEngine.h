// Mode 2: fast feedback-style peak compressor with knob-unit input and output, attack and
// release steps 1 to 7, a five-position ratio selector and a headroom-shifted threshold.
#pragma once

#include "CompressorEngine.h"

namespace dsp_engines {
class FetEngine final : public CompressorEngine
{
public:
    float inputLevel = 18.0f;
    int ratioIndex = 0;
    float attackStep = 3.0f;
    float releaseStep = 4.0f;
    float outputLevel = 30.0f;
    float outputTrimDb = 0.0f;
    float headroomDb = 16.0f;
    float mixPercent = 100.0f;
    float stereoLinkPercent = 100.0f;
    float sidechainHpHz = 60.0f;
    bool sidechainEnabled = false;
    double sampleRate = 48000.0;

    FetEngine();
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void process (juce::AudioBuffer<float>& buffer) override;
    float getCurrentGrDb() const override { return currentGrDb; }

    // Knob units to dB.
    static float inputLevelDb (float k);
    static float outputLevelDb (float k);

private:
    template <int channels>
    void run (float* const* ch, int n);

    float filterState[4] {};
    double grState[2] {};
    double envelope[2] { 1.0, 1.0 }; // exp(grState / K)
    float smoothedInDb = 0.0f;
    float smoothedOutDb = 6.0f;
    float currentGrDb = 0.0f;
    // The trim as the last block ended: a change glides over the next block.
    float lastTrimGain = 1.0f;
    bool trimPrimed = false;
};
} // namespace dsp_engines
