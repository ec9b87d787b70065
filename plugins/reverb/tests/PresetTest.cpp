// Factory presets in their order and values; user preset files: save, list (natural
// order, damaged files skipped), load, and names that must not become files.
#include "Params.h"
#include "PluginProcessor.h"
#include "PresetManager.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Decodes the literal as UTF-8 explicitly, because the plain juce::String constructor for char
// pointers is meant for ASCII and the preset names hold Chinese characters.
juce::String u8 (const char* s) { return juce::String (juce::CharPointer_UTF8 (s)); }

struct Fixture
{
    // Declared first so that JUCE is initialised before the processor is built and shut down after
    // it is gone: members are destroyed in reverse order.
    juce::ScopedJuceInitialiser_GUI gui;
    TovelReverbAudioProcessor processor;
    juce::TemporaryFile tempDir;
    juce::File folder;

    // The folder lies two levels below a temporary path that has not been created, so the first
    // save has to make the directories itself. It is declared after tempDir because its value is
    // derived from it.
    Fixture() : folder (tempDir.getFile().getChildFile ("a").getChildFile ("Presets")) {}
    // TemporaryFile deletes a plain file on its own, but not a directory with files in it.
    ~Fixture() { tempDir.getFile().deleteRecursively(); }

    // The parameter stores a value from 0 to 1, and the conversion gives it back in its own units.
    // The id must exist, as the pointer is used unchecked here and in setPlain.
    float plain (const char* id)
    {
        auto* p = processor.getParameters().getParameter (id);
        return p->convertFrom0to1 (p->getValue());
    }
    void setPlain (const char* id, float v)
    {
        auto* p = processor.getParameters().getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (v));
    }
};

} // namespace

TEST (ReverbPresets, FactoryListInOrderWithItsValues)
{
    const auto& list = PresetManager::getFactoryPresetsInternal();
    // Fatal on a wrong size, since the rows below index the list up to 27.
    ASSERT_EQ (list.size(), 28u);
    // The same address on a second call means that references into the list, such as those taken
    // below, refer to one shared object.
    EXPECT_EQ (&list, &PresetManager::getFactoryPresetsInternal()); // built once
    EXPECT_EQ (list.front().name, u8 ("丝滑板式 · 基准"));
    EXPECT_EQ (list.back().name, u8 ("石质回声室 · 钢琴空间"));
    int perCategory[4] = {};
    for (const auto& p : list)
    {
        ASSERT_EQ (p.values.size(), 17u) << p.name;
        // Position counts as well as content: entry i has to hold the parameter that
        // Params::allIds names at i.
        for (int i = 0; i < 17; ++i)
            EXPECT_EQ (p.values[(size_t) i].first, Params::allIds[i]);
        ++perCategory[(int) p.get ("category")];
        EXPECT_TRUE (p.name.contains (u8 (" · "))) << p.name;
        EXPECT_FALSE (p.description.isEmpty());
    }
    EXPECT_EQ (perCategory[0], 6);
    EXPECT_EQ (perCategory[1], 6);
    EXPECT_EQ (perCategory[2], 10);
    EXPECT_EQ (perCategory[3], 6);

    struct Row
    {
        int index;
        const char* family;
        float category, mode, decay, predelay, mix, highCut;
    };
    const Row rows[] = {
        { 0, "Plate", 0, 0, 2.39f, 15, 24, 10500 },
        { 3, "Plate", 0, 1, 2.2f, 16, 22, 10500 },
        { 10, "Room", 1, 1, 0.88f, 3, 22, 11500 },
        { 12, "Hall", 2, 0, 3.99f, 20, 24.8f, 8010 },
        { 20, "Hall", 2, 2, 10, 35, 22, 7600 },
        { 27, "Chamber", 3, 1, 1.75f, 18, 18, 10500 },
    };
    for (const auto& r : rows)
    {
        const auto& p = list[(size_t) r.index];
        EXPECT_EQ (p.family, r.family) << r.index;
        // Exact comparison works for values such as 2.39f because both sides are the same float
        // literal, with no conversion through the 0 to 1 range.
        EXPECT_EQ (p.get ("category"), r.category) << r.index;
        EXPECT_EQ (p.get ("mode"), r.mode) << r.index;
        EXPECT_EQ (p.get ("decay"), r.decay) << r.index;
        EXPECT_EQ (p.get ("predelay"), r.predelay) << r.index;
        EXPECT_EQ (p.get ("mix"), r.mix) << r.index;
        EXPECT_EQ (p.get ("high_cut"), r.highCut) << r.index;
    }
    // The hall reference preset holds the hall engine's fallbacks.
    const auto& ref = list[12];
    EXPECT_EQ (ref.get ("mod_rate"), 2.53f);
    EXPECT_EQ (ref.get ("bass_mult"), 1.5f);
    EXPECT_EQ (ref.get ("high_shelf"), -24.0f);
}

