// Tovel Reverb as a host sees it: both formats load, parameters are found by ID,
// audio is processed, and state survives a save and restore (with migration).
#include "PluginTestHost.h"

#include <gtest/gtest.h>

#include <cmath>

using tovel_test::PluginFormat;
using tovel_test::PluginTestHost;

namespace {

// Drives the built VST3 and LV2 plug-ins only through what a host can reach: parameters looked up
// by ID, blocks of audio and opaque state blocks. Each test walks the formats table and loads
// fresh instances at 48 kHz, so settings and tails do not carry over from one case to the next.
// Values go in as normalised numbers and come back as text. The state tests also reach inside the
// host's envelope, to hand the plug-in a saved block of their own making or to read the one it
// wrote. A block has to run between a change and the check or save that depends on it.
struct Loaded
{
    PluginFormat format;
    const char* path;
};

// Every test loops over this table, so a new entry runs through all of them. The two state helpers
// treat whatever is not vst3 as LV2 Turtle, so another format needs its own branch there.
const Loaded formats[] = { { PluginFormat::vst3, TOVEL_REVERB_VST3 }, { PluginFormat::lv2, TOVEL_REVERB_LV2 } };

// The check is an EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
// A failed load therefore still returns null, and each caller asserts on the pointer before using
// it.
std::unique_ptr<juce::AudioPluginInstance> load (PluginTestHost& host, const Loaded& f, int block = 512)
{
    juce::String error;
    auto p = host.load (f.format, f.path, 48000.0, block, error, TOVEL_REVERB_LV2_URI);
    EXPECT_NE (p, nullptr) << error;
    return p;
}

void setPlain (juce::AudioPluginInstance& p, const char* id, float plain)
{
    // The fatal assertion below leaves only this helper; the calling test carries on, with the
    // failure recorded.
    auto* param = PluginTestHost::findParameter (p, id);
    ASSERT_NE (param, nullptr) << id;
    // Both formats report a normalised value; find it through the parameter's own text parser.
    param->setValueNotifyingHost (param->getValueForText (juce::String (plain)));
}

juce::String text (juce::AudioPluginInstance& p, const char* id)
{
    // An unknown ID gives an empty text instead of a null dereference, so the caller's comparison
    // fails and the run goes on.
    auto* param = PluginTestHost::findParameter (p, id);
    return param == nullptr ? juce::String() : param->getCurrentValueAsText();
}

// The plain value whatever the format's text looks like (VST3 "7.25 s", LV2 "7.25").
double plain (juce::AudioPluginInstance& p, const char* id) { return text (p, id).getDoubleValue(); }

// Pushes 512 silent samples through, the same length as load's default block, so that pending
// control values or restored state take effect without adding any signal.
void runOneBlock (juce::AudioPluginInstance& p)
{
    juce::AudioBuffer<float> b (2, 512);
    b.clear();
    PluginTestHost::process (p, b, 512);
}

// The formats wrap the plug-in's own saved block: VST3 as base64 in an XML envelope, LV2 as a
// base64 state property in Turtle. These put a block of ours inside, or take it out again.
juce::MemoryBlock wrapPluginBlock (juce::AudioPluginInstance& p, PluginFormat format, const juce::MemoryBlock& ours)
{
    juce::MemoryBlock hostState;
    // Only the LV2 branch uses this: its Turtle serves as the template into which the block is
    // spliced. The VST3 envelope is built from nothing.
    p.getStateInformation (hostState);
    if (format == PluginFormat::vst3)
    {
        juce::XmlElement xml ("VST3PluginState");
        xml.createNewChildElement ("IComponent")->addTextElement (ours.toBase64Encoding());
        juce::MemoryBlock out;
        juce::AudioProcessor::copyXmlToBinary (xml, out);
        return out;
    }
    const auto turtle = hostState.toString();
    // The key ends with the opening quote, so start lands on the first character of the encoded
    // block and the next quote closes it. The encoding itself contains no quotes, so that search
    // cannot stop early.
    const auto key = juce::String (":StateString> \"");
    const int start = turtle.indexOf (key) + key.length();
    const int end = turtle.indexOfChar (start, '"');
    const auto replaced = turtle.substring (0, start) + ours.toBase64Encoding() + turtle.substring (end);
    // The size is counted in UTF-8 bytes without the terminating zero, so the host gets the text
    // alone.
    return juce::MemoryBlock (replaced.toRawUTF8(), replaced.getNumBytesAsUTF8());
}

// Undoes wrapPluginBlock on the instance's current state: peel off the host's envelope, decode the
// block, then parse it as JUCE's binary XML. Null means that the VST3 envelope or the inner block
// did not parse, so callers must check. Decoding has to use fromBase64Encoding, because JUCE's
// form starts with the byte count and is not standard base64.
std::unique_ptr<juce::XmlElement> unwrapPluginXml (juce::AudioPluginInstance& p, PluginFormat format)
{
    juce::MemoryBlock hostState;
    p.getStateInformation (hostState);
    juce::MemoryBlock ours;
    if (format == PluginFormat::vst3)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
            return nullptr;
        ours.fromBase64Encoding (xml->getChildByName ("IComponent")->getAllSubText());
    }
    else
    {
        const auto turtle = hostState.toString();
        const auto key = juce::String (":StateString> \"");
        const int start = turtle.indexOf (key) + key.length();
        ours.fromBase64Encoding (turtle.substring (start, turtle.indexOfChar (start, '"')));
    }
    return juce::AudioProcessor::getXmlFromBinary (ours.getData(), (int) ours.getSize());
}

