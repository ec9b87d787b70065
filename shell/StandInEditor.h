// A small editor that shows a product's stand-in page through the shared web view: the page
// greets the editor, receives a frame event 30 times a second and reports the first it saw.
// It proves the view inside hosts until the product's own editor replaces it. Compiled into
// the editor's own target, like Browser.
#pragma once

#include "PageBridge.h"
#include "ShellSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace tovel::shell {

// A page embedded as plain files by JUCE's binary-data tool: its generated arrays and lookup.
struct StandInPage
{
    const char* const* namedResourceList;
    const char* const* originalFilenames;
    int count;
    const char* (*getNamedResource) (const char* resourceName, int& dataSizeInBytes);
};

class StandInEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    StandInEditor (juce::AudioProcessor&, Product, StandInPage, int width, int height);
    ~StandInEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void timerCallback() override;
    juce::var handleCommand (const juce::String& command, const juce::var& data);
    std::optional<Resource> pageFile (const juce::String& path) const;
    void report (const juce::String& text) const;

    const ShellSettings& settings;
    const StandInPage page;
    bool handlingCommand = false, frameReported = false;
    int frame = 0;
    std::unique_ptr<PageBridge> bridge;
    std::unique_ptr<juce::Component> view;
};

} // namespace tovel::shell
