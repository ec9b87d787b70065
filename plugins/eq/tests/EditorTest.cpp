// The equaliser editor through the native-function body the page calls, over a real
// processor, with no view: the command table, undo steps, snapshots, construction and frames.
#include "EditorWebView.h"
#include "PageResources.h"
#include "PresetManager.h"
#include "TovelEqWebEditor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace juce {
// Declared by hand so that pumpMessages can call it; the includes above are not relied on for it.
// With true it returns false as soon as no message is waiting, instead of blocking.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace {

// Needed for the Chinese messages: a juce::String built straight from a char pointer expects plain
// ASCII, so the UTF-8 bytes must be decoded explicitly before they can equal the editor's text.
juce::String zh (const char* s) { return juce::String::fromUTF8 (s); }

// Runs the message loop on the test's own thread for the whole of ms, even if the queue empties
// early, so work that gets posted late is still delivered. The 2 ms sleep keeps an idle queue from
// spinning.
void pumpMessages (int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
    while (std::chrono::steady_clock::now() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
}

// Text that does not parse becomes a void value rather than a failure, so a typo in a literal
// shows up only as an unexpected answer from the command.
juce::var json (const char* text) { return juce::JSON::parse (juce::String::fromUTF8 (text)); }

// Gives each test its own home folder, preferences folder and processor. The editor is not built
// here but by open(), so a test can first put state into the processor or a file into the
// preferences folder and see what construction makes of it.
class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile only picks an unused name, so the folder has to be created. The prefs
        // folder inside it is left missing on purpose: several tests check that no preferences
        // file exists until something saves one.
        home = juce::File::createTempFile ("eq-editor");
        home.createDirectory();
        prefsDir = home.getChildFile ("prefs");
        // Copied into a string before setenv runs, because the pointer from getenv may not stay
        // valid once the environment changes.
        oldHome = std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "";
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::setenv ("TOVEL_TEST_PREFERENCES_DIR", prefsDir.getFullPathName().toRawUTF8(), 1);
        // Built after both variables are set, so anything looked up through them during
        // construction already lands in the temporary folders.
        processor = std::make_unique<TovelXe7AudioProcessor>();
    }

    void TearDown() override
    {
        // The editor was built on a reference to the processor, so it has to go first. The folder
        // is deleted last because closing an editor can still write a pending scale to the
        // preferences file.
        editor.reset();
        processor.reset();
        home.deleteRecursively();
        ::setenv ("HOME", oldHome.toRawUTF8(), 1);
    }

    // Assigning over an open editor would construct the new one before the old one is destroyed,
    // with both on the same processor. Tests that reopen therefore call editor.reset() first.
    TovelEqWebEditor& open()
    {
        editor = std::make_unique<TovelEqWebEditor> (*processor);
        return *editor;
    }

    // Sends a command the way the page does, as a name and one data value. It needs open() to have
    // run. The default argument is evaluated for each call, so no two calls share the same empty
    // object.
    juce::var call (const juce::String& command, const juce::var& data = juce::var (new juce::DynamicObject()))
    {
        return editor->invokeNative ({ command, data });
    }

    // Reads the parameter in its real unit, such as Hz or dB, not as the host's 0 to 1 value. The
    // id must exist, since the pointer is used unchecked.
    float value (const juce::String& id) { return processor->getParameterTree().getRawParameterValue (id)->load(); }
    void setValue (const juce::String& id, float v)
    {
        // Takes a real-unit value and converts it to the 0 to 1 form the host interface expects.
        // Going through the notifying call means listeners hear the change as they would from a
        // host.
        auto* p = processor->getParameterTree().getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (v));
    }
    juce::File prefsFile() { return prefsDir.getChildFile ("Tovel EQ.json"); }

    juce::File home, prefsDir;
    juce::String oldHome;
    std::unique_ptr<TovelXe7AudioProcessor> processor;
    // Declared after the processor it refers to, so the reverse order of member destruction also
    // removes it first.
    std::unique_ptr<TovelEqWebEditor> editor;
};

// An answer without an "error" property, including a plain true, gives an empty string. That is
// why "" stands for success throughout these tests.
juce::String errorOf (const juce::var& answer) { return answer.getProperty ("error", {}).toString(); }

