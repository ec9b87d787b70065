// Tovel EQ's editor: the whole window is the web view of the equaliser page, which talks
// to the processor through the page bridge (native function `tovel`, frame event
// "tovelFrame" every 33 ms).
#pragma once

#include "ResizeSave.h"
#include "PluginProcessor.h"

#include "EqBand.h"
#include "NativeFunction.h"
#include "PageBridge.h"
#include "StandaloneScreenFit.h"
#include "TovelUiPreferences.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <set>
#include <vector>

class TovelEqWebEditor : public juce::AudioProcessorEditor, private juce::Timer, private juce::AsyncUpdater
{
public:
    static constexpr int designWidth = 1100, designHeight = 750;
    static constexpr int curvePoints = 320;

    explicit TovelEqWebEditor (TovelXe7AudioProcessor&);
    ~TovelEqWebEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void parentHierarchyChanged() override;

    // Behind the native function `tovel`, on the message thread.
    juce::var handleCommand (const juce::String& command, const juce::var& data);
    // The same body the bridge runs for a page call: [command, data].
    juce::var invokeNative (const juce::Array<juce::var>& arguments);

    juce::var state() const;
    juce::var schema() const;
    juce::var presets() const;
    juce::var frame (bool withCurves);

    bool setParameter (const juce::String& id, const juce::var& value);
    void requestWindowScale (double scale);
    void saveUi();
    void finishGestures();
    std::vector<float> soundValues() const;

    // The page host reaches the page through this while no view is shown.
    tovel::shell::PageBridge& getPageBridge() noexcept { return bridge; }

    const juce::var& getUiConfig() const noexcept { return uiConfig; }
    bool hasOpenGestures() const noexcept { return ! gestureParameterIds.empty(); }
    bool isResizeSaveDue() const noexcept { return resizeSave.isPending(); }
    bool isPageReady() const noexcept { return pageReady; }
    // One timer tick, as the 33 ms timer runs it; returns the frame sent, or void.
    juce::var tick();

    // Curve grid point i: 20 Hz to 20 kHz, logarithmic.
    static double curveFrequency (int i) noexcept;

private:
    struct CurveDesign
    {
        bool valid = false;
        int type = -1, slope = -1;
        float freq = 0.0f, gain = 0.0f, q = 0.0f;
        double rate = 0.0;
        EqBand::SvfParams params;
    };

    // The band's raw parameter values, looked up once.
    struct BandValues
    {
        std::atomic<float>*present = nullptr, *enabled = nullptr, *type = nullptr, *freq = nullptr, *gain = nullptr,
        *q = nullptr, *solo = nullptr, *slope = nullptr, *dynamic = nullptr, *dynUpward = nullptr, *dynRange = nullptr,
        *dynThreshold = nullptr;
    };

    void timerCallback() override;
    void handleAsyncUpdate() override;
    void flushResizeSave();
    float raw (const juce::String& id, float fallback = 0.0f) const;
    bool bandExists (int n) const;
    void setThemeNormalised (float value);
    juce::var staticCurve (int band, double designRate);
    juce::var bandCommand (bool add, const juce::var& data);
    juce::var loadPresetCommand (const juce::var& data);
    juce::var savePresetCommand (const juce::var& data);
    juce::var uiCommand (const juce::var& data);
    juce::var abCommand (const juce::var& data);
    juce::var auditionCommand (const juce::var& data);

    tovel::shell::TovelUiPreferences uiPreferences;
    tovel::shell::StandaloneScreenFit screenFit; // the Standalone's opening size on a small display
    TovelXe7AudioProcessor& owner;
    std::vector<juce::RangedAudioParameter*> soundParameters; // every ranged one but theme and gain_range
    std::array<BandValues, Params::numBands> bandValues;
    bool inPageCall = false;
    tovel::shell::NativeFunction nativeFunction;
    std::unique_ptr<tovel::shell::PageBridge> bridgeHolder;
    tovel::shell::PageBridge& bridge;
    std::unique_ptr<juce::Component> browser;
    std::set<juce::String> gestureParameterIds;
    std::array<CurveDesign, Params::numBands> curveBands;
    juce::var uiConfig;
    juce::String presetName { "Default Settings" };
    std::vector<float> savedSoundValues;
    bool pageReady = false;
    int frameCount = 0;
    double auditionUntilMs = 0.0;
    juce::int64 lastMeterBlock = 0;
    double lastMeterChangeMs = 0.0;
    int targetWidth = 0, targetHeight = 0;
    tovel::shell::ResizeSave resizeSave;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TovelEqWebEditor)
};
