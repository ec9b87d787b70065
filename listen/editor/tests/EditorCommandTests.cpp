// The page's commands through the native function, over a real processor and session.
#include "EditorTestSupport.h"

#include <PresetManager.h>

#include <cmath>

using namespace editor_test;

namespace {

// Lists property names in the order they were added, because JUCE's NamedValueSet keeps insertion
// order. The tests that join this list therefore check the order of the page's keys as well as
// their presence. The var must hold an object, since the pointer is used without a null check.
juce::StringArray keysOf (const juce::var& o)
{
    juce::StringArray keys;
    for (const auto& p : o.getDynamicObject()->getProperties())
        keys.add (p.name.toString());
    return keys;
}

// Adds nothing to the fixture; GoogleTest takes the class name as the suite name, so the filter
// Commands.* selects these tests.
class Commands : public EditorTest
{
};

} // namespace

// The native function takes an array of exactly two items, command and data. One item or three
// gets the same refusal, before any command runs.
TEST_F (Commands, MalformedCallsAndUnknownNames)
{
    open();
    EXPECT_EQ (errorOf (editor->invokeNative ({ "state" })), zh ("无效请求"));
    EXPECT_EQ (errorOf (editor->invokeNative ({ "state", obj(), obj() })), zh ("无效请求"));
    // Command names are case sensitive: "Initialize" is unknown, and unlike "initialize" it does
    // not mark the page ready.
    EXPECT_EQ (errorOf (call ("Initialize")), zh ("未知请求"));
    EXPECT_FALSE (editor->isPageReady());

    struct Row
    {
        const char* command;
        const char* message;
    };
    // Commands that need an object answer their own text for a non-object and change nothing.
    const Row needObjects[] = {
        { "set", "参数值超出范围" },
        { "ui", "界面设置无效" },
        { "streamConfig", "无效的连接配置" },
        { "securityOptions", "无效的安全设置" },
        { "allowSameMachineLoop", "无效的回环配置" },
        { "talkbackOptions", "无效的对讲配置" },
        { "studioMicConfig", "无效的话筒配置" },
        { "studioOutputConfig", "无效的输出端配置" },
        { "studioCameraConfig", "无效的机位配置" },
        { "receiveVideoConfig", "无效的视频订阅配置" },
    };
    // The whole state is kept as JSON text, so one comparison after the loop catches a change in
    // any field, not just those the refused commands name.
    const auto before = juce::JSON::toString (call ("state"));
    // Each command is tried with a string, a number, an array and void, so a handler that only
    // checks for void would still fail here.
    for (const auto& row : needObjects)
        for (const auto& data : { juce::var ("text"), juce::var (3), juce::var (juce::Array<juce::var> { 1 }), juce::var() })
            EXPECT_EQ (errorOf (call (row.command, data)), zh (row.message)) << row.command;
    EXPECT_EQ (juce::JSON::toString (call ("state")), before);
}

