/*
 * Connects the web page to the equaliser: a page call arrives as a command name with data,
 * handleCommand() picks the handler, and the answer is true, a failure, or a state() snapshot with
 * extras such as a frame. Page edits to sound parameters go through setParameter(), which opens
 * host gestures; finishGestures() closes them and has to run before an undo step, snapshot or
 * preset touches the same parameters. Interface choices live in uiConfig, which is written to the
 * plugin's state and to the user's preferences file. savedSoundValues holds the sound as last
 * loaded or saved, and state() compares against it to report unsaved changes.
 */
#include "TovelEqWebEditor.h"

#include "Browser.h"
#include "EditorWebView.h"
#include "PageResources.h"
#include "PresetManager.h"
#include "ShellSettings.h"
#include "TovelEqWebAssets.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {
const tovel::shell::ShellSettings& settings() { return tovel::shell::shellSettings (tovel::shell::Product::eq); }

// A string_view need not end in a zero, so the length is passed along.
juce::String text (std::string_view s) { return juce::String::fromUTF8 (s.data(), (int) s.size()); }

// Wraps a message for the page as a failure answer. The literals are UTF-8, which a juce::String
// built straight from a char pointer would not decode.
juce::var zh (const char* s) { return tovel::shell::failure (juce::String::fromUTF8 (s)); }

juce::var newObject() { return juce::var (new juce::DynamicObject()); }

// Demands a real DynamicObject behind the value, because put() and the handlers dereference
// getDynamicObject() without checking it.
bool isObject (const juce::var& v) { return v.isObject() && v.getDynamicObject() != nullptr; }

bool isNumber (const juce::var& v) { return tovel::shell::number (v); }

// Tests the value, not the storage type, since a page number may arrive as a double: 3.0 passes
// and 2.5 does not.
bool isIntegral (const juce::var& v) { return isNumber (v) && (double) v == std::floor ((double) v); }

// Exact comparison works here because the choices, 1.5 and 4.5 included, have exact binary values.
bool isOneOf (const juce::var& v, const std::vector<double>& choices)
{
    if (! isNumber (v))
        return false;
    for (auto c : choices)
        if ((double) v == c)
            return true;
    return false;
}

// Nearest integer, halves to the even neighbour (the default rounding mode).
int roundHalfEven (double x) { return (int) std::nearbyint (x); }

// These belong with the resize limits in the constructor: 935 by 638 and 1650 by 1125 are 0.85 and
// 1.5 times 1100 by 750, rounded. Change them together.
constexpr double minimumScale = 0.85, maximumScale = 1.5;
// The page has to repeat its audition command within this time, or tick() ends the audition.
constexpr double auditionHoldMs = 1000.0;
constexpr int maximumPresetNameLength = 60;

// These parameters sit in the tree but are not part of the sound: they are left out of the values,
// the schema and the unsaved-changes check, and "set" refuses them.
bool isEditorOnly (const juce::String& id) { return id == Params::IDs::theme || id == Params::IDs::gainRange; }

// The object must hold a DynamicObject. Copies of a juce::var share that object, so a property put
// through one copy shows in the others.
void put (juce::var& object, const juce::Identifier& key, const juce::var& value)
{
    object.getDynamicObject()->setProperty (key, value);
}

// Names become file names: nothing that leaves the folder, hides the file or is not text.
bool isUsablePresetName (const juce::String& name)
{
    // The length counts characters, not bytes. Refusing a leading dot also rules out "." and "..".
    if (name.isEmpty() || name.length() > maximumPresetNameLength || name.startsWithChar ('.'))
        return false;
    if (name.containsAnyOf ("/\\:"))
        return false;
    // Control characters, below 0x20 and 0x7f, are refused; other characters, spaces and non-Latin
    // letters among them, pass this loop.
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f)
            return false;
    return true;
}
} // namespace

