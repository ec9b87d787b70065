// The Comp editor's construction, commands, presets and frames through the native-function
// body the page calls, over a real processor. No view is made.
#include "EditorTestSupport.h"

#include "PageResources.h"
#include "PresetManager.h"
#include "TovelCompWebAssets.h"

#include <sys/resource.h>

#include <csignal>

#include <cmath>
#include <limits>

using namespace comp_editor_test;

namespace {

// Counts gesture starts and ends over all parameters of the processor together. It registers
// itself with each parameter and unregisters in the destructor, so it must be destroyed before the
// processor; as a local in a test body it goes before TearDown.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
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
    // The conditional yields a reference to one of the two counters, and that counter is
    // incremented.
    void parameterGestureChanged (int, bool starting) override { (starting ? begun : ended)++; }

    juce::AudioProcessor& processor;
    int begun = 0, ended = 0;
};


// One starting situation and the result expected from it: the fields up to darkParameter are set
// up before the editor opens, the rest are compared afterwards.
struct ConstructionRow
{
    const char* name;
    const char* uiWebConfig; // nullptr: no property
    const char* legacy; // XML entries, nullptr: no file
    const char* prefs; // nullptr: no file
    bool darkParameter;
    const char* language;
    const char* tips;
    double scale;
    const char* theme;
    int width, height, minHeight, maxHeight;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of its raw bytes.
void PrintTo (const ConstructionRow& row, std::ostream* out) { *out << row.name; }

class Construction : public CompEditorTest, public ::testing::WithParamInterface<ConstructionRow>
{
};

TEST_P (Construction, SeedsTheUiAndSizesTheWindow)
{
    // All inputs have to be in place before open(), because the editor's constructor is what reads
    // them.
    const auto& row = GetParam();
    if (row.uiWebConfig != nullptr)
        processor->parameters.state.setProperty ("ui_web_config", row.uiWebConfig, nullptr);
    if (row.legacy != nullptr)
        writeLegacy (row.legacy);
    if (row.prefs != nullptr)
        writePrefs (row.prefs);
    if (row.darkParameter)
        setParam ("theme", 1.0f);

    auto& e = open();
    const auto& ui = e.getUiSettings();
    EXPECT_EQ (ui["language"].toString(), row.language);
    EXPECT_EQ (ui["tips"].toString(), row.tips);
    EXPECT_DOUBLE_EQ ((double) ui["scale"], row.scale);
    EXPECT_EQ (ui["theme"].toString(), row.theme);
    EXPECT_EQ (e.getWidth(), row.width);
    EXPECT_EQ (e.getHeight(), row.height);
    // The width limits are 0.85 and 1.5 times the 1100 pixel base width, whatever the row. The
    // height limits depend on whether the history is shown: 638 to 1125 for a base of 750, 377 to
    // 666 for a base of 444.
    EXPECT_EQ (e.getConstrainer()->getMinimumWidth(), 935);
    EXPECT_EQ (e.getConstrainer()->getMaximumWidth(), 1650);
    EXPECT_EQ (e.getConstrainer()->getMinimumHeight(), row.minHeight);
    EXPECT_EQ (e.getConstrainer()->getMaximumHeight(), row.maxHeight);

    // Written at once, as one line, and the theme parameter untouched by the file.
    const auto stored = juce::JSON::parse (processor->parameters.state["ui_web_config"].toString());
    // Compared with a tolerance because the stored number has been through JSON text.
    EXPECT_NEAR ((double) stored["scale"], (double) ui["scale"], 1e-9);
    EXPECT_EQ (stored["language"], ui["language"]);
    EXPECT_FALSE (processor->parameters.state["ui_web_config"].toString().containsChar ('\n'));
    // A theme from the preferences file changes the page's setting only: ThemeFromPrefs expects
    // "dark" while the parameter stays at 0.
    EXPECT_EQ (value ("theme") > 0.5f, row.darkParameter);
    // Opening the editor must not create a legacy file where the row supplied none.
    EXPECT_FALSE (TovelCompAudioProcessorEditor::legacySettingsFile().existsAsFile() && row.legacy == nullptr);
}

// Maps to tips "off", language "zh" and scale 1.2. The Legacy row expects 1.2000000476837158,
// which is the float nearest to 1.2 widened to double, and a window of 1320 x 900.
const char* legacyAll = "<VALUE name=\"tooltip_mode\" val=\"3\"/><VALUE name=\"language_is_english\" val=\"0\"/><VALUE name=\"window_scale\" val=\"1.2\"/>";

// The rows cover the order of precedence, then values out of range or of the wrong type. A scale
// of 2 is limited to 1.5, a scale given as text falls back to 1.0, and a history setting that is
// not a boolean leaves the history shown. BrokenFiles gives malformed text to all three sources
// and expects the plain defaults.
const ConstructionRow constructionRows[] = {
    { "NoFiles", nullptr, nullptr, nullptr, false, "en", "follow", 1.0, "light", 1100, 750, 638, 1125 },
    { "Legacy", nullptr, legacyAll, nullptr, false, "zh", "off", 1.2000000476837158, "light", 1320, 900, 638, 1125 },
    // Keys the state already has are not seeded again.
    { "LegacyUnderState", R"({"language":"en","scale":1.0,"tips":"follow"})", legacyAll, nullptr, false, "en", "follow", 1.0, "light", 1100, 750, 638, 1125 },
    // The preferences file wins over both.
    { "LegacyUnderPrefs", nullptr, legacyAll, R"({"language":"en","tips":"follow","scale":1.0})", false, "en", "follow", 1.0, "light", 1100, 750, 638, 1125 },
    { "StoredScale2", R"({"scale":2})", nullptr, nullptr, false, "en", "follow", 1.5, "light", 1650, 1125, 638, 1125 },
    { "NonFiniteScale", R"({"scale":"big"})", nullptr, nullptr, false, "en", "follow", 1.0, "light", 1100, 750, 638, 1125 },
    { "NoHistory", R"({"history":false})", nullptr, nullptr, false, "en", "follow", 1.0, "light", 1100, 444, 377, 666 },
    { "HistoryText", R"({"history":"no"})", nullptr, nullptr, false, "en", "follow", 1.0, "light", 1100, 750, 638, 1125 },
    { "ThemeFromPrefs", nullptr, nullptr, R"({"theme":"dark"})", false, "en", "follow", 1.0, "dark", 1100, 750, 638, 1125 },
    { "ThemeFromParameter", nullptr, nullptr, nullptr, true, "en", "follow", 1.0, "dark", 1100, 750, 638, 1125 },
    { "BrokenFiles", "[1,2", "<PROPERTIES><VALUE", "{not json", false, "en", "follow", 1.0, "light", 1100, 750, 638, 1125 },
};

// The row name becomes part of the test name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P (Editor, Construction, ::testing::ValuesIn (constructionRows), [] (const auto& info) { return std::string (info.param.name); });

TEST_F (CompEditorTest, StoredScaleTwoIsWrittenBackAsOnePointFiveAtTheNextSave)
{
    processor->parameters.state.setProperty ("ui_web_config", R"({"scale":2})", nullptr);
    open();
    // Only the language is changed, yet the save writes the other settings as well, and with them
    // the scale as limited to 1.5.
    call ("ui", obj (R"({"language":"zh"})"));
    const auto saved = juce::JSON::parse (prefsFile());
    EXPECT_EQ ((double) saved["scale"], 1.5);
    EXPECT_EQ (saved["language"].toString(), "zh");
}

TEST_F (CompEditorTest, HostResizesAreSavedOnlyAfterInitializeAnd180MsLater)
{
    // Scale is width over the 1100 base: 1650 gives 1.5, 935 gives 0.85 and 1320 gives 1.2. The
    // tests call tick() by hand, since that is where a due save is carried out.
    auto& e = open();
    e.setSize (1650, 1125); // before "initialize": scale follows, nothing is due
    EXPECT_FLOAT_EQ (e.getWindowScale(), 1.5f);
    EXPECT_FALSE (e.isResizeSaveDue());
    EXPECT_FALSE (prefsFile().existsAsFile());

    call ("initialize");
    e.setSize (935, 638);
    EXPECT_TRUE (e.isResizeSaveDue());
    e.tick();
    EXPECT_FALSE (prefsFile().existsAsFile()) << "saved before 180 ms passed";
    // Longer than the 180 ms delay, so the next tick finds the save due.
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    e.tick();
    EXPECT_FALSE (e.isResizeSaveDue());
    EXPECT_NEAR ((double) juce::JSON::parse (prefsFile())["scale"], 0.85, 0.001);

    // A resize pending when the editor closes is saved by the destructor.
    e.setSize (1320, 900);
    // No tick runs between the resize and this reset, so the 1.2 in the file can only come from
    // the destructor.
    editor.reset();
    EXPECT_NEAR ((double) juce::JSON::parse (prefsFile())["scale"], 1.2, 0.001);
}

// The cases run in order on one editor, and a refused case must leave the value the earlier ones
// produced. That is why the last row, which asks for ratio 5, still expects 4.
TEST_F (CompEditorTest, SetChecksRangesSnapsAndOpensGesturesOnlyForChanges)
{
    open();
    GestureCounter gestures (*processor);
    struct Case
    {
        const char* data;
        bool ok;
        const char* id;
        float expected;
    };
    // "theme" and "threshold" are real parameters, but not ones this command may write. A value
    // slightly outside the range is accepted and pulled in: -60.00005 becomes -60, while -60.001
    // is refused. Accepted values snap to the parameter's step, so -12.34 becomes -12.3.
    const Case cases[] = {
        { R"({"id":"theme","value":1})", false, "theme", 0.0f },
        { R"({"id":"threshold","value":-20})", false, "threshold", -18.0f },
        { R"({"id":"nope","value":1})", false, nullptr, 0.0f },
        { R"({"id":"vca_threshold","value":"-20"})", false, "vca_threshold", 0.0f },
        { R"({"id":"vca_threshold"})", false, "vca_threshold", 0.0f },
        { R"({"id":"vca_threshold","value":-60.001})", false, "vca_threshold", 0.0f },
        { R"({"id":"vca_threshold","value":-60.00005})", true, "vca_threshold", -60.0f },
        { R"({"id":"vca_threshold","value":-12.34})", true, "vca_threshold", -12.3f },
        { R"({"id":"fet_ratio","value":4.00005})", true, "fet_ratio", 4.0f },
        { R"({"id":"fet_ratio","value":5})", false, "fet_ratio", 4.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.data);
        const auto answer = call ("set", obj (c.data));
        EXPECT_EQ (errorOf (answer), c.ok ? juce::String() : zh ("参数值超出范围"));
        if (c.id != nullptr)
        {
            EXPECT_NEAR (value (c.id), c.expected, 1e-4);
        }
    }
    // Data that is not an object at all, here a bare number and an array, gets the same refusal.
    EXPECT_EQ (errorOf (call ("set", juce::var (std::numeric_limits<double>::quiet_NaN()))), zh ("参数值超出范围"));
    EXPECT_EQ (errorOf (call ("set", juce::var (juce::Array<juce::var> { 1, 2 }))), zh ("参数值超出范围"));

    // Closes the gestures left open by the accepted cases, so that the count taken next is a clean
    // baseline.
    call ("end");
    const auto begun = gestures.begun;
    call ("set", obj (R"({"id":"vca_threshold","value":-12.3})")); // the value it has
    EXPECT_EQ (gestures.begun, begun);
    EXPECT_FALSE (editor->hasOpenGestures());
}

// While linked, a move of one side moves the other by the same amount the opposite way, so the two
// keep their sum of 48 here: 20 + 28, 47 + 1, 44 + 4 and 48 + 0.
TEST_F (CompEditorTest, FetLinkMovesTheOtherSideAndStopsAtTheEnds)
{
    open();
    call ("set", obj (R"({"id":"in_out_link","value":1})"));
    call ("set", obj (R"({"id":"fet_input","value":18})"));
    call ("set", obj (R"({"id":"fet_output","value":30})"));
    // Ends the setup gesture, so the following move counts from 18 and 30: input up by 2 takes
    // output down to 28.
    call ("end");
    call ("set", obj (R"({"id":"fet_input","value":20})"));
    EXPECT_NEAR (value ("fet_output"), 28.0f, 1e-4);
    call ("set", obj (R"({"id":"fet_output","value":1})"));
    EXPECT_NEAR (value ("fet_input"), 47.0f, 1e-4);
    call ("set", obj (R"({"id":"fet_input","value":44})"));
    EXPECT_NEAR (value ("fet_output"), 4.0f, 1e-4);
    call ("set", obj (R"({"id":"fet_output","value":1})"));
    call ("set", obj (R"({"id":"fet_input","value":48})"));
    EXPECT_NEAR (value ("fet_output"), 0.0f, 1e-4);
    call ("end");
    // With the link off, input goes from 48 to 10 and output must stay at 0.
    call ("set", obj (R"({"id":"in_out_link","value":0})"));
    call ("set", obj (R"({"id":"fet_input","value":10})"));
    EXPECT_NEAR (value ("fet_output"), 0.0f, 1e-4);
}

TEST_F (CompEditorTest, UiStoresResizesAfterTheAnswerAndRefusesBadData)
{
    auto& e = open();
    call ("initialize");

    const auto answer = call ("ui", obj (R"({"history":false})"));
    EXPECT_FALSE (answer["ui"]["history"]);
    EXPECT_EQ (e.getHeight(), 750) << "resized inside the native call";
    // The resize takes effect only once the message queue runs, so the new size can be checked
    // only after pumping.
    pumpMessages (50);
    EXPECT_EQ (e.getWidth(), 1100);
    EXPECT_EQ (e.getHeight(), 444);
    EXPECT_EQ (e.getConstrainer()->getMinimumHeight(), 377);
    EXPECT_EQ (e.getConstrainer()->getMaximumHeight(), 666);
    EXPECT_FALSE ((bool) processor->parameters.state["ui_history_visible"]);

    // Limited to 1.5; with the history hidden the window becomes 1.5 x 1100 by 1.5 x 444, that is
    // 1650 x 666.
    call ("ui", obj (R"({"scale":3})"));
    pumpMessages (50);
    EXPECT_DOUBLE_EQ ((double) call ("state")["ui"]["scale"], 1.5);
    EXPECT_EQ (e.getWidth(), 1650);
    EXPECT_EQ (e.getHeight(), 666);

    // A scale that is not a number must leave the window as it is.
    call ("ui", obj (R"({"scale":"large"})"));
    pumpMessages (50);
    EXPECT_EQ (e.getWidth(), 1650);

    call ("ui", obj (R"({"theme":"dark"})"));
    // The theme has to arrive in the state tree as well as in the live parameter value; the two
    // are read separately here.
    EXPECT_EQ ((double) processor->parameters.state.getChildWithProperty ("id", "theme")["value"], 1.0);
    EXPECT_GT (value ("theme"), 0.5f);
    // Theme names are case-sensitive: "Dark" is not "dark" and ends up as "light".
    call ("ui", obj (R"({"theme":"Dark"})"));
    EXPECT_EQ (call ("state")["ui"]["theme"].toString(), "light");

    // Unchecked values are kept as written; the file only gets what the whitelist admits.
    call ("ui", obj (R"({"grRange":"wide","language":"zh"})"));
    EXPECT_EQ (call ("state")["ui"]["grRange"].toString(), "wide");
    const auto saved = juce::JSON::parse (prefsFile());
    EXPECT_FALSE (saved.hasProperty ("grRange"));
    EXPECT_EQ (saved["language"].toString(), "zh");

    // Long enough to exceed the size accepted for the settings. The array, the plain string and
    // the void value below are refused with the same error.
    juce::String big;
    for (int i = 0; i < 4100; ++i)
        big << "x";
    for (const auto& bad : { obj (R"({"layers":")" + big + "\"}"), obj ("[1]"), juce::var ("dark"), juce::var() })
        EXPECT_EQ (errorOf (call ("ui", bad)), zh ("界面设置无效"));
}

