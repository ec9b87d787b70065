// Saved state, A/B comparison, factory presets and user preset files.
#include "DelayTestRig.h"
#include "EditorPreferences.h"
#include "PresetManager.h"

#include <cstdlib>

using namespace delay_test;
namespace ids = Params::IDs;

namespace {

// Goes through getStateInformation, so the tests see the bytes that the processor itself hands out
// rather than a copy of the tree.
juce::MemoryBlock saveState (TovelDelayAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Collects the normalised 0 to 1 values in parameter order. That order is the same for two
// processors of this type, so their vectors can be compared element by element.
std::vector<float> allValues (TovelDelayAudioProcessor& p)
{
    std::vector<float> v;
    for (auto* param : p.getParameters())
        v.push_back (param->getValue());
    return v;
}

// Builds a state block by hand: magic, length, UTF-8 text, zero byte. lengthField is written as
// given and never checked against the text, which lets a caller state a wrong length on purpose.
juce::MemoryBlock envelope (const juce::String& text, int lengthField)
{
    juce::MemoryOutputStream out;
    // writeInt is little-endian, so this value lands in memory as the bytes 56 43 32 21, which
    // read "VC2!".
    out.writeInt (0x21324356);
    out.writeInt (lengthField);
    out << text;
    out.writeByte (0);
    return out.getMemoryBlock();
}

} // namespace

TEST (DelayState, EnvelopeLayout)
{
    TovelDelayAudioProcessor p;
    p.parameters.state.setProperty ("ui_web_config", "{\"a\":1}", nullptr);
    const auto block = saveState (p);
    // Must stop the test on failure: the size is unsigned, so subtracting 9 from a smaller one
    // would wrap to a huge length in the reads below.
    ASSERT_GT (block.getSize(), 9u);
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes, 4), "VC2!");
    // The 9 bytes that are not text are 4 of magic, 4 of length and 1 closing zero. The stored
    // length counts neither header nor terminator.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (uint32_t) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
    const auto text = juce::String::fromUTF8 ((const char*) bytes + 8, (int) block.getSize() - 9);
    // The declaration and the root are parted by a single space, not a line break. Preset files
    // differ here: they have CR LF after the declaration.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters"));
    EXPECT_FALSE (text.containsChar ('\n'));
    EXPECT_TRUE (text.contains ("<PARAM id=\"diffusion_amount\" value=\"60.0\"/>"));
    // The declaration holds the word "version" itself, so the search starts after its closing
    // "?>".
    EXPECT_FALSE (text.fromFirstOccurrenceOf ("?>", false, false).contains ("version"));
}

TEST (DelayState, RoundTripKeepsValuesAndRootProperties)
{
    TovelDelayAudioProcessor a;
    setParam (a, ids::ENGINE, 3);
    setParam (a, ids::TIME_L, 123.4f);
    setParam (a, ids::DUCK_THRESHOLD, -41.5f);
    setParam (a, ids::THEME, 1);
    // Quotes, brackets, an ampersand and non-ASCII characters are characters that XML escaping or
    // a wrong text encoding would damage.
    a.parameters.state.setProperty ("ui_web_config", "{\"view\":\"wet\",\"n\":[1,2]}", nullptr);
    a.parameters.state.setProperty ("ui_preset_name", juce::String::fromUTF8 ("温暖 & <tape>"), nullptr);
    const auto block = saveState (a);

    TovelDelayAudioProcessor b;
    b.setStateInformation (block.getData(), (int) block.getSize());
    // Compares normalised floats exactly, so the text form of each value must be precise enough to
    // give back the same float, 123.4 and -41.5 included.
    EXPECT_EQ (allValues (a), allValues (b));
    EXPECT_EQ (b.parameters.state["ui_web_config"].toString(), "{\"view\":\"wet\",\"n\":[1,2]}");
    EXPECT_EQ (b.parameters.state["ui_preset_name"].toString(), juce::String::fromUTF8 ("温暖 & <tape>"));
    EXPECT_FLOAT_EQ (getParam (b, ids::TIME_L), 123.4f);
}

