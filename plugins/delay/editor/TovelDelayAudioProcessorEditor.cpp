/*
 * Hosts the plugin's web page and answers its commands. The page's calls go through nativeFunction
 * to handleCommand, which changes parameters, presets, A/B slots or interface settings and mostly
 * answers with a fresh state(). In the other direction a timer sends frames built by nextFrame,
 * but only once the page has sent "initialize". Interface settings live in uiSettings and are
 * copied to the plugin state and to the preferences. Parameter edits open host gestures that stay
 * open until finishGestures, which commands touching history, slots or stored presets call first.
 */
#include "TovelDelayAudioProcessorEditor.h"

#include "FileHelpers.h"
#include "Browser.h"
#include "EditorUiSettings.h"
#include "EditorWebView.h"
#include "PageResources.h"
#include "ParameterSchema.h"
#include "PresetManager.h"
#include "ShellSettings.h"
#include "TovelDelayWebAssets.h"

#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {
const tovel::shell::ShellSettings& settings()
{
    return tovel::shell::shellSettings (tovel::shell::Product::delay);
}

// The length is passed along because a string_view need not end in a null character.
juce::String text (std::string_view s)
{
    return juce::String::fromUTF8 (s.data(), (int) s.size());
}

// For the messages in Chinese: their bytes must be decoded as UTF-8, since juce::String's plain
// char constructor expects ASCII.
juce::String zh (const char* s) { return juce::String::fromUTF8 (s); }

// The page's parameter order; also the only IDs "set" accepts.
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

// Exact, case-sensitive match. setParameter asks this first, so a parameter missing from the list
// cannot be changed through "set".
bool isKnownId (const juce::String& id)
{
    for (const auto* known : knownIds)
        if (id == known)
            return true;
    return false;
}

// The window at scale 1. The scale limits give 935 x 638 (637.5 goes to the even 638) and 1650 x
// 1125, the same numbers as the resize limits in the constructor, so change them together.
constexpr int designWidth = 1100, designHeight = 750;
constexpr float minimumScale = 0.85f, maximumScale = 1.5f;
// Compared with the length of the "ui" data written back as JSON text, not with its number of
// keys.
constexpr int maximumUiJsonCharacters = 4096;

// Nearest integer, halves to the even neighbour (the default rounding mode).
int roundHalfEven (double x) { return (int) std::nearbyint (x); }

juce::var newObject() { return juce::var (new juce::DynamicObject()); }