// All rows run in order on one editor, so what a row changes stays for the later ones. Band 1 is
// the only band present, which makes band 2 the nearest absent one.
TEST_F (EditorTest, CommandTable)
{
    open();
    call ("initialize");
    call ("addBand", json (R"({"freq": 1000})")); // band 1 exists

    struct Row
    {
        const char* command;
        const char* data; // JSON
        const char* error; // "" = success
    };
    // Some rows sit on an edge. The presets run from 0 to 17, so 18 is one past the end, and
    // 4294967296 is 2 to the power 32, which would turn into 0 and load the first preset if cut to
    // 32 bits. In the setMany rows band1_gain is valid and only its neighbour is wrong. The
    // deleteBand row with gain 30 names an absent band yet reports the parameter, so the gain is
    // checked even there.
    const Row rows[] = {
        { "schema", "{}", "未知请求" },
        { "audition", R"({"active": 1})", "监听状态无效" },
        { "audition", R"({"active": true, "band": 2.5})", "监听频段无效" },
        { "audition", R"({"active": true, "band": 25})", "监听频段不存在" },
        { "audition", R"({"active": true, "band": 2})", "监听频段不存在" },
        { "audition", R"({"active": false})", "" },
        { "linearQuality", R"({"quality": 1.5})", "线性相位精度档位无效" },
        { "linearQuality", R"({"quality": 3})", "线性相位精度档位无效" },
        { "linearQuality", R"({"quality": "1"})", "线性相位精度档位无效" },
        { "set", R"({"id": "theme", "value": 1})", "参数无效或超出范围" },
        { "set", R"({"id": "gain_range", "value": 1})", "参数无效或超出范围" },
        { "set", R"({"id": "nothing", "value": 1})", "参数无效或超出范围" },
        { "set", R"({"id": "band1_freq", "value": 19.9})", "参数无效或超出范围" },
        { "set", R"({"id": "band1_freq", "value": "1000"})", "参数无效或超出范围" },
        { "set", R"([1, 2])", "参数无效或超出范围" },
        { "setMany", R"({"values": [1]})", "参数批次无效" },
        { "setMany", R"({"values": {"band1_gain": 3, "band1_freq": 30000}})", "参数批次超出范围" },
        { "setMany", R"({"values": {"band1_gain": 3, "theme": 1}})", "参数批次超出范围" },
        { "addBand", R"({"freq": 10})", "频段参数无效" },
        { "addBand", R"({"gain": 30})", "频段参数无效" },
        { "addBand", R"({"type": "x"})", "频段参数无效" },
        { "deleteBand", R"({"band": 0})", "频段不存在或已达到上限" },
        { "deleteBand", R"({"band": 2.5})", "频段不存在或已达到上限" },
        { "deleteBand", R"({"band": 3, "gain": 30})", "频段参数无效" },
        { "ab", R"({"slot": "a"})", "快照无效" },
        { "loadPreset", R"({"id": "factory:"})", "预设不存在" },
        { "loadPreset", R"({"id": "factory:1x"})", "预设不存在" },
        { "loadPreset", R"({"id": "factory:18"})", "预设不存在" },
        { "loadPreset", R"({"id": "factory:4294967296"})", "预设不存在" },
        { "loadPreset", R"({"id": "factory:-1"})", "预设不存在" },
        { "loadPreset", R"({"id": "user:nobody"})", "预设不存在" },
        { "loadPreset", R"({"id": "Default"})", "预设不存在" },
        { "savePreset", R"({"name": "   "})", "预设名称无效" },
        { "savePreset", R"({"name": "a/b"})", "预设名称无效" },
        { "savePreset", R"({"name": "a:b"})", "预设名称无效" },
        { "savePreset", R"({"name": ".hidden"})", "预设名称无效" },
        { "savePreset", "{\"name\": \"bell\\u0007\"}", "预设名称无效" },
        { "savePreset", R"({"name": 5})", "" },
        { "ui", "[]", "界面设置无效" },
        { "ui", R"({"theme": "blue"})", "主题无效" },
        { "ui", R"({"tips": "on"})", "界面选项无效" },
        { "ui", R"({"spectrumTilt": 2})", "频谱设置无效" },
        { "ui", R"({"spectrumRange": "90"})", "频谱设置无效" },
        { "ui", R"({"range": 13})", "量程无效" },
        { "ui", R"({"range": "12"})", "量程无效" },
        { "ui", R"({"scale": 0.8})", "缩放无效" },
        { "ui", R"({"range": 12.7})", "" },
        { "ui", R"({"spectrumGrab": "yes"})", "" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.command) + " " + juce::String::fromUTF8 (row.data));
        const auto before = editor->soundValues();
        const auto answer = call (row.command, json (row.data));
        EXPECT_EQ (errorOf (answer), zh (row.error));
        // A refused command must leave the sound untouched, so a setMany batch may not apply its
        // valid half before failing. Rows that succeed are not compared, since they may change
        // something.
        if (*row.error != 0)
        {
            EXPECT_EQ (editor->soundValues(), before);
        }
    }

    // The row that saved the number 5 as a name succeeded and stored it as the text "5", so the
    // same name given as a string is now a duplicate.
    EXPECT_EQ (errorOf (call ("savePreset", json (R"({"name": "5"})"))), zh ("同名预设已存在"));
    // 61 characters that are 3 bytes each.
    juce::String long61 = juce::String::repeatedString (zh ("音"), 61);
    auto data = juce::var (new juce::DynamicObject());
    data.getDynamicObject()->setProperty ("name", long61);
    EXPECT_EQ (errorOf (call ("savePreset", data)), zh ("预设名称无效"));
    // The limit counts characters, not bytes: 61 are refused while 60, which take 180 bytes in
    // UTF-8, are accepted. data refers to one shared object, so changing its property is enough to
    // change what the next call sends.
    data.getDynamicObject()->setProperty ("name", long61.dropLastCharacters (1));
    EXPECT_EQ (errorOf (call ("savePreset", data)), "");

    // A call without exactly two arguments never reaches a command.
    EXPECT_EQ (errorOf (editor->invokeNative ({ "state" })), zh ("无效请求"));
    EXPECT_EQ (errorOf (editor->invokeNative ({ "state", {}, {} })), zh ("无效请求"));
}

