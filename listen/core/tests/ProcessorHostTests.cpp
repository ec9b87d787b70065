// Tovel Listen loaded as VST3 and LV2 by JUCE's own hosting.
#include "PluginTestHost.h"

#include <gtest/gtest.h>

#include <cmath>

// LeakSanitizer looks this function up by name, hence the C linkage, and reads the returned text
// as suppression rules. The one rule drops leak reports whose stack passes through JUCE's LV2
// loadAllFromPaths, so hosting code does not fail the run.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:juce::lv2_host::World::loadAllFromPaths\n";
}

namespace {

struct Case
{
    tovel_test::PluginFormat format;
    const char* path;
    const char* name;
};

const Case formats[] { { tovel_test::PluginFormat::vst3, TOVEL_LISTEN_VST3, "VST3" },
                       { tovel_test::PluginFormat::lv2, TOVEL_LISTEN_LV2, "LV2" } };

// The offset is the absolute position of the block's first sample and keeps the phase continuous
// between calls. A period is 48 samples and 512 is no multiple of it, so restarting at zero would
// put a jump at each block edge.
void sine (juce::AudioBuffer<float>& b, int channels, int offset)
{
    for (int i = 0; i < b.getNumSamples(); ++i)
        for (int c = 0; c < channels; ++c)
            b.setSample (c, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (offset + i) / 48000.0));
}

} // namespace

TEST (ListenHost, LoadsWithItsParametersAndPassesAudioWhileNotStreaming)
{
    tovel_test::PluginTestHost host;
    struct Param
    {
        const char* id;
        float defaultNormalised;
        const char* lowText;
        const char* highText;
    };
    // Defaults are normalised over the parameter's range: a gain of 0 in -24 to 12 is 24/36, about
    // 0.667, and a buffer of 140 in 60 to 2000 is 80/1940, about 0.041.
    const Param params[] {
        { "quality", 0.0f, "Opus 192k", "Lossless 24-bit PCM" },
        { "monitor_mode", 0.0f, "Stereo", "Side" },
        { "stream_gain", 24.0f / 36.0f, "-24", "12" },
        { "target_buffer", 80.0f / 1940.0f, "60", "2000" },
        { "local_mute", 0.0f, "Off", "On" },
        { "bypass", 0.0f, "Off", "On" },
        { "theme", 1.0f, "Light", "Dark" },
    };
    for (const auto& f : formats)
    {
        SCOPED_TRACE (f.name);
        juce::String error;
        auto plugin = host.load (f.format, f.path, 48000, 512, error, TOVEL_LISTEN_URI);
        ASSERT_NE (plugin, nullptr) << error;
        EXPECT_EQ (plugin->getName(), "Tovel Listen");
        EXPECT_EQ (plugin->getLatencySamples(), 0);
        EXPECT_FALSE (plugin->acceptsMidi());
        if (f.format == tovel_test::PluginFormat::vst3)
        {
            EXPECT_TRUE (std::isinf (plugin->getTailLengthSeconds()));
        }
        for (const auto& p : params)
        {
            SCOPED_TRACE (p.id);
            auto* param = tovel_test::PluginTestHost::findParameter (*plugin, p.id);
            ASSERT_NE (param, nullptr);
            EXPECT_NEAR (param->getDefaultValue(), p.defaultNormalised, 1e-3f);
            // Only the beginning is compared, so a unit after the number does not matter.
            EXPECT_TRUE (param->getText (0.0f, 32).startsWith (p.lowText)) << param->getText (0.0f, 32);
            EXPECT_TRUE (param->getText (1.0f, 32).startsWith (p.highText)) << param->getText (1.0f, 32);
        }

        // Stereo sine through, unchanged.
        juce::AudioBuffer<float> buffer (std::max (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()), 512);
        juce::MidiBuffer midi;
        for (int b = 0; b < 20; ++b)
        {
            buffer.clear();
            sine (buffer, 2, b * 512);
            // processBlock overwrites its buffer, so the reference is computed separately from the
            // same offset. No delay has to be allowed for, because a latency of zero was required
            // above.
            juce::AudioBuffer<float> expected (2, 512);
            sine (expected, 2, b * 512);
            plugin->processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; i += 7)
                    ASSERT_NEAR (buffer.getSample (c, i), expected.getSample (c, i), 1e-4f) << "block " << b;
        }

        // State round trip into a second instance.
        auto* gain = tovel_test::PluginTestHost::findParameter (*plugin, "stream_gain");
        // 0.25 is far from the default of about 0.667, so a second instance that ignored the state
        // would fail the last check.
        gain->setValueNotifyingHost (0.25f);
        // A hosted VST3 receives parameter changes with its process call, so a block has to run
        // between the change and the save.
        plugin->processBlock (buffer, midi);
        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        if (f.format == tovel_test::PluginFormat::vst3)
        {
            // The host's envelope holds the component's own state, which is ours.
            auto host = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
            ASSERT_NE (host, nullptr);
            auto* component = host->getChildByName ("IComponent");
            ASSERT_NE (component, nullptr);
            juce::MemoryBlock ours;
            ASSERT_TRUE (ours.fromBase64Encoding (component->getAllSubText()));
            // These four characters open JUCE's binary XML format, which getXmlFromBinary expects.
            // This host variable hides the outer one only until the end of the branch.
            EXPECT_EQ (juce::String ((const char*) ours.getData(), 4), "VC2!");
            auto xml = juce::AudioProcessor::getXmlFromBinary (ours.getData(), (int) ours.getSize());
            ASSERT_NE (xml, nullptr);
            EXPECT_EQ (xml->getTagName(), "Parameters");
            EXPECT_EQ (xml->getStringAttribute ("stream_role"), "send");
            EXPECT_EQ (xml->getIntAttribute ("listenStateVersion"), 1);
        }
        auto second = host.load (f.format, f.path, 48000, 512, error, TOVEL_LISTEN_URI);
        ASSERT_NE (second, nullptr) << error;
        second->setStateInformation (state.getData(), (int) state.getSize());
        second->processBlock (buffer, midi);
        EXPECT_NEAR (tovel_test::PluginTestHost::findParameter (*second, "stream_gain")->getValue(), 0.25f, 1e-3f);
    }
}

