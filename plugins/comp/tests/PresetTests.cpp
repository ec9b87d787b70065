// Factory presets and user preset files, under the test program's temporary HOME.
#include "CompTestSupport.h"
#include "PresetManager.h"

#include <gtest/gtest.h>

using namespace comp_test;

namespace {
// Spells the path out independently of PresetManager, so the tests can compare the two. It creates
// nothing on disk.
juce::File presetFolder() { return testHome().getChildFile ("Music/Tovel Comp/Presets"); }

// Presets are real files that outlive a test. Tests that count or list them start here, so
// leftovers from an earlier one can't change the result.
void clearPresets() { presetFolder().deleteRecursively(); }
} // namespace

TEST (CompPresets, FactoryListHas32InModeGroups)
{
    // Four groups of eight. The assertion guards the indexing below, which reaches 31.
    ASSERT_EQ (PresetManager::getNumFactoryPresets(), 32);
    for (int group = 0; group < 4; ++group)
    {
        // Each group opens with its defaults, at 0, 8, 16 and 24, and the group number equals the
        // mode of its presets.
        EXPECT_EQ (PresetManager::getFactoryPreset (group * 8).name, "Default Settings");
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ (PresetManager::getFactoryPreset (group * 8 + i).mode, group);
    }
    EXPECT_EQ (PresetManager::getFactoryPreset (31).name, "Master Bus Velvet Glue");
    EXPECT_EQ (PresetManager::getFactoryPreset (18).name, "British All-Buttons Smasher");
}

TEST (CompPresets, ApplyingSetsOnlyItsEngineAndTheTwoSharedControls)
{
    // VCA "Default Settings" brings every VCA control to its default.
    {
        Proc proc;
        // 3 differs from the ratio 2, attack 30, release 150 and knee 6 expected below, so those
        // values must come from the preset.
        for (const char* id : { "vca_threshold", "vca_ratio", "vca_attack", "vca_release", "vca_makeup", "knee" })
            proc.set (id, 3);
        // Both start opposite to what the preset gives, so it has to write them: mode goes from 0
        // to 1 and the sidechain switch from 1 to 0.
        proc.set ("sidechain_enabled", 1);
        proc.set ("mode", 0);
        PresetManager::applyPreset (PresetManager::getFactoryPreset (8), proc.p->parameters);
        const std::pair<const char*, float> expected[] = {
            { "mode", 1 },
            { "vca_threshold", 0 },
            { "vca_ratio", 2 },
            { "vca_attack", 30 },
            { "vca_release", 150 },
            { "vca_makeup", 0 },
            { "vca_sidechain_hp", 0 },
            { "vca_mix", 100 },
            { "vca_output_trim", 0 },
            { "vca_stereo_link", 100 },
            { "knee", 6 },
            { "sidechain_enabled", 0 },
        };
        for (const auto& [id, v] : expected)
            EXPECT_FLOAT_EQ (proc.get (id), v) << id;
    }
    // A VOX preset changes mode and the five VOX controls, nothing else.
    {
        Proc proc;
        // Theme and bypass are moved off their defaults first. A preset that reset them would add
        // their IDs to the changed list.
        proc.set ("theme", 1);
        proc.set ("global_bypass", 1);
        const auto before = proc.p->parameters.copyState();
        PresetManager::applyPreset (PresetManager::getFactoryPreset (6), proc.p->parameters);
        const auto after = proc.p->parameters.copyState();
        juce::StringArray changed;
        // Children are matched by ID and not by position. A control counts as changed when its
        // stored value differs, so one rewritten with the same value would not be listed.
        for (const auto& child : after)
            if (! (child["value"] == before.getChildWithProperty ("id", child["id"])["value"]))
                changed.add (child["id"].toString());
        // Sorting makes the joined text independent of the order of the tree's children.
        changed.sort (false);
        EXPECT_EQ (changed.joinIntoString (","), "mode,vox_comp,vox_gain,vox_gate,vox_mix,vox_smooth");
        EXPECT_FLOAT_EQ (proc.get ("vox_gain"), -2.5f);
    }
    {
        Proc proc;
        // Index 18 is the third preset of group 2. It picks ratio choice 4, the one shown as
        // "All", and also moves headroom and the sidechain switch, which carry no engine prefix.
        PresetManager::applyPreset (PresetManager::getFactoryPreset (18), proc.p->parameters);
        EXPECT_FLOAT_EQ (proc.get ("fet_ratio"), 4);
        EXPECT_FLOAT_EQ (proc.get ("headroom"), 12);
        EXPECT_FLOAT_EQ (proc.get ("fet_attack"), 6);
        EXPECT_FLOAT_EQ (proc.get ("sidechain_enabled"), 1);
    }
}

