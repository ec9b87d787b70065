// The reverb editor's commands, window and frames, driven through the same native-function
// body the page calls, over a real processor. No view is made.
#include "EditorWebView.h"
#include "FileHelpers.h"
#include "TovelReverbAudioProcessorEditor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace juce {
// An internal JUCE function for the Linux message queue, declared by hand because the public
// headers do not offer it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace {

juce::String zh (const char* s) { return juce::String::fromUTF8 (s); }

// No message loop runs in the tests, so async updates wait until this drains the queue. It keeps
// going for the full time given, sleeping 2 ms whenever nothing is queued.
void pumpMessages (int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
    while (std::chrono::steady_clock::now() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
}

juce::var obj (const juce::String& json) { return juce::JSON::parse (json); }
// Empty when the answer carries no error, so a command that wrongly succeeds fails the comparison
// with its expected text.
juce::String errorOf (const juce::var& answer) { return answer.getProperty ("error", {}).toString(); }

// A gesture counter on every parameter, as a host sees them.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    // Registers on every parameter and the destructor undoes it, so the counter must go before the
    // processor does. In the tests it is a local, destroyed before TearDown.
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
    void parameterGestureChanged (int, bool starting) override { (starting ? begun : ended)++; }

    juce::AudioProcessor& processor;
    int begun = 0, ended = 0;
};

// One temporary home per test: user presets and the preferences file.
class ReverbEditorTest : public ::testing::Test
{
protected:
    // The variables are set before the processor and editor exist, so the preset and preferences
    // paths lie in the temporary folder.
    void SetUp() override
    {
        home = juce::File::createTempFile ("reverb-editor");
        home.createDirectory();
        prefsDir = home.getChildFile ("prefs");
        ::setenv ("XDG_CONFIG_HOME", home.getFullPathName().toRawUTF8(), 1);
        ::setenv ("TOVEL_TEST_PREFERENCES_DIR", prefsDir.getFullPathName().toRawUTF8(), 1);
        processor = std::make_unique<TovelReverbAudioProcessor>();
    }

    // The editor holds a reference to the processor and may save files as it closes, so it goes
    // first and the folder last.
    void TearDown() override
    {
        editor.reset();
        processor.reset();
        home.deleteRecursively();
    }

    // The new editor is built before an old one is released by the assignment, so tests that open
    // twice reset the first themselves.
    TovelReverbAudioProcessorEditor& open()
    {
        editor = std::make_unique<TovelReverbAudioProcessorEditor> (*processor);
        return *editor;
    }

    // The page's calls carry two arguments, the command and its data; the default is an empty
    // object.
    juce::var call (const juce::String& command, const juce::var& data = juce::var (new juce::DynamicObject()))
    {
        return editor->invokeNative ({ command, data });
    }

    // The plain value, such as 24.8 for mix, not the normalised 0 to 1.
    float value (const char* id) { return processor->getParameters().getRawParameterValue (id)->load(); }

    juce::File prefsFile() const { return prefsDir.getChildFile ("Tovel Reverb.json"); }
    juce::File presetDir() const { return home.getChildFile ("Tovel Audio/Tovel Reverb/Presets"); }
    juce::var editorState() const { return juce::JSON::parse (processor->getEditorState()); }

    // Every parameter's normalised value, to show that a refusal changed nothing.
    std::vector<float> allValues() const
    {
        std::vector<float> v;
        // The processor's own getParameters returns the value tree and hides the base method, so
        // the cast is needed to reach the host's parameter list.
        for (auto* p : static_cast<const juce::AudioProcessor&> (*processor).getParameters())
            v.push_back (p->getValue());
        return v;
    }

