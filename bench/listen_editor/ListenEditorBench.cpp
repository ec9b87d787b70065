// One frame tick of Tovel Listen's editor as the page host drives it: the state snapshot,
// the video frames as data URLs, and the event text the bridge sends; then the frames'
// delivery to the page in headless Chromium.
#include <TovelListenAudioProcessor.h>
#include <TovelListenAudioProcessorEditor.h>

#include "EditorWebView.h"
#include "PageBridge.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <thread>

namespace juce {
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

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

#if defined(TOVEL_NODE)
// Delivery to Chromium: the page (the real Listen page from the archive) on the editor's own
// bridge, the editor's timer ticked at 30 Hz by the bench with the message loop running between
// ticks (the page's calls are answered there). Each frame's delay runs from the start of its tick
// to its arrival in the page, on the one wall clock of this machine; frames the page never saw
// are counted as lost. One run, both cases: 8 s without pictures, then 8 s with two new ones
// before every tick.
struct DeliveryRun
{
    bool ran = false;
    std::string error;
    std::vector<double> delays[2];
    int sent[2] = { 0, 0 };
};

double wallMs()
{
    return std::chrono::duration<double, std::milli> (std::chrono::system_clock::now().time_since_epoch()).count();
}

const DeliveryRun& deliveryRun()
{
    static DeliveryRun run;
    if (run.ran)
        return run;
    run.ran = true;
    auto& r = rig();
    r.editor->stopTimer();
    const auto stopFile = r.folder.getFile().getChildFile ("stop");
    stopFile.deleteFile();
    juce::ChildProcess node;
    if (! node.start (juce::StringArray { TOVEL_NODE, TOVEL_LISTEN_DELIVERY_SCRIPT,
                                          r.editor->getPageBridge().getResourceProviderRoot(), stopFile.getFullPathName() }))
    {
        run.error = "node did not start";
        return run;
    }

    const auto pumpUntil = [] (double untilMs) {
        while (juce::Time::getMillisecondCounterHiRes() < untilMs)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                std::this_thread::sleep_for (std::chrono::microseconds (200));
    };
    // The page's connection, then a second for it to load, ask for its state and settle.
    double until = juce::Time::getMillisecondCounterHiRes() + 30000.0;
    while (! r.editor->getPageBridge().isPageConnected() && juce::Time::getMillisecondCounterHiRes() < until)
        pumpUntil (juce::Time::getMillisecondCounterHiRes() + 20.0);
    if (! r.editor->getPageBridge().isPageConnected())
    {
        run.error = "the page never connected";
        node.kill();
        return run;
    }
    double next = juce::Time::getMillisecondCounterHiRes() + 1000.0;
    pumpUntil (next);

    std::map<double, std::pair<int, double>> started; // meter.time -> case, tick start
    for (int phase = 0; phase < 2; ++phase)
        for (int n = 0; n < 240; ++n)
        {
            pumpUntil (next);
            next += 1000.0 / 30.0;
            if (phase == 1)
            {
                const double now = juce::Time::getMillisecondCounterHiRes();
                r.processor->getSender().storePeerVideoFrame (1, r.pictures[0], 1280, 720, now);
                r.processor->getSender().storePeerVideoFrame (2, r.pictures[1], 1280, 720, now);
            }
            const double start = wallMs();
            r.editor->timerCallback();
            started[(double) r.editor->getLastFrame()["meter"]["time"]] = { phase, start };
            ++run.sent[phase];
        }
    pumpUntil (juce::Time::getMillisecondCounterHiRes() + 1000.0);
    stopFile.create();
    const auto output = node.readAllProcessOutput();
    node.waitForProcessToFinish (10000);

    for (const auto& line : juce::StringArray::fromLines (output))
    {
        const auto words = juce::StringArray::fromTokens (line, " ", "");
        if (words.size() != 3 || words[0] != "frame")
            continue;
        const double time = words[1].getDoubleValue(), arrival = words[2].getDoubleValue();
        // Keys are the frame's own time as the page read it back from the text.
        auto it = started.lower_bound (time - 0.001);
        if (it != started.end() && std::abs (it->first - time) < 0.001)
            run.delays[it->second.first].push_back (arrival - it->second.second);
    }
    if (run.delays[0].empty() && run.delays[1].empty())
        run.error = "no frame arrived: " + output.substring (0, 300).toStdString();
    return run;
}

void delivery (benchmark::State& state, int phase)
{
    const auto& run = deliveryRun();
    for (auto _ : state)
    {
    }
    if (! run.error.empty())
    {
        state.SkipWithError (run.error.c_str());
        return;
    }
    auto delays = run.delays[phase];
    std::sort (delays.begin(), delays.end());
    const auto at = [&] (double q) { return delays.empty() ? 0.0 : delays[(size_t) ((double) (delays.size() - 1) * q)]; };
    state.counters["p50_ms"] = at (0.5);
    state.counters["p99_ms"] = at (0.99);
    state.counters["target_ms"] = 33.0;
    state.counters["frames"] = (double) run.sent[phase];
    state.counters["lost"] = (double) (run.sent[phase] - (int) delays.size());
}

void BM_FrameDeliveryToChromium (benchmark::State& state) { delivery (state, 0); }
void BM_FrameDeliveryToChromiumWithTwoNewPictures (benchmark::State& state) { delivery (state, 1); }
#endif

} // namespace

BENCHMARK (BM_FrameTick)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_FrameTickWithTwoNewPictures)->Unit (benchmark::kMicrosecond);
#if defined(TOVEL_NODE)
BENCHMARK (BM_FrameDeliveryToChromium)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_FrameDeliveryToChromiumWithTwoNewPictures)->Iterations (1)->Unit (benchmark::kMillisecond);
#endif

BENCHMARK_MAIN();
