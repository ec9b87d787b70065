/*
 * Runs a ListenProcessor block by block through runBlock and checks what lands in its stream FIFO,
 * in the host buffer and in its getters. Most tests build a SendRig: block() feeds samples that
 * encode their own position, and popIndices() drains the FIFO back into positions, so lost,
 * repeated or reordered frames show up as wrong integers. With the network gate enabled, the epoch
 * tests flush for an epoch, mark capture ready with the same number, then run audio. Tests that
 * need fixed sample values fill a buffer themselves and pass the rig's aux in the options. The
 * last two tests cover the sample-rate setup and the static helpers.
 */
#include "HubTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace hub_test;

namespace {
// Sample values that name their position in the capture: i / 2^24 is exact in a float.
constexpr float indexScale = 1.0f / 16777216.0f;

// Keep a rig where it was built: aux holds a pointer to the rig's own rendered flag, and moving
// the rig would leave that pointer on the old object.
struct SendRig
{
    std::unique_ptr<ListenProcessor> hub = std::make_unique<ListenProcessor>();
    int captured = 0; // host samples processed so far
    AuxRoutingBuffers aux;
    // 8192 zeroed samples a side, four times the longest block run here (2048). Braces instead of
    // parentheses would make a vector with one element.
    std::vector<float> auxLeft = std::vector<float> (8192), auxRight = std::vector<float> (8192);
    bool rendered = false;

    explicit SendRig (double rate = 48000.0)
    {
        // Some tests run longer blocks than the 512 given here, up to 2048 samples in one call.
        hub->prepare (rate, 512);
        aux.streaming = true;
        aux.left = auxLeft.data();
        aux.right = auxRight.data();
        aux.talkbackRendered = &rendered;
    }

    // One block of index-coded input; returns the host output.
    juce::AudioBuffer<float> block (int n, BlockOptions o = {}, int channels = 2)
    {
        juce::AudioBuffer<float> buffer (channels, n);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample (c, i, (float) (captured + i) * indexScale);
        // Advances even when the hub queues nothing, so a dropped block leaves a gap in the
        // positions that popIndices() returns.
        captured += n;
        // Options that leave aux null get the rig's own; o is a copy, so the caller's options stay
        // as they were.
        if (o.aux == nullptr)
            o.aux = &aux;
        runBlock (*hub, buffer, false, o);
        return buffer;
    }

    // Empties the FIFO and decodes the left value of each interleaved frame. Decoding holds only
    // for frames sent at unity gain with the matrix off, as any scaling changes the encoded
    // position.
    std::vector<int> popIndices()
    {
        std::vector<int> out;
        std::vector<float> frames (2 * 4096);
        for (;;)
        {
            const int got = hub->popStreamSamples (frames.data(), 4096);
            if (got == 0)
                break;
            for (int i = 0; i < got; ++i)
                out.push_back ((int) std::lround (frames[(size_t) 2 * i] / indexScale));
        }
        return out;
    }
};

void expectConsecutive (const std::vector<int>& got, int first, int count)
{
    // A wrong size returns from here before the loop can index past the end of got.
    ASSERT_EQ ((int) got.size(), count);
    for (int i = 0; i < count; ++i)
        ASSERT_EQ (got[(size_t) i], first + i) << "frame " << i;
}
} // namespace

TEST (SendPath, WithoutTheGateEveryBlockIsQueued)
{
    SendRig rig;
    rig.block (512);
    rig.block (100);
    expectConsecutive (rig.popIndices(), 0, 612);
}

TEST (SendPath, GateClosedQueuesNothingHoweverLongAudioRuns)
{
    SendRig rig;
    rig.hub->setNetworkGateEnabled (true);
    rig.hub->flushSendBufferForEpoch (1);
    // 2000 blocks of 512 make 1,024,000 positions, still far below the 2^24 that the index coding
    // can hold.
    for (int i = 0; i < 2000; ++i)
        rig.block (512);
    EXPECT_EQ (rig.hub->getAvailableFrames(), 0);
    EXPECT_TRUE (rig.popIndices().empty());
}

