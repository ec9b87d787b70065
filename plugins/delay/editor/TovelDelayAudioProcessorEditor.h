// The Tovel Delay editor: its whole surface is the web view of the delay page, which talks
// to the processor through the page bridge.
#pragma once

#include "TovelDelayAudioProcessor.h"

#include "PageBridge.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class TovelDelayAudioProcessorEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit TovelDelayAudioProcessorEditor (TovelDelayAudioProcessor&);
    ~TovelDelayAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Behind the native function `tovel`, on the message thread.
    juce::var handleCommand (const juce::String& command, const juce::var& data);

    // {"values", "canUndo", "canRedo", "bpm", "ab"} from the processor.
    juce::var state() const;

    // The page host reaches the page through this while no view is shown.
    tovel::shell::PageBridge& getPageBridge() noexcept { return bridge; }

private:
    void timerCallback() override;

    TovelDelayAudioProcessor& owner;
    bool handlingCommand = false;
    tovel::shell::PageBridge bridge;
    std::unique_ptr<juce::Component> view;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TovelDelayAudioProcessorEditor)
};
