// Saved state: the envelope, bad blocks, legacy migration, compatibility fields, A/B slots.
#include "EqTestUtil.h"

#include <set>

using namespace eqtest;

namespace {
juce::MemoryBlock save (TovelXe7AudioProcessor& p)
{
    juce::MemoryBlock m;
    p.getStateInformation (m);
    return m;
}

juce::String stateText (TovelXe7AudioProcessor& p)
{
    return p.getParameterTree().copyState().toXmlString();
}

// Text that does not parse gives an empty block, which the bad-block test below relies on.
juce::MemoryBlock wrap (const juce::String& xmlText)
{
    auto xml = juce::parseXML (xmlText);
    juce::MemoryBlock m;
    if (xml != nullptr)
        juce::AudioProcessor::copyXmlToBinary (*xml, m);
    return m;
}

void restore (TovelXe7AudioProcessor& p, const juce::MemoryBlock& m)
{
    p.setStateInformation (m.getData(), (int) m.getSize());
}
} // namespace

TEST (EqState, FreshSaveHasEnvelopeFieldsAndEveryParameter)
{
    Eq eq;
    const auto m = save (*eq.proc);
    // The envelope takes eight bytes, four of magic and four of length, so a usable save must be
    // longer.
    ASSERT_GT (m.getSize(), 8u);
    EXPECT_EQ (juce::String ((const char*) m.getData(), 4), "VC2!");
    auto xml = juce::AudioProcessor::getXmlFromBinary (m.getData(), (int) m.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Parameters");
    EXPECT_EQ (xml->getStringAttribute ("schemaVersion"), "1.1");
    // The -1 default matches none of the expected values, so a missing attribute fails here too.
    EXPECT_EQ (xml->getIntAttribute ("linearPhaseVersion", -1), 1);
    EXPECT_EQ (xml->getIntAttribute ("linearPhaseLegacyMask", -1), 0);
    EXPECT_EQ (xml->getIntAttribute ("linearPhaseQuality", -1), 0);
    EXPECT_EQ (xml->getNumChildElements(), Params::numParameters);

    const auto before = eq.proc->getParameterTree().copyState();
    restore (*eq.proc, m);
    auto after = eq.proc->getParameterTree().copyState();
    EXPECT_EQ (after.getProperty ("schemaVersion").toString(), "1.1");
    // Restoring leaves the version on the live tree, which a fresh tree does not carry. It is
    // removed so that the rest can be compared exactly.
    after.removeProperty ("schemaVersion", nullptr);
    EXPECT_TRUE (after.isEquivalentTo (before));
}

TEST (EqState, RoundTripKeepsEditedValues)
{
    Eq a;
    a.band (7, 3, 80, 0, 0.7f, 3, 4);
    a.set ("band7_dyn_upward", 1);
    a.set ("output_gain_r", -3.3f);
    a.set ("character_mode", 2);
    Eq b;
    // The second processor starts from defaults, so a value that was not saved or not restored
    // shows up as a difference.
    restore (*b.proc, save (*a.proc));
    for (auto id : { "band7_type", "band7_freq", "band7_q", "band7_slope", "band7_placement", "band7_present",
                     "band7_dyn_upward", "output_gain_r", "character_mode" })
        EXPECT_FLOAT_EQ (b.get (id), a.get (id)) << id;
}

TEST (EqState, BadBlocksLeaveTheProcessorAsItWas)
{
    Eq eq;
    eq.band (2, 0, 3000, 4, 2);
    eq.proc->getUndoManager().beginNewTransaction();
    // Gives the undo manager an edit of its own, so a rejected block that cleared or extended the
    // history could be noticed.
    eq.set ("band2_gain", 5.0f);
    const auto good = save (*eq.proc);
    const bool couldUndo = eq.proc->getUndoManager().canUndo();
    const auto before = stateText (*eq.proc);

    // Copies the good block and overwrites only its length field, leaving the text intact.
    auto withLength = [&] (juce::int32 len) {
        juce::MemoryBlock m (good);
        juce::ByteOrder::littleEndianInt (m.getData()); // keep magic
        std::memcpy ((char*) m.getData() + 4, &len, 4);
        return m;
    };
    juce::MemoryBlock wrongMagic (good);
    ((char*) wrongMagic.getData())[0] = 'X';
    // The length field still states the full size, so it now promises more text than the block
    // holds.
    juce::MemoryBlock truncated (good.getData(), good.getSize() / 2);
    // The "not xml" entry uses a 13-byte block with correct magic and a matching length of 5, so
    // only the XML parser can reject it. The foreign root is well formed and names a real
    // parameter, so without a check of the root tag band 2's gain would move to -9.
    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "empty", juce::MemoryBlock() },
        { "8 bytes", juce::MemoryBlock (good.getData(), 8) },
        { "wrong magic", wrongMagic },
        { "zero length", withLength (0) },
        { "negative length", withLength (-5) },
        { "truncated text", truncated },
        { "not xml", wrap ("<a").isEmpty() ? [] { juce::MemoryBlock m ("VC2!\x05\0\0\0<<<>>", 13); return m; }() : juce::MemoryBlock() },
        { "foreign root", wrap ("<OtherPlugin schemaVersion=\"1.1\"><PARAM id=\"band2_gain\" value=\"-9\"/></OtherPlugin>") },
    };
    for (const auto& [name, block] : cases)
    {
        restore (*eq.proc, block);
        EXPECT_EQ (stateText (*eq.proc), before) << name;
        EXPECT_EQ (eq.proc->getUndoManager().canUndo(), couldUndo) << name;
    }
    // A null pointer with a nonzero size must be turned away before any byte is read.
    eq.proc->setStateInformation (nullptr, 100);
    EXPECT_EQ (stateText (*eq.proc), before);
}

