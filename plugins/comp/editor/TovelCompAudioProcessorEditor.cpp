/*
 * Runs the compressor's editor as a web page and keeps it in step with the processor. The page's
 * calls reach handleCommand through nativeFunction, change parameters, presets, undo history, A/B
 * slots or a listening run, and are mostly answered with the full state(). A 33 ms timer saves
 * pending window sizes, collects finished analyses and, once the page has sent "initialize",
 * pushes the same state with meter readings as an event. A listening run goes from the extractor's
 * capture to a background analysis, whose result is applied by itself if the sound has not changed
 * meanwhile. Interface settings sit in one JSON object, uiSettings, copied into the processor's
 * state and the preferences.
 */
#include "TovelCompAudioProcessorEditor.h"

#include "FileHelpers.h"
#include "Browser.h"
#include "EditorUiSettings.h"
#include "EditorWebView.h"
#include "PageResources.h"
#include "ParameterSchema.h"
#include "Params.h"
#include "PresetManager.h"
#include "ShellSettings.h"
#include "TovelCompWebAssets.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {
const tovel::shell::ShellSettings& settings()
{
    return tovel::shell::shellSettings (tovel::shell::Product::comp);
}

// A string_view need not end in a zero byte, so its length is passed along; zh() below takes
// zero-terminated literals.
juce::String text (std::string_view s) { return juce::String::fromUTF8 (s.data(), (int) s.size()); }

juce::String zh (const char* s) { return juce::String::fromUTF8 (s); }

// The width limits further down are this width times the scale limits: 1100 * 0.85 = 935 and 1100
// * 1.5 = 1650. A change to one of these numbers has to be carried into the others.
constexpr int baseWidth = 1100, baseHeightWithHistory = 750, baseHeightWithoutHistory = 444;
constexpr int minimumWidth = 935, maximumWidth = 1650;
constexpr float minimumScale = 0.85f, maximumScale = 1.5f;
constexpr int maximumUiJsonCharacters = 4096;
constexpr double captureSeconds = 5.0;

// Nearest integer, halves to the even neighbour (the default rounding mode).
int roundHalfEven (double x) { return (int) std::nearbyint (x); }

// The var holds a counted reference, so a raw pointer from getDynamicObject() is good for as long
// as some var still holds the object.
juce::var newObject() { return juce::var (new juce::DynamicObject()); }

using tovel::shell::object;

// "factory:" + digits only; a run too long for an int reads as out of range (-1).
int parseFactoryIndex (const juce::String& rest)
{
    // Letting digits through and nothing else keeps *p - '0' below within 0 to 9, and no sign can
    // get in.
    if (rest.isEmpty() || ! rest.containsOnly ("0123456789"))
        return -1;
    long long value = 0;
    for (auto p = rest.getCharPointer(); ! p.isEmpty(); ++p)
    {
        // Before this step value is at most 2147483647, so ten times that plus 9 fits easily in 64
        // bits. "2147483648" returns -1 here, while "007" returns 7.
        value = value * 10 + (int) (*p - '0');
        if (value > std::numeric_limits<int>::max())
            return -1;
    }
    return (int) value;
}

// Gives the label used in the preset name after an analysis is applied; a number outside 0 to 3
// reads as "VCA".
juce::String engineName (int engine)
{
    switch (engine)
    {
        case 0: return "LEV";
        case 1: return "VCA";
        case 2: return "FET";
        case 3: return "Opto";
        default: return "VCA";
    }
}

// Carries the editor's own root properties over to a tree about to become, or already being, the
// live state, so loading a sound does not change the interface. Child nodes are left alone, and so
// are matching properties in the target that the source lacks. The null undo manager keeps the
// copy out of the undo history.
void copyEditorProperties (const juce::ValueTree& from, juce::ValueTree& to)
{
    for (int i = 0; i < from.getNumProperties(); ++i)
    {
        const auto name = from.getPropertyName (i);
        if (name.toString().startsWith ("ui_") || name.toString() == "listen_target_gr")
            to.setProperty (name, from.getProperty (name), nullptr);
    }
}
} // namespace

