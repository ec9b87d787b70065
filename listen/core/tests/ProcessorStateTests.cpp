// Plug-in state, refusals of bad state, A/B and presets.
#include "ProcessorTestSupport.h"

#include <PresetManager.h>

#include <gtest/gtest.h>

#include <random>

using namespace proc_test;

namespace {

// Gives the state as one line of XML, so tests can search and replace attributes as plain text. A
// block that JUCE can't read as state comes back as an empty string.
juce::String xmlOf (const juce::MemoryBlock& state)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    return xml != nullptr ? xml->toString (juce::XmlElement::TextFormat().singleLine()) : juce::String();
}

// The reverse of xmlOf: wraps edited XML text in JUCE's binary state form. Text that doesn't parse
// yields an empty block, so an edit must leave the XML well formed to reach the check it is meant
// for.
juce::MemoryBlock envelope (const juce::String& xmlText)
{
    juce::MemoryBlock m;
    if (auto xml = juce::parseXML (xmlText))
        juce::AudioProcessor::copyXmlToBinary (*xml, m);
    return m;
}

// Reads the parameter in its own units, not as the normalised 0 to 1 value. The id must exist,
// because the pointer is used without a check.
float raw (TovelListenAudioProcessor& p, const char* id) { return p.getValueTreeState().getRawParameterValue (id)->load(); }

// Takes the value in the parameter's own units and converts it, since setValueNotifyingHost
// expects 0 to 1.
void setParam (TovelListenAudioProcessor& p, const char* id, float value)
{
    auto* param = p.getValueTreeState().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

} // namespace

// Changes settings of several kinds in one processor, then restores its state into a second,
// untouched one. Each kind takes its own way into the state: parameters, stream configuration,
// device settings, the hotkey and a free property.
TEST (ProcessorState, RoundTripCarriesParametersAndSessionSettings)
{
    Environment env;
    auto a = makeProcessor();
    setParam (*a, Params::IDs::streamGain, -3.2f);
    setParam (*a, Params::IDs::quality, 2);
    ASSERT_TRUE (a->setStreamConfig ("wss://relay.example", "ROOM-X", "key1"));
    a->setSecurityOptions ({ true, 12, 30, true });
    a->setStudioOutputSettings ({ 2, "Phones", -3 }, true);
    a->setGlobalHotkeyConfig ("Alt+F5", false, true);
    // Written straight to the state tree, with no parameter behind it, so it shows that plain
    // properties travel too.
    a->getValueTreeState().state.setProperty ("ui_preset_name", "Mine", nullptr);
    const auto saved = stateOf (*a);
    ASSERT_TRUE (xmlOf (saved).contains ("stream_role=\"send\""));
    // JUCE's binary XML form starts with these four bytes; BadStateChangesNothing builds the same
    // header by hand.
    EXPECT_EQ (juce::String ((const char*) saved.getData(), 4), "VC2!");

    auto b = makeProcessor();
    b->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_NEAR (raw (*b, Params::IDs::streamGain), -3.2f, 1e-4f);
    EXPECT_EQ (raw (*b, Params::IDs::quality), 2.0f);
    const auto c = b->getSender().getConfig();
    EXPECT_EQ (c.relayUrl, "wss://relay.example");
    EXPECT_EQ (c.roomId, "ROOM-X");
    EXPECT_EQ (c.roomKey, "key1");
    EXPECT_TRUE (c.e2ee);
    EXPECT_EQ (c.maxListeners, 12);
    EXPECT_EQ (b->getStudioOutputSettings().deviceName, "Phones");
    EXPECT_EQ (b->getGlobalHotkeySpec(), "Alt+F5");
    EXPECT_FALSE (b->isGlobalHotkeyEnabled());
    EXPECT_EQ (b->getValueTreeState().state["ui_preset_name"].toString(), "Mine");
    // Restoring a send role with a complete configuration must not start a session by itself.
    EXPECT_FALSE (b->getSender().isStreaming());
    // Saving again and comparing the whole text also catches differences in properties that have
    // no check of their own above.
    EXPECT_EQ (xmlOf (stateOf (*b)), xmlOf (saved));
}

