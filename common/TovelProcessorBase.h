// What every Tovel processor tells its host alike: one program without a name, an editor,
// no MIDI out, no MIDI effect; an audio-only processor takes no MIDI in.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace tovel {

class ProcessorBase : public juce::AudioProcessor
{
public:
    using juce::AudioProcessor::AudioProcessor;

    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
};

} // namespace tovel