// Members are built in the order the header declares them, whatever the order here. nativeFunction
// has to come before bridgeHolder, whose options take it, and bridgeHolder before the reference
// bridge that is bound to its object.
TovelCompAudioProcessorEditor::TovelCompAudioProcessorEditor (TovelCompAudioProcessor& p)
    : AudioProcessorEditor (p),
      preferences (text (settings().productName), tovel::shell::TovelUiPreferences::defaultDirectory()),
      audioProcessor (p),
      nativeFunction (tovel::shell::makeNativeFunction (handlingCommand, text (settings().malformedCallMessage),
                                                        [this] (const juce::String& command, const juce::var& data) {
                                                            return handleCommand (command, data);
                                                        })),
      bridgeHolder (std::make_unique<tovel::shell::PageBridge> (
          tovel::shell::productBridgeOptions (settings(), TovelCompWebAssets::tovelcompui_zip, (std::size_t) TovelCompWebAssets::tovelcompui_zipSize, nativeFunction, "2026.09.12"))),
      bridge (*bridgeHolder)
{
    auto& state = audioProcessor.parameters.state;

    uiSettings = tovel::shell::openingUiSettings (
        { state.getProperty ("ui_web_config", juce::String()).toString(), legacySettingsFile(), "Tovel Comp",
          state.getProperty ("ui_history_visible", {}),
          audioProcessor.parameters.getRawParameterValue ("theme")->load() > 0.5f },
        preferences);

    const auto storedScale = uiSettings.getProperty ("scale", {});
    // A missing or non-numeric scale opens at 1.0; a stored 2.0 is cut to 1.5.
    scale = tovel::shell::number (storedScale) ? juce::jlimit (minimumScale, maximumScale, (float) (double) storedScale) : 1.0f;
    const auto constructedScale = scale;

    currentPresetName = state.getProperty ("ui_preset_name", "Default Settings").toString();
    // The baseline for the "dirty" flag in state(). It is taken from the current values, so edits
    // made before this editor opened do not count as changes to the preset.
    presetSnapshot = soundParameters();

    browser = tovel::shell::createEditorWebView (bridge, settings());
    if (browser != nullptr)
        addAndMakeVisible (*browser);

    const auto base = baseHeight();
    // The targets are set before setSize because resized() compares against them: a matching size
    // is the editor's own doing and leaves scale alone. At scale 0.85 without history, 1100 x 444
    // becomes 935 x 377.
    targetWidth = roundHalfEven ((double) ((float) baseWidth * scale));
    targetHeight = roundHalfEven ((double) ((float) base * scale));
    setResizable (true, false);
    setLimitsFor (base);
    setSize (targetWidth, targetHeight);
    // Had a resize during setup ended at a size other than the target, resized() would have worked
    // out a new scale from it; the one read from the settings is put back before it is stored.
    scale = constructedScale;

    uiSettings.getDynamicObject()->setProperty ("scale", (double) scale);
    storeUiSettings();

    startTimer (33);
}

TovelCompAudioProcessorEditor::~TovelCompAudioProcessorEditor()
{
    // From here a late resize is no longer recorded. Size changes still waiting are then saved,
    // and open gestures are closed so the host is not left with a begin that has no end.
    pageReady = false;
    cancelPendingUpdate();
    stopTimer();
    flushResizePreferences();
    finishGestures();

    // The extractor is reached through the processor, which outlives the editor, so the callbacks
    // set by this editor are taken out before the capture is cancelled.
    auto& extractor = audioProcessor.getFeatureExtractor();
    extractor.onCapture = nullptr;
    extractor.onFeatures = nullptr;
    extractor.cancel();
    // The flag is raised before the wait below, so that an analysis that watches it can end early;
    // the wait itself blocks until the task is finished.
    if (cancelFlag != nullptr)
        cancelFlag->store (true);
    // No analysis outlives the editor.
    if (pendingAnalysis.valid())
        pendingAnalysis.wait();

    // The browser was created on the bridge, so it goes first. After the second reset the
    // reference bridge refers to nothing and must not be used.
    browser.reset();
    bridgeHolder.reset();
}

juce::File TovelCompAudioProcessorEditor::legacySettingsFile()
{
    return tovel::shell::userConfigFolder().getChildFile ("Tovel Comp").getChildFile ("Tovel Comp.settings");
}

// Just a real boolean false selects the 444 height. A missing value, or a number such as 0, counts
// as history shown and gives 750.
int TovelCompAudioProcessorEditor::baseHeight() const
{
    const auto history = uiSettings.getProperty ("history", {});
    return history.isBool() && ! (bool) history ? baseHeightWithoutHistory : baseHeightWithHistory;
}

tovel::shell::StandaloneScreenFit::SizeAt TovelCompAudioProcessorEditor::sizesAt (int base)
{
    // base is captured by value, so the function can be kept after this call returns. With base
    // 750, a scale of 0.9 gives 990 x 675.
    return [base] (double s) { return juce::Rectangle<int> (roundHalfEven (baseWidth * s), roundHalfEven (base * s)); };
}

void TovelCompAudioProcessorEditor::setLimitsFor (int base)
{
    // The height range follows the panel: 377 to 666 without history, 638 to 1125 with it (637.5
    // goes to the even neighbour).
    setResizeLimits (minimumWidth, roundHalfEven ((double) (0.85f * (float) base)), maximumWidth,
                     roundHalfEven ((double) (1.5f * (float) base)));
}

void TovelCompAudioProcessorEditor::paint (juce::Graphics& g)
{
    // A theme other than the exact string "dark", or none at all, paints the light background.
    const bool dark = uiSettings.getProperty ("theme", {}).toString() == "dark";
    g.fillAll (juce::Colour (dark ? 0xFF101218u : 0xFFF5F6F8u));
}

