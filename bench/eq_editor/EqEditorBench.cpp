// The editor's frames on the message thread: a timer frame (spectrum on, 24 dynamic bands)
// and a command reply's frame with every curve, each built and written as the JSON text the
// page bridge sends. Limits: a timer frame under 1 ms, a reply under 10 ms.
#include "EditorWebView.h"
#include "PageBridge.h"
#include "TovelEqWebEditor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace {

struct Rig
{
    Rig()
    {
        ::setenv ("DISPLAY", ":999", 1); // headless: no view, no X server
        home = juce::File::createTempFile ("eq-editor-bench");
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        ::setenv ("TOVEL_TEST_PREFERENCES_DIR", home.getChildFile ("prefs").getFullPathName().toRawUTF8(), 1);
        tovel::shell::setEditorWebViewsEnabled (false);
        gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();

        processor = std::make_unique<TovelXe7AudioProcessor>();
        processor->setRateAndBufferSizeDetails (48000.0, 512);
        processor->prepareToPlay (48000.0, 512);
        auto& tree = processor->getParameterTree();
        for (int n = 1; n <= Params::numBands; ++n)
        {
            auto set = [&tree] (const juce::String& id, float v) {
                auto* p = tree.getParameter (id);
                p->setValueNotifyingHost (p->convertTo0to1 (v));
            };
            set (Params::IDs::bandPresent (n), 1);
            set (Params::IDs::bandEnabled (n), 1);
            set (Params::IDs::bandType (n), (float) (n % 3));
            set (Params::IDs::bandFreq (n), 40.0f * std::pow (1.3f, (float) n));
            set (Params::IDs::bandGain (n), (float) (n % 7) - 3.0f);
            set (Params::IDs::bandDynamic (n), 1);
        }

        // Audio through the processor until the analyser has published.
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        juce::Random random (7);
        for (int i = 0; i < 400 && processor->getEngine().getAnalyser().getPublicationCount() == 0; ++i)
        {
            for (int c = 0; c < 2; ++c)
                for (int s = 0; s < 512; ++s)
                    block.setSample (c, s, 0.25f * (random.nextFloat() * 2.0f - 1.0f));
            processor->processBlock (block, midi);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }

        editor = std::make_unique<TovelEqWebEditor> (*processor);
        editor->handleCommand ("initialize", {});
    }

    ~Rig()
    {
        editor.reset();
        processor.reset();
        gui.reset();
        home.deleteRecursively();
    }

    juce::File home;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
    std::unique_ptr<TovelXe7AudioProcessor> processor;
    std::unique_ptr<TovelEqWebEditor> editor;
};

Rig& rig()
{
    static Rig r;
    return r;
}

void runFrame (benchmark::State& state, bool withCurves, double limitMs)
{
    auto& editor = *rig().editor;
    size_t bytes = 0;
    for (auto _ : state)
    {
        // The text the bridge sends: the event line (timer) or the reply carries the same object.
        const auto text = tovel::shell::pageEventJson ("tovelFrame", editor.frame (withCurves));
        bytes = text.size();
        benchmark::DoNotOptimize (bytes);
    }
    const auto frame = editor.frame (withCurves);
    state.counters["bytes"] = (double) bytes;
    state.counters["bytes_per_s_30Hz"] = (double) bytes * 30.0;
    state.counters["spectrum_points"] = (double) frame["spectrum"].size();
    state.counters["curves"] = (double) frame["curves"].getDynamicObject()->getProperties().size()
                               + (double) frame["dynamicCurves"].getDynamicObject()->getProperties().size()
                               + (double) frame["rangeCurves"].getDynamicObject()->getProperties().size();
    state.counters["limit_ms"] = limitMs;
}

void BM_TimerFrame (benchmark::State& state) { runFrame (state, false, 1.0); }
void BM_ReplyFrame (benchmark::State& state) { runFrame (state, true, 10.0); }

// A timer frame with its state every third tick, as the page receives it.
void BM_TimerFrameWithState (benchmark::State& state)
{
    auto& editor = *rig().editor;
    for (auto _ : state)
    {
        auto frame = editor.frame (false);
        frame.getDynamicObject()->setProperty ("state", editor.state());
        benchmark::DoNotOptimize (tovel::shell::pageEventJson ("tovelFrame", frame).size());
    }
}

// The build alone, without the JSON text.
void BM_ReplyFrameBuildOnly (benchmark::State& state)
{
    auto& editor = *rig().editor;
    for (auto _ : state)
        benchmark::DoNotOptimize (editor.frame (true).isObject());
}
void BM_TimerFrameBuildOnly (benchmark::State& state)
{
    auto& editor = *rig().editor;
    for (auto _ : state)
        benchmark::DoNotOptimize (editor.frame (false).isObject());
}

BENCHMARK (BM_TimerFrameBuildOnly)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ReplyFrameBuildOnly)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_TimerFrame)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_TimerFrameWithState)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ReplyFrame)->Unit (benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