TEST_F (EditorTest, SetSnapsAndBandCommandsChooseTheirShapes)
{
    open();
    call ("initialize");
    // The frequency step is 1, so 1000.4 is accepted and stored as 1000. Band 2 is not present
    // yet, and setting its frequency does not make it so: the second addBand below still receives
    // number 2.
    EXPECT_EQ (call ("set", json (R"({"id": "band2_freq", "value": 1000.4})")), juce::var (true));
    EXPECT_EQ (value ("band2_freq"), 1000.0f);

    struct Row
    {
        const char* data;
        int type;
        float gain;
    };
    // Without a type the frequency chooses it: 30 Hz gives type 3, 12000 Hz gives 2, and 500 Hz or
    // no frequency gives 0. The third row asks for type 9 and gain 6 but ends with type 4 and gain
    // 0, so a requested gain is not kept for every type.
    const Row rows[] = {
        { R"({"freq": 30})", 3, 0.0f },
        { R"({"freq": 12000, "gain": 3})", 2, 3.0f },
        { R"({"freq": 1000, "gain": 6, "type": 9})", 4, 0.0f },
        { R"({"freq": 500, "gain": -4})", 0, -4.0f },
        { R"({})", 0, 0.0f },
    };
    for (int i = 0; i < (int) std::size (rows); ++i)
    {
        const auto answer = call ("addBand", json (rows[i].data));
        const int n = answer.getProperty ("selected", 0);
        // Bands are handed out from 1 upwards, so the row index plus one is the expected number.
        EXPECT_EQ (n, i + 1);
        EXPECT_EQ ((int) value (Params::IDs::bandType (n)), rows[i].type) << rows[i].data;
        EXPECT_EQ (value (Params::IDs::bandGain (n)), rows[i].gain) << rows[i].data;
        // Both parameters are switches worth 0 or 1, so a sum of 2 means that both are on.
        EXPECT_EQ (value (Params::IDs::bandPresent (n)) + value (Params::IDs::bandEnabled (n)), 2.0f);
        EXPECT_TRUE (answer["frame"]["curves"].hasProperty (juce::String (n)));
    }
    // addBand changes several parameters; each gesture it opened for them must be closed again by
    // the time it answers.
    EXPECT_FALSE (editor->hasOpenGestures());

    const auto deleted = call ("deleteBand", json (R"({"band": 20})")); // absent: still answered
    // -1 means that no band is selected.
    EXPECT_EQ ((int) deleted["selected"], -1);
    // The five rows above took bands 1 to 5, so these 19 calls fill 6 to 24 and the next one finds
    // no free band.
    for (int n = 6; n <= 24; ++n)
        call ("addBand");
    EXPECT_EQ (errorOf (call ("addBand")), zh ("频段不存在或已达到上限"));

    // Dynamics on in linear phase end the band's legacy status.
    processor->getParameterTree().state.setProperty (Params::StateProps::linearPhaseLegacyMask, 0b110, nullptr);
    setValue (Params::IDs::eqMode, 1);
    call ("set", json (R"({"id": "band2_dynamic", "value": 1})"));
    // Bit n - 1 stands for band n. The mask 0b110 marks bands 2 and 3; turning on the dynamics of
    // band 2 clears bit 1 and leaves 0b100, so band 3 keeps its status.
    EXPECT_EQ (processor->getLinearLegacyMask(), 0b100);
}

// Two undo steps are built here: first the addBand, then everything between "begin" and "end". The
// undo calls take them back in reverse order.
TEST_F (EditorTest, ADragAndAnAddBandEachUndoInOneStep)
{
    open();
    call ("initialize");
    call ("addBand", json (R"({"freq": 800})"));
    const float start = value ("band1_freq");

    EXPECT_EQ (call ("begin"), juce::var (true));
    for (auto f : { 900, 1100, 1400 })
    {
        auto data = json (R"({"id": "band1_freq"})");
        data.getDynamicObject()->setProperty ("value", f);
        call ("set", data);
    }
    call ("setMany", json (R"({"values": {"band1_gain": 4, "band1_q": 2}})"));
    // The gestures stay open across separate calls until "end", which is what joins the three
    // frequency moves and the setMany into a single step.
    EXPECT_TRUE (editor->hasOpenGestures());
    const auto ended = call ("end");
    EXPECT_FALSE (editor->hasOpenGestures());
    EXPECT_TRUE (ended.hasProperty ("schema"));
    EXPECT_EQ (value ("band1_freq"), 1400.0f);

    auto undone = call ("undo");
    // One undo goes from 1400 straight back to the 800 set by addBand, skipping 900 and 1100, and
    // takes the gain and Q of the setMany back with it. The band itself stays present.
    EXPECT_EQ (value ("band1_freq"), start);
    EXPECT_EQ (value ("band1_gain"), 0.0f);
    EXPECT_EQ (value ("band1_q"), 1.0f);
    EXPECT_TRUE ((bool) undone["canRedo"]);
    EXPECT_EQ (value ("band1_present"), 1.0f);

    call ("undo"); // the whole "addBand"
    EXPECT_EQ (value ("band1_present"), 0.0f);
    EXPECT_EQ (value ("band1_freq"), Params::Defaults::FREQUENCIES[0]);
    // A single redo brings back only the addBand, so the frequency is 800 and not the 1400 reached
    // by the drag.
    call ("redo");
    EXPECT_EQ (value ("band1_present"), 1.0f);
    EXPECT_EQ (value ("band1_freq"), 800.0f);
}