void TovelCompAudioProcessorEditor::resized()
{
    const auto width = getWidth(), height = getHeight();
    // An empty size would give a scale of 0.
    if (width <= 0 || height <= 0)
        return;

    if (browser != nullptr && browser->getBounds() != getLocalBounds())
        browser->setBounds (getLocalBounds());

    // The size equals the target, so the editor asked for it and scale already fits. Without this
    // return, rounding to whole pixels would creep into the stored scale.
    if (width == targetWidth && height == targetHeight)
        return;

    // The host resized the window: the size is the user's, fitted to the display or not.
    screenFit.release();
    // The smaller ratio wins, so the layout fits in both directions: 1210 x 750 with history gives
    // min (1.1, 1.0) = 1.0.
    scale = std::min ((float) width / (float) baseWidth, (float) height / (float) baseHeight());

    // Until the page has sent "initialize", the new scale is used but not written to the settings.
    if (! pageReady || ! object (uiSettings))
        return;

    const auto stored = uiSettings.getProperty ("scale", {});
    // scale is a float and the stored number a double, so tiny differences are treated as the same
    // value and cause no save.
    if (tovel::shell::number (stored) && std::abs ((double) stored - (double) scale) < 0.0001)
        return;

    uiSettings.getDynamicObject()->setProperty ("scale", (double) scale);
    // Nothing is written to the preferences here: timerCallback does it when resizeSave says it is
    // due, and the destructor flushes what is left.
    resizeSave.schedule (juce::Time::getMillisecondCounterHiRes());
}

void TovelCompAudioProcessorEditor::parentHierarchyChanged()
{
    // The window's own size: as a target, resized() takes it for no scale of the user's.
    if (screenFit.decide (*this, sizesAt (baseHeight())))
    {
        targetWidth = screenFit.fittedSize()->getWidth();
        targetHeight = screenFit.fittedSize()->getHeight();
        setSize (targetWidth, targetHeight);
    }
}

// Resizes first and sets the final limits second. saveUi has widened the height limits to hold the
// old size as well; narrowing them before the resize could make the current size illegal.
void TovelCompAudioProcessorEditor::handleAsyncUpdate()
{
    const auto base = baseHeight();
    if (targetWidth > 0 && targetHeight > 0 && (targetWidth != getWidth() || targetHeight != getHeight()))
        setSize (targetWidth, targetHeight);
    setLimitsFor (base);
}

// Puts the settings as one JSON string into the processor's state, where the constructor reads
// them when an editor is opened again. The null undo manager means that an undo does not bring old
// settings back.
void TovelCompAudioProcessorEditor::storeUiSettings()
{
    audioProcessor.parameters.state.setProperty ("ui_web_config", juce::JSON::toString (uiSettings, true), nullptr);
}

void TovelCompAudioProcessorEditor::flushResizePreferences()
{
    if (! resizeSave.take())
        return;
    preferences.save (uiSettings); // silent on failure: the next save tries the same keys again
    storeUiSettings();
}

// A fingerprint of the sound: normalised values in the processor's parameter order, so two results
// can be compared position by position. The theme is left out, which keeps a switch between light
// and dark from marking the preset as changed or holding back an automatic apply. Parameters
// without an ID are included.
std::vector<float> TovelCompAudioProcessorEditor::soundParameters() const
{
    std::vector<float> values;
    for (auto* parameter : audioProcessor.getParameters())
    {
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            if (withId->paramID == "theme")
                continue;
        values.push_back (parameter->getValue());
    }
    return values;
}

// Ends the gestures setParameter opened and empties the set, so each begin is matched by one end
// and a second call does nothing. Commands that replace many values call this first.
void TovelCompAudioProcessorEditor::finishGestures()
{
    for (const auto& id : activeGestures)
        if (auto* parameter = audioProcessor.parameters.getParameter (id))
            parameter->endChangeGesture();
    activeGestures.clear();
}

// The callback writes into a local variable by reference, so this works only with a native
// function that answers before it returns.
juce::var TovelCompAudioProcessorEditor::invokeNative (const juce::Array<juce::var>& arguments)
{
    juce::var answer;
    nativeFunction (arguments, [&answer] (juce::var result) { answer = std::move (result); });
    return answer;
}

juce::var TovelCompAudioProcessorEditor::listenState() const
{
    auto& extractor = audioProcessor.getFeatureExtractor();
    const bool recording = extractor.capturing.load();
    const auto written = (double) extractor.written.load();
    const auto target = (double) extractor.target.load();
    const auto rate = extractor.sampleRate.load();

    auto result = newObject();
    auto* l = result.getDynamicObject();
    // "waiting" is never stored in listenStatus; it is worked out here while a capture is armed
    // but the extractor still waits for signal.
    l->setProperty ("status", listenStatus == "capturing" && extractor.waitingForSignal.load() ? juce::String ("waiting") : listenStatus);
    // With 120000 of 240000 samples written at 48 kHz, progress is 0.5 and seconds is 2.5. The
    // tests for zero avoid a division by zero before a target or rate is known.
    l->setProperty ("progress", recording && target > 0.0 ? juce::jlimit (0.0, 1.0, written / target) : 0.0);
    l->setProperty ("seconds", rate > 0.0 ? written / rate : 0.0);
    // A finished result reports the target it carries; without one, the last target stored in the
    // state is shown, or 4 dB if none was stored.
    l->setProperty ("target", listenResult != nullptr ? juce::var ((double) listenResult->recommendation.targetGrDb)
                                                      : audioProcessor.parameters.state.getProperty ("listen_target_gr", 4.0));
    l->setProperty ("hasCapture", lastCapture != nullptr);
    l->setProperty ("ready", listenResult != nullptr && listenResult->ok);
    l->setProperty ("applied", listenApplied);
    l->setProperty ("canRestore", restoreState.isValid());
    l->setProperty ("message", listenResult != nullptr ? listenResult->summary : listenMessage);
    if (listenResult != nullptr)
    {
        const auto& r = listenResult->recommendation;
        l->setProperty ("gr", (double) r.measuredGrDb);
        // The level change is output minus input: -18 dB after -20 dB reads as +2 dB.
        l->setProperty ("level", (double) (r.outputRmsDb - r.inputRmsDb));
        l->setProperty ("mode", r.engine);
    }
    return result;
}

