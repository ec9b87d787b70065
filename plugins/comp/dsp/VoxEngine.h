// Mode 0: a vocal leveler (gate, leveling curve, two-stage envelope, 0.999 peak ceiling)
// with an optional 12 ms look-ahead whose delayed peaks never pass the ceiling.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <vector>

namespace dsp_engines {
// Sliding minimum over W samples followed by a W-sample moving average.
class SmoothEnvelope
{
public:
    void setWindow (int windowSamples); // allocates
    void refill(); // averaging ring to 1.0, counters to 0
    double push (double v);

private:
    // The minimum of the last W values, block by block (van Herk / Gil-Werman): the running
    // minimum of the current block of W and the suffix minima of the block before it.
    std::vector<double> values; // the current block, by position
    std::vector<double> suffix; // suffix[j]: minimum of the previous block from j on; suffix[W] = +inf
    std::vector<double> average;
    int window = 1;
    double inverseWindow = 1.0;
    int pos = 0;
    double prefixMin = 0.0;
    double sum = 1.0;
};

inline double SmoothEnvelope::push (double v)
{
    const auto p = (size_t) pos;
    values[p] = v;
    prefixMin = pos == 0 ? v : std::min (prefixMin, v);
    const double m = std::min (prefixMin, suffix[p + 1]);

    sum += m - average[p];
    average[p] = m;
    if (++pos == window)
    {
        pos = 0;
        double least = values[(size_t) window - 1];
        suffix[(size_t) window - 1] = least;
        for (int j = window - 2; j >= 0; --j)
            suffix[(size_t) j] = least = std::min (values[(size_t) j], least);
    }
    return juce::jlimit (0.0, 1.0, sum * inverseWindow);
}

class VoxEngine
{
public:
    double sampleRate = 48000.0;
    float gateDb = -80.0f;
    float comp = 0.0f;
    float gainDb = 0.0f;
    float mixPercent = 100.0f;
    bool smooth = false;

    std::atomic<float> currentGrDb { 0.0f };

    VoxEngine();
    void prepare (const juce::dsp::ProcessSpec& spec); // allocates
    void reset();
    void process (juce::AudioBuffer<float>& buffer, bool bypassed);

    int getLookAheadSamples() const { return lookAhead; }
    static int lookAheadFor (double sampleRate);
    static double compAmountDb (float comp);

private:
    template <int channels, bool bypassed>
    void run (float* const* ch, int n);

    SmoothEnvelope levelerEnvelope, ceilingEnvelope;
    std::vector<double> delayedDriven[2];
    std::vector<float> delayedDry[2];
    std::vector<double> delayedGate;
    int lookAhead = 1;
    int writeIndex = 0;
    double sigma = 0.0;
    double peakGain = 1.0;
    double inputPower[2] {}, gatedPower[2] {};
    double gate = 0.0, fast = 0.0, slow = 0.0;
    double smoothedComp = 0.0, smoothedGainDb = 0.0, smoothedMix = 1.0;
};
} // namespace dsp_engines