// "factory:" index: blanks, an optional sign, digits up to the first non-digit (none
// reads as 0). Anything that does not fit an int reads as out of range (-1).
int parseFactoryIndex (const juce::String& rest)
{
    // For example "12abc" gives 12, an empty rest gives 0, "-0" gives 0, and "-3" and "2147483648"
    // give -1.
    auto p = rest.getCharPointer();
    while (! p.isEmpty() && juce::CharacterFunctions::isWhitespace (*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = (p.getAndAdvance() == '-');
    long long value = 0;
    while (! p.isEmpty() && *p >= '0' && *p <= '9')
    {
        // The limit is tested after each digit, so value never grows far beyond an int and the
        // long long cannot overflow, however many digits follow.
        value = value * 10 + (int) (p.getAndAdvance() - '0');
        if (value > std::numeric_limits<int>::max())
            return -1;
    }
    return negative ? (value == 0 ? 0 : -1) : (int) value;
}

bool isFiniteNumber (const juce::var& v) { return tovel::shell::number (v); }
} // namespace

// Settings and scale are settled before the browser exists and before the first setSize, because
// the window's size is computed from windowScale.
TovelDelayAudioProcessorEditor::TovelDelayAudioProcessorEditor (TovelDelayAudioProcessor& p)
    : AudioProcessorEditor (p),
      preferences (text (settings().productName), tovel::shell::TovelUiPreferences::defaultDirectory()),
      owner (p),
      nativeFunction (tovel::shell::makeNativeFunction (handlingCommand, text (settings().malformedCallMessage),
                                                        [this] (const juce::String& command, const juce::var& data) {
                                                            return handleCommand (command, data);
                                                        })),
      bridgeHolder (std::make_unique<tovel::shell::PageBridge> (
          tovel::shell::productBridgeOptions (settings(), TovelDelayWebAssets::toveldelayui_zip, (std::size_t) TovelDelayWebAssets::toveldelayui_zipSize, nativeFunction, "2026.09.13"))),
      bridge (*bridgeHolder)
{
    auto& state = owner.parameters.state;

    uiSettings = tovel::shell::openingUiSettings (
        { state.getProperty ("ui_web_config", juce::String()).toString(), oldSettingsFile(), "Tovel Delay",
          state.getProperty ("ui_history_visible", {}),
          owner.parameters.getRawParameterValue (Params::IDs::THEME)->load() > 0.5f },
        preferences);

    const auto storedScale = uiSettings.getProperty ("scale", {});
    // A stored scale outside the limits is pulled to the nearer one; a missing or non-numeric one
    // opens the window at 1.
    windowScale = isFiniteNumber (storedScale)
                      ? (float) juce::jlimit ((double) minimumScale, (double) maximumScale, (double) storedScale)
                      : 1.0f;

    presetName = state.getProperty ("ui_preset_name", "Default Settings").toString();
    // The baseline for "dirty": a newly opened editor counts the current sound as unmodified,
    // whatever was changed before it opened.
    savedSoundValues = soundParameters();

    browser = tovel::shell::createEditorWebView (bridge, settings());
    // The browser can be null; the editor then still opens and shows only the background from
    // paint.
    if (browser != nullptr)
        addAndMakeVisible (*browser);

    // The size from the stored scale, taken before the limits' own resize moves windowScale.
    const auto width = roundHalfEven ((double) ((float) designWidth * windowScale));
    const auto height = roundHalfEven ((double) ((float) designHeight * windowScale));
    setResizable (true, false);
    setResizeLimits (935, 638, 1650, 1125);
    setSize (width, height);

    // Written here because resized() stores no scale until the page is ready.
    uiSettings.getDynamicObject()->setProperty ("scale", (double) windowScale);
    state.setProperty ("ui_web_config", juce::JSON::toString (uiSettings, true), nullptr);

    // Every 33 ms, about 30 frames a second.
    startTimer (33);
}

// Page traffic, the queued resize and the timer stop first, so nothing calls back during teardown.
// A waiting resize is then saved and open gestures are ended while the parameters can still be
// reached. The browser was created from the bridge, so it goes before the bridge.
TovelDelayAudioProcessorEditor::~TovelDelayAudioProcessorEditor()
{
    pageReady = false;
    cancelPendingUpdate();
    stopTimer();
    flushResizePreferences();
    finishGestures();
    browser.reset();
    bridgeHolder.reset();
}

juce::File TovelDelayAudioProcessorEditor::oldSettingsFile()
{
    return tovel::shell::userConfigFolder().getChildFile ("Tovel Delay").getChildFile ("Tovel Delay.settings");
}

void TovelDelayAudioProcessorEditor::paint (juce::Graphics& g)
{
    // Anything but "dark", a missing theme included, paints the light background.
    const bool dark = uiSettings.getProperty ("theme", {}).toString() == "dark";
    g.fillAll (juce::Colour (dark ? 0xFF101218u : 0xFFF5F6F8u));
}

// Fits the browser to the window and derives the user's scale from the new size. The disk write is
// only scheduled, since dragging a window edge calls this many times.
void TovelDelayAudioProcessorEditor::resized()
{
    const auto width = getWidth(), height = getHeight();
    if (width <= 0 || height <= 0)
        return;

    if (browser != nullptr && browser->getBounds() != getLocalBounds())
        browser->setBounds (getLocalBounds());
    if (screenFit.holds (width, height))
        return; // the Standalone's fit to its display is not the user's scale

    // The tighter direction decides: 1650 x 750 gives min (1.5, 1.0) = 1.0.
    windowScale = std::min ((float) width / (float) designWidth, (float) height / (float) designHeight);

    if (! pageReady || ! uiSettings.isObject())
        return;

    const auto stored = uiSettings.getProperty ("scale", {});
    // Differences this small come from rounding to whole pixels or from float to double, and are
    // not worth a save.
    if (isFiniteNumber (stored) && std::abs ((double) stored - (double) windowScale) < 0.0001)
        return;

    uiSettings.getDynamicObject()->setProperty ("scale", (double) windowScale);
    resizeSave.schedule (juce::Time::getMillisecondCounterHiRes());
}

// The lambda gives the pixel size for a scale; when decide returns true, the window takes the size
// screenFit worked out.
void TovelDelayAudioProcessorEditor::parentHierarchyChanged()
{
    const auto sizeAt = [] (double s) {
        return juce::Rectangle<int> (roundHalfEven (designWidth * s), roundHalfEven (designHeight * s));
    };
    if (screenFit.decide (*this, sizeAt))
        setSize (screenFit.fittedSize()->getWidth(), screenFit.fittedSize()->getHeight());
}

// Second half of a scale change made in saveUi during a command. The size is compared again
// because the window may have changed since the update was triggered.
void TovelDelayAudioProcessorEditor::handleAsyncUpdate()
{
    if (pendingWidth >= 1 && pendingHeight >= 1 && (pendingWidth != getWidth() || pendingHeight != getHeight()))
        setSize (pendingWidth, pendingHeight);
}

// The null undo manager keeps interface changes out of the undo history.
void TovelDelayAudioProcessorEditor::storeUiSettings()
{
    owner.parameters.state.setProperty ("ui_web_config", juce::JSON::toString (uiSettings, true), nullptr);
}

// Called by the timer when the save is due and by the destructor, so a resize just before closing
// is kept too.
void TovelDelayAudioProcessorEditor::flushResizePreferences()
{
    if (! resizeSave.take())
        return;
    preferences.save (uiSettings); // failures stay silent: the settings live on in the state
    storeUiSettings();
}

// Normalised values in the processor's parameter order. Theme is left out, so switching it neither
// marks the preset as modified nor makes nextFrame send a full state.
std::vector<float> TovelDelayAudioProcessorEditor::soundParameters() const
{
    std::vector<float> values;
    for (auto* parameter : owner.getParameters())
    {
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            if (withId->paramID == Params::IDs::THEME)
                continue;
        values.push_back (parameter->getValue());
    }
    return values;
}

// Closes each gesture setParameter opened. Clearing the set matters as much as the calls: an ID
// left in it would get no new begin on its next change.
void TovelDelayAudioProcessorEditor::finishGestures()
{
    for (const auto& id : openGestures) // std::set: ascending ID order
        if (auto* parameter = owner.parameters.getParameter (id))
            parameter->endChangeGesture();
    openGestures.clear();
}

// The callback writes to a local by reference, so nativeFunction has to complete before it
// returns; if it does not call back, the answer is a void var.
juce::var TovelDelayAudioProcessorEditor::invokeNative (const juce::Array<juce::var>& arguments)
{
    juce::var answer;
    nativeFunction (arguments, [&answer] (juce::var result) { answer = std::move (result); });
    return answer;
}

juce::var TovelDelayAudioProcessorEditor::state() const
{
    // Parameter changes reach the undo history when the tree is brought up to date; do it
    // now so "canUndo" tells what an "undo" would find.
    owner.parameters.copyState();

    auto values = newObject();
    // Values are in the parameter's own units, not 0..1; an ID without a parameter is left out.
    for (const auto* id : knownIds)
        if (const auto* value = owner.parameters.getRawParameterValue (id))
            values.getDynamicObject()->setProperty (id, (double) value->load());

    const auto sound = soundParameters();
    // Exact comparison with the values at the last load, save or opening. Returning a control to
    // its old value makes the preset clean again, and a differing count is dirty without
    // comparing.
    bool dirty = sound.size() != savedSoundValues.size();
    for (size_t i = 0; ! dirty && i < sound.size(); ++i)
        dirty = ! (sound[i] == savedSoundValues[i]);

    auto result = newObject();
    auto* r = result.getDynamicObject();
    r->setProperty ("values", values);
    r->setProperty ("ui", uiSettings);
    r->setProperty ("preset", presetName);
    r->setProperty ("dirty", dirty);
    r->setProperty ("canUndo", owner.undoManager.canUndo());
    r->setProperty ("canRedo", owner.undoManager.canRedo());
    r->setProperty ("bpm", owner.hostBpm.load());
    r->setProperty ("ab", owner.activeSlot == 2 ? "B" : "A");
    return result;
}

juce::var TovelDelayAudioProcessorEditor::schema() const
{
    return tovel::shell::parameterSchema (owner.parameters, knownIds);
}

// The IDs made here are what "loadPreset" takes apart again: "factory:" with an index, "user:"
// with a name. Only factory entries carry a category.
juce::var TovelDelayAudioProcessorEditor::presets() const
{
    juce::Array<juce::var> list;
    for (int i = 0; i < PresetManager::getNumFactoryPresets(); ++i)
    {
        const auto& preset = PresetManager::getFactoryPreset (i);
        auto entry = newObject();
        auto* e = entry.getDynamicObject();
        e->setProperty ("id", "factory:" + juce::String (i));
        e->setProperty ("name", preset.name);
        e->setProperty ("category", preset.category);
        e->setProperty ("user", false);
        list.add (entry);
    }
    for (const auto& name : PresetManager::getUserPresetNames())
    {
        auto entry = newObject();
        auto* e = entry.getDynamicObject();
        e->setProperty ("id", "user:" + name);
        e->setProperty ("name", name);
        e->setProperty ("user", true);
        list.add (entry);
    }
    return list;
}

// False means refused: unknown ID, non-finite value, missing parameter or out of range. A value
// that is already set returns true without telling the host.
bool TovelDelayAudioProcessorEditor::setParameter (const juce::String& id, float value)
{
    if (! isKnownId (id) || ! std::isfinite (value))
        return false;

    auto* parameter = owner.parameters.getParameter (id);
    if (parameter == nullptr)
        return false;

    const auto& range = parameter->getNormalisableRange();
    // The margin forgives rounding in numbers from the page; snapping then brings the value to a
    // legal one.
    if (value < range.start - 0.0001f || value > range.end + 0.0001f)
        return false;

    const auto target = range.snapToLegalValue (value);
    const auto current = owner.parameters.getRawParameterValue (id)->load();
    if (std::abs (current - target) < 0.000001f)
        return true;

    // insert reports true only for an ID not yet in the set, so a drag sending many values begins
    // one gesture, which stays open until finishGestures.
    if (openGestures.insert (id).second)
        parameter->beginChangeGesture();

    // The host works with 0..1, while the page sends the parameter's own units.
    parameter->setValueNotifyingHost (range.convertTo0to1 (target));
    return true;
}

// Merges the recognised keys into uiSettings and leaves absent ones as they were; unknown keys are
// dropped.
void TovelDelayAudioProcessorEditor::saveUi (const juce::var& ui)
{
    if (! ui.isObject() || ui.isArray())
        return;

    auto* settingsObject = uiSettings.getDynamicObject();
    for (const auto* key : { "language", "tips", "history" })
        if (ui.hasProperty (key))
            settingsObject->setProperty (key, ui[key]);

    if (ui.hasProperty ("theme"))
    {
        const bool dark = ui["theme"].isString() && ui["theme"].toString() == "dark";
        // The theme is a parameter as well as a setting, and both are written here so they agree.
        if (auto* theme = owner.parameters.getParameter (Params::IDs::THEME))
            theme->setValueNotifyingHost (dark ? 1.0f : 0.0f);
        settingsObject->setProperty ("theme", dark ? "dark" : "light");
    }

    const auto scale = ui.getProperty ("scale", {});
    if (isFiniteNumber (scale))
    {
        // A scale of 2 becomes 1.5, giving a pending size of 1650 x 1125.
        const auto s = juce::jlimit ((double) minimumScale, (double) maximumScale, (double) scale);
        windowScale = (float) s;
        pendingWidth = roundHalfEven (designWidth * s);
        pendingHeight = roundHalfEven (designHeight * s);
        if (pendingWidth != getWidth() || pendingHeight != getHeight())
        {
            // The page gets its answer first; the window follows once the call returned.
            if (handlingCommand)
                triggerAsyncUpdate();
            else if (pendingWidth > 0 && pendingHeight > 0)
                setSize (pendingWidth, pendingHeight);
        }
    }

    // Stores the current windowScale, not the number received: a direct setSize above may have run
    // resized(), which recomputes it from whole pixels.
    settingsObject->setProperty ("scale", (double) windowScale);
    storeUiSettings();
    owner.parameters.state.setProperty ("ui_history_visible", (bool) uiSettings.getProperty ("history", {}), nullptr);
    preferences.save (uiSettings);
    repaint();
}

// Runs one page command and returns its answer: usually the full state, true for "begin", or a
// failure with a message for the page.
juce::var TovelDelayAudioProcessorEditor::handleCommand (const juce::String& command, const juce::var& data)
{
    using tovel::shell::failure;
    auto& undo = owner.undoManager;

    if (command == "initialize")
    {
        // From here on the timer sends frames and resized() records the user's scale.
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
        // Gestures close first, then pending changes are brought into the tree, and only then does
        // the new transaction start, so the edit that follows is undone by itself.
        finishGestures();
        owner.parameters.copyState(); // earlier changes close their own transaction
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
        const auto value = data.getProperty ("value", {});
        // The tests run left to right, so setParameter is reached only with an object holding a
        // finite number.
        if (! data.isObject() || data.isArray() || ! isFiniteNumber (value)
            || ! setParameter (data.getProperty ("id", {}).toString(), (float) (double) value))
            return failure (zh ("参数值超出范围"));
        return state();
    }

    if (command == "ui")
    {
        if (! data.isObject() || data.isArray() || juce::JSON::toString (data).length() > maximumUiJsonCharacters)
            return failure (zh ("界面设置无效"));
        saveUi (data);
        return state();
    }

    if (command == "undo" || command == "redo")
    {
        finishGestures();
        // Brings pending parameter changes into the history, so an undo takes back the latest
        // change and not the one before it.
        owner.parameters.copyState();
        if (command == "undo")
            undo.undo();
        else
            undo.redo();
        owner.notifyHostAllParameters();
        return state();
    }

    if (command == "ab")
    {
        finishGestures();
        const auto slot = data.getProperty ("slot", {}).toString();
        // Asking for the slot already active, or for an unknown one, changes nothing and still
        // answers with the state.
        if (slot == "A" && owner.activeSlot != 1)
            owner.clickA();
        else if (slot == "B" && owner.activeSlot != 2)
            owner.clickB();
        return state();
    }

    if (command == "copyAB")
    {
        finishGestures();
        owner.copyActiveSnapshotToOther();
        return state();
    }

    if (command == "loadPreset")
    {
        const auto id = data.getProperty ("id", {}).toString();
        // A copy of the tree from before the load; its "ui_" properties are put back afterwards,
        // so a preset changes the sound but not the window, language or theme settings kept there.
        const auto before = owner.parameters.copyState();
        finishGestures();
        undo.beginNewTransaction();

        juce::String loaded;
        if (id.startsWith ("factory:"))
        {
            const auto index = parseFactoryIndex (id.substring (8));
            // Also catches the -1 that parseFactoryIndex returns for negative or oversized
            // numbers.
            if (index < 0 || index >= PresetManager::getNumFactoryPresets())
                return failure (zh ("预设不存在"));
            const auto& preset = PresetManager::getFactoryPreset (index);
            PresetManager::applyPreset (preset, owner.parameters);
            loaded = preset.name;
        }
        else if (id.startsWith ("user:"))
        {
            const auto name = id.substring (5);
            // The second argument keeps the match case-sensitive; a name not in the list never
            // reaches loadUserPreset.
            if (! PresetManager::getUserPresetNames().contains (name, false))
                return failure (zh ("预设不存在"));
            if (! PresetManager::loadUserPreset (name, owner.parameters))
                return failure (zh ("预设读取失败"));
            loaded = name;
        }
        else
        {
            return failure (zh ("预设不存在"));
        }

        auto& tree = owner.parameters.state;
        for (int i = 0; i < before.getNumProperties(); ++i)
        {
            const auto name = before.getPropertyName (i);
            if (name.toString().startsWith ("ui_"))
                tree.setProperty (name, before.getProperty (name), nullptr);
        }
        owner.notifyHostAllParameters();
        presetName = loaded;
        // Taken after the preset is applied, so the loaded sound is the new clean baseline.
        savedSoundValues = soundParameters();
        tree.setProperty ("ui_preset_name", presetName, nullptr);
        return state();
    }

    if (command == "savePreset")
    {
        const auto name = data.getProperty ("name", {}).toString().trim();
        // Tested after trimming, so a name of blanks counts as empty; 60 characters still pass.
        if (name.isEmpty() || name.length() > 60 || name.containsAnyOf ("/\\:"))
            return failure (zh ("请输入不含路径符号的预设名称"));
        if (! PresetManager::saveUserPreset (name, owner.parameters))
            return failure (zh ("预设保存失败"));
        presetName = name;
        savedSoundValues = soundParameters();
        owner.parameters.state.setProperty ("ui_preset_name", name, nullptr);
        // The answer carries the preset list again, so the page can show the new entry without
        // another request.
        auto answer = state();
        answer.getDynamicObject()->setProperty ("presets", presets());
        return answer;
    }

    return failure (zh ("未知请求"));
}

void TovelDelayAudioProcessorEditor::timerCallback()
{
    // Stands before the pageReady test, so a due save does not depend on the page.
    if (resizeSave.isDue (juce::Time::getMillisecondCounterHiRes()))
        flushResizePreferences();

    if (! pageReady)
        return;

    bridge.emitEventIfBrowserIsVisible ("tovelFrame", nextFrame());
}

// Sends the full state only when a sound value differs from the last frame, and just the meter
// otherwise. The first frame is always full, because the valid flag is not yet set.
juce::var TovelDelayAudioProcessorEditor::nextFrame()
{
    const auto now = juce::Time::getMillisecondCounterHiRes();
    const auto values = soundParameters();

    juce::var payload;
    if (lastFrameSoundValuesValid && values == lastFrameSoundValues)
    {
        payload = newObject();
    }
    else
    {
        payload = state();
        lastFrameSoundValues = values;
        lastFrameSoundValuesValid = true;
    }

    auto meter = newObject();
    auto* m = meter.getDynamicObject();
    m->setProperty ("time", now);
    m->setProperty ("outputL", (double) owner.outputLevelL.load());
    m->setProperty ("outputR", (double) owner.outputLevelR.load());
    m->setProperty ("wetL", (double) owner.wetLevelL.load());
    m->setProperty ("wetR", (double) owner.wetLevelR.load());
    m->setProperty ("duckGr", (double) owner.duckGainReductionMeter.load());
    m->setProperty ("bpm", owner.hostBpm.load());
    payload.getDynamicObject()->setProperty ("meter", meter);
    return payload;
}