TEST_F (Commands, StateKeysTypesAndInitialize)
{
    open();
    const auto state = call ("state");
    // The joined string pins both the set of keys and their order; adding, dropping or moving a
    // key in the state needs the same edit here, and again in the list for initialize.
    EXPECT_EQ (keysOf (state).joinIntoString (","), "values,ui,stream,preset,dirty,canUndo,canRedo,isStandalone,hostBpm,ab");
    EXPECT_EQ (keysOf (state["values"]).joinIntoString (","),
               "quality,monitor_mode,stream_gain,target_buffer,local_mute,bypass");
    // Switches travel as numbers, like the other parameters, so a handler that returned a JSON
    // boolean would fail.
    EXPECT_TRUE (state["values"]["local_mute"].isDouble());
    EXPECT_TRUE (state["values"]["bypass"].isDouble());
    EXPECT_TRUE (state["stream"]["comments"].isArray());
    EXPECT_EQ (state["stream"]["comments"].size(), 0);
    EXPECT_EQ (state["preset"].toString(), "Default Studio Stream (16-bit PCM)");
    EXPECT_FALSE ((bool) state["dirty"]);
    EXPECT_FALSE ((bool) state["isStandalone"]);
    EXPECT_EQ ((double) state["hostBpm"], 120.0);
    EXPECT_EQ (state["ab"].toString(), "A");

    const auto stream = keysOf (state["stream"]);
    EXPECT_EQ (stream[0], "role");
    EXPECT_EQ (stream[stream.size() - 1], "comments");
    // Checks that sampleRate comes straight after studioOut. A missing name gives -1, and index 0
    // belongs to role, so the line cannot pass by accident when either key is gone.
    EXPECT_EQ (stream.indexOf ("studioOut") + 1, stream.indexOf ("sampleRate"));
    EXPECT_EQ (keysOf (state["stream"]["studioOut"]).joinIntoString (","), "remoteTbOut,deviceError");
    EXPECT_EQ (keysOf (state["stream"]["studioOut"]["remoteTbOut"]).joinIntoString (","),
               "mode,deviceName,channelEncoding,active");
    EXPECT_EQ (keysOf (state["stream"]["security"]).joinIntoString (","),
               "e2eeEnabled,maxListeners,expireMinutes,watermarkEnabled");
    const auto tb = keysOf (state["stream"]["studioTb"]);
    EXPECT_EQ (tb[0], "sourceMode");
    EXPECT_EQ (tb[tb.size() - 1], "hasSidechain");
    EXPECT_EQ ((int) state["stream"]["studioTb"]["micPermission"], 1);

    // The configuration the page sees is a copy: changing it changes nothing in the editor.
    state["ui"].getDynamicObject()->setProperty ("language", "en");
    // A juce::var refers to its object by a shared pointer, so if state had returned the editor's
    // own object, the write above would show up here as "en".
    EXPECT_EQ (editor->getUiConfig()["language"].toString(), "zh");

    // initialize is the call that marks the page ready. Its answer is the state's ten keys
    // followed by four that only the first load needs: schema, presets and the two device lists.
    const auto init = call ("initialize");
    EXPECT_TRUE (editor->isPageReady());
    const auto keys = keysOf (init);
    EXPECT_EQ (keys.joinIntoString (","), "values,ui,stream,preset,dirty,canUndo,canRedo,isStandalone,hostBpm,ab,"
                                          "schema,presets,studioDevices,studioOutputDevices");
    EXPECT_TRUE (init["studioDevices"].isArray());
    EXPECT_TRUE (init["studioOutputDevices"].isArray());

    const auto schema = init["schema"];
    EXPECT_EQ (keysOf (schema).joinIntoString (","), "quality,monitor_mode,stream_gain,target_buffer,local_mute,bypass");
    EXPECT_TRUE (schema["quality"]["choices"].isArray());
    // Only a parameter with named options has choices; the page can tell a list from a range by
    // whether the key exists.
    EXPECT_FALSE (schema["target_buffer"].getDynamicObject()->hasProperty ("choices"));
    EXPECT_EQ ((double) schema["target_buffer"]["max"], 2000.0);
    EXPECT_EQ ((double) schema["target_buffer"]["step"], 10.0);
    EXPECT_EQ ((double) schema["target_buffer"]["initial"], 140.0);

    const auto presets = init["presets"];
    // The count is asserted first, so the checks on entry 4 only run on a list of the expected
    // length. A factory id is "factory:" plus the zero-based index.
    ASSERT_EQ (presets.size(), PresetManager::getNumFactoryPresets());
    EXPECT_EQ (presets[4]["id"].toString(), "factory:4");
    EXPECT_EQ (presets[4]["name"].toString(), "Side Image Audit");
    EXPECT_FALSE ((bool) presets[4]["user"]);
}

