// Mode 1: feed-forward RMS compressor, 4 dB soft knee, ratio-dependent threshold,
// optional program-dependent release and a saturation that grows with the reduction.
#pragma once

#include "CompressorEngine.h"

namespace dsp_engines {
class VcaEngine final : public CompressorEngine
{
public:
    float thresholdDb = -18.0f;
    float ratio = 4.0f;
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
    // One block's coefficients and settings.
    struct Settings
    {
        float threshold, slope, cRms, cA, cFastRelease, cSlowAttack, cSlowRelease, link, makeupGain, mix, outGain;
        bool programDependent, filterOn;
        // Per sample from the values the last block ended at: 0 while nothing changes.
        float makeupStep = 0.0f, mixStep = 0.0f, outStep = 0.0f;
    };
    template <int channels>
    void run (float* const* ch, int n, const Settings& settings, const SidechainHighPass<float>& hp);

    float filterState[4] {};
    float meanSquare[2] {};
    float fast[2] {};
    float slow[2] {};
    float currentGrDb = 0.0f;
    // Makeup, mix and trim as the last block ended: a change glides over the next block
    // instead of stepping at its start (a click when a knob is turned or automated).
    float lastMakeupGain = 1.0f, lastMix = 1.0f, lastOutGain = 1.0f;
    bool gainsPrimed = false;
};
} // namespace dsp_engines