TEST (ReverbPresets, SaveListLoadRoundTrip)
{
    Fixture f;
    f.setPlain ("decay", 6.5f);
    f.setPlain ("category", 2.0f);
    f.setPlain ("mode", 2.0f);
    // The values saved are those the processor holds at this moment, so the three settings above
    // have to come first. The blanks around the name are trimmed before it becomes a file name.
    const auto first = PresetManager::saveUserPreset ("  Warm Hall  ", f.processor.getParameters(), f.folder);
    ASSERT_TRUE (first.isNotEmpty());
    EXPECT_EQ (juce::File (first).getFileName(), "Warm Hall.tovelreverb");
    const auto second = PresetManager::saveUserPreset ("Warm Hall", f.processor.getParameters(), f.folder);
    ASSERT_TRUE (second.isNotEmpty());
    EXPECT_NE (first, second); // never overwrites
    EXPECT_TRUE (juce::File (second).getFileName().contains ("("));

    auto xml = juce::parseXML (juce::File (first));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("plateStyleVersion"), 1);
    // One element more than the 17 values that a factory preset holds.
    EXPECT_EQ (xml->getNumChildElements(), 18);
    EXPECT_TRUE (juce::File (first).loadFileAsString().contains ("\r\n"));

    for (const char* name : { "Preset 10", "Preset 9", "preset 2", "Alpha" })
        ASSERT_TRUE (PresetManager::saveUserPreset (name, f.processor.getParameters(), f.folder).isNotEmpty());
    const auto list = PresetManager::listUserPresets (f.folder);
    juce::StringArray names;
    for (const auto& u : list)
        names.add (u.preset.name);
    // Digits compare as numbers and case is ignored. In plain byte order "Preset 10" would come
    // before "Preset 9", and "preset 2" would be last.
    EXPECT_EQ (names.joinIntoString ("|"), "Alpha|preset 2|Preset 9|Preset 10|Warm Hall|Warm Hall(2)");

    // Moves decay and category away from what was saved, so the checks below can pass only if
    // applying the preset brings them back.
    f.setPlain ("decay", 1.0f);
    f.setPlain ("category", 0.0f);
    PresetManager::applyPreset (list.back().preset, f.processor.getParameters());
    EXPECT_FLOAT_EQ (f.plain ("decay"), 6.5f);
    EXPECT_EQ (f.plain ("category"), 2.0f);
    EXPECT_EQ (f.plain ("mode"), 2.0f);

    // Factory presets apply the same way.
    PresetManager::applyPreset (PresetManager::getFactoryPresetsInternal()[4], f.processor.getParameters());
    EXPECT_FLOAT_EQ (f.plain ("predelay"), 32.0f);
    EXPECT_EQ (f.plain ("mode"), 1.0f);
}

TEST (ReverbPresets, NamesThatMustNotBecomeFiles)
{
    Fixture f;
    // An empty return value signals the refusal. The list covers names that are blank after
    // trimming, names that start with a dot, and one made up of characters barred from file names.
    // With its separators taken out, the last would still start with a dot.
    for (const char* bad : { "", "   ", ".hidden", "..", "...", "\"*?<>|", "../../escape" })
        EXPECT_TRUE (PresetManager::saveUserPreset (bad, f.processor.getParameters(), f.folder).isEmpty()) << bad;
    // Separators are removed: the file stays inside the folder.
    const auto path = PresetManager::saveUserPreset ("up/../and\\away", f.processor.getParameters(), f.folder);
    ASSERT_TRUE (path.isNotEmpty());
    EXPECT_EQ (juce::File (path).getParentDirectory(), f.folder);
    const auto longName = PresetManager::saveUserPreset (juce::String::repeatedString ("x", 120), f.processor.getParameters(), f.folder);
    // An overlong name is cut and not refused: of 120 characters 80 remain, not counting the
    // extension.
    EXPECT_EQ (juce::File (longName).getFileNameWithoutExtension().length(), 80);
    // A folder that cannot be made: nothing written.
    juce::File blocker = f.folder.getSiblingFile ("blocker");
    // An ordinary file stands where a directory would be needed, so "Presets" cannot be created
    // beneath it. The saves above have already made the parent directory this file is written to.
    blocker.replaceWithText ("x");
    EXPECT_TRUE (PresetManager::saveUserPreset ("Any", f.processor.getParameters(), blocker.getChildFile ("Presets")).isEmpty());
}