juce::var TovelCompAudioProcessorEditor::state() const
{
    // Parameter changes reach the undo history when the tree is brought up to date; do it
    // now so "canUndo" tells what an "undo" would find.
    audioProcessor.parameters.copyState();

    auto values = newObject();
    // These are values in the parameters' own units, not the normalised ones soundParameters()
    // returns.
    for (const auto& id : Params::getEditableIds())
        if (const auto* value = audioProcessor.parameters.getRawParameterValue (id))
            values.getDynamicObject()->setProperty (id, (double) value->load());

    const auto sound = soundParameters();
    // A different count is dirty at once, which also keeps the loop from reading past the
    // snapshot. Writing the test as "not equal" in this form makes a NaN count as a change.
    bool dirty = sound.size() != presetSnapshot.size();
    for (size_t i = 0; ! dirty && i < sound.size(); ++i)
        dirty = ! (sound[i] == presetSnapshot[i]);

    auto result = newObject();
    auto* r = result.getDynamicObject();
    r->setProperty ("values", values);
    // A clone, so later edits to uiSettings cannot alter an answer already handed out.
    r->setProperty ("ui", uiSettings.clone());
    r->setProperty ("listen", listenState());
    r->setProperty ("preset", currentPresetName);
    r->setProperty ("dirty", dirty);
    r->setProperty ("canUndo", audioProcessor.undoManager.canUndo());
    r->setProperty ("canRedo", audioProcessor.undoManager.canRedo());
    r->setProperty ("ab", audioProcessor.getAbState() == 2 ? "B" : "A");
    return result;
}

juce::var TovelCompAudioProcessorEditor::schema() const
{
    return tovel::shell::parameterSchema (audioProcessor.parameters, Params::getEditableIds());
}

// Builds the list the page shows. The ids are what "loadPreset" takes apart again: "factory:3" is
// an index, "user:" is followed by the name. User presets carry mode -1, as their mode is not
// looked up here.
juce::var TovelCompAudioProcessorEditor::presets() const
{
    juce::Array<juce::var> list;
    for (int i = 0; i < PresetManager::getNumFactoryPresets(); ++i)
    {
        const auto& preset = PresetManager::getFactoryPreset (i);
        auto entry = newObject();
        auto* e = entry.getDynamicObject();
        e->setProperty ("id", "factory:" + juce::String (i));
        e->setProperty ("name", preset.name);
        e->setProperty ("mode", preset.mode);
        e->setProperty ("user", false);
        list.add (entry);
    }
    for (const auto& name : PresetManager::getUserPresetNames())
    {
        auto entry = newObject();
        auto* e = entry.getDynamicObject();
        e->setProperty ("id", "user:" + name);
        e->setProperty ("name", name);
        e->setProperty ("mode", -1);
        e->setProperty ("user", true);
        list.add (entry);
    }
    return list;
}

// Takes a value in the parameter's own units and returns false, with nothing changed, for an id
// that is not editable, a value that is not finite or one outside the range. True means the value
// is accepted, even if it was already set.
bool TovelCompAudioProcessorEditor::setParameter (const juce::String& id, float value)
{
    if (! Params::getEditableIds().contains (id) || ! std::isfinite (value))
        return false;

    auto* parameter = audioProcessor.parameters.getParameter (id);
    if (parameter == nullptr)
        return false;

    const auto& range = parameter->getNormalisableRange();
    // The margin lets through an end value that lost a little in the conversion to float; the
    // clamp below brings it back inside.
    if (value < range.start - 0.0001f || value > range.end + 0.0001f)
        return false;

    const auto current = parameter->convertFrom0to1 (parameter->getValue());
    // The range's own rule: its snap function when it has one, else the nearest step.
    const auto snapped = juce::jlimit (range.start, range.end, range.snapToLegalValue (value));

    // A value that snaps to the current one opens no gesture and sends the host nothing.
    if (std::abs (current - snapped) < 0.000001f)
        return true;

    // insert reports true only for an id not yet in the set, so a drag made of many "set" calls is
    // one gesture for the host. It stays open until finishGestures().
    if (activeGestures.insert (id).second)
        parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (range.convertTo0to1 (snapped));

    const bool linked = audioProcessor.parameters.getRawParameterValue ("in_out_link")->load() > 0.5f;
    // With the link on, the other control moves the opposite way by the distance really moved
    // after snapping. Input from 20 to 23 takes output from 10 to 7; an output of 1 stops at 0.
    // Its gesture joins the same set, so it is closed together with the first.
    if (linked && (id == "fet_input" || id == "fet_output"))
    {
        const juce::String otherId = id == "fet_input" ? "fet_output" : "fet_input";
        if (auto* other = audioProcessor.parameters.getParameter (otherId))
        {
            if (activeGestures.insert (otherId).second)
                other->beginChangeGesture();
            const auto otherValue = other->convertFrom0to1 (other->getValue());
            other->setValueNotifyingHost (other->convertTo0to1 (juce::jlimit (0.0f, 48.0f, otherValue - (snapped - current))));
        }
    }
    return true;
}