TEST (SendPath, EpochFlushDropsExactlyTheStaleFrames)
{
    SendRig rig;
    rig.hub->setNetworkGateEnabled (true);
    rig.hub->flushSendBufferForEpoch (1);
    rig.hub->setNetworkCaptureReady (true, 1);
    rig.block (512);
    rig.block (512);

    rig.hub->flushSendBufferForEpoch (2); // reconnect: what epoch 1 queued is stale
    EXPECT_EQ (rig.hub->getAvailableFrames(), 0);
    rig.block (512); // not ready yet: not queued
    rig.hub->setNetworkCaptureReady (true, 2);
    rig.block (256);
    rig.block (256);
    EXPECT_EQ (rig.hub->getAvailableFrames(), 512);
    // Three blocks ran before capture became ready for epoch 2, so the first queued position is 3
    // * 512 = 1536.
    expectConsecutive (rig.popIndices(), 1536, 512);
}

TEST (SendPath, SessionNotStreamingQueuesNothing)
{
    SendRig rig;
    rig.hub->setNetworkGateEnabled (true);
    rig.hub->setNetworkCaptureReady (true, 1);
    rig.aux.streaming = false;
    rig.block (512);
    EXPECT_TRUE (rig.popIndices().empty());
}

TEST (SendPath, FullFifoKeepsTheOldestAndQueuesThePartThatFits)
{
    SendRig rig;
    // The FIFO holds one frame less than its size.
    const int capacity = ListenProcessor::programmeFifoSize - 1;
    while (rig.captured + 512 <= capacity)
        rig.block (512);
    // Needs capacity % 512 to be at least 300, or the block length turns negative. A remainder of
    // 511, for example, gives a block of 211.
    rig.block (capacity - rig.captured - 300); // leaves 300 free slots
    const int firstOfLast = rig.captured;

    BlockOptions louder;
    louder.streamGainDb = -12.0f;
    rig.block (512, louder);

    auto got = rig.popIndices();
    ASSERT_EQ ((int) got.size(), capacity);
    EXPECT_EQ (got.front(), 0);
    // Checking stops here because the 300 frames after this one carry the gain ramp and no longer
    // decode to positions.
    EXPECT_EQ (got[(size_t) firstOfLast - 1], firstOfLast - 1);

    // All 512 samples advanced the gain ramp: the next sample matches a hub whose FIFO had room.
    SendRig reference;
    // The 20 ms ramp lasts 960 samples at 48 kHz, so 512 samples end partway through it. Had the
    // full hub advanced by just the 300 queued frames, its next gain would differ.
    reference.block (512, louder);
    reference.popIndices();
    // Expects an empty FIFO, otherwise the pop would return an older frame instead of the probe
    // sample.
    auto nextSample = [] (SendRig& r) {
        juce::AudioBuffer<float> one (2, 1);
        one.setSample (0, 0, 0.5f);
        one.setSample (1, 0, 0.5f);
        BlockOptions o;
        o.streamGainDb = -12.0f;
        o.aux = &r.aux;
        runBlock (*r.hub, one, false, o);
        float frame[2] {};
        EXPECT_EQ (r.hub->popStreamSamples (frame, 1), 1);
        return frame[0];
    };
    EXPECT_EQ (nextSample (rig), nextSample (reference));
}

TEST (SendPath, GainAndMatrixReachTheStreamOnlyAndMuteTheHostOnly)
{
    SendRig rig;
    juce::AudioBuffer<float> buffer (2, 2048);
    BlockOptions o;
    o.aux = &rig.aux;
    o.streamGainDb = -6.0f;
    o.monitorMode = 3; // side signal
    o.localMute = true;
    for (int i = 0; i < 2048; ++i)
    {
        buffer.setSample (0, i, 0.8f);
        buffer.setSample (1, i, 0.2f);
    }
    runBlock (*rig.hub, buffer, false, o); // the gain ramps in from 0 dB over 20 ms
    // The first run wrote the muted output into the same buffer, so the input must be filled
    // again. By the second run the gain ramp (960 samples) has settled.
    for (int i = 0; i < 2048; ++i)
    {
        buffer.setSample (0, i, 0.8f);
        buffer.setSample (1, i, 0.2f);
    }
    runBlock (*rig.hub, buffer, false, o);

    EXPECT_EQ (buffer.getSample (0, 2047), 0.0f) << "local mute silences the host output";
    std::vector<float> frames (2 * 4096);
    ASSERT_EQ (rig.hub->popStreamSamples (frames.data(), 4096), 4096);
    const float g = std::pow (10.0f, -6.0f / 20.0f);
    // Side is (0.8 - 0.2) / 2 = 0.3 on the left and its negative on the right; -6 dB scales it to
    // about 0.150.
    EXPECT_NEAR (frames[2 * 4095], g * 0.3f, 1e-5f);
    EXPECT_NEAR (frames[2 * 4095 + 1], -g * 0.3f, 1e-5f);
}

