// A small editor that shows Tovel Cue's stand-in page through the shared web view: the page
// greets the editor, receives a frame event 30 times a second and reports the first it saw.
// It proves the view inside hosts until the product's own editor replaces it.
#pragma once

#include "PageBridge.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class CueStandInEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit CueStandInEditor (juce::AudioProcessor&);
    ~CueStandInEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void timerCallback() override;
    juce::var handleCommand (const juce::String& command, const juce::var& data);

    bool handlingCommand = false, frameReported = false;
    int frame = 0;
    std::unique_ptr<tovel::shell::PageBridge> bridge;
    std::unique_ptr<juce::Component> view;
};
