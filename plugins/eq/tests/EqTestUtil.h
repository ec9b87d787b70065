// Shared helpers for the EQ tests: a prepared processor, parameter setters, sine
// measurement through the real audio path.
#pragma once

#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace eqtest {

inline void setParam (juce::AudioProcessor& p, juce::AudioProcessorValueTreeState& apvts, const juce::String& id, float value)
{
    auto* param = apvts.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    (void) p;
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

struct Eq
{
    std::unique_ptr<TovelXe7AudioProcessor> proc = std::make_unique<TovelXe7AudioProcessor>();
    double rate = 48000.0;
    int block = 512;

    explicit Eq (double sampleRate = 48000.0, int blockSize = 512) : rate (sampleRate), block (blockSize)
    {
        proc->setRateAndBufferSizeDetails (rate, block);
        proc->prepareToPlay (rate, block);
    }
    // Re-prepares with another bus layout (for example with the side chain on).
    bool layout (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out, const juce::AudioChannelSet& sidechain = {})
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.inputBuses.add (sidechain);
        l.outputBuses.add (out);
        if (! proc->setBusesLayout (l))
            return false;
        proc->setRateAndBufferSizeDetails (rate, block);
        proc->prepareToPlay (rate, block);
        return true;
    }
    void set (const juce::String& id, float v) { setParam (*proc, proc->getParameterTree(), id, v); }
    float get (const juce::String& id) const { return proc->getParameterTree().getRawParameterValue (id)->load(); }

    void band (int n, int type, float freq, float gain, float q = 1.0f, int slope = 0, int placement = 0)
    {
        set ("band" + juce::String (n) + "_present", 1);
        set ("band" + juce::String (n) + "_enabled", 1);
        set ("band" + juce::String (n) + "_type", (float) type);
        set ("band" + juce::String (n) + "_freq", freq);
        set ("band" + juce::String (n) + "_gain", gain);
        set ("band" + juce::String (n) + "_q", q);
        set ("band" + juce::String (n) + "_slope", (float) slope);
        set ("band" + juce::String (n) + "_placement", (float) placement);
    }

    void run (juce::AudioBuffer<float>& b)
    {
        juce::MidiBuffer midi;
        for (int start = 0; start < b.getNumSamples(); start += block)
        {
            const int n = std::min (block, b.getNumSamples() - start);
            juce::AudioBuffer<float> view (b.getArrayOfWritePointers(), b.getNumChannels(), start, n);
            proc->processBlock (view, midi);
        }
    }
};

inline juce::AudioBuffer<float> sine (double rate, double freq, float amp, int n, int channels = 2)
{
    juce::AudioBuffer<float> b (channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, amp * (float) std::sin (2.0 * M_PI * freq * i / rate));
    return b;
}

// Amplitude of the component at freq over [start, start+len) by correlation with sin/cos.
inline double toneAmplitude (const float* x, int start, int len, double rate, double freq)
{
    double s = 0, c = 0;
    for (int i = start; i < start + len; ++i)
    {
        const double ph = 2.0 * M_PI * freq * i / rate;
        s += x[i] * std::sin (ph);
        c += x[i] * std::cos (ph);
    }
    return 2.0 * std::sqrt (s * s + c * c) / len;
}

inline double db (double v) { return 20.0 * std::log10 (std::max (v, 1e-12)); }

// Measured gain in dB of the stereo path at freq (steady state, after the glide and warm-up).
inline double measureGainDb (Eq& eq, double freq, int channel = 0)
{
    const int n = (int) eq.rate; // 1 s
    auto b = sine (eq.rate, freq, 0.25f, n);
    eq.run (b);
    // Whole number of cycles from the second half, well past glide and oversampler start-up.
    const int len = (int) (std::floor ((n / 2) * freq / eq.rate) * eq.rate / freq);
    return db (toneAmplitude (b.getReadPointer (channel), n - len, len, eq.rate, freq) / 0.25);
}

} // namespace eqtest
