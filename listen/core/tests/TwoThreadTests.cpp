// Producer and consumer on two real threads. Simulated time keeps them honest without
// wall-clock sleeps: the audio thread never runs a block before the packets due by then
// were pushed, and the streaming thread never pushes a packet before it is due.
#include "HubTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <thread>

using namespace hub_test;

namespace {
void waitABit() { std::this_thread::yield(); }

// One pairing of clocks. With a source rate of 48000 and drift +0.0025 the sender really delivers
// 48120 frames per host second, 120 more than its nominal rate accounts for.
struct DriftCase
{
    double hostRate;
    double sourceRate;
    double drift; // the sender's clock runs this much fast (+) or slow (-)
};

struct DriftResult
{
    int underrunSamples = 0;
    // Sudden drops of the receive fill between two blocks, too large for normal playback to cause.
    int trims = 0;
    std::vector<double> fillPerSecond; // mean receive fill of each simulated second
};

// Plays a constant signal through the hub for the given number of simulated seconds. The calling
// thread acts as the audio thread and a second thread delivers packets; hostDone and packetsPushed
// are the two clocks by which each waits for the other. A constant input makes a dropout visible
// as a departure from 0.5.
DriftResult runDrift (const DriftCase& c, int seconds, int targetMs)
{
    constexpr int blockSize = 512;
    constexpr int packetFrames = 480;
    auto hub = std::make_unique<ListenProcessor>();
    hub->prepare (c.hostRate, blockSize);
    hub->setReceiveTargetBufferMs (targetMs);

    const long totalSamples = (long) (seconds * c.hostRate);
    // Host sample at which packet k arrives, with up to 8 ms of network jitter.
    auto dueOf = [&] (long k, double jitterMs) {
        // Drift scales the sender's rate, so a fast sender's packets fall due earlier. At 48000 on
        // both sides and +0.0025, packet 100 is due at host sample 47880 instead of 48000.
        const double sourceSeconds = (double) k * packetFrames / (c.sourceRate * (1.0 + c.drift));
        return (long) ((sourceSeconds + jitterMs / 1000.0) * c.hostRate);
    };
    long packetsDue = 0;
    while (dueOf (packetsDue, 0.0) <= totalSamples + blockSize)
        ++packetsDue;

    std::atomic<long> hostDone { 0 };
    std::atomic<long> packetsPushed { 0 };

    std::thread streaming ([&] {
        std::mt19937 rng (1234);
        std::uniform_real_distribution<double> jitter (0.0, 8.0);
        auto frames = constantFrames (packetFrames, 0.5f, 0.25f);
        long lastDue = 0;
        for (long k = 0; k < packetsDue; ++k)
        {
            const long due = std::max (lastDue, dueOf (k, jitter (rng)));
            lastDue = due;
            while (hostDone.load() < due)
                waitABit();
            hub->pushReceivedSamples (frames.data(), packetFrames, c.sourceRate);
            // Stored after the push, so a count of k + 1 means packet k is already in the hub.
            packetsPushed.store (k + 1);
        }
    });

    DriftResult result;
    juce::AudioBuffer<float> buffer (2, blockSize);
    bool playing = false;
    double fillSum = 0.0;
    int fillCount = 0;
    long nextSecond = (long) c.hostRate;
    int lastFill = 0;
    long packetsNeeded = 0;

    for (long t = 0; t < totalSamples; t += blockSize)
    {
        // Every packet that arrives (jitter included) before this block starts.
        while (packetsNeeded < packetsDue && dueOf (packetsNeeded, 8.0) <= t)
            ++packetsNeeded;
        // This wait cannot deadlock: each packet counted here is due by t even with the full 8 ms,
        // and hostDone has already reached t, so the streaming thread is free to push it.
        while (packetsPushed.load() < packetsNeeded)
            waitABit();

        buffer.clear();
        runBlock (*hub, buffer, true);
        hostDone.store (t + blockSize);

        const float* l = buffer.getReadPointer (0);
        for (int i = 0; i < blockSize; ++i)
        {
            // Start-up silence and any ramp are ignored until the left channel first reaches 0.5;
            // from then on each sample off by more than 1e-4 counts as an underrun.
            if (! playing && l[i] >= 0.5f - 1e-6f)
                playing = true;
            if (playing && std::abs (l[i] - 0.5f) > 1e-4f)
                ++result.underrunSamples;
        }

        const int fill = hub->getReceiveBufferedFrames();
        // Playing one block takes about a block's worth of frames from the fill. A drop beyond two
        // packets plus a block, 2 x 480 + 512 = 1472 frames, is counted as a trim.
        if (fill < lastFill - 2 * packetFrames - blockSize)
            ++result.trims;
        lastFill = fill;
        fillSum += fill;
        ++fillCount;
        if (t + blockSize >= nextSecond)
        {
            result.fillPerSecond.push_back (fillSum / fillCount);
            fillSum = 0.0;
            fillCount = 0;
            nextSecond += (long) c.hostRate;
        }
    }
    // Packets due after the last block would wait forever on hostDone; moving it far past the end
    // releases the streaming thread so that join returns.
    hostDone.store (totalSamples * 4);
    streaming.join();
    return result;
}
} // namespace

