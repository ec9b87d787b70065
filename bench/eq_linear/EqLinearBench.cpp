// Tovel EQ in linear-phase mode at 48 kHz stereo: mean and worst block time for 64- and
// 512-frame blocks in each quality (settled, and with a band moving so that a design is
// always running), memory per instance at 48/96/192 kHz, and LSP Parametric Equalizer x16
// in its FIR and FFT modes with the same band set through the same LV2 hosting.
// A peer that is not installed is skipped.
#include "PluginProcessor.h"
#include "PluginTestHost.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace {
constexpr double rate = 48000.0;
// Bell frequencies in Hz for bands 1 to 6, indexed by band number minus one. The in-process runs
// and TovelLv2Block both read this table, so a change here moves both.
const float bells[6] = { 120, 300, 800, 2000, 5000, 10000 };

// The fixed seed gives every call with the same length the same samples, so runs compare like with
// like. One generator fills the left channel and then the right, so the two channels differ.
// Values stay within -0.25 to 0.25.
juce::AudioBuffer<float> noiseBlock (int n)
{
    juce::Random r (3);
    juce::AudioBuffer<float> b (2, n);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, 0.25f * (r.nextFloat() * 2.0f - 1.0f));
    return b;
}

// Takes the value in the parameter's own units and normalises it through the parameter itself, so
// no range has to be given here. An id the tree lacks is passed over silently, unlike in
// setHosted, which reports it.
void setParam (TovelXe7AudioProcessor& p, const juce::String& id, float v)
{
    if (auto* prm = p.getParameterTree().getParameter (id))
        prm->setValueNotifyingHost (prm->convertTo0to1 (v));
}

// Six bells, a low cut and a high cut: the band set of the EQ benchmark.
void bandSet (TovelXe7AudioProcessor& p)
{
    // Index i is zero-based while the ids start at 1. So i = 6 sets band7 to type 3 at 40 Hz, the
    // low cut, and i = 7 sets band8 to type 4 at 16 kHz, the high cut. The bells alternate between
    // +4 and -4, starting with +4 on band1, and the cuts are given no gain.
    for (int i = 0; i < 8; ++i)
    {
        const auto n = juce::String (i + 1);
        setParam (p, "band" + n + "_present", 1);
        setParam (p, "band" + n + "_enabled", 1);
        setParam (p, "band" + n + "_type", i < 6 ? 0.0f : (i == 6 ? 3.0f : 4.0f));
        setParam (p, "band" + n + "_freq", i < 6 ? bells[i] : (i == 6 ? 40.0f : 16000.0f));
        if (i < 6)
            setParam (p, "band" + n + "_gain", i % 2 ? -4.0f : 4.0f);
    }
}

// Bands, quality and linear mode are all set before prepareToPlay, so preparation already sees the
// final configuration. Moving any of them below it would turn them into changes made on a running
// processor.
std::unique_ptr<TovelXe7AudioProcessor> makeLinear (int quality, int block, double sampleRate = rate)
{
    auto p = std::make_unique<TovelXe7AudioProcessor>();
    bandSet (*p);
    p->setLinearQuality (quality);
    setParam (*p, "eq_mode", 1);
    p->setRateAndBufferSizeDetails (sampleRate, block);
    p->prepareToPlay (sampleRate, block);
    return p;
}

