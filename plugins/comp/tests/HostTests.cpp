// The built VST3 and LV2 loaded by the test host: parameters, audio, latency, bypass, state.
#include "CompTestSupport.h"
#include "PluginTestHost.h"

#include <gtest/gtest.h>

using namespace comp_test;
using tovel_test::PluginFormat;
using tovel_test::PluginTestHost;

#if defined(COMP_VST3) && defined(COMP_LV2)
namespace {
// LV2 identifies a plug-in by its URI, not by its file name. The fixture passes this string along
// for both formats.
const char* lv2Uri = "https://tovel.example/lv2/comp";

// Owns a host and one plug-in instance made by it. A failed load is recorded in the constructor,
// but the test goes on, so a test checks plugin for null before it uses the helpers, which
// dereference it.
struct Loaded
{
    // Declared before plugin: members are destroyed in reverse order, so the instance goes first
    // while its host is still alive.
    PluginTestHost host;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    Loaded (PluginFormat f, double sr = 48000, int block = 512)
    {
        juce::String error;
        plugin = host.load (f, f == PluginFormat::vst3 ? COMP_VST3 : COMP_LV2, sr, block, error, lv2Uri);
        // EXPECT and not ASSERT, because ASSERT expands to a return statement that a constructor
        // does not allow.
        EXPECT_NE (plugin, nullptr) << error;
    }
    // Takes a normalised value from 0 to 1, not plain units. An unknown id fails the test, but the
    // ASSERT returns from this helper alone and the caller carries on.
    void set (const char* id, float value)
    {
        auto* p = PluginTestHost::findParameter (*plugin, id);
        ASSERT_NE (p, nullptr) << id;
        p->setValueNotifyingHost (value);
    }
    // By the plug-in's own text: the formats normalise skewed ranges differently.
    void setText (const char* id, const char* text)
    {
        auto* p = PluginTestHost::findParameter (*plugin, id);
        ASSERT_NE (p, nullptr) << id;
        p->setValueNotifyingHost (p->getValueForText (text));
    }
    // The id must exist, since the result is dereferenced without a check.
    float normalised (const char* id) { return PluginTestHost::findParameter (*plugin, id)->getValue(); }
};

const char* name (PluginFormat f) { return f == PluginFormat::vst3 ? "VST3" : "LV2"; }
} // namespace

TEST (CompHost, LoadsWithAllParametersByIdAndCompresses)
{
    for (auto f : { PluginFormat::vst3, PluginFormat::lv2 })
    {
        Loaded l (f);
        ASSERT_NE (l.plugin, nullptr);
        EXPECT_EQ (l.plugin->getName(), "Tovel Comp") << name (f);
        for (const char* id : { "mode", "vca_threshold", "vca_ratio", "fet_ratio", "vox_smooth", "global_bypass",
                                "opto_stereo_link", "theme", "oversample", "in_out_link" })
            EXPECT_NE (PluginTestHost::findParameter (*l.plugin, id), nullptr) << name (f) << " " << id;
        // A lower bound, so extra parameters exposed by a format do not break the test.
        EXPECT_GE (l.plugin->getParameters().size(), 48) << name (f);
        // 1.0 is the top of the normalised range, so this checks the last ratio choice by its
        // text.
        EXPECT_EQ (PluginTestHost::findParameter (*l.plugin, "fet_ratio")->getText (1.0f, 100), "All") << name (f);

        // VCA at -18 dB, 4:1 on a full-scale 1 kHz sine: about 11.2 dB down, so the output
        // peak (with the saturation) lands well under the input.
        l.setText ("vca_threshold", "-18");
        // The 11.2 dB fits an RMS reading: a full-scale sine is about -3 dB RMS, 15 dB over the
        // threshold, and 4:1 takes off three quarters of that, 11.25 dB.
        l.setText ("vca_ratio", "4");
        auto s = sine (2, 96000, 48000, 1000, 1.0f);
        PluginTestHost::process (*l.plugin, s, 512);
        // Measures the last 6000 of 96000 samples, from 1.875 s on, when the gain has settled. The
        // input peak is 1.0, or 0 dB, so the output level equals the gain change.
        const float outDb = 20.0f * std::log10 (peakOf (s, 90000, 96000));
        EXPECT_NEAR (outDb, -11.2f, 1.0f) << name (f);
        EXPECT_TRUE (allFinite (s));
    }
}

// The expected values are 12 ms in whole samples: 44100 * 0.012 = 529.2 gives 529, 48000 gives 576
// and 96000 gives 1152.
TEST (CompHost, VoxSmoothReportsItsLatency)
{
    for (auto f : { PluginFormat::vst3, PluginFormat::lv2 })
        for (const auto& [sr, expected] : { std::pair { 44100.0, 529 }, std::pair { 48000.0, 576 }, std::pair { 96000.0, 1152 } })
        {
            // A new instance per rate, so no latency carries over from the previous case.
            Loaded l (f, sr);
            ASSERT_NE (l.plugin, nullptr);
            l.set ("mode", 0.0f);
            l.set ("vox_smooth", 1.0f);
            juce::AudioBuffer<float> b (2, 1024);
            b.clear();
            // Runs two blocks so that the new parameter values reach the processor before it is
            // deactivated.
            PluginTestHost::process (*l.plugin, b, 512);
            // The VST3 announces the change on the message thread; a host then re-activates
            // the plug-in and reads the latency, as here.
            l.plugin->releaseResources();
            l.plugin->prepareToPlay (sr, 512);
            PluginTestHost::process (*l.plugin, b, 512);
            EXPECT_EQ (l.plugin->getLatencySamples(), expected) << name (f) << " " << sr;
            // The way back matters too: switching off has to return the reported latency to zero
            // after the same re-activation.
            l.set ("vox_smooth", 0.0f);
            PluginTestHost::process (*l.plugin, b, 512);
            l.plugin->releaseResources();
            l.plugin->prepareToPlay (sr, 512);
            EXPECT_EQ (l.plugin->getLatencySamples(), 0) << name (f) << " " << sr;
        }
}

