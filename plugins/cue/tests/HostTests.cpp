// Tovel Cue loaded as VST3 and LV2 by JUCE's own hosting, counting under a host transport.
#include "PluginTestHost.h"
#include "CueTestRig.h"

#include <gtest/gtest.h>

// Under the address sanitizer: each LV2 folder search in JUCE's hosting leaves lilv's
// plug-in classes and options unfreed. Not ours; the leak check stays on for the rest.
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

const Case formats[] { { tovel_test::PluginFormat::vst3, TOVEL_CUE_VST3, "VST3" },
                       { tovel_test::PluginFormat::lv2, TOVEL_CUE_LV2, "LV2" } };

} // namespace

TEST (CueHost, LoadsAndClicksInTimeWithTheHostTransport)
{
    tovel_test::PluginTestHost host;
    for (const auto& f : formats)
    {
        SCOPED_TRACE (f.name);
        juce::String error;
        auto plugin = host.load (f.format, f.path, 48000, 512, error, TOVEL_CUE_URI);
        ASSERT_NE (plugin, nullptr) << error;
        EXPECT_EQ (plugin->getName(), "Tovel Cue");
        EXPECT_TRUE (plugin->acceptsMidi());
        for (const char* id : { "click", "clickDb", "tone", "sync", "beat32", "voiceHigh" })
            EXPECT_NE (tovel_test::PluginTestHost::findParameter (*plugin, id), nullptr) << id;
        auto* voice = tovel_test::PluginTestHost::findParameter (*plugin, "voice");
        ASSERT_NE (voice, nullptr);
        voice->setValueNotifyingHost (0.0f);

        cue_test::ScriptedPlayHead head;
        plugin->setPlayHead (&head);
        juce::AudioBuffer<float> buffer (2, 512);
        std::vector<float> out;
        for (int64_t t = 0; t < 48000 + 512; t += 512)
        {
            juce::AudioPlayHead::PositionInfo info;
            info.setIsPlaying (true);
            info.setBpm (120);
            info.setPpqPosition (t / 24000.0);
            info.setTimeInSamples (t);
            info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
            info.setBarCount (0);
            info.setPpqPositionOfLastBarStart (0);
            head.info = info;
            buffer.clear();
            juce::MidiBuffer midi;
            plugin->processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
        }
        const auto at = cue_test::onsets (out);
        ASSERT_GE (at.size(), 2u);
        EXPECT_LE (at[0], 2); // downbeat at the start
        EXPECT_NEAR ((double) at[1], 24000.0, 2.0); // beat 2 half a second later at 120 BPM

        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        EXPECT_GT (state.getSize(), 100u);
        plugin->setStateInformation (state.getData(), (int) state.getSize());
        plugin->releaseResources();
    }
}
