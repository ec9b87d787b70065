// Shared helpers for the delay tests: a processor driven block by block, parameters
// set in their own units, and a few measurements on the output.
#pragma once

#include "TovelDelayAudioProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace delay_test {

// JUCE's message manager must exist for the parameter tree's timer.
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

inline void setParam (TovelDelayAudioProcessor& p, const char* id, float plain)
{
    auto* param = p.parameters.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

inline float getParam (TovelDelayAudioProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

// A play head that reports a tempo (or none).
class TempoPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<double> bpm;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        if (bpm.hasValue())
            info.setBpm (*bpm);
        return info;
    }
};

// A stereo signal pair plus an optional side chain, processed in blocks.
struct Signal
{
    std::vector<float> l, r, sideL, sideR;
    explicit Signal (int n = 0) : l ((size_t) n, 0.0f), r ((size_t) n, 0.0f) {}
    int size() const { return (int) l.size(); }
};

class Rig
{
public:
    std::unique_ptr<TovelDelayAudioProcessor> proc = std::make_unique<TovelDelayAudioProcessor>();

    // A neutral, wet-only Modern delay unless a test says otherwise.
    void neutral()
    {
        using namespace Params::IDs;
        setParam (*proc, MIX, 100.0f);
        setParam (*proc, FEEDBACK, 0.0f);
        setParam (*proc, DAMP_LOWCUT, 20.0f);
        setParam (*proc, DAMP_HIGHCUT, 20000.0f);
    }

    void set (const char* id, float plain) { setParam (*proc, id, plain); }

    void prepare (double rate, int block = 512)
    {
        blockSize = block;
        proc->setRateAndBufferSizeDetails (rate, block);
        proc->prepareToPlay (rate, block);
    }

    // Runs the signal through processBlock; the output replaces l and r.
    void run (Signal& s, bool bypassedByHost = false)
    {
        const int channels = std::max (proc->getTotalNumInputChannels(), proc->getTotalNumOutputChannels());
        const int mainIn = proc->getMainBusNumInputChannels();
        const int sideFirst = proc->getBusCount (true) > 1 && proc->getBus (true, 1)->isEnabled()
                                  ? proc->getChannelIndexInProcessBlockBuffer (true, 1, 0)
                                  : -1;
        const int sideCount = sideFirst >= 0 ? proc->getBus (true, 1)->getNumberOfChannels() : 0;
        juce::AudioBuffer<float> block (channels, blockSize);
        juce::MidiBuffer midi;
        for (int start = 0; start < s.size(); start += blockSize)
        {
            const int n = std::min (blockSize, s.size() - start);
            block.setSize (channels, n, false, false, true);
            block.clear();
            // Whatever a host may leave in unused channels.
            for (int ch = 0; ch < channels; ++ch)
                juce::FloatVectorOperations::fill (block.getWritePointer (ch), 0.123f, n);
            block.copyFrom (0, 0, s.l.data() + start, n);
            if (mainIn > 1)
                block.copyFrom (1, 0, s.r.data() + start, n);
            for (int c = 0; c < sideCount; ++c)
            {
                const auto& src = c == 0 ? s.sideL : s.sideR;
                if (src.empty())
                    block.clear (sideFirst + c, 0, n);
                else
                    block.copyFrom (sideFirst + c, 0, src.data() + start, n);
            }
            if (bypassedByHost)
                proc->processBlockBypassed (block, midi);
            else
                proc->processBlock (block, midi);
            std::copy (block.getReadPointer (0), block.getReadPointer (0) + n, s.l.begin() + start);
            if (proc->getMainBusNumOutputChannels() > 1)
                std::copy (block.getReadPointer (1), block.getReadPointer (1) + n, s.r.begin() + start);
        }
    }

    int blockSize = 512;
};

inline Signal impulse (int length, float amplitude = 1.0f, bool left = true, bool right = true)
{
    Signal s (length);
    if (left) s.l[0] = amplitude;
    if (right) s.r[0] = amplitude;
    return s;
}

// First index from `from` on whose magnitude exceeds the threshold, or -1.
inline int firstAbove (const std::vector<float>& x, float threshold, int from = 0)
{
    for (int i = from; i < (int) x.size(); ++i)
        if (std::fabs (x[(size_t) i]) > threshold)
            return i;
    return -1;
}

inline float peakIn (const std::vector<float>& x, int from, int to)
{
    float p = 0.0f;
    for (int i = std::max (0, from); i < std::min (to, (int) x.size()); ++i)
        p = std::max (p, std::fabs (x[(size_t) i]));
    return p;
}

// A Hann-windowed 1 kHz burst: narrow-band, so the loop filters at 20 Hz / 20 kHz
// leave its level alone.
inline void addBurst (std::vector<float>& x, int at, double rate, float amplitude, int cycles = 8)
{
    const int len = (int) std::lround (cycles * rate / 1000.0);
    for (int i = 0; i < len && at + i < (int) x.size(); ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (len - 1));
        x[(size_t) (at + i)] += (float) (amplitude * w * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate));
    }
}

} // namespace delay_test