// Feedback tells the two outcomes apart: the source state carries 80, while a processor that
// ignored the block still shows its default of 35.
TEST (DelayState, CorruptOrForeignStatesAreIgnored)
{
    TovelDelayAudioProcessor source;
    setParam (source, ids::FEEDBACK, 80);
    const auto good = saveState (source);
    const auto goodText = juce::String::fromUTF8 ((const char*) good.getData() + 8, (int) good.getSize() - 9);

    // MemoryBlock copies its bytes, so damaging this one leaves good intact for the cases that
    // follow.
    auto wrongMagic = good;
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    // Exactly the magic and the length with nothing behind them, so a reader that checks just the
    // header would run past the end.
    const juce::MemoryBlock eightBytes (good.getData(), 8);
    auto brokenUtf8 = good; // a lead byte just before the terminating zero
    // Index size - 2 is the last text byte, the closing ">" of the root. 0xf0 announces a
    // four-byte character, so a decoder that trusts it would step over the terminator and out of
    // the block.
    static_cast<uint8_t*> (brokenUtf8.getData())[brokenUtf8.getSize() - 2] = 0xf0;
    // The stated 80 is more than the 69 characters of text. An overlong length is accepted, as a
    // case below shows, so the root name is what gets this block refused.
    const auto otherRoot = envelope ("<?xml version=\"1.0\"?><Other><PARAM id=\"feedback\" value=\"80\"/></Other>", 80);

    struct Case
    {
        const char* what;
        juce::MemoryBlock data;
        bool loads;
    };
    // A length of zero or a negative one is refused, but one that is too large, such as 1 << 30,
    // is cut to the data present. The root name matches in any letter case here, whereas preset
    // files need the exact spelling.
    const Case cases[] = {
        { "eight bytes", eightBytes, false },
        { "wrong magic", wrongMagic, false },
        { "length zero", envelope (goodText, 0), false },
        { "length with the top bit set", envelope (goodText, (int) 0x80000000u), false },
        { "length beyond the data uses what is there", envelope (goodText, 1 << 30), true },
        { "lower-case root", envelope (goodText.replace ("<Parameters", "<parameters").replace ("</Parameters>", "</parameters>"), goodText.length()), true },
        { "another root", otherRoot, false },
        { "not XML", envelope ("\x01\x02 garbage <<<", 16), false },
        { "empty text", envelope ("", 1), false },
        { "broken UTF-8 at the end", brokenUtf8, false },
    };
    for (const auto& c : cases)
    {
        // A fresh processor for each case, so that a value loaded by one case cannot pass for the
        // result of the next.
        TovelDelayAudioProcessor p;
        p.setStateInformation (c.data.getData(), (int) c.data.getSize());
        EXPECT_FLOAT_EQ (getParam (p, ids::FEEDBACK), c.loads ? 80.0f : 35.0f) << c.what;
    }
    TovelDelayAudioProcessor p;
    // The size claims 100 bytes although there is no data, so a check of the size alone would not
    // be enough.
    p.setStateInformation (nullptr, 100);
    EXPECT_FLOAT_EQ (getParam (p, ids::FEEDBACK), 35.0f);
}

