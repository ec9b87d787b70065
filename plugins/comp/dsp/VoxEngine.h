// Mode 0: a vocal leveler (gate, leveling curve, two-stage envelope, 0.999 peak ceiling)
// with an optional 12 ms look-ahead whose delayed peaks never pass the ceiling.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace dsp_engines
{
// Sliding minimum over W samples followed by a W-sample moving average.
class SmoothEnvelope
{
public:
    void setWindow (int windowSamples); // allocates
    void refill();                      // averaging ring to 1.0, counters to 0
    double push (double v);

private:
    struct Entry { std::uint64_t n; double value; };
    std::vector<Entry> entries;
    std::vector<double> average;
    int window = 1;
    double inverseWindow = 1.0;
    int front = 0, count = 0, pos = 0;
    std::uint64_t counter = 0;
    double sum = 1.0;
};

inline double SmoothEnvelope::push (double v)
{
    // Ring positions wrap by comparison: an integer modulo per access costs more than the rest.
    const int capacity = (int) entries.size();
    const auto at = [capacity] (int i) { return (size_t) (i >= capacity ? i - capacity : i); };
    while (count > 0 && counter - entries[(size_t) front].n >= (std::uint64_t) window)
    {
        front = front + 1 == capacity ? 0 : front + 1;
        --count;
    }
    while (count > 0 && entries[at (front + count - 1)].value >= v)
        --count;
    entries[at (front + count)] = { counter, v };
    ++count;
    ++counter;

    const double m = entries[(size_t) front].value;
    sum += m - average[(size_t) pos];
    average[(size_t) pos] = m;
    pos = pos + 1 == window ? 0 : pos + 1;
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