TEST_F (CompEditorTest, CallsAndCommandsThatAreNotKnown)
{
    open();
    // A call needs both a command and its data; one element alone is an invalid request, which is
    // a different error from an unknown command.
    EXPECT_EQ (errorOf (editor->invokeNative ({ "state" })), zh ("无效请求"));
    // "schema" is a key of the answer to "initialize", not a command of its own.
    EXPECT_EQ (errorOf (call ("schema")), zh ("未知请求"));
    const auto init = call ("initialize");
    juce::StringArray keys;
    // The object keeps its properties in insertion order, so the joined string checks their order
    // as well as their names.
    for (const auto& p : init.getDynamicObject()->getProperties())
        keys.add (p.name.toString());
    EXPECT_EQ (keys.joinIntoString (","), "values,ui,listen,preset,dirty,canUndo,canRedo,ab,schema,presets");
    EXPECT_EQ (init["values"].getDynamicObject()->getProperties().size(), 34);
    EXPECT_EQ (init["schema"]["fet_ratio"]["choices"].size(), 5);
    EXPECT_DOUBLE_EQ ((double) init["listen"]["target"], 4.0);
}

TEST_F (CompEditorTest, LoadPresetRefusesBadIdsAndKeepsThePageSettings)
{
    open();
    // These settings belong to the page, not to the sound, and must survive the load further down.
    call ("ui", obj (R"({"theme":"dark","history":false})"));
    processor->parameters.state.setProperty ("listen_target_gr", 7.5, nullptr);
    const auto uiBefore = processor->parameters.state["ui_web_config"].toString();

    // Thirty nines do not fit any built-in integer type, so the number must be refused rather than
    // wrapped.
    const juce::String overflow = "factory:" + juce::String::repeatedString ("9", 30);
    // After the prefix only plain digits of an existing index count: an empty number, a sign, a
    // trailing letter and a leading space are all refused, as are unknown user names and unknown
    // prefixes.
    for (const auto* id : { "factory:", "factory:-1", "factory:1x", "factory:32", "factory: 1", "user:absent", "other:1" })
    {
        SCOPED_TRACE (id);
        EXPECT_EQ (errorOf (call ("loadPreset", obj (juce::String (R"({"id":")") + id + "\"}"))), zh ("预设不存在"));
    }
    EXPECT_EQ (errorOf (call ("loadPreset", obj ("{\"id\":\"" + overflow + "\"}"))), zh ("预设不存在"));
    // This is 2^32 + 1; cut down to 32 bits it would become 1 and load a preset nobody asked for.
    EXPECT_EQ (errorOf (call ("loadPreset", obj (R"({"id":"factory:4294967297"})"))), zh ("预设不存在"));

    // Makes the state dirty first, so that the load has something to clear.
    call ("set", obj (R"({"id":"vca_threshold","value":-30})"));
    EXPECT_TRUE ((bool) call ("state")["dirty"]);
    const auto loaded = call ("loadPreset", obj (R"({"id":"factory:17"})"));
    ASSERT_EQ (errorOf (loaded), juce::String());
    EXPECT_EQ (loaded["preset"].toString(), PresetManager::getFactoryPreset (17).name);
    EXPECT_FALSE ((bool) loaded["dirty"]);
    EXPECT_EQ (value ("mode"), 2.0f);
    EXPECT_GT (value ("theme"), 0.5f);
    // Compared as text: the stored settings must be unchanged to the character, not merely
    // equivalent.
    EXPECT_EQ (processor->parameters.state["ui_web_config"].toString(), uiBefore);
    EXPECT_FALSE ((bool) processor->parameters.state["ui_history_visible"]);
    EXPECT_EQ ((double) processor->parameters.state["listen_target_gr"], 7.5);
    EXPECT_EQ (processor->parameters.state["ui_preset_name"].toString(), loaded["preset"].toString());
}

