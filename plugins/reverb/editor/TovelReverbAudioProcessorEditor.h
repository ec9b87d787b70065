// Tovel Reverb's editor: its whole surface is the web view of the studio page, which talks to
// the processor through the native function `tovel` and gets a "tovelFrame" every 33 ms.
#pragma once

#include "ResizeSave.h"
#include "PluginProcessor.h"
#include "PresetManager.h"

#include "NativeFunction.h"
#include "PageBridge.h"
#include "StandaloneScreenFit.h"
#include "TovelUiPreferences.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <set>

// Page key and parameter ID, in the order used everywhere (snapshot, presets, commands).
struct ReverbPageKey
{
    const char* key;
    const char* id;
};
extern const ReverbPageKey parameterMap[15];

// The page's style index 0..7 from `category` and `mode`, and back.
int pageModeFor (double category, double mode);
int categoryForPageMode (int pageMode);
int modeForPageMode (int pageMode);

// Half away from zero, to four decimals.
double roundTo4 (double value);

juce::var presetToVar (const ReverbPreset& preset, const juce::String& id, bool user);
juce::var meterFrameToVar (const dsp_engines::ReverbMeterFrame& frame);

class TovelReverbAudioProcessorEditor : public juce::AudioProcessorEditor, private juce::Timer, private juce::AsyncUpdater
{
public:
    explicit TovelReverbAudioProcessorEditor (TovelReverbAudioProcessor&);
    ~TovelReverbAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void parentHierarchyChanged() override;

    void requestWindowScale (double scale);
    void flushResizePreferences();
    void finishGesture();

    juce::var state() const;
    juce::var presets() const;
    void setParameter (const juce::String& id, float value);
    juce::var handleCommand (const juce::String& command, const juce::var& data);

    // The same body the bridge runs for a page call: [command, data].
    juce::var invokeNative (const juce::Array<juce::var>& arguments);

    // One timer tick's payload: the snapshot plus every queued meter frame (drains the ring).
    juce::var nextFrame();

    // The page host reaches the page through this while no view is shown.
    tovel::shell::PageBridge& getPageBridge() noexcept { return bridge; }

    bool isPageReady() const noexcept { return pageReady; }
    bool areVisualsEnabled() const noexcept { return visualsEnabled; }
    bool isDarkTheme() const noexcept { return darkTheme; }
    bool isFlushPending() const noexcept { return resizeSave.isPending(); }
    bool isGestureOpen() const noexcept { return gestureOpen; }
    const std::set<juce::String>& openGestures() const noexcept { return gestureParameters; }
    // For tests: the timer's own step, run now.
    void tick() { timerCallback(); }

private:
    void timerCallback() override;
    void handleAsyncUpdate() override;
    int baseHeight() const noexcept { return visualsEnabled ? 700 : 422; }
    int minimumHeight() const noexcept;
    void applyResizeLimits();
    // Whether this size is the one the Standalone's fitted window stands in for.
    // The editor's size at a scale, for the current visuals.
    tovel::shell::StandaloneScreenFit::SizeAt sizesAt() const;
    // The user's size: for a fitted window, the size it stands in for.
    juce::Rectangle<int> userSize() const;
    juce::var parsedEditorState() const;
    juce::var commandResize (const juce::var& data);
    juce::var commandPatch (const juce::var& data);
    juce::var commandApply (const juce::var& data);
    juce::var commandSavePreset (const juce::var& data);
    juce::var commandUi (const juce::var& data);

    tovel::shell::TovelUiPreferences preferences;
    tovel::shell::StandaloneScreenFit screenFit; // the Standalone's opening size on a small display
    TovelReverbAudioProcessor& owner;
    bool handlingCommand = false;
    tovel::shell::NativeFunction nativeFunction;
    std::unique_ptr<tovel::shell::PageBridge> bridgeHolder;
    tovel::shell::PageBridge& bridge;
    std::unique_ptr<juce::Component> browser;
    std::set<juce::String> gestureParameters;
    bool gestureOpen = false;
    bool pageReady = false;
    bool visualsEnabled = true;
    bool darkTheme = false;
    int pendingWidth = 0, pendingHeight = 0;
    bool sizingItself = false; // the editor moves its own size (not the user's choice)
    juce::Rectangle<int> windowSize; // what the window is resized to: the pending size, or the fit standing in for it
    tovel::shell::ResizeSave resizeSave;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TovelReverbAudioProcessorEditor)
};