TEST (CompPresets, UserPresetsLiveInTheMusicFolderAndRoundTrip)
{
    clearPresets();
    // The folder was just deleted, so asking for the directory must also create it, as the next
    // check shows.
    EXPECT_EQ (PresetManager::getUserPresetDirectory().getFullPathName(), presetFolder().getFullPathName());
    EXPECT_TRUE (presetFolder().isDirectory());

    Proc proc;
    proc.set ("mode", 2);
    proc.set ("fet_input", 31.5f);
    ASSERT_TRUE (PresetManager::saveUserPreset ("Glue A", proc.p->parameters));
    const auto file = presetFolder().getChildFile ("Glue A.comppreset");
    ASSERT_TRUE (file.existsAsFile());
    const auto text = file.loadFileAsString();
    // Fixes the form on disk: an XML declaration, then a CR LF line end.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    const auto xml = juce::XmlDocument::parse (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Parameters");
    // The name is an attribute of the root element, which is why it turns up as a property of the
    // state tree after loading.
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "Glue A");

    // Two decoys: a directory with the right extension and a file with the wrong one. Neither may
    // be listed as a preset.
    presetFolder().getChildFile ("folder.comppreset").createDirectory();
    presetFolder().getChildFile ("notes.txt").replaceWithText ("x");
    EXPECT_EQ (PresetManager::getUserPresetNames(), juce::StringArray ("Glue A"));

    // A second processor, still at its defaults, shows that the values come from the file and not
    // from memory.
    Proc other;
    ASSERT_TRUE (PresetManager::loadUserPreset ("Glue A", other.p->parameters));
    EXPECT_FLOAT_EQ (other.get ("mode"), 2);
    EXPECT_FLOAT_EQ (other.get ("fet_input"), 31.5f);
    EXPECT_EQ (other.p->parameters.state["presetName"].toString(), "Glue A");

    // Saving again under the name replaces the whole file.
    proc.set ("fet_input", 12);
    ASSERT_TRUE (PresetManager::saveUserPreset ("Glue A", proc.p->parameters));
    ASSERT_TRUE (PresetManager::loadUserPreset ("Glue A", other.p->parameters));
    EXPECT_FLOAT_EQ (other.get ("fet_input"), 12);
}

