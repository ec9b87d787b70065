/*
 * Runs the reverb's web page as its editor and answers the commands the page sends. A call enters
 * through nativeFunction, goes to handleCommand, and from there to one method per larger command,
 * which checks its input before it writes parameters, window size or stored state. Parameter
 * values go back as the snapshot from state(), which also heads the frame event that the timer
 * sends with the queued meter frames. The window's size, the visuals flag and the stored JSON
 * depend on each other, so visualsEnabled has to be set before any height is worked out.
 */
#include "TovelReverbAudioProcessorEditor.h"

#include "Browser.h"
#include "EditorWebView.h"
#include "PageResources.h"
#include "Params.h"
#include "ShellSettings.h"
#include "TovelWebAssets.h"

#include <algorithm>
#include <cmath>

// CATEGORY, MODE and BYPASS have no row here: the page gets the first two folded into one "mode"
// number and the third as "bypass". Snapshots, presets, validation and writes all loop over this
// table, so a new row also changes what commandApply demands from the page.
const ReverbPageKey parameterMap[15] = {
    { "decay", Params::IDs::DECAY },
    { "predelay", Params::IDs::PREDELAY },
    { "mix", Params::IDs::MIX },
    { "highHz", Params::IDs::HIGH_FREQ },
    { "highDb", Params::IDs::HIGH_SHELF },
    { "bassHz", Params::IDs::BASS_FREQ },
    { "bassMult", Params::IDs::BASS_MULT },
    { "size", Params::IDs::SIZE },
    { "attack", Params::IDs::ATTACK },
    { "early", Params::IDs::EARLY_DIFF },
    { "late", Params::IDs::LATE_DIFF },
    { "rate", Params::IDs::MOD_RATE },
    { "depth", Params::IDs::MOD_DEPTH },
    { "lowCut", Params::IDs::LOW_CUT },
    { "highCut", Params::IDs::HIGH_CUT },
};

namespace {
using tovel::shell::failure;

const tovel::shell::ShellSettings& settings() { return tovel::shell::shellSettings (tovel::shell::Product::reverb); }

// A string_view need not end in a null, so the length is passed along.
juce::String text (std::string_view s) { return juce::String::fromUTF8 (s.data(), (int) s.size()); }
// The messages hold non-ASCII text, which juce::String's plain char constructor does not decode;
// fromUTF8 does.
juce::String zh (const char* s) { return juce::String::fromUTF8 (s); }
juce::var newObject() { return juce::var (new juce::DynamicObject()); }

// Given both to the bridge options and to the page in the answer to "initialize".
constexpr const char* buildText = "2026.09.10";
constexpr int designWidth = 1100;
// These limits are wider than the scale limits below: scales 0.85 to 1.5 give widths 935 to 1650,
// while the window itself may be anything from 720 to 1920. A width can therefore imply a scale
// that scaleInRange refuses, which is why commandUi clamps the one it derives.
constexpr int minimumWidth = 720, maximumWidth = 1920, maximumHostHeight = 1468, largestOpeningHeight = 1440;
constexpr double minimumScale = 0.85, maximumScale = 1.5;
constexpr int maximumUiCharacters = 524288;
// The page's window height leaves out the host's title strip.
constexpr int reportedHeightOffset = 28;

// Nearest integer, halves to even (the default rounding mode).
int roundHalfEven (double x) { return (int) std::nearbyint (x); }

bool scaleInRange (const juce::var& v)
{
    // The type test comes first, so the casts only see numbers. Both ends count as valid, and a
    // NaN fails the comparisons.
    return tovel::shell::number (v) && (double) v >= minimumScale && (double) v <= maximumScale;
}

const ReverbPageKey* findPageKey (const juce::String& key)
{
    // The comparison is exact, including case. The returned pointer is into the static table, so
    // callers may keep it.
    for (const auto& row : parameterMap)
        if (key == row.key)
            return &row;
    return nullptr;
}

// Infinities become 0 as well as NaN.
double finiteOrZero (double v) { return std::isfinite (v) ? v : 0.0; }

juce::var numbers (const float* values, int count)
{
    juce::Array<juce::var> list;
    for (int i = 0; i < count; ++i)
        list.add (finiteOrZero ((double) values[i]));
    return list;
}
} // namespace