// Restores slightly altered default states and checks how single values are read: some are taken,
// some are ignored in favour of a fixed or current value.
TEST (ProcessorState, RestoreRules)
{
    Environment env;
    auto source = makeProcessor();
    const auto base = xmlOf (stateOf (*source));

    struct Row
    {
        const char* what;
        juce::String from, to;
        std::function<void (TovelListenAudioProcessor&)> check;
    };
    // Each row swaps one piece of the default XML. The 0.06 tolerance on the gain admits a value
    // rounded to a tenth, as -3.25 is 0.05 from both -3.2 and -3.3. The talkback gain given as
    // "nan" must end up at -12, the value in the unedited state.
    const Row rows[] {
        { "receive in capitals", "stream_role=\"send\"", "stream_role=\"RECEIVE\"",
          [] (auto& p) { EXPECT_EQ (p.getStreamRole(), 1); } },
        { "remote control and dim restore off", "allow_remote_control=\"0\"", "allow_remote_control=\"1\" talkback_dim=\"1\"",
          [] (auto& p) {
              // Both attributes say "1" in the edited state, yet both options must read as off
              // after the restore.
              EXPECT_FALSE (p.getTalkbackOptions().allowRemoteControl);
              EXPECT_FALSE (p.getTalkbackOptions().talkbackDim);
          } },
        { "stream gain -3.25 accepted", "id=\"stream_gain\" value=\"0.0\"", "id=\"stream_gain\" value=\"-3.25\"",
          [] (auto& p) { EXPECT_NEAR (raw (p, Params::IDs::streamGain), -3.25f, 0.06f); } },
        { "non-finite talkback gain", "talkback_gain=\"-12.0\"", "talkback_gain=\"nan\"",
          [] (auto& p) { EXPECT_EQ (p.getTalkbackOptions().talkbackGainDb, -12.0f); } },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        // String::replace leaves the text as it is when nothing matches. Without this check a
        // renamed attribute would turn the row into a plain restore of the defaults.
        ASSERT_TRUE (base.contains (r.from)) << base;
        // A new processor for each row keeps one row's restored values from reaching the next.
        auto p = makeProcessor();
        const auto m = envelope (base.replace (r.from, r.to));
        p->setStateInformation (m.getData(), (int) m.getSize());
        r.check (*p);
    }

    // Without studio-talkback keys the current settings stay.
    auto p = makeProcessor();
    TovelListenAudioProcessor::StudioTalkbackSettings st;
    st.mode = 2;
    st.deviceName = "Desk";
    p->setStudioTalkbackSettings (st, true);
    auto tree = juce::ValueTree::fromXml (base);
    // Runs from the last property down, because a removal shifts the later ones and a forward loop
    // would skip some.
    for (int i = tree.getNumProperties(); --i >= 0;)
        if (tree.getPropertyName (i).toString().startsWith ("studio_tb_"))
            tree.removeProperty (tree.getPropertyName (i), nullptr);
    const auto m = envelope (tree.toXmlString());
    p->setStateInformation (m.getData(), (int) m.getSize());
    // The restored state came from a processor without this device name, so "Desk" can only be the
    // setting made before the restore.
    EXPECT_EQ (p->getStudioTalkbackSettings().deviceName, "Desk");

    // A former role name while streaming stops the session and restores the send role.
    auto q = makeProcessor();
    q->setStreamConfig ("ws://127.0.0.1:9", "ROOMQ", "");
    q->setStreamingActive (true);
    const auto tap = envelope (base.replace ("stream_role=\"send\"", "stream_role=\"tap\""));
    q->setStateInformation (tap.getData(), (int) tap.getSize());
    EXPECT_FALSE (q->getSender().isStreaming());
    // Role 0 is send; the "RECEIVE" row above expects 1.
    EXPECT_EQ (q->getStreamRole(), 0);
}

