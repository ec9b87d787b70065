// Factory presets and the user's preset files, through a real processor's parameter tree,
// in a temporary home (the music folder is ~/Music there).
#include "PluginProcessor.h"
#include "PresetManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

// Every test gets its own home folder and its own processor, so neither preset files nor parameter
// values pass from one test to the next.
class PresetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile only picks an unused name and creates nothing, so the folder is made in
        // the next step.
        home = juce::File::createTempFile ("eq-presets");
        home.createDirectory();
        // getenv gives null for a variable that is not set, and a string must not be built from
        // that.
        oldHome = std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "";
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::unsetenv ("XDG_CONFIG_HOME");
        // Comes after HOME has been changed, so whatever the processor looks up in the home folder
        // is found in the temporary one.
        processor = std::make_unique<TovelXe7AudioProcessor>();
    }

    void TearDown() override
    {
        // The processor goes first, while its home folder still exists. HOME is put back last.
        processor.reset();
        home.deleteRecursively();
        ::setenv ("HOME", oldHome.toRawUTF8(), 1);
    }

    juce::AudioProcessorValueTreeState& tree() { return processor->getParameterTree(); }
    // Reads the value in its own units, such as Hertz or decibels, not the host's 0 to 1.
    float value (const juce::String& id) { return tree().getRawParameterValue (id)->load(); }
    // Takes the value in its own units and goes the way a host does, through 0 to 1, so the range
    // of the parameter applies to what is stored.
    void setValue (const juce::String& id, float v)
    {
        auto* p = tree().getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (v));
    }
    juce::File userFolder() { return home.getChildFile ("Music/Tovel EQ/Presets"); }
    juce::File legacyFolder() { return home.getChildFile ("Music/Tovel EXe7/Presets"); }

    // Every sound value of the tree, to see that a refused load changed nothing.
    std::vector<float> values()
    {
        // Normalised values in the order of the parameters, so two snapshots can be compared place
        // by place.
        std::vector<float> v;
        for (auto* p : processor->getParameters())
            v.push_back (p->getValue());
        return v;
    }

    juce::File home;
    juce::String oldHome;
    std::unique_ptr<TovelXe7AudioProcessor> processor;
};