    // Feeds the same sine to both channels in blocks of 512. The phase continues from block to
    // block, but restarts with each call. At 48 kHz, 0.05 radians per sample is about 382 Hz.
    void runAudio (int blocks, float level)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (c, i, level * std::sin (0.05f * (float) (b * 512 + i)));
            processor->processBlock (buffer, midi);
        }
    }

    juce::File home, prefsDir;
    std::unique_ptr<TovelReverbAudioProcessor> processor;
    std::unique_ptr<TovelReverbAudioProcessorEditor> editor;
};

TEST_F (ReverbEditorTest, EveryRefusalAnswersItsTextAndChangesNothing)
{
    open();
    call ("initialize");
    // Taken after initialize, so only the refused commands can make the later comparison fail.
    const auto before = allValues();
    const juce::String sixtyOne = juce::String::repeatedString (zh ("混"), 61);

    struct Row
    {
        const char* command;
        juce::var data;
        const char* error;
    };
    // Several rows pair a valid mix of 50 with one bad field: if the request were applied piece by
    // piece, mix would change before the refusal and the comparison at the end would fail. The
    // scales 0.84 and 1.51 lie just outside the accepted 0.85 to 1.5, and mode 1.0 is refused
    // because JSON parses it as a double, not an integer.
    const Row rows[] = {
        { "resize", obj (R"({"scale":0.84})"), "缩放无效" },
        { "resize", obj (R"({"scale":1.51})"), "缩放无效" },
        { "resize", obj (R"({"scale":"1.2"})"), "缩放无效" },
        { "resize", juce::var (1.2), "缩放无效" },
        { "patch", obj (R"({"values":[1]})"), "参数请求不完整" },
        { "patch", obj (R"({"mode":1})"), "参数请求不完整" },
        { "patch", obj (R"({"values":{"mix":50,"bogus":1}})"), "未知参数" },
        { "patch", obj (R"({"values":{"mix":100.0002}})"), "参数超出有效范围" },
        { "patch", obj (R"({"values":{"decay":"3"}})"), "参数超出有效范围" },
        { "patch", obj (R"({"values":{"mix":50},"mode":1.0})"), "空间类型无效" },
        { "patch", obj (R"({"values":{"mix":50},"mode":8})"), "空间类型无效" },
        { "patch", obj (R"({"values":{"mix":50},"bypass":1})"), "旁通状态无效" },
        { "apply", obj (R"({"values":{},"mode":1,"bypass":false})"), "参数超出有效范围" },
        { "apply", obj (R"({"values":{"mix":1},"mode":1.0,"bypass":false})"), "参数请求不完整" },
        { "apply", obj (R"({"values":{"mix":1},"mode":1,"bypass":0})"), "参数请求不完整" },
        { "savePreset", obj (R"({"name":"   "})"), "请输入 1 至 60 个字符的预设名称" },
        { "savePreset", obj ("{\"name\":\"" + sixtyOne + "\"}"), "请输入 1 至 60 个字符的预设名称" },
        { "ui", obj ("[1,2]"), "界面状态无效" },
        { "ui", juce::var ("theme"), "界面状态无效" },
        { "ui", obj ("{\"view\":\"" + juce::String::repeatedString ("x", 524300) + "\"}"), "界面状态过大" },
        { "reset", {}, "未知插件请求" },
        { "Initialize", {}, "未知插件请求" },
    };
    for (const auto& row : rows)
    {
        // Cut to 80 characters because one row carries more than 524,300.
        SCOPED_TRACE (juce::String (row.command) + " " + juce::JSON::toString (row.data, true).substring (0, 80));
        EXPECT_EQ (errorOf (call (row.command, row.data)), zh (row.error));
    }

    // An apply with every key but one value out of range, and with a bad mode, changes nothing.
    auto full = obj (R"({"values":{"decay":2,"predelay":10,"mix":50,"highHz":6000,"highDb":-12,"bassHz":300,
        "bassMult":1,"size":80,"attack":20,"early":90,"late":90,"rate":1,"depth":20,"lowCut":20,"highCut":9000},
        "mode":9,"bypass":false})");
    EXPECT_EQ (errorOf (call ("apply", full)), zh ("空间类型无效"));
    // The var shares its object, so this edit reaches full itself; with the mode made valid, 20001
    // is the single fault left.
    full["values"].getDynamicObject()->setProperty ("highCut", 20001);
    full.getDynamicObject()->setProperty ("mode", 1);
    EXPECT_EQ (errorOf (call ("apply", full)), zh ("参数超出有效范围"));

    // One argument or three are refused alike, although initialize itself is a known command.
    EXPECT_EQ (errorOf (editor->invokeNative ({ "initialize" })), zh ("无效插件请求"));
    EXPECT_EQ (errorOf (editor->invokeNative ({ "initialize", {}, {} })), zh ("无效插件请求"));
    EXPECT_EQ (allValues(), before);
    EXPECT_FALSE (editor->isGestureOpen());
}

