// Saved state: round trip, migration from each older schema, and refusals.
#include "CueTestRig.h"

#include <gtest/gtest.h>

namespace {

// Checks which states setStateInformation takes by handing it XML built as text. oldState starts
// from a fresh processor's tree, takes out what the asked schema lacked and adds extra keys; wrap
// turns the text, which must be well-formed, into JUCE's binary form; load reports whether the
// processor took it. Accepted states are then read back through value and plan, while refused ones
// must leave the parameter and plan set beforehand untouched.
juce::MemoryBlock wrap (const juce::String& xmlText)
{
    auto xml = juce::parseXML (xmlText);
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (*xml, out);
    return out;
}

// A state of the given schema: the current parameters, minus those the schema did not
// have, plus its own old keys.
juce::String oldState (int schema, const juce::String& extra = {}, const juce::String& plan = "[]")
{
    CueProcessor fresh;
    // A deep copy, so removing children leaves the processor's live tree alone.
    auto tree = fresh.state().copyState();
    auto drop = [&] (const char* id) {
        for (int i = 0; i < tree.getNumChildren(); ++i)
            if (tree.getChild (i).getProperty ("id").toString() == id)
                tree.removeChild (i, nullptr);
    };
    // The conditions add up: a schema 1 state also loses the pans and levels below.
    if (schema == 1)
        for (auto* id : { "alerts", "clickLow", "clickHigh", "voiceLow", "voiceHigh" })
            drop (id);
    if (schema <= 3)
    {
        drop ("clickPan");
        drop ("voicePan");
    }
    if (schema <= 4)
    {
        drop ("normalLevel");
        drop ("subLevel");
    }
    tree.setProperty ("schema", schema, nullptr);
    if (schema > 1)
        tree.setProperty ("plan", plan, nullptr);
    // One line without a header keeps each PARAM in the form param() builds, so the tests can find
    // and replace it as plain text.
    auto text = tree.createXml()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    return text.replace ("</TovelCue>", extra + "</TovelCue>");
}

// setStateInformation returns nothing, so the generation is the only sign used here. It must move
// even when the new plan equals the old one, as with "[]" loaded into a fresh processor.
bool load (CueProcessor& p, const juce::String& xml)
{
    // A state that is taken replaces the plan: watch the plan generation.
    const auto before = p.getPlanGeneration();
    const auto data = wrap (xml);
    p.setStateInformation (data.getData(), (int) data.getSize());
    return p.getPlanGeneration() != before;
}

// The raw value is in the parameter's own units, such as -30 for a pan, not the host's 0 to 1. The
// id must exist, as an unknown one gives a null pointer.
float value (CueProcessor& p, const char* id) { return p.state().getRawParameterValue (id)->load(); }

juce::String param (const char* id, const char* v) { return juce::String ("<PARAM id=\"") + id + "\" value=\"" + v + "\"/>"; }

} // namespace

TEST (CueState, RoundTripKeepsParametersAndPlan)
{
    cue_test::Rig a (false);
    a.set ("clickPan", -30);
    a.set ("every", 3);
    a.set ("beat7", 3);
    ASSERT_TRUE (a.processor->setPlan (juce::JSON::parse ("[[9, 16, 0, 0, 1], [20, 20, 0, 2, 0]]")));
    juce::MemoryBlock saved;
    a.processor->getStateInformation (saved);
    EXPECT_EQ (juce::String ((const char*) saved.getData(), 4), "VC2!");
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("schema"), 6);

    // A second processor, so the values can only come from the saved bytes.
    CueProcessor b;
    b.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (value (b, "clickPan"), -30);
    EXPECT_EQ (value (b, "every"), 3);
    EXPECT_EQ (value (b, "beat7"), 3);
    EXPECT_EQ (juce::JSON::toString (b.plan(), true), "[[9, 16, 0, 0, 1], [20, 20, 0, 2, 0]]");

    CueProcessor fresh;
    juce::MemoryBlock empty;
    fresh.getStateInformation (empty);
    // An untouched processor still writes the attribute; were it missing, this would read as an
    // empty string.
    EXPECT_EQ (juce::AudioProcessor::getXmlFromBinary (empty.getData(), (int) empty.getSize())->getStringAttribute ("plan"), "[]");
}