TEST_F (CompEditorTest, SavePresetChecksNamesAndOverwritesOnlyWhenAsked)
{
    open();
    // The limit is counted in characters, not bytes: 60 of these are 180 bytes in UTF-8 and are
    // accepted below, 61 are refused.
    const auto tooLong = juce::String::repeatedString (juce::String::fromUTF8 ("压"), 61);
    // JSON::toString quotes and escapes each name. Pasted in raw, the backslash in a\b would be
    // read as a JSON escape and the check would see another character.
    for (const auto& name : { juce::String ("  a/b  "), juce::String ("a\\b"), juce::String ("c:d"), juce::String ("   "), tooLong })
        EXPECT_EQ (errorOf (call ("savePreset", obj ("{\"name\":" + juce::JSON::toString (name) + "}"))), zh ("请输入不含路径符号的预设名称"))
            << name;

    const auto sixty = juce::String::repeatedString (juce::String::fromUTF8 ("压"), 60);
    EXPECT_EQ (errorOf (call ("savePreset", obj ("{\"name\":" + juce::JSON::toString (sixty) + "}"))), juce::String());

    setParam ("vca_threshold", -20.0f);
    const auto saved = call ("savePreset", obj (R"({"name":"  Mine  "})"));
    ASSERT_EQ (errorOf (saved), juce::String());
    // Surrounding spaces are trimmed before the name is used, for the file as well as for the
    // answer.
    EXPECT_EQ (saved["preset"].toString(), "Mine");
    EXPECT_FALSE ((bool) saved["dirty"]);

    // User presets come after the factory list, sorted (case ignored).
    call ("savePreset", obj (R"({"name":"Alpha"})"));
    // The answer to a save carries the refreshed preset list, so no separate query is needed.
    const auto list = call ("savePreset", obj (R"({"name":"beta"})"))["presets"];
    juce::StringArray users;
    for (const auto& p : *list.getArray())
        if ((bool) p["user"] && p["name"].toString() != sixty)
            users.add (p["name"].toString());
    // A case-sensitive sort would give Alpha, Mine, beta.
    EXPECT_EQ (users.joinIntoString ("|"), "Alpha|beta|Mine");
    // The four are the 60-character name, Mine, Alpha and beta.
    EXPECT_EQ ((int) list.size(), PresetManager::getNumFactoryPresets() + 4);

    // A value different from the saved one, so that the final load shows whether the overwrite
    // really happened.
    setParam ("vca_threshold", -40.0f);
    EXPECT_EQ (errorOf (call ("savePreset", obj (R"({"name":"Mine"})"))), zh ("同名预设已存在，请更换名称"));
    // Only a boolean true permits overwriting; the text "yes" counts as not asked.
    EXPECT_EQ (errorOf (call ("savePreset", obj (R"({"name":"Mine","overwrite":"yes"})"))), zh ("同名预设已存在，请更换名称"));
    const auto over = call ("savePreset", obj (R"({"name":"Mine","overwrite":true})"));
    ASSERT_EQ (errorOf (over), juce::String());
    EXPECT_TRUE (over["presets"].isArray());

    // Moves away from both saved values, so the -40 read after the load can only come from the
    // file.
    setParam ("vca_threshold", -5.0f);
    ASSERT_EQ (errorOf (call ("loadPreset", obj (R"({"id":"user:Mine"})"))), juce::String());
    EXPECT_NEAR (value ("vca_threshold"), -40.0f, 1e-4);
}

