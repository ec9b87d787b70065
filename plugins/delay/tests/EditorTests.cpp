// The delay editor's command handler, construction and frames, driven through the same
// native-function body the page calls, over a real processor. No view is made.
#include "EditorWebView.h"
#include "FileHelpers.h"
#include "PresetManager.h"
#include "TovelDelayAudioProcessorEditor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace juce {
// This is a JUCE function with no public header on Linux, so it is declared by hand. With true it
// returns at once when nothing is queued, and its result says whether a message was dispatched.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace {

// A plain const char* given to juce::String is taken as ASCII, so the Chinese messages must be
// decoded as UTF-8 or the comparisons would fail.
juce::String zh (const char* s) { return juce::String::fromUTF8 (s); }

// Runs timers and asynchronous callbacks on the test's own thread, which has no message loop of
// its own. It sleeps only when the queue is empty, so ms is a minimum: a slow callback can make it
// last longer.
void pumpMessages (int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
    while (std::chrono::steady_clock::now() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
}

// One temporary home per test: user presets, the old settings file and the preferences file.
class DelayEditorTest : public ::testing::Test
{
protected:
    // The environment variables are set before the processor exists, so whatever its constructor
    // or a later editor looks up already resolves inside the temporary home.
    void SetUp() override
    {
        // createTempFile only picks an unused name; the directory has to be made separately.
        home = juce::File::createTempFile ("delay-editor");
        home.createDirectory();
        // Only a path at this point. writePrefs creates the directory when a test wants a file, so
        // the other tests start with no preferences.
        prefsDir = home.getChildFile ("prefs");
        ::setenv ("XDG_CONFIG_HOME", home.getFullPathName().toRawUTF8(), 1);
        ::setenv ("TOVEL_TEST_PREFERENCES_DIR", prefsDir.getFullPathName().toRawUTF8(), 1);
        processor = std::make_unique<TovelDelayAudioProcessor>();
    }

    // The editor goes first because it was built on a reference to the processor. The files go
    // last because destroying an editor can still write the preferences file.
    // ConstructionMergesStateOldSettingsPreferencesAndTheme also calls this mid-test, so SetUp
    // must be able to follow it.
    void TearDown() override
    {
        editor.reset();
        processor.reset();
        home.deleteRecursively();
    }

    // Call this after the files and state a test needs are in place, since construction reads
    // them. It must also come before call(), which uses the editor without a null check.
    TovelDelayAudioProcessorEditor& open()
    {
        editor = std::make_unique<TovelDelayAudioProcessorEditor> (*processor);
        return *editor;
    }

    // Sends the two-element list of command and data that the page would send. The default is an
    // empty object, not a void value, for commands that need no data.
    juce::var call (const juce::String& command, const juce::var& data = juce::var (new juce::DynamicObject()))
    {
        return editor->invokeNative ({ command, data });
    }

    static juce::var obj (const juce::String& json) { return juce::JSON::parse (json); }

    // Gives an empty string when the answer holds no "error", so comparing it with a message also
    // fails for an accepted call.
    static juce::String errorOf (const juce::var& answer) { return answer.getProperty ("error", {}).toString(); }

    // In its own units, as host automation would set it.
    void setParam (const char* id, float plain)
    {
        // The host-facing setter takes a 0 to 1 value, so the plain value goes through the
        // parameter's own range first. No gesture is opened here, and an unknown ID would give a
        // null pointer.
        auto* param = processor->parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
    }

    // The raw value is already in the parameter's own units, so it compares directly with numbers
    // such as 33.3 and needs no conversion from 0 to 1.
    float value (const char* id) { return processor->parameters.getRawParameterValue (id)->load(); }

    juce::File prefsFile() const { return prefsDir.getChildFile ("Tovel Delay.json"); }

    void writePrefs (const juce::String& json)
    {
        prefsDir.createDirectory();
        // A failed ASSERT here leaves only this helper, not the calling test, which then carries
        // on with the failure recorded.
        ASSERT_TRUE (prefsFile().replaceWithText (json));
    }

    // The entries are pasted in without escaping, which is what lets a table row pass broken XML
    // and test how construction copes with it.
    void writeOldSettings (const juce::String& entries)
    {
        const auto file = TovelDelayAudioProcessorEditor::oldSettingsFile();
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>" + entries + "</PROPERTIES>\n"));
    }

    static juce::String entry (const char* name, const char* val)
    {
        return juce::String ("<VALUE name=\"") + name + "\" val=\"" + val + "\"/>";
    }

    // Members are destroyed in reverse order, so the editor, declared last, would go before the
    // processor even without TearDown.
    juce::File home, prefsDir;
    std::unique_ptr<TovelDelayAudioProcessor> processor;
    std::unique_ptr<TovelDelayAudioProcessorEditor> editor;
};

// A gesture counter on every parameter, as a host sees them.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    // Keeps a reference and registers on the parameters, so a counter must be destroyed before its
    // processor. As a local in a test body it is gone before TearDown runs.
    explicit GestureCounter (juce::AudioProcessor& p) : processor (p)
    {
        for (auto* parameter : processor.getParameters())
            parameter->addListener (this);
    }
    ~GestureCounter() override
    {
        for (auto* parameter : processor.getParameters())
            parameter->removeListener (this);
    }
    void parameterValueChanged (int, float) override {}
    // Counts starts and ends over all parameters together, so a test has to know which parameters
    // it moved.
    void parameterGestureChanged (int, bool starting) override { (starting ? begun : ended)++; }

    juce::AudioProcessor& processor;
    int begun = 0, ended = 0;
};