TEST (EqState, RestoredValuesAreCleaned)
{
    Eq eq;
    // Both version attributes are present, so no migration runs and only the cleaning of values is
    // tested.
    restore (*eq.proc, wrap ("<Parameters schemaVersion=\"1.1\" linearPhaseVersion=\"1\">"
                             "<PARAM id=\"band3_freq\" value=\"99999\"/>"
                             "<PARAM id=\"band3_gain\" value=\"-80\"/>"
                             "<PARAM id=\"band3_q\" value=\"nan\"/>"
                             "<PARAM id=\"band4_gain\" value=\"inf\"/>"
                             "<PARAM id=\"band4_q\" value=\"abc\"/>"
                             "<PARAM id=\"band4_freq\" value=\"1000.6\"/>"
                             "<PARAM id=\"no_such_param\" value=\"5\"/>"
                             "</Parameters>"));
    // Finite values beyond the range go to the nearest limit: 99999 becomes 20000 and -80 becomes
    // -24.
    EXPECT_EQ (eq.get ("band3_freq"), 20000.0f);
    EXPECT_EQ (eq.get ("band3_gain"), -24.0f);
    EXPECT_EQ (eq.get ("band3_q"), 1.0f); // default, not NaN
    // Values that are not finite, or not numbers at all, take the parameter's default. An infinite
    // gain therefore becomes 0 and not the maximum.
    EXPECT_EQ (eq.get ("band4_gain"), 0.0f);
    EXPECT_EQ (eq.get ("band4_q"), 1.0f);
    // Frequency snaps to whole hertz, so 1000.6 rounds up to 1001.
    EXPECT_EQ (eq.get ("band4_freq"), 1001.0f);
    for (auto* p : eq.proc->getParameters())
        EXPECT_TRUE (std::isfinite (p->getValue()));
    // The unknown id stays in the tree and does nothing.
    EXPECT_TRUE (eq.proc->getParameterTree().state.getChildWithProperty ("id", "no_such_param").isValid());
}

TEST (EqState, LegacyStatesMigrate)
{
    struct Row
    {
        const char* xml;
        // The mask has one bit per band, so 0xFFFFFF marks all 24 as legacy.
        int mask, quality;
        bool band3Present, band9Present;
        float band5DynAuto;
    };
    // Without schemaVersion the presence flags are set by rule and a stored one is ignored, as
    // band 9 shows in the first row. The root tag is matched without regard to case. In the last
    // row 33554435 is 2^25 + 3, and keeping the low 24 bits leaves 3. Qualities 7 and -1 are
    // clamped to 2 and 0.
    const Row table[] = {
        // No schemaVersion: bands 1-6 in use, 7-24 not; no linear version: all bands legacy.
        { "<TovelXe7Parameters><PARAM id=\"band9_present\" value=\"1\"/></TovelXe7Parameters>", 0xFFFFFF, 0, true, false, 0.0f },
        { "<tovelxe7parameters/>", 0xFFFFFF, 0, true, false, 0.0f },
        { "<PARAMETERS linearPhaseVersion=\"1\"/>", 0, 0, true, false, 0.0f },
        { "<Parameters schemaVersion=\"1.1\" linearPhaseVersion=\"1\" linearPhaseQuality=\"7\">"
          "<PARAM id=\"band9_present\" value=\"1\"/><PARAM id=\"band5_dyn_auto\" value=\"1\"/></Parameters>",
          0, 2, false, true, 1.0f },
        { "<Parameters schemaVersion=\"1.1\" linearPhaseVersion=\"1\" linearPhaseLegacyMask=\"33554435\" linearPhaseQuality=\"-1\"/>",
          3, 0, false, false, 0.0f },
    };
    for (const auto& r : table)
    {
        Eq eq;
        restore (*eq.proc, wrap (r.xml));
        EXPECT_EQ (eq.proc->getLinearLegacyMask(), r.mask) << r.xml;
        EXPECT_EQ (eq.proc->getLinearQuality(), r.quality) << r.xml;
        EXPECT_EQ (eq.get ("band3_present") >= 0.5f, r.band3Present) << r.xml;
        EXPECT_EQ (eq.get ("band9_present") >= 0.5f, r.band9Present) << r.xml;
        EXPECT_EQ (eq.get ("band5_dyn_auto"), r.band5DynAuto) << r.xml;
        // No row stores this parameter, so it has to arrive at its default.
        EXPECT_EQ (eq.get ("band12_dyn_range"), 6.0f);
        // A restore is not an edit the user can undo.
        EXPECT_FALSE (eq.proc->getUndoManager().canUndo());
    }
}

