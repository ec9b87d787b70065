// Saved state, legacy migration, non-finite values and A/B snapshots.
#include "CompTestSupport.h"
#include "Params.h"

#include <gtest/gtest.h>

using namespace comp_test;

namespace {
// Wraps XML text the way saved state is stored: the four magic bytes, a little-endian 32-bit
// length, the text and a closing zero byte. The length leaves out that zero, so 100 bytes of text
// make a block of 109.
juce::MemoryBlock envelope (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.write ("VC2!", 4);
    const auto utf8 = xmlText.toUTF8();
    // sizeInBytes includes the terminating zero, hence the minus one. The write below does include
    // it.
    out.writeInt ((int) utf8.sizeInBytes() - 1);
    out.write (utf8.getAddress(), utf8.sizeInBytes());
    // While writing, the block may be larger than its contents. Flushing trims it before it is
    // returned, so getSize gives the true length.
    out.flush();
    return block;
}

// Values are text, not numbers, so tests can store things like "nan" or "1e999". They go in
// unescaped and must not contain XML special characters.
juce::String paramXml (const juce::String& root, std::initializer_list<std::pair<const char*, const char*>> values)
{
    juce::String s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + root + ">";
    for (const auto& [id, v] : values)
        s << "<PARAM id=\"" << id << "\" value=\"" << v << "\"/>";
    return s + "</" + root + ">";
}

// Returns the stored value as text, which lets tests compare "-1.5" exactly as it was written. A
// missing child gives an empty string.
juce::String childValue (const juce::ValueTree& t, const char* id)
{
    return t.getChildWithProperty ("id", id).getProperty ("value").toString();
}
} // namespace

TEST (CompState, RoundTripRestoresParametersAndEditorPropertiesAndClearsUndo)
{
    Proc a;
    a.set ("mode", 2);
    a.set ("fet_input", 33.3f);
    a.set ("vca_ratio", 7.25f);
    a.set ("theme", 1);
    // Editor settings are properties of the state tree and not parameters. The quotes in this one
    // also have to survive being stored in an XML attribute.
    a.p->parameters.state.setProperty ("ui_web_config", "{\"range\":24}", nullptr);
    a.p->parameters.state.setProperty ("ui_preset_name", "Glue", nullptr);
    a.p->parameters.state.setProperty ("listen_target_gr", 4.5, nullptr);
    juce::MemoryBlock saved;
    a.p->getStateInformation (saved);
    EXPECT_EQ (std::memcmp (saved.getData(), "VC2!", 4), 0);
    // Nine bytes are not counted: four of magic, four of length and the closing zero.
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (saved.getData()) + 4), saved.getSize() - 9);
    EXPECT_FALSE (saved.toString().substring (8).containsChar ('\n'));

    Proc b;
    // Gives the second processor something to undo. Loading must clear it, or an undo could reach
    // back to before the loaded state.
    b.p->undoManager.beginNewTransaction();
    b.p->parameters.state.setProperty ("ui_history_visible", true, &b.p->undoManager);
    ASSERT_TRUE (b.p->undoManager.canUndo());
    b.p->setStateInformation (saved.getData(), (int) saved.getSize());
    for (auto* p : a.p->getParameters())
    {
        auto* r = dynamic_cast<juce::RangedAudioParameter*> (p);
        EXPECT_FLOAT_EQ (b.get (r->getParameterID()), a.get (r->getParameterID())) << r->getParameterID();
    }
    EXPECT_EQ (b.p->parameters.state["ui_web_config"].toString(), "{\"range\":24}");
    EXPECT_EQ (b.p->parameters.state["ui_preset_name"].toString(), "Glue");
    EXPECT_EQ ((double) b.p->parameters.state["listen_target_gr"], 4.5);
    EXPECT_FALSE (b.p->undoManager.canUndo());
}