TEST_F (DelayEditorTest, SetSnapsRefusesAndOpensOneGesturePerParameter)
{
    open();
    GestureCounter gestures (*processor);

    struct Case
    {
        const char* data;
        const char* error; // nullptr: accepted
        float expected;
    };
    // The rows run in order on one editor, and expected is the mix value afterwards, so a refused
    // row repeats the value left by the row before. 100.00005 lies within the tolerance and lands
    // on 100, while -0.0002 is too far out and is refused. 33.333 snaps to the 0.1 step, 33.3.
    const Case cases[] = {
        { R"({"id":"mix","value":150})", "参数值超出范围", 30.0f },
        { R"({"id":"mix","value":100.00005})", nullptr, 100.0f },
        { R"({"id":"mix","value":33.333})", nullptr, 33.3f },
        { R"({"id":"mix","value":-0.0002})", "参数值超出范围", 33.3f },
        { R"({"id":"mix","value":"50"})", "参数值超出范围", 33.3f },
        { R"({"id":"mix"})", "参数值超出范围", 33.3f },
        { R"({"id":"Mix","value":50})", "参数值超出范围", 33.3f },
        { R"({"id":"bypass","value":1})", "参数值超出范围", 33.3f },
        { R"([1,2])", "参数值超出范围", 33.3f },
    };
    for (const auto& c : cases)
    {
        const auto answer = call ("set", obj (c.data));
        if (c.error != nullptr)
            EXPECT_EQ (errorOf (answer), zh (c.error)) << c.data;
        else
            EXPECT_TRUE (answer.hasProperty ("values")) << c.data;
        EXPECT_NEAR (value ("mix"), c.expected, 1e-4) << c.data;
    }
    // Two changes of one parameter: one host gesture, still open until "end".
    EXPECT_EQ (gestures.begun, 1);
    // No "begin" was sent: the first accepted set opened the gesture itself and the second one
    // reused it.
    EXPECT_EQ (gestures.ended, 0);
    call ("end");
    EXPECT_EQ (gestures.ended, 1);

    // The value a parameter already has opens nothing.
    call ("set", obj (R"({"id":"mix","value":33.3})"));
    EXPECT_FALSE (editor->hasOpenGestures());
    EXPECT_EQ (gestures.begun, 1);

    // A bad call with three arguments.
    EXPECT_EQ (errorOf (editor->invokeNative ({ "state", juce::var(), 3 })), zh ("无效请求"));
    EXPECT_EQ (errorOf (call ("nope")), zh ("未知请求"));
}

