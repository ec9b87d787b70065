// One frame tick of Tovel Listen's editor as the page host drives it: the state snapshot,
// the video frames as data URLs, and the event text the bridge sends.
#include <TovelListenAudioProcessor.h>
#include <TovelListenAudioProcessorEditor.h>

#include "EditorWebView.h"
#include "PageBridge.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>

namespace {

struct Rig
{
    Rig()
    {
        tovel::shell::setEditorWebViewsEnabled (false);
        folder.getFile().createDirectory();
        ::setenv ("XDG_CONFIG_HOME", folder.getFile().getFullPathName().toRawUTF8(), 1);
        ::setenv ("TOVEL_TEST_PREFERENCES_DIR", folder.getFile().getChildFile ("prefs").getFullPathName().toRawUTF8(), 1);
        processor = std::make_unique<TovelListenAudioProcessor>();
        editor = std::make_unique<TovelListenAudioProcessorEditor> (*processor);
        juce::Array<juce::var> initialize;
        initialize.add ("initialize");
        initialize.add (juce::var (new juce::DynamicObject()));
        editor->invokeNative (initialize);

        auto& sender = processor->getSender();
        for (int i = 0; i < 50; ++i)
        {
            ReviewComment c;
            c.id = "note-" + std::to_string (i);
            c.author = "Listener " + std::to_string (i % 7);
            c.text = "The vocal at this point needs a little more air, and the snare is early " + std::to_string (i);
            c.timeMs = (uint32_t) (i * 4321);
            c.barBeat = "12.3";
            c.createdAt = "12:00:00";
            sender.appendComment (c);
        }
        auto roster = nlohmann::json::array();
        for (int i = 1; i <= 16; ++i)
            roster.push_back ({ { "id", i }, { "seatGen", 1 }, { "name", "Peer " + std::to_string (i) }, { "clientKind", "mobile" }, { "speaking", i == 3 }, { "hasVideo", i < 3 } });
        sender.updateOnlineRosterFromJson (roster);
        for (int slot = 0; slot < 4; ++slot)
            sender.setStudioCameraLabel (slot, "Camera " + std::to_string (slot + 1));

        std::mt19937 random (26);
        for (auto& picture : pictures)
        {
            picture.resize (200 * 1024);
            for (auto& b : picture)
                b = (uint8_t) random();
        }
    }

    juce::ScopedJuceInitialiser_GUI juce;
    juce::TemporaryFile folder;
    std::unique_ptr<TovelListenAudioProcessor> processor;
    std::unique_ptr<TovelListenAudioProcessorEditor> editor;
    std::vector<uint8_t> pictures[2];
};

Rig& rig()
{
    static Rig r;
    return r;
}

// Each tick timed by hand as well, for its 99th percentile.
void tick (benchmark::State& state, bool withPictures)
{
    auto& r = rig();
    size_t bytes = 0;
    std::vector<double> ticksMs;
    for (auto _ : state)
    {
        if (withPictures)
        {
            state.PauseTiming();
            const double now = juce::Time::getMillisecondCounterHiRes();
            r.processor->getSender().storePeerVideoFrame (1, r.pictures[0], 1280, 720, now);
            r.processor->getSender().storePeerVideoFrame (2, r.pictures[1], 1280, 720, now);
            state.ResumeTiming();
        }
        // The tick writes the event's text itself and hands it to the bridge.
        const double start = juce::Time::getMillisecondCounterHiRes();
        r.editor->timerCallback();
        ticksMs.push_back (juce::Time::getMillisecondCounterHiRes() - start);
    }
    bytes = tovel::shell::pageEventJson ("tovelFrame", r.editor->getLastFrame()).size();
    std::sort (ticksMs.begin(), ticksMs.end());
    state.counters["p99_ms"] = ticksMs.empty() ? 0.0 : ticksMs[(size_t) ((double) (ticksMs.size() - 1) * 0.99)];
    state.counters["budget_ms"] = 2.0;
    state.counters["event_bytes"] = (double) bytes;
}

void BM_FrameTick (benchmark::State& state) { tick (state, false); }
void BM_FrameTickWithTwoNewPictures (benchmark::State& state) { tick (state, true); }

} // namespace

BENCHMARK (BM_FrameTick)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_FrameTickWithTwoNewPictures)->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
