// Tovel EQ: ns per stereo frame at 48 kHz in 512-frame blocks, for 0, 6 and 24 bells with
// dynamics off and on (processor called directly), and one band set (6 bells, a low cut and
// a high cut) through Tovel EQ, x42 fil4 and LSP Parametric Equalizer x16 as LV2 plug-ins in
// the same host code. A peer that is not installed is skipped.
#include "PluginProcessor.h"
#include "dsp/SpectrumAnalyser.h"
#include "dsp/SvfCascade.h"
#include "PluginTestHost.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <dirent.h>
#include <time.h>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {
constexpr double rate = 48000.0;
constexpr int block = 512;

juce::AudioBuffer<float> noiseBlock()
{
    juce::Random r (3);
    juce::AudioBuffer<float> b (2, block);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block; ++i)
            b.setSample (c, i, 0.25f * (r.nextFloat() * 2.0f - 1.0f));
    return b;
}

void perFrame (benchmark::State& st)
{
    st.counters["ns_per_frame"] = benchmark::Counter ((double) st.iterations() * block,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The processor's blocks of pink noise, timed per frame.
void processNoise (benchmark::State& st, TovelXe7AudioProcessor& p)
{
    const auto source = noiseBlock();
    juce::AudioBuffer<float> b (2, block);
    juce::MidiBuffer midi;
    for (auto _ : st)
    {
        b.makeCopyOf (source, true);
        p.processBlock (b, midi);
        benchmark::DoNotOptimize (b.getReadPointer (0));
    }
    perFrame (st);
    p.releaseResources();
}

float bellFreq (int i, int count) { return (float) (100.0 * std::pow (100.0, count > 1 ? (double) i / (count - 1) : 0.0)); }

void setPlain (juce::AudioProcessorValueTreeState& t, const juce::String& id, float v)
{
    if (auto* p = t.getParameter (id))
        p->setValueNotifyingHost (p->convertTo0to1 (v));
}

void TovelEqDirect (benchmark::State& st)
{
    const int bells = (int) st.range (0);
    const bool dyn = st.range (1) != 0;
    TovelXe7AudioProcessor p;
    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);
    auto& t = p.getParameterTree();
    for (int i = 0; i < bells; ++i)
    {
        const int n = i + 1;
        setPlain (t, Params::IDs::bandPresent (n), 1);
        setPlain (t, Params::IDs::bandEnabled (n), 1);
        setPlain (t, Params::IDs::bandType (n), 0);
        setPlain (t, Params::IDs::bandFreq (n), bellFreq (i, bells));
        setPlain (t, Params::IDs::bandGain (n), i % 2 ? -4.0f : 4.0f);
        setPlain (t, Params::IDs::bandQ (n), 1.5f);
        if (dyn)
        {
            setPlain (t, Params::IDs::bandDynamic (n), 1);
            setPlain (t, Params::IDs::bandDynAuto (n), 0);
            setPlain (t, Params::IDs::bandDynThreshold (n), -40);
        }
    }
    processNoise (st, p);
}
BENCHMARK (TovelEqDirect)->ArgNames ({ "bells", "dyn" })->ArgsProduct ({ { 0, 6, 24 }, { 0, 1 } });

// The side-by-side bench's band set (a 40 Hz low cut, six bells, a 16 kHz high cut) through the
// processor directly: the hosted figure without the plug-in wrapper.
void TovelEqBandSet (benchmark::State& st)
{
    TovelXe7AudioProcessor p;
    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);
    auto& t = p.getParameterTree();
    const float bells[6] = { 120, 300, 800, 2000, 5000, 10000 };
    for (int i = 0; i < 8; ++i)
    {
        const int n = i + 1;
        setPlain (t, Params::IDs::bandPresent (n), 1);
        setPlain (t, Params::IDs::bandEnabled (n), 1);
        setPlain (t, Params::IDs::bandType (n), i < 6 ? 0.0f : (i == 6 ? 3.0f : 4.0f));
        setPlain (t, Params::IDs::bandFreq (n), i < 6 ? bells[i] : (i == 6 ? 40.0f : 16000.0f));
        if (i < 6)
            setPlain (t, Params::IDs::bandGain (n), i % 2 ? -4.0f : 4.0f);
    }
    processNoise (st, p);
}
BENCHMARK (TovelEqBandSet);

// The spectrum analyser's work per analysis (its thread stopped, analyses run directly), per
// resolution, and what it costs a core at 48 kHz, where it analyses 60 times a second.
void Analyser (benchmark::State& st)
{
    SpectrumAnalyser a;
    a.prepare (rate);
    a.stopThread (-1);
    a.setResolution ((int) st.range (0));
    a.analyse();
    double seconds = 0.0;
    for (auto _ : st)
    {
        const auto t0 = std::chrono::steady_clock::now();
        a.analyse();
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
    }
    const double perSecond = rate / a.getHopSize();
    st.counters["analyses_per_s"] = perSecond;
    st.counters["core_pct_at_48k"] = 100.0 * perSecond * seconds / (double) std::max<benchmark::IterationCount> (1, st.iterations());
}
BENCHMARK (Analyser)->ArgName ("resolution")->DenseRange (0, 3)->Unit (benchmark::kMicrosecond);