TEST (CueState, MigratesEachOlderSchema)
{
    {
        CueProcessor p;
        // A split of 1 becomes full left for the click and full right for the voice.
        ASSERT_TRUE (load (p, oldState (1, param ("split", "1") + param ("tempo", "120") + param ("advance", "0"))));
        EXPECT_EQ (value (p, "clickPan"), -100);
        EXPECT_EQ (value (p, "voicePan"), 100);
        EXPECT_EQ (p.state().getParameter ("clickPan")->getCurrentValueAsText(), "L100");
        EXPECT_EQ (p.state().getParameter ("voicePan")->getCurrentValueAsText(), "R100");
        EXPECT_EQ (value (p, "normalLevel"), 100);
        EXPECT_EQ (value (p, "subLevel"), 100);
        EXPECT_EQ (value (p, "clickLow"), 20);
        EXPECT_EQ (value (p, "voiceHigh"), 20000);
        EXPECT_EQ (value (p, "alerts"), 0);
        EXPECT_EQ (juce::JSON::toString (p.plan(), true), "[]");
    }
    {
        CueProcessor p;
        // A split of 0.2 leaves the click in the centre, and the plan that schema 2 carries must
        // survive.
        ASSERT_TRUE (load (p, oldState (2, param ("tempo", "90") + param ("split", "0.2"), "[[3, 4, 2, 0, 0]]")));
        EXPECT_EQ (value (p, "clickPan"), 0);
        EXPECT_EQ (juce::JSON::toString (p.plan(), true), "[[3, 4, 2, 0, 0]]");
    }
    {
        CueProcessor p;
        ASSERT_TRUE (load (p, oldState (3)));
        EXPECT_EQ (value (p, "voicePan"), 0);
    }
    {
        CueProcessor p;
        ASSERT_TRUE (load (p, oldState (4, param ("advance", "1"))));
        EXPECT_EQ (value (p, "subLevel"), 100);
    }
    {
        CueProcessor p;
        ASSERT_TRUE (load (p, oldState (5)));
    }
    {
        CueProcessor p;
        // 1e2 is another spelling of 100, so exponents have to be accepted.
        ASSERT_TRUE (load (p, oldState (6).replace ("id=\"normalLevel\" value=\"100.0\"", "id=\"normalLevel\" value=\"1e2\"")));
    }
}