// Offers a series of unacceptable states to one processor and compares its saved state after each.
// Refusal has to be complete: no single value may be taken, clamped or reset.
TEST (ProcessorState, BadStateChangesNothing)
{
    Environment env;
    auto p = makeProcessor();
    // The buffer, room and key are moved off their defaults first, so a refusal that fell back to
    // defaults would show up as well.
    setParam (*p, Params::IDs::targetBuffer, 800);
    ASSERT_TRUE (p->setStreamConfig ("ws://127.0.0.1:9", "KEEP-ME", "k"));
    const auto before = stateOf (*p);
    const auto xml = xmlOf (before);

    // Replaces one parameter's value with literal text, so entries such as "140ms" reach the
    // processor unchanged. The id has to exist in the tree, as JUCE ignores a set on an invalid
    // child and the state would stay good.
    auto withValue = [&] (const char* id, const char* value) {
        auto tree = juce::ValueTree::fromXml (xml);
        tree.getChildWithProperty ("id", id).setProperty ("value", value, nullptr);
        return envelope (tree.toXmlString());
    };
    // Cuts children from the end or pads with extra ones until the count fits. The result is
    // well-formed state whose only oddity is the number of parameters.
    auto withChildren = [&] (int count) {
        auto tree = juce::ValueTree::fromXml (xml);
        while (tree.getNumChildren() > count)
            tree.removeChild (tree.getNumChildren() - 1, nullptr);
        while (tree.getNumChildren() < count)
            tree.appendChild (juce::ValueTree ("PARAM").setProperty ("id", "extra", nullptr).setProperty ("value", 0, nullptr), nullptr);
        return envelope (tree.toXmlString());
    };
    auto bytes = [] (const std::string& s) { return juce::MemoryBlock (s.data(), s.size()); };
    // Builds the binary form by hand: magic, a four-byte length, then the text with its closing
    // zero. copyXmlToBinary needs a parsed element, so it could not wrap a broken body. Within
    // this test the name hides the parameter reader raw above.
    auto raw = [&] (const std::string& magic, const std::string& body) {
        juce::MemoryBlock m (magic.data(), magic.size());
        // Counts the closing zero: the 17 characters of "this is not xml <" give a length of 18.
        const uint32_t len = (uint32_t) body.size() + 1;
        m.append (&len, 4);
        m.append (body.c_str(), body.size() + 1);
        return m;
    };

    struct Row
    {
        const char* what;
        juce::MemoryBlock data;
    };
    // The rows go from the outside in: bytes too short for a header, a wrong magic around good
    // XML, unreadable text, a wrong root, wrong parameter counts, and then single bad values. Each
    // bad value sits in an otherwise good state, so nothing else can cause the refusal. A target
    // of 2500 must be refused, not clamped, since a clamped value would replace the 800 set above.
    const Row rows[] {
        { "empty", {} },
        { "short", bytes ("VC2") },
        { "wrong magic", raw ("VC3!", xml.toStdString()) },
        { "not XML", raw ("VC2!", "this is not xml <") },
        { "broken UTF-8", raw ("VC2!", "<Parameters a=\"\xff\xfe\xc3\"><PARAM id=\"quality\" value=\"\xc0\xaf\"/></Parameters>") },
        { "foreign root", envelope (xml.replace ("<Parameters", "<TovelCue").replace ("</Parameters>", "</TovelCue>")) },
        { "6 params", withChildren (6) },
        { "8 params", withChildren (8) },
        { "target 2500", withValue (Params::IDs::targetBuffer, "2500") },
        { "target 140ms", withValue (Params::IDs::targetBuffer, "140ms") },
        { "target empty", withValue (Params::IDs::targetBuffer, "") },
        { "quality 1.5", withValue (Params::IDs::quality, "1.5") },
        { "quality nan", withValue (Params::IDs::quality, "nan") },
        { "gain inf", withValue (Params::IDs::streamGain, "inf") },
        { "gain hex", withValue (Params::IDs::streamGain, "0x1") },
        { "mute 0.5", withValue (Params::IDs::localMute, "0.5") },
    };
    // The same processor takes all rows in turn, so anything that slips through is reported at the
    // row that let it in.
    for (const auto& r : rows)
    {
        p->setStateInformation (r.data.getData(), (int) r.data.getSize());
        EXPECT_EQ (stateOf (*p), before) << r.what;
    }
    // A null pointer with a non-zero size must be refused before the data is read.
    p->setStateInformation (nullptr, 10);
    EXPECT_EQ (stateOf (*p), before);
}