// Covers the two halves of a parameter edit: which values set accepts and what it stores, then how
// begin and end group many sets into one undo step.
TEST_F (Commands, SetSnapsWithinToleranceAndOpensOneGesturePerDrag)
{
    open();
    struct Row
    {
        const char* id;
        double value;
        bool accepted;
        double stored;
    };
    // The rows run in order on one editor, so a refused row expects the value left by the row
    // before it: 59.9 is refused and target_buffer stays at 130. An overshoot of 0.00005 is
    // forgiven and stored as 2000, one of 0.0002 is not. Accepted values snap to the step, so 134
    // with step 10 becomes 130.
    const Row rows[] = {
        { "target_buffer", 2000.00005, true, 2000.0 },
        { "target_buffer", 2000.0002, false, 2000.0 },
        { "target_buffer", 134.0, true, 130.0 },
        { "target_buffer", 59.9, false, 130.0 },
        { "stream_gain", -3.04, true, -3.0 },
        { "theme", 0.0, false, 0.0 },
        { "nonexistent", 1.0, false, 0.0 },
    };
    for (const auto& row : rows)
    {
        const auto answer = call ("set", obj ({ { "id", row.id }, { "value", row.value } }));
        EXPECT_EQ (errorOf (answer).isEmpty(), row.accepted) << row.id << " " << row.value;
        if (row.accepted)
        {
            EXPECT_TRUE ((bool) answer["ok"]);
        }
        // The state's values hold no entry for "theme" or "nonexistent", so their stored column is
        // not used.
        if (juce::String (row.id) == "target_buffer" || juce::String (row.id) == "stream_gain")
        {
            EXPECT_NEAR ((double) call ("state")["values"][row.id], row.stored, 1e-4) << row.value;
        }
    }
    // The value must be a real number: the text "3" is refused although it would convert, and so
    // is NaN, which would slip through a range check written as two comparisons.
    EXPECT_EQ (errorOf (call ("set", obj ({ { "id", "stream_gain" }, { "value", "3" } }))), zh ("参数值超出范围"));
    EXPECT_EQ (errorOf (call ("set", obj ({ { "id", "stream_gain" },
                                            { "value", std::numeric_limits<double>::quiet_NaN() } }))),
               zh ("参数值超出范围"));

    // One drag: begin, many sets, end; it undoes in one step.
    pumpMessages (150);
    // Starts the drag from a clean point: the wait above lets the earlier sets reach the tree, and
    // end leaves no gesture open.
    EXPECT_TRUE (call ("end").isObject());
    EXPECT_FALSE (editor->hasOpenGestures());
    EXPECT_TRUE ((bool) call ("begin"));
    // The tree follows the parameters on the framework's timer, between the page's calls.
    for (double v : { 300.0, 400.0, 500.0 })
    {
        call ("set", obj ({ { "id", "target_buffer" }, { "value", v } }));
        pumpMessages (120);
    }
    // The gesture must outlive the individual sets; only end closes it.
    EXPECT_TRUE (editor->hasOpenGestures());
    call ("end");
    EXPECT_FALSE (editor->hasOpenGestures());
    EXPECT_TRUE ((bool) call ("state")["dirty"]);
    // undo answers with the new state. The result is 130, the value before the drag, and not 400,
    // which would mean that each set had become its own undo step.
    const auto undone = call ("undo");
    EXPECT_EQ ((double) undone["values"]["target_buffer"], 130.0);
}