// Gives two page styles to each category, in the page's own category order: 2, 0, 1, 3. Category 2
// with mode 2 gives s = 1 and family 0, so page mode 1; category 1 with mode 1 gives 1 + 2 * 2 =
// 5.
int pageModeFor (double category, double mode)
{
    // The values arrive as floating-point parameter values, so they are rounded to an index before
    // the switch.
    const int c = (int) std::nearbyint (category);
    const int m = (int) std::nearbyint (mode);
    int s;
    // Several stored modes can share one page style: category 0 reads modes 0 and 2 both as style
    // 0. The way back from a page mode cannot tell them apart, which matters in commandApply.
    switch (c)
    {
        case 0: s = m == 1 ? 1 : 0; break;
        case 1: s = m > 0 ? 1 : 0; break;
        case 2: s = m >= 2 ? 1 : 0; break;
        case 3: s = m == 1 ? 1 : 0; break;
        default: s = std::clamp (m, 0, 2); break;
    }
    static constexpr int family[4] = { 1, 2, 0, 3 };
    return s + 2 * family[std::clamp (c, 0, 3)];
}

int categoryForPageMode (int pageMode)
{
    // Inverse of the family table in pageModeFor; the two must change together. Page mode 5 gives
    // index 2, so category 1.
    static constexpr int category[4] = { 2, 0, 1, 3 };
    return category[std::clamp (pageMode, 0, 7) / 2];
}

// The remainder picks the first or second style. Page mode 1 is category 2, style 1, which
// menuIndexToMode turns into mode 2, the value pageModeFor reads back as 1.
int modeForPageMode (int pageMode) { return Params::menuIndexToMode (categoryForPageMode (pageMode), pageMode % 2); }

// Clears the noise of widening a float: 3.99f becomes 3.99 again instead of 3.9900000095.
double roundTo4 (double value) { return std::round (value * 10000.0) / 10000.0; }

// Uses the same keys, rounding and mode number as state(), so the page can set a preset beside the
// live values without converting either.
juce::var presetToVar (const ReverbPreset& preset, const juce::String& id, bool user)
{
    auto values = newObject();
    for (const auto& row : parameterMap)
        values.getDynamicObject()->setProperty (row.key, roundTo4 ((double) preset.get (row.id)));

    auto result = newObject();
    auto* r = result.getDynamicObject();
    r->setProperty ("values", values);
    r->setProperty ("name", preset.name);
    r->setProperty ("mode", pageModeFor (preset.get (Params::IDs::CATEGORY), preset.get (Params::IDs::MODE)));
    r->setProperty ("id", id);
    r->setProperty ("user", user);
    return result;
}

juce::var meterFrameToVar (const dsp_engines::ReverbMeterFrame& f)
{
    // A level that is not a number cannot travel as JSON: it reads 0.
    auto frame = newObject();
    auto* o = frame.getDynamicObject();
    o->setProperty ("dry", numbers (f.dry, 4));
    o->setProperty ("wet", numbers (f.wet, 4));
    o->setProperty ("peaks", numbers (f.peaks, 4));
    o->setProperty ("duration", finiteOrZero (f.duration));
    o->setProperty ("dryRms", finiteOrZero (f.dryRms));
    o->setProperty ("wetRms", finiteOrZero (f.wetRms));
    o->setProperty ("peak", finiteOrZero (f.peak));
    o->setProperty ("pan", finiteOrZero (f.pan));
    o->setProperty ("wetPan", finiteOrZero (f.wetPan));
    o->setProperty ("correlation", finiteOrZero (f.correlation));
    return frame;
}