TEST (SendPath, MuteGlidesOverTwelveMilliseconds)
{
    SendRig rig;
    juce::AudioBuffer<float> buffer (2, 1024);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1024; ++i)
            buffer.setSample (c, i, 0.5f);
    BlockOptions muted;
    muted.localMute = true;
    muted.aux = &rig.aux;
    runBlock (*rig.hub, buffer, false, muted);
    // The glide is linear over 576 samples at 48 kHz: sample 300 is at 0.5 * 275 / 576, about
    // 0.239.
    EXPECT_GT (buffer.getSample (0, 300), 0.2f);
    EXPECT_EQ (buffer.getSample (0, 576), 0.0f);
    float most = 0.0f;
    for (int i = 1; i < 1024; ++i)
        most = std::max (most, std::abs (buffer.getSample (0, i) - buffer.getSample (0, i - 1)));
    // A hard cut would show as a step of 0.5; the glide moves about 0.00087 per sample.
    EXPECT_LT (most, 0.5f / 576 + 1e-5f);
}

TEST (SendPath, MonoHostBufferSendsBothSides)
{
    SendRig rig;
    juce::AudioBuffer<float> mono (1, 64);
    for (int i = 0; i < 64; ++i)
        mono.setSample (0, i, 0.25f);
    BlockOptions o;
    o.aux = &rig.aux;
    runBlock (*rig.hub, mono, false, o);
    float frames[128] {};
    ASSERT_EQ (rig.hub->popStreamSamples (frames, 64), 64);
    // The last two values are the left and right of frame 63.
    EXPECT_EQ (frames[126], 0.25f);
    EXPECT_EQ (frames[127], 0.25f);
}

TEST (SendPath, NonFiniteHostSamplesAreZeroedEverywhere)
{
    SendRig rig;
    juce::AudioBuffer<float> buffer (2, 8);
    buffer.clear();
    buffer.setSample (0, 2, std::numeric_limits<float>::quiet_NaN());
    buffer.setSample (1, 3, -std::numeric_limits<float>::infinity());
    buffer.setSample (0, 4, 0.5f);
    BlockOptions o;
    o.aux = &rig.aux;
    runBlock (*rig.hub, buffer, false, o);
    EXPECT_EQ (buffer.getSample (0, 2), 0.0f);
    EXPECT_EQ (buffer.getSample (1, 3), 0.0f);
    float frames[16] {};
    ASSERT_EQ (rig.hub->popStreamSamples (frames, 8), 8);
    // Sample i of channel c sits at 2 * i + c: left 2 is at 4, right 3 at 7, left 4 at 8.
    EXPECT_EQ (frames[4], 0.0f);
    EXPECT_EQ (frames[7], 0.0f);
    EXPECT_EQ (frames[8], 0.5f);
    auto peaks = rig.hub->consumeMeterPeaks();
    // The peak is the finite 0.5, so the infinity did not reach the meter.
    EXPECT_NEAR (peaks.inputDb, -6.02f, 0.01f);
}

TEST (SendPath, BypassedAndOfflineBlocksQueueNothing)
{
    SendRig rig;
    BlockOptions bypassed;
    bypassed.bypassed = true;
    rig.block (512, bypassed);
    BlockOptions offline;
    offline.nonRealtime = true;
    rig.block (512, offline);
    EXPECT_TRUE (rig.popIndices().empty());
    EXPECT_FALSE (rig.rendered);
}