TEST_F (DelayEditorTest, RefusedSetLeavesGesturesAndUndoAlone)
{
    open();
    call ("begin");
    call ("set", obj (R"({"id":"feedback","value":50})"));
    call ("end");
    ASSERT_TRUE ((bool) call ("state")["canUndo"]);

    // The action count is compared as well as the flags, because an action added to the current
    // transaction would leave canUndo true and go unseen.
    const auto before = processor->undoManager.getNumActionsInCurrentTransaction();
    EXPECT_EQ (errorOf (call ("set", obj (R"({"id":"feedback","value":101})"))), zh ("参数值超出范围"));
    EXPECT_FALSE (editor->hasOpenGestures());
    EXPECT_EQ (processor->undoManager.getNumActionsInCurrentTransaction(), before);
    EXPECT_FALSE ((bool) call ("state")["canRedo"]);
}

// Feedback goes 35, 40, 70 and mix goes 30, 55 inside one begin/end pair. A single undo must
// return both to 35 and 30 without stopping at 40, and a single redo must give 70 and 55.
TEST_F (DelayEditorTest, TwoSetsInOneGestureAreOneUndoStep)
{
    open();
    call ("begin");
    call ("set", obj (R"({"id":"feedback","value":40})"));
    call ("set", obj (R"({"id":"feedback","value":70})"));
    call ("set", obj (R"({"id":"mix","value":55})"));
    const auto ended = call ("end");
    EXPECT_TRUE ((bool) ended["canUndo"]);

    const auto undone = call ("undo");
    EXPECT_EQ ((double) undone["values"]["feedback"], 35.0);
    EXPECT_EQ ((double) undone["values"]["mix"], 30.0);
    EXPECT_FALSE ((bool) undone["canUndo"]);
    EXPECT_TRUE ((bool) undone["canRedo"]);

    const auto redone = call ("redo");
    EXPECT_NEAR ((double) redone["values"]["feedback"], 70.0, 1e-4);
    EXPECT_NEAR ((double) redone["values"]["mix"], 55.0, 1e-4);
}

TEST_F (DelayEditorTest, StateSchemaAndPresetListShapes)
{
    open();
    const auto init = call ("initialize");
    // Both names and order are checked: the object keeps its properties in insertion order, so
    // getName (i) shows the order in which the answer was built.
    const juce::StringArray keys { "values", "ui", "preset", "dirty", "canUndo", "canRedo", "bpm", "ab", "schema", "presets" };
    auto* props = init.getDynamicObject();
    // Has to be an ASSERT, since the next lines use the pointer.
    ASSERT_NE (props, nullptr);
    ASSERT_EQ (props->getProperties().size(), keys.size());
    for (int i = 0; i < keys.size(); ++i)
        EXPECT_EQ (props->getProperties().getName (i).toString(), keys[i]);

    const auto& schema = init["schema"];
    ASSERT_EQ (schema.getDynamicObject()->getProperties().size(), 28);
    EXPECT_EQ (schema.getDynamicObject()->getProperties().getName (0).toString(), "engine");
    EXPECT_EQ (schema.getDynamicObject()->getProperties().getName (27).toString(), "theme");
    EXPECT_EQ ((double) schema["time_l"]["min"], 1.0);
    EXPECT_EQ ((double) schema["time_l"]["max"], 2000.0);
    EXPECT_NEAR ((double) schema["time_l"]["step"], 0.1, 1e-6);
    EXPECT_NEAR ((double) schema["time_l"]["skew"], 0.35, 1e-6);
    EXPECT_EQ ((double) schema["time_l"]["initial"], 500.0);
    // A choice parameter's value is an index into its list, so the position of "1/32" matters as
    // much as its presence.
    EXPECT_EQ (schema["division"]["choices"][13].toString(), "1/32");
    EXPECT_FALSE (schema["mix"].hasProperty ("choices"));

    const auto& presets = init["presets"];
    // The temporary home has no user presets, so these are the factory ones alone, with indices 0
    // to 19. User presets would follow from index 20.
    ASSERT_EQ (presets.size(), 20);
    EXPECT_EQ (presets[3]["id"].toString(), "factory:3");
    EXPECT_EQ (presets[3]["name"].toString(), "Analog BBD Slapback");
    EXPECT_EQ (presets[3]["category"].toString(), "BBD");
    EXPECT_FALSE ((bool) presets[3]["user"]);
    EXPECT_EQ (init["preset"].toString(), "Default Settings");
    EXPECT_FALSE ((bool) init["dirty"]);
    // No host supplies a tempo in this test, so this is the value used without one.
    EXPECT_EQ ((double) init["bpm"], 120.0);
}

