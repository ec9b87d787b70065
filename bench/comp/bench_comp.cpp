// Tovel Comp engines against peer compressors at 48 kHz, 512-frame stereo blocks.
//   Comp/<engine>       the processor called directly
//   CompLV2/<engine>    the built LV2 through the test host
//   Peer/<name>         a Debian LV2 compressor through the same host (skipped when absent)
// "ns/sample" is per stereo frame. A summary with ratios to the faster peer follows the run.
#include "PluginTestHost.h"
#include "TovelCompAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <unistd.h>

namespace {
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

using Settings = std::vector<std::pair<const char*, const char*>>;

struct Engine
{
    const char* name;
    Settings settings;
};
// Matched where the engines allow it: -18 dB, 4:1, 10 ms attack, 150 ms release.
// "#x" is a normalised value (the formats read choice texts differently).
const Engine engines[] = {
    { "VCA", { { "mode", "#0.3333333" }, { "vca_threshold", "-18" }, { "vca_ratio", "4" }, { "vca_attack", "10" }, { "vca_release", "150" } } },
    { "FET", { { "mode", "#0.6666667" } } },
    { "Opto", { { "mode", "#1" } } },
    { "VOX", { { "mode", "#0" }, { "vox_comp", "-12" } } },
    { "VOX look-ahead", { { "mode", "#0" }, { "vox_comp", "-12" }, { "vox_smooth", "#1" } } },
};

struct Peer
{
    const char* name;
    const char* uri;
    const char* bundle;
    Settings settings;
};
const Peer peers[] = {
    { "lsp Compressor Stereo", "http://lsp-plug.in/plugins/lv2/compressor_stereo", "/usr/lib/lv2/lsp-plugins.lv2", { { "Attack threshold", "0.125893" }, { "Ratio", "4" }, { "Attack time", "10" }, { "Release time", "150" } } },
    { "calf Compressor", "http://calf.sourceforge.net/plugins/Compressor", "/usr/lib/lv2/calf.lv2", { { "Threshold", "0.125893" }, { "Ratio", "4" }, { "Attack", "10" }, { "Release", "150" } } },
};

// The subject key, such as "CompLV2/VCA", indexes both result maps. They are filled while the
// benchmarks run and read once in summary, which prints rows in key order, so a subject that did
// not run has no row.
std::map<std::string, double> nsPerSample;
std::map<std::string, double> residentMb;

// The buffer is built once, on the first call, which run makes before it starts its clock. The
// fixed seed gives each subject the same samples.
const juce::AudioBuffer<float>& programme()
{
    // Two seconds of a loud, moving signal: a chord under noise bursts.
    static const juce::AudioBuffer<float> audio = [] {
        juce::AudioBuffer<float> b (2, 96000);
        juce::Random r (11);
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const double t = i / sampleRate;
            // The level repeats every 24000 samples (0.5 s): the first 6000 (125 ms) at full
            // scale, the rest at 0.3, so a compressor has to attack and release over and over. The
            // tone stays within 0.5 and the noise within 0.3, so no sample passes 0.8.
            const float env = (i % 24000) < 6000 ? 1.0f : 0.3f;
            const float tone = (float) (0.3 * std::sin (2 * M_PI * 110 * t) + 0.2 * std::sin (2 * M_PI * 330 * t));
            for (int c = 0; c < 2; ++c)
                b.setSample (c, i, env * (tone + 0.3f * (2.0f * r.nextFloat() - 1.0f)));
        }
        return b;
    }();
    return audio;
}

double residentBytes()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    // The second field of statm is the resident set in pages; the first has to be read to get past
    // it. If the file can't be read, both stay 0 and the result is 0 bytes.
    statm >> pages >> resident;
    return (double) resident * (double) sysconf (_SC_PAGESIZE);
}

// Sets each parameter by its id and reports trouble through ok. The function clears ok but does
// not set it to true, so the caller has to pass it in as true. A hosted plugin is searched with
// the test host's findParameter, any other processor by comparing parameter IDs.
void applyByText (juce::AudioProcessor& p, const Settings& settings, bool& ok)
{
    for (const auto& [id, text] : settings)
    {
        juce::AudioProcessorParameter* param = nullptr;
        if (auto* inst = dynamic_cast<juce::AudioPluginInstance*> (&p))
            param = tovel_test::PluginTestHost::findParameter (*inst, id);
        else
            for (auto* q : p.getParameters())
                if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (q); r != nullptr && r->getParameterID() == id)
                    param = q;
        if (param == nullptr)
        {
            // A missing parameter marks the whole set as failed, but the remaining settings are
            // still applied.
            ok = false;
            continue;
        }
        const juce::String t (text);
        const float v = t.startsWithChar ('#') ? t.substring (1).getFloatValue() : param->getValueForText (t);
        param->setValueNotifyingHost (v);
        // Read back: a setting that did not land would measure something else.
        if (std::abs (param->getValue() - v) > 1.0e-3f && ! t.startsWithChar ('#'))
            if (std::abs (param->getText (param->getValue(), 64).getFloatValue() - t.getFloatValue()) > 0.01f * std::abs (t.getFloatValue()) + 1.0e-3f)
                ok = false;
    }
}