TEST (CueState, RefusesBadStatesWithoutChangingAnything)
{
    // Swaps the text between the quotes of one parameter's value for v. The id must be present in
    // the state, or the search position is meaningless.
    auto withValue = [] (const char* id, const char* v) {
        auto s = oldState (6);
        const auto key = juce::String ("id=\"") + id + "\" value=\"";
        const auto at = s.indexOf (key) + key.length();
        return s.substring (0, at) + v + s.substring (s.indexOfChar (at, '"'));
    };
    struct Case
    {
        const char* name;
        juce::String xml;
    };
    // "unknown id" adds bogus and drops lead, so the total stays at 55 and only the name can fail,
    // while the 56 case repeats beat3. The old tempo key is range checked too: 29.9 and 300.5 are
    // refused where 90 and 120 migrate.
    const Case cases[] {
        { "schema 0", oldState (6).replace ("schema=\"6\"", "schema=\"0\"") },
        { "schema 7", oldState (6).replace ("schema=\"6\"", "schema=\"7\"") },
        { "no schema", oldState (6).replace ("schema=\"6\"", "") },
        { "tempo 29.9", oldState (2, param ("tempo", "29.9")) },
        { "tempo 300.5", oldState (2, param ("tempo", "300.5")) },
        { "tempo with a space", oldState (2, param ("tempo", "120 ")) },
        { "clickPan inside schema 3", oldState (3, param ("clickPan", "0")) },
        { "54 parameters", oldState (6).replace (param ("lead", "0.0"), "") },
        { "56 parameters", oldState (6, param ("beat3", "0")) },
        { "unknown id", oldState (6, param ("bogus", "0")).replace (param ("lead", "0.0"), "") },
        { "lone minus", withValue ("clickDb", "-") },
        { "empty value", withValue ("clickDb", "") },
        { "nan", withValue ("clickDb", "nan") },
        { "hex", withValue ("clickDb", "0x1") },
        { "out of range", withValue ("origin", "10000") },
        { "choice past its end", withValue ("tone", "5") },
        { "bad plan", oldState (6, {}, "[[0, 4, 1, 0, 0]]") },
        { "foreign tree", oldState (6).replace ("TovelCue", "TovelDelay") },
    };
    // Without this exact text the replacements above would remove nothing, and the 54 case would
    // load a valid state.
    ASSERT_NE (oldState (6).indexOf (param ("lead", "0.0")), -1);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        cue_test::Rig rig (false);
        rig.set ("clickDb", -3);
        // A fresh processor has an empty plan, so a reset or half-applied state would show.
        ASSERT_TRUE (rig.processor->setPlan (juce::JSON::parse ("[[2, 2, 0, 1, 0]]")));
        EXPECT_FALSE (load (*rig.processor, c.xml));
        EXPECT_EQ (value (*rig.processor, "clickDb"), -3);
        EXPECT_EQ (juce::JSON::toString (rig.processor->plan(), true), "[[2, 2, 0, 1, 0]]");
    }

    // Over 131072 bytes is ignored even when otherwise valid.
    CueProcessor p;
    auto big = oldState (6).replace ("schema=\"6\"", "schema=\"6\" pad=\"" + juce::String::repeatedString ("x", 131100) + "\"");
    EXPECT_FALSE (load (p, big));
    const char junk[] = "VC2!junk";
    // There is no value to compare: this call has to return on nine bytes of nonsense, and the
    // next one on a null pointer with a size.
    p.setStateInformation (junk, sizeof (junk));
    p.setStateInformation (nullptr, 10);
}

TEST (CueState, PanTextsReadBack)
{
    struct Case
    {
        const char* text;
        float value;
    };
    // Left is negative, lower-case letters and spaces are accepted, R200 is held at 100, and text
    // without a number reads as 0.
    const Case cases[] { { "l 30", -30 }, { "R200", 100 }, { "c", 0 }, { "-5", -5 }, { "abc", 0 }, { "", 0 }, { " R12 ", 12 } };
    for (const auto& c : cases)
        EXPECT_EQ (cue::panValue (c.text), c.value) << c.text;
    // 0.4 rounds to 0, which is written as C and not as R0.
    EXPECT_EQ (cue::panText (0.4f), "C");
    EXPECT_EQ (cue::panText (-30), "L30");
    EXPECT_EQ (cue::panText (2.5f), "R2"); // ties to even
}

TEST (CueState, SettingsMapChoicesToCounts)
{
    cue_test::Rig rig (false);
    rig.set ("cycle", 1);
    rig.set ("every", 4);
    rig.set ("division", 3);
    rig.set ("normalLevel", 40);
    auto s = rig.processor->settings();
    // Choice indexes become counts: cycle 1 is 4 bars and cycle 0 stays 0, every 4 is 16 bars,
    // division 3 is 4 clicks a beat.
    EXPECT_EQ (s.cycle, 4);
    EXPECT_EQ (s.every, 16);
    EXPECT_EQ (s.division, 4);
    EXPECT_FLOAT_EQ (s.normalLevel, 0.4f);
    rig.set ("cycle", 0);
    EXPECT_EQ (rig.processor->settings().cycle, 0);
    // The 54 and 56 parameter cases are built around this total.
    EXPECT_EQ (rig.processor->getParameters().size(), 55);
    EXPECT_EQ (rig.processor->getParameters()[0]->getName (64), juce::String::fromUTF8 ("节拍开关"));
}