TEST_F (EditorTest, Snapshots)
{
    // Set before the editor opens, so the first answer shows that the preset name is taken from
    // the processor's state.
    processor->getParameterTree().state.setProperty ("ui_preset_name", "Mine", nullptr);
    open();
    const auto answer = call ("initialize");
    EXPECT_EQ (answer["preset"].toString(), "Mine");
    EXPECT_FALSE ((bool) answer["dirty"]);
    EXPECT_EQ (answer["ab"].toString(), "A");

    const auto& values = answer["values"];
    EXPECT_EQ (values.getDynamicObject()->getProperties().size(), 369);
    // These two parameters are left out of both values and schema, in line with "set", which
    // refuses them as ids.
    EXPECT_FALSE (values.hasProperty ("theme"));
    EXPECT_FALSE (values.hasProperty ("gain_range"));
    const auto& schema = answer["schema"];
    EXPECT_EQ (schema.getDynamicObject()->getProperties().size(), 369);
    EXPECT_FALSE (schema.hasProperty ("theme"));
    const auto freq = schema["band7_freq"];
    EXPECT_EQ ((double) freq["min"], 20.0);
    EXPECT_EQ ((double) freq["max"], 20000.0);
    EXPECT_EQ ((double) freq["step"], 1.0);
    EXPECT_EQ ((double) freq["skew"], 0.25);
    EXPECT_EQ (juce::JSON::toString (schema["band1_placement"]["choices"], true), R"(["Stereo", "Left", "Right", "Mid", "Side"])");
    EXPECT_FALSE (schema["band1_enabled"].hasProperty ("choices"));

    const auto& presets = *answer["presets"].getArray();
    ASSERT_EQ (presets.size(), 18);
    EXPECT_EQ (presets[0]["id"].toString(), "factory:0");
    EXPECT_EQ (presets[0]["name"].toString(), "Default");
    EXPECT_EQ (presets[17]["id"].toString(), "factory:17");
    EXPECT_EQ (presets[17]["name"].toString(), "Linear Phase Master");

    // Saved out of order to pin down the sorting. Ignoring case puts "a" before "B 9", and
    // comparing digits as numbers puts 9 before 10; a plain character comparison would place "b
    // 10" ahead of "B 9". User presets follow the 18 factory ones, hence indices 18 to 20.
    call ("savePreset", json (R"({"name": "b 10"})"));
    call ("savePreset", json (R"({"name": "B 9"})"));
    const auto saved = call ("savePreset", json (R"({"name": "a"})"));
    const auto& all = *saved["presets"].getArray();
    ASSERT_EQ (all.size(), 21);
    EXPECT_EQ (all[18]["id"].toString(), "user:a");
    EXPECT_EQ (all[19]["id"].toString(), "user:B 9");
    EXPECT_EQ (all[20]["id"].toString(), "user:b 10");
    EXPECT_EQ (saved["preset"].toString(), "a");

    // dirty: exact values, the legacy mask and the quality count; the theme does not.
    auto dirty = [this] { return (bool) call ("state")["dirty"]; };
    call ("set", json (R"({"id": "band3_freq", "value": 700})"));
    EXPECT_TRUE (dirty());
    // 500 is the value the band had when the preset was saved. Returning to it clears the flag, so
    // dirty comes from comparing values and not from remembering that something was touched.
    call ("set", json (R"({"id": "band3_freq", "value": 500})"));
    EXPECT_FALSE (dirty());
    call ("ui", json (R"({"theme": "dark"})"));
    EXPECT_FALSE (dirty());
    // 1.0 is accepted because it is a whole number, although it is not written as an integer; the
    // command table shows 1.5 being refused.
    call ("linearQuality", json (R"({"quality": 1.0})"));
    EXPECT_TRUE (dirty());
    EXPECT_EQ ((int) call ("state")["linearQuality"], 1);

    const auto loaded = call ("loadPreset", json (R"({"id": "factory:17"})"));
    EXPECT_FALSE ((bool) loaded["dirty"]);
    EXPECT_EQ (loaded["preset"].toString(), "Linear Phase Master");
    EXPECT_EQ (value (Params::IDs::theme), 1.0f); // the theme stays as it was
    EXPECT_EQ (processor->getParameterTree().state.getProperty ("ui_preset_name").toString(), "Linear Phase Master");
    EXPECT_EQ (call ("loadPreset", json (R"({"id": "user:B 9"})"))["preset"].toString(), "B 9");

    // A copy of ui changed by the page does not reach the editor.
    auto ui = call ("state")["ui"];
    ui.getDynamicObject()->setProperty ("language", "fr");
    EXPECT_EQ (editor->getUiConfig()["language"].toString(), "en");

    // The first "ab" to B keeps the sound so far in A.
    call ("set", json (R"({"id": "band3_gain", "value": 5})"));
    EXPECT_EQ (call ("ab", json (R"({"slot": "B"})"))["ab"].toString(), "B");
    // Coming back to A must restore the gain of 5 that was set just before leaving it. The theme
    // is not part of what the slots exchange.
    call ("ab", json (R"({"slot": "A"})"));
    EXPECT_EQ (value ("band3_gain"), 5.0f);
    EXPECT_EQ (value (Params::IDs::theme), 1.0f);
}

