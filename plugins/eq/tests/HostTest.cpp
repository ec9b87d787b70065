// Tovel EQ as a host sees it: the built VST3 and LV2 loaded with JUCE's hosting classes.
#include "EqTestUtil.h"
#include "PluginTestHost.h"

using namespace eqtest;
using tovel_test::PluginFormat;
using tovel_test::PluginTestHost;

namespace {
#if defined(TOVEL_EQ_VST3)
struct Loaded
{
    PluginFormat format;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

std::unique_ptr<juce::AudioPluginInstance> load (PluginTestHost& host, PluginFormat f, juce::String& err)
{
    return host.load (f, f == PluginFormat::vst3 ? TOVEL_EQ_VST3 : TOVEL_EQ_LV2, 48000, 512, err, TOVEL_EQ_LV2_URI);
}

// Plain value through the format's own text conversion: VST3 asks the plug-in (skewed
// ranges), LV2 maps the port range linearly.
void setHosted (juce::AudioPluginInstance& p, const char* id, float plain)
{
    auto* prm = PluginTestHost::findParameter (p, id);
    ASSERT_NE (prm, nullptr) << id;
    prm->setValueNotifyingHost (prm->getValueForText (juce::String (plain)));
}

// Switches are 0 and 1 in both formats' normalised values.
void setSwitch (juce::AudioPluginInstance& p, const char* id, bool on)
{
    auto* prm = PluginTestHost::findParameter (p, id);
    ASSERT_NE (prm, nullptr) << id;
    prm->setValueNotifyingHost (on ? 1.0f : 0.0f);
}

float hostedPlain (juce::AudioPluginInstance& p, const char* id)
{
    auto* prm = PluginTestHost::findParameter (p, id);
    if (prm == nullptr)
        return -1e9f;
    const auto text = prm->getText (prm->getValue(), 64).trim();
    if (text.equalsIgnoreCase ("on") || text.equalsIgnoreCase ("off"))
        return text.equalsIgnoreCase ("on") ? 1.0f : 0.0f;
    return text.getFloatValue();
}

// LV2 delivers parameter changes both ways only while processing.
void settle (juce::AudioPluginInstance& p)
{
    juce::AudioBuffer<float> silence (2, 1024);
    silence.clear();
    PluginTestHost::process (p, silence, 512);
}

// A host's saved block with the plug-in's own state block put in its place, so a
// hand-made (say legacy) state reaches the plug-in through the format's restore path.
juce::MemoryBlock withPluginState (PluginFormat f, const juce::MemoryBlock& hostState, const juce::MemoryBlock& pluginState)
{
    if (f == PluginFormat::vst3)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
            return {};
        auto* comp = xml->getChildByName ("IComponent");
        comp->deleteAllChildElements();
        comp->addTextElement (pluginState.toBase64Encoding());
        juce::MemoryBlock out;
        juce::AudioProcessor::copyXmlToBinary (*xml, out);
        return out;
    }
    auto text = hostState.toString();
    const int key = text.indexOf ("StateString");
    const int open = text.indexOf (key, "\"");
    const int close = text.indexOf (open + 1, "\"");
    if (key < 0 || open < 0 || close < 0)
        return {};
    text = text.substring (0, open + 1) + pluginState.toBase64Encoding() + text.substring (close);
    juce::MemoryBlock out (text.toRawUTF8(), text.getNumBytesAsUTF8());
    return out;
}
#endif
} // namespace

#if defined(TOVEL_EQ_VST3)
class EqHost : public ::testing::TestWithParam<PluginFormat>
{
protected:
    PluginTestHost host;
};

TEST_P (EqHost, LoadsWithAllParametersAndProcesses)
{
    juce::String err;
    auto p = load (host, GetParam(), err);
    ASSERT_NE (p, nullptr) << err;
    EXPECT_EQ (p->getName(), "Tovel EQ");
    int count = 0;
    for (auto* prm : p->getParameters())
        if (dynamic_cast<juce::HostedAudioProcessorParameter*> (prm) != nullptr)
            ++count;
    EXPECT_GE (count, Params::numParameters);
    for (auto id : { "band1_enabled", "eq_mode", "band24_dyn_ext", "character_mode", "band12_q" })
        EXPECT_NE (PluginTestHost::findParameter (*p, id), nullptr) << id;

    setSwitch (*p, "band2_present", true);
    setSwitch (*p, "band2_enabled", true);
    setHosted (*p, "band2_gain", 12);
    setHosted (*p, "band2_freq", 1000);
    settle (*p);
    EXPECT_NEAR (hostedPlain (*p, "band2_freq"), 1000.0f, 1.0f);
    auto b = sine (48000, 1000, 0.1f, 48000);
    PluginTestHost::process (*p, b, 512);
    const double g = db (toneAmplitude (b.getReadPointer (0), 24000, 24000, 48000, 1000) / 0.1);
    EXPECT_NEAR (g, 12.0, 0.3) << "format " << (int) GetParam();
}

