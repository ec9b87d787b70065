// Each Tovel plug-in beside the Debian peer a studio would pick instead, as a host runs them:
// Tovel through its built VST3, the peer through its LV2, both in this one process with
// JUCE's hosting. Pink noise, 48 kHz, 512-frame stereo blocks. The figure is the processing
// thread's CPU time (its thread clock) per stereo frame; the process is held on two cores,
// the processing thread on the first and every other thread (the plug-ins' helpers, the
// framework's) on the second. Rounds are interleaved (every subject once per round) and the
// median of the rounds is compared with each target. The EQ's spectrum analyser runs on a
// helper thread: its CPU time is measured with the audio fed at real time and reported as the
// share of a core it takes, then again with no audio (its idle wake-ups alone), and beside
// them the floor its own transforms and logarithms set.
//
//   bench_plugin_peers [--rounds=N] [--seconds=S] [--only=TEXT] [--vst3-dir=DIR]
//                      [--baseline-dir=DIR] [--cpus=A,B]
//     --rounds    interleaved rounds, at least 3 (default 5)
//     --seconds   audio timed per subject and round (default 2)
//     --only      only the cases whose name contains TEXT
//     --vst3-dir  load "Tovel <Name>.vst3" from DIR instead of this build's (another build's
//                 plug-ins measured beside the same peers)
//     --baseline-dir  also load each Tovel plug-in from DIR, as the figure before a change:
//                 every case then shows after / before, and a case held to "no
//                 slower than today" is met when it is within 3 % of its baseline
//     --cpus      the two cores (default: the last two this process may use)
// Flags of Google Benchmark (which `scripts/run-benchmarks` passes to every bench) are ignored.
#include "PluginTestHost.h"
#include "dsp/Fft.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr double rate = 48000.0;
constexpr int block = 512;

//==============================================================================
// Cores and thread clocks

pid_t threadId() { return (pid_t) syscall (SYS_gettid); }

std::vector<pid_t> threadsOfProcess()
{
    std::vector<pid_t> ids;
    if (DIR* d = opendir ("/proc/self/task"))
    {
        while (auto* e = readdir (d))
            if (e->d_name[0] != '.')
                ids.push_back ((pid_t) std::atoi (e->d_name));
        closedir (d);
    }
    return ids;
}

// CPU time of any thread of this process (the kernel's per-thread CPU clock id).
double threadCpuSeconds (pid_t tid)
{
    const clockid_t id = (clockid_t) (((unsigned) ~tid) << 3) | 6;
    timespec ts {};
    if (clock_gettime (id, &ts) != 0)
        return 0.0;
    return (double) ts.tv_sec + 1e-9 * (double) ts.tv_nsec;
}

// Its name as the system keeps it (at most 15 characters) and its voluntary switches: each
// is a wait the thread began, so each is one wake-up.
std::string threadName (pid_t tid)
{
    std::ifstream comm ("/proc/self/task/" + std::to_string (tid) + "/comm");
    std::string name;
    std::getline (comm, name);
    return name;
}

long threadWakeups (pid_t tid)
{
    std::ifstream status ("/proc/self/task/" + std::to_string (tid) + "/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
            return std::atol (line.c_str() + 24);
    return 0;
}

double ownCpuNs()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return 1e9 * (double) ts.tv_sec + (double) ts.tv_nsec;
}

struct Cores
{
    int processing = -1, helpers = -1;

    static Cores choose (const std::string& wanted)
    {
        Cores c;
        if (! wanted.empty() && std::sscanf (wanted.c_str(), "%d,%d", &c.processing, &c.helpers) == 2)
            return c;
        cpu_set_t allowed;
        CPU_ZERO (&allowed);
        sched_getaffinity (0, sizeof (allowed), &allowed);
        std::vector<int> cpus;
        for (int i = 0; i < CPU_SETSIZE; ++i)
            if (CPU_ISSET (i, &allowed))
                cpus.push_back (i);
        if (cpus.size() >= 2)
        {
            c.processing = cpus[cpus.size() - 2];
            c.helpers = cpus.back();
        }
        return c;
    }

    bool valid() const { return processing >= 0 && helpers >= 0; }

    static void pin (pid_t tid, std::initializer_list<int> cpus)
    {
        cpu_set_t set;
        CPU_ZERO (&set);
        for (int cpu : cpus)
            CPU_SET (cpu, &set);
        sched_setaffinity (tid, sizeof (set), &set);
    }