// Damages a good state at random and restores it, over and over, into one processor. The result of
// a single restore isn't predicted; what must hold is that the processor's own state stays valid
// after each one.
TEST (ProcessorState, MutatedStatesNeverCrashAndAreTakenWholeOrNotAtAll)
{
    Environment env;
    auto source = makeProcessor();
    const auto good = stateOf (*source);
    auto p = makeProcessor();
    // The fixed seed gives the same sequence on each run, so the index printed on failure is
    // enough to reproduce a case.
    std::mt19937 rng (22);
    for (int i = 0; i < 3000; ++i)
    {
        juce::MemoryBlock m (good);
        auto* d = static_cast<uint8_t*> (m.getData());
        // One to four edits, applied on top of each other.
        const int edits = 1 + (int) (rng() % 4);
        for (int e = 0; e < edits; ++e)
        {
            const auto at = rng() % m.getSize();
            switch (rng() % 3)
            {
                // The three kinds of damage are a random byte, one flipped bit and a cut to the
                // first "at" bytes.
                case 0: d[at] = (uint8_t) rng(); break;
                case 1: d[at] ^= (uint8_t) (1u << (rng() % 8)); break;
                default: m.setSize (at, false); break;
            }
            // A cut at position 0 leaves nothing to edit, and the next "rng() % m.getSize()" would
            // divide by zero.
            if (m.getSize() == 0)
                break;
            // A cut may move the block's storage, so the pointer is fetched again before the next
            // edit.
            d = static_cast<uint8_t*> (m.getData());
        }
        p->setStateInformation (m.getData(), (int) m.getSize());
        // Whatever was taken is a state this version accepts.
        auto tree = juce::ValueTree::fromXml (xmlOf (stateOf (*p)));
        // Checks what the processor saves now, not the damaged input, so it holds for refused and
        // accepted input alike.
        ASSERT_TRUE (state_compatibility::isValid (tree, p->getValueTreeState())) << i;
    }
}

// Walks through the A/B slots: the first visit to B, an edit there, the way back to A, and copying
// in both starting situations. Non-default values are set first so that each switch is visible.
TEST (ProcessorAB, CompareSwitchesOnlyTheSoundParameters)
{
    Environment env;
    auto p = makeProcessor();
    ASSERT_TRUE (p->setStreamConfig ("ws://127.0.0.1:9", "ROOM-AB", ""));
    setParam (*p, Params::IDs::streamGain, 6.0f);
    setParam (*p, Params::IDs::targetBuffer, 900.0f);
    setParam (*p, Params::IDs::quality, 1);
    setParam (*p, Params::IDs::monitorMode, 2);
    setParam (*p, Params::IDs::localMute, 1);
    setParam (*p, Params::IDs::theme, 0);

    // First B: the defaults, with theme and room kept.
    p->clickB();
    EXPECT_EQ (p->getAbSlot(), 2);
    EXPECT_EQ (raw (*p, Params::IDs::streamGain), 0.0f);
    EXPECT_EQ (raw (*p, Params::IDs::targetBuffer), 140.0f);
    EXPECT_EQ (raw (*p, Params::IDs::quality), 0.0f);
    EXPECT_EQ (raw (*p, Params::IDs::monitorMode), 0.0f);
    EXPECT_EQ (raw (*p, Params::IDs::localMute), 0.0f);
    // Theme is a parameter too, but it doesn't belong to the sound: it keeps the 0 set above,
    // though a fresh processor has 1.
    EXPECT_EQ (raw (*p, Params::IDs::theme), 0.0f);
    EXPECT_EQ (p->getValueTreeState().state["room_id"].toString(), "ROOM-AB");

    // An edit belongs to the active slot. Leaving B has to store the -6, while A still holds its
    // 6.
    setParam (*p, Params::IDs::streamGain, -6.0f);
    p->clickA();
    EXPECT_EQ (p->getAbSlot(), 1);
    EXPECT_EQ (raw (*p, Params::IDs::streamGain), 6.0f);
    EXPECT_EQ (raw (*p, Params::IDs::targetBuffer), 900.0f);
    p->clickB();
    EXPECT_EQ (raw (*p, Params::IDs::streamGain), -6.0f);

    // Copy B→A, then both are equal.
    p->copyActiveSnapshotToOther();
    p->clickA();
    // B was active, so its -6 has replaced the 6 that A held until now.
    EXPECT_EQ (raw (*p, Params::IDs::streamGain), -6.0f);

    // Copy while A/B is off turns it on with A active.
    auto q = makeProcessor();
    setParam (*q, Params::IDs::streamGain, 3.0f);
    q->copyActiveSnapshotToOther();
    EXPECT_EQ (q->getAbSlot(), 1);
    q->clickB();
    // Slot B holds the copied 3 here; without the copy, the first visit to B would give the
    // default 0, as above.
    EXPECT_EQ (raw (*q, Params::IDs::streamGain), 3.0f);
}