TEST_F (CompEditorTest, AFailedOverwriteKeepsTheOldPreset)
{
    open();
    setParam ("vca_threshold", -20.0f);
    ASSERT_EQ (errorOf (call ("savePreset", obj (R"({"name":"Keep"})"))), juce::String());
    const auto file = PresetManager::getUserPresetDirectory().getChildFile ("Keep.comppreset");
    const auto before = file.loadFileAsString();

    // Writes past 100 bytes fail (as on a full disk): the new file never replaces the old one.
    setParam ("vca_threshold", -40.0f);
    // The current limit is kept because it applies to the whole process and has to be put back for
    // the tests that follow.
    rlimit saved {};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process when a write passes the limit. Ignored, the write
    // simply fails and the save can report it.
    const auto previousHandler = ::signal (SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered; a process without privileges could not raise the hard limit
    // again.
    small.rlim_cur = 100;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &small), 0);
    // The answer is checked only after limit and handler are restored, so that the test's own
    // output is not subject to the 100 bytes.
    const auto answer = call ("savePreset", obj (R"({"name":"Keep","overwrite":true})"));
    ::setrlimit (RLIMIT_FSIZE, &saved);
    ::signal (SIGXFSZ, previousHandler);
    EXPECT_EQ (errorOf (answer), zh ("预设保存失败"));
    EXPECT_EQ (file.loadFileAsString(), before);
}