// The framework may call this more than once while it looks for an iteration count. Each call
// builds and settles its own processor, so no state carries over from one call to the next.
void LinearBlock (benchmark::State& st, int quality, bool moving)
{
    const int block = (int) st.range (0);
    auto p = makeLinear (quality, block);
    const auto source = noiseBlock (block);
    juce::AudioBuffer<float> b (2, block);
    juce::MidiBuffer midi;
    // Settle: the first design and its glide.
    for (int i = 0; i < (int) (4.0 * rate) / block && p->getEngine().isLinearSettling(); ++i)
    {
        // processBlock works in place, so the input has to be copied in again before each call or
        // the filter would be fed its own output.
        b.makeCopyOf (source, true);
        p->processBlock (b, midi);
    }
    double worst = 0.0, total = 0.0;
    long blocks = 0;
    // Starts at the gain bandSet gave band3, so the first moving block changes it by one small
    // step and not by a jump.
    float gain = 4.0f;
    for (auto _ : st)
    {
        if (moving)
        {
            // A sawtooth: the gain climbs by 0.01 a block until it has passed 4.5, then drops to
            // 3.5, so a full sweep takes about a hundred blocks. Each block therefore brings a new
            // value.
            gain = gain > 4.5f ? 3.5f : gain + 0.01f; // a slow automation: a design always running
            setParam (*p, "band3_gain", gain);
        }
        for (int c = 0; c < 2; ++c)
            b.copyFrom (c, 0, source, c, 0, block);
        // Only processBlock lies between the two clock reads. The input copy and the parameter
        // change stay out of the counters, though the framework's own time column covers the whole
        // loop body.
        const auto t0 = std::chrono::steady_clock::now();
        p->processBlock (b, midi);
        const double us = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - t0).count();
        worst = std::max (worst, us);
        total += us;
        ++blocks;
        benchmark::DoNotOptimize (b.getReadPointer (0));
    }
    // The time one block lasts when played, in microseconds: about 1333 for 64 frames and 10667
    // for 512.
    const double budget = 1e6 * block / rate;
    // The floor of one avoids a division by zero when no block was timed.
    st.counters["mean_block_us"] = total / (double) std::max (1L, blocks);
    st.counters["worst_block_us"] = worst;
    st.counters["budget_us"] = budget;
    // Mean time as a share of the block's duration: a mean of 133 us at 64 frames is about 10
    // percent.
    st.counters["cpu_pct_of_core"] = 100.0 * (total / (double) std::max (1L, blocks)) / budget;
    // Set to 1 if even one block took longer than it lasts, which a low mean would hide.
    st.counters["worst_over_budget"] = worst > budget ? 1 : 0;
}

// In glibc's figures uordblks counts the bytes in use inside the arenas and hblkhd those in
// separately mapped regions. Large buffers usually get their own mapping, so the first figure
// alone would miss them.
size_t heapInUse()
{
    const auto m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

void MemoryPerInstance (benchmark::State& st, double sampleRate)
{
    for (auto _ : st)
    {
        const size_t before = heapInUse();
        // The processor has to stay alive until the second heap reading, since the difference
        // between the readings is the reported figure.
        auto p = makeLinear (0, 512, sampleRate);
        const size_t after = heapInUse();
        st.counters["MiB_per_instance"] = (double) (after - before) / (1024.0 * 1024.0);
        double engines = 0.0;
        for (int q = 0; q < 3; ++q)
            if (const auto* e = p->getEngine().getPrecisionEngine (q)) // built once its quality is chosen
                engines += (double) e->getMemoryBytes();
        st.counters["MiB_precision_engines"] = engines / (1024.0 * 1024.0);
        // Capacity is taken as frames per channel, times two channels of floats: 131072 frames
        // would be 1 MiB.
        st.counters["MiB_dry_delay"] = (double) p->getEngine().getDryDelayCapacity() * 2 * sizeof (float) / (1024.0 * 1024.0);
    }
}

// ---- the peer through LV2 --------------------------------------------------------

// Ended by main, before static destruction: left to the exit handlers, the framework's
// shutdown in the host's destructor crashed the benchmark after its last figure.
std::unique_ptr<tovel_test::PluginTestHost> theHost;

// Built on first use and then shared by the LV2 benchmarks, so a run filtered to the in-process
// ones never creates a host.
tovel_test::PluginTestHost& host()
{
    if (theHost == nullptr)
        theHost = std::make_unique<tovel_test::PluginTestHost>();
    return *theHost;
}

// Hosted parameters take 0 to 1, so the plain value is mapped linearly from lo..hi and clamped: -4
// on -24..24 becomes 20/48, about 0.417. The caller must pass differing bounds. False means only
// that the id was not found; a clamped value still returns true.
bool setHosted (juce::AudioPluginInstance& p, const juce::String& id, float plain, float lo, float hi)
{
    auto* prm = tovel_test::PluginTestHost::findParameter (p, id);
    if (prm == nullptr)
        return false;
    prm->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, (plain - lo) / (hi - lo)));
    return true;
}