// Both channels are 1.0 at sample 0 and silent afterwards, so whatever sounds later was produced
// by the plug-in.
juce::AudioBuffer<float> impulse (int length)
{
    juce::AudioBuffer<float> b (2, length);
    b.clear();
    b.setSample (0, 0, 1.0f);
    b.setSample (1, 0, 1.0f);
    return b;
}

// Sums the squares over all channels for samples from up to, but not including, to. It is a total
// and not a mean, so only windows of equal length compare fairly. The sum is kept in double so
// that very small tail samples still count.
double energy (const juce::AudioBuffer<float>& b, int from, int to)
{
    double e = 0.0;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = from; i < to; ++i)
            e += (double) b.getSample (c, i) * b.getSample (c, i);
    return e;
}

} // namespace

TEST (ReverbHost, LoadsWithAllParametersById)
{
    PluginTestHost host;
    for (const auto& f : formats)
    {
        auto p = load (host, f);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getName(), "Tovel Reverb");
        // These are the 18 IDs that saved states and hosts refer to. An extra parameter would pass
        // unnoticed here; the count is held in ParamsTest.cpp.
        for (auto* id : { "category", "mode", "decay", "predelay", "mix", "high_freq", "high_shelf", "bass_freq",
                          "bass_mult", "size", "attack", "early_diff", "late_diff", "mod_rate", "mod_depth",
                          "low_cut", "high_cut", "bypass" })
            EXPECT_NE (PluginTestHost::findParameter (*p, id), nullptr) << id;
        EXPECT_NEAR (plain (*p, "decay"), 3.99, 1e-4);
        EXPECT_NEAR (plain (*p, "high_cut"), 8000, 1e-2);
        if (f.format == PluginFormat::vst3) // LV2 hosts format control values themselves
        {
            EXPECT_EQ (text (*p, "decay"), "3.99 s");
            EXPECT_EQ (text (*p, "high_freq"), "6000 Hz");
            EXPECT_EQ (text (*p, "bass_mult"), "1.50 X");
        }
    }
}

TEST (ReverbHost, EveryStyleRendersAFiniteDecayingTail)
{
    PluginTestHost host;
    // (category, mode): Modern Silk, Classic Steel, Studio, Live, Concert Hall, Cathedral, Velvet, Stone.
    const std::pair<float, float> styles[] = { { 0, 0 }, { 0, 1 }, { 1, 0 }, { 1, 1 }, { 2, 0 }, { 2, 2 }, { 3, 0 }, { 3, 1 } };
    for (const auto& f : formats)
        for (const auto& [category, mode] : styles)
        {
            auto p = load (host, f);
            ASSERT_NE (p, nullptr);
            // Choices are set by normalised position: index over the highest index. Four
            // categories give index / 3 and three modes give index / 2, so mode 1 sits at 0.5.
            // Adding a choice changes these divisors.
            PluginTestHost::findParameter (*p, "category")->setValueNotifyingHost (category / 3.0f);
            PluginTestHost::findParameter (*p, "mode")->setValueNotifyingHost (mode / 2.0f);
            setPlain (*p, "decay", 1.0f);
            setPlain (*p, "predelay", 0.0f);
            auto b = impulse (48000 * 3);
            PluginTestHost::process (*p, b, 512);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < b.getNumSamples(); ++i)
                    ASSERT_TRUE (std::isfinite (b.getSample (c, i)));
            // Both windows hold 24000 samples: the first half second, and 2.5 s to 3 s, the end of
            // the 144000 rendered. The floor on early rejects a style that is nearly silent, for
            // which the ratio would mean little.
            const double early = energy (b, 0, 24000);
            const double late = energy (b, 120000, 144000);
            EXPECT_GT (early, 1e-4) << category << "/" << mode;
            EXPECT_LT (late, early * 1e-5) << category << "/" << mode; // 1 s decay: > 50 dB down after 2.5 s
        }
}