TEST_F (CompEditorTest, MetersHoldTheirPeakThenFallAbout250MsAfterTheAudioStops)
{
    open();
    call ("initialize");
    processor->prepareToPlay (48000.0, 480); // 10 ms blocks
    // Ten blocks of a sine with peak 0.5, which is 20 log10(0.5) = -6.02 dB.
    play (0.1, [] (int i) { return 0.5f * (float) std::sin (i * 0.05); });
    auto frame = editor->nextFrame();
    EXPECT_NEAR ((double) frame["meter"]["input"], -6.02, 0.1);
    // Timed by the frames' own clock: the peak was taken at this frame.
    const auto stopped = (double) frame["meter"]["time"];

    // -1 stands for "has not fallen": if the loop runs out after five seconds, the check for at
    // least 250 fails.
    double fell = -1.0, lastHeld = 0.0;
    while (juce::Time::getMillisecondCounterHiRes() - stopped < 5000.0)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        frame = editor->nextFrame();
        const auto at = (double) frame["meter"]["time"] - stopped;
        // -100 is the value a meter shows at rest, so reaching it marks the fall.
        if ((double) frame["meter"]["input"] <= -100.0)
        {
            fell = at;
            break;
        }
        lastHeld = at;
        EXPECT_NEAR ((double) frame["meter"]["input"], -6.02, 0.1);
    }
    // Held for 250 ms, and fallen at the first frame after that (however late a busy machine
    // makes the frames come).
    EXPECT_GE (fell, 250.0);
    // Together with the check above this brackets the hold time: the last frame that showed the
    // peak came before 250 ms, the first without it at 250 ms or later.
    EXPECT_LT (lastHeld, 250.0);
    EXPECT_EQ ((double) frame["meter"]["output"], -100.0);
    EXPECT_EQ ((double) frame["meter"]["gr"], 0.0);
}