TEST (SendPath, PopStreamSamplesRefusesBadArguments)
{
    SendRig rig;
    rig.block (16);
    float frames[32] {};
    EXPECT_EQ (rig.hub->popStreamSamples (nullptr, 16), 0);
    EXPECT_EQ (rig.hub->popStreamSamples (frames, 0), 0);
    EXPECT_EQ (rig.hub->popStreamSamples (frames, -5), 0);
    // The refused calls consumed nothing, as all 16 frames are still there.
    EXPECT_EQ (rig.hub->popStreamSamples (frames, 16), 16);
}

TEST (SendPath, LastProcessTimeTracksTheAudioCallback)
{
    SendRig rig;
    EXPECT_EQ (rig.hub->getLastProcessMs(), 0.0);
    const double before = juce::Time::getMillisecondCounterHiRes();
    rig.block (64);
    EXPECT_GE (rig.hub->getLastProcessMs(), before);
}

TEST (HubSetup, RampsFollowTheHostRateAndBadRatesFallBackTo48k)
{
    struct Row
    {
        double rate;
        double expectedRate;
        // 0.012 * rate in whole samples: 44100 gives 529.2, hence 529. The first silent sample is
        // at muteSteps - 1, since the first sample already takes one step down.
        int muteSteps; // 12 ms
    };
    const Row rows[] = { { 44100, 44100, 529 }, { 48000, 48000, 576 }, { 96000, 96000, 1152 }, { 0.0, 48000, 576 }, { -44100, 48000, 576 }, { std::numeric_limits<double>::quiet_NaN(), 48000, 576 } };
    for (const auto& row : rows)
    {
        SendRig rig (row.rate);
        EXPECT_EQ (rig.hub->getHostSampleRate(), row.expectedRate);
        juce::AudioBuffer<float> buffer (1, 2000);
        for (int i = 0; i < 2000; ++i)
            buffer.setSample (0, i, 1.0f);
        BlockOptions muted;
        muted.localMute = true;
        muted.aux = &rig.aux;
        runBlock (*rig.hub, buffer, false, muted);
        EXPECT_GT (buffer.getSample (0, row.muteSteps - 2), 0.0f) << row.rate;
        EXPECT_EQ (buffer.getSample (0, row.muteSteps - 1), 0.0f) << row.rate;
    }
}

TEST (HubSetup, MonitorMatrixAndDecibels)
{
    struct Row
    {
        int mode;
        float l, r;
    };
    // Modes 1 and 2 both give the mean, (0.6 + 0.2) / 2 = 0.4, and mode 3 gives half the
    // difference. The unlisted mode 7 passes stereo through like mode 0.
    const Row rows[] = { { 0, 0.6f, 0.2f }, { 1, 0.4f, 0.4f }, { 2, 0.4f, 0.4f }, { 3, 0.2f, -0.2f }, { 7, 0.6f, 0.2f } };
    for (const auto& row : rows)
    {
        float l = 0, r = 0;
        ListenProcessor::applyMonitorMatrix (0.6f, 0.2f, row.mode, l, r);
        EXPECT_FLOAT_EQ (l, row.l) << row.mode;
        EXPECT_FLOAT_EQ (r, row.r) << row.mode;
    }
    EXPECT_EQ (ListenProcessor::linearToDb (0.0f), -100.0f);
    EXPECT_EQ (ListenProcessor::linearToDb (0.00001f), -100.0f);
    EXPECT_EQ (ListenProcessor::linearToDb (std::numeric_limits<float>::quiet_NaN()), -100.0f);
    // A factor of 100 is +40 dB, held to the top of the scale at 18; the bottom is -100, which
    // also stands in for zero and NaN.
    EXPECT_EQ (ListenProcessor::linearToDb (100.0f), 18.0f);
    EXPECT_NEAR (ListenProcessor::linearToDb (0.5f), -6.0206f, 1e-3f);

    // Starts below any real peak so that 0.3 replaces it; the smaller value and the NaN must then
    // leave it alone.
    std::atomic<float> peak { -1.0f };
    ListenProcessor::updateAtomicMax (peak, 0.3f);
    ListenProcessor::updateAtomicMax (peak, 0.1f);
    ListenProcessor::updateAtomicMax (peak, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (peak.load(), 0.3f);
}