TEST_F (ReverbEditorTest, ResizeAnswersThePendingSizeAndResizesAfterTheCall)
{
    open();
    // 1100 x 1.5 is 1650 and 700 x 1.5 is 1050; the answer leaves out 28 pixels, hence 1022, while
    // the window itself becomes 1050.
    const auto answer = call ("resize", obj (R"({"scale":1.5})"));
    EXPECT_EQ ((int) answer["width"], 1650);
    EXPECT_EQ ((int) answer["height"], 1022);
    EXPECT_DOUBLE_EQ ((double) answer["scale"], 1.5);
    // Inside the call the window keeps its size; the async update applies it.
    EXPECT_EQ (editor->getWidth(), 1100);
    pumpMessages (50);
    EXPECT_EQ (editor->getWidth(), 1650);
    EXPECT_EQ (editor->getHeight(), 1050);

    // With the visuals off the base height is 422 instead of 700.
    const auto off = call ("resize", obj (R"({"scale":1,"visualsEnabled":false})"));
    EXPECT_EQ ((int) off["height"], 422 - 28);
    EXPECT_TRUE (off["scale"].isInt());
    pumpMessages (50);
    EXPECT_EQ (editor->getHeight(), 422);
    EXPECT_FALSE (editor->areVisualsEnabled());
}

TEST_F (ReverbEditorTest, PageModesMapToCategoryAndMode)
{
    open();
    struct Row
    {
        int pageMode, category, mode;
    };
    // Page mode, then category and mode. Each row is tested both ways: the patch must set the
    // pair, and the answer must turn it back into the same page mode.
    for (const Row row : { Row { 0, 2, 0 }, Row { 1, 2, 2 }, Row { 2, 0, 0 }, Row { 3, 0, 1 }, Row { 4, 1, 0 }, Row { 5, 1, 1 },
                           Row { 6, 3, 0 }, Row { 7, 3, 1 } })
    {
        SCOPED_TRACE (row.pageMode);
        const auto answer = call ("patch", obj ("{\"values\":{},\"mode\":" + juce::String (row.pageMode) + "}"));
        EXPECT_EQ ((int) value ("category"), row.category);
        EXPECT_EQ ((int) value ("mode"), row.mode);
        EXPECT_EQ ((int) answer["mode"], row.pageMode);
    }
    // Readings the page never writes.
    EXPECT_EQ (pageModeFor (2, 1), 0);
    // A pair with no row of its own still gets a page mode: (1, 2) reads like (1, 1), while (0, 2)
    // and (3, 2) read like mode 0 of their category.
    EXPECT_EQ (pageModeFor (1, 2), 5);
    EXPECT_EQ (pageModeFor (0, 2), 2);
    EXPECT_EQ (pageModeFor (3, 2), 6);
    EXPECT_EQ (pageModeFor (2.5, 2.5), 1); // halves to even: HALL, mode 2
}