// Members are built in the order the class declares them, whatever the order written here:
// nativeFunction has to exist before the bridge options take it, and bridgeHolder before the
// bridge reference is bound to its object.
TovelReverbAudioProcessorEditor::TovelReverbAudioProcessorEditor (TovelReverbAudioProcessor& p)
    : AudioProcessorEditor (p),
      preferences (text (settings().productName), tovel::shell::TovelUiPreferences::defaultDirectory()),
      owner (p),
      nativeFunction (tovel::shell::makeNativeFunction (handlingCommand, text (settings().malformedCallMessage),
                                                        [this] (const juce::String& command, const juce::var& data) {
                                                            return handleCommand (command, data);
                                                        })),
      bridgeHolder (std::make_unique<tovel::shell::PageBridge> (
          tovel::shell::productBridgeOptions (settings(), TovelWebAssets::tovelui_zip, (std::size_t) TovelWebAssets::tovelui_zipSize, nativeFunction, buildText))),
      bridge (*bridgeHolder)
{
    // The view may be null, and the editor then works without one; resized tests for it too.
    browser = tovel::shell::createEditorWebView (bridge, settings());
    if (browser != nullptr)
        addAndMakeVisible (*browser);

    // The state held by the processor serves as the defaults for the preferences load. Anything
    // that is not an object is replaced by an empty one, so the property reads below find nothing
    // and take their own defaults.
    auto defaults = parsedEditorState();
    defaults = defaults.isObject() ? defaults.clone() : newObject();
    auto ui = preferences.load (defaults);
    if (! ui.isObject())
        ui = newObject();
    // Written back so that "initialize", which reads the processor's copy, hands the page the same
    // state this constructor used.
    owner.setEditorState (juce::JSON::toString (ui, false));

    // Has to come before the limits and the size, since baseHeight is 700 with visuals and 422
    // without.
    const auto visuals = ui.getProperty ("visualsEnabled", {});
    visualsEnabled = visuals.isBool() ? (bool) visuals : true;
    darkTheme = ui.getProperty ("theme", {}).toString() == "dark";

    setResizable (true, false);
    applyResizeLimits();

    int w, h;
    const auto scale = ui.getProperty ("uiScale", {});
    // A valid scale wins over a stored width and height. With visuals on, 1.25 opens the window at
    // 1375 by 875.
    if (scaleInRange (scale))
    {
        w = roundHalfEven (designWidth * (double) scale);
        h = roundHalfEven (baseHeight() * (double) scale);
    }
    else
    {
        w = ui.hasProperty ("width") ? (int) ui["width"] : designWidth;
        h = ui.hasProperty ("height") ? (int) ui["height"] : baseHeight();
        // A stored 1100 by 850 without a layoutVersion counts as a default size and takes the
        // current base height. The saves in this class write layoutVersion 2, so the same size
        // chosen by the user later is kept.
        if (! ui.hasProperty ("layoutVersion") && w == 1100 && h == 850)
            h = baseHeight();
    }
    // This reaches resized while pageReady is still false, so the opening size does not arm a
    // save.
    setSize (std::clamp (w, minimumWidth, maximumWidth), std::clamp (h, minimumHeight(), largestOpeningHeight));

    // Frames measured while no editor was open are stale.
    owner.getReverb().discardFrames();
    // Switched on after the discard, and off again in the destructor, so metering is only asked
    // for while an editor exists.
    owner.getReverb().metersEnabled.store (true);

    startTimer (33);
}

// Everything that could call back is stopped first, then the waiting size is stored and open
// gestures are ended while the processor and members are still usable. The view goes before the
// bridge it was created with.
TovelReverbAudioProcessorEditor::~TovelReverbAudioProcessorEditor()
{
    pageReady = false;
    cancelPendingUpdate();
    stopTimer();
    flushResizePreferences();
    finishGesture();
    owner.getReverb().metersEnabled.store (false);
    browser.reset();
    bridgeHolder.reset();
}