TEST (CompHost, GlobalBypassIsBitExact)
{
    for (auto f : { PluginFormat::vst3, PluginFormat::lv2 })
    {
        Loaded l (f);
        ASSERT_NE (l.plugin, nullptr);
        // Moves the threshold off its default, so that a bypass that does not engage can show up
        // as changed samples.
        l.set ("vca_threshold", 0.2f);
        l.set ("global_bypass", 1.0f);
        auto in = noise (2, 4096, 0.9f);
        // process works in place, so the input is kept apart for the comparison.
        auto out = in;
        PluginTestHost::process (*l.plugin, out, 512);
        // Compares from sample 0 with exact equality, so a fade into bypass, a delay or a rounding
        // step would fail. ASSERT stops at the first difference instead of reporting thousands.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 4096; ++i)
                ASSERT_EQ (out.getSample (c, i), in.getSample (c, i)) << name (f);
    }
}

TEST (CompHost, StateRoundTripsBetweenInstances)
{
    for (auto f : { PluginFormat::vst3, PluginFormat::lv2 })
    {
        juce::MemoryBlock saved;
        float fetInput = 0, mode = 0;
        {
            // This scope destroys the first instance before the second is loaded, leaving the
            // saved bytes and the two floats as the link between them.
            Loaded a (f);
            ASSERT_NE (a.plugin, nullptr);
            // With four choices numbered 0 to 3, index 2 is 2/3 in normalised form.
            a.set ("mode", 2.0f / 3.0f);
            a.set ("fet_input", 0.75f);
            a.set ("opto_is_limit", 1.0f);
            juce::AudioBuffer<float> b (2, 512);
            b.clear();
            // One silent block lets the changed values arrive in the plug-in before its state is
            // read.
            PluginTestHost::process (*a.plugin, b, 512);
            a.plugin->getStateInformation (saved);
            // Reads back what the plug-in holds rather than reusing 0.75, so rounding on the way
            // in does not count as a state error.
            fetInput = a.normalised ("fet_input");
            mode = a.normalised ("mode");
        }
        Loaded b (f);
        ASSERT_NE (b.plugin, nullptr);
        b.plugin->setStateInformation (saved.getData(), (int) saved.getSize());
        // LV2 hands restored values back to the host's parameters on the next run.
        juce::AudioBuffer<float> z (2, 512);
        z.clear();
        PluginTestHost::process (*b.plugin, z, 512);
        EXPECT_NEAR (b.normalised ("fet_input"), fetInput, 1e-4) << name (f);
        EXPECT_NEAR (b.normalised ("mode"), mode, 1e-4) << name (f);
        EXPECT_NEAR (b.normalised ("opto_is_limit"), 1.0f, 1e-4) << name (f);
    }
}

TEST (CompHost, LegacySessionMigratesInsideTheVst3)
{
    Loaded l (PluginFormat::vst3);
    ASSERT_NE (l.plugin, nullptr);
    // An older session: no per-engine copies, and a NaN threshold.
    juce::XmlElement old ("Parameters");
    // mix, output_trim and stereo_link are the old shared ids; the checks below look for their
    // values under per-engine ids.
    for (const auto& [id, v] : { std::pair { "mode", "2" }, { "mix", "42" }, { "output_trim", "-1.5" }, { "stereo_link", "70" }, { "vca_threshold", "nan" } })
    {
        auto* p = old.createNewChildElement ("PARAM");
        p->setAttribute ("id", id);
        p->setAttribute ("value", v);
    }
    juce::MemoryBlock inner;
    // copyXmlToBinary adds JUCE's binary header, which its matching reader expects, so both the
    // inner and the outer XML go through it.
    juce::AudioProcessor::copyXmlToBinary (old, inner);
    // The host's VST3 state wraps the component's own bytes.
    juce::XmlElement wrapper ("VST3PluginState");
    wrapper.createNewChildElement ("IComponent")->addTextElement (inner.toBase64Encoding());
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (wrapper, state);
    l.plugin->setStateInformation (state.getData(), (int) state.getSize());

    // Returns the displayed text, so the expectations below can be written in plain units.
    auto plain = [&] (const char* id) {
        auto* p = PluginTestHost::findParameter (*l.plugin, id);
        return p->getText (p->getValue(), 100);
    };
    EXPECT_EQ (plain ("mode"), "FET");
    EXPECT_EQ (plain ("fet_mix"), "42.0");
    EXPECT_EQ (plain ("opto_mix"), "42.0");
    EXPECT_EQ (plain ("vca_output_trim"), "-1.5");
    EXPECT_EQ (plain ("fet_stereo_link"), "70.0");
    // The NaN must not survive the load; the threshold reads 0.0 instead.
    EXPECT_EQ (plain ("vca_threshold"), "0.0");
    // The old mix of 42 goes to the FET and opto copies, while the VCA mix stays at 100.
    EXPECT_EQ (plain ("vca_mix"), "100.0");
}
#else
// Compiled when either bundle path is undefined, so the suite still reports a visible skip.
TEST (CompHost, SkippedInSanitizerBuilds)
{
    GTEST_SKIP() << "plug-in bundles are not built in sanitizer builds";
}
#endif