TEST_F (ReverbEditorTest, SnapshotRoundsToFourDecimalsInKeyOrder)
{
    open();
    // Half away from zero at the fourth decimal, in the snapshot and in preset objects alike.
    EXPECT_DOUBLE_EQ (roundTo4 (0.123456), 0.1235);
    EXPECT_DOUBLE_EQ (roundTo4 (0.00005), 0.0001);
    EXPECT_DOUBLE_EQ (roundTo4 (-0.00005), -0.0001);
    ReverbPreset record;
    record.values = { { "mix", 0.123456f }, { "decay", 2.0f } };
    EXPECT_DOUBLE_EQ ((double) presetToVar (record, "x", true)["values"]["mix"], 0.1235);

    const auto answer = call ("patch", obj (R"({"values":{"mix":24.8,"decay":3.99},"bypass":true})"));
    // Single-precision values come out as their decimals, not as 24.799999237.
    EXPECT_DOUBLE_EQ ((double) answer["values"]["mix"], 24.8);
    EXPECT_DOUBLE_EQ ((double) answer["values"]["decay"], 3.99);
    EXPECT_TRUE ((bool) answer["bypass"]);
    // prepareToPlay has not run here, so this is the rate answered before a host sets one.
    EXPECT_DOUBLE_EQ ((double) answer["sampleRate"], 48000.0);
    EXPECT_EQ ((int) answer["channels"], 2);

    // The page's names, in parameter order without category and mode, which the answer folds into
    // the single mode key.
    const juce::StringArray keys { "decay", "predelay", "mix", "highHz", "highDb", "bassHz", "bassMult", "size",
                                   "attack", "early", "late", "rate", "depth", "lowCut", "highCut" };
    juce::StringArray got;
    for (const auto& p : answer["values"].getDynamicObject()->getProperties())
        got.add (p.name.toString());
    EXPECT_EQ (got, keys);
    juce::StringArray top;
    for (const auto& p : answer.getDynamicObject()->getProperties())
        top.add (p.name.toString());
    EXPECT_EQ (top, juce::StringArray ({ "values", "mode", "bypass", "sampleRate", "channels" }));
}

TEST_F (ReverbEditorTest, GesturesOpenOncePerParameterAndCloseOnEndOrAlone)
{
    open();
    GestureCounter gestures (*processor);
    // Without "begin" a patch is a gesture of its own.
    call ("patch", obj (R"({"values":{"mix":40,"decay":3}})"));
    EXPECT_EQ (gestures.begun, 2);
    EXPECT_EQ (gestures.ended, 2);
    // A change below 0.00001 opens nothing.
    call ("patch", obj (R"({"values":{"mix":40.000001}})"));
    EXPECT_EQ (gestures.begun, 2);

    EXPECT_TRUE ((bool) call ("begin"));
    call ("patch", obj (R"({"values":{"mix":41}})"));
    call ("patch", obj (R"({"values":{"mix":42}})"));
    // Two patches of mix between begin and end open one gesture, taking the count from 2 to 3, and
    // it stays open until end.
    EXPECT_EQ (gestures.begun, 3);
    EXPECT_EQ (gestures.ended, 2);
    EXPECT_TRUE (editor->isGestureOpen());
    const auto answer = call ("end");
    EXPECT_DOUBLE_EQ ((double) answer["values"]["mix"], 42.0);
    EXPECT_EQ (gestures.ended, 3);
    EXPECT_FALSE (editor->isGestureOpen());
}

