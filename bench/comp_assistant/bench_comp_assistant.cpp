// The listening assistant on a full 5 s capture at 48 and 96 kHz.
//   Fixed/<engine>/<rate>  analyse with that engine and a manual 4 dB target (the editor's case)
//   Auto/<rate>            analyse with the engine and the depth chosen automatically
//   Floor/<engine>/<rate>  11 plain passes of the engine over the capture in 512-frame blocks
//   Cancel/<rate>          time from setting the cancel flag to the analysis' return
// A summary with the ratios to the floor follows the run.
#include "FetEngine.h"
#include "ListenAssistant.h"
#include "OptoEngine.h"
#include "VcaEngine.h"
#include "VoxEngine.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

namespace {
// The index is the engine number used throughout: BM_Fixed passes it to analyse, BM_Floor switches
// on it, and main and summary build the keys from it. A change of order has to be made in all of
// these places.
const char* const engineNames[] = { "VOX", "VCA", "FET", "Opto" };

// A loud, moving capture: a bass line and a chord under noise hits every 250 ms.
const ai::ListenCapture& capture (double sr)
{
    static std::map<double, ai::ListenCapture> made;
    // Each rate is generated once and kept; a filled mid marks it as done. References into a
    // std::map stay valid when another rate is inserted, so callers may hold on to the result.
    auto& c = made[sr];
    if (! c.mid.empty())
        return c;
    c.sampleRate = sr;
    const int n = (int) (5.0 * sr);
    c.mid.resize ((size_t) n);
    c.side.resize ((size_t) n);
    juce::Random r (17);
    // At 48 kHz the capture has 240000 frames and a hit starts every 12000.
    const int period = (int) (0.25 * sr);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / sr;
        // The noise starts at 0.6 and decays with a time constant of 30 ms, 1440 samples at 48
        // kHz. After 250 ms it is down by a factor of exp (-8.3), so the hits stay separate.
        const float hit = 0.6f * std::exp (-(float) (i % period) / (float) (0.03 * sr));
        const float tone = (float) (0.15 * std::sin (2 * M_PI * 110 * t) + 0.08 * std::sin (2 * M_PI * 440 * t));
        const float l = tone + hit * (2.0f * r.nextFloat() - 1.0f);
        const float rr = tone + hit * (2.0f * r.nextFloat() - 1.0f);
        // Half the sum and half the difference, so that left = mid + side and right = mid - side,
        // which plainPasses relies on. With l = 0.5 and rr = 0.1, mid is 0.3 and side 0.2. The
        // tone is equal in both channels, so side holds noise alone.
        c.mid[(size_t) i] = 0.5f * (l + rr);
        c.side[(size_t) i] = 0.5f * (l - rr);
    }
    return c;
}

std::map<std::string, double> seconds;

// Stores the mean time per run for the summary and as a counter. A later call with the same key
// replaces the earlier value. runs must not be 0.
void record (benchmark::State& state, const std::string& key, double total, int runs)
{
    seconds[key] = total / runs;
    state.counters["s"] = total / runs;
}

void BM_Fixed (benchmark::State& state, int engine, double sr)
{
    // Fetched before the loop, so that generating the capture is not timed.
    const auto& c = capture (sr);
    bool ok = true;
    double total = 0.0;
    int runs = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        const auto result = ai::ListenAssistant::analyse (c, false, ai::AcousticSourceType::unknown, nullptr, { 4.0f, engine });
        total += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        ++runs;
        // One rejected analysis is enough to turn the "accepted" counter to 0 for the whole run.
        ok = ok && result.ok;
        benchmark::DoNotOptimize (result.recommendation.outputRmsDb);
    }
    state.counters["accepted"] = ok ? 1 : 0;
    record (state, std::string ("Fixed/") + engineNames[engine] + "/" + std::to_string ((int) sr), total, runs);
}

void BM_Auto (benchmark::State& state, double sr)
{
    const auto& c = capture (sr);
    double total = 0.0;
    int runs = 0;
    size_t candidates = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        // The empty braces leave engine and target at their defaults, where BM_Fixed passes {
        // 4.0f, engine }.
        const auto result = ai::ListenAssistant::analyse (c, false, ai::AcousticSourceType::unknown, nullptr, {});
        total += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        ++runs;
        // The count from the last iteration is the one reported; the input is the same each time.
        candidates = result.candidates.size();
    }
    state.counters["candidates"] = (double) candidates;
    record (state, "Auto/" + std::to_string ((int) sr), total, runs);
}

// The candidate's engine with the settings the fixed analysis starts from, over the whole
// capture in 512-frame blocks, 11 times from reset.
template <typename Engine, typename Process>
void plainPasses (const ai::ListenCapture& c, Engine& engine, Process process)
{
    const int n = (int) c.mid.size();
    juce::AudioBuffer<float> block (2, 512);
    for (int pass = 0; pass < 11; ++pass)
    {
        // Preparing and resetting before each pass makes all 11 start from the same state instead
        // of from the tail of the pass before.
        engine.prepare ({ c.sampleRate, 512, 2 });
        engine.reset();
        for (int s = 0; s < n; s += 512)
        {
            // The last block is shorter: 240000 frames are 468 full blocks and one of 384.
            const int k = std::min (512, n - s);
            juce::FloatVectorOperations::add (block.getWritePointer (0), c.mid.data() + s, c.side.data() + s, k);
            juce::FloatVectorOperations::subtract (block.getWritePointer (1), c.mid.data() + s, c.side.data() + s, k);
            float* ch[2] = { block.getWritePointer (0), block.getWritePointer (1) };
            // A view of the first k frames of block, without copying. The engine works in place
            // and doesn't see the old samples behind a short last block. The next round overwrites
            // the result with fresh input.
            juce::AudioBuffer<float> view (ch, 2, k);
            process (view);
        }
    }
}