// Merges a partial settings object from the page into uiSettings, then resizes the window if scale
// or history was given and stores the result. Keys that are absent keep their old value.
void TovelCompAudioProcessorEditor::saveUi (const juce::var& ui)
{
    if (! object (ui))
        return;

    auto* settingsObject = uiSettings.getDynamicObject();
    // Keys outside this list are dropped, apart from "theme" and "scale", which need the extra
    // work below.
    for (const auto* key : { "language", "tips", "history", "grRange", "levelRange", "layers" })
        if (ui.getDynamicObject()->hasProperty (key))
            settingsObject->setProperty (key, ui[key]);

    auto& tree = audioProcessor.parameters.state;
    if (ui.getDynamicObject()->hasProperty ("theme"))
    {
        const bool dark = ui["theme"].isString() && ui["theme"].toString() == "dark";
        // The theme is also a parameter, so its value node in the tree is set along with the
        // interface setting. The null undo manager keeps a theme switch out of the undo history.
        auto theme = tree.getChildWithProperty ("id", "theme");
        if (theme.isValid())
            theme.setProperty ("value", dark ? 1.0 : 0.0, nullptr);
        settingsObject->setProperty ("theme", dark ? "dark" : "light");
    }

    const auto newScaleValue = ui.getProperty ("scale", {});
    const bool scaleGiven = tovel::shell::number (newScaleValue);
    if (scaleGiven || ui.getDynamicObject()->hasProperty ("history"))
    {
        const auto newScale = scaleGiven ? juce::jlimit ((double) minimumScale, (double) maximumScale, (double) newScaleValue) : (double) scale;
        // baseHeight() reads the history setting, so it has to be called after the loop above has
        // stored the new one. Hiding the panel at scale 1.2 then gives 1320 x 533.
        const auto base = baseHeight();
        scale = (float) newScale;
        settingsObject->setProperty ("scale", newScale);
        targetWidth = roundHalfEven (baseWidth * newScale);
        targetHeight = roundHalfEven (base * newScale);
        if (scaleGiven)
            screenFit.release();
        // A window fitted to its display keeps its step when the panel changes the height.
        else if (const auto fitted = screenFit.follow (sizesAt (base), { targetWidth, targetHeight }))
        {
            targetWidth = fitted->getWidth();
            targetHeight = fitted->getHeight();
        }

        // Wide enough first that the current size stays legal until the window follows.
        setResizeLimits (minimumWidth, std::min (roundHalfEven (0.85 * base), getHeight()), maximumWidth,
                         std::max (roundHalfEven (1.5 * base), getHeight()));
        // At the right size already, the final limits can be set now. Otherwise handleAsyncUpdate
        // sets them after the resize, either at once or later on the message loop.
        if (getWidth() == targetWidth && getHeight() == targetHeight)
            setLimitsFor (base);
        else if (! handlingCommand)
            handleAsyncUpdate();
        else
            triggerAsyncUpdate(); // the page gets its answer first; the window follows
    }

    // Written again because a direct handleAsyncUpdate() can lead to resized(), which may have
    // changed scale.
    settingsObject->setProperty ("scale", (double) scale);
    storeUiSettings();
    tree.setProperty ("ui_history_visible", (bool) uiSettings.getProperty ("history", {}), nullptr);
    preferences.save (uiSettings);
    repaint();
}

// Brings back an earlier sound while the theme and the editor's properties stay as they are now.
// It works on a copy, so the tree passed in is not changed.
void TovelCompAudioProcessorEditor::restoreWithPreferences (const juce::ValueTree& tree)
{
    auto restored = tree.createCopy();
    const auto current = audioProcessor.parameters.copyState();

    auto restoredTheme = restored.getChildWithProperty ("id", "theme");
    const auto currentTheme = current.getChildWithProperty ("id", "theme");
    if (restoredTheme.isValid() && currentTheme.isValid())
        restoredTheme.setProperty ("value", currentTheme.getProperty ("value"), nullptr);
    copyEditorProperties (current, restored);

    // Replacing the tree sets the values; the loop then sends each ranged parameter's value out
    // again inside a short gesture of its own, so the host takes notice of the new settings.
    audioProcessor.parameters.replaceState (restored);
    for (auto* parameter : audioProcessor.getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            ranged->beginChangeGesture();
            ranged->setValueNotifyingHost (ranged->getValue());
            ranged->endChangeGesture();
        }
    }
}

