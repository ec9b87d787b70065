// Tovel Cue's editor: the web view of the Cue page, the native function "cue", a 30 Hz
// frame, plan events, the MIDI import dialog and the window scale of its own preferences.
#pragma once

#include "CuePreferences.h"
#include "CueProcessor.h"

#include "PageBridge.h"
#include "PageResources.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>
#include <set>

class CueEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    static constexpr int designWidth = 780, designHeight = 540;
    // Opened by "website"; a setting, not something the page can change.
    static constexpr const char* websiteAddress = "https://tovel.example/";

    explicit CueEditor (CueProcessor&);
    ~CueEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // The page's files: top-level entries of the embedded archive only.
    static std::optional<tovel::shell::Resource> resource (const juce::String& path);

    // The body of the native function: [command, arguments...] -> true, false or the frame.
    juce::var command (const juce::Array<juce::var>& args);

    juce::var frame() const;

    tovel::shell::PageBridge& getPageBridge() noexcept { return *bridge; }
    bool isImportOpen() const noexcept { return chooser != nullptr; }
    int openGestureCount() const noexcept { return (int) openGestures.size(); }

private:
    void timerCallback() override;
    void emit (const juce::Identifier& eventId, const juce::var& payload);
    bool setParameter (juce::RangedAudioParameter& parameter, const juce::var& value);
    void startImport();

    CueProcessor& processor;
    std::unique_ptr<tovel::shell::PageBridge> bridge;
    std::unique_ptr<juce::Component> browser;
    std::set<juce::RangedAudioParameter*> openGestures;
    cue::TovelUiPreferences preferences;
    std::unique_ptr<juce::FileChooser> chooser;
    int lastPlanRevisionSent = 0;
    bool pageReady = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CueEditor)
};
