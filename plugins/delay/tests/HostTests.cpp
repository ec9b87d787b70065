// The built VST3 and LV2 loaded by a real (JUCE) host in this process.
#include "PluginTestHost.h"
#include "PresetManager.h"
#include "TovelDelayAudioProcessor.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tovel_test;

// Under the address sanitizer: each LV2 folder search in JUCE's hosting leaves lilv's
// plug-in classes and options unfreed. Not ours; the leak check stays on for the rest.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:juce::lv2_host::World::loadAllFromPaths\n";
}

namespace {

struct Format
{
    PluginFormat format;
    const char* path;
    const char* name;
};

const Format formats[] = { { PluginFormat::vst3, TOVEL_DELAY_VST3, "VST3" }, { PluginFormat::lv2, TOVEL_DELAY_LV2, "LV2" } };

const char* const allIds[] = { "engine", "sync_mode", "manual_bpm", "division", "division_r", "time_l", "time_r",
                               "time_link", "feedback", "topology", "damp_lowcut", "damp_highcut", "mix",
                               "output_gain", "freeze", "global_bypass", "duck_enable", "duck_source",
                               "duck_threshold", "duck_amount", "duck_release", "mod_rate", "mod_depth",
                               "tape_drive", "tape_wow", "bbd_warmth", "diffusion_amount", "theme" };

void setPlain (juce::AudioPluginInstance& plugin, const char* id, float normalised)
{
    auto* p = PluginTestHost::findParameter (plugin, id);
    ASSERT_NE (p, nullptr) << id;
    p->setValueNotifyingHost (normalised);
}

// LV2 reports restored values back to the host while it runs: give it one block.
void settle (juce::AudioPluginInstance& plugin)
{
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    PluginTestHost::process (plugin, silence, 512);
}

} // namespace

TEST (DelayInHost, LoadsWithAllParametersAndEchoesOnTime)
{
    PluginTestHost host;
    for (const auto& f : formats)
    {
        SCOPED_TRACE (f.name);
        juce::String error;
        auto plugin = host.load (f.format, f.path, 48000, 512, error, TOVEL_DELAY_URI);
        ASSERT_NE (plugin, nullptr) << error.toStdString();
        EXPECT_EQ (plugin->getName(), "Tovel Delay");
        for (const char* id : allIds)
            EXPECT_NE (PluginTestHost::findParameter (*plugin, id), nullptr) << id;

        // Defaults: 1/4 at 120 BPM, 30 % mix. Wet only, no feedback, for a clean echo.
        setPlain (*plugin, "mix", 1.0f);
        setPlain (*plugin, "feedback", 0.0f);
        for (int engine = 0; engine < 4; ++engine)
        {
            setPlain (*plugin, "engine", engine / 3.0f);
            // No drive or warmth: their small offsets would show before the echo.
            setPlain (*plugin, "tape_wow", 0.0f);
            setPlain (*plugin, "tape_drive", 0.0f);
            setPlain (*plugin, "bbd_warmth", 0.0f);
            plugin->prepareToPlay (48000, 512);
            juce::AudioBuffer<float> audio (2, 26000);
            audio.clear();
            audio.setSample (0, 0, 1.0f);
            audio.setSample (1, 0, 1.0f);
            PluginTestHost::process (*plugin, audio, 512);
            int first = -1;
            for (int i = 1; i < audio.getNumSamples() && first < 0; ++i)
                if (std::fabs (audio.getSample (0, i)) > 1e-3f)
                    first = i;
            EXPECT_EQ (first, 24000) << "engine " << engine;
        }
    }
}

namespace {

// The same input through a hosted instance and something else that processes blocks.
juce::AudioBuffer<float> render (const std::function<void (juce::AudioBuffer<float>&)>& process)
{
    // The burst starts after a second, once any glide from an earlier setting is over.
    juce::AudioBuffer<float> audio (4, 96000);
    audio.clear();
    for (int i = 0; i < 4800; ++i)
        for (int ch = 0; ch < 2; ++ch)
            audio.setSample (ch, 48000 + i, 0.5f * std::sin ((0.03f + 0.01f * (float) ch) * (float) i));
    process (audio);
    return audio;
}

float worstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 48000; i < a.getNumSamples(); ++i)
            worst = std::max (worst, std::fabs (a.getSample (ch, i) - b.getSample (ch, i)));
    return worst;
}