TEST (CompPresets, LoadingRefusesWhatIsNotAPresetAndMigratesOldOnes)
{
    clearPresets();
    const auto folder = PresetManager::getUserPresetDirectory();
    // Writes raw text straight to a preset file, so the loader can meet contents that
    // saveUserPreset would not produce.
    auto write = [&] (const char* name, const juce::String& text) { folder.getChildFile (juce::String (name) + ".comppreset").replaceWithText (text); };
    // A lower-case root is refused for preset files, although setStateInformation accepts one.
    // Loading this by mistake would show as -40.
    write ("lower", "<parameters><PARAM id=\"vca_threshold\" value=\"-40\"/></parameters>");
    write ("broken", "<Parameters><PARAM id=");
    write ("empty", "");
    // Has the shared mix but no fet_mix, which makes it a preset from before the per-engine
    // copies.
    write ("old", "<Parameters><PARAM id=\"mode\" value=\"2\"/><PARAM id=\"mix\" value=\"55\"/>"
                  "<PARAM id=\"vca_threshold\" value=\"nan\"/></Parameters>");
    folder.getChildFile ("dir.comppreset").createDirectory();

    Proc proc;
    // -9 is neither the default 0 nor the -40 in the "lower" file, so a partial load or a reset
    // would both be noticed.
    proc.set ("vca_threshold", -9);
    // The last name leads back to the existing "old" file, so it must be refused for its path and
    // not because the file is absent.
    for (const char* name : { "lower", "broken", "empty", "missing", "dir", "../Presets/old" })
    {
        EXPECT_FALSE (PresetManager::loadUserPreset (name, proc.p->parameters)) << name;
        EXPECT_FLOAT_EQ (proc.get ("vca_threshold"), -9) << name;
    }
    // The old file doesn't mention this control. Its return to 18 below shows that loading doesn't
    // keep the current value of a missing one.
    proc.set ("fet_input", 40);
    ASSERT_TRUE (PresetManager::loadUserPreset ("old", proc.p->parameters));
    EXPECT_FLOAT_EQ (proc.get ("mode"), 2);
    EXPECT_FLOAT_EQ (proc.get ("fet_mix"), 55); // from the shared mix
    EXPECT_FLOAT_EQ (proc.get ("fet_input"), 18); // missing: its default
    EXPECT_FLOAT_EQ (proc.get ("vca_threshold"), 0); // "nan": its default
}

TEST (CompPresets, UnusableNamesAreRefusedWithTheirText)
{
    clearPresets();
    // The text is stored as UTF-8 bytes, so it must be wrapped in CharPointer_UTF8 to be read as
    // such.
    const auto unusable = juce::String (juce::CharPointer_UTF8 (PresetManager::unusableNameText));
    EXPECT_EQ (unusable, juce::String (juce::CharPointer_UTF8 ("\xe8\xaf\xb7\xe8\xbe\x93\xe5\x85\xa5\xe4\xb8\x8d\xe5\x90\xab\xe8\xb7\xaf\xe5\xbe\x84\xe7\xac\xa6\xe5\x8f\xb7\xe7\x9a\x84\xe9\xa2\x84\xe8\xae\xbe\xe5\x90\x8d\xe7\xa7\xb0")));
    // The longest accepted name; one more character is refused.
    const juce::String sixty = juce::String::repeatedString ("a", 60);
    // Also 60 characters but 180 bytes, so the limit must count characters and not bytes.
    const juce::String chinese = juce::String::repeatedString (juce::CharPointer_UTF8 ("\xe5\x8e\x8b"), 60);
    struct Case
    {
        juce::String name;
        bool ok;
    };
    // A dot inside a name is fine, but not at its start. Separators, a colon and control
    // characters such as tab, line break and character 1 are refused anywhere.
    const Case cases[] = {
        { "Glue", true },
        { sixty, true },
        { chinese, true },
        { "a.b", true },
        { "", false },
        { sixty + "a", false },
        { "a/b", false },
        { "a\\b", false },
        { "a:b", false },
        { ".hidden", false },
        { "..", false },
        { juce::String ("a") + juce::String::charToString (1) + "b", false },
        { "tab\there", false },
        { "line\nbreak", false },
    };
    Proc proc;
    for (const auto& c : cases)
    {
        // The check gives an empty string for a usable name and the message otherwise. Saving must
        // come to the same verdict, so both are tested on each name.
        EXPECT_EQ (PresetManager::checkUserPresetName (c.name), c.ok ? juce::String() : unusable) << c.name;
        EXPECT_EQ (PresetManager::saveUserPreset (c.name, proc.p->parameters), c.ok) << c.name;
    }
    // The four accepted names are distinct, so each must have its own file.
    EXPECT_EQ (PresetManager::getUserPresetNames().size(), 4);
    // Searches subfolders too. If "a/b" had been taken as a path, b would have a parent other than
    // the preset folder.
    for (const auto& f : juce::RangedDirectoryIterator (presetFolder(), true, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
        EXPECT_TRUE (f.getFile().getParentDirectory() == presetFolder()) << f.getFile().getFullPathName();
    EXPECT_FALSE (testHome().getChildFile ("Music/Tovel Comp/a").exists());
}