TEST_F (DelayEditorTest, LoadPresetIdsTable)
{
    open();
    // Written after the editor was opened, so "user:foo" loads only if the file is found without
    // building a new editor.
    ASSERT_TRUE (PresetManager::getUserPresetDirectory().getChildFile ("foo.delaypreset").replaceWithText (processor->parameters.copyState().toXmlString()));

    struct Case
    {
        const char* id;
        const char* error; // nullptr: loads
        const char* preset;
    };
    // The number is read leniently: "abc" counts as 0 and " 2x" as 2. The range check is strict,
    // with 20 one past the last preset. 4294967299 is 2^32 + 3, so cut to 32 bits it would load
    // preset 3. The prefix and the user preset name are both case-sensitive.
    const Case cases[] = {
        { "factory:3", nullptr, "Analog BBD Slapback" },
        { "factory:abc", nullptr, "Default Settings" },
        { "factory: 2x", nullptr, "Vintage Tape Echo" },
        { "factory:-1", "预设不存在", nullptr },
        { "factory:20", "预设不存在", nullptr },
        { "factory:4294967296", "预设不存在", nullptr }, // would wrap to 0 in 32 bits
        { "factory:4294967299", "预设不存在", nullptr },
        { "user:Foo", "预设不存在", nullptr },
        { "user:foo", nullptr, "foo" },
        { "User:foo", "预设不存在", nullptr },
        { "", "预设不存在", nullptr },
    };
    for (const auto& c : cases)
    {
        // Read again for each row, because the accepted rows change which preset is shown.
        const auto shownBefore = call ("state")["preset"].toString();
        // JSON::toString adds the quotes and escapes the ID, so the empty ID arrives as an empty
        // string and not as broken JSON.
        const auto answer = call ("loadPreset", obj (juce::String ("{\"id\":") + juce::JSON::toString (c.id) + "}"));
        if (c.error != nullptr)
        {
            EXPECT_EQ (errorOf (answer), zh (c.error)) << c.id;
            EXPECT_EQ (call ("state")["preset"].toString(), shownBefore) << c.id;
        }
        else
        {
            EXPECT_EQ (answer["preset"].toString(), c.preset) << c.id;
            EXPECT_FALSE ((bool) answer["dirty"]) << c.id;
            EXPECT_EQ (processor->parameters.state["ui_preset_name"].toString(), c.preset) << c.id;
        }
    }
}

TEST_F (DelayEditorTest, PresetLoadKeepsEditorSettingsAndIsOneUndoStep)
{
    open();
    call ("ui", obj (R"({"language":"zh"})"));
    // The editor settings sit in the same state tree as the parameters, so a load that replaced
    // the whole tree would lose them.
    const auto config = processor->parameters.state["ui_web_config"].toString();
    call ("loadPreset", obj (R"({"id":"factory:3"})"));
    EXPECT_EQ (value ("sync_mode"), 2.0f);
    EXPECT_EQ (processor->parameters.state["ui_web_config"].toString(), config);

    const auto undone = call ("undo");
    // Two parameters are checked after one undo, to show that the load was not split into a step
    // per parameter.
    EXPECT_EQ ((double) undone["values"]["sync_mode"], 1.0);
    EXPECT_EQ ((double) undone["values"]["time_link"], 1.0);
}

