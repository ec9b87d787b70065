// Tovel Reverb's page, in two parts:
//   BM_StageUpdate: the stage per animation frame at 12000 particles with 30 Hz meter frames,
//                   measured by the Node driver in headless Chromium; p50/p99 of the whole
//                   step, its simulation (update) and the rest (draw), against 4 ms of the 16 ms frame.
//   BM_EditorTick:  the editor's 33 ms tick with 127 meter frames queued (the ring's most):
//                   snapshot, drain, frame objects and the bridge's JSON text, against 1 ms.
#include "EditorWebView.h"
#include "PageBridge.h"
#include "TovelReverbAudioProcessorEditor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string quoted (const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string ("'\\''") : std::string (1, c);
    return out + "'";
}

std::map<std::string, double> runStageDriver()
{
    std::map<std::string, double> fields;
    const auto command = quoted (TOVEL_NODE) + " --no-warnings " + quoted (TOVEL_REVERB_PAGE_SCRIPT) + " " + quoted (TOVEL_REVERB_DEMO_DIR);
    FILE* p = popen (command.c_str(), "r");
    if (p == nullptr)
        return fields;
    char line[4096];
    while (std::fgets (line, sizeof line, p))
    {
        std::fputs (line, stderr);
        std::istringstream in (line);
        std::string tag, kind;
        in >> tag >> kind;
        if (tag != "RESULT" || kind != "stage")
            continue;
        for (std::string kv; in >> kv;)
            if (const auto eq = kv.find ('='); eq != std::string::npos)
                fields[kv.substr (0, eq)] = std::atof (kv.substr (eq + 1).c_str());
    }
    pclose (p);
    return fields;
}

void BM_StageUpdate (benchmark::State& state)
{
    std::map<std::string, double> f;
    for (auto _ : state)
    {
        f = runStageDriver();
        state.SetIterationTime (f.count ("p50_ms") ? f["p50_ms"] / 1000.0 : 0.0);
    }
    if (! f.count ("p99_ms"))
    {
        state.SkipWithError ("the stage driver gave no figure (see its output above)");
        return;
    }
    for (const char* k : { "particles", "p50_ms", "p99_ms", "update_p50_ms", "update_p99_ms", "draw_p50_ms", "draw_p99_ms",
                           "frame_interval_ms", "limit_ms", "load_1min" })
        state.counters[k] = f[k];
    state.counters["within_limit"] = f["p99_ms"] <= f["limit_ms"] ? 1 : 0;
}

double percentile (std::vector<double> v, double p)
{
    std::sort (v.begin(), v.end());
    return v.empty() ? 0.0 : v[std::min (v.size() - 1, (size_t) (p * (double) v.size()))];
}

void BM_EditorTick (benchmark::State& state)
{
    // Headless: without DISPLAY the framework would attach to ":0", which may be another
    // program's server that comes and goes.
    ::setenv ("DISPLAY", ":999", 1);
    juce::ScopedJuceInitialiser_GUI gui;
    tovel::shell::setEditorWebViewsEnabled (false);
    TovelReverbAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    TovelReverbAudioProcessorEditor editor (processor);
    editor.handleCommand ("initialize", {});

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    std::vector<double> ms;
    size_t bytes = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int b = 0; b < 127; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (c, i, 0.3f * std::sin (0.031f * (float) (b * 512 + i + c)));
            processor.processBlock (buffer, midi);
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const auto payload = editor.nextFrame();
        const auto text = tovel::shell::pageEventJson ("tovelFrame", payload);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize (text.data());
        if (payload["frames"].size() != 127)
        {
            state.SkipWithError ("the ring did not hold 127 frames");
            return;
        }
        bytes = text.size();
        ms.push_back (std::chrono::duration<double, std::milli> (end - start).count());
    }
    state.counters["frames"] = 127;
    state.counters["event_bytes"] = (double) bytes;
    state.counters["p50_ms"] = percentile (ms, 0.5);
    state.counters["p99_ms"] = percentile (ms, 0.99);
    state.counters["limit_ms"] = 1.0;
    state.counters["within_limit"] = percentile (ms, 0.99) <= 1.0 ? 1 : 0;
}

} // namespace

BENCHMARK (BM_EditorTick)->Iterations (300)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_StageUpdate)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN();
