// Saved state: the envelope, the validation rules as one table, migration, editor
// state, refusals that change nothing, and random damage that never crashes.
#include "Params.h"
#include "PluginProcessor.h"
#include "StateCompatibility.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Saves and restores plug-in state through a real processor and checks which blocks are accepted
// and what they change. Tests build an XML tree, damage or alter it, wrap it in the binary
// envelope and hand it to the processor. The reset flag serves as the sign of acceptance: a
// restore that succeeds raises it, and no audio runs here to clear it again. A decay of 9, set
// beforehand, shows whether a refused block altered anything, because the built trees carry 3.5.
struct Fixture
{
    // Declared before the processor so that JUCE is set up first and shut down last. Several
    // fixtures may be alive at once, since JUCE counts these initialisers.
    juce::ScopedJuceInitialiser_GUI gui;
    TovelReverbAudioProcessor processor;

    // Parameters hold 0 to 1 internally; this converts to the real unit, so decay reads as 3.5 and
    // not as a fraction.
    float plain (const char* id)
    {
        auto* p = processor.getParameters().getParameter (id);
        return p->convertFrom0to1 (p->getValue());
    }
    // The reverse conversion, then the path a host's change takes. The trip through 0 to 1 can
    // round, so decay is compared with float tolerance.
    void setPlain (const char* id, float v)
    {
        auto* p = processor.getParameters().getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (v));
    }
    juce::MemoryBlock save()
    {
        juce::MemoryBlock b;
        processor.getStateInformation (b);
        return b;
    }
    void restore (const juce::MemoryBlock& b) { processor.setStateInformation (b.getData(), (int) b.getSize()); }
};

// A saved tree as text: the 17 required children with their default-ish values.
juce::XmlElement legacyTree (const juce::String& tag = "Parameters")
{
    juce::XmlElement xml (tag);
    const char* values[17] = { "0", "0", "3.5", "20", "100", "6000", "-12", "300", "1.5",
                               "100", "50", "100", "100", "2.5", "38", "10", "8000" };
    // The first 17 IDs pair with the values by position, so the order of Params::allIds matters.
    // Bypass and the version attribute are left out, which makes this a tree that migration has to
    // complete.
    for (int i = 0; i < 17; ++i)
    {
        auto* c = xml.createNewChildElement ("PARAM");
        c->setAttribute ("id", Params::allIds[i]);
        c->setAttribute ("value", values[i]);
    }
    return xml;
}

// The element still belongs to the tree, so edits through the pointer change it directly. The
// result is null when no child has that ID.
juce::XmlElement* child (juce::XmlElement& xml, const char* id) { return xml.getChildByAttribute ("id", id); }

juce::MemoryBlock envelope (const juce::XmlElement& xml)
{
    juce::MemoryBlock b;
    juce::AudioProcessor::copyXmlToBinary (xml, b);
    return b;
}

} // namespace