int TovelReverbAudioProcessorEditor::minimumHeight() const noexcept
{
    // 85 percent of the base height: 595 with visuals, 359 (from 358.7) without.
    return roundHalfEven ((double) (0.85f * (float) baseHeight()));
}

// Must run again whenever visualsEnabled changes, because the lower height limit follows it.
void TovelReverbAudioProcessorEditor::applyResizeLimits()
{
    setResizeLimits (minimumWidth, minimumHeight(), maximumWidth, maximumHostHeight);
}

// Returns a void var for empty, too deeply nested or malformed text, so callers test isObject
// before using the result. The nesting is measured first, and text that fails there never gets to
// the parser.
juce::var TovelReverbAudioProcessorEditor::parsedEditorState() const
{
    const auto textState = owner.getEditorState();
    if (textState.isEmpty())
        return {};
    juce::var parsed;
    if (! tovel::shell::jsonNestingWithin (textState.toRawUTF8(), textState.getNumBytesAsUTF8(),
                                           tovel::shell::PageBridge::maximumJsonNesting)
        || juce::JSON::parse (textState, parsed).failed())
        return {};
    return parsed;
}

void TovelReverbAudioProcessorEditor::paint (juce::Graphics& g)
{
    // Seen wherever the web view does not cover the editor, which is all of it when there is no
    // view.
    g.fillAll (juce::Colour (darkTheme ? 0xff101218u : 0xfff5f6f8u));
}

void TovelReverbAudioProcessorEditor::resized()
{
    if (getWidth() <= 0 || getHeight() <= 0)
        return;
    // Comparing first avoids setting bounds the view already has.
    if (browser != nullptr && browser->getBounds() != getLocalBounds())
        browser->setBounds (getLocalBounds());
    if (screenFit.holds (getWidth(), getHeight())) // the Standalone's fit is not the user's size
        return;
    if (! sizingItself)
        screenFit.release(); // a size of the user's or the host's: the window keeps it from now on
    // Only arms the save; timerCallback writes it when due, so a drag does not write the file at
    // every step. Before the page is ready, size changes are not stored at all.
    if (pageReady)
        resizeSave.schedule (juce::Time::getMillisecondCounterHiRes());
}

tovel::shell::StandaloneScreenFit::SizeAt TovelReverbAudioProcessorEditor::sizesAt() const
{
    // Copied into the function, so a SizeAt keeps the height of the visuals at the time it was
    // made. Call sizesAt again after they change.
    const int base = baseHeight();
    return [base] (double s) { return juce::Rectangle<int> (roundHalfEven (designWidth * s), roundHalfEven (base * s)); };
}

// The editor gets its parent after construction, so the fit to the display is decided here and not
// in the constructor.
void TovelReverbAudioProcessorEditor::parentHierarchyChanged()
{
    if (screenFit.decide (*this, sizesAt()))
        setSize (screenFit.fittedSize()->getWidth(), screenFit.fittedSize()->getHeight());
}

juce::Rectangle<int> TovelReverbAudioProcessorEditor::userSize() const
{
    return screenFit.active() ? *screenFit.replacedSize() : getLocalBounds();
}

void TovelReverbAudioProcessorEditor::requestWindowScale (double scale)
{
    // The pending size is what was asked for and is what gets reported and stored; windowSize is
    // what the window really takes, which may be the smaller fit. At scale 1.2 the request is 1320
    // by 840 with visuals, 1320 by 506 without.
    pendingWidth = roundHalfEven (designWidth * scale);
    pendingHeight = roundHalfEven (baseHeight() * scale);
    windowSize = { pendingWidth, pendingHeight };
    // The Standalone opened smaller than this to fit its display. The page asks for the scale
    // it stands in for again with every change (the visuals too): the window keeps its step,
    // at the height the visuals now give. Another scale is the user's choice.
    if (screenFit.active() && userSize().getWidth() == pendingWidth)
        windowSize = *screenFit.follow (sizesAt(), windowSize);
    else
        screenFit.release();
    {
        // While this is set, a resize caused by the new limits is not taken for the user's choice,
        // so resized leaves the fit in place.
        const juce::ScopedValueSetter<bool> own (sizingItself, true); // the limits may move the size on the way
        applyResizeLimits();
    }
    if (getLocalBounds() == windowSize)
        return;
    // The window never changes size inside a call from the web view.
    if (handlingCommand)
        triggerAsyncUpdate();
    else
        handleAsyncUpdate();
}