TEST_F (ReverbEditorTest, ApplySetsEverythingAndTheStyleOnlyWhenItChanged)
{
    open();
    call ("patch", obj (R"({"values":{},"mode":1})")); // Cathedral: HALL, mode 2
    // The extra key must not cause a refusal; patch, in contrast, refuses unknown names.
    const auto snapshot = obj (R"({"values":{"decay":2,"predelay":10,"mix":50,"highHz":6000,"highDb":-12,"bassHz":300,
        "bassMult":1,"size":80,"attack":20,"early":90,"late":90,"rate":1,"depth":20,"lowCut":20,"highCut":9000,"extra":1},
        "mode":1,"bypass":true})");
    GestureCounter gestures (*processor);
    const auto answer = call ("apply", snapshot);
    EXPECT_EQ ((int) answer["mode"], 1);
    EXPECT_TRUE ((bool) answer["bypass"]);
    EXPECT_DOUBLE_EQ ((double) answer["values"]["highCut"], 9000.0);
    EXPECT_EQ (gestures.begun, gestures.ended);
    // Page mode 1 stands for category 2, mode 2, so applying it again must leave the stored 2.
    EXPECT_EQ (value ("mode"), 2.0f);

    snapshot.getDynamicObject()->setProperty ("mode", 6);
    call ("apply", snapshot);
    EXPECT_EQ (value ("category"), 3.0f);
    EXPECT_EQ (value ("mode"), 0.0f);
}

TEST_F (ReverbEditorTest, PresetListIsFactoryThenUserFilesInNaturalOrder)
{
    presetDir().createDirectory();
    open();
    // Three valid user files (one named like markup) and one broken one.
    for (const char* name : { "Preset 10", "preset 9", "<img src=x onerror=alert(1)>" })
        ASSERT_TRUE (juce::File (PresetManager::saveUserPreset ("tmp", processor->getParameters(), presetDir()))
                         .moveFileTo (presetDir().getChildFile (juce::String (name) + ".tovelreverb")));
    // Cut off inside a tag, so the XML does not parse and the file must be left out of the list.
    ASSERT_TRUE (presetDir().getChildFile ("broken.tovelreverb").replaceWithText ("<Parameters><PARAM id=\"decay\""));

    const auto answer = call ("initialize");
    const auto* list = answer["presets"].getArray();
    ASSERT_NE (list, nullptr);
    ASSERT_EQ (list->size(), 31);
    for (int i = 0; i < 28; ++i)
    {
        EXPECT_EQ ((*list)[i]["id"].toString(), "native-factory-" + juce::String (i));
        EXPECT_FALSE ((bool) (*list)[i]["user"]);
    }
    EXPECT_EQ ((*list)[0]["name"].toString(), PresetManager::getFactoryPresetsInternal()[0].name);
    juce::StringArray users;
    for (int i = 28; i < 31; ++i)
    {
        EXPECT_TRUE ((bool) (*list)[i]["user"]);
        users.add ((*list)[i]["id"].toString());
    }
    // By plain text order 10 would come before 9; natural order puts preset 9 right before Preset
    // 10, whatever the case of the letter.
    EXPECT_EQ (users.indexOf ("native-user-preset 9.tovelreverb") + 1, users.indexOf ("native-user-Preset 10.tovelreverb"));
    // The file was renamed into place because createLegalFileName strips angle brackets. The ID
    // carries the name as it is, unescaped.
    EXPECT_TRUE (users.contains ("native-user-<img src=x onerror=alert(1)>.tovelreverb"));
    juce::StringArray keys;
    for (const auto& p : (*list)[0].getDynamicObject()->getProperties())
        keys.add (p.name.toString());
    EXPECT_EQ (keys, juce::StringArray ({ "values", "name", "mode", "id", "user" }));
    // Must be changed along with the build text the editor answers.
    EXPECT_EQ (answer["build"].toString(), "2026.09.10");
}

TEST_F (ReverbEditorTest, SavePresetWritesANewFileAndAnswersTheList)
{
    open();
    const auto first = call ("savePreset", obj (R"({"name":"  Warm Hall  "})"));
    EXPECT_EQ (first["id"].toString(), "native-user-Warm Hall.tovelreverb");
    EXPECT_EQ (first["name"].toString(), "Warm Hall");
    EXPECT_EQ (first["presets"].getArray()->size(), 29);
    // Never overwrites: the same name gets a file of its own.
    const auto second = call ("savePreset", obj (R"({"name":"Warm Hall"})"));
    EXPECT_NE (second["id"].toString(), first["id"].toString());
    EXPECT_EQ (second["presets"].getArray()->size(), 30);

    // A folder that cannot be made.
    presetDir().deleteRecursively();
    presetDir().getParentDirectory().createDirectory();
    // A plain file in the folder's place makes createDirectory fail, so saveUserPreset returns an
    // empty path.
    ASSERT_TRUE (presetDir().replaceWithText ("a file where the folder should be"));
    EXPECT_EQ (errorOf (call ("savePreset", obj (R"({"name":"Other"})"))), zh ("预设保存失败，请检查目录权限"));
}