class ReceiveDrift : public ::testing::TestWithParam<DriftCase>
{
};

TEST_P (ReceiveDrift, ConvergesWithoutUnderrunsOrTrims)
{
    const auto c = GetParam();
    constexpr int seconds = 300; // the loop settles with a time constant near 45 s
    const auto r = runDrift (c, seconds, 300);

    EXPECT_EQ (r.underrunSamples, 0);
    EXPECT_EQ (r.trims, 0);
    // Asserted rather than expected because the slope below reads an entry 31 from the end.
    ASSERT_GE (r.fillPerSecond.size(), (size_t) seconds - 1);

    // Uncorrected, the fill would move by drift x rate frames every second. After the loop
    // has settled it moves by less than a tenth of that.
    const auto& f = r.fillPerSecond;
    // Change over the last 30 seconds. With 0.0025 drift at 48000 the uncorrected rate is 120
    // frames/s, so the limit is 12.
    const double lateSlope = (f[f.size() - 1] - f[f.size() - 31]) / 30.0;
    const double uncorrected = std::abs (c.drift) * c.sourceRate;
    EXPECT_LT (std::abs (lateSlope), 0.1 * uncorrected) << "late slope " << lateSlope << " frames/s";

    // It settles on the side of the target that absorbs the drift, inside the trim and start bounds.
    const double target = 0.3 * c.sourceRate;
    if (c.drift > 0)
        EXPECT_GT (f.back(), target);
    else
        EXPECT_LT (f.back(), target);
    EXPECT_LT (f.back(), 0.95 * c.sourceRate);
    EXPECT_GT (f.back(), 0.05 * c.sourceRate);
}

INSTANTIATE_TEST_SUITE_P (Clocks, ReceiveDrift,
                          ::testing::Values (DriftCase { 48000, 48000, +0.0025 },
                                             DriftCase { 48000, 48000, -0.0025 },
                                             DriftCase { 48000, 44100, +0.0025 },
                                             DriftCase { 44100, 48000, -0.0025 }));

// Each captured sample carries its own frame index, so the reader can tell from the values alone
// whether an epoch lost, repeated or inherited frames.
TEST (EpochsAcrossThreads, EveryEpochDeliversOnlyAndAllOfItsOwnFrames)
{
    constexpr int blockSize = 256;
    // A float holds integers up to 2^24 exactly, and dividing by a power of two changes just the
    // exponent, so lround recovers the index while samples stay below 1.0.
    constexpr float indexScale = 1.0f / 16777216.0f;
    auto hub = std::make_unique<ListenProcessor>();
    hub->prepare (48000, blockSize);
    hub->setNetworkGateEnabled (true);
    hub->flushSendBufferForEpoch (1);

    std::atomic<long> completed { 0 };
    std::atomic<bool> stop { false };
    // The audio thread runs at most this far: a little ahead of what the reader needs, so
    // flushes still land mid-run, but never through the 2^24 frames the index can carry
    // before the reader is done (a starved reader used to wait for blocks that never came).
    constexpr long lead = 64 * blockSize;
    std::atomic<long> demand { lead };
    // Raises the limit to 64 blocks, 16384 frames, past what is captured and never lowers it. The
    // reader is the sole writer of demand, so load, max and store need no compare-exchange.
    const auto want = [&] { demand.store (std::max (demand.load(), completed.load() + lead)); };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, blockSize);
        AuxRoutingBuffers aux;
        aux.streaming = true;
        long index = 0;
        while (! stop.load() && index + blockSize < (1 << 24))
        {
            if (index >= demand.load())
            {
                waitABit();
                continue;
            }
            for (int i = 0; i < blockSize; ++i)
            {
                buffer.setSample (0, i, (float) (index + i) * indexScale);
                buffer.setSample (1, i, (float) (index + i) * indexScale);
            }
            BlockOptions o;
            o.aux = &aux;
            runBlock (*hub, buffer, false, o);
            index += blockSize;
            completed.store (index);
        }
    });

    std::vector<float> frames (2 * 1024);
    for (uint64_t epoch = 2; epoch < 60; ++epoch)
    {
        want();
        hub->flushSendBufferForEpoch (epoch);
        const long flushedAt = completed.load();
        want();
        // Lets at least two blocks run between the flush and the ready call. Their frames belong
        // to no epoch, and the first index check would expose them if they leaked through.
        while (completed.load() < flushedAt + 2 * blockSize)
            waitABit();
        // Nothing captured before this point may reach the new epoch.
        const long readyFrom = completed.load();
        hub->setNetworkCaptureReady (true, epoch);
        // Readings on either side of the ready call bracket the moment capture opened. If both are
        // 5120, the first frame may be 5120, from a block then in progress, or up to 5376, the
        // start of the next one.
        const long readyAt = completed.load();

        long expected = -1;
        long received = 0;
        while (received < 3000)
        {
            const int got = hub->popStreamSamples (frames.data(), 1024);
            for (int i = 0; i < got; ++i)
            {
                const long idx = std::lround (frames[(size_t) 2 * i] / indexScale);
                if (expected < 0)
                {
                    ASSERT_GE (idx, readyFrom) << "stale frame in epoch " << epoch;
                    ASSERT_LE (idx, readyAt + blockSize) << "frames lost at the start of epoch " << epoch;
                }
                else
                {
                    ASSERT_EQ (idx, expected) << "gap in epoch " << epoch;
                }
                expected = idx + 1;
            }
            received += got;
            want();
            if (got == 0)
                waitABit();
        }
    }
    stop.store (true);
    audio.join();
}