// Unlike setMany, "ui" is not all or nothing: the call reports the bad language, yet the theme
// before it has already reached both the settings and the parameter.
TEST_F (EditorTest, UiKeepsKeysAppliedBeforeAFailingOne)
{
    open();
    call ("initialize");
    EXPECT_EQ (errorOf (call ("ui", json (R"({"theme": "dark", "language": "fr"})"))), zh ("界面选项无效"));
    EXPECT_EQ (editor->getUiConfig()["theme"].toString(), "dark");
    EXPECT_EQ (value (Params::IDs::theme), 1.0f);
    EXPECT_FALSE (prefsFile().exists()); // neither store written

    const auto ok = call ("ui", json (R"({"spectrumResolution": 3, "pianoRoll": true, "language": "zh"})"));
    EXPECT_EQ (errorOf (ok), "");
    EXPECT_EQ (processor->getEngine().getAnalyser().getResolution(), 3);
    auto stored = juce::JSON::parse (prefsFile());
    EXPECT_EQ (stored["language"].toString(), "zh");
    EXPECT_TRUE ((bool) stored["pianoRoll"]);
    // The instance keeps its settings as JSON text inside one state property, so the text has to
    // be parsed before a key can be read.
    EXPECT_TRUE (juce::JSON::parse (processor->getParameterTree().state.getProperty ("ui_web_config").toString())["pianoRoll"]);

    // A preferences folder that cannot be written: only "ui" reports it.
    prefsFile().deleteFile();
    prefsDir.deleteRecursively();
    // A plain file in place of the folder makes the write fail for whichever user runs the test,
    // whereas permission bits would not stop an administrator.
    prefsDir.replaceWithText ("a file where the folder should be");
    EXPECT_EQ (errorOf (call ("ui", json (R"({"language": "en"})"))), zh ("界面偏好保存失败，请检查用户目录权限"));
}

// Each row opens a fresh editor on a chosen pair of stores. Where both hold a key the preferences
// file wins, as with language "en" over "zh", and an unusable value falls back to its default
// without affecting its neighbours.
TEST_F (EditorTest, ConstructionMergesTheTwoStores)
{
    struct Row
    {
        const char* instance; // ui_web_config, nullptr = missing
        const char* preferences; // file content, nullptr = none
        float themeParameter;
        int width, height;
        const char* expect; // JSON of keys that must match
    };
    // The size is 1100 by 750 times the scale, which is held between 0.85 and 1.5. A stored 3
    // becomes 1.5 and gives 1650 by 1125; a stored 0.5 becomes 0.85 and gives 935 by 637.5,
    // rounded to 638. Without a theme in the file the parameter decides it, so 1 reads as "dark".
    // spectrumGrab opens as false even when both stores say true.
    const Row rows[] = {
        { nullptr, nullptr, 0.0f, 1100, 750,
          R"({"language": "en", "scale": 1.0, "tips": "follow", "range": 12, "spectrumRange": 90, "spectrumResolution": 2,
              "spectrumSpeed": 1, "spectrumTilt": 0, "spectrum": true, "theme": "light", "spectrumGrab": false, "pianoRoll": false})" },
        { "[1, 2]", "", 1.0f, 1100, 750, R"({"language": "en", "theme": "dark"})" },
        { R"({"scale": 3})", nullptr, 0.0f, 1650, 1125, R"({"scale": 1.5})" },
        { R"({"scale": 0.5})", nullptr, 0.0f, 935, 638, R"({"scale": 0.85})" },
        { R"({"scale": "big"})", nullptr, 0.0f, 1100, 750, R"({"scale": 1.0})" },
        { R"({"tips": "on", "spectrumRange": 75, "spectrumResolution": 2.5})", nullptr, 0.0f, 1100, 750,
          R"({"tips": "follow", "spectrumRange": 90, "spectrumResolution": 2})" },
        { R"({"tips": "off", "spectrumGrab": true})", R"({"spectrumGrab": true})", 0.0f, 1100, 750,
          R"({"tips": "off", "spectrumGrab": false})" },
        { R"({"language": "zh"})", R"({"theme": "dark", "language": "en", "scale": 1.2})", 0.0f, 1320, 900,
          R"({"theme": "dark", "language": "en", "scale": 1.2})" },
        { nullptr, "{ not json", 0.0f, 1100, 750, R"({"language": "en"})" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.instance ? row.instance : "-") + " / " + (row.preferences ? row.preferences : "-"));
        // The old editor must be gone before its processor is replaced. Deleting the folder then
        // keeps the previous row's file from leaking into this one.
        editor.reset();
        processor = std::make_unique<TovelXe7AudioProcessor>();
        prefsDir.deleteRecursively();
        if (row.instance != nullptr)
            processor->getParameterTree().state.setProperty ("ui_web_config", row.instance, nullptr);
        // A null pointer means no file, while an empty string still creates an empty one; the two
        // cases must both open with defaults.
        if (row.preferences != nullptr)
        {
            prefsDir.createDirectory();
            prefsFile().replaceWithText (row.preferences);
        }
        setValue (Params::IDs::theme, row.themeParameter);

        open();
        EXPECT_EQ (editor->getWidth(), row.width);
        EXPECT_EQ (editor->getHeight(), row.height);
        const auto ui = call ("state")["ui"];
        const auto expect = json (row.expect);
        for (const auto& [key, expected] : expect.getDynamicObject()->getProperties())
        {
            // Numbers are compared by value because their JSON text may differ, for example 12
            // against 12.0. Everything else is compared as text.
            if (tovel::shell::number (expected))
                EXPECT_EQ ((double) ui[key], (double) expected) << key.toString();
            else
                EXPECT_EQ (juce::JSON::toString (ui[key]), juce::JSON::toString (expected)) << key.toString();
        }
        EXPECT_EQ (value (Params::IDs::theme), row.themeParameter); // the file's theme leaves the parameter alone
        // The instance now holds the merged settings; the file is not written by opening.
        EXPECT_EQ (juce::JSON::toString (juce::JSON::parse (processor->getParameterTree().state.getProperty ("ui_web_config").toString())),
                   juce::JSON::toString (ui));
        if (row.preferences == nullptr)
        {
            EXPECT_FALSE (prefsFile().exists());
        }
    }
}

