// The Tovel Delay editor: its whole surface is the web view of the delay page, which talks
// to the processor through the page bridge (native function `tovel`, frame event
// "tovelFrame").
#pragma once

#include "ResizeSave.h"
#include "TovelDelayAudioProcessor.h"

#include "NativeFunction.h"
#include "PageBridge.h"
#include "StandaloneScreenFit.h"
#include "TovelUiPreferences.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <set>
#include <vector>

class TovelDelayAudioProcessorEditor : public juce::AudioProcessorEditor, private juce::Timer, private juce::AsyncUpdater
{
public:
    explicit TovelDelayAudioProcessorEditor (TovelDelayAudioProcessor&);
    ~TovelDelayAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void parentHierarchyChanged() override;

    // Behind the native function `tovel`, on the message thread.
    juce::var handleCommand (const juce::String& command, const juce::var& data);

    juce::var state() const;
    juce::var presets() const;
    juce::var schema() const;
    bool setParameter (const juce::String& id, float value);
    void saveUi (const juce::var& ui);

    // Normalised values of every parameter but `theme`, in the processor's order.
    std::vector<float> soundParameters() const;
    void finishGestures();
    void flushResizePreferences();

    // The payload of the next "tovelFrame": the full state only when a sound value moved
    // since the last one that carried it, and always the meter.
    juce::var nextFrame();

    // The same body the bridge runs for a page call: [command, data].
    juce::var invokeNative (const juce::Array<juce::var>& arguments);

    // The page host reaches the page through this while no view is shown.
    tovel::shell::PageBridge& getPageBridge() noexcept { return bridge; }

    const juce::var& getUiSettings() const noexcept { return uiSettings; }
    float getWindowScale() const noexcept { return windowScale; }
    bool isResizeSaveDue() const noexcept { return resizeSave.isPending(); }
    bool hasOpenGestures() const noexcept { return ! openGestures.empty(); }

    // Old settings file read at construction (never written):
    // $XDG_CONFIG_HOME (or ~/.config) / "Tovel Delay/Tovel Delay.settings".
    static juce::File oldSettingsFile();

private:
    void timerCallback() override;
    void handleAsyncUpdate() override;
    void storeUiSettings();

    tovel::shell::TovelUiPreferences preferences;
    tovel::shell::StandaloneScreenFit screenFit; // the Standalone's opening size on a small display
    TovelDelayAudioProcessor& owner;
    bool handlingCommand = false;
    tovel::shell::NativeFunction nativeFunction;
    std::unique_ptr<tovel::shell::PageBridge> bridgeHolder;
    tovel::shell::PageBridge& bridge;
    std::unique_ptr<juce::Component> browser;
    std::set<juce::String> openGestures;
    bool pageReady = false;
    float windowScale = 1.0f;
    juce::var uiSettings;
    juce::String presetName { "Default Settings" };
    std::vector<float> savedSoundValues;
    std::vector<float> lastFrameSoundValues;
    bool lastFrameSoundValuesValid = false;
    int pendingWidth = 0, pendingHeight = 0;
    tovel::shell::ResizeSave resizeSave;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TovelDelayAudioProcessorEditor)
};