TEST (ReverbState, EnvelopeLayout)
{
    Fixture f;
    f.processor.setEditorState ("{\"theme\":\"dark\"}");
    const auto b = f.save();
    const auto* bytes = static_cast<const uint8_t*> (b.getData());
    // Must stop the test on a short block: the subtraction of 9 below is unsigned and would wrap
    // to a huge length.
    ASSERT_GT (b.getSize(), 9u);
    EXPECT_EQ (std::string ((const char*) bytes, 4), "VC2!");
    // The length is stored lowest byte first: bytes 44, 1, 0, 0 give 44 + 256 = 300.
    const uint32_t length = (uint32_t) bytes[4] | (uint32_t) bytes[5] << 8 | (uint32_t) bytes[6] << 16 | (uint32_t) bytes[7] << 24;
    // Nine bytes surround the text: four of magic, four of length and one closing zero.
    EXPECT_EQ (length, b.getSize() - 9);
    EXPECT_EQ (bytes[b.getSize() - 1], 0);
    const std::string text ((const char*) bytes + 8, length);
    // Searching backwards from position 0 can match only there, so this tests for a prefix.
    EXPECT_EQ (text.rfind ("<?xml", 0), 0u);
    EXPECT_EQ (text.find ('\n'), std::string::npos);

    auto xml = juce::AudioProcessor::getXmlFromBinary (b.getData(), (int) b.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Parameters");
    EXPECT_EQ (xml->getIntAttribute ("plateStyleVersion"), 1);
    EXPECT_EQ (xml->getStringAttribute ("editorState"), "{\"theme\":\"dark\"}");
    // The 17 required parameters and bypass.
    EXPECT_EQ (xml->getNumChildElements(), 18);
}

TEST (ReverbState, RoundTripRestoresValuesAndEditorStateAndRequestsAReset)
{
    Fixture a;
    a.setPlain ("decay", 12.5f);
    a.setPlain ("category", 2.0f);
    a.setPlain ("mode", 2.0f);
    a.setPlain ("bypass", 1.0f);
    // Quotes and a character outside ASCII have to survive both the XML escaping and the UTF-8
    // text.
    a.processor.setEditorState (juce::String (juce::CharPointer_UTF8 ("{\"名\":1}")));
    const auto saved = a.save();

    Fixture b;
    b.restore (saved);
    EXPECT_FLOAT_EQ (b.plain ("decay"), 12.5f);
    EXPECT_EQ (b.plain ("category"), 2.0f);
    EXPECT_EQ (b.plain ("mode"), 2.0f);
    EXPECT_EQ (b.plain ("bypass"), 1.0f);
    EXPECT_EQ (b.processor.getEditorState(), juce::String (juce::CharPointer_UTF8 ("{\"名\":1}")));
    // Restoring only raises a flag; the host acts on it in its next process call.
    EXPECT_TRUE (b.processor.getReverb().resetRequested.load());

    // Saving right after restoring carries the version and the restored editor state.
    auto again = juce::AudioProcessor::getXmlFromBinary (b.save().getData(), (int) b.save().getSize());
    EXPECT_EQ (again->getIntAttribute ("plateStyleVersion"), 1);
    EXPECT_EQ (again->getStringAttribute ("editorState"), juce::String (juce::CharPointer_UTF8 ("{\"名\":1}")));
}

TEST (ReverbState, ValidationTable)
{
    struct Row
    {
        const char* what;
        std::function<void (juce::XmlElement&)> edit;
        bool accepted;
    };
    // Each row makes its edit on a fresh valid tree, so the edit alone decides the result. The
    // duplicate row keeps the count at 17 while size is missing and decay appears twice, which
    // counting children would not notice. Fractional modes are refused here, although the DSP host
    // would round them.
    const Row rows[] = {
        { "seventeen children, no bypass", [] (juce::XmlElement&) {}, true },
        { "with bypass", [] (juce::XmlElement& x) {
             // Bypass is the one optional child: 18 children are accepted with it, but not with an
             // unknown ID in its place.
             auto* c = x.createNewChildElement ("PARAM");
             c->setAttribute ("id", "bypass");
             c->setAttribute ("value", "1");
         },
          true },
        { "trailing zeros", [] (juce::XmlElement& x) { child (x, "decay")->setAttribute ("value", "3.5000000"); }, true },
        { "exponent form", [] (juce::XmlElement& x) { child (x, "predelay")->setAttribute ("value", "1e-05"); }, true },
        { "range ends", [] (juce::XmlElement& x) { child (x, "decay")->setAttribute ("value", "20"); child (x, "mode")->setAttribute ("value", "2"); }, true },
        { "extra child", [] (juce::XmlElement& x) { x.createNewChildElement ("PARAM")->setAttribute ("id", "other"); }, false },
        { "missing child", [] (juce::XmlElement& x) { x.removeChildElement (child (x, "size"), true); }, false },
        { "duplicate instead of one", [] (juce::XmlElement& x) { child (x, "size")->setAttribute ("id", "decay"); }, false },
        { "wrong child type", [] (juce::XmlElement& x) { child (x, "mix")->setTagName ("PARAMETER"); }, false },
        { "no value", [] (juce::XmlElement& x) { child (x, "mix")->removeAttribute ("value"); }, false },
        { "empty value", [] (juce::XmlElement& x) { child (x, "mix")->setAttribute ("value", ""); }, false },
        { "trailing letters", [] (juce::XmlElement& x) { child (x, "mix")->setAttribute ("value", "50abc"); }, false },
        { "leading blank", [] (juce::XmlElement& x) { child (x, "mix")->setAttribute ("value", " 50"); }, false },
        { "not a number", [] (juce::XmlElement& x) { child (x, "mix")->setAttribute ("value", "nan"); }, false },
        { "infinite", [] (juce::XmlElement& x) { child (x, "mix")->setAttribute ("value", "inf"); }, false },
        { "below range", [] (juce::XmlElement& x) { child (x, "decay")->setAttribute ("value", "0.1"); }, false },
        { "above range", [] (juce::XmlElement& x) { child (x, "high_cut")->setAttribute ("value", "20001"); }, false },
        { "fractional mode", [] (juce::XmlElement& x) { child (x, "mode")->setAttribute ("value", "1.5"); }, false },
        { "mode 3", [] (juce::XmlElement& x) { child (x, "mode")->setAttribute ("value", "3"); }, false },
        { "fractional bypass", [] (juce::XmlElement& x) {
             // Bypass is a switch, so a value inside 0 to 1 is still refused unless it is whole.
             auto* c = x.createNewChildElement ("PARAM");
             c->setAttribute ("id", "bypass");
             c->setAttribute ("value", "0.5");
         },
          false },
    };
    for (const auto& r : rows)
    {
        // A new processor per row, because a reset flag raised by an accepted row would hide a
        // later refusal.
        Fixture f;
        auto xml = legacyTree();
        r.edit (xml);
        auto tree = juce::ValueTree::fromXml (xml);
        // The rule is checked on its own first and then through the whole restore path, so a
        // failure shows which of the two disagrees with the table.
        EXPECT_EQ (state_compatibility::isValid (tree, f.processor.getParameters()), r.accepted) << r.what;

        f.setPlain ("decay", 9.0f);
        f.restore (envelope (xml));
        EXPECT_EQ (f.processor.getReverb().resetRequested.load(), r.accepted) << r.what;
        if (! r.accepted)
        {
            EXPECT_FLOAT_EQ (f.plain ("decay"), 9.0f) << r.what; // nothing half-applied
        }
    }
}

TEST (ReverbState, MigrationTable)
{
    struct Row
    {
        const char* category;
        const char* mode;
        bool versioned;
        float expectedMode;
    };
    // Without a version, category 0 falls back to mode 0 whatever was saved, while other
    // categories keep their mode: 0/2 gives 0, but 2/2 stays 2. With version 1 the mode is kept in
    // category 0 as well.
    const Row rows[] = {
        { "0", "2", false, 0 },
        { "0", "1", false, 0 },
        { "0", "0", false, 0 },
        { "2", "2", false, 2 },
        { "1", "1", false, 1 },
        { "0", "1", true, 1 },
        { "0", "2", true, 2 },
    };
    for (const auto& r : rows)
    {
        Fixture f;
        auto xml = legacyTree();
        child (xml, "category")->setAttribute ("value", r.category);
        child (xml, "mode")->setAttribute ("value", r.mode);
        if (r.versioned)
            xml.setAttribute ("plateStyleVersion", 1);
        f.restore (envelope (xml));
        EXPECT_EQ (f.plain ("mode"), r.expectedMode) << r.category << "/" << r.mode << " " << r.versioned;
        EXPECT_EQ (f.plain ("bypass"), 0.0f);
        // The 17 children gain bypass with value 0, in the versioned rows too.
        EXPECT_EQ (f.processor.getParameters().state.getNumChildren(), 18);
        EXPECT_EQ ((int) f.processor.getParameters().state.getProperty ("plateStyleVersion"), 1);
        EXPECT_EQ (f.processor.getEditorState(), ""); // no property: empty text
    }

    // migrate() edits the caller's tree in place.
    auto tree = juce::ValueTree::fromXml (legacyTree());
    // ValueTree objects are handles to shared data, so setting the property on the returned child
    // changes the tree itself. The null pointer means that no undo step is recorded.
    tree.getChildWithProperty ("id", "mode").setProperty ("value", "2", nullptr);
    state_compatibility::migrate (tree);
    EXPECT_EQ (tree.getChildWithProperty ("id", "mode").getProperty ("value").toString(), "0");
    EXPECT_TRUE (tree.getChildWithProperty ("id", "bypass").isValid());
}

TEST (ReverbState, RootTagIgnoresCaseButNothingElse)
{
    Fixture f;
    f.setPlain ("decay", 9.0f);
    auto lower = legacyTree ("parameters");
    f.restore (envelope (lower));
    // The move from 9 to 3.5 proves that the lower-case tree was applied.
    EXPECT_FLOAT_EQ (f.plain ("decay"), 3.5f);

    Fixture g;
    g.setPlain ("decay", 9.0f);
    g.restore (envelope (legacyTree ("Preset")));
    EXPECT_FLOAT_EQ (g.plain ("decay"), 9.0f);
    EXPECT_FALSE (g.processor.getReverb().resetRequested.load());
}

TEST (ReverbState, DamagedBlocksAreRefusedWithoutCrashing)
{
    Fixture f;
    f.setPlain ("decay", 9.0f);
    f.processor.setEditorState ("keep");
    const auto good = f.save();

    // Short, null, wrong magic, zero length, truncated text.
    f.processor.setStateInformation (nullptr, 100);
    // Eight bytes hold the magic and the length but no text.
    f.processor.setStateInformation (good.getData(), 8);
    juce::MemoryBlock wrongMagic (good);
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    f.restore (wrongMagic);
    juce::MemoryBlock zeroLength (good);
    // Bytes 4 to 7 are the length field; the text behind it stays intact.
    for (int i = 4; i < 8; ++i)
        static_cast<char*> (zeroLength.getData())[i] = 0;
    f.restore (zeroLength);
    // The length field now promises more bytes than the block has, so reading must be bounded by
    // the real size.
    juce::MemoryBlock truncated (good.getData(), good.getSize() / 2);
    f.restore (truncated);
    // One check covers all five attempts, since a single accepted block would have left the flag
    // raised.
    EXPECT_FALSE (f.processor.getReverb().resetRequested.load());
    EXPECT_EQ (f.processor.getEditorState(), "keep");

    // Random damage: never a crash, and a refusal leaves everything as it was.
    juce::Random random (42);
    for (int round = 0; round < 2000; ++round)
    {
        juce::MemoryBlock damaged (good);
        auto* bytes = static_cast<uint8_t*> (damaged.getData());
        // One to six bytes are overwritten; positions may repeat, and a new value may equal the
        // old one.
        const int edits = 1 + random.nextInt (6);
        for (int e = 0; e < edits; ++e)
            bytes[random.nextInt ((int) damaged.getSize())] = (uint8_t) random.nextInt (256);
        // About half the rounds also shorten the block, to between one byte and its full length.
        if (random.nextBool())
            damaged.setSize ((size_t) random.nextInt ((int) damaged.getSize()) + 1);
        Fixture g;
        g.setPlain ("decay", 9.0f);
        g.restore (damaged);
        // Damage can leave a valid state, such as a changed digit still within range, and that may
        // be accepted. Only refused rounds have to keep the old decay.
        if (! g.processor.getReverb().resetRequested.load())
        {
            ASSERT_FLOAT_EQ (g.plain ("decay"), 9.0f);
        }
    }
}