    // The whole process on the two cores (threads made later inherit it), this thread alone on
    // the first and every other thread on the second. Run again after anything that may have
    // started a thread.
    void apply() const
    {
        if (! valid())
            return;
        const auto self = threadId();
        for (auto tid : threadsOfProcess())
            if (tid != self)
                pin (tid, { helpers });
        pin (self, { processing });
    }
};

//==============================================================================
// Pink noise (white noise through three first-order sections), the same for every subject.

const juce::AudioBuffer<float>& pinkNoise()
{
    static const juce::AudioBuffer<float> audio = [] {
        const int n = (int) rate * 4;
        juce::AudioBuffer<float> b (2, n);
        for (int c = 0; c < 2; ++c)
        {
            juce::Random random (17 + c);
            double b0 = 0, b1 = 0, b2 = 0;
            for (int i = 0; i < n; ++i)
            {
                const double w = random.nextDouble() * 2.0 - 1.0;
                b0 = 0.99765 * b0 + w * 0.0990460;
                b1 = 0.96300 * b1 + w * 0.2965164;
                b2 = 0.57000 * b2 + w * 1.0526913;
                b.setSample (c, i, (float) (0.1 * (b0 + b1 + b2 + w * 0.1848)));
            }
        }
        return b;
    }();
    return audio;
}

//==============================================================================
// Subjects

enum class Kind
{
    tovel,
    peer
};

// A parameter set by text (the plug-in's own reading of it), by normalised value ("#0.5"),
// or, for LV2 peers, by a plain port value mapped over the port's range ("=v:lo:hi").
struct Setting
{
    std::string id, value;
};

struct Subject
{
    std::string label;
    Kind kind;
    std::string path, uri;
    std::vector<Setting> settings;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::AudioBuffer<float> buffer;
    int position = 0;
    int missing = 0;
    std::vector<double> nsPerFrame; // one per round
    std::string error;
    std::vector<pid_t> ownThreads; // those its loading started
};

// The EQ's analyser thread at real time, fed (the audio at the pace a host feeds it) and idle
// (no audio: the thread only waits its 3 ms and lets the display fall), each as a share of a
// core and in wake-ups a second; and the EQ's other threads while it is fed.
struct AnalyserUse
{
    double fedShare = std::nan (""), idleShare = std::nan (""), fedWakeups = 0.0, idleWakeups = 0.0;
    std::vector<std::pair<std::string, double>> others;
};

bool applySetting (juce::AudioPluginInstance& p, const Setting& s)
{
    auto* param = tovel_test::PluginTestHost::findParameter (p, s.id);
    if (param == nullptr)
        return false;
    const juce::String v (s.value);
    if (v.startsWithChar ('#'))
    {
        param->setValueNotifyingHost (v.substring (1).getFloatValue());
        return true;
    }
    if (v.startsWithChar ('='))
    {
        juce::StringArray parts;
        parts.addTokens (v.substring (1), ":", {});
        const float x = parts[0].getFloatValue(), lo = parts[1].getFloatValue(), hi = parts[2].getFloatValue();
        param->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, (x - lo) / (hi - lo)));
        return true;
    }
    const float normalised = param->getValueForText (v);
    param->setValueNotifyingHost (normalised);
    // Read back: a setting that did not land would measure something else.
    const float shown = param->getText (param->getValue(), 64).getFloatValue();
    return std::abs (shown - v.getFloatValue()) <= 0.01f * std::abs (v.getFloatValue()) + 1.0e-3f;
}

void runBlock (Subject& s, juce::MidiBuffer& midi, double* cpuNs)
{
    const auto& source = pinkNoise();
    auto& b = s.buffer;
    b.clear();
    for (int c = 0; c < 2; ++c)
        b.copyFrom (c, 0, source, c, s.position, block);
    s.position = (s.position + block) % (source.getNumSamples() - block);
    midi.clear();
    const double t0 = cpuNs != nullptr ? ownCpuNs() : 0.0;
    s.instance->processBlock (b, midi);
    if (cpuNs != nullptr)
        *cpuNs += ownCpuNs() - t0;
    benchmark::DoNotOptimize (b.getReadPointer (0));
}

struct Case
{
    std::string name;
    std::string tovel, peer; // subject labels
    double target; // ratio at most; 0: no slower than the baseline
    std::string targetText;
};

struct Options
{
    int rounds = 5;
    double seconds = 2.0;
    std::string only, vst3Dir, baselineDir, cpus;
};