TEST_F (PresetTest, EachFactoryRecordAppliedGivesItsValues)
{
    // Stops the test if the count is wrong, because the lines below go up to index 17.
    ASSERT_EQ (PresetManager::getNumFactoryPresets(), 18);
    EXPECT_EQ (PresetManager::getFactoryPreset (0).name, "Default");
    EXPECT_EQ (PresetManager::getFactoryPreset (3).name, "Air & Shine");
    EXPECT_EQ (PresetManager::getFactoryPreset (11).name, "Mid-Side Width");
    EXPECT_EQ (PresetManager::getFactoryPreset (17).name, "Linear Phase Master");
    EXPECT_EQ (&PresetManager::getFactoryPreset (5), &PresetManager::getFactoryPreset (5)); // built once

    using namespace Params::IDs;
    // Compares the tree with the record that was applied. This shows that every field is carried
    // over, while the literal rows further down check the records themselves.
    for (int i = 0; i < PresetManager::getNumFactoryPresets(); ++i)
    {
        SCOPED_TRACE (i);
        const auto& p = PresetManager::getFactoryPreset (i);
        // Start from something unlike every preset.
        for (int n = 1; n <= Params::numBands; ++n)
        {
            setValue (bandPresent (n), 1);
            setValue (bandGain (n), 7);
            setValue (bandDynamic (n), 1);
        }
        setValue (globalBypass, 1);
        // The mode starts opposite to the expected one: only preset 17 turns the linear mode on,
        // so it begins at 0 and all others at 1.
        setValue (eqMode, i == 17 ? 0 : 1);
        PresetManager::applyPreset (p, tree());
        for (int n = 1; n <= Params::numBands; ++n)
        {
            // Bands count from 1 and the arrays of the record from 0.
            const auto b = (size_t) (n - 1);
            EXPECT_EQ (value (bandPresent (n)) >= 0.5f, p.present[b]);
            EXPECT_EQ (value (bandEnabled (n)) >= 0.5f, p.enabled[b]);
            EXPECT_EQ ((int) value (bandType (n)), p.type[b]);
            // The tree stores whole Hertz, so a record may differ from it by up to half of one.
            EXPECT_NEAR (value (bandFreq (n)), p.freq[b], 0.5f);
            EXPECT_NEAR (value (bandGain (n)), p.gain[b], 1e-3f);
            EXPECT_NEAR (value (bandQ (n)), p.q[b], 1e-3f);
            EXPECT_EQ ((int) value (bandSlope (n)), p.slope[b]);
            EXPECT_EQ ((int) value (bandPlacement (n)), p.placement[b]);
            EXPECT_EQ (value (bandDynamic (n)) >= 0.5f, p.dynamic[b]);
            EXPECT_EQ (value (bandDynUpward (n)) >= 0.5f, p.dynUpward[b]);
            EXPECT_NEAR (value (bandDynRange (n)), p.dynRange[b], 1e-3f);
            // The expected threshold is the same -24 dB for every preset and band and is not read
            // from the record.
            EXPECT_NEAR (value (bandDynThreshold (n)), -24.0f, 1e-3f);
        }
        EXPECT_NEAR (value (outputGainL), p.outputGainL, 1e-3f);
        EXPECT_NEAR (value (outputGainR), p.outputGainR, 1e-3f);
        EXPECT_EQ ((int) value (eqMode), i == 17 ? 1 : 0);
        EXPECT_EQ ((int) value (characterMode), p.characterMode);
        // The bypass was switched on before, so applying a preset has to switch it off.
        EXPECT_EQ (value (globalBypass), 0.0f);
        EXPECT_EQ (processor->getLinearLegacyMask(), 0);
    }

    // "Default" is an empty equaliser.
    PresetManager::applyPreset (PresetManager::getFactoryPreset (0), tree());
    // Neither value can be negative, so a sum of 0 means that both are 0.
    for (int n = 1; n <= Params::numBands; ++n)
        EXPECT_EQ (value (bandPresent (n)) + value (bandEnabled (n)), 0.0f);
    // Rows as the list gives them, applied: preset, band, parameter suffix, value.
    struct Spot
    {
        int preset, band;
        const char* suffix;
        float value;
    };
    // The identifier is put together from band and suffix: { 11, 2, "_placement", 3 } applies
    // preset 11 and expects band2_placement to be 3.
    const Spot spots[] = {
        { 7, 1, "_type", 4 },
        { 7, 1, "_slope", 1 },
        { 7, 1, "_freq", 3400 },
        { 7, 2, "_type", 3 },
        { 8, 1, "_type", 0 },
        { 8, 1, "_q", 2.2f },
        { 8, 1, "_dynamic", 1 },
        { 8, 2, "_dyn_range", 5.5f },
        { 9, 1, "_freq", 40 },
        { 10, 3, "_type", 2 },
        { 10, 3, "_dyn_upward", 1 },
        { 11, 2, "_placement", 3 },
        { 11, 1, "_placement", 4 },
        { 17, 7, "_freq", 14000 },
        { 17, 3, "_q", 0.6f },
        { 1, 7, "_present", 0 },
    };
    for (const auto& spot : spots)
    {
        PresetManager::applyPreset (PresetManager::getFactoryPreset (spot.preset), tree());
        EXPECT_NEAR (value ("band" + juce::String (spot.band) + spot.suffix), spot.value, 1e-4f)
            << spot.preset << " band " << spot.band << spot.suffix;
    }
    // Level and character belong to no band and so do not fit the rows above. Two presets in a row
    // also show that the second replaces the values of the first.
    PresetManager::applyPreset (PresetManager::getFactoryPreset (7), tree());
    EXPECT_EQ (value (outputGainL), 1.0f);
    EXPECT_EQ ((int) value (characterMode), 2);
    PresetManager::applyPreset (PresetManager::getFactoryPreset (1), tree());
    EXPECT_EQ (value (outputGainR), -0.5f);
    EXPECT_EQ ((int) value (characterMode), 1);
}

TEST_F (PresetTest, SavedFileIsCrlfXmlWithEveryParameter)
{
    setValue (Params::IDs::bandGain (2), 3.5f);
    ASSERT_TRUE (PresetManager::saveUserPreset ("Vocal", tree()));
    const auto file = userFolder().getChildFile ("Vocal.eqpreset");
    ASSERT_TRUE (file.existsAsFile());

    // The line ends are checked on the raw bytes, because an XML parser turns CR LF into a plain
    // line feed.
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto text = bytes.toString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    // With every CR LF pair taken out, a line feed that is left must have stood alone.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n')); // every line ends CR LF

    auto xml = juce::XmlDocument::parse (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Parameters");
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "Vocal");
    EXPECT_EQ (xml->getStringAttribute ("schemaVersion"), "1.1");
    EXPECT_EQ (xml->getNumChildElements(), Params::numParameters);
    int params = 0;
    // Counts only PARAM elements with both attributes. As the number of children is the same 371,
    // the file holds no other kind of element at this level.
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
        params += child->hasAttribute ("id") && child->hasAttribute ("value") ? 1 : 0;
    EXPECT_EQ (params, 371);

    // The gain is set to 0 first, so the 3.5 read after loading can only come from the file.
    setValue (Params::IDs::bandGain (2), 0.0f);
    ASSERT_TRUE (PresetManager::loadUserPreset ("Vocal", tree()));
    EXPECT_NEAR (value (Params::IDs::bandGain (2)), 3.5f, 1e-4f);
    EXPECT_EQ (PresetManager::getUserPresetNames(), juce::StringArray ("Vocal"));
}