TEST_F (DelayEditorTest, SavePresetNamesAndDirtyFlag)
{
    open();
    struct Case
    {
        juce::String name;
        bool refused;
    };
    // The name is trimmed before it is used, so "  My Echo  " is saved as "My Echo" and three
    // spaces count as empty. Sixty characters is the longest accepted name.
    const Case cases[] = {
        { "  My Echo  ", false },
        { juce::String::repeatedString ("x", 60), false },
        { juce::String::repeatedString ("x", 61), true },
        { "a:b", true },
        { "a/b", true },
        { "a\\b", true },
        { "   ", true },
    };
    for (const auto& c : cases)
    {
        auto data = juce::var (new juce::DynamicObject());
        data.getDynamicObject()->setProperty ("name", c.name);
        const auto answer = call ("savePreset", data);
        if (c.refused)
            EXPECT_EQ (errorOf (answer), zh ("请输入不含路径符号的预设名称")) << c.name;
        else
            EXPECT_EQ (answer["preset"].toString(), c.name.trim()) << c.name;
    }
    EXPECT_TRUE (PresetManager::getUserPresetDirectory().getChildFile ("My Echo.delaypreset").existsAsFile());
    // Two files for the two accepted rows: a refused name must leave nothing on disk.
    EXPECT_EQ (PresetManager::getUserPresetDirectory().getNumberOfChildFiles (juce::File::findFiles), 2);

    // Saving under an existing name is accepted and makes the current values, with mix at 30, the
    // new reference. Dirty is a comparison with that reference, not a record of edits: mix at 60
    // sets it, and going back to 30 clears it.
    call ("savePreset", obj (R"({"name":"My Echo"})"));
    EXPECT_FALSE ((bool) call ("state")["dirty"]);
    call ("set", obj (R"({"id":"mix","value":60})"));
    EXPECT_TRUE ((bool) call ("state")["dirty"]);
    call ("set", obj (R"({"id":"mix","value":30})"));
    EXPECT_FALSE ((bool) call ("state")["dirty"]);

    // theme is a known ID but no sound: never dirty.
    EXPECT_TRUE (call ("set", obj (R"({"id":"theme","value":1})")).hasProperty ("values"));
    EXPECT_EQ (value ("theme"), 1.0f);
    EXPECT_FALSE ((bool) call ("state")["dirty"]);
}

TEST_F (DelayEditorTest, UserPresetsComeInNaturalOrderIgnoringCase)
{
    const auto dir = PresetManager::getUserPresetDirectory();
    // The list takes its names from the files, so an empty Parameters element is enough. Plain
    // text order would put "echo 10" before "Echo 2"; natural order compares 2 with 10 as numbers.
    for (const auto* name : { "echo 10", "Zed", "Echo 2", "alpha" })
        ASSERT_TRUE (dir.getChildFile (juce::String (name) + ".delaypreset").replaceWithText ("<Parameters/>"));
    open();
    const auto list = call ("initialize")["presets"];
    ASSERT_EQ (list.size(), 24);
    const char* expected[] = { "alpha", "Echo 2", "echo 10", "Zed" };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (list[20 + i]["name"].toString(), expected[i]);
        // The ID keeps the file name's own case, which loadPreset needs to find the preset again.
        EXPECT_EQ (list[20 + i]["id"].toString(), juce::String ("user:") + expected[i]);
        EXPECT_TRUE ((bool) list[20 + i]["user"]);
        EXPECT_FALSE (list[20 + i].hasProperty ("category"));
    }
}

TEST_F (DelayEditorTest, UiCommandScaleThemeAndRefusals)
{
    open();
    // 2 is limited to 1.5, which gives a window of 1100 x 1.5 = 1650 by 750 x 1.5 = 1125.
    const auto answer = call ("ui", obj (R"({"scale":2})"));
    EXPECT_EQ ((double) answer["ui"]["scale"], 1.5);
    // The window follows after the answer, not inside the call.
    EXPECT_EQ (editor->getWidth(), 1100);
    pumpMessages (50);
    EXPECT_EQ (editor->getWidth(), 1650);
    EXPECT_EQ (editor->getHeight(), 1125);

    // A scale of the wrong type is skipped and the old one kept, unlike data that is no object or
    // is too large, which is refused with an error.
    call ("ui", obj (R"({"scale":"big"})"));
    EXPECT_EQ ((double) call ("state")["ui"]["scale"], 1.5);

    // The parameter starts at dark so that the fallback shows: the unknown "blue" becomes "light",
    // and the command writes that to the parameter as 0.
    setParam (Params::IDs::THEME, 1.0f);
    const auto blue = call ("ui", obj (R"({"theme":"blue"})"));
    EXPECT_EQ (blue["ui"]["theme"].toString(), "light");
    EXPECT_EQ (value ("theme"), 0.0f);

    EXPECT_EQ (errorOf (call ("ui", juce::var ("dark"))), zh ("界面设置无效"));
    EXPECT_EQ (errorOf (call ("ui", obj ("[1]"))), zh ("界面设置无效"));
    auto big = juce::var (new juce::DynamicObject());
    big.getDynamicObject()->setProperty ("language", juce::String::repeatedString ("z", 4100));
    EXPECT_EQ (errorOf (call ("ui", big)), zh ("界面设置无效"));
    EXPECT_EQ (call ("state")["ui"]["language"].toString(), "en");

    // Stored with the plug-in state and in the shared preferences file (whitelisted keys only).
    call ("ui", obj (R"({"language":"zh","history":false,"bogus":1})"));
    const auto stored = juce::JSON::parse (processor->parameters.state["ui_web_config"].toString());
    EXPECT_EQ (stored["language"].toString(), "zh");
    EXPECT_FALSE ((bool) processor->parameters.state["ui_history_visible"]);
    // Read without pumping messages, so the command must have written the file before it answered.
    const auto file = juce::JSON::parse (prefsFile());
    EXPECT_EQ (file["language"].toString(), "zh");
    EXPECT_EQ ((double) file["scale"], 1.5);
    EXPECT_FALSE (file.hasProperty ("bogus"));
}

