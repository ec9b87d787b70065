// Tovel Delay cost per stereo sample at 48 kHz in 512-frame blocks: each engine run
// in-process, then hosted as LV2 next to the peer delays Debian ships (calf Vintage
// Delay, LSP Artistic Delay), all through the same JUCE LV2 hosting. Peers that are not
// installed are skipped.
#include "PluginTestHost.h"
#include "TovelDelayAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr double rate = 48000.0;
constexpr int block = 512;

void fillNoise (juce::AudioBuffer<float>& buffer, int channels)
{
    juce::Random random (42);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));
}

void setPlain (TovelDelayAudioProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

void reportPerSample (benchmark::State& state)
{
    state.SetItemsProcessed (state.iterations() * block);
    state.counters["ns_per_sample"] = benchmark::Counter ((double) state.iterations() * block,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const char* engineNames[] = { "Modern", "Tape", "BBD", "Diffused" };

// One engine in-process, with `setUp` choosing what differs from the defaults.
template <typename SetUp>
void runEngine (benchmark::State& state, SetUp&& setUp)
{
    juce::ScopedJuceInitialiser_GUI juce;
    TovelDelayAudioProcessor p;
    setPlain (p, Params::IDs::ENGINE, (float) state.range (0));
    setUp (p);
    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);
    juce::AudioBuffer<float> source (4, block), work (4, block);
    source.clear();
    fillNoise (source, 2);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        work.makeCopyOf (source, true);
        p.processBlock (work, midi);
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }
    state.SetLabel (engineNames[state.range (0)]);
    reportPerSample (state);
}

// Defaults (1/4 at 120 BPM, 35 % feedback, 30 % mix) with the engine chosen.
void BM_Engine (benchmark::State& state)
{
    runEngine (state, [] (TovelDelayAudioProcessor&) {});
}
BENCHMARK (BM_Engine)->DenseRange (0, 3)->Unit (benchmark::kMicrosecond);

// The same with a free time of 333.3 ms (15998.4 samples): every line read interpolates,
// where the synced default reads whole samples.
void BM_EngineFractionalTime (benchmark::State& state)
{
    runEngine (state, [] (TovelDelayAudioProcessor& p) {
        setPlain (p, Params::IDs::SYNC_MODE, 2.0f);
        setPlain (p, Params::IDs::TIME_L, 333.3f);
    });
}
BENCHMARK (BM_EngineFractionalTime)->DenseRange (0, 3)->Unit (benchmark::kMicrosecond);

struct Hosted
{
    const char* label;
    juce::String bundle;
    juce::String uri;
    int engine; // Tovel Delay only
};

void runHosted (benchmark::State& state, const Hosted& h)
{
    tovel_test::PluginTestHost host;
    if (! juce::File (h.bundle).exists())
    {
        state.SkipWithError ((juce::String (h.label) + " is not installed").toRawUTF8());
        return;
    }
    juce::String error;
    auto plugin = host.load (tovel_test::PluginFormat::lv2, h.bundle, rate, block, error, h.uri);
    if (plugin == nullptr)
    {
        state.SkipWithError ((juce::String (h.label) + ": " + error).toRawUTF8());
        return;
    }
    if (h.engine >= 0)
        if (auto* e = tovel_test::PluginTestHost::findParameter (*plugin, "engine"))
            e->setValueNotifyingHost ((float) h.engine / 3.0f);

    const int channels = std::max ({ 2, plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels() });
    juce::AudioBuffer<float> source (channels, block), work (channels, block);
    source.clear();
    fillNoise (source, 2);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        work.makeCopyOf (source, true);
        midi.clear();
        plugin->processBlock (work, midi);
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }
    state.SetLabel (h.label);
    reportPerSample (state);
}

const Hosted hosted[] = {
    { "Tovel Delay LV2 Modern", TOVEL_DELAY_LV2, TOVEL_DELAY_URI, 0 },
    { "Tovel Delay LV2 Tape", TOVEL_DELAY_LV2, TOVEL_DELAY_URI, 1 },
    { "Tovel Delay LV2 BBD", TOVEL_DELAY_LV2, TOVEL_DELAY_URI, 2 },
    { "Tovel Delay LV2 Diffused", TOVEL_DELAY_LV2, TOVEL_DELAY_URI, 3 },
    { "calf Vintage Delay", "/usr/lib/lv2/calf.lv2", "http://calf.sourceforge.net/plugins/VintageDelay", -1 },
    { "LSP Artistic Delay Stereo", "/usr/lib/lv2/lsp-plugins.lv2", "http://lsp-plug.in/plugins/lv2/art_delay_stereo", -1 },
    { "LSP Slap-back Delay Stereo", "/usr/lib/lv2/lsp-plugins.lv2", "http://lsp-plug.in/plugins/lv2/slap_delay_stereo", -1 },
};

void BM_HostedLV2 (benchmark::State& state)
{
    runHosted (state, hosted[state.range (0)]);
}
BENCHMARK (BM_HostedLV2)->DenseRange (0, (int) std::size (hosted) - 1)->Unit (benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