TEST_F (Commands, PresetsLoadKeepSessionAndRefuseBadIds)
{
    open();
    // Gives the session a room first, so the test can tell whether loading a preset leaves the
    // connection alone.
    ASSERT_TRUE (processor->setStreamConfig ("wss://relay.example/", "ROOM123", "k"));
    call ("ui", obj ({ { "language", "en" } }));

    // The number after "factory:" must be all digits and name an existing preset, so an empty,
    // negative, partly numeric or too large one is refused. The last id does not fit in 32 bits
    // and must not wrap round to a valid index.
    for (const auto* id : { "factory:", "factory:-1", "factory:x", "factory:5", "factory:4x", "user:none", "other:1",
                            "factory:99999999999" })
        EXPECT_EQ (errorOf (call ("loadPreset", obj ({ { "id", id } }))), zh ("预设不存在")) << id;

    // Leading zeros are allowed: "004" reads as 4, the same preset as "factory:4".
    const auto loaded = call ("loadPreset", obj ({ { "id", "factory:004" } }));
    ASSERT_TRUE (errorOf (loaded).isEmpty());
    EXPECT_EQ (loaded["preset"].toString(), "Side Image Audit");
    EXPECT_EQ ((double) loaded["values"]["monitor_mode"], 3.0);
    EXPECT_FALSE ((bool) loaded["dirty"]);
    EXPECT_EQ (loaded["stream"]["roomId"].toString(), "ROOM123");
    EXPECT_EQ (loaded["ui"]["language"].toString(), "en");
    // The name is also written to the processor's tree, which holds it independently of the
    // editor.
    EXPECT_EQ (processor->getValueTreeState().state.getProperty ("ui_preset_name").toString(), "Side Image Audit");

    // A user preset: saved, listed, loaded back over other values; the room stays.
    call ("set", obj ({ { "id", "target_buffer" }, { "value", 900.0 } }));
    // The name is trimmed before it is used, so the preset's display name and its id both come out
    // without the spaces.
    const auto saved = call ("savePreset", obj ({ { "name", "  Mine  " } }));
    ASSERT_TRUE (errorOf (saved).isEmpty()) << errorOf (saved);
    EXPECT_EQ (saved["preset"].toString(), "Mine");
    const auto list = saved["presets"];
    EXPECT_EQ (list[list.size() - 1]["id"].toString(), "user:Mine");
    // User presets carry -1 as their quality in the list.
    EXPECT_EQ ((int) list[list.size() - 1]["quality"], -1);
    // Moves the value away from the saved 900 and changes the room, so that the load has to
    // restore the one and leave the other as it is.
    call ("set", obj ({ { "id", "target_buffer" }, { "value", 200.0 } }));
    processor->setStreamConfig ("wss://relay.example/", "OTHERROOM", "k");
    const auto back = call ("loadPreset", obj ({ { "id", "user:Mine" } }));
    ASSERT_TRUE (errorOf (back).isEmpty()) << errorOf (back);
    EXPECT_EQ ((double) back["values"]["target_buffer"], 900.0);
    EXPECT_EQ (back["stream"]["roomId"].toString(), "OTHERROOM");
}

TEST_F (Commands, PresetNamesThatCannotBeFilesAreRefused)
{
    open();
    const auto pathText = zh ("请输入不含路径符号的预设名称");
    // Covers path separators, a drive colon, a name that is blank once trimmed, a leading dot,
    // control characters, and 61 characters, one more than the limit. All of them get the same
    // text.
    for (const auto& name : { juce::String ("a/b"), juce::String ("a\\b"), juce::String ("c:d"), juce::String ("   "),
                              juce::String::repeatedString ("x", 61), juce::String (".hidden"),
                              juce::String ("bell") + juce::String::charToString (7), juce::String ("tab\there") })
        EXPECT_EQ (errorOf (call ("savePreset", obj ({ { "name", name } }))), pathText) << name;
    // A refusal must come before anything is written, so no preset may exist yet.
    EXPECT_TRUE (PresetManager::getUserPresetNames().isEmpty());

    // Exactly 60 characters is still accepted, which fixes the limit as inclusive.
    EXPECT_TRUE (errorOf (call ("savePreset", obj ({ { "name", juce::String::repeatedString ("x", 60) } }))).isEmpty());
    EXPECT_TRUE (errorOf (call ("savePreset", obj ({ { "name", zh ("混音 A") } }))).isEmpty());
    // A second save under the same name is refused unless the page passes overwrite, so an
    // existing preset is not replaced silently.
    EXPECT_EQ (errorOf (call ("savePreset", obj ({ { "name", zh ("混音 A") } }))), zh ("同名预设已存在，请更换名称"));
    EXPECT_TRUE (errorOf (call ("savePreset", obj ({ { "name", zh ("混音 A") }, { "overwrite", true } }))).isEmpty());
}