TEST_F (DelayEditorTest, LockedPreferencesFileIsLeftAloneSilently)
{
    writePrefs (R"({"language":"en"})");
    open();
    const auto lockFile = tovel::shell::TovelUiPreferences::lockFileFor (prefsDir, "TovelUiPreferences-Tovel Delay");
    // Must stay in scope during the call below, since the lock is released when it is destroyed.
    // The zero timeout makes the test fail at once if the lock is already taken.
    tovel::shell::ScopedFileLock held (lockFile, 0);
    ASSERT_TRUE (held.isHeld());
    const auto answer = call ("ui", obj (R"({"language":"zh"})"));
    EXPECT_EQ (answer["ui"]["language"].toString(), "zh");
    EXPECT_EQ (juce::JSON::parse (prefsFile())["language"].toString(), "en");
    EXPECT_EQ (juce::JSON::parse (processor->parameters.state["ui_web_config"].toString())["language"].toString(), "zh");
}

// Slot A is activeSlot 1 and B is 2. Choosing the active slot again must not reload its stored
// copy, which would throw away the mix of 70 just set. Leaving A stores that value, so coming back
// finds it, and an unknown slot such as "C" does not count as a switch.
TEST_F (DelayEditorTest, AbSwitchesOnlyToTheOtherSlot)
{
    open();
    EXPECT_EQ (call ("ab", obj (R"({"slot":"A"})"))["ab"].toString(), "A");
    ASSERT_EQ (processor->activeSlot, 1);
    call ("set", obj (R"({"id":"mix","value":70})"));

    // A while A is active: nothing changes.
    const auto same = call ("ab", obj (R"({"slot":"A"})"));
    EXPECT_EQ (processor->activeSlot, 1);
    EXPECT_NEAR ((double) same["values"]["mix"], 70.0, 1e-4);

    const auto b = call ("ab", obj (R"({"slot":"B"})"));
    EXPECT_EQ (b["ab"].toString(), "B");
    call ("ab", obj (R"({"slot":"C"})"));
    EXPECT_EQ (processor->activeSlot, 2);
    const auto a = call ("ab", obj (R"({"slot":"A"})"));
    EXPECT_NEAR ((double) a["values"]["mix"], 70.0, 1e-4);
}