TEST_F (PresetTest, FirstListingCopiesTheOldProductsPresetsOnce)
{
    legacyFolder().createDirectory();
    // Saving gives a real preset file to copy and creates the user folder on the way.
    ASSERT_TRUE (PresetManager::saveUserPreset ("seed", tree()));
    const auto seed = userFolder().getChildFile ("seed.eqpreset");
    seed.copyFileTo (legacyFolder().getChildFile ("A.eqpreset"));
    seed.copyFileTo (legacyFolder().getChildFile ("B.eqpreset"));
    // A text file, and a folder that carries the preset ending: neither may turn up in the list
    // below.
    legacyFolder().getChildFile ("notes.txt").replaceWithText ("x");
    legacyFolder().getChildFile ("dir.eqpreset").createDirectory();
    // Removes the user's folder together with its parent, so that the next listing is a first one.
    // It has to come after the copies, whose source lies in there.
    userFolder().getParentDirectory().deleteRecursively();

    EXPECT_EQ (PresetManager::getUserPresetNames(), juce::StringArray ("A", "B"));
    EXPECT_TRUE (userFolder().getChildFile ("A.eqpreset").hasIdenticalContentTo (legacyFolder().getChildFile ("A.eqpreset")));
    // If the copying ran again, A would come back from the old folder with the next listing.
    userFolder().getChildFile ("A.eqpreset").deleteFile();
    EXPECT_EQ (PresetManager::getUserPresetNames(), juce::StringArray ("B")); // copied once only
    EXPECT_TRUE (legacyFolder().getChildFile ("A.eqpreset").existsAsFile()); // the old folder is never changed
}

TEST_F (PresetTest, LegacyFilesShowTheFirstSixBands)
{
    userFolder().createDirectory();
    // Has the old root name and no schemaVersion. Its mark for band 7 is ignored: after loading,
    // bands 1 to 6 are shown and all others are not.
    userFolder().getChildFile ("old.eqpreset").replaceWithText ("<?xml version=\"1.0\"?><TovelXe7Parameters><PARAM id=\"band7_present\" value=\"1\"/>"
                                                                "<PARAM id=\"band2_gain\" value=\"4\"/></TovelXe7Parameters>");
    // Also without a version, but with a mark for band 2. That mark is kept, so band 2 stays
    // hidden while band 1 is shown.
    userFolder().getChildFile ("gap.eqpreset").replaceWithText ("<Parameters><PARAM id=\"band2_present\" value=\"0\"/></Parameters>");
    userFolder().getChildFile ("new.eqpreset").replaceWithText ("<Parameters schemaVersion=\"1.1\"><PARAM id=\"band9_present\" value=\"1\"/></Parameters>");

    ASSERT_TRUE (PresetManager::loadUserPreset ("old", tree()));
    // The old root name does not survive the load: the state keeps the type "Parameters".
    EXPECT_EQ (tree().state.getType().toString(), "Parameters");
    for (int n = 1; n <= Params::numBands; ++n)
        EXPECT_EQ (value (Params::IDs::bandPresent (n)), n <= 6 ? 1.0f : 0.0f) << n;
    EXPECT_EQ (value (Params::IDs::bandGain (2)), 4.0f);

    ASSERT_TRUE (PresetManager::loadUserPreset ("gap", tree()));
    EXPECT_EQ (value (Params::IDs::bandPresent (1)), 1.0f);
    EXPECT_EQ (value (Params::IDs::bandPresent (2)), 0.0f);

    // The load before left band 1 shown. Reading 0 now means that a parameter the file does not
    // name goes back to its default and does not keep its value.
    ASSERT_TRUE (PresetManager::loadUserPreset ("new", tree()));
    EXPECT_EQ (value (Params::IDs::bandPresent (1)), 0.0f); // marks untouched: the default
    EXPECT_EQ (value (Params::IDs::bandPresent (9)), 1.0f);
}