TEST_F (Commands, UiSettingsHotkeyAndLimits)
{
    open();
    // One oversized value makes the whole call fail, instead of being cut to fit.
    EXPECT_EQ (errorOf (call ("ui", obj ({ { "language", juce::String::repeatedString ("x", 4100) } }))),
               zh ("界面设置无效"));

    // Unusable values do not fail the call; each falls back by itself. A blank pttKey becomes
    // Ctrl+KeyQ, "weird" becomes both and "glass" becomes matte, and the answer shows the
    // corrected settings.
    auto answer = call ("ui", obj ({ { "pttKey", "   " }, { "globalPttEnabled", true }, { "clockDisplay", "weird" }, { "scale", 1.0 }, { "finish", "glass" } }));
    EXPECT_EQ (answer["ui"]["pttKey"].toString(), "Ctrl+KeyQ");
    // The hotkey must reach the processor in its corrected form, not just the stored settings.
    EXPECT_EQ (processor->getGlobalHotkeySpec(), "Ctrl+KeyQ");
    EXPECT_EQ (answer["ui"]["clockDisplay"].toString(), "both");
    EXPECT_EQ (answer["ui"]["finish"].toString(), "matte");
    EXPECT_TRUE ((bool) answer["stream"]["globalPttEnabled"]);

    answer = call ("ui", obj ({ { "pttKey", "Alt+KeyT" }, { "globalPttEnabled", false } }));
    EXPECT_EQ (processor->getGlobalHotkeySpec(), "Alt+KeyT");
    EXPECT_FALSE ((bool) answer["stream"]["globalPttEnabled"]);
    EXPECT_FALSE ((bool) answer["stream"]["globalPttRegistered"]);

    // Stored whole in the state, whitelisted in the preferences file.
    const auto stored = parse (processor->getValueTreeState().state.getProperty ("ui_web_config").toString());
    EXPECT_EQ (stored["pttKey"].toString(), "Alt+KeyT");
    // No messages are pumped between the call and this read, so the ui command has to write the
    // preferences before it returns.
    const auto file = parse (prefsDir.getChildFile ("Tovel Listen.json").loadFileAsString());
    EXPECT_EQ (file["pttKey"].toString(), "Alt+KeyT");
}