// Applies the factory presets in order to one processor, so each must set all the listed values
// itself and not lean on the preset before it.
TEST (ProcessorPresets, FactoryPresets)
{
    Environment env;
    struct Row
    {
        const char* name;
        int quality, monitor;
        float buffer;
        bool mute;
    };
    const Row rows[] {
        { "Default Studio Stream (16-bit PCM)", 1, 0, 600, false },
        { "Mobile 4G Smooth Review (ADPCM 384k)", 0, 0, 800, false },
        { "Mastering Bit-Transparent (24-bit Lossless)", 2, 0, 1000, false },
        { "Phone Mono Compatibility Check", 1, 1, 300, true },
        { "Side Image Audit", 1, 3, 600, false },
    };
    // Stops here if the count differs, since the loop below indexes the table with fixed bounds.
    ASSERT_EQ (PresetManager::getNumFactoryPresets(), 5);
    auto p = makeProcessor();
    // Moves the gain off 0 so that the first preset has something to reset.
    setParam (*p, Params::IDs::streamGain, 4.0f);
    for (int i = 0; i < 5; ++i)
    {
        const auto& r = rows[i];
        SCOPED_TRACE (r.name);
        EXPECT_EQ (PresetManager::getFactoryPresetNames()[i], r.name);
        PresetManager::applyPreset (PresetManager::getFactoryPreset (i), p->getValueTreeState());
        EXPECT_EQ (raw (*p, Params::IDs::quality), (float) r.quality);
        EXPECT_EQ (raw (*p, Params::IDs::monitorMode), (float) r.monitor);
        EXPECT_EQ (raw (*p, Params::IDs::targetBuffer), r.buffer);
        EXPECT_EQ (raw (*p, Params::IDs::localMute), r.mute ? 1.0f : 0.0f);
        EXPECT_EQ (raw (*p, Params::IDs::streamGain), 0.0f);
    }
}