void TovelReverbAudioProcessorEditor::handleAsyncUpdate()
{
    // Tested again because the size may have changed between the trigger and this call. Several
    // requests in a row end in one resize to the latest windowSize.
    if (windowSize.getWidth() >= 1 && windowSize.getHeight() >= 1 && getLocalBounds() != windowSize)
        setSize (windowSize.getWidth(), windowSize.getHeight());
}

void TovelReverbAudioProcessorEditor::flushResizePreferences()
{
    if (! resizeSave.take())
        return;

    // Starts from the stored state, so the page's other keys, such as the theme, survive a save
    // that only concerns the size.
    auto ui = parsedEditorState();
    ui = ui.isObject() ? ui.clone() : newObject();
    auto* o = ui.getDynamicObject();
    const auto size = userSize(); // a save armed on the way to the fit stores what it stands in for
    o->setProperty ("width", size.getWidth());
    o->setProperty ("height", size.getHeight());
    o->setProperty ("layoutVersion", 2);
    preferences.save (ui); // a failed save leaves the size in the host's state all the same
    owner.setEditorState (juce::JSON::toString (ui, false));
}

// Ends exactly the gestures that setParameter began, one per ID in the set. Calling it with none
// open is harmless, which lets the destructor and the commands call it freely.
void TovelReverbAudioProcessorEditor::finishGesture()
{
    for (const auto& id : gestureParameters) // std::set: ascending order
        if (auto* parameter = owner.getParameters().getParameter (id))
            parameter->endChangeGesture();
    gestureParameters.clear();
    gestureOpen = false;
}

juce::var TovelReverbAudioProcessorEditor::state() const
{
    auto& parameters = owner.getParameters();
    auto values = newObject();
    for (const auto& row : parameterMap)
        values.getDynamicObject()->setProperty (row.key, roundTo4 ((double) parameters.getRawParameterValue (row.id)->load()));

    auto result = newObject();
    auto* r = result.getDynamicObject();
    r->setProperty ("values", values);
    r->setProperty ("mode", pageModeFor (parameters.getRawParameterValue (Params::IDs::CATEGORY)->load(),
                                         parameters.getRawParameterValue (Params::IDs::MODE)->load()));
    r->setProperty ("bypass", parameters.getRawParameterValue (Params::IDs::BYPASS)->load() > 0.5f);
    const double rate = owner.getSampleRate();
    // The rate is 0 until the host has prepared the processor; the page then reads 48000.
    r->setProperty ("sampleRate", rate > 0.0 ? rate : 48000.0);
    r->setProperty ("channels", owner.getTotalNumOutputChannels());
    return result;
}

juce::var TovelReverbAudioProcessorEditor::presets() const
{
    juce::Array<juce::var> list;
    const auto& factory = PresetManager::getFactoryPresetsInternal();
    // Factory IDs are positions in the list, so reordering the factory presets changes which one
    // an ID names.
    for (size_t i = 0; i < factory.size(); ++i)
        list.add (presetToVar (factory[i], "native-factory-" + juce::String ((int) i), false));
    // The ID uses the full file name with its extension; commandSavePreset builds its ID the same
    // way so the page can find the new entry in this list.
    for (const auto& user : PresetManager::listUserPresets (PresetManager::getUserPresetDirectory()))
        list.add (presetToVar (user.preset, "native-user-" + user.file.getFileName(), true));
    return list;
}