TEST_F (EditorTest, HostResizeWritesTheScaleOnceLater)
{
    open();
    editor->setSize (1210, 825); // before the page is ready: only the view moves
    EXPECT_FALSE (editor->isResizeSaveDue());
    editor->setSize (1100, 750);
    call ("initialize");
    // The width alone would give 1320 / 1100 = 1.2, but the unchanged height gives 750 / 750 = 1.0
    // and holds the scale there, so there is nothing new to save.
    editor->setSize (1320, 750); // s = 1.0, already stored
    EXPECT_FALSE (editor->isResizeSaveDue());

    editor->setSize (1210, 825);
    EXPECT_NEAR ((double) editor->getUiConfig()["scale"], 1.1, 1e-9);
    EXPECT_TRUE (editor->isResizeSaveDue());
    // The save is due but its delay has not run out, so this tick must not write yet. The 200 ms
    // sleep that follows is longer than the delay.
    editor->tick();
    EXPECT_FALSE (prefsFile().exists());
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    editor->tick();
    ASSERT_TRUE (prefsFile().exists());
    EXPECT_NEAR ((double) juce::JSON::parse (prefsFile())["scale"], 1.1, 1e-9);
    const auto written = prefsFile().getLastModificationTime();
    // Stamping the file with an old date makes a second write visible: it would replace the date,
    // while two writes close together might show the same time.
    prefsFile().setLastModificationTime (juce::Time (2000, 0, 1, 0, 0));
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    editor->tick();
    EXPECT_EQ (prefsFile().getLastModificationTime(), juce::Time (2000, 0, 1, 0, 0)); // once
    (void) written;

    // Closed within 180 ms of a resize: both stores still get the new scale.
    editor->setSize (1320, 900);
    // Destroying the editor without another tick must flush the pending scale, 1320 / 1100 = 1.2.
    // The processor outlives it, so its state can still be read afterwards.
    editor.reset();
    EXPECT_NEAR ((double) juce::JSON::parse (prefsFile())["scale"], 1.2, 1e-9);
    EXPECT_NEAR ((double) juce::JSON::parse (processor->getParameterTree().state.getProperty ("ui_web_config").toString())["scale"], 1.2, 1e-9);
}

TEST_F (EditorTest, ScaleAskedForInsideAPageCallResizesAfterTheAnswer)
{
    open();
    call ("initialize");
    EXPECT_EQ (errorOf (call ("ui", json (R"({"scale": 1.2})"))), "");
    EXPECT_EQ (editor->getWidth(), 1100); // not inside the call
    // The resize is waiting in the message queue, so it happens only once messages are dispatched.
    // Then 1100 by 750 times 1.2 gives 1320 by 900.
    pumpMessages (100);
    EXPECT_EQ (editor->getWidth(), 1320);
    EXPECT_EQ (editor->getHeight(), 900);
}