TEST_F (CompEditorTest, UndoAndAbRestoreValuesAndKeepTheTheme)
{
    open();
    // begin and end enclose the change, so a single undo takes the ratio from 8 back to 2.
    call ("begin");
    call ("set", obj (R"({"id":"vca_ratio","value":8})"));
    call ("end");
    EXPECT_TRUE ((bool) call ("state")["canUndo"]);
    call ("undo");
    EXPECT_NEAR (value ("vca_ratio"), 2.0f, 1e-4);
    call ("redo");
    EXPECT_NEAR (value ("vca_ratio"), 8.0f, 1e-4);

    // "A" while A is active only closes the open gestures.
    call ("ab", obj (R"({"slot":"A"})"));
    {
        // The inner block limits the counter's life, so the gestures of the slot switches below
        // are not counted.
        GestureCounter gestures (*processor);
        // No "end" follows, so this set leaves its gesture open for the "ab" call to close.
        call ("set", obj (R"({"id":"vca_ratio","value":6})"));
        const auto before = editor->soundParameters();
        call ("ab", obj (R"({"slot":"A"})"));
        EXPECT_EQ (gestures.begun, 1);
        EXPECT_EQ (gestures.ended, 1);
        EXPECT_FALSE (editor->hasOpenGestures());
        EXPECT_EQ (editor->soundParameters(), before);
        // An unknown slot is not reported as an error.
        EXPECT_EQ (errorOf (call ("ab", obj (R"({"slot":"C"})"))), juce::String());
        // Puts 8 back into slot A, the value expected after the trip to B and back.
        call ("set", obj (R"({"id":"vca_ratio","value":8})"));
    }

    call ("ab", obj (R"({"slot":"B"})"));
    EXPECT_EQ (call ("state")["ab"].toString(), "B");
    // Changed while B is active. Returning to A must bring back the ratio but leave the theme
    // dark, since the theme is not part of what the slots hold.
    call ("ui", obj (R"({"theme":"dark"})"));
    call ("ab", obj (R"({"slot":"A"})"));
    EXPECT_NEAR (value ("vca_ratio"), 8.0f, 1e-4);
    EXPECT_GT (value ("theme"), 0.5f);
}

} // namespace