// Members are built in the order the class declares them, and nativeFunction, bridgeHolder and
// bridge must keep that order, since each initialiser uses the one before. The body then collects
// parameters, settles uiConfig, creates the browser and sizes the window.
TovelEqWebEditor::TovelEqWebEditor (TovelXe7AudioProcessor& p)
    : AudioProcessorEditor (p),
      uiPreferences (text (settings().productName)),
      owner (p),
      nativeFunction (tovel::shell::makeNativeFunction (inPageCall, text (settings().malformedCallMessage),
                                                        [this] (const juce::String& command, const juce::var& data) {
                                                            return handleCommand (command, data);
                                                        })),
      bridgeHolder (std::make_unique<tovel::shell::PageBridge> (
          tovel::shell::productBridgeOptions (settings(), TovelEqWebAssets::tovelequi_zip, (std::size_t) TovelEqWebAssets::tovelequi_zipSize, nativeFunction, "2026.09.14"))),
      bridge (*bridgeHolder)
{
    auto& tree = owner.getParameterTree();
    // The order of this list is fixed for the editor's life; soundValues() relies on it, as two of
    // its results are compared index by index.
    for (auto* parameter : owner.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (! isEditorOnly (ranged->paramID))
                soundParameters.push_back (ranged);

    for (int n = 1; n <= Params::numBands; ++n)
    {
        // The pointers to the raw values are looked up once, so the frame timer reads them without
        // building IDs and searching the tree for every band. An ID the tree does not have leaves
        // a null, which load() and bandExists() allow for.
        auto& b = bandValues[(size_t) (n - 1)];
        b.present = tree.getRawParameterValue (Params::IDs::bandPresent (n));
        b.enabled = tree.getRawParameterValue (Params::IDs::bandEnabled (n));
        b.type = tree.getRawParameterValue (Params::IDs::bandType (n));
        b.freq = tree.getRawParameterValue (Params::IDs::bandFreq (n));
        b.gain = tree.getRawParameterValue (Params::IDs::bandGain (n));
        b.q = tree.getRawParameterValue (Params::IDs::bandQ (n));
        b.solo = tree.getRawParameterValue (Params::IDs::bandSolo (n));
        b.slope = tree.getRawParameterValue (Params::IDs::bandSlope (n));
        b.dynamic = tree.getRawParameterValue (Params::IDs::bandDynamic (n));
        b.dynUpward = tree.getRawParameterValue (Params::IDs::bandDynUpward (n));
        b.dynRange = tree.getRawParameterValue (Params::IDs::bandDynRange (n));
        b.dynThreshold = tree.getRawParameterValue (Params::IDs::bandDynThreshold (n));
    }

    // The instance's own settings first, each default only where the stored value is unusable.
    uiConfig = juce::JSON::parse (tree.state.getProperty ("ui_web_config", juce::String()).toString());
    // Missing or broken JSON, or an array, is replaced by an empty object, since the defaults
    // below are written through its pointer.
    if (! isObject (uiConfig) || uiConfig.isArray())
        uiConfig = newObject();
    // Points into the object uiConfig holds now, so it must not be used after uiConfig is assigned
    // again further down.
    auto* ui = uiConfig.getDynamicObject();
    auto fillIf = [ui] (const char* key, bool replace, const juce::var& value) {
        if (replace)
            ui->setProperty (key, value);
    };
    // Two degrees of strictness: absent() keeps whatever is stored under the key, while notBool()
    // also replaces a value of the wrong type, such as a 1 in place of true. A missing key reads
    // as void and so counts as not bool.
    auto absent = [ui] (const char* key) { return ! ui->hasProperty (key); };
    auto notBool = [ui] (const char* key) { return ! ui->getProperty (key).isBool(); };
    fillIf ("language", absent ("language"), "en");
    fillIf ("scale", absent ("scale"), 1.0);
    // A stored "on" is turned into "follow"; uiCommand() accepts follow, zh, en and off, and has
    // no "on".
    fillIf ("tips", absent ("tips") || ui->getProperty ("tips").toString() == "on", "follow");
    fillIf ("spectrum", absent ("spectrum"), true);
    fillIf ("range", absent ("range"), 12);
    fillIf ("outputLink", absent ("outputLink"), true);
    fillIf ("spectrumPost", notBool ("spectrumPost"), true);
    fillIf ("spectrumPre", notBool ("spectrumPre"), false);
    fillIf ("spectrumGrab", notBool ("spectrumGrab"), false);
    fillIf ("pianoRoll", notBool ("pianoRoll"), false);
    // The lists here match those in uiCommand(). A choice added there alone would be accepted,
    // then replaced by the default when the editor is next opened from the saved state.
    fillIf ("spectrumRange", ! isOneOf (ui->getProperty ("spectrumRange"), { 60, 90, 120 }), 90.0);
    fillIf ("spectrumResolution", ! isOneOf (ui->getProperty ("spectrumResolution"), { 0, 1, 2, 3 }), 2.0);
    fillIf ("spectrumSpeed", ! isOneOf (ui->getProperty ("spectrumSpeed"), { 0, 1, 2 }), 1.0);
    fillIf ("spectrumTilt", ! isOneOf (ui->getProperty ("spectrumTilt"), { 0, 1.5, 3, 4.5, 6 }), 0.0);

    owner.getEngine().getAnalyser().setResolution (juce::jlimit (0, 3, (int) ui->getProperty ("spectrumResolution")));
    // The theme parameter overrides whatever theme text was stored in the JSON.
    ui->setProperty ("theme", raw (Params::IDs::theme) > 0.5f ? "dark" : "light");

    // The user's preferences file wins over the instance, the theme included.
    uiConfig = uiPreferences.load (uiConfig);
    if (! isObject (uiConfig))
        uiConfig = newObject();
    // Grab mode starts switched off, whatever was stored.
    put (uiConfig, "spectrumGrab", false);

    presetName = tree.state.hasProperty ("ui_preset_name") ? tree.state.getProperty ("ui_preset_name").toString()
                                                           : juce::String ("Default Settings");
    // The reference for state(): a newly opened editor reports no unsaved changes until a value
    // moves away from this.
    savedSoundValues = soundValues();

    // No display (a host's headless scan, the LV2 manifest helper): there is nothing to show
    // the page in, so the editor stays empty and the bridge waits. The toolkit reads DISPLAY
    // alone, where the framework falls back to ":0" (another program's server, perhaps).
    const auto* display = std::getenv ("DISPLAY");
    if (display != nullptr && *display != 0 && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        browser = tovel::shell::createEditorWebView (bridge, settings());
    if (browser != nullptr)
        addAndMakeVisible (*browser);

    const auto stored = uiConfig.getProperty ("scale", {});
    float s = 1.0f;
    // Only a true number is used; text or a missing value leaves the scale at 1, as does a NaN or
    // an infinity. Others are held to the limits, so a stored 2.0 becomes 1.5.
    if (stored.isInt() || stored.isInt64() || stored.isDouble())
        s = std::isfinite ((double) stored) ? juce::jlimit ((float) minimumScale, (float) maximumScale, (float) (double) stored) : 1.0f;

    setResizable (true, false);
    setResizeLimits (935, 638, 1650, 1125);
    // pageReady is still false, so the resized() this sets off places the browser but neither
    // records a scale nor schedules a save.
    setSize (roundHalfEven (designWidth * (double) s), roundHalfEven (designHeight * (double) s));
    // Computed back from the real size, as rounding to whole pixels and the resize limits can move
    // it. The smaller ratio is the one at which the whole design still fits.
    put (uiConfig, "scale", std::min ((double) getWidth() / designWidth, (double) getHeight() / designHeight));
    saveUi();

    startTimer (33);
}

// The order matters. Clearing pageReady, the pending update and the timer stops new work first;
// then a waiting resize is saved, the engine leaves audition, and open gestures are closed so the
// host is not left with a begin that has no end. The browser goes before the bridge it was created
// with.
TovelEqWebEditor::~TovelEqWebEditor()
{
    pageReady = false;
    cancelPendingUpdate();
    stopTimer();
    flushResizeSave();
    owner.getEngine().auditionBand.store (-1);
    finishGestures();
    browser.reset();
    bridgeHolder.reset();
}

float TovelEqWebEditor::raw (const juce::String& id, float fallback) const
{
    const auto* value = owner.getParameterTree().getRawParameterValue (id);
    return value != nullptr ? value->load() : fallback;
}

// The range is checked before indexing, so band 0 or one past the last is simply reported as not
// existing.
bool TovelEqWebEditor::bandExists (int n) const
{
    return n >= 1 && n <= Params::numBands && bandValues[(size_t) (n - 1)].present != nullptr
           && bandValues[(size_t) (n - 1)].present->load() >= 0.5f;
}

// Fills behind the browser, and is what shows when none was created. A theme other than "dark"
// gives the light colour.
void TovelEqWebEditor::paint (juce::Graphics& g)
{
    const bool dark = uiConfig.getProperty ("theme", {}).toString() == "dark";
    g.fillAll (juce::Colour (dark ? 0xFF101218u : 0xFFF5F6F8u));
}

void TovelEqWebEditor::resized()
{
    const auto width = getWidth(), height = getHeight();
    if (width <= 0 || height <= 0)
        return;
    // Done ahead of the early return below, so the page fills the window even when the size is not
    // recorded as the user's scale.
    if (browser != nullptr && browser->getBounds() != getLocalBounds())
        browser->setBounds (getLocalBounds());
    if (! pageReady || ! isObject (uiConfig) || screenFit.holds (width, height))
        return; // the Standalone's fit to its display is not the user's scale

    const double s = std::min ((double) width / designWidth, (double) height / designHeight);
    const auto stored = uiConfig.getProperty ("scale", {});
    // A layout pass at the recorded scale ends here and schedules no write.
    if (isNumber (stored) && std::abs ((double) stored - s) < 0.0001)
        return;
    put (uiConfig, "scale", s);
    // Only marks the save; tick() writes it when it is due, which spares the preferences file a
    // write for each step of a drag.
    resizeSave.schedule (juce::Time::getMillisecondCounterHiRes());
}

// Lets screenFit decide whether the window must shrink to its display. fittedSize() is read only
// after decide() has said yes, and resized() asks the same object to keep this size out of the
// saved scale.
void TovelEqWebEditor::parentHierarchyChanged()
{
    const auto sizeAt = [] (double s) {
        return juce::Rectangle<int> (roundHalfEven (designWidth * s), roundHalfEven (designHeight * s));
    };
    if (screenFit.decide (*this, sizeAt))
        setSize (screenFit.fittedSize()->getWidth(), screenFit.fittedSize()->getHeight());
}

// The scale is recorded at once, so the state sent back to the page already carries it when the
// resize itself has to wait. The target size stays in members for handleAsyncUpdate().
void TovelEqWebEditor::requestWindowScale (double s)
{
    put (uiConfig, "scale", s);
    targetWidth = roundHalfEven (s * designWidth);
    targetHeight = roundHalfEven (s * designHeight);
    if (targetWidth == getWidth() && targetHeight == getHeight())
        return;
    // Never resize inside a page call: the view is in the middle of answering it.
    if (inPageCall)
        triggerAsyncUpdate();
    else if (targetWidth > 0 && targetHeight > 0)
        setSize (targetWidth, targetHeight);
}

// Runs from the message loop after the page call has returned. Requests made meanwhile merge into
// one update that uses the latest target, and the size is compared again because it may have
// changed since.
void TovelEqWebEditor::handleAsyncUpdate()
{
    if (targetWidth >= 1 && targetHeight >= 1 && (targetWidth != getWidth() || targetHeight != getHeight()))
        setSize (targetWidth, targetHeight);
}

// Stored as one line of JSON in the plugin's state. The null undo manager keeps interface choices
// out of the undo history.
void TovelEqWebEditor::saveUi()
{
    owner.getParameterTree().state.setProperty ("ui_web_config", juce::JSON::toString (uiConfig, true), nullptr);
}

// take() claims the pending save, so the timer and the destructor can both call this and a resize
// is still written once.
void TovelEqWebEditor::flushResizeSave()
{
    if (! resizeSave.take())
        return;
    uiPreferences.save (uiConfig); // a failure stays silent: the instance keeps the scale
    saveUi();
}

// Closes the gestures setParameter() opened and empties the set, so the next edit opens a new one.
// Callers run it before beginNewTransaction(), which keeps the finished edits in the earlier undo
// step. With no gesture open it still brings the tree up to date.
void TovelEqWebEditor::finishGestures()
{
    owner.getParameterTree().copyState(); // brings the tree, and so the undo history, up to date
    for (const auto& id : gestureParameterIds)
        if (auto* parameter = owner.getParameterTree().getParameter (id))
            parameter->endChangeGesture();
    gestureParameterIds.clear();
}

// Normalised parameter values, followed by the legacy mask and the linear quality, which are kept
// outside soundParameters but count as changes to the sound.
std::vector<float> TovelEqWebEditor::soundValues() const
{
    std::vector<float> values;
    values.reserve (soundParameters.size() + 2);
    for (auto* parameter : soundParameters)
        values.push_back (parameter->getValue());
    values.push_back ((float) owner.getLinearLegacyMask());
    values.push_back ((float) owner.getLinearQuality());
    return values;
}

// Calls the page's entry point from C++. The callback writes to a local, so it has to run before
// nativeFunction returns; if it does not, the answer is void.
juce::var TovelEqWebEditor::invokeNative (const juce::Array<juce::var>& arguments)
{
    juce::var answer;
    nativeFunction (arguments, [&answer] (juce::var result) { answer = std::move (result); });
    return answer;
}

void TovelEqWebEditor::setThemeNormalised (float value)
{
    if (auto* theme = owner.getParameterTree().getParameter (Params::IDs::theme))
        theme->setValueNotifyingHost (value);
}

// ---- snapshots -------------------------------------------------------------------------

juce::var TovelEqWebEditor::state() const
{
    auto values = newObject();
    // The page receives real units, such as Hz and dB, not the 0 to 1 values that the dirty check
    // uses.
    for (auto* parameter : soundParameters)
        put (values, parameter->paramID, (double) parameter->convertFrom0to1 (parameter->getValue()));

    const auto now = soundValues();
    bool dirty = now.size() != savedSoundValues.size();
    // Stops at the first difference. Written as a negated equality, it also counts a NaN as
    // changed.
    for (size_t i = 0; ! dirty && i < now.size(); ++i)
        dirty = ! (now[i] == savedSoundValues[i]);

    auto& undo = owner.getUndoManager();
    auto result = newObject();
    put (result, "values", values);
    // A clone, because later edits to uiConfig would otherwise change an answer already handed
    // out.
    put (result, "ui", uiConfig.clone());
    put (result, "preset", presetName);
    put (result, "dirty", dirty);
    put (result, "linearLegacyMask", owner.getLinearLegacyMask());
    put (result, "linearQuality", owner.getLinearQuality());
    put (result, "canUndo", undo.canUndo());
    put (result, "canRedo", undo.canRedo());
    // With no snapshot active this reads "A", in line with abCommand(), which makes A the active
    // one first.
    put (result, "ab", owner.getActiveSnapshot() == TovelXe7AudioProcessor::B ? "B" : "A");
    return result;
}

// Gives the page the range, step, skew and default of the parameters in real units, keyed like the
// values in state(). Choice parameters add their names, listed in index order.
juce::var TovelEqWebEditor::schema() const
{
    auto result = newObject();
    for (auto* parameter : soundParameters)
    {
        const auto& range = parameter->getNormalisableRange();
        auto entry = newObject();
        put (entry, "min", (double) range.start);
        put (entry, "max", (double) range.end);
        put (entry, "step", (double) range.interval);
        put (entry, "skew", (double) range.skew);
        put (entry, "initial", (double) parameter->convertFrom0to1 (parameter->getDefaultValue()));
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
        {
            juce::Array<juce::var> names;
            for (const auto& name : choice->choices)
                names.add (name);
            put (entry, "choices", names);
        }
        put (result, parameter->paramID, entry);
    }
    return result;
}

// The prefix in the id tells loadPresetCommand() where to look: "factory:" is followed by an
// index, "user:" by the name itself.
juce::var TovelEqWebEditor::presets() const
{
    juce::Array<juce::var> list;
    auto add = [&list] (const juce::String& id, const juce::String& name) {
        auto entry = newObject();
        put (entry, "id", id);
        put (entry, "name", name);
        list.add (entry);
    };
    for (int i = 0; i < PresetManager::getNumFactoryPresets(); ++i)
        add ("factory:" + juce::String (i), PresetManager::getFactoryPreset (i).name);
    for (const auto& name : PresetManager::getUserPresetNames())
        add ("user:" + name, name);
    return list;
}

// ---- commands --------------------------------------------------------------------------

bool TovelEqWebEditor::setParameter (const juce::String& id, const juce::var& value)
{
    // The one way in for page edits of sound parameters. It returns false, with nothing changed,
    // for an unknown or editor-only ID, a value that is not a number, or one outside the range.
    auto& tree = owner.getParameterTree();
    auto* parameter = tree.getParameter (id);
    if (parameter == nullptr || isEditorOnly (id) || ! isNumber (value))
        return false;

    const auto& range = parameter->getNormalisableRange();
    float v = (float) (double) value;
    if (v < range.start || v > range.end)
        return false;

    // Matters only when the ID is some band's dynamics switch; for other IDs the loop runs through
    // without effect. With a mask of 5 (bands 1 and 3), switching on band 3 leaves 5 & ~4 = 1. The
    // mask changes ahead of the parameter, and through the undo manager, so undo brings it back as
    // well.
    if (v >= 0.5f && raw (Params::IDs::eqMode) >= 0.5f)
    {
        for (int n = 1; n <= Params::numBands; ++n)
        {
            if (id != Params::IDs::bandDynamic (n))
                continue;
            // Dynamics switched on in linear phase: the band stops being a legacy one.
            tree.state.setProperty (Params::StateProps::linearPhaseLegacyMask, owner.getLinearLegacyMask() & ~(1 << (n - 1)),
                                    &owner.getUndoManager());
            // The mask is no parameter, so the host is told separately that the state to be saved
            // has changed.
            owner.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
            break;
        }
    }

    // insert() succeeds only for an ID not yet in the set, so a drag that sends many values makes
    // one host gesture, which finishGestures() closes.
    if (gestureParameterIds.insert (id).second)
        parameter->beginChangeGesture();

    // The range's own snapping, else the nearest step of its interval, within its ends.
    v = juce::jlimit (range.start, range.end, range.snapToLegalValue (v));
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (v));
    return true;
}

// Each command checks its own data. Commands that change more than single values close open
// gestures before acting, and a name that matches nothing gets a failure.
juce::var TovelEqWebEditor::handleCommand (const juce::String& command, const juce::var& data)
{
    auto& undo = owner.getUndoManager();
    // Adds a last property and passes the answer on, so a branch can return it in one statement.
    auto with = [] (juce::var answer, const juce::Identifier& key, const juce::var& value) {
        put (answer, key, value);
        return answer;
    };

    if (command == "initialize")
    {
        // From here on tick() sends frames and resized() records the scale. The page is given
        // everything it needs to draw at once: state, schema, presets and a frame with curves.
        pageReady = true;
        auto answer = state();
        put (answer, "schema", schema());
        put (answer, "presets", presets());
        return with (answer, "frame", frame (true));
    }
    if (command == "state")
        return state();
    if (command == "linearQuality")
    {
        const auto quality = data.getProperty ("quality", {});
        // Checked before any gesture is closed, so a refused request leaves an edit in progress
        // alone. The new transaction keeps what follows apart from earlier undo steps.
        if (! isIntegral (quality) || (double) quality < 0 || (double) quality > 2)
            return zh ("线性相位精度档位无效");
        finishGestures();
        undo.beginNewTransaction();
        owner.setLinearQuality ((int) (double) quality);
        return state();
    }
    if (command == "audition")
        return auditionCommand (data);
    // A page edit runs begin, then set or setMany, then end. The values in between fall into the
    // transaction opened here, and since they are answered with a plain true, the new state and
    // curves arrive with the answer to "end".
    if (command == "begin")
    {
        finishGestures();
        undo.beginNewTransaction();
        return true;
    }
    if (command == "end")
    {
        finishGestures();
        auto answer = state();
        put (answer, "schema", schema());
        return with (answer, "frame", frame (true));
    }
    if (command == "setMany")
    {
        const auto values = data.getProperty ("values", {});
        if (! isObject (values) || values.isArray())
            return zh ("参数批次无效");
        const auto& entries = values.getDynamicObject()->getProperties();
        // Two passes: the whole batch is checked before the first value is applied, so one bad
        // entry leaves the sound as it was.
        for (const auto& entry : entries)
        {
            const auto id = entry.name.toString();
            auto* parameter = owner.getParameterTree().getParameter (id);
            if (parameter == nullptr || isEditorOnly (id) || ! isNumber (entry.value))
                return zh ("参数批次超出范围");
            // Judged in the parameter's own precision, as "set" judges it: the schema's ends
            // reach the page as decimal text that falls a hair outside the float range.
            const auto& range = parameter->getNormalisableRange();
            const float v = (float) (double) entry.value;
            if (v < range.start || v > range.end)
                return zh ("参数批次超出范围");
        }
        for (const auto& entry : entries)
            setParameter (entry.name.toString(), entry.value);
        return true;
    }
    if (command == "set")
    {
        if (! isObject (data) || ! setParameter (data.getProperty ("id", {}).toString(), data.getProperty ("value", {})))
            return zh ("参数无效或超出范围");
        return true;
    }
    if (command == "ui")
        return uiCommand (data);
    if (command == "undo" || command == "redo")
    {
        // Edits still held in an open gesture reach the history here; without this, undo would
        // step back from an older point.
        finishGestures();
        if (command == "undo")
            undo.undo();
        else
            undo.redo();
        return state();
    }
    if (command == "ab")
        return abCommand (data);
    if (command == "copyAB")
    {
        finishGestures();
        owner.copyActiveToOtherSnapshot();
        return state();
    }
    if (command == "addBand" || command == "deleteBand")
        return bandCommand (command == "addBand", data);
    if (command == "loadPreset")
        return loadPresetCommand (data);
    if (command == "savePreset")
        return savePresetCommand (data);

    return zh ("未知请求");
}

// Starts, prolongs or stops listening to one band. Stopping needs no band number, so it is dealt
// with first.
juce::var TovelEqWebEditor::auditionCommand (const juce::var& data)
{
    const auto active = data.getProperty ("active", {});
    if (! active.isBool())
        return zh ("监听状态无效");
    auto& band = owner.getEngine().auditionBand;
    if (! (bool) active)
    {
        band.store (-1);
        auditionUntilMs = 0.0;
        return true;
    }
    const auto n = data.getProperty ("band", {});
    if (! isIntegral (n))
        return zh ("监听频段无效");
    // The limits are tested on the double before the cast, as converting a value too large for an
    // int is undefined.
    if ((double) n < 1 || (double) n > Params::numBands || ! bandExists ((int) (double) n))
        return zh ("监听频段不存在");
    // The page counts bands from 1 and the engine from 0, so band 3 is stored as 2; -1 means no
    // audition.
    band.store ((int) (double) n - 1);
    // Each repeated command moves the end another 1000 ms ahead; tick() compares against it.
    auditionUntilMs = juce::Time::getMillisecondCounterHiRes() + auditionHoldMs;
    return true;
}

// Handles whichever keys were sent; the others keep their values. The preferences file and the
// plugin's state are written once, at the end.
juce::var TovelEqWebEditor::uiCommand (const juce::var& data)
{
    if (! isObject (data) || data.isArray())
        return zh ("界面设置无效");
    auto* ui = uiConfig.getDynamicObject();
    auto has = [&data] (const char* key) { return data.getDynamicObject()->hasProperty (key); };
    auto get = [&data] (const char* key) { return data.getProperty (key, {}); };

    if (has ("theme"))
    {
        const auto theme = get ("theme").toString();
        if (theme != "light" && theme != "dark")
            return zh ("主题无效");
        // The theme is held twice: in the parameter, from which the constructor takes it, and in
        // uiConfig, which paint() and the page read.
        setThemeNormalised (theme == "dark" ? 1.0f : 0.0f);
        ui->setProperty ("theme", theme);
    }
    if (has ("language"))
    {
        const auto language = get ("language").toString();
        if (language != "en" && language != "zh")
            return zh ("界面选项无效");
        ui->setProperty ("language", language);
    }
    if (has ("tips"))
    {
        const auto tips = get ("tips").toString();
        if (tips != "follow" && tips != "zh" && tips != "en" && tips != "off")
            return zh ("界面选项无效");
        ui->setProperty ("tips", tips);
    }
    // For these switches a value that is not a bool is passed over without a failure, and the old
    // one stays.
    for (const auto* key : { "spectrum", "outputLink", "spectrumPre", "spectrumPost", "spectrumGrab", "pianoRoll" })
        if (has (key) && get (key).isBool())
            ui->setProperty (key, get (key));

    const std::pair<const char*, std::vector<double>> choices[] = {
        { "spectrumRange", { 60, 90, 120 } },
        { "spectrumResolution", { 0, 1, 2, 3 } },
        { "spectrumSpeed", { 0, 1, 2 } },
        { "spectrumTilt", { 0, 1.5, 3, 4.5, 6 } },
    };
    for (const auto& [key, values] : choices)
    {
        if (! has (key))
            continue;
        if (! isOneOf (get (key), values))
            return zh ("频谱设置无效");
        ui->setProperty (key, get (key));
    }
    // Sent to the analyser on each call, whether or not the key was part of it; a value that is no
    // number selects 0.
    const auto resolution = ui->getProperty ("spectrumResolution");
    owner.getEngine().getAnalyser().setResolution (isNumber (resolution) ? juce::jlimit (0, 3, (int) (double) resolution) : 0);

    if (has ("range"))
    {
        const auto range = get ("range");
        const bool automatic = range.isString() && range.toString() == "auto";
        // Anything that is neither a number nor "auto" gives 0 here and so fails the check below.
        const double whole = isNumber (range) ? std::trunc ((double) range) : 0.0;
        if (! automatic && whole != 12 && whole != 24 && whole != 30)
            return zh ("量程无效");
        ui->setProperty ("range", range);
    }
    if (has ("scale"))
    {
        const auto scale = get ("scale");
        if (! isNumber (scale) || (double) scale < minimumScale || (double) scale > maximumScale)
            return zh ("缩放无效");
        // This arrives during a page call, where the resize is put off until the answer is out,
        // but uiConfig already holds the new scale for the save below.
        requestWindowScale ((double) scale);
    }

    // The user's file is written first, and its failure is reported to the page; the plugin's
    // state follows once that has succeeded. The repaint shows a changed theme in the background
    // colour.
    if (! uiPreferences.save (uiConfig))
        return zh ("界面偏好保存失败，请检查用户目录权限");
    saveUi();
    repaint();
    return state();
}

juce::var TovelEqWebEditor::abCommand (const juce::var& data)
{
    const auto slot = data.getProperty ("slot", {}).toString();
    if (slot != "A" && slot != "B")
        return zh ("快照无效");
    finishGestures();
    const float theme = owner.getParameterTree().getParameter (Params::IDs::theme)->getValue();
    // With no snapshot active yet, A is made active first, so an initial request for B goes from A
    // to B.
    if (owner.getActiveSnapshot() == TovelXe7AudioProcessor::none)
        owner.switchToSnapshot (TovelXe7AudioProcessor::A);
    owner.switchToSnapshot (slot == "B" ? TovelXe7AudioProcessor::B : TovelXe7AudioProcessor::A);
    setThemeNormalised (theme); // the comparison never changes the theme
    // Writes the interface settings into the tree again, so it holds the current ones whatever the
    // switch brought with it.
    saveUi();
    auto answer = state();
    put (answer, "frame", frame (true));
    return answer;
}

// Adds a band in the lowest free slot or removes the one named: with bands 1, 2 and 4 present, a
// new one becomes 3. Checks come first, so a refused request changes no parameter. Removing leaves
// frequency, gain and the rest in the slot.
juce::var TovelEqWebEditor::bandCommand (bool add, const juce::var& data)
{
    int n = 0;
    if (add)
    {
        for (int i = 1; i <= Params::numBands && n == 0; ++i)
            if (! bandExists (i))
                n = i;
        if (n == 0)
            return zh ("频段不存在或已达到上限");
    }
    else
    {
        const auto band = data.getProperty ("band", {});
        if (! isIntegral (band) || (double) band < 1 || (double) band > Params::numBands)
            return zh ("频段不存在或已达到上限");
        n = (int) (double) band;
    }

    // Values that are missing or not numbers fall back to 1000 Hz and 0 dB, which pass the check,
    // so a delete request need not send them.
    const auto freqValue = data.getProperty ("freq", {}), gainValue = data.getProperty ("gain", {});
    const float f = isNumber (freqValue) ? (float) (double) freqValue : 1000.0f;
    const float g = isNumber (gainValue) ? (float) (double) gainValue : 0.0f;
    if (f < 20.0f || f > 20000.0f || std::abs (g) > 24.0f)
        return zh ("频段参数无效");

    int type = 0;
    if (add)
    {
        const auto typeValue = data.getProperty ("type", {});
        // A type sent by the page is truncated and held to 0..4, so 2.7 becomes 2 and 9 becomes 4.
        // Without one the frequency picks it: 30 Hz gives type 3, 12 kHz gives type 2, and 1 kHz
        // gives type 0.
        if (isObject (data) && data.getDynamicObject()->hasProperty ("type"))
        {
            if (! isNumber (typeValue))
                return zh ("频段参数无效");
            type = (int) juce::jlimit (0.0, 4.0, std::trunc ((double) typeValue));
        }
        else
            type = f <= 45.0f ? 3 : (f >= 10000.0f ? 2 : 0);
    }

    // Closing earlier edits and opening a transaction makes the whole set of changes below one
    // undo step.
    finishGestures();
    owner.getUndoManager().beginNewTransaction();
    using namespace Params::IDs;
    if (add)
    {
        // The slot may still hold the settings of a band removed earlier, so these are reset
        // before the slot is used again.
        setParameter (bandDynamic (n), 0);
        setParameter (bandDynAuto (n), 1);
        setParameter (bandDynUpward (n), 0);
        setParameter (bandDynExt (n), 0);
        setParameter (bandDynRange (n), 6);
        setParameter (bandDynThreshold (n), -24);
        setParameter (bandType (n), type);
        setParameter (bandFreq (n), f);
        // Types 3 and 4 start at 0 dB, whatever gain was sent.
        setParameter (bandGain (n), type >= 3 ? 0.0f : g);
        setParameter (bandQ (n), 1);
        setParameter (bandSlope (n), 0);
        setParameter (bandPlacement (n), 0);
    }
    // Present comes last: a new band appears with its settings in place, and a removed one has
    // lost its solo and enabled flags before it goes.
    setParameter (bandSolo (n), 0);
    setParameter (bandEnabled (n), add ? 1 : 0);
    setParameter (bandPresent (n), add ? 1 : 0);
    finishGestures();

    auto answer = state();
    // Tells the page which band to select: the new one, or -1 for none after a removal.
    put (answer, "selected", add ? n : -1);
    put (answer, "frame", frame (true));
    return answer;
}

juce::var TovelEqWebEditor::loadPresetCommand (const juce::var& data)
{
    finishGestures();
    const auto id = data.getProperty ("id", {}).toString();
    // Read before the preset is applied and put back afterwards, so loading a sound leaves the
    // theme alone.
    const float theme = owner.getParameterTree().getParameter (Params::IDs::theme)->getValue();
    owner.getUndoManager().beginNewTransaction();

    if (id.startsWith ("factory:"))
    {
        const auto rest = id.substring (8);
        // Digits only, and few enough that the value cannot wrap round into a valid index.
        if (rest.isEmpty() || ! rest.containsOnly ("0123456789") || rest.length() > 9
            || rest.getIntValue() >= PresetManager::getNumFactoryPresets())
            return zh ("预设不存在");
        const auto& preset = PresetManager::getFactoryPreset (rest.getIntValue());
        PresetManager::applyPreset (preset, owner.getParameterTree());
        presetName = preset.name;
    }
    else if (id.startsWith ("user:"))
    {
        const auto name = id.substring (5);
        // The name must match a listed preset, case included, before it reaches the loader, so
        // text from the page cannot name some other file.
        if (! PresetManager::getUserPresetNames().contains (name, false))
            return zh ("预设不存在");
        if (! PresetManager::loadUserPreset (name, owner.getParameterTree()))
            return zh ("预设读取失败");
        presetName = name;
    }
    else
        return zh ("预设不存在");

    setThemeNormalised (theme);
    // Interface settings and preset name go into the tree after the preset, so the loading cannot
    // replace them.
    saveUi();
    owner.getParameterTree().state.setProperty ("ui_preset_name", presetName, nullptr);
    // Must follow the load and come before state(), which then reports the preset as unchanged.
    savedSoundValues = soundValues();
    auto answer = state();
    put (answer, "frame", frame (true));
    return answer;
}

juce::var TovelEqWebEditor::savePresetCommand (const juce::var& data)
{
    // Trimmed before the checks, so a name of spaces counts as empty and surrounding spaces cannot
    // get round the test for a name already taken.
    const auto name = data.getProperty ("name", {}).toString().trim();
    if (! isUsablePresetName (name))
        return zh ("预设名称无效");
    if (PresetManager::getUserPresetNames().contains (name, false))
        return zh ("同名预设已存在");
    if (! PresetManager::saveUserPreset (name, owner.getParameterTree()))
        return zh ("保存失败");

    // Name and reference values move only after the file was written; a failed save keeps the old
    // name and the unsaved-changes mark.
    presetName = name;
    savedSoundValues = soundValues();
    owner.getParameterTree().state.setProperty ("ui_preset_name", name, nullptr);
    auto answer = state();
    // Sends the list again, now with the new preset in it.
    put (answer, "presets", presets());
    return answer;
}

// The caller takes ownership of the editor, as JUCE expects of createEditor().
juce::AudioProcessorEditor* TovelXe7AudioProcessor::createEditor() { return new TovelEqWebEditor (*this); }
