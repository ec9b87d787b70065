// Reverb cost per sample at 48 kHz in 512-frame stereo blocks: each engine network on its
// own, the full host while it crossfades between slots, and peer LV2 reverbs at matched
// decay through JUCE's LV2 hosting (the same hosting also runs our own LV2 build).
#include "ChamberEngine.h"
#include "HallEngine.h"
#include "LaneVectors.h"
#include "PlateEngine.h"
#include "RoomEngine.h"
#include "PluginTestHost.h"
#include "ReverbProcessor.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// One rate, block size and decay serve the engine, host and LV2 runs alike, so that their figures
// can be set side by side. At this rate a block of 512 frames lasts about 10.7 ms.
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr float matchedDecay = 2.0f;

// Repeatable noise from a linear congruential generator: the same seed gives the same signal on
// every run, and the unsigned arithmetic may wrap freely.
std::vector<float> noise (int n, uint32_t seed)
{
    std::vector<float> v ((size_t) n);
    for (auto& x : v)
    {
        seed = seed * 1664525u + 1013904223u;
        // The shift leaves 24 bits, 0 to 16777215, which a float holds exactly. Dividing by
        // 8388608 and taking away 1 gives -1 up to just under 1, then a quarter of that: a shifted
        // value of 0 becomes -0.25, and 8388608 becomes 0.
        x = 0.25f * ((float) (seed >> 8) / 8388608.0f - 1.0f);
    }
    return v;
}