// Takes the value in the parameter's own units, not 0 to 1. It may leave a host gesture open:
// whoever calls it must see that finishGesture runs later.
void TovelReverbAudioProcessorEditor::setParameter (const juce::String& id, float value)
{
    auto* parameter = owner.getParameters().getParameter (id);
    if (parameter == nullptr)
        return;
    const auto current = owner.getParameters().getRawParameterValue (id)->load();
    // An unchanged value returns before the gesture begins, so a full "apply" only touches the
    // parameters that differ.
    if (std::abs (current - value) < 0.00001f)
        return;
    // insert reports true only for an ID not yet in the set, so repeated patches during one drag
    // begin a single gesture.
    if (gestureParameters.insert (id).second)
        parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->getNormalisableRange().convertTo0to1 (value));
}

juce::var TovelReverbAudioProcessorEditor::invokeNative (const juce::Array<juce::var>& arguments)
{
    juce::var answer;
    // The callback writes to a local variable, so the native function has to complete before it
    // returns.
    nativeFunction (arguments, [&answer] (juce::var result) { answer = std::move (result); });
    return answer;
}

juce::var TovelReverbAudioProcessorEditor::handleCommand (const juce::String& command, const juce::var& data)
{
    if (command == "initialize")
    {
        // From here on the timer sends frames and resizes are saved.
        pageReady = true;
        auto answer = state();
        auto* a = answer.getDynamicObject();
        a->setProperty ("presets", presets());
        a->setProperty ("ui", parsedEditorState());
        a->setProperty ("build", buildText);
        return answer;
    }
    if (command == "resize")
        return commandResize (data);
    if (command == "begin")
    {
        // Patches that follow leave their host gestures open until "end", so one drag on the page
        // is one gesture for the host.
        gestureOpen = true;
        return true;
    }
    if (command == "end")
    {
        finishGesture();
        return state();
    }
    if (command == "patch")
        return commandPatch (data);
    if (command == "apply")
        return commandApply (data);
    if (command == "savePreset")
        return commandSavePreset (data);
    if (command == "ui")
        return commandUi (data);
    return failure (zh ("未知插件请求"));
}

juce::var TovelReverbAudioProcessorEditor::commandResize (const juce::var& data)
{
    const auto scale = data.getProperty ("scale", {});
    // A juce::var holding an array also answers true to isObject, hence the separate isArray test
    // here and in the other commands.
    if (! data.isObject() || data.isArray() || ! scaleInRange (scale))
        return failure (zh ("缩放无效"));
    // Applied before the scale, because the requested height depends on it.
    const auto visuals = data.getProperty ("visualsEnabled", {});
    if (visuals.isBool())
        visualsEnabled = (bool) visuals;
    requestWindowScale ((double) scale);

    auto answer = newObject();
    auto* a = answer.getDynamicObject();
    a->setProperty ("width", pendingWidth);
    // Reports the requested size even when the window is fitted smaller or will only change later.
    // At scale 1 with visuals the page reads 1100 by 672.
    a->setProperty ("height", pendingHeight - reportedHeightOffset);
    a->setProperty ("scale", scale);
    return answer;
}

namespace {
// Whether a page value is a finite number inside the parameter's range (with a little slack).
bool valueFits (juce::AudioProcessorValueTreeState& parameters, const char* id, const juce::var& value)
{
    if (! tovel::shell::number (value))
        return false;
    const auto& range = parameters.getParameter (id)->getNormalisableRange();
    const double v = value;
    // The slack is needed because range ends are floats: 0.2f is really 0.200000003, so a page
    // value of exactly 0.2 would fall below the start. convertTo0to1 clamps whatever lies slightly
    // outside.
    return v >= (double) range.start - 0.0001 && v <= (double) range.end + 0.0001;
}
} // namespace