TEST (CompState, BadStatesLeaveTheTreeUnchanged)
{
    // A valid block to damage. If a broken copy were applied after all, the threshold would read
    // -33 instead of the -7 set below.
    const auto good = envelope (paramXml ("Parameters", { { "vca_threshold", "-33" } }));
    struct Case
    {
        const char* what;
        juce::MemoryBlock data;
    };
    // Each lambda alters its own copy of the valid block, so one case can't affect another. Four
    // bytes of 0xff make the length -1. The "foreign root" case is well-formed and fails by its
    // root name alone.
    std::vector<Case> cases = {
        { "empty", {} },
        { "eight bytes", juce::MemoryBlock ("VC2!\x05\0\0\0", 8) },
        { "wrong magic", [&] { auto m = good; static_cast<char*> (m.getData())[0] = 'X'; return m; }() },
        { "zero length", [&] { auto m = good; std::memset (static_cast<char*> (m.getData()) + 4, 0, 4); return m; }() },
        { "negative length", [&] { auto m = good; std::memset (static_cast<char*> (m.getData()) + 4, 0xff, 4); return m; }() },
        { "not xml", envelope ("this is not <xml") },
        { "foreign root", envelope (paramXml ("Preset", { { "vca_threshold", "-33" } })) },
        { "garbage", juce::MemoryBlock ("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 10) },
    };
    for (auto& c : cases)
    {
        Proc proc;
        proc.set ("vca_threshold", -7);
        proc.p->setStateInformation (c.data.getData(), (int) c.data.getSize());
        EXPECT_FLOAT_EQ (proc.get ("vca_threshold"), -7.0f) << c.what;
    }

    // A length past the end is cut to the bytes present; lower-case root is accepted.
    Proc proc;
    auto longer = envelope (paramXml ("parameters", { { "vca_threshold", "-33" } }));
    // 1048576, far more than the block holds, so reading must stop at the real end.
    const int huge = 1 << 20;
    std::memcpy (static_cast<char*> (longer.getData()) + 4, &huge, 4);
    proc.p->setStateInformation (longer.getData(), (int) longer.getSize());
    EXPECT_FLOAT_EQ (proc.get ("vca_threshold"), -33.0f);
    // The accepted lower-case root must not remain; the live tree keeps its own type name.
    EXPECT_EQ (proc.p->parameters.state.getType().toString(), "Parameters");
}

TEST (CompState, NonFiniteStoredValuesTakeTheDefaultAndNeverReachAnEngine)
{
    // "1e999" looks like an ordinary number but is too large for a double and becomes infinite
    // when parsed.
    for (const char* bad : { "nan", "NaN", "inf", "-inf", "1e999" })
    {
        Proc proc;
        // Starts at -10 so the expected 0 can't be mistaken for a value that was simply left
        // alone.
        proc.set ("vca_threshold", -10);
        const auto data = envelope (paramXml ("Parameters", { { "mode", "1" }, { "vca_threshold", bad }, { "vca_ratio", "8" } }));
        proc.p->setStateInformation (data.getData(), (int) data.getSize());
        EXPECT_FLOAT_EQ (proc.get ("vca_threshold"), 0.0f) << bad;
        // One bad value must not cost the rest of the state, so the ratio stored after it still
        // arrives.
        EXPECT_FLOAT_EQ (proc.get ("vca_ratio"), 8.0f) << bad;
        auto b = sine (2, 9600, 48000, 1000, 1.0f);
        proc.run (b, 512);
        EXPECT_TRUE (allFinite (b)) << bad;
        EXPECT_TRUE (std::isfinite (proc.takeGr())) << bad;
    }
}

TEST (CompMigration, FillsPerEngineCopiesFromTheSharedValues)
{
    auto old = juce::ValueTree::fromXml (paramXml ("Parameters", { { "mix", "42" }, { "sidechain_hp", "85" }, { "output_trim", "-1.5" }, { "stereo_link", "70" }, { "fet_mix", "20" } }));
    const auto same = Params::migrateLegacyState (old);
    // == on two ValueTrees asks whether they refer to the same node, not whether their contents
    // match, so this proves that no copy was made.
    EXPECT_EQ (same, old); // changed in place
    // The five stored children keep their places and the ten missing ones are appended in this
    // order. fet_mix was already there, so it isn't added again.
    const char* order[] = { "mix", "sidechain_hp", "output_trim", "stereo_link", "fet_mix", "vox_smooth", "opto_mix",
                            "fet_sidechain_hp", "opto_sidechain_hp", "fet_output_trim", "fet_stereo_link",
                            "vca_output_trim", "vca_stereo_link", "opto_output_trim", "opto_stereo_link" };
    ASSERT_EQ (old.getNumChildren(), 15);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ (old.getChild (i)["id"].toString(), order[i]) << i;
    EXPECT_EQ (childValue (old, "fet_mix"), "20"); // present: untouched
    EXPECT_EQ (childValue (old, "opto_mix"), "42");
    EXPECT_EQ (childValue (old, "fet_sidechain_hp"), "85");
    EXPECT_EQ (childValue (old, "vca_output_trim"), "-1.5");
    EXPECT_EQ (childValue (old, "opto_stereo_link"), "70");
    EXPECT_EQ ((double) old.getChildWithProperty ("id", "vox_smooth")["value"], 0.0);

    // Without sources: the parameters' own defaults.
    auto bare = juce::ValueTree ("Parameters");
    // An odd node type with a known ID. The lookup goes by ID, so no second fet_stereo_link may be
    // added.
    juce::ValueTree other ("SOMETHING");
    other.setProperty ("id", "fet_stereo_link", nullptr); // any type counts as present
    bare.appendChild (other, nullptr);
    Params::migrateLegacyState (bare);
    // The one child already there plus ten added, vox_smooth among them.
    EXPECT_EQ (bare.getNumChildren(), 11);
    EXPECT_EQ ((double) bare.getChildWithProperty ("id", "fet_mix")["value"], 100.0);
    EXPECT_EQ ((double) bare.getChildWithProperty ("id", "opto_sidechain_hp")["value"], 60.0);
    EXPECT_EQ ((double) bare.getChildWithProperty ("id", "vca_output_trim")["value"], 0.0);
    // A child that is present stays as it is, even without a value.
    EXPECT_FALSE (bare.getChildWithProperty ("id", "fet_stereo_link").hasProperty ("value"));

    // A current tree comes back child for child.
    Proc proc;
    auto current = proc.p->parameters.copyState();
    // Needs a real copy: migration works in place, and a plain assignment would share the node and
    // always compare equal.
    const auto before = current.createCopy();
    Params::migrateLegacyState (current);
    EXPECT_TRUE (current.isEquivalentTo (before));
}

// Checks that setStateInformation runs the migration itself, so the copies reach the parameters
// and not just the tree.
TEST (CompMigration, OldSessionRestoresThroughTheProcessor)
{
    Proc proc;
    const auto data = envelope (paramXml ("Parameters", { { "mode", "3" }, { "mix", "42" }, { "sidechain_hp", "85" }, { "output_trim", "-1.5" }, { "stereo_link", "70" } }));
    proc.p->setStateInformation (data.getData(), (int) data.getSize());
    EXPECT_FLOAT_EQ (proc.get ("mode"), 3);
    EXPECT_FLOAT_EQ (proc.get ("opto_mix"), 42);
    EXPECT_FLOAT_EQ (proc.get ("fet_sidechain_hp"), 85);
    EXPECT_FLOAT_EQ (proc.get ("vca_output_trim"), -1.5f);
    EXPECT_FLOAT_EQ (proc.get ("vca_stereo_link"), 70);
    EXPECT_FLOAT_EQ (proc.get ("vca_mix"), 100); // never copied
    EXPECT_FLOAT_EQ (proc.get ("vca_sidechain_hp"), 0); // its own default
    EXPECT_FLOAT_EQ (proc.get ("vox_smooth"), 0);
}

// Follows one threshold through both slots: A holds -22, B starts at 0 and is edited to -5, and
// each comes back when its slot is chosen. Theme and editor settings belong to the live session
// and stay put.
TEST (CompAB, SlotsKeepTheirEditsAndTheLiveEditorPreferences)
{
    Proc proc;
    auto& p = *proc.p;
    proc.set ("vca_threshold", -22);
    p.parameters.state.setProperty ("ui_web_config", "one", nullptr);

    p.clickB(); // A keeps the edited sound, B starts from the defaults
    EXPECT_EQ (p.getAbState(), 2);
    EXPECT_FLOAT_EQ (proc.get ("vca_threshold"), 0);
    EXPECT_EQ (p.parameters.state["ui_web_config"].toString(), "one");
    EXPECT_EQ (childValue (p.getSnapshotA(), "vca_threshold").getFloatValue(), -22.0f);

    proc.set ("vca_threshold", -5); // edit B
    // Slot A was stored with theme 0, so the 1 expected after clickA shows that the live theme
    // wins over the stored one.
    proc.set ("theme", 1);
    p.parameters.state.setProperty ("ui_web_config", "two", nullptr);
    p.parameters.state.setProperty ("listen_target_gr", 6.0, nullptr);
    p.clickA();
    EXPECT_EQ (p.getAbState(), 1);
    EXPECT_FLOAT_EQ (proc.get ("vca_threshold"), -22);
    EXPECT_FLOAT_EQ (proc.get ("theme"), 1); // the theme never switches
    EXPECT_EQ (p.parameters.state["ui_web_config"].toString(), "two"); // nor the editor's settings
    EXPECT_EQ ((double) p.parameters.state["listen_target_gr"], 6.0);
    // Switching leaves no undo step, so undo can't cross from one slot into the other.
    EXPECT_FALSE (p.undoManager.canUndo());

    p.clickB();
    EXPECT_FLOAT_EQ (proc.get ("vca_threshold"), -5); // B came back with its edit
}

TEST (CompAB, CopyInTheInitialStateMakesAActiveWithBothEqual)
{
    Proc proc;
    auto& p = *proc.p;
    proc.set ("fet_input", 40);
    // Starts a separate undo step for the change to 41, which is still expected to be undoable
    // after the copy.
    p.undoManager.beginNewTransaction();
    proc.set ("fet_input", 41);
    p.copyActiveSnapshotToOther();
    EXPECT_EQ (p.getAbState(), 1);
    // Compares contents, unlike ==, so two separate trees with the same values would pass.
    EXPECT_TRUE (p.getSnapshotA().isEquivalentTo (p.getSnapshotB()));
    EXPECT_EQ (childValue (p.getSnapshotB(), "fet_input").getFloatValue(), 41.0f);
    EXPECT_TRUE (p.undoManager.canUndo()); // nothing replaced

    // A property only the snapshot carries comes back with it.
    auto snapshot = p.getSnapshotA().createCopy();
    snapshot.setProperty ("custom", 7, nullptr);
    // Lacks the custom property, so the 7 below can only have come from the snapshot.
    juce::ValueTree live ("Parameters");
    const auto merged = TovelCompAudioProcessor::withCurrentEditorPreferences (snapshot, live);
    EXPECT_EQ ((int) merged["custom"], 7);
    // An invalid snapshot must stay invalid, not turn into a tree made up of the live preferences.
    EXPECT_FALSE (TovelCompAudioProcessor::withCurrentEditorPreferences ({}, live).isValid());
}