TEST (EqState, LegacyRestoreTellsTheHostAboutPresentBands)
{
    struct Counter : juce::AudioProcessorListener
    {
        int presentChanges = 0;
        // A set, because a band may be announced more than once and the test asks how many
        // different bands were heard.
        std::set<juce::String> bands;
        void audioProcessorParameterChanged (juce::AudioProcessor* p, int index, float) override
        {
            // The host only receives an index, so the parameter is looked up to find its id.
            if (auto* w = dynamic_cast<juce::AudioProcessorParameterWithID*> (p->getParameters()[index]))
                if (w->getParameterID().endsWith ("_present"))
                {
                    ++presentChanges;
                    bands.insert (w->getParameterID());
                }
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    } counter;
    Eq eq;
    // The listener is attached only around the restore, and the counts are read straight after, so
    // the notices must arrive before setStateInformation returns.
    eq.proc->addListener (&counter);
    restore (*eq.proc, wrap ("<TovelXe7Parameters/>"));
    eq.proc->removeListener (&counter);
    // Every band's flag is announced (the replacement itself also announces the six that changed).
    EXPECT_EQ (counter.bands.size(), 24u);
    // A lower bound only: with the six changed flags announced twice the total would be 24 + 6 =
    // 30.
    EXPECT_GE (counter.presentChanges, 24);
}

TEST (EqState, LinearQualityIsUndoableStateProperty)
{
    Eq eq;
    // Starts a separate transaction, so the undo below reverts the quality change alone.
    eq.proc->getUndoManager().beginNewTransaction();
    eq.proc->setLinearQuality (9);
    EXPECT_EQ (eq.proc->getLinearQuality(), 2);
    // The clamped 2 is what gets stored, not the 9 passed in, so saved states hold a valid
    // quality.
    EXPECT_EQ ((int) eq.proc->getParameterTree().state.getProperty ("linearPhaseQuality"), 2);
    eq.proc->getUndoManager().undo();
    EXPECT_EQ (eq.proc->getLinearQuality(), 0);
}

TEST (EqState, ABSnapshots)
{
    Eq eq;
    eq.band (2, 0, 700, 5);
    // First switch: the editor goes to A first so the live settings are kept.
    eq.proc->switchToSnapshot (TovelXe7AudioProcessor::A);
    // B has never been filled, so it loads defaults, while A keeps the settings being left.
    eq.proc->switchToSnapshot (TovelXe7AudioProcessor::B);
    EXPECT_EQ (eq.get ("band2_present"), 0.0f); // factory defaults
    EXPECT_EQ (eq.get ("band2_gain"), 0.0f);
    eq.set ("band3_gain", -4);
    // Leaving B stores its edit. A must return with its own band 2 gain and without B's change to
    // band 3.
    eq.proc->switchToSnapshot (TovelXe7AudioProcessor::A);
    EXPECT_EQ (eq.get ("band2_gain"), 5.0f);
    EXPECT_EQ (eq.get ("band3_gain"), 0.0f);
    eq.proc->switchToSnapshot (TovelXe7AudioProcessor::B);
    EXPECT_EQ (eq.get ("band3_gain"), -4.0f);

    // Switching to the active slot changes nothing and keeps the undo history.
    eq.proc->getUndoManager().beginNewTransaction();
    eq.proc->setLinearQuality (1);
    ASSERT_TRUE (eq.proc->getUndoManager().canUndo());
    eq.proc->switchToSnapshot (TovelXe7AudioProcessor::B);
    EXPECT_TRUE (eq.proc->getUndoManager().canUndo());

    // The audio path follows the live slot's values.
    juce::AudioBuffer<float> b = sine (eq.rate, 700, 0.25f, 4800);
    // The engine takes over parameter values while processing, so a block has to run before its
    // band is read.
    eq.run (b);
    // Engine bands count from 0 and parameter ids from 1, so index 2 is band3, whose gain in B is
    // -4.
    EXPECT_EQ (eq.proc->getEngine().getBand (2).getGainDb(), -4.0f);
}

TEST (EqState, CopyWithNoActiveSlotFillsB)
{
    Eq eq;
    eq.set ("band2_gain", 7);
    // With neither slot active, the live settings go to B and no slot becomes active.
    eq.proc->copyActiveToOtherSnapshot();
    EXPECT_EQ (eq.proc->getActiveSnapshot(), TovelXe7AudioProcessor::none);
    eq.proc->switchToSnapshot (TovelXe7AudioProcessor::B);
    // An unfilled B would have loaded the default gain of 0, so 7 proves that the copy reached it.
    EXPECT_EQ (eq.get ("band2_gain"), 7.0f);
}