// Changes any subset of the parameters. The whole request is checked before the first write, so a
// refused patch leaves every parameter as it was.
juce::var TovelReverbAudioProcessorEditor::commandPatch (const juce::var& data)
{
    auto& parameters = owner.getParameters();
    const auto values = data.getProperty ("values", {});
    if (! data.isObject() || data.isArray() || ! values.isObject() || values.isArray())
        return failure (zh ("参数请求不完整"));

    for (const auto& property : values.getDynamicObject()->getProperties())
    {
        const auto* row = findPageKey (property.name.toString());
        if (row == nullptr)
            return failure (zh ("未知参数"));
        if (! valueFits (parameters, row->id, property.value))
            return failure (zh ("参数超出有效范围"));
    }
    const bool hasMode = data.hasProperty ("mode");
    const auto mode = data["mode"];
    // Only an integer passes; a mode that arrives as a floating-point number is refused.
    if (hasMode && (! mode.isInt() || (int) mode < 0 || (int) mode > 7))
        return failure (zh ("空间类型无效"));
    const bool hasBypass = data.hasProperty ("bypass");
    if (hasBypass && ! data["bypass"].isBool())
        return failure (zh ("旁通状态无效"));

    // Every check has passed: only now does anything change.
    if (hasMode)
    {
        setParameter (Params::IDs::CATEGORY, (float) categoryForPageMode ((int) mode));
        setParameter (Params::IDs::MODE, (float) modeForPageMode ((int) mode));
    }
    // Written in table order, whatever order the page sent.
    for (const auto& row : parameterMap)
        if (values.hasProperty (row.key))
            setParameter (row.id, (float) (double) values[row.key]);
    if (hasBypass)
        setParameter (Params::IDs::BYPASS, (bool) data["bypass"] ? 1.0f : 0.0f);
    // Outside a "begin" and "end" pair the patch is a complete gesture of its own.
    if (! gestureOpen)
        finishGesture();
    return state();
}

// Sets a full state: all values in the table, the mode and the bypass must be present, and a
// single missing or out-of-range one refuses the lot.
juce::var TovelReverbAudioProcessorEditor::commandApply (const juce::var& data)
{
    auto& parameters = owner.getParameters();
    const auto values = data.getProperty ("values", {});
    const auto mode = data.getProperty ("mode", {});
    const auto bypass = data.getProperty ("bypass", {});
    if (! data.isObject() || data.isArray() || ! values.isObject() || values.isArray() || ! mode.isInt() || ! bypass.isBool())
        return failure (zh ("参数请求不完整"));
    for (const auto& row : parameterMap)
        if (! values.hasProperty (row.key) || ! valueFits (parameters, row.id, values[row.key]))
            return failure (zh ("参数超出有效范围"));
    if ((int) mode < 0 || (int) mode > 7)
        return failure (zh ("空间类型无效"));

    // Category 0 with mode 2 is shown as page mode 2, but writing page mode 2 back would store
    // mode 0. An unchanged page mode therefore leaves the stored pair alone.
    if ((int) mode != (int) state()["mode"])
    {
        setParameter (Params::IDs::CATEGORY, (float) categoryForPageMode ((int) mode));
        setParameter (Params::IDs::MODE, (float) modeForPageMode ((int) mode));
    }
    for (const auto& row : parameterMap)
        setParameter (row.id, (float) (double) values[row.key]);
    setParameter (Params::IDs::BYPASS, (bool) bypass ? 1.0f : 0.0f);
    if (! gestureOpen)
        finishGesture();
    return state();
}