TEST_F (Commands, SessionVideoAndCommentCommands)
{
    open();
    // Refused connection keeps the new role.
    auto answer = call ("streamConfig", obj ({ { "role", " Receive " }, { "relayUrl", "ftp://x" }, { "roomId", "ab" } }));
    EXPECT_EQ (errorOf (answer), zh ("服务器地址须以 ws:// 或 wss:// 开头，且房间号至少 3 位字符"));
    // The role is trimmed and lower-cased, " Receive " to "receive", and is applied even though
    // the address and room in the same call were refused.
    EXPECT_EQ (call ("state")["stream"]["role"].toString(), "receive");
    // The stream started below tries this relay: a closed port here, not a name to look up (a
    // slow lookup outlasts the session thread's stop).
    answer = call ("streamConfig", obj ({ { "relayUrl", "wss://127.0.0.1:1" }, { "roomId", "ROOM42" } }));
    ASSERT_TRUE (errorOf (answer).isEmpty());
    // The settings keep the address in the form the session holds, so the two cannot drift apart.
    EXPECT_EQ (answer["ui"]["relayUrl"].toString(), answer["stream"]["relayUrl"].toString());
    call ("setRole", obj ({ { "role", "send" } }));

    // The mask has five usable bits, so 63 comes back as 31. A negative number gives 0, and a
    // fraction is cut, not rounded: 5.9 gives 5.
    for (const auto& [mask, expected] : { std::pair { 63.0, 31 }, std::pair { -5.0, 0 }, std::pair { 5.9, 5 } })
        EXPECT_EQ ((int) call ("receiveVideoConfig", obj ({ { "mask", mask } }))["stream"]["receiveVideoMask"], expected);
    EXPECT_EQ (errorOf (call ("receiveVideoConfig", obj ({ { "mask", "3" } }))), zh ("无效的视频订阅配置"));

    const auto forty = juce::String::repeatedString (zh ("机"), 40);
    // A slot outside the camera range does not fail; the label is simply dropped, and the
    // cameraLabels object is not even created.
    call ("studioCameraConfig", obj ({ { "slot", 5 }, { "label", "far" } }));
    EXPECT_FALSE (editor->getUiConfig().getDynamicObject()->hasProperty ("cameraLabels"));
    call ("studioCameraConfig", obj ({ { "slot", 1 }, { "label", "  " + forty + "  " } }));
    // Trimming comes before the cut to 32 characters. The other way round, the two leading spaces
    // would count and only 30 characters of the label would remain.
    EXPECT_EQ (editor->getUiConfig()["cameraLabels"]["1"].toString(), forty.substring (0, 32));

    call ("studioMicConfig", obj ({ { "triggerMode", 1 }, { "sourceMode", 1 } }));
    // The trigger mode is not stored as sent: with sourceMode 1 in the same call, triggerMode 1
    // ends up as 0.
    EXPECT_EQ ((int) editor->getUiConfig()["studioTbTrigger"], 0);

    // Comments need a running stream.
    EXPECT_EQ (errorOf (call ("sendComment", obj ({ { "author", "A" }, { "text", "x" } }))),
               zh ("请先开启远程推流或监听并输入内容"));
    EXPECT_EQ (errorOf (call ("exportMarkers")), zh ("暂无可导出的打点批注"));
    // streamToggle flips the state, so the calls must stay in pairs: this one starts the stream
    // that sendComment needs, the later one stops it before the test ends.
    call ("streamToggle");
    EXPECT_TRUE ((bool) call ("state")["stream"]["active"]);
    const auto author = juce::String::repeatedString ("n", 50);
    answer = call ("sendComment", obj ({ { "author", "  " + author + " " }, { "text", "mix \"one\"" }, { "timeMs", 65432 } }));
    ASSERT_TRUE (errorOf (answer).isEmpty());
    // The author is trimmed, cut from 50 to 40 characters and remembered in the settings.
    EXPECT_EQ (answer["ui"]["noteAuthor"].toString(), author.substring (0, 40));
    EXPECT_EQ (answer["stream"]["comments"].size(), 1);
    EXPECT_EQ ((int) answer["stream"]["comments"][0]["timeMs"], 65432);
    call ("streamToggle");
    EXPECT_FALSE ((bool) call ("state")["stream"]["active"]);

    // Plug-in host: no standalone audio bridge.
    const auto audio = call ("getStandaloneAudio");
    // Asserted because the next line dereferences the object. In a plug-in host the answer is an
    // empty object, not an error.
    ASSERT_TRUE (audio.isObject());
    EXPECT_EQ (audio.getDynamicObject()->getProperties().size(), 0);
    // Unlike the commands that demand an object, openVideoWindow accepts any data and still
    // answers ok.
    EXPECT_TRUE ((bool) call ("openVideoWindow", "not an object")["ok"]);
    EXPECT_TRUE ((bool) call ("closeVideoWindow")["ok"]);
    EXPECT_EQ (errorOf (call ("copyClipboard", obj ({ { "text", "" } }))), zh ("无可复制的链接内容"));
}