TEST_F (ReverbEditorTest, OpeningSizesFromStoredState)
{
    struct Row
    {
        const char* editorState;
        int width, height, minimumHeight;
    };
    // A usable uiScale decides alone: 1.5 gives 1100 x 1.5 = 1650 by 700 x 1.5 = 1050, and with
    // the visuals off 422 x 1.25 = 527.5 opens as 528. A scale of 2 is out of range, so the stored
    // width and height count. A stored height of 850 is honoured only with layoutVersion 2;
    // otherwise the window opens at 700, or 422 without visuals. Sizes are held within the limits,
    // as with 300 raised to 595 and 2500 lowered to 1920.
    const Row rows[] = {
        { "", 1100, 700, 595 },
        { R"({"uiScale":1.5})", 1650, 1050, 595 },
        { R"({"uiScale":1.5,"visualsEnabled":false})", 1650, 633, 359 },
        { R"({"uiScale":0.85,"visualsEnabled":false})", 935, 359, 359 },
        { R"({"uiScale":1.25,"visualsEnabled":false})", 1375, 528, 359 },
        { R"({"uiScale":2,"width":1200,"height":800})", 1200, 800, 595 },
        { R"({"width":1100,"height":850})", 1100, 700, 595 },
        { R"({"width":1100,"height":850,"visualsEnabled":false})", 1100, 422, 359 },
        { R"({"width":1100,"height":850,"layoutVersion":2})", 1100, 850, 595 },
        { R"({"height":300})", 1100, 595, 595 },
        { R"({"height":300,"visualsEnabled":false})", 1100, 359, 359 },
        { R"({"width":2500})", 1920, 700, 595 },
        { "not json", 1100, 700, 595 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.editorState);
        processor->setEditorState (row.editorState);
        open();
        EXPECT_EQ (editor->getWidth(), row.width);
        EXPECT_EQ (editor->getHeight(), row.height);
        EXPECT_EQ (editor->getConstrainer()->getMinimumHeight(), row.minimumHeight);
        EXPECT_EQ (editor->getConstrainer()->getMaximumHeight(), 1468);
        // Closed within the row, so that nothing it stores on closing can overwrite the next row's
        // text.
        editor.reset();
    }
}

TEST_F (ReverbEditorTest, PreferencesFileOverlaysEditorStateAndIsWrittenBack)
{
    prefsDir.createDirectory();
    // The scale of 1.25 decides the size, 1375 by 875, so the height of 300 has no effect. The key
    // secret must not be copied into the stored state.
    ASSERT_TRUE (prefsFile().replaceWithText (R"({"theme":"dark","uiScale":1.25,"secret":"x","height":300})"));
    processor->setEditorState (R"({"theme":"light","slot":"B"})");
    open();
    EXPECT_TRUE (editor->isDarkTheme());
    EXPECT_EQ (editor->getWidth(), 1375);
    EXPECT_EQ (editor->getHeight(), 875);
    const auto stored = editorState();
    EXPECT_EQ (stored["theme"].toString(), "dark");
    EXPECT_EQ (stored["slot"].toString(), "B");
    EXPECT_FALSE (stored.hasProperty ("secret"));
    EXPECT_FALSE (stored.hasProperty ("height"));
}