TEST_P (EqHost, StateRoundTripAndLegacyMigration)
{
    juce::String err;
    auto p = load (host, GetParam(), err);
    ASSERT_NE (p, nullptr) << err;
    setHosted (*p, "band9_gain", -7.5f);
    setSwitch (*p, "band9_present", true);
    settle (*p);
    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 8u);

    auto q = load (host, GetParam(), err);
    ASSERT_NE (q, nullptr) << err;
    q->setStateInformation (saved.getData(), (int) saved.getSize());
    settle (*q);
    EXPECT_NEAR (hostedPlain (*q, "band9_gain"), -7.5f, 0.01f);
    EXPECT_NEAR (hostedPlain (*q, "band9_present"), 1.0f, 1e-6f);

    // A state from before schemaVersion, under the old root tag: bands 1-6 come back in use, 7-24 not,
    // and dynamics it never had arrive with automatic threshold off.
    juce::XmlElement legacy ("TovelXe7Parameters");
    auto* prm = legacy.createNewChildElement ("PARAM");
    prm->setAttribute ("id", "band9_present");
    prm->setAttribute ("value", 1);
    juce::MemoryBlock legacyBlock;
    juce::AudioProcessor::copyXmlToBinary (legacy, legacyBlock);
    const auto wrapped = withPluginState (GetParam(), saved, legacyBlock);
    ASSERT_GT (wrapped.getSize(), 0u);
    q->setStateInformation (wrapped.getData(), (int) wrapped.getSize());
    settle (*q);
    EXPECT_NEAR (hostedPlain (*q, "band3_present"), 1.0f, 1e-6f);
    EXPECT_NEAR (hostedPlain (*q, "band9_present"), 0.0f, 1e-6f);
    EXPECT_NEAR (hostedPlain (*q, "band5_dyn_auto"), 0.0f, 1e-6f);
}

TEST_P (EqHost, LinearPhaseModeDelaysByItsReportedLatency)
{
    juce::String err;
    auto p = load (host, GetParam(), err);
    ASSERT_NE (p, nullptr) << err;
    setSwitch (*p, "eq_mode", true);
    setSwitch (*p, "band2_present", true);
    setSwitch (*p, "band2_enabled", true);
    setHosted (*p, "band2_gain", 6);
    setHosted (*p, "band2_freq", 1000);
    settle (*p);
    p->releaseResources();
    p->prepareToPlay (48000, 512);
    settle (*p);
    // JUCE's LV2 host takes the latency port's value over the message loop, which these
    // tests do not run; the impulse below shows the delay in both formats.
    // JUCE's VST3 host reads the latency before it activates the plug-in, so it sees the
    // figure the plug-in published from its own message thread after the mode switch; that
    // thread may not have run yet, and a later prepare picks it up.
    if (GetParam() == PluginFormat::vst3)
    {
        for (int i = 0; i < 200 && p->getLatencySamples() != 5120; ++i)
        {
            juce::Thread::sleep (5);
            p->releaseResources();
            p->prepareToPlay (48000, 512);
        }
        EXPECT_EQ (p->getLatencySamples(), 5120);
    }

    // Let the design land, then an impulse peaks at the latency with a symmetric response.
    juce::AudioBuffer<float> warm (2, 48000);
    warm.clear();
    PluginTestHost::process (*p, warm, 512);
    juce::AudioBuffer<float> b (2, 12288);
    b.clear();
    b.setSample (0, 0, 1.0f);
    b.setSample (1, 0, 1.0f);
    PluginTestHost::process (*p, b, 512);
    int peak = 0;
    for (int i = 0; i < b.getNumSamples(); ++i)
        if (std::abs (b.getSample (0, i)) > std::abs (b.getSample (0, peak)))
            peak = i;
    EXPECT_EQ (peak, 5120);
    for (int k = 1; k < 4096; k += 7)
        ASSERT_NEAR (b.getSample (0, 5120 - k), b.getSample (0, 5120 + k), 2e-6f) << k;
    auto s = sine (48000, 1000, 0.1f, 48000);
    PluginTestHost::process (*p, s, 512);
    EXPECT_NEAR (db (toneAmplitude (s.getReadPointer (0), 24000, 24000, 48000, 1000) / 0.1), 6.0, 0.1);
}

INSTANTIATE_TEST_SUITE_P (Formats, EqHost, ::testing::Values (PluginFormat::vst3, PluginFormat::lv2),
                          [] (const auto& info) { return info.param == PluginFormat::vst3 ? std::string ("VST3") : std::string ("LV2"); });
#endif