TEST_F (EditorTest, TimerFrames)
{
    open();
    EXPECT_TRUE (editor->tick().isVoid()); // nothing before "initialize"
    call ("initialize");
    call ("addBand", json (R"({"freq": 1000})"));
    call ("addBand", json (R"({"freq": 2000})"));
    call ("addBand", json (R"({"freq": 3000})"));
    // Removing the middle band leaves 1 and 3. The remaining bands keep their numbers, which the
    // per-band keys in the frames below rely on.
    call ("deleteBand", json (R"({"band": 2})"));
    processor->updateTrackProperties ({ juce::String ("Lead vox"), {} });

    for (int i = 1; i <= 9; ++i)
    {
        const auto f = editor->tick();
        ASSERT_TRUE (f.isObject());
        // The full state comes with ticks 3, 6 and 9 only; the others carry just the frame data.
        EXPECT_EQ (f.hasProperty ("state"), i % 3 == 0) << i;
        // Timer frames leave the curves empty here, although the addBand replies do carry them.
        EXPECT_EQ (f["curves"].getDynamicObject()->getProperties().size(), 0);
        for (const auto* key : { "dynamicReduction", "dynamicDetector", "dynamicThreshold", "dynamicReady" })
        {
            const auto& props = f[key].getDynamicObject()->getProperties();
            ASSERT_EQ (props.size(), 2) << key;
            EXPECT_EQ (props.getName (0).toString(), "1");
            EXPECT_EQ (props.getName (1).toString(), "3");
        }
        EXPECT_EQ (f["spectrum"].getArray()->size(), 0); // no analysis yet
        EXPECT_EQ (f["trackName"].toString(), "Lead vox");
    }
    // Hidden view: no frames, but an audition still ends.
    editor->getPageBridge().setBrowserVisible (false);
    call ("audition", json (R"({"active": true, "band": 3})"));
    // The engine counts bands from 0, so band 3 is stored as 2, and -1 means that nothing is
    // auditioned.
    EXPECT_EQ (processor->getEngine().auditionBand.load(), 2);
    EXPECT_TRUE (editor->tick().isVoid());
    // The audition is not renewed during this wait of just over a second, so the next tick has to
    // end it even though a hidden view gets no frame.
    std::this_thread::sleep_for (std::chrono::milliseconds (1050));
    editor->tick();
    EXPECT_EQ (processor->getEngine().auditionBand.load(), -1);
}

TEST_F (EditorTest, LatenciesFollowTheSampleRate)
{
    struct Row
    {
        double rate;
        int latencies[3];
        double reported;
    };
    // A rate of 0 stands for a processor that was never prepared; the editor then reports 48000
    // and the latencies that belong to it. The first quality costs 5120 samples at each rate,
    // while the other two grow at 96000.
    const Row rows[] = {
        { 0.0, { 5120, 272162, 544418 }, 48000.0 },
        { 44100.0, { 5120, 272162, 544418 }, 44100.0 },
        { 48000.0, { 5120, 272162, 544418 }, 48000.0 },
        { 96000.0, { 5120, 544418, 1088930 }, 96000.0 },
    };
    for (const auto& row : rows)
    {
        editor.reset();
        processor = std::make_unique<TovelXe7AudioProcessor>();
        if (row.rate > 0.0)
        {
            // prepareToPlay does not itself store the rate in the JUCE base class, so it is set
            // first for code that asks the processor for its sample rate.
            processor->setRateAndBufferSizeDetails (row.rate, 512);
            processor->prepareToPlay (row.rate, 512);
        }
        open();
        const auto f = call ("initialize")["frame"];
        for (int q = 0; q < 3; ++q)
            EXPECT_EQ ((int) f["linearLatencies"][q], row.latencies[q]) << row.rate;
        EXPECT_EQ ((double) f["sampleRate"], row.reported);
        EXPECT_EQ ((int) f["latency"], processor->getLatencySamples());
    }
}

TEST_F (EditorTest, MetersHoldThenFall)
{
    processor->setRateAndBufferSizeDetails (48000.0, 480);
    processor->prepareToPlay (48000.0, 480);
    open();
    call ("initialize");
    EXPECT_EQ ((double) editor->frame (false)["meters"][0], -100.0);

    juce::AudioBuffer<float> block (2, 480);
    juce::MidiBuffer midi;
    for (int i = 0; i < 20; ++i)
    {
        // The phase uses i * 480 + s, so the tone runs on across block borders without a jump that
        // could raise the peak. An amplitude of 0.5 is about -6.02 dB, which the first reading
        // must match within 1 dB.
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < 480; ++s)
                block.setSample (c, s, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (i * 480 + s) / 48000.0));
        processor->processBlock (block, midi);
    }
    // The frame that first sees the last block starts the hold; each reading is judged against
    // the fall its frame's time allows, bracketed by the test's clock around the calls (a busy
    // machine may sleep longer than asked).
    auto clock = [] { return juce::Time::getMillisecondCounterHiRes(); };
    const double startA = clock();
    const double level = editor->frame (false)["meters"][0];
    const double startB = clock();
    EXPECT_NEAR (level, -6.0, 1.0);
    // a - startB is the shortest time that can have passed between the two frames and b - startA
    // the longest, so the real fall lies between least and most. For 400 ms the fall is 0.04 *
    // (400 - 100) = 12 dB. Level was read from meter 0 but also serves meter 1, since both
    // channels carry the same tone.
    auto expectFallenBy = [&] (int meter, const char* what) {
        const double a = clock();
        const double value = editor->frame (false)["meters"][meter];
        const double b = clock();
        // 100 ms held, then 40 dB/s.
        const double least = 0.04 * std::max (0.0, a - startB - 100.0), most = 0.04 * std::max (0.0, b - startA - 100.0);
        EXPECT_GE (level - value, least - 0.01) << what << " after " << a - startB << " ms";
        EXPECT_LE (level - value, most + 0.01) << what << " after " << b - startA << " ms";
        return level - value;
    };
    std::this_thread::sleep_for (std::chrono::milliseconds (60));
    expectFallenBy (1, "held");
    std::this_thread::sleep_for (std::chrono::milliseconds (340)); // 400 ms after the last block
    // The two sleeps add up to at least 400 ms, so at least 12 dB should be gone; asking for more
    // than 10 also proves that the meter really moved.
    EXPECT_GT (expectFallenBy (0, "falling"), 10.0); // at least 300 ms of 40 dB/s
}