// Random damage to a good state must never crash, and leaves valid parameter values.
TEST (DelayState, FuzzedStatesNeverCrash)
{
    TovelDelayAudioProcessor source;
    setParam (source, ids::MIX, 77);
    const auto good = saveState (source);
    // The fixed seed repeats the same damage on each run, so the round number printed on failure
    // is enough to reproduce it.
    juce::Random random (1234);
    // One processor takes all 400 blocks, so each round starts from whatever the previous one left
    // behind.
    TovelDelayAudioProcessor p;
    for (int round = 0; round < 400; ++round)
    {
        auto data = good;
        auto* bytes = static_cast<uint8_t*> (data.getData());
        // nextInt (8) gives 0 to 7, hence 1 to 8 overwritten bytes. Positions may repeat.
        const int flips = 1 + random.nextInt (8);
        for (int i = 0; i < flips; ++i)
            bytes[random.nextInt ((int) data.getSize())] = (uint8_t) random.nextInt (256);
        // About half of the rounds also cut the block short, to anything from 0 bytes to one less
        // than the full size.
        const int size = random.nextBool() ? (int) data.getSize() : random.nextInt ((int) data.getSize());
        p.setStateInformation (data.getData(), size);
        for (auto* param : p.getParameters())
        {
            const float v = param->getValue();
            // Also catches NaN, since both comparisons are false for it.
            ASSERT_TRUE (v >= 0.0f && v <= 1.0f) << round;
        }
    }
    // A restored tree with missing, unknown and non-numeric values still plays.
    const auto odd = envelope ("<Parameters><PARAM id=\"mix\" value=\"nan\"/><PARAM id=\"nope\" value=\"1\"/>"
                               "<PARAM id=\"time_l\" value=\"1e30\"/><PARAM id=\"engine\" value=\"-7\"/></Parameters>",
                               200);
    // Sent to the processor used for the rounds, so the values expected next cannot come from a
    // fresh start: "nan" gives the default of 30, 1e30 is clamped to the top of the range and -7
    // to the bottom.
    p.setStateInformation (odd.getData(), (int) odd.getSize());
    EXPECT_FLOAT_EQ (getParam (p, ids::MIX), 30.0f) << "a non-finite value falls back to the default";
    EXPECT_FLOAT_EQ (getParam (p, ids::TIME_L), 2000.0f);
    EXPECT_FLOAT_EQ (getParam (p, ids::ENGINE), 0.0f);
    Rig rig;
    rig.proc->setStateInformation (odd.getData(), (int) odd.getSize());
    // Prepared after the restore, so the odd values are already in place when processing is set
    // up.
    rig.prepare (48000);
    auto s = impulse (4800);
    rig.run (s);
    for (float v : s.l)
        ASSERT_TRUE (std::isfinite (v));
}

// activeSlot is 0 when no slot is selected, 1 for A and 2 for B. Leaving a slot stores the live
// sound in it, and theme and editor properties stay with the user rather than with a slot.
TEST (DelayAB, SlotRules)
{
    TovelDelayAudioProcessor p;
    p.parameters.state.setProperty ("ui_web_config", "live", nullptr);
    setParam (p, ids::FEEDBACK, 70);
    setParam (p, ids::THEME, 1);

    // From slot 0, B stores the changed sound as A and loads the default sound.
    p.clickB();
    EXPECT_EQ (p.activeSlot, 2);
    EXPECT_FLOAT_EQ (getParam (p, ids::FEEDBACK), 35.0f);
    EXPECT_FLOAT_EQ (getParam (p, ids::THEME), 1.0f) << "theme survives the switch";
    EXPECT_EQ (p.parameters.state["ui_web_config"].toString(), "live");
    // The switch leaves nothing to undo, so an undo cannot bring one slot's values into the other.
    EXPECT_FALSE (p.undoManager.canUndo());

    setParam (p, ids::MIX, 55);
    // A brings the changed sound back and stores the default-derived B.
    p.clickA();
    EXPECT_EQ (p.activeSlot, 1);
    EXPECT_FLOAT_EQ (getParam (p, ids::FEEDBACK), 70.0f);
    EXPECT_FLOAT_EQ (getParam (p, ids::MIX), 30.0f);
    // B was stored when A was clicked, so it returns with mix 55 and feedback 35, showing that the
    // two slots do not mix.
    p.clickB();
    EXPECT_FLOAT_EQ (getParam (p, ids::MIX), 55.0f);
    EXPECT_FLOAT_EQ (getParam (p, ids::FEEDBACK), 35.0f);

    // Clicking the active slot returns to the default sound and slot 0.
    p.clickB();
    EXPECT_EQ (p.activeSlot, 0);
    EXPECT_FLOAT_EQ (getParam (p, ids::MIX), 30.0f);
    EXPECT_FLOAT_EQ (getParam (p, ids::THEME), 1.0f);
}