Options parse (int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        auto value = [&] (const char* key) -> std::optional<std::string> {
            const std::string k = std::string ("--") + key + "=";
            if (a.rfind (k, 0) == 0)
                return a.substr (k.size());
            return std::nullopt;
        };
        if (auto v = value ("rounds"))
            o.rounds = std::max (3, std::atoi (v->c_str()));
        else if (auto v = value ("seconds"))
            o.seconds = std::max (0.1, std::atof (v->c_str()));
        else if (auto v = value ("only"))
            o.only = *v;
        else if (auto v = value ("vst3-dir"))
            o.vst3Dir = *v;
        else if (auto v = value ("baseline-dir"))
            o.baselineDir = *v;
        else if (auto v = value ("cpus"))
            o.cpus = *v;
        else if (a.rfind ("--benchmark_", 0) != 0)
            std::fprintf (stderr, "bench_plugin_peers: ignoring %s\n", a.c_str());
    }
    return o;
}

std::string vst3 (const Options& o, const char* name, const char* built)
{
    if (o.vst3Dir.empty())
        return built;
    return o.vst3Dir + "/Tovel " + name + ".vst3";
}

double median (std::vector<double> v)
{
    if (v.empty())
        return std::nan ("");
    std::sort (v.begin(), v.end());
    const auto n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

const char* lspEq = "http://lsp-plug.in/plugins/lv2/para_equalizer_x16_stereo";

std::vector<Setting> tovelEqBands (bool linear)
{
    std::vector<Setting> s;
    if (linear)
        s.push_back ({ "eq_mode", "#1" });
    const char* bells[6] = { "120", "300", "800", "2000", "5000", "10000" };
    for (int i = 0; i < 8; ++i)
    {
        const auto n = "band" + std::to_string (i + 1);
        s.push_back ({ n + "_present", "#1" });
        s.push_back ({ n + "_enabled", "#1" });
        // type choices: Bell, Low Shelf, High Shelf, Low Cut, High Cut
        s.push_back ({ n + "_type", i < 6 ? "#0" : (i == 6 ? "#0.75" : "#1") });
        s.push_back ({ n + "_freq", i < 6 ? bells[i] : (i == 6 ? "40" : "16000") });
        if (i < 6)
            s.push_back ({ n + "_gain", i % 2 ? "-4" : "4" });
    }
    return s;
}

std::vector<Setting> lspBands (bool fir)
{
    std::vector<Setting> s { { "sym:mode", fir ? "=1:0:3" : "=0:0:3" }, { "sym:fft", "=0:0:2" } }; // analysis off: display work
    for (int i = 0; i < 8; ++i)
    {
        const auto k = std::to_string (i);
        // filter types: 1 bell, 2 high-pass, 4 low-pass
        s.push_back ({ "sym:ft_" + k, i < 6 ? "=1:0:8" : (i == 6 ? "=2:0:8" : "=4:0:8") });
        s.push_back ({ "sym:g_" + k, i % 2 ? "=0.63:0.0158489:63.0957" : "=1.58:0.0158489:63.0957" });
    }
    return s;
}

std::vector<Setting> fil4Bands()
{
    // four bells and two shelves (for bells 5 and 6), the high and low pass on
    std::vector<Setting> s { { "sym:enable", "=1:0:1" } };
    for (int i = 1; i <= 4; ++i)
    {
        s.push_back ({ "sym:sec" + std::to_string (i), "=1:0:1" });
        s.push_back ({ "sym:gain" + std::to_string (i), i % 2 ? "=4:-18:18" : "=-4:-18:18" });
    }
    for (const Setting& x : std::initializer_list<Setting> { { "sym:LSsec", "=1:0:1" }, { "sym:LSgain", "=4:-18:18" }, { "sym:HSsec", "=1:0:1" }, { "sym:HSgain", "=-4:-18:18" }, { "sym:HighPass", "=1:0:1" }, { "sym:LowPass", "=1:0:1" } })
        s.push_back (x);
    return s;
}

// The Comp Opto's floor: its detector listens to the already-reduced signal, so each sample's
// gain waits for the previous sample's through one chain of dependent operations per channel
// (the two channels side by side): the side-chain filter's output, the fade of the filter in,
// the power's one-pole step, the floor, log2, the level, the stereo link, the knee, the
// target, the fast and slow stages, their maximum, exp2 and the gain applied. Counted on the
// release path (an attack adds its coefficient's division and series): 14 additions,
// 12 multiplications, 6 max/min, 1 division, 1 log2, 1 exp2. Each is timed here as a chain of
// its own kind; their sum is the least a frame can take, however the rest is arranged.
template <typename Step>
double chainNs (Step step)
{
    volatile double seed = 0.75;
    double best = 1e30;
    for (int rep = 0; rep < 5; ++rep)
    {
        double x = seed;
        constexpr int n = 1 << 20;
        const double t0 = ownCpuNs();
        for (int i = 0; i < n; ++i)
            x = step (x);
        best = std::min (best, (ownCpuNs() - t0) / n);
        benchmark::DoNotOptimize (x);
    }
    return best;
}

void printOptoFloor (double calfNs)
{
    volatile double one = 1.0000001, tiny = 1e-9, half = 1.5;
    const double a = one, b = tiny, c = half;
    const double add = chainNs ([b] (double x) { return x + b; });
    const double mul = chainNs ([a] (double x) { return x * a; });
    const double div = chainNs ([c] (double x) { return c / x; });
    const double max = chainNs ([b] (double x) { return std::max (x, b) + b; }) - add;
    const double log2 = chainNs ([] (double x) { return std::log2 (x) * 0.5 + 1.3; }) - mul - add;
    const double exp2 = chainNs ([] (double x) { return std::exp2 (x * -0.1); }) - mul;
    const double floor = 14 * add + 12 * mul + 6 * max + div + log2 + exp2;
    std::printf ("\nComp Opto floor (its feedback loop, per frame): 14 add x %.2f + 12 mul x %.2f + 6 max x %.2f + div %.2f"
                 " + log2 %.2f + exp2 %.2f = %.1f ns",
                 add, mul, max, div, log2, exp2, floor);
    if (calfNs > 0.0)
        std::printf (" = %.2f x Calf Compressor, before any other work", floor / calfNs);
    std::printf ("\n");
}

//==============================================================================
// What the analyser's own arithmetic costs, per analysis at the default resolution: the four
// 8,192-point and four 2,048-point transforms and the 1,000 logarithms (500 points, two
// spectra) every analysis needs, each timed back to back (caches hot), and the eight
// transforms again as they run at real time, the first thing after the 16 ms a hop leaves
// asleep. At 60 analyses a second, beside the idle share the 3 ms wait sets (measured above),
// before any other work.
void printAnalyserFloor (double idleShare)
{
    auto timed = [] (auto&& work, int reps) {
        std::vector<double> runs;
        for (int r = 0; r < 7; ++r)
        {
            const double t0 = ownCpuNs();
            for (int k = 0; k < reps; ++k)
                work();
            runs.push_back ((ownCpuNs() - t0) / reps);
        }
        return median (runs);
    };
    juce::Random random (5);
    const Fft longFft (13), shortFft (11);
    // One input per plane, as the four planes' rings give them; one output, reused.
    std::vector<float*> inputs;
    for (int p = 0; p < 4; ++p)
    {
        inputs.push_back (Fft::allocate (8192));
        for (int i = 0; i < 8192; ++i)
            inputs.back()[i] = random.nextFloat() - 0.5f;
    }
    auto* out = reinterpret_cast<Fft::Complex*> (Fft::allocate (8194));
    const double longNs = timed ([&] { longFft.forward (inputs[0], out); benchmark::DoNotOptimize (out); }, 200);
    const double shortNs = timed ([&] { shortFft.forward (inputs[0] + 6144, out); benchmark::DoNotOptimize (out); }, 200);
    std::vector<double> cold;
    for (int k = 0; k < 60; ++k)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (16));
        const double t0 = ownCpuNs();
        for (auto* in : inputs)
        {
            longFft.forward (in, out);
            shortFft.forward (in + 6144, out);
        }
        benchmark::DoNotOptimize (out);
        cold.push_back (ownCpuNs() - t0);
    }
    const double coldNs = median (cold);
    for (auto* in : inputs)
        Fft::release (in);
    Fft::release (reinterpret_cast<float*> (out));
    std::vector<float> values (1000);
    for (auto& v : values)
        v = std::pow (10.0f, -12.0f * random.nextFloat());
    const double logNs = timed ([&] {
                             float sum = 0.0f;
                             for (float v : values)
                                 sum += 10.0f * std::log10 (v);
                             benchmark::DoNotOptimize (sum);
                         },
                                200)
                         / 1000.0;
    const double idle = std::isnan (idleShare) ? 0.0 : 100.0 * idleShare;
    const double hotUs = 1e-3 * (4 * longNs + 4 * shortNs + 1000 * logNs), coldUs = 1e-3 * (coldNs + 1000 * logNs);
    const double hot = idle + 60.0 * 1e-4 * hotUs, atRealTime = idle + 60.0 * 1e-4 * coldUs;
    std::printf ("  floor: 4 x 8192-point transform x %.2f us + 4 x 2048-point x %.2f us + 1000 log10 x %.1f ns = %.1f us an analysis"
                 " (caches hot), %.1f us with the transforms after a hop's sleep; x 60 a second + idle %.3f %% = %.3f %% / %.3f %% of a core,"
                 " before any other work%s\n",
                 1e-3 * longNs, 1e-3 * shortNs, logNs, hotUs, coldUs, idle, hot, atRealTime,
                 atRealTime > 0.4 ? ": the floor at real time is above the 0.4 % target on this machine" : "");
}

