// Tovel Listen's editor, in a DAW and as the application's window: its whole surface is the
// Listen page in a web view, which talks to the processor and the streaming session through
// the page bridge (native function `tovel`, frame event `tovelFrame`).
#pragma once

#include <TovelListenAudioProcessor.h>

#include "ResizeSave.h"
#include "NativeFunction.h"
#include "PageBridge.h"
#include "TovelUiPreferences.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

class TovelListenAudioProcessorEditor : public juce::AudioProcessorEditor,
                                        public juce::Timer,
                                        public juce::AsyncUpdater
{
public:
    class NativeVideoMonitorWindow;

    explicit TovelListenAudioProcessorEditor (TovelListenAudioProcessor&);
    ~TovelListenAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void handleAsyncUpdate() override;
    void timerCallback() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    int standaloneChromeHeight() const;
    void applyWindowBounds (bool deferred);
    void requestWindowScale (double scale);
    void flushResizePreferences();
    void finishGestures();
    std::vector<float> soundParameters() const;

    // Behind the native function `tovel`, on the message thread.
    juce::var handleCommand (const juce::String& command, const juce::var& data);
    bool setParameter (const juce::String& id, float value);
    void saveUi (const juce::var& ui);

    juce::var state() const;
    juce::var streamState() const;
    juce::var schema() const;
    juce::var presets() const;
    juce::var studioDevicesVar() const;
    juce::var studioOutputDevicesVar() const;
    static const juce::StringArray& editableIds();

    void openVideoWindow (const juce::String& key, bool fullScreen);
    void closeVideoWindow();
    NativeVideoMonitorWindow* getVideoWindow() const noexcept { return videoWindow.get(); }

    // The same body the bridge runs for a page call: [command, data].
    juce::var invokeNative (const juce::Array<juce::var>& arguments);
    tovel::shell::PageBridge& getPageBridge() noexcept { return *bridge; }

    // Tests: the frame the last tick sent (void before the page was ready), and the clock
    // the meter hold and the resize save read (high-resolution milliseconds).
    const juce::var& getLastFrame() const noexcept { return lastFrame; }
    void setClockForTesting (std::function<double()> clock) { now = std::move (clock); }
    const juce::var& getUiConfig() const noexcept { return uiConfig; }
    float getWindowScale() const noexcept { return windowScale; }
    bool isCollapsed() const noexcept { return collapsed; }
    bool isPageReady() const noexcept { return pageReady; }
    bool hasOpenGestures() const noexcept { return ! gestureParameterIds.empty(); }
    // Where an export's failure is told; a message box unless a test listens.
    std::function<void (const juce::String&)> onExportFailed;

    static juce::String websiteUrl();

private:
    juce::var commandOfPart1 (const juce::String& command, const juce::var& data, bool& handled);
    juce::var commandOfPart2 (const juce::String& command, const juce::var& data, bool& handled);
    void persistConfig();
    void writeUiWebConfig();
    void exportMarkers (const juce::var& data);
    void ensureWebView();
    void setUiProperty (const juce::Identifier& key, const juce::var& value);

    TovelListenAudioProcessor& processor;
    tovel::shell::TovelUiPreferences uiPreferences;
    bool inPageCall = false;
    tovel::shell::NativeFunction nativeFunction;
    std::unique_ptr<tovel::shell::PageBridge> bridge;
    std::unique_ptr<juce::Component> browser;
    std::set<juce::String> gestureParameterIds;
    bool pageReady = false;
    float windowScale = 0.65f;
    bool collapsed = false;
    juce::var uiConfig;
    juce::String presetName { "Default Studio Stream (16-bit PCM)" };
    std::vector<float> savedSoundValues;
    float heldInputDb = -100.0f, heldOutputDb = -100.0f, heldStudioMicDb = -100.0f;
    double heldInputAtMs = 0.0, heldOutputAtMs = 0.0, heldStudioMicAtMs = 0.0;
    std::map<int, std::uint32_t> peerFrameSeq;
    std::map<std::uint8_t, std::uint32_t> studioFrameSeq;
    std::unique_ptr<juce::FileChooser> markerChooser;
    std::unique_ptr<NativeVideoMonitorWindow> videoWindow;
    int targetWidth = 0, targetHeight = 0;
    tovel::shell::ResizeSave resizeSave;
    std::function<double()> now;
    juce::var lastFrame;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TovelListenAudioProcessorEditor)
};