TEST_F (DelayEditorTest, ConstructionMergesStateOldSettingsPreferencesAndTheme)
{
    struct Case
    {
        const char* name;
        const char* webConfig; // "ui_web_config" in the state, or nullptr
        juce::String oldSettings; // entries of the old settings file, empty: no file
        juce::String prefs; // the preferences file, empty: none
        bool darkParameter;
        int width, height;
        double scale;
        const char* language;
        const char* tips;
        const char* theme;
    };
    // The preferences file wins over the state, the state over the old settings file, and defaults
    // fill the rest. The dark parameter decides the theme only when the preferences name none. A
    // scale of 0.6 would give 660 pixels, so the width stops at 935, the scale becomes 935 / 1100
    // = 0.85, and the height of 637.5 rounds to 638. Unusable sources are passed over and
    // construction still succeeds.
    const Case cases[] = {
        { "old window_scale 3", nullptr, entry ("window_scale", "3.0"), {}, false, 1650, 1125, 1.5, "en", "follow", "light" },
        { "preferences over state", R"({"scale":1.0})", {}, R"({"scale":1.2})", false, 1320, 900, 1.2, "en", "follow", "light" },
        { "0.6 clamped", nullptr, {}, R"({"scale":0.6})", false, 935, 638, 935.0 / 1100.0, "en", "follow", "light" },
        { "Dark but preferences light", nullptr, {}, R"({"theme":"light"})", true, 1100, 750, 1.0, "en", "follow", "light" },
        { "Dark parameter", nullptr, {}, {}, true, 1100, 750, 1.0, "en", "follow", "dark" },
        { "old language and tips", nullptr, entry ("language_is_english", "0") + entry ("tooltip_mode", "3"), {}, false, 1100, 750, 1.0, "zh", "off", "light" },
        { "tooltip_mode 2", nullptr, entry ("tooltip_mode", "2"), {}, false, 1100, 750, 1.0, "en", "follow", "light" },
        { "state keys win over old file", R"({"language":"en","scale":1.25})", entry ("language_is_english", "0") + entry ("window_scale", "1.5"), {}, false, 1375, 938, 1375.0 / 1100.0, "en", "follow", "light" },
        { "config an array", "[1,2]", {}, {}, false, 1100, 750, 1.0, "en", "follow", "light" },
        { "malformed old settings", nullptr, "<VALUE name=", {}, false, 1100, 750, 1.0, "en", "follow", "light" },
        { "preferences not an object", nullptr, {}, "[1]", false, 1100, 750, 1.0, "en", "follow", "light" },
        { "preferences over 32768 bytes", nullptr, {}, "{\"scale\":1.2,\"pad\":\"" + juce::String::repeatedString ("x", 33000) + "\"}", false, 1100, 750, 1.0, "en", "follow", "light" },
        { "scale text", R"({"scale":"x"})", {}, {}, false, 1100, 750, 1.0, "en", "follow", "light" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The fixture is rebuilt by hand so that no file or state from one row reaches the next.
        // Google Test's own TearDown then cleans up after the last row.
        TearDown();
        SetUp();
        if (c.webConfig != nullptr)
            processor->parameters.state.setProperty ("ui_web_config", c.webConfig, nullptr);
        if (c.oldSettings.isNotEmpty())
            writeOldSettings (c.oldSettings);
        if (c.prefs.isNotEmpty())
            writePrefs (c.prefs);
        if (c.darkParameter)
            setParam (Params::IDs::THEME, 1.0f);
        // A missing file reads as an empty string, so rows without old settings also check that
        // opening the editor writes none.
        const auto oldBefore = TovelDelayAudioProcessorEditor::oldSettingsFile().loadFileAsString();

        open();
        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_EQ (editor->getHeight(), c.height);
        const auto ui = editor->getUiSettings();
        EXPECT_NEAR ((double) ui["scale"], c.scale, 1e-6);
        EXPECT_EQ (ui["language"].toString(), c.language);
        EXPECT_EQ (ui["tips"].toString(), c.tips);
        EXPECT_EQ (ui["theme"].toString(), c.theme);
        // Construction leaves the parameter as it was, even in the row where the preferences make
        // the editor light while the parameter is dark.
        EXPECT_EQ (value ("theme"), c.darkParameter ? 1.0f : 0.0f);
        const auto stored = juce::JSON::parse (processor->parameters.state["ui_web_config"].toString());
        EXPECT_NEAR ((double) stored["scale"], c.scale, 1e-6);
        EXPECT_EQ (TovelDelayAudioProcessorEditor::oldSettingsFile().loadFileAsString(), oldBefore);
    }
}

TEST_F (DelayEditorTest, HostResizeSavesOnceAfterTheDelay)
{
    open();
    editor->setSize (1650, 638); // before "initialize": nothing stored or saved
    EXPECT_FALSE (editor->isResizeSaveDue());
    pumpMessages (250);
    EXPECT_FALSE (prefsFile().exists());

    call ("initialize");
    editor->setSize (1600, 700);
    editor->setSize (1650, 638);
    // The smaller of the two ratios counts: 1650 / 1100 is 1.5, but 638 / 750 is 0.85067.
    EXPECT_NEAR (editor->getWindowScale(), 0.85067f, 1e-5f);
    EXPECT_TRUE (editor->isResizeSaveDue());
    // The save is still pending after 100 ms and done by 300 ms, and the two resizes above share
    // it.
    pumpMessages (100);
    EXPECT_FALSE (prefsFile().exists());
    pumpMessages (200);
    ASSERT_TRUE (prefsFile().existsAsFile());
    EXPECT_NEAR ((double) juce::JSON::parse (prefsFile())["scale"], 0.85067, 1e-5);
    const auto saved = prefsFile().getLastModificationTime();
    EXPECT_FALSE (editor->isResizeSaveDue());
    EXPECT_NEAR ((double) juce::JSON::parse (processor->parameters.state["ui_web_config"].toString())["scale"], 0.85067, 1e-5);
    pumpMessages (250);
    EXPECT_EQ (prefsFile().getLastModificationTime(), saved);
}

TEST_F (DelayEditorTest, ClosingRightAfterAResizeStillSaves)
{
    open();
    call ("initialize");
    editor->setSize (1320, 900);
    // Shorter than the save delay, so the write has to come from the editor's destruction.
    pumpMessages (50);
    editor.reset();
    ASSERT_TRUE (prefsFile().existsAsFile());
    EXPECT_NEAR ((double) juce::JSON::parse (prefsFile())["scale"], 1.2, 1e-6);
}

TEST_F (DelayEditorTest, FramesCarryTheStateOnlyWhenASoundValueMoved)
{
    open();
    call ("initialize");
    auto first = editor->nextFrame();
    EXPECT_TRUE (first.hasProperty ("values"));
    const juce::StringArray meterKeys { "time", "outputL", "outputR", "wetL", "wetR", "duckGr", "bpm" };
    // Kept in a named var because the reference below points into the object it holds.
    juce::var meterVar = first["meter"];
    auto& meter = *meterVar.getDynamicObject();
    ASSERT_EQ (meter.getProperties().size(), meterKeys.size());
    for (int i = 0; i < meterKeys.size(); ++i)
        EXPECT_EQ (meter.getProperties().getName (i).toString(), meterKeys[i]);

    for (int i = 0; i < 3; ++i)
    {
        const auto idle = editor->nextFrame();
        EXPECT_EQ (idle.getDynamicObject()->getProperties().size(), 1);
        EXPECT_TRUE (idle.hasProperty ("meter"));
    }

    // UI changes and a reload's "initialize" alone send no state.
    call ("ui", obj (R"({"language":"zh"})"));
    call ("initialize");
    // The theme is a parameter but not a sound value, so moving it must not trigger a state frame
    // either.
    setParam (Params::IDs::THEME, 1.0f);
    EXPECT_FALSE (editor->nextFrame().hasProperty ("values"));

    // Host automation moves a sound value: one frame with the state.
    setParam (Params::IDs::FEEDBACK, 80.0f);
    const auto moved = editor->nextFrame();
    EXPECT_NEAR ((double) moved["values"]["feedback"], 80.0, 1e-4);
    EXPECT_FALSE (editor->nextFrame().hasProperty ("values"));
}

} // namespace

// Process-wide setup around all tests. Web views are switched off before any editor can be built,
// and DISPLAY is set before JUCE starts, because JUCE reads it when it connects.
class DelayEditorEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        tovel::shell::setEditorWebViewsEnabled (false);
        // Headless: without DISPLAY the framework would try ":0", which may be another
        // program's server that comes and goes.
        ::setenv ("DISPLAY", ":999", 1);
        // Sets up JUCE's message manager on this thread, the one that pumpMessages later serves.
        // It has to outlive every processor and editor the tests make.
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    // Shuts JUCE down here, while the program is still running normally, and not during static
    // destruction.
    void TearDown() override { juce.reset(); }

private:
    // The member shares its name with the namespace. This compiles because lookup of a name before
    // :: ignores variables.
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

// Registered during static initialisation, so it is in place before main runs the tests. Google
// Test takes ownership of the object, so it must not be deleted here; the variable exists only to
// make the call happen.
[[maybe_unused]] static auto* const environment = ::testing::AddGlobalTestEnvironment (new DelayEditorEnvironment());