void LspBlock (benchmark::State& st, int mode)
{
    const int block = (int) st.range (0);
    const juce::String bundle = "/usr/lib/lv2/lsp-plugins.lv2";
    if (! juce::File (bundle).exists())
    {
        st.SkipWithError ("LSP Parametric Equalizer x16 not installed");
        return;
    }
    juce::String err;
    auto p = host().load (tovel_test::PluginFormat::lv2, bundle, rate, block, err,
                          "http://lsp-plug.in/plugins/lv2/para_equalizer_x16_stereo");
    if (p == nullptr)
    {
        st.SkipWithError (("LSP: " + err).toRawUTF8());
        return;
    }
    // A missing id does not stop the run. The count is published as params_missing, and anything
    // but 0 means the figures belong to a different setup than the one listed below.
    int missing = 0;
    auto set = [&] (const juce::String& id, float v, float lo, float hi) {
        if (! setHosted (*p, id, v, lo, hi))
            ++missing;
    };
    set ("sym:mode", (float) mode, 0, 3); // 0 IIR, 1 FIR, 2 FFT
    set ("sym:fft", 0, 0, 2); // analysis off: it is display work
    for (int i = 0; i < 8; ++i)
    {
        const auto s = juce::String (i);
        set ("sym:ft_" + s, i < 6 ? 1.0f : (i == 6 ? 2.0f : 4.0f), 0, 8);
        // Read as amplitude ratios, 1.58 and 0.63 are about +4 and -4 dB, the same alternation as
        // in bandSet.
        set ("sym:g_" + s, i % 2 ? 0.63f : 1.58f, 0.0158489f, 63.0957f);
    }
    st.counters["params_missing"] = missing;
    const auto source = noiseBlock (block);
    // One buffer carries both input and output, so it must be as wide as the larger of the two.
    // The floor of two keeps the stereo copies below in range.
    const int channels = std::max (2, std::max (p->getTotalNumInputChannels(), p->getTotalNumOutputChannels()));
    juce::AudioBuffer<float> b (channels, block);
    juce::MidiBuffer midi;
    // Sixteen silent blocks run untimed, so work done on the first calls does not show up as the
    // worst block.
    for (int k = 0; k < 16; ++k)
    {
        b.clear();
        p->processBlock (b, midi);
    }
    double worst = 0.0, total = 0.0;
    long blocks = 0;
    for (auto _ : st)
    {
        for (int c = 0; c < 2; ++c)
            b.copyFrom (c, 0, source, c, 0, block);
        // Drops any events the plug-in left in the buffer, so they are not fed back to it in the
        // next call.
        midi.clear();
        const auto t0 = std::chrono::steady_clock::now();
        p->processBlock (b, midi);
        const double us = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - t0).count();
        worst = std::max (worst, us);
        total += us;
        ++blocks;
        benchmark::DoNotOptimize (b.getReadPointer (0));
    }
    const double budget = 1e6 * block / rate;
    st.counters["mean_block_us"] = total / (double) std::max (1L, blocks);
    st.counters["worst_block_us"] = worst;
    st.counters["cpu_pct_of_core"] = 100.0 * (total / (double) std::max (1L, blocks)) / budget;
    st.counters["latency"] = p->getLatencySamples();
}

