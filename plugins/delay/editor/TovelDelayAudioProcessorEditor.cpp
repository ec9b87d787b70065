#include "TovelDelayAudioProcessorEditor.h"

#include "Browser.h"
#include "EditorWebView.h"
#include "NativeFunction.h"
#include "PageResources.h"
#include "ShellSettings.h"
#include "TovelDelayWebAssets.h"

namespace {
const tovel::shell::ShellSettings& settings()
{
    return tovel::shell::shellSettings (tovel::shell::Product::delay);
}

juce::String text (std::string_view s)
{
    return juce::String::fromUTF8 (s.data(), (int) s.size());
}

// The page's parameter order.
constexpr const char* knownIds[] = {
    "engine",
    "sync_mode",
    "manual_bpm",
    "division",
    "division_r",
    "time_l",
    "time_r",
    "time_link",
    "feedback",
    "topology",
    "damp_lowcut",
    "damp_highcut",
    "mix",
    "output_gain",
    "freeze",
    "global_bypass",
    "duck_enable",
    "duck_source",
    "duck_threshold",
    "duck_amount",
    "duck_release",
    "mod_rate",
    "mod_depth",
    "tape_drive",
    "tape_wow",
    "bbd_warmth",
    "diffusion_amount",
    "theme",
};

constexpr int designWidth = 1100, designHeight = 750;
} // namespace

TovelDelayAudioProcessorEditor::TovelDelayAudioProcessorEditor (TovelDelayAudioProcessor& p)
    : AudioProcessorEditor (p),
      owner (p),
      bridge (tovel::shell::PageBridge::Options()
                  .withResourceProvider ([] (const juce::String& path) {
                      return tovel::shell::resource (path, TovelDelayWebAssets::toveldelayui_zip,
                                                     (std::size_t) TovelDelayWebAssets::toveldelayui_zipSize, settings());
                  })
                  .withNativeFunction (text (settings().nativeFunctionName),
                                       tovel::shell::makeNativeFunction (handlingCommand, text (settings().malformedCallMessage),
                                                                         [this] (const juce::String& command, const juce::var& data) {
                                                                             return handleCommand (command, data);
                                                                         }))
                  .withInitialisationData (text (settings().initialisationKey), "2026.09.13")
                  .withMessageThread (tovel::shell::messageThreadPoster()))
{
    view = tovel::shell::createEditorWebView (bridge, settings());

    if (view != nullptr)
        addAndMakeVisible (*view);

    setSize (designWidth, designHeight);
    startTimer (33);
}

TovelDelayAudioProcessorEditor::~TovelDelayAudioProcessorEditor()
{
    stopTimer();
    view.reset();
}

void TovelDelayAudioProcessorEditor::paint (juce::Graphics& g)
{
    const bool dark = owner.parameters.getRawParameterValue (Params::IDs::THEME)->load() > 0.5f;
    g.fillAll (juce::Colour (dark ? 0xFF101218u : 0xFFF5F6F8u));
}

void TovelDelayAudioProcessorEditor::resized()
{
    if (view != nullptr)
        view->setBounds (getLocalBounds());
}

juce::var TovelDelayAudioProcessorEditor::state() const
{
    auto* values = new juce::DynamicObject();
    juce::var valuesHolder (values);

    for (const auto* id : knownIds)
        if (const auto* value = owner.parameters.getRawParameterValue (id))
            values->setProperty (id, (double) value->load());

    auto* result = new juce::DynamicObject();
    juce::var holder (result);
    result->setProperty ("values", valuesHolder);
    result->setProperty ("canUndo", owner.undoManager.canUndo());
    result->setProperty ("canRedo", owner.undoManager.canRedo());
    result->setProperty ("bpm", owner.hostBpm.load());
    result->setProperty ("ab", owner.activeSlot == 2 ? "B" : "A");
    return holder;
}

juce::var TovelDelayAudioProcessorEditor::handleCommand (const juce::String& command, const juce::var&)
{
    if (command == "state")
        return state();

    return tovel::shell::failure (juce::String::fromUTF8 ("未知请求"));
}

void TovelDelayAudioProcessorEditor::timerCallback()
{
    auto* meter = new juce::DynamicObject();
    juce::var meterHolder (meter);
    meter->setProperty ("time", juce::Time::getMillisecondCounterHiRes());
    meter->setProperty ("outputL", (double) owner.outputLevelL.load());
    meter->setProperty ("outputR", (double) owner.outputLevelR.load());
    meter->setProperty ("wetL", (double) owner.wetLevelL.load());
    meter->setProperty ("wetR", (double) owner.wetLevelR.load());
    meter->setProperty ("duckGr", (double) owner.duckGainReductionMeter.load());
    meter->setProperty ("bpm", owner.hostBpm.load());

    auto* frame = new juce::DynamicObject();
    juce::var frameHolder (frame);
    frame->setProperty ("meter", meterHolder);
    bridge.emitEventIfBrowserIsVisible ("tovelFrame", frameHolder);
}
