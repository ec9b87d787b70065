// Every plug-in, VST3 and LV2, loaded with its optional buses left off, so that JUCE's hosting
// passes no buffer for their ports (as hosts may: the LV2 manifest calls them optional).
#include "PluginTestHost.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct Plugin
{
    const char* name;
    const char* vst3;
    const char* lv2;
    const char* uri;
};

const Plugin plugins[] { TOVEL_PLUGIN_TABLE };

using tovel_test::OptionalBuses;
using tovel_test::PluginFormat;
using tovel_test::PluginTestHost;

struct Run
{
    bool finite = true;
    float peak = 0.0f;
    int optionalBusesOff = 0;
};

Run runSine (PluginTestHost& host, const Plugin& p, PluginFormat f, OptionalBuses optional, juce::String& error)
{
    Run run;
    auto plugin = host.load (f, f == PluginFormat::vst3 ? p.vst3 : p.lv2, 48000, 256, error, p.uri, optional);
    if (plugin == nullptr)
        return run;
    for (int i = 0; i < plugin->getBusCount (true); ++i)
        if (! plugin->getBus (true, i)->isEnabled())
            ++run.optionalBusesOff;

    // Two seconds of a 440 Hz tone, in host-sized blocks.
    juce::AudioBuffer<float> audio (2, 96000);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (ch, i, 0.25f * std::sin (2.0f * juce::MathConstants<float>::pi * 440.0f * (float) i / 48000.0f));
    PluginTestHost::process (*plugin, audio, 256);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const float s = audio.getSample (ch, i);
            run.finite = run.finite && std::isfinite (s);
            run.peak = std::max (run.peak, std::abs (s));
        }
    plugin->releaseResources();
    return run;
}

} // namespace

TEST (OptionalPorts, EveryPluginProcessesWithItsOptionalPortsUnconnected)
{
    PluginTestHost host;
    for (const auto& p : plugins)
        for (auto f : { PluginFormat::vst3, PluginFormat::lv2 })
        {
            SCOPED_TRACE (juce::String (p.name) + (f == PluginFormat::vst3 ? " VST3" : " LV2"));
            juce::String error;
            const auto run = runSine (host, p, f, OptionalBuses::unconnected, error);
            ASSERT_TRUE (error.isEmpty()) << error;
            EXPECT_TRUE (run.finite);
            // The tone comes through: the missing ports did not replace the main input.
            EXPECT_GT (run.peak, 0.01f);
            EXPECT_LT (run.peak, 4.0f);
        }
}

// The EQ's side chain is the optional bus today: make sure this case really leaves it off,
// and that the output is the same as with the side chain connected to silence.
TEST (OptionalPorts, TheEqSideChainStaysOffAndReadsAsSilence)
{
    PluginTestHost host;
    const auto& eq = plugins[0];
    ASSERT_STREQ (eq.name, "Tovel EQ");
    for (auto f : { PluginFormat::vst3, PluginFormat::lv2 })
    {
        SCOPED_TRACE (f == PluginFormat::vst3 ? "VST3" : "LV2");
        juce::String error;
        const auto off = runSine (host, eq, f, OptionalBuses::unconnected, error);
        ASSERT_TRUE (error.isEmpty()) << error;
        EXPECT_EQ (off.optionalBusesOff, 1);
        const auto on = runSine (host, eq, f, OptionalBuses::connected, error);
        ASSERT_TRUE (error.isEmpty()) << error;
        EXPECT_EQ (on.optionalBusesOff, 0);
        EXPECT_FLOAT_EQ (off.peak, on.peak);
    }
}