// Runs the same steps as plug-in and as application. The 28 pixels of window chrome are added
// after scaling, so they stay the same at each size.
TEST_F (Commands, SizesInHostAndApplicationAndCollapsed)
{
    struct Row
    {
        juce::AudioProcessor::WrapperType type;
        int chrome;
    };
    for (const auto& row : { Row { juce::AudioProcessor::wrapperType_VST3, 0 },
                             Row { juce::AudioProcessor::wrapperType_Standalone, 28 } })
    {
        // The last row's scale lives on in the preferences file.
        close();
        prefsDir.deleteRecursively();
        makeProcessor (row.type);
        open();
        // The full page is 1100 x 700 at scale 1, so the starting scale of 0.65 gives 715 x 455.
        EXPECT_EQ (editor->getWidth(), 715);
        EXPECT_EQ (editor->getHeight(), 455 + row.chrome);

        // Page calls resize only after they return.
        call ("initialize");
        call ("ui", obj ({ { "collapsed", true } }));
        // The width is still the old one here: a resize inside the call would fail this line, and
        // one that never came would fail the check after the pump.
        EXPECT_EQ (editor->getWidth(), 715);
        pumpMessages (50);
        // The collapsed bar does not shrink as far as the full page: it is 680 wide at scale 1,
        // and 578 is 680 x 0.85, not 680 x 0.65.
        EXPECT_EQ (editor->getWidth(), 578);
        EXPECT_EQ (editor->getHeight(), 90 + row.chrome);
        // The stored scale stays at 0.65 although the bar is drawn larger, so expanding returns to
        // the user's size. The cast is needed because 0.65f widened to double is not equal to
        // 0.65.
        EXPECT_EQ ((double) editor->getUiConfig()["scale"], (double) 0.65f);

        call ("ui", obj ({ { "scale", 3.0 } }));
        pumpMessages (50);
        // A scale above the range is clamped to 1.5, not refused.
        EXPECT_EQ (editor->getWindowScale(), 1.5f);
        // The bar also has an upper limit of its own: 850 is 680 x 1.25 while the window scale is
        // 1.5. Expanding again below uses the full 1.5, giving 1100 x 1.5 = 1650.
        EXPECT_EQ (editor->getWidth(), 850);
        EXPECT_EQ (editor->getHeight(), 132 + row.chrome);

        call ("ui", obj ({ { "collapsed", false } }));
        pumpMessages (50);
        EXPECT_EQ (editor->getWidth(), 1650);
        EXPECT_EQ (editor->getHeight(), 1050 + row.chrome);
    }
}

// Settings come from two places when the editor opens: the processor's tree and the preferences
// file. Both are filled before open, with conflicts, to show which one wins for each key.
TEST_F (Commands, ConfigurationMergesStateAndPreferences)
{
    makeProcessor();
    prefsDir.createDirectory();
    prefsDir.getChildFile ("Tovel Listen.json")
        .replaceWithText (R"({"collapsed": false, "language": "ja", "theme": "light", "scale": 1.2, "pttKey": "Alt+KeyP"})");
    // A reference into the processor, which stays valid through the later close because only the
    // editor goes away.
    auto& tree = processor->getValueTreeState().state;
    tree.setProperty ("ui_collapsed", true, nullptr);
    tree.setProperty ("ui_web_config", R"({"scale": "big", "finish": "glass", "noteAuthor": "Kim"})", nullptr);
    open();
    const auto& ui = editor->getUiConfig();
    // The tree's ui_collapsed wins over the false in the file.
    EXPECT_TRUE ((bool) ui["collapsed"]);
    EXPECT_TRUE (editor->isCollapsed());
    // The tree's configuration has no language, so the file's value is used; noteAuthor, found
    // only in the tree, is kept as well.
    EXPECT_EQ (ui["language"].toString(), "ja");
    // Unsupported looks are replaced wherever they come from: "light" in the file becomes dark,
    // and "glass" in the tree becomes matte.
    EXPECT_EQ (ui["theme"].toString(), "dark");
    EXPECT_EQ (ui["finish"].toString(), "matte");
    EXPECT_EQ (ui["noteAuthor"].toString(), "Kim");
    EXPECT_EQ (ui["pttKey"].toString(), "Alt+KeyP");
    // "big" in the tree is not a number, so the file's 1.2 is used. The tolerance allows for the
    // scale passing through a float.
    EXPECT_NEAR ((double) ui["scale"], 1.2, 1e-6);
    EXPECT_EQ (editor->getWidth(), 816); // collapsed at 1.2: 680 x 1.2
    EXPECT_EQ (editor->getHeight(), 127);

    close();
    // Broken JSON in the tree counts as no configuration; with the file deleted too, the editor
    // opens on its defaults.
    tree.setProperty ("ui_web_config", "[1,2", nullptr);
    tree.removeProperty ("ui_collapsed", nullptr);
    prefsDir.getChildFile ("Tovel Listen.json").deleteFile();
    open();
    EXPECT_EQ (editor->getUiConfig()["language"].toString(), "zh");
    EXPECT_EQ (editor->getWindowScale(), 0.65f);
}

