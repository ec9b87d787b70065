// The Tovel Comp editor: a window filled by the web view of the compressor page, which talks
// to the processor through the page bridge (native function `tovel`, frame event
// "tovelFrame"), and the listening assistant's flow on the message thread.
#pragma once

#include "ResizeSave.h"
#include "TovelCompAudioProcessor.h"

#include "ListenAssistant.h"
#include "NativeFunction.h"
#include "PageBridge.h"
#include "StandaloneScreenFit.h"
#include "TovelUiPreferences.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <vector>

class TovelCompAudioProcessorEditor : public juce::AudioProcessorEditor, private juce::Timer, private juce::AsyncUpdater
{
public:
    explicit TovelCompAudioProcessorEditor (TovelCompAudioProcessor&);
    ~TovelCompAudioProcessorEditor() override;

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
    void restoreWithPreferences (const juce::ValueTree& tree);

    // Normalised values of every parameter but `theme`, in the processor's order.
    std::vector<float> soundParameters() const;
    void finishGestures();
    void flushResizePreferences();

    // The listening flow.
    void startListen (bool reuse);
    void analyseListen();
    void applyListen();

    // The frame event's payload: the snapshot with "meter" (takes the processor's holds).
    juce::var nextFrame();

    // The same body the bridge runs for a page call: [command, data].
    juce::var invokeNative (const juce::Array<juce::var>& arguments);

    // The page host reaches the page through this while no view is shown.
    tovel::shell::PageBridge& getPageBridge() noexcept { return bridge; }

    const juce::var& getUiSettings() const noexcept { return uiSettings; }
    float getWindowScale() const noexcept { return scale; }
    bool isResizeSaveDue() const noexcept { return resizeSave.isPending(); }
    bool hasOpenGestures() const noexcept { return ! activeGestures.empty(); }
    bool isAnalysisPending() const noexcept { return pendingAnalysis.valid(); }
    // One timer tick, as the 33 ms timer runs it.
    void tick() { timerCallback(); }

    // Legacy settings read at construction (never written):
    // $XDG_CONFIG_HOME (or ~/.config) / "Tovel Comp/Tovel Comp.settings".
    static juce::File legacySettingsFile();

private:
    void timerCallback() override;
    void handleAsyncUpdate() override;
    void pollListening();
    juce::var listenState() const;
    int baseHeight() const;
    // The editor's size at a scale, for a base height.
    static tovel::shell::StandaloneScreenFit::SizeAt sizesAt (int base);
    void setLimitsFor (int base);
    void storeUiSettings();

    tovel::shell::TovelUiPreferences preferences;
    tovel::shell::StandaloneScreenFit screenFit; // the Standalone's opening size on a small display
    TovelCompAudioProcessor& audioProcessor;
    bool handlingCommand = false;
    tovel::shell::NativeFunction nativeFunction;
    std::unique_ptr<tovel::shell::PageBridge> bridgeHolder;
    tovel::shell::PageBridge& bridge;
    std::unique_ptr<juce::Component> browser;
    std::set<juce::String> activeGestures;
    bool pageReady = false;
    float scale = 1.0f;
    juce::var uiSettings;
    juce::String currentPresetName { "Default Settings" };
    std::vector<float> presetSnapshot;
    float inputDb = -100.0f, outputDb = -100.0f, grDb = 0.0f;
    double inputSeenMs = 0.0, outputSeenMs = 0.0, grSeenMs = 0.0;

    ai::ListenOptions listenOptions;
    std::shared_ptr<const ai::ListenCapture> lastCapture;
    std::shared_ptr<std::atomic<bool>> cancelFlag;
    std::future<ai::ListenResult> pendingAnalysis;
    std::unique_ptr<ai::ListenResult> listenResult;
    std::vector<float> soundAtStart, soundAfterApply;
    juce::ValueTree restoreState;
    juce::String presetNameBeforeApply { "Default Settings" };
    bool listenApplied = false;
    juce::String listenStatus { "idle" };
    juce::String listenMessage;

    int targetWidth = 0, targetHeight = 0;
    tovel::shell::ResizeSave resizeSave;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TovelCompAudioProcessorEditor)
};