juce::var TovelReverbAudioProcessorEditor::commandSavePreset (const juce::var& data)
{
    const auto name = data.getProperty ("name", {}).toString().trim();
    // Counted after trimming, so a name of spaces is refused, as is a missing one.
    if (name.length() < 1 || name.length() > 60)
        return failure (zh ("请输入 1 至 60 个字符的预设名称"));
    const auto path = PresetManager::saveUserPreset (name, owner.getParameters(), PresetManager::getUserPresetDirectory());
    // The result is only treated as a file if it is an absolute path; any other text counts as a
    // failed save.
    const auto file = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    if (file == juce::File() || ! file.existsAsFile())
        return failure (zh ("预设保存失败，请检查目录权限"));

    auto answer = newObject();
    auto* a = answer.getDynamicObject();
    a->setProperty ("presets", presets());
    a->setProperty ("id", "native-user-" + file.getFileName());
    // The name comes from the file written, not from what was typed.
    a->setProperty ("name", file.getFileNameWithoutExtension());
    return answer;
}

juce::var TovelReverbAudioProcessorEditor::commandUi (const juce::var& data)
{
    if (! data.isObject() || data.isArray())
        return failure (zh ("界面状态无效"));
    // The additions below go into a copy, not into the caller's data.
    auto ui = data.clone();
    auto* o = ui.getDynamicObject();

    if (data.hasProperty ("theme"))
    {
        // Any value other than "dark" means light; without the key the theme stays as it is.
        const bool dark = data["theme"].toString() == "dark";
        if (dark != darkTheme)
        {
            darkTheme = dark;
            repaint();
        }
    }
    bool changed = false;
    if (const auto visuals = data.getProperty ("visualsEnabled", {}); visuals.isBool())
    {
        changed = (bool) visuals != visualsEnabled;
        visualsEnabled = (bool) visuals;
    }
    const auto scale = data.getProperty ("uiScale", {});
    // If the visuals change without a valid scale, the scale comes from the user's width: 1320
    // gives 1.2, while 720 gives about 0.65 and is raised to 0.85.
    const bool validScale = scaleInRange (scale);
    // The full window height is stored, as the constructor and the resize save read it: a
    // shorter one would shrink the window at every reopening.
    if (changed || validScale)
    {
        // A fitted window implies the scale it stands in for, never its own.
        requestWindowScale (validScale ? (double) scale
                                       : std::clamp ((double) userSize().getWidth() / designWidth, minimumScale, maximumScale));
        // The pending size is stored because the window itself may not have been resized yet.
        o->setProperty ("width", pendingWidth);
        o->setProperty ("height", pendingHeight);
    }
    else
    {
        // A window fitted to its display stores the size it stands in for.
        const auto size = userSize();
        o->setProperty ("width", size.getWidth());
        o->setProperty ("height", size.getHeight());
    }
    o->setProperty ("layoutVersion", 2);

    auto textState = juce::JSON::toString (ui, true);
    // Tested before either store is written, so an oversized state reaches neither.
    if (textState.length() > maximumUiCharacters)
        return failure (zh ("界面状态过大"));

    // The host's project keeps the page's state even when the shared file cannot be written.
    const bool saved = preferences.save (ui);
    owner.setEditorState (std::move (textState));
    if (! saved)
        return failure (zh ("界面偏好保存失败，请检查用户目录权限"));
    return true;
}

juce::var TovelReverbAudioProcessorEditor::nextFrame()
{
    auto payload = state();
    juce::Array<juce::var> frames;
    dsp_engines::ReverbMeterFrame frame;
    // Empties the queue on each tick; with nothing queued the page gets an empty list beside the
    // snapshot.
    while (owner.getReverb().popFrame (frame))
        frames.add (meterFrameToVar (frame));
    payload.getDynamicObject()->setProperty ("frames", frames);
    return payload;
}

void TovelReverbAudioProcessorEditor::timerCallback()
{
    // Comes before the pageReady test, so a due save does not depend on it.
    if (resizeSave.isDue (juce::Time::getMillisecondCounterHiRes()))
        flushResizePreferences();
    if (! pageReady)
        return;
    // Frames taken while the view is hidden are dropped with the event.
    bridge.emitEventIfBrowserIsVisible ("tovelFrame", nextFrame());
}