void perSample (benchmark::State& state)
{
    // The rate flag divides billions of samples by the measured seconds and the invert flag turns
    // the result over, which leaves nanoseconds per sample. 1000 iterations in 0.01 s are 512000
    // samples, so about 19.5 ns. A stereo pair counts as one sample, because the block is counted
    // once and not per channel.
    state.counters["ns_per_sample"] = benchmark::Counter ((double) state.iterations() * block * 1e-9,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Times one engine with fixed input and separate output buffers, so every iteration processes the
// same block. The framework may call a benchmark several times while it looks for an iteration
// count; callers build a fresh engine for each call, and the preparation and warm-up here are then
// repeated outside the timed loop.
void engineBench (benchmark::State& state, dsp_engines::ReverbEngine& engine, int category, int mode)
{
    engine.prepare (rate, block);
    auto inL = noise (block, 1), inR = noise (block, 2);
    std::vector<float> outL (block), outR (block);
    dsp_engines::ReverbParameters p;
    p.category = category;
    p.mode = mode;
    p.decay = matchedDecay;
    // 100 blocks are 51200 frames, a little over one second of input.
    for (int i = 0; i < 100; ++i) // fill the tank before timing
        engine.process (inL.data(), inR.data(), outL.data(), outR.data(), block, p);
    for (auto _ : state)
    {
        engine.process (inL.data(), inR.data(), outL.data(), outR.data(), block, p);
        // These two calls make the compiler treat the output as read, so it cannot drop the
        // processing as dead work.
        benchmark::DoNotOptimize (outL.data());
        benchmark::ClobberMemory();
    }
    perSample (state);
}

void BM_PlateModernSilk (benchmark::State& state)
{
    dsp_engines::PlateEngine e;
    engineBench (state, e, 0, 0);
}
BENCHMARK (BM_PlateModernSilk);

// The engines' sixteen-lane loops pinned to each vector width this processor has (64 bytes:
// AVX-512, 32: AVX2, 16: SSE), as processors without the wider ones run them.
template <typename Engine>
void atLaneWidth (benchmark::State& state, int category, int mode)
{
    const int bytes = (int) state.range (0);
    // A width above the processor's own is reported as skipped instead of run: with 32-byte
    // vectors, the arguments 16 and 32 are measured and 64 is not.
    if (bytes > tovel_lanes::laneBytes())
    {
        state.SkipWithError ("this processor has no vectors that wide");
        return;
    }
    // Set before the engine is constructed, so that construction, preparation and processing all
    // happen with the same pin in place.
    tovel_lanes::pinnedLaneBytes() = bytes;
    Engine e;
    engineBench (state, e, category, mode);
    // The pin outlives this function, and benchmarks that run later in the same process would
    // otherwise start with it still set.
    tovel_lanes::pinnedLaneBytes() = 0;
}
void BM_LanesPlateModernSilk (benchmark::State& s) { atLaneWidth<dsp_engines::PlateEngine> (s, 0, 0); }
void BM_LanesPlateClassicSteel (benchmark::State& s) { atLaneWidth<dsp_engines::PlateEngine> (s, 0, 1); }
void BM_LanesRoomStudio (benchmark::State& s) { atLaneWidth<dsp_engines::RoomEngine> (s, 1, 0); }
void BM_LanesHallConcert (benchmark::State& s) { atLaneWidth<dsp_engines::HallEngine> (s, 2, 0); }
// Each argument becomes a run of its own, with the width in its name, as in "bytes:16".
BENCHMARK (BM_LanesPlateModernSilk)->ArgName ("bytes")->Arg (16)->Arg (32)->Arg (64);
BENCHMARK (BM_LanesPlateClassicSteel)->ArgName ("bytes")->Arg (16)->Arg (32)->Arg (64);
BENCHMARK (BM_LanesRoomStudio)->ArgName ("bytes")->Arg (16)->Arg (32)->Arg (64);
BENCHMARK (BM_LanesHallConcert)->ArgName ("bytes")->Arg (16)->Arg (32)->Arg (64);

void BM_PlateClassicSteel (benchmark::State& state)
{
    dsp_engines::PlateEngine e;
    engineBench (state, e, 0, 1);
}
BENCHMARK (BM_PlateClassicSteel);

void BM_RoomStudio (benchmark::State& state)
{
    dsp_engines::RoomEngine e;
    engineBench (state, e, 1, 0);
}
BENCHMARK (BM_RoomStudio);

void BM_RoomLive (benchmark::State& state)
{
    dsp_engines::RoomEngine e;
    engineBench (state, e, 1, 1);
}
BENCHMARK (BM_RoomLive);

void BM_HallConcert (benchmark::State& state)
{
    dsp_engines::HallEngine e;
    engineBench (state, e, 2, 0);
}
BENCHMARK (BM_HallConcert);

void BM_HallCathedral (benchmark::State& state)
{
    dsp_engines::HallEngine e;
    engineBench (state, e, 2, 2);
}
BENCHMARK (BM_HallCathedral);

void BM_ChamberVelvet (benchmark::State& state)
{
    dsp_engines::ChamberEngine e;
    engineBench (state, e, 3, 0);
}
BENCHMARK (BM_ChamberVelvet);

void BM_ChamberStone (benchmark::State& state)
{
    dsp_engines::ChamberEngine e;
    engineBench (state, e, 3, 1);
}
BENCHMARK (BM_ChamberStone);

// The whole DSP host: mix, bypass ramp, and (arg 1) a crossfade running in every block.
void BM_HostPlate (benchmark::State& state)
{
    // With argument 0 the mode stays at 0 for the whole run, which gives the baseline for the
    // crossfading run.
    const bool crossfading = state.range (0) != 0;
    dsp_engines::ReverbProcessor host;
    host.prepare (rate, block);
    auto l = noise (block, 3), r = noise (block, 4);
    float* ch[2] = { l.data(), r.data() };
    dsp_engines::RawReverbValues v;
    v.decay = matchedDecay;
    v.mix = 50.0f;
    float mode = 0.0f;
    int fadingBlocks = 0, blocks = 0;
    for (auto _ : state)
    {
        // The mode flips between 0 and 1 only once the previous fade has ended, so each change
        // starts a new fade instead of landing inside a running one.
        if (crossfading && ! host.isFading())
            mode = 1.0f - mode;
        v.mode = mode;
        host.process (ch, 2, block, v, false);
        fadingBlocks += host.isFading() ? 1 : 0;
        ++blocks;
        benchmark::DoNotOptimize (l.data());
    }
    perSample (state);
    // The share of blocks after which the host still reported a fade, which shows how far the run
    // really measured crossfading: 90 of 100 blocks give 0.9. The guard avoids dividing by zero.
    state.counters["fading_share"] = blocks > 0 ? (double) fadingBlocks / blocks : 0.0;
}
BENCHMARK (BM_HostPlate)->Arg (0)->Arg (1)->ArgNames ({ "crossfade" });

//==============================================================================
// LV2 plug-ins through JUCE's hosting: a peer is skipped when it is not installed.
struct Lv2Case
{
    const char* label;
    const char* bundle;
    // An LV2 bundle can hold several plug-ins, so the path alone does not say which one to load.
    const char* uri;
    const char* decayName; // parameter set to the matched decay
    // Null leaves the plug-in's mode alone, and modeValue is then not read.
    const char* modeName; // optional choice parameter
    float modeValue; // its normalised value (the hosted LV2 choice does not take its texts)
};

// Kept for the whole run and never destroyed: peer libraries unloaded during static
// destruction would run after the framework has shut down.
tovel_test::PluginTestHost& host()
{
    static auto* h = new tovel_test::PluginTestHost();
    return *h;
}

// Loads one plug-in, sets its parameters by name, warms it up with as many blocks as engineBench
// uses, then times processBlock. A missing bundle or a failed load marks the run as skipped, and
// the remaining benchmarks still run.
void lv2Bench (benchmark::State& state, const Lv2Case& c)
{
    if (! juce::File (c.bundle).isDirectory())
    {
        state.SkipWithError ((juce::String ("not installed: ") + c.bundle).toRawUTF8());
        return;
    }
    juce::String error;
    auto plugin = host().load (tovel_test::PluginFormat::lv2, c.bundle, rate, block, error, c.uri);
    if (plugin == nullptr)
    {
        state.SkipWithError (error.toRawUTF8());
        return;
    }
    // setValueNotifyingHost expects a normalised value from 0 to 1, so the decay goes in as text
    // and the parameter converts it to its own range. If no parameter has that name, the plug-in
    // keeps its current decay.
    if (auto* d = tovel_test::PluginTestHost::findParameter (*plugin, c.decayName))
        d->setValueNotifyingHost (d->getValueForText (juce::String (matchedDecay)));
    if (c.modeName != nullptr)
        if (auto* m = tovel_test::PluginTestHost::findParameter (*plugin, c.modeName))
            m->setValueNotifyingHost (c.modeValue);

    // JUCE passes input and output through the same buffer, so it needs the larger of the two
    // counts, and at least two because fill writes channels 0 and 1. A plug-in with 2 inputs and 4
    // outputs gets 4 channels.
    const int channels = std::max (2, std::max (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()));
    juce::AudioBuffer<float> buffer (channels, block);
    auto l = noise (block, 5), r = noise (block, 6);
    juce::MidiBuffer midi;
    // processBlock overwrites its input with its output, so the noise is copied in again before
    // each block. In the timed loop these two copies are part of the measured cost.
    auto fill = [&] {
        buffer.copyFrom (0, 0, l.data(), block);
        buffer.copyFrom (1, 0, r.data(), block);
    };
    for (int i = 0; i < 100; ++i)
    {
        fill();
        plugin->processBlock (buffer, midi);
    }
    for (auto _ : state)
    {
        fill();
        plugin->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    perSample (state);
}

#ifdef TOVEL_REVERB_LV2
const Lv2Case tovelPlate { "Tovel Reverb LV2, Modern Silk", TOVEL_REVERB_LV2, "https://tovel.example/lv2/reverb", "Decay", nullptr, 0.0f };
// The same bundle and URI as the case above; only the mode parameter tells the two apart.
const Lv2Case tovelSteel { "Tovel Reverb LV2, Classic Steel", TOVEL_REVERB_LV2, "https://tovel.example/lv2/reverb", "Decay", "mode", 0.5f };
#endif
const Lv2Case dragonflyPlate { "Dragonfly Plate", "/usr/lib/lv2/DragonflyPlateReverb.lv2", "urn:dragonfly:plate", "Decay", nullptr, 0.0f };
const Lv2Case dragonflyRoom { "Dragonfly Room", "/usr/lib/lv2/DragonflyRoomReverb.lv2", "urn:dragonfly:room", "Decay", nullptr, 0.0f };
const Lv2Case dragonflyHall { "Dragonfly Hall", "/usr/lib/lv2/DragonflyHallReverb.lv2", "https://github.com/michaelwillis/dragonfly-reverb", "Decay", nullptr, 0.0f };
const Lv2Case calfReverb { "Calf Reverb", "/usr/lib/lv2/calf.lv2", "http://calf.sourceforge.net/plugins/Reverb", "Decay time", nullptr, 0.0f };

#ifdef TOVEL_REVERB_LV2
void BM_Lv2_TovelModernSilk (benchmark::State& s)
{
    lv2Bench (s, tovelPlate);
}
BENCHMARK (BM_Lv2_TovelModernSilk);
void BM_Lv2_TovelClassicSteel (benchmark::State& s) { lv2Bench (s, tovelSteel); }
BENCHMARK (BM_Lv2_TovelClassicSteel);
#endif
void BM_Lv2_DragonflyPlate (benchmark::State& s)
{
    lv2Bench (s, dragonflyPlate);
}
BENCHMARK (BM_Lv2_DragonflyPlate);
void BM_Lv2_DragonflyRoom (benchmark::State& s) { lv2Bench (s, dragonflyRoom); }
BENCHMARK (BM_Lv2_DragonflyRoom);
void BM_Lv2_DragonflyHall (benchmark::State& s) { lv2Bench (s, dragonflyHall); }
BENCHMARK (BM_Lv2_DragonflyHall);
void BM_Lv2_CalfReverb (benchmark::State& s) { lv2Bench (s, calfReverb); }
BENCHMARK (BM_Lv2_CalfReverb);

} // namespace

BENCHMARK_MAIN();