// The shipped plug-in (its transforms through FFTW when the library is present), standard quality.
void TovelLv2Block (benchmark::State& st)
{
#if defined(TOVEL_EQ_LV2)
    const int block = (int) st.range (0);
    juce::String err;
    // The environment variable, when set, replaces the bundle path compiled in, so another build
    // can be measured without recompiling.
    auto p = host().load (tovel_test::PluginFormat::lv2, std::getenv ("TOVEL_EQ_LV2_BUNDLE") != nullptr ? juce::String (std::getenv ("TOVEL_EQ_LV2_BUNDLE")) : juce::String (TOVEL_EQ_LV2), rate, block, err, TOVEL_EQ_LV2_URI);
    if (p == nullptr)
    {
        st.SkipWithError (("Tovel EQ LV2: " + err).toRawUTF8());
        return;
    }
    int missing = 0;
    auto set = [&] (const juce::String& id, float v, float lo, float hi) {
        if (! setHosted (*p, id, v, lo, hi))
            ++missing;
    };
    // The bounds are given by hand, so they have to match the plug-in's own ranges: type 3 on 0..4
    // is sent as 0.75. A range changed in the plug-in must be changed here too.
    set ("eq_mode", 1, 0, 1);
    for (int i = 0; i < 8; ++i)
    {
        const auto n = juce::String (i + 1);
        set ("band" + n + "_present", 1, 0, 1);
        set ("band" + n + "_enabled", 1, 0, 1);
        set ("band" + n + "_type", i < 6 ? 0.0f : (i == 6 ? 3.0f : 4.0f), 0, 4);
        set ("band" + n + "_freq", i < 6 ? bells[i] : (i == 6 ? 40.0f : 16000.0f), 20, 20000);
        if (i < 6)
            set ("band" + n + "_gain", i % 2 ? -4.0f : 4.0f, -24, 24);
    }
    st.counters["params_missing"] = missing;
    const auto source = noiseBlock (block);
    // The side-chain bus is part of the buffer the host hands over.
    const int channels = std::max (2, std::max (p->getTotalNumInputChannels(), p->getTotalNumOutputChannels()));
    juce::AudioBuffer<float> b (channels, block);
    juce::MidiBuffer midi;
    // The hosted instance offers no settling query like the one LinearBlock uses, so a fixed two
    // seconds of noise is run: 1500 blocks of 64 frames or 187 of 512.
    for (int k = 0; k < (int) (2.0 * rate) / block; ++k) // parameters arrive, the design lands and glides
    {
        b.clear();
        for (int c = 0; c < 2; ++c)
            b.copyFrom (c, 0, source, c, 0, block);
        p->processBlock (b, midi);
    }
    double worst = 0.0, total = 0.0;
    long blocks = 0;
    for (auto _ : st)
    {
        for (int c = 0; c < 2; ++c)
            b.copyFrom (c, 0, source, c, 0, block);
        const auto t0 = std::chrono::steady_clock::now();
        p->processBlock (b, midi);
        const double us = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - t0).count();
        worst = std::max (worst, us);
        total += us;
        ++blocks;
        benchmark::DoNotOptimize (b.getReadPointer (0));
    }
    const double budget = 1e6 * block / rate;
    st.counters["mean_block_us"] = total / (double) std::max (1L, blocks);
    st.counters["worst_block_us"] = worst;
    st.counters["budget_us"] = budget;
    st.counters["cpu_pct_of_core"] = 100.0 * (total / (double) std::max (1L, blocks)) / budget;
    st.counters["worst_over_budget"] = worst > budget ? 1 : 0;
#else
    st.SkipWithError ("Tovel EQ LV2 not built");
#endif
}

BENCHMARK (TovelLv2Block)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (LinearBlock, standard, 0, false)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (LinearBlock, precision1, 1, false)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (LinearBlock, precision2, 2, false)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (LinearBlock, standard_designing, 0, true)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (LinearBlock, precision1_designing, 1, true)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (LinearBlock, precision2_designing, 2, true)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
// One iteration is enough, since each one builds a whole processor and overwrites the counters of
// the one before.
BENCHMARK_CAPTURE (MemoryPerInstance, rate_48k, 48000.0)->Iterations (1);
BENCHMARK_CAPTURE (MemoryPerInstance, rate_96k, 96000.0)->Iterations (1);
BENCHMARK_CAPTURE (MemoryPerInstance, rate_192k, 192000.0)->Iterations (1);
BENCHMARK_CAPTURE (LspBlock, lsp_x16_fir, 1)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (LspBlock, lsp_x16_fft, 2)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Each hosted instance was local to its benchmark function and is gone by now, so the host is
    // destroyed after everything it loaded.
    theHost.reset();
    return 0;
}