// Saves presets from one processor and loads one into another that has its own room. The sound
// settings move across, while the room, its password and the theme stay with the loading
// processor.
TEST (ProcessorPresets, UserPresetsLeaveTheRoomPasswordOutAndKeepTheLiveSession)
{
    Environment env;
    auto studio = makeProcessor();
    ASSERT_TRUE (studio->setStreamConfig ("ws://127.0.0.1:9", "ROOM-P", "secret-pass"));
    setParam (*studio, Params::IDs::streamGain, -7.0f);
    setParam (*studio, Params::IDs::theme, 0);
    ASSERT_TRUE (PresetManager::saveUserPreset ("Loud Room", studio->getValueTreeState()));
    ASSERT_TRUE (PresetManager::saveUserPreset ("Room 10", studio->getValueTreeState()));
    ASSERT_TRUE (PresetManager::saveUserPreset ("Room 9", studio->getValueTreeState()));

    const auto file = PresetManager::getUserPresetDirectory().getChildFile ("Loud Room.listenpreset");
    EXPECT_TRUE (file.getFullPathName().contains ("Tovel Audio/Presets/Tovel Listen"));
    const auto text = file.loadFileAsString();
    EXPECT_FALSE (text.contains ("secret-pass"));
    // The attribute name must be missing too, not just its value.
    EXPECT_FALSE (text.contains ("room_key"));
    EXPECT_TRUE (text.contains ("presetName=\"Loud Room\""));
    EXPECT_TRUE (text.contains ("room_id=\"ROOM-P\""));
    EXPECT_TRUE (text.startsWith ("<?xml"));
    // Numbers in names sort by value: plain text order would put "Room 10" before "Room 9", which
    // is also the order they were saved in.
    EXPECT_EQ (PresetManager::getUserPresetNames(), juce::StringArray ({ "Loud Room", "Room 9", "Room 10" }));

    auto other = makeProcessor();
    ASSERT_TRUE (other->setStreamConfig ("ws://127.0.0.1:9", "MINE", "my-key"));
    ASSERT_TRUE (PresetManager::loadUserPreset ("Loud Room", other->getValueTreeState()));
    EXPECT_EQ (raw (*other, Params::IDs::streamGain), -7.0f);
    EXPECT_EQ (raw (*other, Params::IDs::theme), 1.0f) << "the loading processor's theme stays";
    // The file does contain ROOM-P, as checked above, so loading has to pass over it.
    EXPECT_EQ (other->getValueTreeState().state["room_id"].toString(), "MINE");
    EXPECT_EQ (other->getValueTreeState().state["room_key"].toString(), "my-key");
    EXPECT_EQ (other->getValueTreeState().state["presetName"].toString(), "Loud Room");

    EXPECT_TRUE (PresetManager::deleteUserPreset ("Room 9"));
    EXPECT_FALSE (PresetManager::getUserPresetNames().contains ("Room 9"));
}

// Tries presets that can't be read and names that would lead out of the preset folder. Neither may
// load, and the processor's state must stay as it was.
TEST (ProcessorPresets, UnreadablePresetsAndNamesOutsideTheFolder)
{
    Environment env;
    auto p = makeProcessor();
    const auto dir = PresetManager::getUserPresetDirectory();
    // Taken before the first save, so the last comparison also shows that saving a preset leaves
    // the state alone.
    const auto before = stateOf (*p);

    ASSERT_TRUE (PresetManager::saveUserPreset ("Good", p->getValueTreeState()));
    const auto good = dir.getChildFile ("Good.listenpreset").loadFileAsString();
    dir.getChildFile ("NotXml.listenpreset").replaceWithText ("hello");
    dir.getChildFile ("Invalid.listenpreset").replaceWithText (good.replace ("id=\"target_buffer\" value=\"140.0\"", "id=\"target_buffer\" value=\"5000\""));
    // Only padding is added, 1,100,000 characters in an extra attribute, so the parameters stay
    // valid and size is what sets this file apart.
    juce::String big = good.replace ("presetName=", juce::String ("pad=\"") + juce::String::repeatedString ("x", 1100000) + "\" presetName=");
    dir.getChildFile ("Big.listenpreset").replaceWithText (big);
    // Makes sure the replacement found its text and the file really differs from the good preset.
    ASSERT_NE (good, dir.getChildFile ("Invalid.listenpreset").loadFileAsString());

    for (const char* name : { "NotXml", "Invalid", "Big", "Missing" })
        EXPECT_FALSE (PresetManager::loadUserPreset (name, p->getValueTreeState())) << name;

    // Covers both kinds of slash, a drive colon, an empty name and the parent folder itself.
    for (const char* name : { "../escape", "a/b", "a\\b", "c:d", "", ".." })
    {
        EXPECT_FALSE (PresetManager::saveUserPreset (name, p->getValueTreeState())) << name;
        EXPECT_FALSE (PresetManager::loadUserPreset (name, p->getValueTreeState())) << name;
    }
    // This is where "../escape" would have landed had the name been joined to the folder as it is.
    EXPECT_FALSE (dir.getParentDirectory().getChildFile ("escape.listenpreset").exists());
    EXPECT_EQ (stateOf (*p), before);
}