// The reply's curve is the band's response: band on against band off through the processor.
TEST_F (EditorTest, ReplyCurvesMatchTheMeasuredResponse)
{
    constexpr double rate = 48000.0;
    constexpr int length = 32768;
    // Builds a new processor and editor for each measurement, so no band or filter state carries
    // over. It returns the measured response in dB together with the frame from the addBand reply,
    // which stays void when no band is asked for.
    auto measure = [&] (bool withBand, const char* bandData) {
        editor.reset();
        processor = std::make_unique<TovelXe7AudioProcessor>();
        processor->setRateAndBufferSizeDetails (rate, length);
        processor->prepareToPlay (rate, length);
        open();
        call ("initialize");
        juce::var frame;
        if (withBand)
        {
            const auto answer = call ("addBand", json (bandData));
            frame = answer["frame"];
        }
        juce::AudioBuffer<float> buffer (2, length);
        juce::MidiBuffer none;
        for (int warm = 0; warm < 3; ++warm) // parameter glides settle on silence first
        {
            // processBlock writes its output into the same buffer, so it has to be cleared before
            // each pass to feed silence again.
            buffer.clear();
            processor->processBlock (buffer, none);
        }
        buffer.clear();
        // A single sample of 1 makes the output the impulse response. The block is 32768 samples
        // long, so the response is read from one call.
        buffer.setSample (0, 0, 1.0f);
        buffer.setSample (1, 0, 1.0f);
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
        std::vector<double> db;
        for (int i = 0; i < TovelEqWebEditor::curvePoints; ++i)
        {
            const double f = TovelEqWebEditor::curveFrequency (i);
            // Evaluates the Fourier sum directly at the curve's own frequency, because the curve
            // points need not fall on the bins of an FFT.
            std::complex<double> sum;
            for (int s = 0; s < length; ++s)
                sum += (double) buffer.getSample (0, s) * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * f * s / rate);
            db.push_back (20.0 * std::log10 (std::abs (sum)));
        }
        return std::make_pair (db, frame);
    };

    // Measured once without a band and subtracted below, so that what the processor does by itself
    // cancels out and only the band's share is compared with the curve.
    const auto [flat, unused] = measure (false, "{}");
    for (const auto* band : { R"({"freq": 1000, "gain": 6})", R"({"freq": 150, "gain": -8, "type": 1})",
                              R"({"freq": 5000, "gain": 4, "type": 2})", R"({"freq": 200, "type": 3})" })
    {
        SCOPED_TRACE (band);
        const auto [shaped, frame] = measure (true, band);
        const auto& curve = *frame["curves"]["1"].getArray();
        ASSERT_EQ (curve.size(), TovelEqWebEditor::curvePoints);
        // Only points up to 10 kHz are compared, each within 0.1 dB.
        for (int i = 0; i < TovelEqWebEditor::curvePoints; ++i)
            if (TovelEqWebEditor::curveFrequency (i) <= 10000.0)
            {
                EXPECT_NEAR ((double) curve[i], shaped[(size_t) i] - flat[(size_t) i], 0.1) << TovelEqWebEditor::curveFrequency (i);
            }
    }
}

// Prepares the process once for all tests: web views are switched off and the display chosen
// before JUCE starts, and JUCE is shut down after the last test.
class EditorEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        tovel::shell::setEditorWebViewsEnabled (false);
        // Headless: without DISPLAY the framework would try ":0", which may be another
        // program's server that comes and goes.
        ::setenv ("DISPLAY", ":999", 1);
        // Comes after DISPLAY is set, because starting the JUCE GUI is what reads it.
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override { juce.reset(); }

private:
    // The member shares its name with the namespace. This works because a name in front of :: is
    // looked up only among namespaces and types.
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

// GoogleTest takes ownership of the object and deletes it. The variable exists only so that the
// registration runs during static initialisation, before the tests start.
const auto* const environment = ::testing::AddGlobalTestEnvironment (new EditorEnvironment());

} // namespace