// The export writes the file the chooser names. A stand-in zenity on PATH answers with a path,
// as the real one does when the user presses Save, and records what it was asked.
TEST_F (Commands, MarkerExportWritesTheFileTheChooserNames)
{
    const auto bin = home.getChildFile ("bin");
    ASSERT_TRUE (bin.createDirectory());
    const auto asked = home.getChildFile ("zenity-args"), answer = home.getChildFile ("zenity-answer");
    const auto zenity = bin.getChildFile ("zenity");
    // The script prints each argument on a line of its own, then prints the answer file as the
    // chosen path. The line ending is set to a bare newline so that the interpreter line is read
    // correctly.
    ASSERT_TRUE (zenity.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + asked.getFullPathName() + "'\ncat '"
                                             + answer.getFullPathName() + "'\n",
                                         false, false, "\n"));
    ASSERT_TRUE (zenity.setExecutePermission (true));
    const juce::String oldPath = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "";
    ::setenv ("PATH", (bin.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);

    open();
    call ("streamConfig", obj ({ { "relayUrl", "wss://127.0.0.1:1" }, { "roomId", "ROOM42" } }));
    call ("setRole", obj ({ { "role", "send" } }));
    call ("streamToggle");
    ASSERT_TRUE (errorOf (call ("sendComment", obj ({ { "author", "Ann" }, { "text", "kick \"louder\"" }, { "timeMs", 65432 } })))
                     .isEmpty());

    // The answer file has to be written before the command, since the script reads it as soon as
    // it starts. The command returns ok before the file exists, so the loop pumps messages for up
    // to 500 x 10 ms, five seconds. Each target must be a new path, or the wait would end at once.
    auto exportTo = [&] (const juce::var& data, const juce::File& target) {
        answer.replaceWithText (target.getFullPathName());
        EXPECT_TRUE ((bool) call ("exportMarkers", data)["ok"]);
        for (int i = 0; i < 500 && ! target.existsAsFile(); ++i)
            pumpMessages (10);
        return target.existsAsFile();
    };

    const auto csv = home.getChildFile ("review.csv");
    // The format is trimmed and compared without regard to case, so " CSV " selects the table.
    ASSERT_TRUE (exportTo (obj ({ { "format", " CSV " } }), csv));
    // Quotes inside a CSV field are doubled and the field is wrapped in quotes.
    EXPECT_TRUE (csv.loadFileAsString().contains ("\"kick \"\"louder\"\"\""));
    const auto args = asked.loadFileAsString();
    EXPECT_TRUE (args.contains ("--title=" + zh ("导出审听打点批注表 (CSV)"))) << args;
    // The newline is part of the match: it proves the argument ends there and is not just the
    // start of a longer one.
    EXPECT_TRUE (args.contains ("--save\n")) << args;
    EXPECT_TRUE (args.contains ("--confirm-overwrite\n")) << args;
    // The suggested file name is built from the room number.
    EXPECT_TRUE (args.contains ("--filename=ROOM42_Markers.csv\n")) << args;

    // Without a format: a Standard MIDI File with the comment as a marker.
    const auto mid = home.getChildFile ("review.mid");
    ASSERT_TRUE (exportTo (juce::var(), mid));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (mid.loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString().substring (0, 4), "MThd");
    EXPECT_TRUE (asked.loadFileAsString().contains ("--title=" + zh ("导出 DAW 工程标记轨 (MIDI Marker)")));
    // The search uses the explicit length because MIDI data contains zero bytes, at which a C
    // string would stop. The quotes stay as typed here, since only CSV needs them doubled.
    EXPECT_NE (std::string ((const char*) bytes.getData(), bytes.getSize()).find ("kick \"louder\""), std::string::npos);

    call ("streamToggle");
    ::setenv ("PATH", oldPath.toRawUTF8(), 1);
}