TEST (ListenHost, MonoInputReachesBothOutputs)
{
    tovel_test::PluginTestHost host;
    juce::String error;
    auto plugin = host.load (tovel_test::PluginFormat::vst3, TOVEL_LISTEN_VST3, 48000, 512, error);
    ASSERT_NE (plugin, nullptr) << error;
    auto layout = plugin->getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
    // The layout is changed while the plug-in is released, and prepareToPlay follows so that it
    // runs with the new bus widths.
    plugin->releaseResources();
    ASSERT_TRUE (plugin->setBusesLayout (layout));
    plugin->prepareToPlay (48000, 512);
    EXPECT_EQ (plugin->getMainBusNumInputChannels(), 1);
    EXPECT_EQ (plugin->getMainBusNumOutputChannels(), 2);
    // Input and output share one buffer, so it needs the larger channel count: one main input
    // channel still needs room for two outputs.
    juce::AudioBuffer<float> buffer (std::max (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()), 512);
    juce::MidiBuffer midi;
    for (int b = 0; b < 10; ++b)
    {
        buffer.clear();
        // Only channel 0 is filled and channel 1 is zero after the clear, so a signal found in
        // channel 1 was put there by the plug-in.
        sine (buffer, 1, b * 512);
        juce::AudioBuffer<float> expected (1, 512);
        sine (expected, 1, b * 512);
        plugin->processBlock (buffer, midi);
        for (int i = 0; i < 512; i += 5)
        {
            ASSERT_NEAR (buffer.getSample (0, i), expected.getSample (0, i), 1e-4f);
            ASSERT_NEAR (buffer.getSample (1, i), expected.getSample (0, i), 1e-4f);
        }
    }
}