// Shared measuring loop of the three speed benchmarks. The processor has to be ready to play and
// its parameters set before the call. The result goes to the benchmark's counters and, under key,
// to the summary.
void run (benchmark::State& state, juce::AudioProcessor& p, const std::string& key)
{
    const auto& input = programme();
    // A plugin can have more than two channels, and processBlock needs room for the larger of its
    // input and output counts. The programme fills the first two; the others stay silent because
    // once clears the block first.
    juce::AudioBuffer<float> block (std::max (2, std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels())), blockSize);
    juce::MidiBuffer midi;
    int position = 0;
    auto once = [&] {
        block.clear();
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, input, c, position, blockSize);
        p.processBlock (block, midi);
        // The modulus is 96000 - 512 = 95488, so position + 512 can't run past the end of the
        // programme. After block 187 the position is 95744 % 95488 = 256, so the second lap reads
        // blocks shifted by half a block, and the third starts at 0 again.
        position = (position + blockSize) % (input.getNumSamples() - blockSize);
    };
    // 200 blocks are 102400 frames, about 2.1 s of audio, processed before the clock starts.
    for (int i = 0; i < 200; ++i) // settle the detectors and let parameter changes arrive
        once();

    std::int64_t frames = 0;
    // A separate clock gives the time per frame that the summary needs. It covers the whole of
    // once, so clearing and copying the block count too, equally for each subject.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        once();
        benchmark::DoNotOptimize (block.getReadPointer (0));
        frames += blockSize;
    }
    const double ns = std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - start).count();
    state.counters["ns/sample"] = benchmark::Counter (ns / (double) frames);
    auto& best = nsPerSample[key]; // the best of the repetitions
    // 0.0 is what the map inserts for a new key and stands for "no result yet"; without that test
    // the minimum would stay at 0.
    best = best == 0.0 ? ns / (double) frames : std::min (best, ns / (double) frames);
}

std::unique_ptr<tovel_test::PluginTestHost> host;
// The host is created on first use and then shared by the LV2, peer and memory benchmarks. main
// resets it explicitly.
tovel_test::PluginTestHost& theHost()
{
    if (host == nullptr)
        host = std::make_unique<tovel_test::PluginTestHost>();
    return *host;
}

// A new processor per call keeps detector and parameter state from leaking between engines. The
// settings go in before prepareToPlay, so preparation already sees the chosen mode.
void BM_Comp (benchmark::State& state, const Engine& engine)
{
    TovelCompAudioProcessor p;
    p.setRateAndBufferSizeDetails (sampleRate, blockSize);
    bool ok = true;
    applyByText (p, engine.settings, ok);
    p.prepareToPlay (sampleRate, blockSize);
    if (! ok)
        state.SkipWithError ("parameter missing");
    run (state, p, std::string ("Comp/") + engine.name);
}

void BM_CompLV2 (benchmark::State& state, const Engine& engine)
{
    juce::String error;
    auto p = theHost().load (tovel_test::PluginFormat::lv2, COMP_LV2, sampleRate, blockSize, error, "https://tovel.example/lv2/comp");
    // Without an instance there is nothing to run, so the host's message is reported and the
    // function returns before the timing loop.
    if (p == nullptr)
    {
        state.SkipWithError (error.toRawUTF8());
        return;
    }
    bool ok = true;
    applyByText (*p, engine.settings, ok);
    if (! ok)
        state.SkipWithError ("parameter missing");
    run (state, *p, std::string ("CompLV2/") + engine.name);
}

void BM_Peer (benchmark::State& state, const Peer& peer)
{
    // Testing for the bundle first tells a peer that isn't installed apart from one that is there
    // but fails to load, which gets its own message below.
    if (! juce::File (peer.bundle).isDirectory())
    {
        state.SkipWithError ("not installed (make bench installs it)");
        return;
    }
    juce::String error;
    auto p = theHost().load (tovel_test::PluginFormat::lv2, peer.bundle, sampleRate, blockSize, error, peer.uri);
    if (p == nullptr)
    {
        state.SkipWithError (("not loadable: " + error).toRawUTF8());
        return;
    }
    bool ok = true;
    applyByText (*p, peer.settings, ok);
    if (! ok)
        state.SkipWithError ("parameter missing");
    run (state, *p, std::string ("Peer/") + peer.name);
}