// The page's "ui" stored the height less 28 while every reader takes the full height: each
// reopening without a usable scale lost 28 pixels.
TEST_F (ReverbEditorTest, UiStoresTheFullHeightSoReopeningKeepsTheSize)
{
    // Three rounds, since a loss of 28 would add up: 700, then 672, then 644.
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        open();
        call ("initialize");
        // A scale that is not a number makes the next opening use the stored height.
        EXPECT_TRUE ((bool) call ("ui", obj (R"({"theme":"dark","uiScale":"none"})")));
        EXPECT_EQ ((int) editorState()["height"], 700);
        EXPECT_EQ ((int) editorState()["layoutVersion"], 2);
        EXPECT_EQ (editor->getHeight(), 700);
        editor.reset();
    }
    EXPECT_EQ ((int) juce::JSON::parse (prefsFile())["height"], 700);

    open();
    EXPECT_TRUE ((bool) call ("ui", obj (R"({"uiScale":1.5})")));
    EXPECT_EQ ((int) editorState()["height"], 1050);
    EXPECT_EQ ((int) editorState()["width"], 1650);
}

// A failed preferences save used to leave editorState as it was, so the host's project lost
// the page's slots, history and theme.
TEST_F (ReverbEditorTest, UiKeepsTheStateInTheHostWhenThePreferencesCannotBeSaved)
{
    open();
    call ("initialize");
    const auto lockFile = tovel::shell::TovelUiPreferences::lockFileFor (prefsDir, "TovelUiPreferences-Tovel Reverb");
    prefsDir.createDirectory();
    {
        // Held by the test, so the editor's save cannot get the lock. It is released at the end of
        // the scope, which leaves the unwritable folder as the only cause of the second failure.
        tovel::shell::ScopedFileLock held (lockFile, 0);
        ASSERT_TRUE (held.isHeld());
        const auto answer = call ("ui", obj (R"({"theme":"dark","slot":"B","history":[]})"));
        EXPECT_EQ (errorOf (answer), zh ("界面偏好保存失败，请检查用户目录权限"));
    }
    EXPECT_EQ (editorState()["slot"].toString(), "B");
    EXPECT_EQ (editorState()["theme"].toString(), "dark");
    EXPECT_TRUE (editor->isDarkTheme());
    EXPECT_FALSE (prefsFile().existsAsFile());

    // A folder that cannot be written is the same failure.
    prefsDir.deleteRecursively();
    ASSERT_TRUE (prefsDir.replaceWithText ("not a folder"));
    EXPECT_EQ (errorOf (call ("ui", obj (R"({"theme":"light","slot":"A"})"))), zh ("界面偏好保存失败，请检查用户目录权限"));
    EXPECT_EQ (editorState()["slot"].toString(), "A");
}

TEST_F (ReverbEditorTest, ClosingSoonAfterAResizeSavesBothStoresAndEndsGestures)
{
    open();
    call ("initialize");
    GestureCounter gestures (*processor);
    call ("begin");
    call ("patch", obj (R"({"values":{"mix":30,"size":50}})"));
    EXPECT_EQ (gestures.begun, 2);

    editor->setSize (1200, 760); // as a host would
    EXPECT_TRUE (editor->isFlushPending());
    pumpMessages (100);
    // Stands in for closing the window. It must end both open gestures, leave the new size in the
    // preferences file and the host's state, and switch the meters off.
    editor.reset();

    EXPECT_EQ (gestures.ended, 2);
    const auto prefs = juce::JSON::parse (prefsFile());
    EXPECT_EQ ((int) prefs["width"], 1200);
    EXPECT_EQ ((int) prefs["height"], 760);
    EXPECT_EQ ((int) prefs["layoutVersion"], 2);
    EXPECT_EQ ((int) editorState()["width"], 1200);
    EXPECT_EQ ((int) editorState()["height"], 760);
    EXPECT_EQ ((int) editorState()["layoutVersion"], 2);
    EXPECT_FALSE (processor->getReverb().metersEnabled.load());
}

