// Mode 3: feedback compressor with a program-dependent attack, a fast and a slow
// reduction stage, a 3.8 Hz high-pass on the wet path and 5 ms control glides.
#pragma once

#include "CompressorEngine.h"

namespace dsp_engines {
class OptoEngine final : public CompressorEngine
{
public:
    float peakReduction = 50.0f;
    bool limitMode = false;
    float gain = 40.0f;
    float outputTrimDb = 0.0f;
    float mixPercent = 100.0f;
    float stereoLinkPercent = 100.0f;
    float sidechainHpHz = 60.0f;
    bool sidechainEnabled = false; // the detector filter follows the cutoff alone
    double sampleRate = 48000.0;

    OptoEngine();
    void prepare (const juce::dsp::ProcessSpec& spec) override;
    void reset() override;
    void process (juce::AudioBuffer<float>& buffer) override;
    float getCurrentGrDb() const override { return currentGrDb; }

    static double gainDb (double knob);
    static double driveDb (double peakReduction);

private:
    struct Targets
    {
        double peak, gainDb, trimDb, mix, link, limit, filter;
    };
    Targets targets() const;

    struct Channel
    {
        double feedback = 0, filter[2] {}, power = 0, fast = 0, slow = 0, gr = 0, hpIn = 0, hpOut = 0;
    };
    template <int channels>
    void run (float* const* ch, int n);

    Channel state[2];
    Targets smoothed {};
    float currentGrDb = 0.0f;
};
} // namespace dsp_engines