float echoLevel (const juce::AudioBuffer<float>& a)
{
    return std::max (a.getMagnitude (0, 54000, 42000), a.getMagnitude (1, 54000, 42000));
}

} // namespace

TEST (DelayInHost, StateRoundTripAndPresetThroughTheHost)
{
    PluginTestHost host;
    for (const auto& f : formats)
    {
        SCOPED_TRACE (f.name);
        juce::String error;
        auto load = [&] {
            auto p = host.load (f.format, f.path, 48000, 512, error, TOVEL_DELAY_URI);
            EXPECT_NE (p, nullptr) << error.toStdString();
            return p;
        };
        auto hosted = [] (juce::AudioPluginInstance& p) {
            return [&p] (juce::AudioBuffer<float>& audio) { PluginTestHost::process (p, audio, 512); };
        };

        // Settings made through the host survive a save and restore into a new instance.
        auto a = load();
        ASSERT_NE (a, nullptr);
        setPlain (*a, "engine", 1.0f);
        setPlain (*a, "feedback", 0.25f);
        setPlain (*a, "sync_mode", 1.0f);
        setPlain (*a, "time_l", 0.3f);
        setPlain (*a, "theme", 1.0f);
        settle (*a);
        juce::MemoryBlock state;
        a->getStateInformation (state);
        auto b = load();
        ASSERT_NE (b, nullptr);
        b->setStateInformation (state.getData(), (int) state.getSize());
        settle (*b);
        juce::MemoryBlock again;
        b->getStateInformation (again);
        EXPECT_TRUE (again == state);
        const auto fromA = render (hosted (*a));
        const auto fromB = render (hosted (*b));
        EXPECT_EQ (worstDifference (fromA, fromB), 0.0f);
        EXPECT_GT (echoLevel (fromA), 0.05f);
        if (f.format == PluginFormat::vst3) // LV2 hosts learn restored values only from the plug-in's messages
        {
            for (const char* id : allIds)
                EXPECT_NEAR (PluginTestHost::findParameter (*b, id)->getValue(),
                             PluginTestHost::findParameter (*a, id)->getValue(), 1e-4f)
                    << id;
        }

        // A factory preset set through the host and saved sounds exactly as in the processor.
        TovelDelayAudioProcessor direct;
        PresetManager::applyPreset (PresetManager::getFactoryPreset (13), direct.parameters);
        auto c = load();
        ASSERT_NE (c, nullptr);
        for (auto* param : direct.getParameters())
        {
            const auto id = dynamic_cast<juce::RangedAudioParameter*> (param)->getParameterID();
            PluginTestHost::findParameter (*c, id)->setValueNotifyingHost (param->getValue());
        }
        settle (*c);
        juce::MemoryBlock presetState;
        c->getStateInformation (presetState);
        auto d = load();
        ASSERT_NE (d, nullptr);
        d->setStateInformation (presetState.getData(), (int) presetState.getSize());
        const auto viaHost = render (hosted (*d));
        // Restored and set through the host, after the same number of frames (the wow
        // oscillator runs on every frame).
        auto e = load();
        ASSERT_NE (e, nullptr);
        e->setStateInformation (presetState.getData(), (int) presetState.getSize());
        settle (*e);
        EXPECT_LT (worstDifference (render (hosted (*e)), render (hosted (*c))), 1e-4f);
        const auto viaProcessor = render ([&direct] (juce::AudioBuffer<float>& audio) {
            direct.setRateAndBufferSizeDetails (48000, 512);
            direct.prepareToPlay (48000, 512);
            juce::MidiBuffer midi;
            for (int start = 0; start < audio.getNumSamples(); start += 512)
            {
                juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 4, start, std::min (512, audio.getNumSamples() - start));
                direct.processBlock (block, midi);
            }
        });
        // Under JUCE's LV2 hosting the first block after a restore still runs at the old
        // delay time and glides from there, so only VST3 is compared sample for sample.
        if (f.format == PluginFormat::vst3)
        {
            EXPECT_LT (worstDifference (viaHost, viaProcessor), 1e-6f);
        }

        EXPECT_GT (echoLevel (viaHost), 0.05f);

        // Corrupt plug-in states are covered against the processor itself (DelayState.*):
        // damage here would land in the wrappers' own framing, which is not ours.
    }
}
