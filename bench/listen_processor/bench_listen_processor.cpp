// Cost of the Listen processor's block per 512-frame stereo block at 48 kHz, in each role,
// with every loop-guard slot taken, beside the bare hub doing the same work in the same
// run. Counters: "budget_pct" (share of the block's real-time budget, percent) and, for
// the processor, "own_pct" (its cost above the bare hub's, percent of the budget; target < 1).
#include <ListenLoopGuard.h>
#include <TovelListenAudioProcessor.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {
constexpr int blockSize = 512;
constexpr double rate = 48000.0;
// The time one block may take before audio falls behind: 512 / 48000 s, about 10.67 ms.
constexpr double budgetSeconds = blockSize / rate;

// Written by BM_BareHub and read by BM_Processor. An entry stays zero until its role's bare-hub
// run has finished, and own_pct then equals budget_pct.
double hubSeconds[2] {}; // per block, by role (0 send, 1 receive), from the bare-hub runs

// Interleaved stereo, the same 1 kHz tone on both sides. The 480 frames used as a packet hold
// exactly ten cycles, so pushing one packet repeatedly gives a tone without jumps.
std::vector<float> sine (int frames)
{
    std::vector<float> v ((size_t) frames * 2);
    for (int i = 0; i < frames; ++i)
        v[(size_t) 2 * i] = v[(size_t) 2 * i + 1] = 0.5f * (float) std::sin (2.0 * M_PI * 1000.0 * i / rate);
    return v;
}

struct Setup
{
    // Must run before a processor is constructed, so that the variable is already set by then.
    Setup()
    {
        ::setenv ("TOVEL_TEST_PREFERENCES_DIR", folder.getFile().getFullPathName().toRawUTF8(), 1);
        folder.getFile().createDirectory();
    }
    ~Setup() { folder.getFile().deleteRecursively(); }
    juce::ScopedJuceInitialiser_GUI juce;
    juce::TemporaryFile folder;
};

// Every other slot of the registry taken and broadcasting some other room.
struct FullRegistry
{
    FullRegistry()
    {
        // Claims until claimSlot returns a negative value, which leaves no slot free. Slots
        // claimed earlier by others are untouched, and only those in `slots` are released again.
        for (int s; (s = listen_loop_guard::claimSlot()) >= 0;)
        {
            listen_loop_guard::setSlotHash (s, 0x1000 + (uint64_t) s);
            slots.push_back (s);
        }
    }
    ~FullRegistry()
    {
        for (int s : slots)
            listen_loop_guard::releaseSlot (s);
    }
    std::vector<int> slots;
};

// Runs feed and block in turn and returns the mean seconds per block. Only block is inside the
// clock readings; feed's cost is left out.
template <typename Block, typename Feed>
double timeBlocks (benchmark::State& state, Block&& block, Feed&& feed)
{
    // Warm-up, untimed: 40 blocks are about 427 ms of audio, well past the 140 ms receive target
    // set for the bare hub.
    for (int i = 0; i < 40; ++i)
    {
        feed();
        block();
    }
    double timed = 0.0;
    for (auto _ : state)
    {
        feed();
        const auto t0 = std::chrono::steady_clock::now();
        block();
        const auto t1 = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double> (t1 - t0).count();
        timed += seconds;
        state.SetIterationTime (seconds);
    }
    const double perBlock = state.iterations() > 0 ? timed / (double) state.iterations() : 0.0;
    state.counters["budget_pct"] = 100.0 * perBlock / budgetSeconds;
    return perBlock;
}

void BM_BareHub (benchmark::State& state)
{
    const int role = (int) state.range (0);
    ListenProcessor hub;
    hub.prepare (rate, blockSize);
    hub.setReceiveTargetBufferMs (140);
    const auto packet = sine (480);
    juce::AudioBuffer<float> buffer (2, blockSize);
    std::vector<float> l (blockSize), r (blockSize), out (blockSize * 2);
    bool rendered = false;
    const AuxRoutingBuffers aux { true, l.data(), r.data(), &rendered };
    double owed = 0.0;
    auto feed = [&] {
        // Carries the remainder between 512-frame blocks and 480-frame packets. Each block leaves
        // 32 frames more, so the 15th finds 448 + 512 = 960 owed and takes two packets, returning
        // to zero.
        owed += blockSize;
        while (owed >= 480.0)
        {
            if (role == 1)
                hub.pushReceivedSamples (packet.data(), 480, rate);
            owed -= 480.0;
        }
        // Sending has no network reader here, so the stream is emptied before each block.
        if (role == 0)
            while (hub.popStreamSamples (out.data(), blockSize) > 0) {}
    };
    // The library may call this function several times with growing iteration counts; the last
    // call's mean is the one kept.
    hubSeconds[role] = timeBlocks (
        state,
        [&] {
            hub.process (buffer, 0, 0.0f, false, false, false, role == 1, true, false, true, false, false, -12.0f,
                         role == 0 ? &aux : nullptr);
            benchmark::DoNotOptimize (buffer.getReadPointer (0)[blockSize - 1]);
        },
        feed);
}

void BM_Processor (benchmark::State& state)
{
    const int role = (int) state.range (0);
    Setup setup;
    // JUCE's AudioProcessor constructor picks up this type, so it has to be set before the
    // processor is made.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    auto p = std::make_unique<TovelListenAudioProcessor>();
    // Declared after the processor, so it takes only the slots still free then, and gives them
    // back before the processor is destroyed.
    FullRegistry registry;
    p->setStreamRole (role);
    p->setStreamConfig ("ws://127.0.0.1:9", "BENCH-ROOM", ""); // nothing answers there
    // prepareToPlay does not itself update what getSampleRate and getBlockSize return; a host sets
    // these first, as here.
    p->setRateAndBufferSizeDetails (rate, blockSize);
    p->prepareToPlay (rate, blockSize);
    p->setStreamingActive (true);
    auto& hub = p->getHub();
    const auto packet = sine (480);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    std::vector<float> out (blockSize * 2);
    double owed = 0.0;
    auto feed = [&] {
        owed += blockSize;
        while (owed >= 480.0)
        {
            if (role == 1)
                hub.pushReceivedSamples (packet.data(), 480, rate);
            owed -= 480.0;
        }
        if (role == 0)
            while (hub.popStreamSamples (out.data(), blockSize) > 0) {}
    };
    const double perBlock = timeBlocks (
        state,
        [&] {
            p->processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0)[blockSize - 1]);
        },
        feed);
    // For example, 60 us against the hub's 40 us gives 20 / 10667, about 0.19 percent. Noise can
    // make it negative.
    state.counters["own_pct"] = 100.0 * (perBlock - hubSeconds[role]) / budgetSeconds;
    p->setStreamingActive (false);
}

} // namespace

// Bare hub first: the processor's rows report their cost above it.
BENCHMARK (BM_BareHub)->Arg (0)->Arg (1)->ArgName ("role")->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_Processor)->Arg (0)->Arg (1)->ArgName ("role")->UseManualTime()->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