namespace {

TEST (CompPageArchive, ServesThePageFilesByNameWithTheirTypes)
{
    // Starts at -1 so that the checks show the lookup wrote it, both the size on success and the 0
    // for an unknown name.
    int size = -1;
    EXPECT_NE (TovelCompWebAssets::getNamedResource ("tovelcompui_zip", size), nullptr);
    EXPECT_EQ (size, TovelCompWebAssets::tovelcompui_zipSize);
    EXPECT_EQ (juce::String (TovelCompWebAssets::getNamedResourceOriginalFilename ("tovelcompui_zip")), "tovel-comp-ui.zip");
    EXPECT_EQ (TovelCompWebAssets::getNamedResource ("tovelcompui", size), nullptr);
    EXPECT_EQ (size, 0);

    const auto& settings = tovel::shell::shellSettings (tovel::shell::Product::comp);
    const auto get = [&settings] (const char* path) {
        return tovel::shell::resource (path, TovelCompWebAssets::tovelcompui_zip, (std::size_t) TovelCompWebAssets::tovelcompui_zipSize, settings);
    };
    // "/" is answered with the page itself, and a query string is ignored when the file is looked
    // up. Names must match exactly: a capital letter, a path with ".." and an unknown file all
    // give no resource.
    const struct
    {
        const char* path;
        const char* mime; // nullptr: no resource
    } cases[] = {
        { "/", "text/html" },
        { "/index.html?x=1", "text/html" },
        { "/app.js", "text/javascript" },
        { "/comp.css", "text/css" },
        { "/shared/reverb.css", "text/css" },
        { "/tovel-compat.js", "text/javascript" },
        { "/tovel-compat.css", "text/css" },
        { "/tovel-dialog-base.css", "text/css" },
        { "/parameter-schema.json", "application/json" },
        { "/Index.html", nullptr },
        { "/../index.html", nullptr },
        { "/page.css", nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        const auto r = get (c.path);
        // An ASSERT, so that a mismatch stops the test here.
        ASSERT_EQ (r.has_value(), c.mime != nullptr);
        if (r)
        {
            EXPECT_EQ (r->mimeType, c.mime);
        }
    }

    // The sample state the preview double reads has every editable value and its schema.
    const auto sample = get ("/parameter-schema.json");
    // The length is passed because the resource is a byte array with no guaranteed terminating
    // zero.
    const auto json = juce::JSON::parse (juce::String::fromUTF8 ((const char*) sample->data.data(), (int) sample->data.size()));
    EXPECT_EQ (json["values"].getDynamicObject()->getProperties().size(), 34);
    EXPECT_EQ (json["schema"].getDynamicObject()->getProperties().size(), 34);
}

} // namespace