TEST (ReverbPresets, DamagedFilesAreSkippedOrClamped)
{
    Fixture f;
    ASSERT_TRUE (PresetManager::saveUserPreset ("Good", f.processor.getParameters(), f.folder).isNotEmpty());
    // The variants below are text edits of this valid file, so each differs from it in one
    // respect.
    const auto good = f.folder.getChildFile ("Good.tovelreverb").loadFileAsString();
    f.folder.getChildFile ("Garbage.tovelreverb").replaceWithText ("<<not xml");
    f.folder.getChildFile ("Empty.tovelreverb").replaceWithText ("");
    f.folder.getChildFile ("Other.tovelreverb").replaceWithText ("<Other/>");
    // The replacement relies on decay being saved at its default of 3.99. If that default changes,
    // the text is not found, the file stays valid and turns up in the list below.
    f.folder.getChildFile ("NaN.tovelreverb").replaceWithText (good.replace ("id=\"decay\" value=\"3.99", "id=\"decay\" value=\"nan"));
    f.folder.getChildFile ("Missing.tovelreverb").replaceWithText (good.replace ("id=\"size\"", "id=\"sizes\""));
    // Comments after the root element are still well-formed XML, so the 320000 added characters
    // make size the reason to skip this file.
    f.folder.getChildFile ("Huge.tovelreverb").replaceWithText (good + juce::String::repeatedString ("<!-- padding -->", 20000));
    f.folder.getChildFile (".Hidden.tovelreverb").replaceWithText (good);
    // Matches just the start of the number, so 100 becomes 1000 with any decimals kept. A finite
    // value out of range does not cost the file its place in the list.
    f.folder.getChildFile ("Loud.tovelreverb").replaceWithText (good.replace ("id=\"mix\" value=\"100", "id=\"mix\" value=\"1000"));

    const auto list = PresetManager::listUserPresets (f.folder);
    juce::StringArray names;
    for (const auto& u : list)
        names.add (u.preset.name);
    EXPECT_EQ (names.joinIntoString ("|"), "Good|Loud");
    EXPECT_EQ (list[1].preset.get ("mix"), 100.0f); // clamped
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE (PresetManager::listUserPresets (f.folder.getChildFile ("none")).empty());
}

TEST (ReverbPresets, UserFolderFollowsXdgConfigHome)
{
    const char* old = std::getenv ("XDG_CONFIG_HOME");
    // Copied at once, because the pointer from getenv may no longer hold the old text after
    // setenv. Later the pointer serves only to tell an unset variable from an empty one.
    const std::string saved = old != nullptr ? old : "";
    setenv ("XDG_CONFIG_HOME", "/tmp/tovel-xdg-test", 1);
    EXPECT_EQ (PresetManager::getUserPresetDirectory().getFullPathName(), "/tmp/tovel-xdg-test/Tovel Audio/Tovel Reverb/Presets");
    EXPECT_FALSE (juce::File ("/tmp/tovel-xdg-test/Tovel Audio").exists()); // only computed
    // The XDG rules require an absolute path, so a relative one is ignored and the default below
    // the home directory applies. Only the end is compared, as the home directory differs between
    // machines.
    setenv ("XDG_CONFIG_HOME", "relative/path", 1);
    EXPECT_TRUE (PresetManager::getUserPresetDirectory().getFullPathName().endsWith (".config/Tovel Audio/Tovel Reverb/Presets"));
    // The environment belongs to the whole process, so later tests would see the change. The
    // checks above are EXPECT and not ASSERT, so a failure does not return before this point.
    if (old != nullptr)
        setenv ("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv ("XDG_CONFIG_HOME");
}