// Starts a listening run, either by recording new material or, with reuse, by analysing the kept
// capture again with the current listenOptions. The sound is noted at the start, because
// pollListening applies the result by itself only if it is still the same.
void TovelCompAudioProcessorEditor::startListen (bool reuse)
{
    listenResult.reset();
    listenApplied = false;
    listenMessage = {};
    soundAtStart = soundParameters();

    if (reuse && lastCapture != nullptr)
    {
        analyseListen();
        return;
    }

    lastCapture.reset();
    listenStatus = "capturing";
    auto& extractor = audioProcessor.getFeatureExtractor();
    extractor.onFeatures = nullptr;
    // The callback is in place before arm(), so a capture cannot finish with nobody to take it.
    // SafePointer turns null when the editor is deleted. The capture is held as a shared const
    // object, which the background analysis can keep and read.
    extractor.onCapture = [safe = juce::Component::SafePointer<TovelCompAudioProcessorEditor> (this)] (ai::ListenCapture capture) {
        if (auto* editor = safe.getComponent())
        {
            editor->lastCapture = std::make_shared<const ai::ListenCapture> (std::move (capture));
            editor->analyseListen();
        }
    };
    // The extractor counts in samples: 5 s at 44100 Hz is 220500. Before the processor has a
    // sample rate, 48000 stands in for it.
    const auto rate = audioProcessor.getSampleRate() > 0.0 ? audioProcessor.getSampleRate() : 48000.0;
    extractor.arm ((std::int64_t) std::floor (captureSeconds * rate));
}

void TovelCompAudioProcessorEditor::analyseListen()
{
    // One analysis at a time: a valid future means the last one has not been collected by
    // pollListening yet.
    if (lastCapture == nullptr || pendingAnalysis.valid())
        return;

    // Each run gets a new flag, so cancelling an earlier run cannot stop this one. It is shared
    // with the task, which may still hold it after this member is replaced.
    cancelFlag = std::make_shared<std::atomic<bool>> (false);
    listenStatus = "analysing";
    const bool voxSmooth = audioProcessor.parameters.getRawParameterValue ("vox_smooth")->load() >= 0.5f;
    pendingAnalysis = ai::ListenAssistant::start (lastCapture, voxSmooth, ai::AcousticSourceType::unknown, cancelFlag, listenOptions);
}

// Applies the finished recommendation, called by pollListening or by "listenApply". The state and
// preset name from before are kept for "listenRestore"; a second apply overwrites both.
void TovelCompAudioProcessorEditor::applyListen()
{
    if (listenResult == nullptr || ! listenResult->ok)
        return;

    restoreState = audioProcessor.parameters.copyState();
    const auto& recommendation = listenResult->recommendation;
    audioProcessor.applyPresetRecommendation (recommendation);
    listenApplied = true;
    // Read after the apply, so pollListening can tell a later edit from the values just set.
    soundAfterApply = soundParameters();
    listenStatus = "applied";
    presetNameBeforeApply = currentPresetName;
    currentPresetName = "ANALYZE / " + engineName (recommendation.engine);
    // Stored like a loaded preset's name, so an editor opened again shows it.
    audioProcessor.parameters.state.setProperty ("ui_preset_name", currentPresetName, nullptr);
}

void TovelCompAudioProcessorEditor::pollListening()
{
    // The first change to the sound after an apply turns "applied" back into "ready".
    if (listenApplied && soundParameters() != soundAfterApply)
    {
        listenApplied = false;
        listenStatus = "ready";
    }

    // Waiting zero seconds only looks at the future, so the message thread is not held up. valid()
    // has to be tested first, as wait_for needs a future with a task behind it.
    if (! pendingAnalysis.valid() || pendingAnalysis.wait_for (std::chrono::seconds (0)) != std::future_status::ready)
        return;

    ai::ListenResult result;
    try
    {
        // get() rethrows what the task threw and leaves the future invalid, so from here on a new
        // run can start, after a failure as well.
        result = pendingAnalysis.get();
    }
    catch (...)
    {
        listenStatus = "error";
        listenMessage = zh ("测算未完成，原参数已保留。");
        return;
    }

    // A cancelled run may still have produced a result; it is dropped and the status moves from
    // "cancelling" to "idle".
    if (cancelFlag != nullptr && cancelFlag->load())
    {
        listenResult.reset();
        listenStatus = "idle";
        return;
    }

    listenResult = std::make_unique<ai::ListenResult> (std::move (result));
    audioProcessor.getFeatureExtractor().setLastFeatures (listenResult->features);
    listenStatus = listenResult->ok ? "ready" : "review";

    // Material captured at 44.1 kHz does not count once the processor runs at 48 kHz.
    const bool sameRate = lastCapture != nullptr && std::abs (lastCapture->sampleRate - audioProcessor.getSampleRate()) < 0.01;
    // Applied without asking only if no control is being held and the sound is what it was when
    // listening started. Otherwise the result stays "ready" until the page sends "listenApply".
    if (listenResult->ok && activeGestures.empty() && soundParameters() == soundAtStart && sameRate)
        applyListen();
}

