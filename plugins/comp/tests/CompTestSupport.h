// Shared helpers: a processor driven block by block, signals, parameter writes.
#pragma once

#include "TovelCompAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace comp_test {
// The temporary HOME every test of this program runs under (never the real one).
juce::File testHome();

struct Proc
{
    explicit Proc (double sampleRate = 48000.0, int blockSize = 512);
    ~Proc();

    void set (const juce::String& id, float value);
    float get (const juce::String& id) const;
    // Runs the buffer through processBlock (or processBlockBypassed) in blocks of blockSize.
    void run (juce::AudioBuffer<float>& audio, int blockSize, bool hostBypass = false);
    float takeGr() { return p->grHoldDb.exchange (-std::numeric_limits<float>::infinity()); }

    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
    std::unique_ptr<TovelCompAudioProcessor> p;
};

juce::AudioBuffer<float> sine (int channels, int samples, double sampleRate, double hz, float peak);
juce::AudioBuffer<float> noise (int channels, int samples, float peak, int seed = 1);
bool allFinite (const juce::AudioBuffer<float>& b);
float peakOf (const juce::AudioBuffer<float>& b, int start = 0, int end = -1);
} // namespace comp_test