// From slot 0, clicking A mirrors clicking B: the live sound goes to the other slot and the
// clicked one starts from the default. Copying fills B as well, but selects no slot.
TEST (DelayAB, FromSlotZeroAStoresBAndCopyFillsTheOther)
{
    TovelDelayAudioProcessor p;
    setParam (p, ids::FEEDBACK, 12);
    p.copyActiveSnapshotToOther();
    ASSERT_TRUE (p.snapshotB.isValid());
    // The snapshot keeps the same PARAM children as the saved state, with id and value, so it can
    // be read directly without loading it.
    EXPECT_EQ (p.snapshotB.getChildWithProperty ("id", "feedback")["value"].toString(), "12.0");
    EXPECT_EQ (p.activeSlot, 0);

    TovelDelayAudioProcessor q;
    setParam (q, ids::FEEDBACK, 12);
    q.clickA();
    EXPECT_EQ (q.activeSlot, 1);
    EXPECT_FLOAT_EQ (getParam (q, ids::FEEDBACK), 35.0f) << "A starts from the default sound";
    EXPECT_EQ (q.snapshotB.getChildWithProperty ("id", "feedback")["value"].toString(), "12.0");
    q.clickA();
    EXPECT_EQ (q.activeSlot, 0);
}

// Properties "ui_web_config" and "ui_history_visible" and the theme value come from the live tree,
// while "other" keeps its restored value of 1.
TEST (DelayEditorPreferences, KeepsUiPropertiesAndTheme)
{
    juce::ValueTree restored ("Parameters"), live ("Parameters");
    restored.setProperty ("ui_web_config", "old", nullptr).setProperty ("other", 1, nullptr);
    live.setProperty ("ui_web_config", "new", nullptr).setProperty ("ui_history_visible", true, nullptr).setProperty ("other", 2, nullptr);
    juce::ValueTree rTheme ("PARAM"), lTheme ("PARAM");
    rTheme.setProperty ("id", "theme", nullptr).setProperty ("value", 0, nullptr);
    lTheme.setProperty ("id", "theme", nullptr).setProperty ("value", 1, nullptr);
    restored.appendChild (rTheme, nullptr);
    live.appendChild (lTheme, nullptr);

    const auto merged = withCurrentEditorPreferences (restored, live);
    EXPECT_EQ (merged["ui_web_config"].toString(), "new");
    EXPECT_TRUE ((bool) merged["ui_history_visible"]);
    EXPECT_EQ ((int) merged["other"], 1);
    EXPECT_EQ ((int) merged.getChildWithProperty ("id", "theme")["value"], 1);
    // A ValueTree is a handle to shared data, so merging without a deep copy would change restored
    // and rTheme too.
    EXPECT_EQ (restored["ui_web_config"].toString(), "old") << "inputs unchanged";
    EXPECT_EQ ((int) rTheme["value"], 0);
    // Without a restored tree there is nothing to merge into and the result is invalid. Without a
    // live tree the restored one still comes through.
    EXPECT_FALSE (withCurrentEditorPreferences ({}, live).isValid());
    EXPECT_TRUE (withCurrentEditorPreferences (restored, {}).isValid());
}

TEST (DelayFactoryPresets, TwentyRecordsMatchingTheirEngines)
{
    ASSERT_EQ (PresetManager::getNumFactoryPresets(), 20);
    const juce::StringArray engines { "Modern", "Tape", "BBD", "Diffused" };
    for (int i = 0; i < 20; ++i)
    {
        const auto& p = PresetManager::getFactoryPreset (i);
        // The engine number is an index into the names above, so engine 2 must carry the category
        // "BBD". An index out of range yields an empty string, not a crash.
        EXPECT_EQ (p.category, engines[p.engine]) << p.name;
    }
    // Pins two positions in the list, since presets are fetched by index and a reordering would
    // change what an index means.
    EXPECT_EQ (PresetManager::getFactoryPreset (3).name, "Analog BBD Slapback");
    EXPECT_EQ (PresetManager::getFactoryPreset (19).name, "Ducking Ambient Pad");

    // Record 0 is the default sound.
    TovelDelayAudioProcessor p;
    for (const auto& [id, value] : PresetManager::valuesOf (PresetManager::getFactoryPreset (0)))
        EXPECT_FLOAT_EQ (getParam (p, id), value) << id;
}

