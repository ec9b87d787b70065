// What the processor tests share: a JUCE message thread of their own, private preference
// and preset folders, and a play head the test scripts.
#pragma once

#include <TovelListenAudioProcessor.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace proc_test {

// Message manager, and preferences and presets in a fresh temporary folder.
struct Environment
{
    Environment();
    ~Environment();
    juce::ScopedJuceInitialiser_GUI juce;
    juce::TemporaryFile folder;
};

std::unique_ptr<TovelListenAudioProcessor> makeProcessor (juce::AudioProcessor::WrapperType type = juce::AudioProcessor::wrapperType_VST3);

struct ScriptedPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    juce::Optional<PositionInfo> info;
};

juce::MemoryBlock stateOf (juce::AudioProcessor& p);

// What a host does before audio starts.
void prepare (juce::AudioProcessor& p, double rate, int block);

// Runs the processor's dispatch loop for a while (posted calls, async updates).
void pumpMessages (int ms);

} // namespace proc_test