// The single entry for the page's commands. Successful commands answer with the whole state, apart
// from "begin", which answers true; rejected ones answer with a failure carrying a message to
// show.
juce::var TovelCompAudioProcessorEditor::handleCommand (const juce::String& command, const juce::var& data)
{
    using tovel::shell::failure;
    auto& undo = audioProcessor.undoManager;
    auto& extractor = audioProcessor.getFeatureExtractor();

    if (command == "initialize")
    {
        // Opens the way for frame events and for storing window sizes the user sets. The schema is
        // sent with this answer alone, the preset list also after "savePreset".
        pageReady = true;
        auto answer = state();
        answer.getDynamicObject()->setProperty ("schema", schema());
        answer.getDynamicObject()->setProperty ("presets", presets());
        return answer;
    }

    if (command == "state")
        return state();

    if (command == "begin")
    {
        // Closes gestures left over from a drag that got no "end". The sets that follow then fall
        // into the new undo transaction.
        finishGestures();
        audioProcessor.parameters.copyState(); // earlier changes close their own transaction
        undo.beginNewTransaction();
        return true;
    }

    if (command == "end")
    {
        finishGestures();
        return state();
    }

    if (command == "set")
    {
        if (! object (data))
            return failure (zh ("参数值超出范围"));
        const auto value = data.getProperty ("value", {});
        if (! tovel::shell::number (value) || ! setParameter (data.getProperty ("id", {}).toString(), (float) (double) value))
            return failure (zh ("参数值超出范围"));
        return state();
    }

    if (command == "ui")
    {
        // The limit applies to the settings written out as JSON: 4096 characters pass, 4097 do
        // not.
        if (! object (data) || juce::JSON::toString (data, false).length() > maximumUiJsonCharacters)
            return failure (zh ("界面设置无效"));
        saveUi (data);
        return state();
    }

    if (command == "undo" || command == "redo")
    {
        finishGestures();
        // Brings recent parameter changes into the tree first; otherwise the undo manager would
        // not know of them yet and would step back past them.
        audioProcessor.parameters.copyState();
        if (command == "undo")
            undo.undo();
        else
            undo.redo();
        // Undo and redo work on the tree, so the host is told of the resulting values separately.
        audioProcessor.notifyHostAllParameters();
        return state();
    }

    if (command == "ab")
    {
        finishGestures();
        // State 1 is slot A and 2 is slot B. Choosing the slot already active, or sending another
        // string, changes nothing and still returns the state.
        const auto slot = data.getProperty ("slot", {}).toString();
        if (slot == "A" && audioProcessor.getAbState() != 1)
            audioProcessor.clickA();
        else if (slot == "B" && audioProcessor.getAbState() != 2)
            audioProcessor.clickB();
        return state();
    }

    if (command == "copyAB")
    {
        finishGestures();
        audioProcessor.copyActiveSnapshotToOther();
        return state();
    }

    if (command == "loadPreset")
    {
        const auto id = data.getProperty ("id", {}).toString();
        // Taken before the preset is loaded, because the editor's properties and the theme are put
        // back from it afterwards.
        const auto before = audioProcessor.parameters.copyState();
        finishGestures();
        undo.beginNewTransaction();

        if (id.startsWith ("factory:"))
        {
            // 8 is the length of "factory:", so "factory:12" gives 12. A bad number comes back as
            // -1 and fails the same range test as an index past the end.
            const auto index = parseFactoryIndex (id.substring (8));
            if (index < 0 || index >= PresetManager::getNumFactoryPresets())
                return failure (zh ("预设不存在"));
            const auto& preset = PresetManager::getFactoryPreset (index);
            PresetManager::applyPreset (preset, audioProcessor.parameters);
            currentPresetName = preset.name;
        }
        else if (id.startsWith ("user:"))
        {
            const auto name = id.substring (5);
            // A name no longer in the list gets its own message, apart from the one for a preset
            // that is listed but cannot be read.
            if (! PresetManager::getUserPresetNames().contains (name))
                return failure (zh ("预设不存在"));
            if (! PresetManager::loadUserPreset (name, audioProcessor.parameters))
                return failure (zh ("预设读取失败"));
            currentPresetName = name;
        }
        else
        {
            return failure (zh ("预设不存在"));
        }

        auto& tree = audioProcessor.parameters.state;
        copyEditorProperties (before, tree);
        auto theme = tree.getChildWithProperty ("id", "theme");
        const auto themeBefore = before.getChildWithProperty ("id", "theme");
        if (theme.isValid() && themeBefore.isValid())
            theme.setProperty ("value", themeBefore.getProperty ("value"), nullptr);
        audioProcessor.notifyHostAllParameters();
        // The new baseline is taken once loading is complete, so the state returned below is not
        // dirty.
        presetSnapshot = soundParameters();
        tree.setProperty ("ui_preset_name", currentPresetName, nullptr);
        return state();
    }

    if (command == "savePreset")
    {
        // Trimmed before the checks, so a name of spaces counts as empty. 60 characters are
        // accepted, 61 are not.
        const auto name = data.getProperty ("name", {}).toString().trim();
        if (name.isEmpty() || name.length() > 60 || name.containsAnyOf ("/\\:"))
            return failure (zh (PresetManager::unusableNameText));
        // Needs a real boolean true; a 1 or the string "true" does not replace an existing preset.
        const bool overwrite = data.getProperty ("overwrite", {}).isBool() && (bool) data.getProperty ("overwrite", {});
        if (PresetManager::getUserPresetNames().contains (name) && ! overwrite)
            return failure (zh ("同名预设已存在，请更换名称"));
        if (! PresetManager::saveUserPreset (name, audioProcessor.parameters))
            return failure (zh ("预设保存失败"));
        currentPresetName = name;
        presetSnapshot = soundParameters();
        audioProcessor.parameters.state.setProperty ("ui_preset_name", name, nullptr);
        auto answer = state();
        answer.getDynamicObject()->setProperty ("presets", presets());
        return answer;
    }

    if (command == "listenStart")
    {
        // A capture still recording or an analysis not yet collected blocks a new run.
        if (pendingAnalysis.valid() || extractor.capturing.load())
            return failure (zh ("正在测算，请先结束当前任务"));
        const auto target = object (data) ? data.getProperty ("target", {}) : juce::var();
        // Both ends are allowed: 0.5 and 24 pass.
        if (! tovel::shell::number (target) || (double) target < 0.5 || (double) target > 24.0)
            return failure (zh ("目标须在 0.5 至 24 dB 之间"));
        listenOptions.targetGrDb = (float) (double) target;
        // The engine for the analysis is the mode selected at this moment; a later change of mode
        // does not reach these options.
        listenOptions.engine = (int) audioProcessor.parameters.getRawParameterValue ("mode")->load();
        audioProcessor.parameters.state.setProperty ("listen_target_gr", (double) target, nullptr);
        const auto reuse = data.getProperty ("reuse", {});
        startListen (reuse.isBool() && (bool) reuse);
        return state();
    }

    if (command == "listenStop")
    {
        if (! extractor.capturing.load())
            return state();
        const auto rate = extractor.sampleRate.load();
        // At 48 kHz this needs 48000 samples written. An unknown rate counts as not enough and is
        // never divided by.
        const bool enough = rate > 0.0 && (double) extractor.written.load() / rate >= 1.0;
        if (extractor.waitingForSignal.load() || ! enough)
            return failure (zh ("请先播放至少 1 秒有效素材"));
        extractor.stopListeningAndCompute();
        return state();
    }

    if (command == "listenCancel")
    {
        extractor.cancel();
        if (cancelFlag != nullptr)
            cancelFlag->store (true);
        // The flag is a request, so a running analysis shows "cancelling" until pollListening
        // collects it. With none running, the status is "idle" at once.
        listenStatus = pendingAnalysis.valid() ? "cancelling" : "idle";
        return state();
    }

    if (command == "listenApply")
    {
        // The sample rate may have changed since the capture, in which case the result is refused
        // and a new run is asked for.
        const bool sameRate = lastCapture != nullptr && std::abs (lastCapture->sampleRate - audioProcessor.getSampleRate()) <= 0.01;
        if (listenResult == nullptr || ! listenResult->ok || ! sameRate)
            return failure (zh ("请在当前采样率下重新测算"));
        finishGestures();
        applyListen();
        return state();
    }

    if (command == "listenRestore")
    {
        // Without an earlier apply this does nothing. restoreState is emptied after use, so one
        // apply can be taken back once, and the transaction makes the restore its own undo step.
        if (restoreState.isValid())
        {
            finishGestures();
            undo.beginNewTransaction();
            restoreWithPreferences (restoreState);
            restoreState = {};
            // The settings from before the apply carry the name they had.
            currentPresetName = presetNameBeforeApply;
            audioProcessor.parameters.state.setProperty ("ui_preset_name", currentPresetName, nullptr);
            listenApplied = false;
            listenStatus = "ready";
        }
        return state();
    }

    return failure (zh ("未知请求"));
}