TEST (DelayFactoryPresets, ApplyLeavesBypassAndTheme)
{
    TovelDelayAudioProcessor p;
    setParam (p, ids::GLOBAL_BYPASS, 1);
    setParam (p, ids::THEME, 1);
    PresetManager::applyPreset (PresetManager::getFactoryPreset (3), p.parameters);
    EXPECT_FLOAT_EQ (getParam (p, ids::SYNC_MODE), 2.0f);
    EXPECT_FLOAT_EQ (getParam (p, ids::TIME_LINK), 0.0f);
    EXPECT_FLOAT_EQ (getParam (p, ids::TIME_R), 125.0f);
    EXPECT_FLOAT_EQ (getParam (p, ids::ENGINE), 2.0f);
    EXPECT_FLOAT_EQ (getParam (p, ids::GLOBAL_BYPASS), 1.0f);
    EXPECT_FLOAT_EQ (getParam (p, ids::THEME), 1.0f);
    // Applied on top of the previous preset, not on a fresh processor.
    PresetManager::applyPreset (PresetManager::getFactoryPreset (5), p.parameters);
    EXPECT_FLOAT_EQ (getParam (p, ids::MOD_RATE), 0.45f);
}

// User presets live under the user's application-data folder; HOME points at a temporary
// folder here, and XDG_CONFIG_HOME is either unset or another temporary folder.
class DelayUserPresets : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The values are copied into Strings because the pointer from getenv may become invalid
        // once setenv or unsetenv runs.
        if (const char* h = std::getenv ("HOME"))
            oldHome = h;
        // createTempFile just picks an unused name, so the directory has to be made in the next
        // step.
        home = juce::File::createTempFile ("delay-home");
        ASSERT_TRUE (home.createDirectory());
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        if (const char* x = std::getenv ("XDG_CONFIG_HOME"))
            oldXdg = x;
        // A value inherited from the environment would take priority over HOME and send the
        // presets to a real settings folder.
        unsetenv ("XDG_CONFIG_HOME");
        // Computed here but not created, which the listing test relies on.
        folder = home.getChildFile (".config/Tovel Audio/Tovel Delay/Presets");
    }
    void TearDown() override
    {
        setenv ("HOME", oldHome.toRawUTF8(), 1);
        // An empty oldXdg stands for a variable that was not set, and then it is left alone.
        if (oldXdg.isNotEmpty())
            setenv ("XDG_CONFIG_HOME", oldXdg.toRawUTF8(), 1);
        home.deleteRecursively();
    }

    juce::String oldHome, oldXdg;
    juce::File home, folder;
};