//==============================================================================
// The analyser's line: its share of a core fed at real time against the target, then what the
// share is made of. Idle, it only wakes from its 3 ms wait (and lets the display fall): that
// share is the floor its waiting sets; the rest, over its 60 analyses a second (48 kHz, a hop
// of 800), is the cost of one analysis at real time.
void printAnalyser (const std::map<std::string, AnalyserUse>& analysers, bool baseline)
{
    const char* title = "EQ analyser at real time (% of a core)";
    const auto now = analysers.find ("Tovel EQ zero latency");
    if (now == analysers.end() || std::isnan (now->second.fedShare))
    {
        std::printf ("%-46s %9s %-20s %9s %7s %-12s %-8s\n", title, "-", "", "", "", "<= 0.4 %", "not measured");
        return;
    }
    const auto before = baseline ? analysers.find ("Tovel EQ zero latency (before)") : analysers.end();
    const double share = 100.0 * now->second.fedShare;
    std::printf ("%-46s %8.3f%% %-20s %9s %7s %-12s %-8s", title, share, "", "", "", "<= 0.4 %", share <= 0.4 ? "met" : "not met");
    if (before != analysers.end() && ! std::isnan (before->second.fedShare))
        std::printf ("  %6.3f%%  %5.2f", 100.0 * before->second.fedShare, now->second.fedShare / before->second.fedShare);
    std::printf ("\n");
    const double analysesPerSecond = rate / 800.0;
    auto parts = [&] (const char* which, const AnalyserUse& u) {
        const double idle = 100.0 * u.idleShare, perWakeUs = 1e4 * idle / std::max (1.0, u.idleWakeups);
        std::printf ("  %-6s fed %.3f %% (%.0f wake-ups a second) = idle %.3f %% (%.0f wake-ups a second, %.1f us each: the 3 ms wait's floor)"
                     " + %.0f analyses a second at %.1f us each\n",
                     which, 100.0 * u.fedShare, u.fedWakeups, idle, u.idleWakeups, perWakeUs, analysesPerSecond,
                     1e4 * (100.0 * u.fedShare - idle) / analysesPerSecond);
    };
    parts ("now", now->second);
    if (before != analysers.end() && ! std::isnan (before->second.fedShare))
        parts ("before", before->second);
    printAnalyserFloor (now->second.idleShare);
    std::printf ("  the EQ's other threads, fed (not the analyser's):");
    for (const auto& [name, used] : now->second.others)
        std::printf (" \"%s\" %.3f %%", name.c_str(), 100.0 * used);
    std::printf ("\n");
}

} // namespace