void BM_Floor (benchmark::State& state, int engine, double sr)
{
    const auto& c = capture (sr);
    double total = 0.0;
    int runs = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        // The engine types share no base class here, so each case builds its own and wraps process
        // in a lambda; VoxEngine's takes a second argument. Construction falls inside the timed
        // part.
        switch (engine)
        {
            case 0:
            {
                dsp_engines::VoxEngine e;
                e.comp = -11.3f;
                plainPasses (c, e, [&e] (juce::AudioBuffer<float>& b) { e.process (b, false); });
                break;
            }
            case 1:
            {
                dsp_engines::VcaEngine e;
                e.thresholdDb = -20.0f;
                e.ratio = 2.0f;
                plainPasses (c, e, [&e] (juce::AudioBuffer<float>& b) { e.process (b); });
                break;
            }
            case 2:
            {
                dsp_engines::FetEngine e;
                plainPasses (c, e, [&e] (juce::AudioBuffer<float>& b) { e.process (b); });
                break;
            }
            default:
            {
                dsp_engines::OptoEngine e;
                e.peakReduction = 40.0f;
                plainPasses (c, e, [&e] (juce::AudioBuffer<float>& b) { e.process (b); });
                break;
            }
        }
        total += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        ++runs;
    }
    // The key ends like that of BM_Fixed, for instance "VCA/48000", which is how summary finds the
    // pair for its ratio.
    record (state, std::string ("Floor/") + engineNames[engine] + "/" + std::to_string ((int) sr), total, runs);
}

// The automatic analysis is cancelled at a different point in each iteration.
void BM_Cancel (benchmark::State& state, double sr)
{
    // The analysis runs as a task of its own, so it gets the capture through a shared pointer. The
    // copy is made once, ahead of the loop.
    const auto capturePtr = std::make_shared<const ai::ListenCapture> (capture (sr));
    double worst = 0.0, total = 0.0;
    int runs = 0;
    for (auto _ : state)
    {
        // A new flag each time, because the previous one stays set and would cancel the next
        // analysis at once.
        auto flag = std::make_shared<std::atomic<bool>> (false);
        auto task = ai::ListenAssistant::start (capturePtr, false, ai::AcousticSourceType::unknown, flag, {});
        // The delays run 20, 57, 94 ms and so on up to 279 ms, then repeat; the 16 iterations set
        // in main go through them twice.
        std::this_thread::sleep_for (std::chrono::milliseconds (20 + 37 * (runs % 8)));
        const auto start = std::chrono::steady_clock::now();
        flag->store (true);
        // The measured time spans from just before the store to the end of the task. If the
        // analysis had finished before the flag was set, wait returns at once and the time is
        // close to zero.
        task.wait();
        const double took = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize (task.get().ok);
        // Hands the library the cancel time alone, so the sleep is left out. This needs
        // UseManualTime at the registration.
        state.SetIterationTime (took);
        worst = std::max (worst, took);
        total += took;
        ++runs;
    }
    state.counters["worst_ms"] = worst * 1000.0;
    // Stores the worst case instead of the mean that record would keep, since the summary labels
    // this row "worst".
    seconds["Cancel/" + std::to_string ((int) sr)] = worst;
}

void summary()
{
    std::printf ("\n%-22s %10s %10s %12s %10s\n", "analysis", "s", "floor s", "x floor", "target s");
    for (const int sr : { 48000, 96000 })
    {
        for (int e = 0; e < 4; ++e)
        {
            const auto key = std::string (engineNames[e]) + "/" + std::to_string (sr);
            // operator[] inserts 0 for a benchmark that was filtered out on the command line, so
            // its row shows 0.000; the test of floor keeps the ratio from dividing by zero.
            const double fixed = seconds["Fixed/" + key], floor = seconds["Floor/" + key];
            std::printf ("%-22s %10.3f %10.3f %12.2f %10s\n", ("Fixed/" + key).c_str(), fixed, floor, floor > 0 ? fixed / floor : 0.0,
                         sr == 48000 ? "0.5" : "-");
        }
        std::printf ("%-22s %10.3f %10s %12s %10s\n", ("Auto/" + std::to_string (sr)).c_str(), seconds["Auto/" + std::to_string (sr)], "", "",
                     sr == 48000 ? "2.5" : "-");
        std::printf ("%-22s %10.3f %10s %12s %10s\n", ("Cancel/" + std::to_string (sr) + " worst").c_str(),
                     seconds["Cancel/" + std::to_string (sr)], "", "", "0.05");
    }
}
} // namespace

int main (int argc, char** argv)
{
    for (const double sr : { 48000.0, 96000.0 })
    {
        const auto rate = std::to_string ((int) sr);
        for (int e = 0; e < 4; ++e)
        {
            benchmark::RegisterBenchmark ((std::string ("Fixed/") + engineNames[e] + "/" + rate).c_str(), BM_Fixed, e, sr)
                ->Unit (benchmark::kMillisecond)
                ->MinTime (1.0);
            benchmark::RegisterBenchmark ((std::string ("Floor/") + engineNames[e] + "/" + rate).c_str(), BM_Floor, e, sr)
                ->Unit (benchmark::kMillisecond)
                ->MinTime (1.0);
        }
        benchmark::RegisterBenchmark (("Auto/" + rate).c_str(), BM_Auto, sr)->Unit (benchmark::kMillisecond)->Iterations (3);
        benchmark::RegisterBenchmark (("Cancel/" + rate).c_str(), BM_Cancel, sr)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (16);
    }
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    summary();
    return 0;
}