TEST_F (DelayUserPresets, FolderFollowsXdgConfigHome)
{
    const auto xdg = home.getChildFile ("xdg");
    setenv ("XDG_CONFIG_HOME", xdg.getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ (PresetManager::getUserPresetDirectory(), xdg.getChildFile ("Tovel Audio/Tovel Delay/Presets"));
    setenv ("XDG_CONFIG_HOME", "relative/path", 1);
    EXPECT_EQ (PresetManager::getUserPresetDirectory(), folder) << "a relative value is ignored";
    // TearDown rewrites the variable just when there was an earlier value, so without this the
    // relative path would outlive the test.
    unsetenv ("XDG_CONFIG_HOME");
}

TEST_F (DelayUserPresets, FolderIsCreatedAndListedFlat)
{
    EXPECT_FALSE (folder.exists());
    EXPECT_TRUE (PresetManager::getUserPresetNames().isEmpty());
    EXPECT_TRUE (folder.isDirectory()) << "listing creates the folder";
    EXPECT_EQ (PresetManager::getUserPresetDirectory(), folder);

    TovelDelayAudioProcessor p;
    ASSERT_TRUE (PresetManager::saveUserPreset ("Slap", p.parameters));
    // Saving under an existing name succeeds and replaces the file, so the list below holds "Slap"
    // once.
    ASSERT_TRUE (PresetManager::saveUserPreset ("Slap", p.parameters));
    folder.getChildFile ("sub").createDirectory();
    // Has the right extension, so its depth is what keeps it off the list. The text file beside it
    // is left out for its extension.
    folder.getChildFile ("sub/Hidden.delaypreset").replaceWithText ("<Parameters/>");
    folder.getChildFile ("notes.txt").replaceWithText ("x");
    EXPECT_EQ (PresetManager::getUserPresetNames(), juce::StringArray ("Slap"));
}

TEST_F (DelayUserPresets, SaveAndLoadRoundTrip)
{
    TovelDelayAudioProcessor a;
    setParam (a, ids::ENGINE, 1);
    setParam (a, ids::TAPE_WOW, 73.2f);
    setParam (a, ids::THEME, 1);
    a.parameters.state.setProperty ("ui_preset_name", "Mine", nullptr);
    ASSERT_TRUE (PresetManager::saveUserPreset (juce::String::fromUTF8 ("磁带 1"), a.parameters));

    const auto file = folder.getChildFile (juce::String::fromUTF8 ("磁带 1.delaypreset"));
    ASSERT_TRUE (file.existsAsFile());
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    // User presets store bypass, and the comparison below covers theme too, whereas applying a
    // factory preset leaves both alone.
    EXPECT_TRUE (text.contains ("global_bypass"));

    TovelDelayAudioProcessor b;
    ASSERT_TRUE (PresetManager::loadUserPreset (juce::String::fromUTF8 ("磁带 1"), b.parameters));
    EXPECT_EQ (allValues (a), allValues (b));
    // The property comes from the file's contents and is not replaced by the file name.
    EXPECT_EQ (b.parameters.state["ui_preset_name"].toString(), "Mine");
}

TEST_F (DelayUserPresets, BadFilesAndNamesAreRefused)
{
    TovelDelayAudioProcessor p;
    setParam (p, ids::FEEDBACK, 50);
    PresetManager::getUserPresetDirectory();
    // The same lower-case root loads from a saved state but is refused in a preset file.
    folder.getChildFile ("lower.delaypreset").replaceWithText ("<parameters><PARAM id=\"feedback\" value=\"1\"/></parameters>");
    folder.getChildFile ("broken.delaypreset").replaceWithText ("<Parameters><PARAM id=");
    folder.getChildFile ("dir.delaypreset").createDirectory();
    {
        // The inner scope closes the stream, so the bytes are on disk before the file is loaded.
        juce::FileOutputStream out (folder.getChildFile ("badutf8.delaypreset"));
        // Raw bytes are written so the text stays invalid: 15 characters up to the opening quote,
        // then a lone lead byte as the 16th and last.
        out.write ("<Parameters a=\"\xf0", 16);
    }
    for (const char* name : { "lower", "broken", "dir", "missing", "../escape", "a/b", "", "badutf8" })
        EXPECT_FALSE (PresetManager::loadUserPreset (name, p.parameters)) << name;
    // Still 50, neither the default of 35 nor the 1 from the lower-case file, so a refused load
    // changes nothing.
    EXPECT_FLOAT_EQ (getParam (p, ids::FEEDBACK), 50.0f);

    // A name is a file name: it cannot write outside the folder.
    EXPECT_FALSE (PresetManager::saveUserPreset ("../escape", p.parameters));
    EXPECT_FALSE (PresetManager::saveUserPreset ("a/b", p.parameters));
    // "../escape" would resolve to the parent of the preset folder, so that is where a stray file
    // would appear.
    EXPECT_FALSE (folder.getParentDirectory().getChildFile ("escape.delaypreset").exists());
}