// Three threads use the hub at once while resets and a repeated epoch flush interrupt them.
// Content is not checked, just that output stays finite and, for the stream and the left aux
// channel, within 1.0.
TEST (HubAcrossThreads, TalkbackAndMicrophoneStayBoundedUnderConcurrentResets)
{
    constexpr int blockSize = 480;
    auto hub = std::make_unique<ListenProcessor>();
    hub->prepare (48000, blockSize);
    hub->setNetworkGateEnabled (true);
    hub->flushSendBufferForEpoch (1);
    hub->setNetworkCaptureReady (true, 1);
    hub->setStudioTalkbackParams (true, true, true, 3.0f, false, true, false, -30.0f);

    constexpr long blocks = 3000;
    std::atomic<long> audioBlocks { 0 };
    std::atomic<bool> stop { false };
    std::atomic<int> badSamples { 0 };

    std::thread streaming ([&] {
        std::mt19937 rng (7);
        double phase = 0.0;
        std::vector<float> stream (2 * 2048), mic (480);
        long pushed = 0;
        while (! stop.load())
        {
            // Counting from finished audio blocks keeps talkback at most six packets ahead,
            // however fast this thread spins.
            const long due = audioBlocks.load() + 6;
            if (pushed < due)
            {
                auto talk = sineFrames (480, 300.0, 48000, phase, 0.3f);
                const auto seat = (uint8_t) (rng() % 18);
                hub->pushTalkbackSamplesForPeer (seat, talk.data(), 480, rng() % 2 ? 48000 : 44100);
                if (rng() % 50 == 0)
                    hub->resetTalkbackSlot ((uint8_t) (rng() % 16));
                if (rng() % 400 == 0)
                    hub->resetTalkbackBuffer();
                if (rng() % 300 == 0)
                    hub->flushSendBufferForEpoch (2), hub->setNetworkCaptureReady (true, 2);
                ++pushed;
            }
            const int got = hub->popStreamSamples (stream.data(), 2048);
            for (int i = 0; i < 2 * got; ++i)
                if (! std::isfinite (stream[(size_t) i]) || std::abs (stream[(size_t) i]) > 1.0f)
                    badSamples.fetch_add (1);
            hub->popStoppedHostStudioTalkback (stream.data(), 480, 48000);
            hub->getAvailableFrames();
            hub->getReceiveBufferedMs();
            std::this_thread::yield();
        }
    });

    std::thread capture ([&] {
        std::vector<float> mic (240);
        double phase = 0.0;
        long pushed = 0;
        while (! stop.load())
        {
            // Two 240-frame chunks match one 480-frame block, plus a head start of eight chunks.
            if (pushed < audioBlocks.load() * 2 + 8)
            {
                auto s = sineFrames (240, 200.0, 48000, phase, 0.2f);
                for (int i = 0; i < 240; ++i)
                    mic[(size_t) i] = s[(size_t) 2 * i];
                hub->pushStudioTalkbackMono (mic.data(), 240, 48000);
                ++pushed;
                if (pushed % 500 == 0)
                    hub->resetStudioTalkbackBuffer();
            }
            hub->consumeStudioTalkbackPeakDb();
            std::this_thread::yield();
        }
    });

    std::vector<float> left (blockSize), right (blockSize);
    bool rendered = false;
    AuxRoutingBuffers aux { true, left.data(), right.data(), &rendered };
    juce::AudioBuffer<float> buffer (2, blockSize);
    BlockOptions o;
    o.aux = &aux;
    o.localTalkback = true;
    o.remoteTalkbackActive = true;
    for (long b = 0; b < blocks; ++b)
    {
        buffer.clear();
        runBlock (*hub, buffer, false, o);
        // Flips the transport every 200 blocks, so the test covers both a running and a stopped
        // host.
        hub->setHostTransportRunning ((b / 200) % 2 == 0);
        for (int i = 0; i < blockSize; ++i)
            if (! std::isfinite (left[(size_t) i]) || std::abs (left[(size_t) i]) > 1.0f
                || ! std::isfinite (buffer.getSample (0, i)))
                badSamples.fetch_add (1);
        audioBlocks.store (b + 1);
        hub->consumeMeterPeaks();
    }
    stop.store (true);
    streaming.join();
    capture.join();
    EXPECT_EQ (badSamples.load(), 0);
}