int main (int argc, char** argv)
{
    const auto options = parse (argc, argv);
    const auto cores = Cores::choose (options.cpus);
    cores.apply();

    int exitCode = 0;
    {
        tovel_test::PluginTestHost host;
        std::vector<Subject> subjects;
        auto tovel = [&] (std::string label, std::string path, std::vector<Setting> settings) {
            subjects.push_back ({ std::move (label), Kind::tovel, std::move (path), {}, std::move (settings), nullptr, {}, 0, 0, {}, {}, {} });
        };
        auto peer = [&] (std::string label, std::string bundle, std::string uri, std::vector<Setting> settings = {}) {
            subjects.push_back ({ std::move (label), Kind::peer, std::move (bundle), std::move (uri), std::move (settings), nullptr, {}, 0, 0, {}, {}, {} });
        };

        const auto eq = vst3 (options, "EQ", TOVEL_EQ_VST3);
        const auto comp = vst3 (options, "Comp", TOVEL_COMP_VST3);
        const auto reverb = vst3 (options, "Reverb", TOVEL_REVERB_VST3);
        const auto delay = vst3 (options, "Delay", TOVEL_DELAY_VST3);
        const std::vector<Setting> compPeer { { "Threshold", "0.125893" }, { "Ratio", "4" }, { "Attack", "10" }, { "Release", "150" } };

        tovel ("Tovel EQ zero latency", eq, tovelEqBands (false));
        tovel ("Tovel EQ linear standard", eq, tovelEqBands (true));
        peer ("LSP x16 IIR", "/usr/lib/lv2/lsp-plugins.lv2", lspEq, lspBands (false));
        peer ("LSP x16 FIR", "/usr/lib/lv2/lsp-plugins.lv2", lspEq, lspBands (true));
        peer ("x42 fil4", "/usr/lib/lv2/fil4.lv2", "http://gareus.org/oss/lv2/fil4#stereo", fil4Bands());
        // Matched where the modes allow: -18 dB, 4:1, 10 ms attack, 150 ms release.
        tovel ("Tovel Comp VCA", comp, { { "mode", "#0.3333333" }, { "vca_threshold", "-18" }, { "vca_ratio", "4" }, { "vca_attack", "10" }, { "vca_release", "150" } });
        tovel ("Tovel Comp FET", comp, { { "mode", "#0.6666667" } });
        tovel ("Tovel Comp Opto", comp, { { "mode", "#1" } });
        tovel ("Tovel Comp VOX", comp, { { "mode", "#0" }, { "vox_comp", "-12" } });
        peer ("Calf Compressor", "/usr/lib/lv2/calf.lv2", "http://calf.sourceforge.net/plugins/Compressor", compPeer);
        // Decay matched at 2 s.
        tovel ("Tovel Reverb plate", reverb, { { "category", "#0" }, { "decay", "2" } });
        tovel ("Tovel Reverb room", reverb, { { "category", "#0.3333333" }, { "decay", "2" } });
        tovel ("Tovel Reverb hall", reverb, { { "category", "#0.6666667" }, { "decay", "2" } });
        peer ("Dragonfly plate", "/usr/lib/lv2/DragonflyPlateReverb.lv2", "urn:dragonfly:plate", { { "Decay", "2" } });
        peer ("Dragonfly room", "/usr/lib/lv2/DragonflyRoomReverb.lv2", "urn:dragonfly:room", { { "Decay", "2" } });
        peer ("Dragonfly hall", "/usr/lib/lv2/DragonflyHallReverb.lv2", "https://github.com/michaelwillis/dragonfly-reverb", { { "Decay", "2" } });
        // Defaults otherwise: 1/4 at 120 BPM, 35 % feedback, 30 % mix.
        tovel ("Tovel Delay modern", delay, { { "engine", "#0" } });
        tovel ("Tovel Delay tape", delay, { { "engine", "#0.3333333" } });
        peer ("Calf Vintage Delay", "/usr/lib/lv2/calf.lv2", "http://calf.sourceforge.net/plugins/VintageDelay");

        if (! options.baselineDir.empty())
        {
            const auto count = subjects.size();
            for (size_t i = 0; i < count; ++i)
                if (subjects[i].kind == Kind::tovel)
                {
                    auto name = juce::File (subjects[i].path).getFileName().toStdString();
                    tovel (subjects[i].label + " (before)", options.baselineDir + "/" + name, subjects[i].settings);
                }
        }

        // The targets; where none is named, no slower than before (a baseline in the same run).
        const std::vector<Case> cases {
            { "EQ zero latency, low cut + 6 bells + high cut", "Tovel EQ zero latency", "LSP x16 IIR", 3.5, "<= 3.5" },
            { "EQ zero latency, same bands", "Tovel EQ zero latency", "x42 fil4", 0.8, "<= 0.8" },
            { "EQ linear phase, standard quality", "Tovel EQ linear standard", "LSP x16 FIR", 6.0, "<= 6" },
            { "Comp VCA", "Tovel Comp VCA", "Calf Compressor", 0.0, "no slower" },
            { "Comp FET", "Tovel Comp FET", "Calf Compressor", 0.0, "no slower" },
            { "Comp Opto", "Tovel Comp Opto", "Calf Compressor", 1.2, "<= 1.2" },
            { "Comp VOX", "Tovel Comp VOX", "Calf Compressor", 0.0, "no slower" },
            { "Reverb plate", "Tovel Reverb plate", "Dragonfly plate", 2.5, "<= 2.5" },
            { "Reverb room", "Tovel Reverb room", "Dragonfly room", 1.0, "<= 1.0" },
            { "Reverb hall", "Tovel Reverb hall", "Dragonfly hall", 1.0, "<= 1.0" },
            { "Delay modern", "Tovel Delay modern", "Calf Vintage Delay", 0.0, "no slower" },
            { "Delay tape", "Tovel Delay tape", "Calf Vintage Delay", 1.5, "<= 1.5" },
        };
        auto wanted = [&] (const Subject& s) {
            if (options.only.empty())
                return true;
            for (const auto& c : cases)
                if (c.name.find (options.only) != std::string::npos
                    && (c.tovel == s.label || c.peer == s.label || c.tovel + " (before)" == s.label))
                    return true;
            return false;
        };

        std::printf ("bench_plugin_peers: %d rounds of %.1f s of pink noise per subject, 48 kHz, %d-frame blocks; "
                     "processing on core %d, other threads on core %d\n",
                     options.rounds, options.seconds, block, cores.processing, cores.helpers);
        std::fflush (stdout);

        juce::MidiBuffer midi;
        for (auto& s : subjects)
        {
            if (! wanted (s))
                continue;
            if (! juce::File (s.path).exists())
            {
                s.error = "not installed: " + s.path;
                continue;
            }
            const auto threadsBefore = threadsOfProcess();
            juce::String error;
            s.instance = host.load (s.kind == Kind::tovel ? tovel_test::PluginFormat::vst3 : tovel_test::PluginFormat::lv2,
                                    s.path, rate, block, error, s.uri);
            if (s.instance == nullptr)
            {
                s.error = error.toStdString();
                continue;
            }
            for (auto tid : threadsOfProcess())
                if (std::find (threadsBefore.begin(), threadsBefore.end(), tid) == threadsBefore.end())
                    s.ownThreads.push_back (tid);
            for (const auto& setting : s.settings)
                if (! applySetting (*s.instance, setting))
                    ++s.missing;
            const int channels = std::max ({ 2, s.instance->getTotalNumInputChannels(), s.instance->getTotalNumOutputChannels() });
            s.buffer.setSize (channels, block);
            cores.apply();
            // Parameters reach LV2 plug-ins while they run; linear-phase designs land and glide.
            for (int i = 0; i < (int) (2.0 * rate) / block; ++i)
                runBlock (s, midi, nullptr);
        }

        const int timedBlocks = std::max (1, (int) (options.seconds * rate) / block);
        for (int round = 0; round < options.rounds; ++round)
            for (auto& s : subjects)
            {
                if (s.instance == nullptr)
                    continue;
                cores.apply();
                for (int i = 0; i < (int) (0.25 * rate) / block; ++i) // caches warm again
                    runBlock (s, midi, nullptr);
                double cpu = 0.0;
                for (int i = 0; i < timedBlocks; ++i)
                    runBlock (s, midi, &cpu);
                s.nsPerFrame.push_back (cpu / ((double) timedBlocks * block));
            }

        // The analyser at its real-time rate, found by its thread's name among the threads the
        // EQ's loading started (beside it the framework's plug-in message thread waits too, at a
        // similar cost: charging the busiest one could charge that). Rounds interleaved across
        // the EQs (now and before), 2 s fed and 1 s idle each; the medians are shown.
        struct Watched
        {
            Subject* subject;
            pid_t analyser;
            std::vector<double> fed, idle, fedWakeups, idleWakeups;
            std::map<pid_t, std::vector<double>> others;
        };
        std::vector<Watched> watched;
        for (auto& s : subjects)
        {
            if (s.instance == nullptr || s.label.rfind ("Tovel EQ zero latency", 0) != 0)
                continue;
            for (auto tid : s.ownThreads)
                if (threadName (tid) == "Tovel EQ spectr")
                    watched.push_back ({ &s, tid, {}, {}, {}, {}, {} });
        }
        auto measure = [&] (Watched& w, bool fed, double audioSeconds) {
            auto& s = *w.subject;
            std::vector<double> cpu0;
            for (auto tid : s.ownThreads)
                cpu0.push_back (threadCpuSeconds (tid));
            const long w0 = threadWakeups (w.analyser);
            const auto start = std::chrono::steady_clock::now();
            const int blocks = (int) (audioSeconds * rate) / block;
            for (int i = 0; i < blocks; ++i)
            {
                if (fed)
                    runBlock (s, midi, nullptr);
                std::this_thread::sleep_until (start + std::chrono::microseconds ((long long) (1e6 * (i + 1) * block / rate)));
            }
            const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            for (size_t k = 0; k < s.ownThreads.size(); ++k)
            {
                const double used = (threadCpuSeconds (s.ownThreads[k]) - cpu0[k]) / seconds;
                if (s.ownThreads[k] == w.analyser)
                    (fed ? w.fed : w.idle).push_back (used);
                else if (fed)
                    w.others[s.ownThreads[k]].push_back (used);
            }
            (fed ? w.fedWakeups : w.idleWakeups).push_back ((double) (threadWakeups (w.analyser) - w0) / seconds);
        };
        for (int round = 0; round < std::min (options.rounds, 5) && ! watched.empty(); ++round)
            for (auto& w : watched)
            {
                cores.apply();
                measure (w, true, 2.0);
                measure (w, false, 1.0);
            }
        std::map<std::string, AnalyserUse> analysers;
        for (auto& w : watched)
        {
            AnalyserUse use;
            use.fedShare = median (w.fed);
            use.idleShare = median (w.idle);
            use.fedWakeups = median (w.fedWakeups);
            use.idleWakeups = median (w.idleWakeups);
            for (auto& [tid, used] : w.others)
                use.others.emplace_back (threadName (tid), median (used));
            analysers[w.subject->label] = use;
        }

        std::map<std::string, const Subject*> byLabel;
        for (const auto& s : subjects)
            byLabel[s.label] = &s;

        std::printf ("\n%-34s %10s %10s\n", "subject", "ns/frame", "rounds");
        for (const auto& s : subjects)
        {
            if (! wanted (s))
                continue;
            if (s.nsPerFrame.empty())
            {
                std::printf ("%-34s %10s   %s\n", s.label.c_str(), "-", s.error.c_str());
                continue;
            }
            std::ostringstream rounds;
            for (double v : s.nsPerFrame)
                rounds << " " << (int) std::lround (v);
            std::printf ("%-34s %10.1f  %s%s\n", s.label.c_str(), median (s.nsPerFrame), rounds.str().c_str(),
                         s.missing > 0 ? ("   (" + std::to_string (s.missing) + " settings did not land)").c_str() : "");
        }

        const bool baseline = ! options.baselineDir.empty();
        std::printf ("\n%-46s %9s %-20s %9s %7s %-12s %-8s%s\n", "case", "Tovel", "peer", "peer", "ratio", "target", "", baseline ? "  before  after/before" : "");
        for (const auto& c : cases)
        {
            if (! options.only.empty() && c.name.find (options.only) == std::string::npos)
                continue;
            const auto* t = byLabel[c.tovel];
            const auto* p = byLabel[c.peer];
            const auto* b = baseline ? byLabel[c.tovel + " (before)"] : nullptr;
            if (t == nullptr || p == nullptr || t->nsPerFrame.empty() || p->nsPerFrame.empty())
            {
                std::printf ("%-46s %9s %-20s %9s %7s %-12s %s\n", c.name.c_str(), "-", c.peer.c_str(), "-", "-", c.targetText.c_str(), "not measured");
                continue;
            }
            const double tn = median (t->nsPerFrame), pn = median (p->nsPerFrame), ratio = tn / pn;
            const double bn = b != nullptr && ! b->nsPerFrame.empty() ? median (b->nsPerFrame) : std::nan ("");
            const char* verdict = "-";
            if (c.target > 0.0)
                verdict = ratio <= c.target ? "met" : "not met";
            else if (! std::isnan (bn))
                verdict = tn <= 1.03 * bn ? "met" : "not met";
            std::printf ("%-46s %9.1f %-20s %9.1f %7.2f %-12s %-8s", c.name.c_str(), tn, c.peer.c_str(), pn, ratio, c.targetText.c_str(), verdict);
            if (! std::isnan (bn))
                std::printf ("  %7.1f  %5.2f", bn, tn / bn);
            std::printf ("\n");
        }
        if (! analysers.empty() || options.only.empty() || std::string ("EQ analyser").find (options.only) != std::string::npos)
            printAnalyser (analysers, baseline);
        if (options.only.empty() || std::string ("Comp Opto").find (options.only) != std::string::npos)
        {
            const auto* calf = byLabel["Calf Compressor"];
            printOptoFloor (calf != nullptr && ! calf->nsPerFrame.empty() ? median (calf->nsPerFrame) : 0.0);
        }
        std::fflush (stdout);

        for (const auto& s : subjects)
            if (! s.error.empty() && wanted (s))
                exitCode = s.kind == Kind::tovel ? 1 : exitCode; // a missing peer is skipped, a Tovel plug-in that fails is not
        // Every instance ends here, before the host and long before static destruction: a
        // plug-in library unloaded after the framework has shut down crashes the exit.
        for (auto& s : subjects)
            s.instance.reset();
    }
    return exitCode;
}