TEST (ReverbHost, MixZeroPassesInputUnchanged)
{
    PluginTestHost host;
    for (const auto& f : formats)
    {
        auto p = load (host, f);
        ASSERT_NE (p, nullptr);
        setPlain (*p, "mix", 0.0f);
        juce::AudioBuffer<float> b (2, 4096);
        // A fixed seed gives the same noise on every run, so a failure can be repeated.
        juce::Random r (7);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 4096; ++i)
                b.setSample (c, i, r.nextFloat() * 2.0f - 1.0f);
        // process works in place, so the input must be copied first. The comparison is exact from
        // sample 0, which leaves no room for latency, rounding or a fade from the default mix.
        juce::AudioBuffer<float> in (b);
        PluginTestHost::process (*p, b, 512);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 4096; ++i)
                ASSERT_EQ (b.getSample (c, i), in.getSample (c, i)) << i;
    }
}

TEST (ReverbHost, StateRoundTripsBetweenInstances)
{
    PluginTestHost host;
    for (const auto& f : formats)
    {
        auto a = load (host, f);
        ASSERT_NE (a, nullptr);
        // Each value differs from its default (3.99 s, 20 ms, PLATE), so the second instance can
        // only show it by having restored it.
        setPlain (*a, "decay", 7.25f);
        setPlain (*a, "predelay", 42.5f);
        PluginTestHost::findParameter (*a, "category")->setValueNotifyingHost (1.0f); // CHAMBER
        // LV2 delivers control values with the next run: let one block pass before saving.
        runOneBlock (*a);
        juce::MemoryBlock state;
        a->getStateInformation (state);

        auto b = load (host, f);
        ASSERT_NE (b, nullptr);
        b->setStateInformation (state.getData(), (int) state.getSize());
        runOneBlock (*b);
        EXPECT_NEAR (plain (*b, "decay"), 7.25, 1e-4);
        EXPECT_NEAR (plain (*b, "predelay"), 42.5, 1e-4);
        EXPECT_EQ (PluginTestHost::findParameter (*b, "category")->getCurrentValueAsText(), "CHAMBER");

        // A refused block (not our root element) changes nothing.
        juce::MemoryBlock junk;
        juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("Other"), junk);
        // The junk goes inside a genuine host envelope, so it gets past the format's own parsing
        // and the plug-in itself has to refuse it. Decay must then stay at 7.25, not fall back to
        // its default.
        const auto refused = wrapPluginBlock (*b, f.format, junk);
        b->setStateInformation (refused.getData(), (int) refused.getSize());
        runOneBlock (*b);
        EXPECT_NEAR (plain (*b, "decay"), 7.25, 1e-4);
    }
}

TEST (ReverbHost, OldPlateStateMigratesToModernSilk)
{
    // A tree from before the plate styles: no version, no bypass, plate with mode 2.
    juce::String xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Parameters>";
    const std::pair<const char*, const char*> values[] = {
        { "category", "0" }, { "mode", "2" }, { "decay", "5.5" }, { "predelay", "30" }, { "mix", "80" }, { "high_freq", "6000" }, { "high_shelf", "-6" }, { "bass_freq", "300" }, { "bass_mult", "1.2" }, { "size", "70" }, { "attack", "20" }, { "early_diff", "60" }, { "late_diff", "70" }, { "mod_rate", "1" }, { "mod_depth", "30" }, { "low_cut", "40" }, { "high_cut", "9000" }
    };
    // Each pair becomes one element, such as <PARAM id="decay" value="5.5"/>.
    for (auto& [id, v] : values)
        xml << "<PARAM id=\"" << id << "\" value=\"" << v << "\"/>";
    xml << "</Parameters>";
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), block);

    PluginTestHost host;
    for (const auto& f : formats)
    {
        auto p = load (host, f);
        ASSERT_NE (p, nullptr);
        const auto wrapped = wrapPluginBlock (*p, f.format, block);
        p->setStateInformation (wrapped.getData(), (int) wrapped.getSize());
        runOneBlock (*p);
        // The saved mode 2 has to come back as the first mode, while decay and mix keep their
        // saved values, which differ from the defaults.
        EXPECT_EQ (PluginTestHost::findParameter (*p, "mode")->getCurrentValueAsText(), "Mode 1");
        EXPECT_NEAR (plain (*p, "decay"), 5.5, 1e-4);
        EXPECT_NEAR (plain (*p, "mix"), 80, 1e-4);

        // Saves again from the migrated instance: the new block must carry the version and a
        // bypass entry, neither of which was loaded. A missing version reads as 0 and fails.
        auto tree = unwrapPluginXml (*p, f.format);
        ASSERT_NE (tree, nullptr);
        EXPECT_TRUE (tree->hasTagName ("Parameters"));
        EXPECT_EQ (tree->getIntAttribute ("plateStyleVersion"), 1);
        EXPECT_NE (tree->getChildByAttribute ("id", "bypass"), nullptr);
    }
}