juce::var TovelCompAudioProcessorEditor::nextFrame()
{
    const auto now = juce::Time::getMillisecondCounterHiRes();
    // Minus infinity marks "no reading". exchange takes the held peak and leaves the mark in one
    // step, so a value written meanwhile is kept for the next frame.
    constexpr auto none = -std::numeric_limits<float>::infinity();
    const auto in = audioProcessor.inputPeakHoldDb.exchange (none);
    const auto out = audioProcessor.outputPeakHoldDb.exchange (none);
    const auto gr = audioProcessor.grHoldDb.exchange (none);
    // Long blocks bring readings less often than frames, so the hold grows with them: 200 ms
    // blocks hold for about 417 ms, short ones for 250 ms.
    const auto hold = std::max (250.0, 2.0 * (double) audioProcessor.blockDurationMs.load (std::memory_order_relaxed) + 16.666666);

    // A fresh reading replaces the held one at once, even if lower. Without one, the old value
    // stays until the hold has passed, then drops to its resting value: -100 dB for the levels, 0
    // dB for gain reduction.
    const auto take = [now, hold] (float fresh, float& held, double& seen, float fallen) {
        if (std::isfinite (fresh))
        {
            held = fresh;
            seen = now;
        }
        else if (now - seen >= hold)
        {
            held = fallen;
        }
    };
    take (in, inputDb, inputSeenMs, -100.0f);
    take (out, outputDb, outputSeenMs, -100.0f);
    take (gr, grDb, grSeenMs, 0.0f);

    auto payload = state();
    auto meter = newObject();
    auto* m = meter.getDynamicObject();
    m->setProperty ("time", now);
    m->setProperty ("input", (double) inputDb);
    m->setProperty ("output", (double) outputDb);
    m->setProperty ("gr", (double) grDb);
    payload.getDynamicObject()->setProperty ("meter", meter);
    return payload;
}

void TovelCompAudioProcessorEditor::timerCallback()
{
    // Saving and polling come before the visibility test, so a listening run also finishes while
    // the page is hidden.
    if (resizeSave.isDue (juce::Time::getMillisecondCounterHiRes()))
        flushResizePreferences();

    pollListening();

    if (! pageReady || ! bridge.isBrowserVisible())
        return;

    bridge.emitEventIfBrowserIsVisible ("tovelFrame", nextFrame());
}