TEST_F (ReverbEditorTest, ResizeBeforeThePageIsReadySchedulesNoSave)
{
    open();
    // initialize was not called, so the page counts as not ready and this size is not saved, even
    // on closing.
    editor->setSize (1200, 760);
    EXPECT_FALSE (editor->isFlushPending());
    editor.reset();
    EXPECT_FALSE (prefsFile().existsAsFile());
}

TEST_F (ReverbEditorTest, FramesCarryTheMetersQueuedSinceTheLastTickOnly)
{
    processor->prepareToPlay (48000.0, 512);
    // Switched on by hand, as no editor is open to do it; the six blocks then leave frames that
    // opening must discard.
    processor->getReverb().metersEnabled.store (true);
    runAudio (6, 0.5f); // measured while no editor was open
    open();
    EXPECT_TRUE (processor->getReverb().metersEnabled.load());
    auto frame = editor->nextFrame();
    EXPECT_EQ (frame["frames"].getArray()->size(), 0);

    call ("initialize");
    runAudio (4, 0.5f);
    frame = editor->nextFrame();
    ASSERT_EQ (frame["frames"].getArray()->size(), 4);
    const auto first = (*frame["frames"].getArray())[0];
    juce::StringArray keys;
    for (const auto& p : first.getDynamicObject()->getProperties())
        keys.add (p.name.toString());
    EXPECT_EQ (keys, juce::StringArray ({ "dry", "wet", "peaks", "duration", "dryRms", "wetRms", "peak", "pan", "wetPan",
                                          "correlation" }));
    EXPECT_EQ (first["dry"].getArray()->size(), 4);
    EXPECT_NEAR ((double) first["duration"], 512.0 / 48000.0, 1e-9);
    // A sine with peak 0.5 has an RMS near 0.35, well above the bound.
    EXPECT_GT ((double) first["dryRms"], 0.1);
    EXPECT_TRUE (frame.hasProperty ("values"));
    EXPECT_DOUBLE_EQ ((double) frame["sampleRate"], 48000.0);
    // The call before took the queued frames, and no audio ran since.
    EXPECT_EQ (editor->nextFrame()["frames"].getArray()->size(), 0);

    // A full ring drops new frames but keeps the 127 it holds.
    runAudio (200, 0.5f);
    EXPECT_EQ (editor->nextFrame()["frames"].getArray()->size(), 127);
}

TEST_F (ReverbEditorTest, NonFiniteMeterValuesReadZero)
{
    dsp_engines::ReverbMeterFrame f;
    // Covers an array element, a float field and a double field.
    f.dry[2] = std::numeric_limits<float>::quiet_NaN();
    f.correlation = std::numeric_limits<float>::infinity();
    f.duration = std::nan ("");
    const auto v = meterFrameToVar (f);
    EXPECT_EQ ((double) v["dry"][2], 0.0);
    EXPECT_EQ ((double) v["correlation"], 0.0);
    EXPECT_EQ ((double) v["duration"], 0.0);
    // JSON has no form for NaN or infinity, so one that slipped through would break the parse.
    EXPECT_TRUE (juce::JSON::parse (juce::JSON::toString (v, true)).isObject());
}

class ReverbEditorEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // Done before any test runs, so no editor in them makes a web view.
        tovel::shell::setEditorWebViewsEnabled (false);
        ::setenv ("DISPLAY", ":999", 1);
        // JUCE's message system has to be up before the first processor and stay until the last
        // test has ended.
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    // Shuts JUCE down while main is still running, not during static destruction.
    void TearDown() override { juce.reset(); }

private:
    // Shares its name with the namespace, yet juce:: still finds the library, because the lookup
    // of a name before :: skips variables.
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

// Registered during static initialisation, before main starts the tests. GoogleTest takes
// ownership and deletes the object.
[[maybe_unused]] static auto* const environment = ::testing::AddGlobalTestEnvironment (new ReverbEditorEnvironment());

} // namespace