// The analyser's thread at real time: idle (nothing pushed) and fed 512-frame blocks of noise at
// the pace of 48 kHz audio. Its thread's CPU time over the audio's duration is the share of a
// core one instance takes; its voluntary switches count its wake-ups.
struct ThreadSample
{
    double cpuSeconds = 0.0;
    long wakeups = 0;
};

ThreadSample sampleThread (pid_t tid)
{
    ThreadSample t;
    const clockid_t id = (clockid_t) (((unsigned) ~tid) << 3) | 6;
    timespec ts {};
    if (clock_gettime (id, &ts) == 0)
        t.cpuSeconds = (double) ts.tv_sec + 1e-9 * (double) ts.tv_nsec;
    std::ifstream status ("/proc/self/task/" + std::to_string (tid) + "/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
            t.wakeups = std::atol (line.c_str() + 24);
    return t;
}

pid_t threadNamed (const std::string& name)
{
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        if (DIR* d = opendir ("/proc/self/task"))
        {
            pid_t found = 0;
            while (auto* e = readdir (d))
            {
                if (e->d_name[0] == '.')
                    continue;
                std::ifstream comm (std::string ("/proc/self/task/") + e->d_name + "/comm");
                std::string n;
                std::getline (comm, n);
                if (n == name)
                    found = (pid_t) std::atoi (e->d_name);
            }
            closedir (d);
            if (found != 0)
                return found;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return 0;
}

void AnalyserAtRealTime (benchmark::State& st)
{
    const bool fed = st.range (0) != 0;
    SpectrumAnalyser a;
    a.prepare (rate);
    const pid_t tid = threadNamed ("Tovel EQ spectr");
    const auto noise = noiseBlock();
    const int blocks = (int) (2.0 * rate) / block;
    for (auto _ : st)
    {
        const auto t0 = sampleThread (tid);
        const auto n0 = a.getPublicationCount();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < blocks; ++i)
        {
            if (fed)
                a.push (noise.getReadPointer (0), noise.getReadPointer (1), noise.getReadPointer (0), noise.getReadPointer (1), block);
            std::this_thread::sleep_until (start + std::chrono::microseconds ((long long) (1e6 * (i + 1) * block / rate)));
        }
        const auto t1 = sampleThread (tid);
        const double seconds = blocks * block / rate;
        st.counters["core_pct"] = 100.0 * (t1.cpuSeconds - t0.cpuSeconds) / seconds;
        st.counters["wakeups_per_s"] = (double) (t1.wakeups - t0.wakeups) / seconds;
        st.counters["analyses_per_s"] = (double) (a.getPublicationCount() - n0) / seconds;
        if (! fed) // waking from the 3 ms wait and nothing else
            st.counters["us_per_wakeup"] = 1e6 * (t1.cpuSeconds - t0.cpuSeconds) / (double) std::max (1L, t1.wakeups - t0.wakeups);
    }
}

// One analysis on noise, timed by the thread's own clock, back to back (`gap` 0), after the
// 16 ms a hop leaves between two analyses spent asleep (1: the thread's real life), or spent
// busy elsewhere in 8 MB of memory (2): what caches that went cold cost an analysis.
void AnalyserAfterGap (benchmark::State& st)
{
    const int gap = (int) st.range (0);
    SpectrumAnalyser a;
    a.prepare (rate);
    const auto noise = noiseBlock();
    for (int i = 0; i < 40; ++i)
    {
        a.push (noise.getReadPointer (0), noise.getReadPointer (1), noise.getReadPointer (0), noise.getReadPointer (1), block);
        a.consume();
    }
    a.stopThread (-1);
    auto threadCpu = [] {
        timespec ts {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
        return (double) ts.tv_sec + 1e-9 * (double) ts.tv_nsec;
    };
    std::vector<char> elsewhere (gap == 2 ? 8 << 20 : 0);
    double seconds = 0.0;
    for (auto _ : st)
    {
        if (gap == 1)
            std::this_thread::sleep_for (std::chrono::milliseconds (16));
        else if (gap == 2)
        {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (16);
            for (size_t k = 0; std::chrono::steady_clock::now() < until;)
                for (int r = 0; r < 64; ++r, k = (k + 64) % elsewhere.size())
                    elsewhere[k]++;
            benchmark::DoNotOptimize (elsewhere.data());
        }
        const double t0 = threadCpu();
        a.analyse();
        seconds += threadCpu() - t0;
    }
    st.counters["us_per_analysis"] = 1e6 * seconds / (double) st.iterations();
}
BENCHMARK (AnalyserAfterGap)->ArgName ("gap")->DenseRange (0, 2)->Iterations (200)->UseRealTime()->Unit (benchmark::kMillisecond);

BENCHMARK (AnalyserAtRealTime)->ArgName ("fed")->DenseRange (0, 1)->Iterations (1)->UseRealTime()->Unit (benchmark::kMillisecond);

// The framework's 2x oversampler alone, set up as the zero-latency path sets it up (half-band
// polyphase IIR, maximum quality, integer latency): up and down over a block, nothing between.
// The floor under the zero-latency figures.
void Oversampler (benchmark::State& st)
{
    juce::dsp::Oversampling<float> os (2, 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
    os.initProcessing ((size_t) block);
    os.reset();
    const auto source = noiseBlock();
    juce::AudioBuffer<float> b (2, block);
    for (auto _ : st)
    {
        b.makeCopyOf (source, true);
        juce::dsp::AudioBlock<float> hb (b);
        auto up = os.processSamplesUp (hb);
        benchmark::DoNotOptimize (up.getChannelPointer (0));
        os.processSamplesDown (hb);
        benchmark::DoNotOptimize (b.getReadPointer (0));
    }
    perFrame (st);
}
BENCHMARK (Oversampler);

// Stereo section cascades at the doubled rate, per host frame: as many bell sections as
// bands, over one block's 1024 up-sampled samples in 128-sample chunks (as between glide
// ticks) or in one run.
void Cascade (benchmark::State& st)
{
    const int count = (int) st.range (0);
    const int chunk = (int) st.range (1);
    std::vector<TptSvf> l ((size_t) count), r ((size_t) count);
    std::vector<TptSvf*> pl, pr;
    for (int i = 0; i < count; ++i)
    {
        for (auto* s : { &l[(size_t) i], &r[(size_t) i] })
        {
            s->sampleRate = 2.0 * rate;
            s->type = TptSvf::bell;
            s->cutoff = bellFreq (i, count);
            s->Q = 1.5;
            s->A = i % 2 ? 0.63 : 1.58;
            s->update();
        }
        pl.push_back (&l[(size_t) i]);
        pr.push_back (&r[(size_t) i]);
    }
    juce::Random rnd (5);
    std::vector<float> srcL (2 * block), srcR (2 * block), L (2 * block), R (2 * block);
    for (int i = 0; i < 2 * block; ++i)
    {
        srcL[(size_t) i] = 0.25f * (rnd.nextFloat() - 0.5f);
        srcR[(size_t) i] = 0.25f * (rnd.nextFloat() - 0.5f);
    }
    for (auto _ : st)
    {
        L = srcL;
        R = srcR;
        for (int pos = 0; pos < 2 * block; pos += chunk)
            svf_cascade::runPair (pl.data(), pr.data(), count, L.data() + pos, R.data() + pos, std::min (chunk, 2 * block - pos));
        benchmark::DoNotOptimize (L.data());
    }
    perFrame (st);
}
BENCHMARK (Cascade)->ArgNames ({ "sections", "chunk" })->ArgsProduct ({ { 2, 4, 8, 24 }, { 128, 1024 } });

// ---- the same band set through LV2 ------------------------------------------------

// Ended by main, before static destruction: left to the exit handlers, the framework's
// shutdown in the host's destructor crashed the benchmark after its last figure.
std::unique_ptr<tovel_test::PluginTestHost> theHost;

tovel_test::PluginTestHost& host()
{
    if (theHost == nullptr)
        theHost = std::make_unique<tovel_test::PluginTestHost>();
    return *theHost;
}

// Sets a hosted LV2 parameter to a plain value: JUCE's LV2 hosting maps a port's range
// linearly. Control ports of other LV2 plug-ins are named "sym:" + the port symbol.
bool setHosted (juce::AudioPluginInstance& p, const juce::String& id, float plain, float lo, float hi)
{
    auto* prm = tovel_test::PluginTestHost::findParameter (p, id);
    if (prm == nullptr)
        return false;
    prm->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, (plain - lo) / (hi - lo)));
    return true;
}

struct Peer
{
    const char* label;
    juce::String bundle, uri;
};

std::unique_ptr<juce::AudioPluginInstance> loadPeer (const Peer& peer, juce::String& err)
{
    return host().load (tovel_test::PluginFormat::lv2, peer.bundle, rate, block, err, peer.uri);
}

void configureBandSet (const juce::String& uri, juce::AudioPluginInstance& p, int& missing)
{
    auto set = [&] (const juce::String& id, float v, float lo, float hi) {
        if (! setHosted (p, id, v, lo, hi))
            ++missing;
    };
    const float bells[6] = { 120, 300, 800, 2000, 5000, 10000 };
    if (uri.contains ("tovel"))
    {
        for (int i = 0; i < 6; ++i)
        {
            const auto n = i + 1;
            set (Params::IDs::bandPresent (n), 1, 0, 1);
            set (Params::IDs::bandEnabled (n), 1, 0, 1);
            set (Params::IDs::bandType (n), 0, 0, 4);
            set (Params::IDs::bandFreq (n), bells[i], 20, 20000);
            set (Params::IDs::bandGain (n), i % 2 ? -4.0f : 4.0f, -24, 24);
        }
        set ("band7_present", 1, 0, 1);
        set ("band7_enabled", 1, 0, 1);
        set ("band7_type", 3, 0, 4);
        set ("band7_freq", 40, 20, 20000);
        set ("band8_present", 1, 0, 1);
        set ("band8_enabled", 1, 0, 1);
        set ("band8_type", 4, 0, 4);
        set ("band8_freq", 16000, 20, 20000);
    }
    else if (uri.contains ("fil4"))
    {
        // fil4 has four bells and two shelves: the shelves stand in for bells 5 and 6.
        set ("sym:enable", 1, 0, 1);
        for (int i = 1; i <= 4; ++i)
        {
            set ("sym:sec" + juce::String (i), 1, 0, 1);
            set ("sym:gain" + juce::String (i), i % 2 ? 4.0f : -4.0f, -18, 18);
        }
        set ("sym:LSsec", 1, 0, 1);
        set ("sym:LSgain", 4, -18, 18);
        set ("sym:HSsec", 1, 0, 1);
        set ("sym:HSgain", -4, -18, 18);
        set ("sym:HighPass", 1, 0, 1);
        set ("sym:LowPass", 1, 0, 1);
    }
    else
    {
        set ("sym:mode", 0, 0, 3); // IIR
        set ("sym:fft", 0, 0, 2); // analysis off: it is display work
        for (int i = 0; i < 8; ++i)
        {
            const auto s = juce::String (i);
            set ("sym:ft_" + s, i < 6 ? 1.0f : (i == 6 ? 2.0f : 4.0f), 0, 8);
            set ("sym:g_" + s, i % 2 ? 0.63f : 1.58f, 0.0158489f, 63.0957f);
        }
    }
}

void PeerBandSet (benchmark::State& st, Peer peer)
{
    if (peer.bundle.isEmpty() || ! juce::File (peer.bundle).exists())
    {
        st.SkipWithError ((juce::String (peer.label) + " not installed").toRawUTF8());
        return;
    }
    juce::String err;
    auto p = loadPeer (peer, err);
    if (p == nullptr)
    {
        st.SkipWithError ((juce::String (peer.label) + ": " + err).toRawUTF8());
        return;
    }
    int missing = 0;
    configureBandSet (peer.uri, *p, missing);
    st.counters["params_missing"] = missing;
    const auto source = noiseBlock();
    const int channels = std::max (2, std::max (p->getTotalNumInputChannels(), p->getTotalNumOutputChannels()));
    juce::AudioBuffer<float> b (channels, block);
    juce::MidiBuffer midi;
    for (int k = 0; k < 4; ++k) // parameter changes reach LV2 plug-ins while they run
    {
        b.clear();
        p->processBlock (b, midi);
    }
    for (auto _ : st)
    {
        for (int c = 0; c < 2; ++c)
            b.copyFrom (c, 0, source, c, 0, block);
        midi.clear();
        p->processBlock (b, midi);
        benchmark::DoNotOptimize (b.getReadPointer (0));
    }
    perFrame (st);
    st.counters["ns_per_band"] = benchmark::Counter ((double) st.iterations() * block * 8,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

#if defined(TOVEL_EQ_LV2)
// TOVEL_EQ_LV2_BUNDLE names another build's bundle, to time two builds side by side.
BENCHMARK_CAPTURE (PeerBandSet, tovel_eq_lv2,
                   Peer { "Tovel EQ", std::getenv ("TOVEL_EQ_LV2_BUNDLE") != nullptr ? std::getenv ("TOVEL_EQ_LV2_BUNDLE") : TOVEL_EQ_LV2,
                          TOVEL_EQ_LV2_URI });
#endif
BENCHMARK_CAPTURE (PeerBandSet, x42_fil4, Peer { "x42 fil4", "/usr/lib/lv2/fil4.lv2", "http://gareus.org/oss/lv2/fil4#stereo" });
BENCHMARK_CAPTURE (PeerBandSet, lsp_para_eq_x16,
                   Peer { "LSP Parametric Equalizer x16", "/usr/lib/lv2/lsp-plugins.lv2",
                          "http://lsp-plug.in/plugins/lv2/para_equalizer_x16_stereo" });
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    theHost.reset();
    return 0;
}