TEST_F (PresetTest, ValuesAreBroughtIntoRangeAndNonNumbersTakeTheDefault)
{
    // An infinity is out of range like any other value: it loads at the nearest end.
    const struct
    {
        juce::String id;
        const char* text;
        float expected;
    } rows[] = {
        { Params::IDs::bandFreq (1), "99999", 20000.0f },
        { Params::IDs::bandGain (2), "nan", 0.0f },
        { Params::IDs::bandGain (3), "inf", 24.0f },
        { Params::IDs::bandGain (4), "-inf", -24.0f },
        { Params::IDs::bandFreq (5), "Infinity", 20000.0f },
        { Params::IDs::bandFreq (6), "-INF", 20.0f },
        { Params::IDs::bandQ (7), "1e999", 40.0f },
        { Params::IDs::bandQ (8), "-1e999", 0.1f },
        { Params::IDs::bandType (2), "inf", 4.0f },
        { Params::IDs::bandQ (4), "abc", 1.0f },
        { Params::IDs::bandQ (5), "", 1.0f },
    };
    // The version is given so that the marks of the bands are left out of this test. "1e999" is
    // too large for a floating-point number and counts as an infinity, so it ends at the upper
    // limit of 40, while "abc" is no number and gives the default of 1.
    juce::String xml = "<Parameters schemaVersion=\"1.1\">";
    for (const auto& row : rows)
    {
        xml << "<PARAM id=\"" << row.id << "\" value=\"" << row.text << "\"/>";
        // Moves each parameter away first. A Q of 5 that reads 1 after loading shows that the
        // entry was handled and not skipped.
        setValue (row.id, 5);
    }
    userFolder().createDirectory();
    userFolder().getChildFile ("odd.eqpreset").replaceWithText (xml + "</Parameters>");
    ASSERT_TRUE (PresetManager::loadUserPreset ("odd", tree()));
    for (const auto& row : rows)
        EXPECT_FLOAT_EQ (value (row.id), row.expected) << row.id << " = " << row.text;
    for (auto* p : processor->getParameters())
        EXPECT_TRUE (std::isfinite (p->getValue()));
}

TEST_F (PresetTest, UnreadableFilesChangeNothing)
{
    userFolder().createDirectory();
    // Each file fails for a different reason: "broken" ends inside an element, "foreign" is well
    // formed but has another root, and "huge" has the right root and sound XML. It is 70000 * 16 =
    // 1120000 characters of comments long, so only its size is left to refuse it.
    const std::pair<const char*, juce::String> files[] = {
        { "empty", "" },
        { "broken", "<Parameters><PARAM id=\"band1_gain\" value=\"3\"" },
        { "foreign", "<Settings><PARAM id=\"band1_gain\" value=\"3\"/></Settings>" },
        { "huge", "<Parameters>" + juce::String::repeatedString ("<!-- padding -->", 70000) + "</Parameters>" },
    };
    // Neither the default of 0 nor the 3 in the files, so a reset and a partial load would both
    // show.
    setValue (Params::IDs::bandGain (1), -2.0f);
    const auto before = values();
    for (const auto& [name, content] : files)
    {
        userFolder().getChildFile (juce::String (name) + ".eqpreset").replaceWithText (content);
        EXPECT_FALSE (PresetManager::loadUserPreset (name, tree())) << name;
        // Compares every parameter and not just the gain, so a load that gave up halfway would be
        // found.
        EXPECT_EQ (values(), before) << name;
    }
    EXPECT_FALSE (PresetManager::loadUserPreset ("missing", tree()));
}

TEST_F (PresetTest, NamesListInNaturalOrderIgnoringCase)
{
    userFolder().createDirectory();
    // Written out of order and in mixed case, so the list cannot come out right by chance.
    for (const auto* name : { "preset 10", "Preset 9", "alpha", ".hidden", "Beta" })
        userFolder().getChildFile (juce::String (name) + ".eqpreset").replaceWithText ("<Parameters/>");
    // A folder with the preset ending and a file with another ending must both stay out of the
    // list.
    userFolder().getChildFile ("folder.eqpreset").createDirectory();
    userFolder().getChildFile ("readme.txt").replaceWithText ("x");
    // The number counts as a number: 9 comes before 10, although "1" sorts before "9" as text. The
    // case is ignored, so "alpha" precedes "Beta", and a name with a leading dot is listed like
    // the others.
    EXPECT_EQ (PresetManager::getUserPresetNames().joinIntoString ("|"), ".hidden|alpha|Beta|Preset 9|preset 10");
}

} // namespace
