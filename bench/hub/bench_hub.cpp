// Cost of the hub's audio-thread work per 512-frame stereo block at 48 kHz, as a
// share of the block's real-time budget (counter "budget_pct", in percent; target < 1).
#include "ListenProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {
constexpr int blockSize = 512;
constexpr double rate = 48000.0;
// One block lasts 512 / 48000 s, about 10.67 ms.
constexpr double budgetSeconds = blockSize / rate;

// Returns interleaved stereo, so the vector holds twice as many values as frames, with the same
// sample in both channels and a peak of 0.5.
std::vector<float> sine (int frames, double freq, double sampleRate)
{
    std::vector<float> v ((size_t) frames * 2);
    for (int i = 0; i < frames; ++i)
        v[(size_t) 2 * i] = v[(size_t) 2 * i + 1] = 0.5f * (float) std::sin (2.0 * M_PI * freq * i / sampleRate);
    return v;
}

// Expects the sum over all iterations, not a mean: 53.3 ms over 1000 blocks gives 0.5 percent.
// With no iterations the counter is left out, which avoids a division by zero.
void reportBudget (benchmark::State& state, double timedSeconds)
{
    if (state.iterations() > 0)
        state.counters["budget_pct"] = 100.0 * timedSeconds / ((double) state.iterations() * budgetSeconds);
}

// Only the audio thread's process() is timed; the pushes stand in for the streaming thread.
void receivePath (benchmark::State& state, double sourceRate, bool talkers)
{
    auto hub = std::make_unique<ListenProcessor>();
    hub->prepare (rate, blockSize);
    hub->setReceiveTargetBufferMs (140);
    const auto packet = sine (480, 440.0, sourceRate);
    const auto talk = sine (480, 300.0, 48000.0);
    juce::AudioBuffer<float> buffer (2, blockSize);

    // Counts source frames due but not yet pushed. Each block adds 512 at 48 kHz or 470.4 at 44.1
    // kHz, and whole packets of 480 are taken off. At 48 kHz that is one packet a call and two in
    // every fifteenth, so supply matches consumption on average and the buffer neither runs dry
    // nor keeps growing.
    double owed = 0.0;
    auto feed = [&] {
        owed += blockSize * sourceRate / rate;
        while (owed >= 480.0)
        {
            hub->pushReceivedSamples (packet.data(), 480, sourceRate);
            owed -= 480.0;
            // Each main packet brings one talkback packet for each of the four peers. The two stay
            // in step because talkers are only used with a 48 kHz source, where both packets last
            // 10 ms.
            if (talkers)
                for (uint8_t s = 0; s < 4; ++s)
                    hub->pushTalkbackSamplesForPeer (s, talk.data(), 480, 48000.0);
        }
    };
    // Forty blocks are about 427 ms of audio, well past the 140 ms target, so the timed loop
    // starts with playback under way.
    for (int i = 0; i < 40; ++i) // fill to the start threshold and beyond
    {
        feed();
        hub->process (buffer, 0, -3.0f, false, false, false, true, true, false, talkers, false, talkers, -6.0f, nullptr);
    }

    double timed = 0.0;
    for (auto _ : state)
    {
        feed();
        const auto t0 = std::chrono::steady_clock::now();
        hub->process (buffer, 0, -3.0f, false, false, false, true, true, false, talkers, false, talkers, -6.0f, nullptr);
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[blockSize - 1]);
        const double seconds = std::chrono::duration<double> (t1 - t0).count();
        timed += seconds;
        // Hands the framework the measured span, so the time spent in feed stays out of its
        // figures as well as out of the budget counter.
        state.SetIterationTime (seconds);
    }
    reportBudget (state, timed);
}

void BM_ReceivePathJitterBuffer (benchmark::State& state) { receivePath (state, 48000.0, false); }
void BM_ReceivePathResampling44k1 (benchmark::State& state) { receivePath (state, 44100.0, false); }
void BM_ReceivePathWithFourTalkers (benchmark::State& state) { receivePath (state, 48000.0, true); }

void sendPath (benchmark::State& state, bool microphone)
{
    auto hub = std::make_unique<ListenProcessor>();
    hub->prepare (rate, blockSize);
    hub->setNetworkGateEnabled (true);
    hub->flushSendBufferForEpoch (1);
    hub->setNetworkCaptureReady (true, 1);
    if (microphone)
        hub->setStudioTalkbackParams (true, true, false, 0.0f, false, false, false, -32.0f);

    const auto input = sine (blockSize, 440.0, rate);
    // popped needs two values per frame because the stream is read back as interleaved stereo; the
    // microphone is a constant mono level.
    std::vector<float> left (blockSize), right (blockSize), popped ((size_t) 2 * blockSize), mic (blockSize, 0.1f);
    bool rendered = false;
    // aux only points at the vectors and the flag above, so these must outlive every process call
    // and must not be resized.
    AuxRoutingBuffers aux { true, left.data(), right.data(), &rendered };
    juce::AudioBuffer<float> buffer (2, blockSize);

    double timed = 0.0;
    for (auto _ : state)
    {
        // The buffer is refilled every time because process may write to it; the interleaved sine
        // is split into separate channels here.
        for (int i = 0; i < blockSize; ++i)
        {
            buffer.setSample (0, i, input[(size_t) 2 * i]);
            buffer.setSample (1, i, input[(size_t) 2 * i + 1]);
        }
        // One block of microphone per block processed keeps that input from running short or
        // piling up.
        if (microphone)
            hub->pushStudioTalkbackMono (mic.data(), blockSize, rate);

        const auto t0 = std::chrono::steady_clock::now();
        hub->process (buffer, 0, -3.0f, false, false, false, false, true, false, false, false, false, -6.0f, &aux);
        const auto t1 = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double> (t1 - t0).count();
        timed += seconds;
        state.SetIterationTime (seconds);

        // Taking out one block per iteration keeps the send buffer from filling up over a long
        // run, which would change what process has to do.
        hub->popStreamSamples (popped.data(), blockSize); // the streaming thread's side, untimed
        benchmark::DoNotOptimize (popped[0]);
    }
    reportBudget (state, timed);
}

void BM_SendPath (benchmark::State& state) { sendPath (state, false); }
void BM_SendPathWithMicrophone (benchmark::State& state) { sendPath (state, true); }

} // namespace

// Manual time is needed because both paths report their own span; without it the framework would
// also count the feeding, refilling and popping.
BENCHMARK (BM_ReceivePathJitterBuffer)->UseManualTime();
BENCHMARK (BM_ReceivePathResampling44k1)->UseManualTime();
BENCHMARK (BM_ReceivePathWithFourTalkers)->UseManualTime();
BENCHMARK (BM_SendPath)->UseManualTime();
BENCHMARK (BM_SendPathWithMicrophone)->UseManualTime();

BENCHMARK_MAIN();