// Resident memory per instance: four instances prepared at 48 kHz and run for a block,
// held at once (so that no freed memory is reused), the first one excluded (shared code).
void BM_Memory (benchmark::State& state, int which)
{
    constexpr int count = 4;
    for (auto _ : state)
    {
        std::vector<std::unique_ptr<juce::AudioProcessor>> held;
        // which selects the subject: 0 is the processor itself, 1 the built LV2, and from 2 on an
        // entry of peers at which - 2. main registers the peers with i + 2 to match.
        std::string key = which == 0 ? "Comp" : which == 1 ? "CompLV2"
                                                           : std::string ("Peer/") + peers[which - 2].name;
        double before = 0.0;
        for (int i = 0; i <= count; ++i)
        {
            // Five instances are made in all. The reading is taken when the first is already held,
            // so what that one loads for all of them stays out of the difference.
            if (i == 1)
                before = residentBytes();
            std::unique_ptr<juce::AudioProcessor> p;
            juce::String error;
            if (which == 0)
            {
                p = std::make_unique<TovelCompAudioProcessor>();
                p->setRateAndBufferSizeDetails (sampleRate, blockSize);
                p->prepareToPlay (sampleRate, blockSize);
            }
            else if (which == 1)
                p = theHost().load (tovel_test::PluginFormat::lv2, COMP_LV2, sampleRate, blockSize, error, "https://tovel.example/lv2/comp");
            else if (juce::File (peers[which - 2].bundle).isDirectory())
                p = theHost().load (tovel_test::PluginFormat::lv2, peers[which - 2].bundle, sampleRate, blockSize, error, peers[which - 2].uri);
            // p is null here if the peer's bundle is absent or the load failed; both end the
            // benchmark without an entry in residentMb.
            if (p == nullptr)
            {
                state.SkipWithError ("not available");
                return;
            }
            juce::AudioBuffer<float> block (2, blockSize);
            block.clear();
            juce::MidiBuffer midi;
            p->processBlock (block, midi);
            held.push_back (std::move (p));
        }
        // Read while held still owns all five instances. If resident memory grew by 40 MB since
        // the first one, the result is 40 / 4 = 10 MB each.
        const double mb = (residentBytes() - before) / (1024.0 * 1024.0) / count;
        state.counters["resident MB"] = mb;
        residentMb[key] = std::max (residentMb[key], mb); // later repetitions may reuse freed memory
    }
}

void summary()
{
    double fastestPeer = 0.0;
    // rfind with position 0 tests whether the key starts with "Peer/". A fastestPeer of 0.0 means
    // no peer has been seen, which also selects the "(no peer)" rows below.
    for (const auto& [key, ns] : nsPerSample)
        if (key.rfind ("Peer/", 0) == 0 && (fastestPeer == 0.0 || ns < fastestPeer))
            fastestPeer = ns;
    std::printf ("\n%-28s %12s %14s\n", "subject", "ns/sample", "x faster peer");
    for (const auto& [key, ns] : nsPerSample)
    {
        if (fastestPeer > 0.0)
            std::printf ("%-28s %12.2f %14.2f\n", key.c_str(), ns, ns / fastestPeer);
        else
            std::printf ("%-28s %12.2f %14s\n", key.c_str(), ns, "(no peer)");
    }
    std::printf ("\n%-28s %12s\n", "instance", "resident MB");
    for (const auto& [key, mb] : residentMb)
        std::printf ("%-28s %12.1f\n", key.c_str(), mb);
}
} // namespace

int main (int argc, char** argv)
{
    // JUCE has to be initialised before the first processor or plugin is created and has to
    // outlast the last one, so this object lives for all of main.
    juce::ScopedJuceInitialiser_GUI gui;
    // Memory first, before the heap holds freed blocks of earlier runs.
    for (int i = 0; i < (int) std::size (peers); ++i)
        benchmark::RegisterBenchmark ((std::string ("Memory/") + peers[i].name).c_str(), BM_Memory, i + 2)->Iterations (1);
    // One iteration is enough, since the body already averages four instances. More iterations
    // would start on a heap with freed blocks in it.
    benchmark::RegisterBenchmark ("Memory/Comp", BM_Memory, 0)->Iterations (1);
    benchmark::RegisterBenchmark ("Memory/CompLV2", BM_Memory, 1)->Iterations (1);
    for (const auto& e : engines)
    {
        benchmark::RegisterBenchmark ((std::string ("Comp/") + e.name).c_str(), BM_Comp, e);
        benchmark::RegisterBenchmark ((std::string ("CompLV2/") + e.name).c_str(), BM_CompLV2, e);
    }
    for (const auto& p : peers)
        benchmark::RegisterBenchmark ((std::string ("Peer/") + p.name).c_str(), BM_Peer, p);
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    summary();
    // The host is a global and would otherwise be destroyed after main returns, when gui has
    // already shut JUCE down.
    host.reset();
    return 0;
}
