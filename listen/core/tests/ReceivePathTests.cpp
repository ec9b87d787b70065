/*
 * Pushes stereo frames into a hub's receive queue, runs host blocks, and checks the queue's fill
 * and the samples that come out. A table fixes when playback starts and when a surplus is trimmed;
 * the tests after it cover rates, bad samples, meters, gain and smooth output. Fills count source
 * frames while block lengths count host samples, so the two differ whenever the rates do. Pushing
 * and playing share one thread, so the order of calls decides what a block finds in the queue.
 */
#include "HubTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace hub_test;

namespace {
std::unique_ptr<ListenProcessor> makeHub (double rate, int targetMs)
{
    auto hub = std::make_unique<ListenProcessor>();
    hub->prepare (rate, 512);
    hub->setReceiveTargetBufferMs (targetMs);
    return hub;
}

// Runs a single host sample, the smallest step that makes the hub look at its queue. It may still
// take a few frames, hence the margins of 3 in the threshold tests.
float receiveOne (ListenProcessor& hub, const BlockOptions& o = {})
{
    std::vector<float> l;
    receive (hub, 1, 1, l, nullptr, o);
    return l[0];
}

// Keeps a receive hub fed at the source rate while the host runs blocks; records channel 0.
struct StreamDriver
{
    ListenProcessor& hub;
    double hostRate;
    double sourceRate;
    // Carried from feed to feed, so the sine continues without a jump of its own that a click
    // check would pick up.
    double phase = 0.0;
    double owed = 0.0;

    void feed (int hostSamples)
    {
        // Keeps the fraction of a frame for the next call. With 44100 into 48000, a block of 512
        // needs 470.4 frames: 470 are pushed and 0.4 stays owed, so the third block gets 471.
        // Dropping the fraction would slowly drain the queue.
        owed += hostSamples * sourceRate / hostRate;
        const int frames = (int) owed;
        owed -= frames;
        auto v = sineFrames (frames, 440.0 * sourceRate / sourceRate, sourceRate, phase);
        hub.pushReceivedSamples (v.data(), frames, sourceRate);
    }

    // Feeds before each block, as a live stream would. Whole blocks are run, so 48000 samples in
    // blocks of 512 become 94 blocks, or 48128 samples. With producing off, the hub lives on what
    // is queued.
    void run (int hostSamples, int blockSize, std::vector<float>& out, bool producing = true)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int done = 0; done < hostSamples; done += blockSize)
        {
            if (producing)
                feed (blockSize);
            buffer.clear();
            runBlock (hub, buffer, true);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
        }
    }
};
} // namespace

// Start and trim thresholds come from the target in milliseconds, counted in source frames.
struct ThresholdRow
{
    // The last three fields are fills in source frames: where playback starts, the largest fill
    // that is left alone, and what a trim leaves. For 48000 and 140 ms, the start is 60 % or 84
    // ms, 4032 frames; the limit is 790 ms, 37920 frames; and 140 ms, 6720 frames, are kept. At 60
    // ms, 60 % would be 36 ms, so the 40 ms floor gives 1920.
    double rate;
    int requestedMs;
    int start;
    int high;
    int keep;
};

class ReceiveThresholds : public ::testing::TestWithParam<ThresholdRow>
{
};

TEST_P (ReceiveThresholds, PlaybackStartsAtTheStartFill)
{
    const auto row = GetParam();
    auto hub = makeHub (row.rate, row.requestedMs);
    auto frames = constantFrames (row.start, 0.5f, 0.5f);

    // One frame short of the start fill, so that the single frame pushed later is what tips it
    // over.
    hub->pushReceivedSamples (frames.data(), row.start - 1, row.rate);
    EXPECT_EQ (receiveOne (*hub), 0.0f);
    EXPECT_EQ (hub->getReceiveBufferedFrames(), row.start - 1) << "nothing is taken before the start fill";

    hub->pushReceivedSamples (frames.data(), 1, row.rate);
    EXPECT_GT (receiveOne (*hub), 0.0f);
}

TEST_P (ReceiveThresholds, OverflowIsTrimmedToTheTarget)
{
    const auto row = GetParam();
    // The FIFO holds one frame fewer than its size, which FullFifoKeepsTheOldestFrames confirms by
    // popping it empty.
    const int capacity = ListenProcessor::programmeFifoSize - 1;
    // With such a limit no push can ever exceed it, so the trim checks below would have nothing to
    // test.
    if (row.high + 1 > capacity)
    {
        // The limit lies beyond the FIFO: a full FIFO plays on untrimmed.
        auto full = makeHub (row.rate, row.requestedMs);
        auto frames = constantFrames (capacity, 0.5f, 0.5f);
        full->pushReceivedSamples (frames.data(), capacity, row.rate);
        receiveOne (*full);
        EXPECT_GE (full->getReceiveBufferedFrames(), capacity - 3);
        return;
    }

    auto atHigh = makeHub (row.rate, row.requestedMs);
    auto frames = constantFrames (row.high + 1, 0.5f, 0.5f);
    atHigh->pushReceivedSamples (frames.data(), row.high, row.rate);
    receiveOne (*atHigh);
    EXPECT_GE (atHigh->getReceiveBufferedFrames(), row.high - 3) << "a fill at the limit stays";

    // A new hub, because the one above has already played and lost frames, and this check depends
    // on a fill of exactly one frame over the limit.
    auto above = makeHub (row.rate, row.requestedMs);
    above->pushReceivedSamples (frames.data(), row.high + 1, row.rate);
    receiveOne (*above);
    EXPECT_LE (above->getReceiveBufferedFrames(), row.keep);
    // The lower bound catches a trim that throws away more than the surplus.
    EXPECT_GE (above->getReceiveBufferedFrames(), row.keep - 3);
}

INSTANTIATE_TEST_SUITE_P (
    Rates, ReceiveThresholds,
    ::testing::Values (
        // 60 ms: 40 ms start floor; 140 ms: start at 60 %; 2000 ms: 380 ms ceiling, trim at 2.2 x target.
        ThresholdRow { 44100, 60, 1764, 31311, 2646 },
        ThresholdRow { 44100, 140, 3704, 34839, 6174 },
        ThresholdRow { 44100, 2000, 16758, 194040, 88200 },
        ThresholdRow { 48000, 60, 1920, 34080, 2880 },
        ThresholdRow { 48000, 140, 4032, 37920, 6720 },
        ThresholdRow { 48000, 2000, 18240, 211200, 96000 },
        ThresholdRow { 96000, 60, 3840, 68160, 5760 },
        ThresholdRow { 96000, 140, 8064, 75840, 13440 },
        ThresholdRow { 96000, 2000, 36480, 422400, 192000 },
        // Requests outside 60..2000 ms are clamped.
        ThresholdRow { 48000, 10, 1920, 34080, 2880 },
        ThresholdRow { 48000, 5000, 18240, 211200, 96000 }));

// After a trim, the hub must wait before it trims again, even if the queue is over the limit
// throughout. The test keeps it there and finds the block in which the second trim comes.
TEST (ReceivePath, SecondTrimWaitsForTheHoldOff)
{
    auto hub = makeHub (48000, 140);
    auto frames = constantFrames (40000, 0.5f, 0.5f);
    std::vector<float> out;
    hub->pushReceivedSamples (frames.data(), 6720, 48000);
    receive (*hub, 512, 512, out); // playing

    // About 6208 frames are left after the first block, so this brings the fill to roughly 39208,
    // over the limit of 37920.
    hub->pushReceivedSamples (frames.data(), 33000, 48000);
    receive (*hub, 512, 512, out);
    ASSERT_LE (hub->getReceiveBufferedFrames(), 6720) << "first trim";

    // Overflowing again at once, and kept above the limit: 23 more blocks (11776 samples)
    // lie inside the 12000-sample hold-off, the 24th does not.
    hub->pushReceivedSamples (frames.data(), 33000, 48000);
    for (int block = 0; block < 23; ++block)
    {
        // Replaces the 512 frames each block plays, so the fill stays over the limit for the whole
        // wait.
        hub->pushReceivedSamples (frames.data(), 512, 48000);
        receive (*hub, 512, 512, out);
        ASSERT_GT (hub->getReceiveBufferedFrames(), 37920) << "no trim within 250 ms, block " << block;
    }
    hub->pushReceivedSamples (frames.data(), 512, 48000);
    receive (*hub, 512, 512, out);
    EXPECT_LE (hub->getReceiveBufferedFrames(), 6720);
    // Starts at sample 300 to leave out the rise at the start of playback.
    EXPECT_LT (largestStep (out, 300), 0.01f) << "a constant signal stays constant across trims";
}

// A trim skips ahead in the sine, which would show as a jump in the output if the two positions
// were not blended.
TEST (ReceivePath, TrimIsCrossfadedNotCut)
{
    auto hub = makeHub (48000, 140);
    StreamDriver driver { *hub, 48000, 48000 };
    std::vector<float> out;
    driver.run (48000, 480, out);
    // A burst the size of the trim level arrives at once.
    auto burst = sineFrames (40000, 440.0, 48000, driver.phase);
    // The burst takes its phase from the driver, so the queued signal has no break and a step in
    // the output can only come from the trim.
    hub->pushReceivedSamples (burst.data(), 40000, 48000);
    const size_t trimAt = out.size();
    driver.run (9600, 480, out);
    EXPECT_LE (hub->getReceiveBufferedFrames(), 8000);
    EXPECT_LT (largestStep (out, trimAt), clickLimit (48000));
}

// Tells two idle states apart: a bypassed block leaves the queue for later, while a block with
// streaming off throws it away.
TEST (ReceivePath, BypassedBlockKeepsTheQueueAndStreamingOffEmptiesIt)
{
    auto hub = makeHub (48000, 140);
    auto frames = constantFrames (1000, 0.5f, 0.5f);
    hub->pushReceivedSamples (frames.data(), 1000, 48000);

    BlockOptions bypassed;
    bypassed.bypassed = true;
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    // A lone marker sample; a block that cleared or wrote the buffer would change it.
    buffer.setSample (0, 10, 0.3f);
    runBlock (*hub, buffer, true, bypassed);
    EXPECT_EQ (hub->getReceiveBufferedFrames(), 1000);
    EXPECT_EQ (buffer.getSample (0, 10), 0.3f) << "an idle block leaves the buffer alone";

    BlockOptions stopped;
    stopped.streaming = false;
    runBlock (*hub, buffer, true, stopped);
    EXPECT_EQ (hub->getReceiveBufferedFrames(), 0);
    EXPECT_EQ (hub->getReceiveBufferedMs(), 0);
}

TEST (ReceivePath, MonoHostBufferGetsTheAverage)
{
    auto hub = makeHub (48000, 60);
    auto frames = constantFrames (4000, 0.6f, 0.2f);
    hub->pushReceivedSamples (frames.data(), 4000, 48000);
    juce::AudioBuffer<float> mono (1, 600);
    mono.clear();
    runBlock (*hub, mono, true);
    // The average of 0.6 and 0.2 is 0.4. The last sample is used because the start of the block is
    // still fading in.
    EXPECT_NEAR (mono.getSample (0, 599), 0.4f, 1e-5f);
}

TEST (ReceivePath, PhaseAdvancesBySourceOverHostRate)
{
    // 44.1 kHz stream on a 48 kHz host, kept at its target: 0.91875 source frames per host sample.
    auto hub = makeHub (48000, 300);
    auto frames = constantFrames (13230, 0.5f, 0.5f);
    hub->pushReceivedSamples (frames.data(), 13230, 44100);

    std::vector<float> out;
    receive (*hub, 480, 480, out);
    const int before = hub->getReceiveBufferedFrames();
    for (int block = 0; block < 100; ++block)
    {
        // Each block uses 480 x 0.91875 = 441 frames, just what is pushed, so the fill must hold
        // still. Reading one frame per host sample would lose 39 frames a block, 3900 over the
        // run.
        hub->pushReceivedSamples (frames.data(), 441, 44100);
        receive (*hub, 480, 480, out);
    }
    EXPECT_NEAR (hub->getReceiveBufferedFrames(), before, 2);
}

// Both rates are 48000, so output positions match source positions and the bad stretch from 2000
// to 2099 can be looked up directly.
TEST (ReceivePath, NonFiniteReceivedSamplesPlayAsSilence)
{
    auto hub = makeHub (48000, 60);
    auto frames = constantFrames (4000, 0.5f, 0.5f);
    for (int i = 2000; i < 2100; ++i)
    {
        frames[(size_t) 2 * i] = std::numeric_limits<float>::quiet_NaN();
        frames[(size_t) 2 * i + 1] = std::numeric_limits<float>::infinity();
    }
    hub->pushReceivedSamples (frames.data(), 4000, 48000);
    std::vector<float> l, r;
    receive (*hub, 3000, 512, l, &r);
    for (size_t i = 0; i < l.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (l[i]) && std::isfinite (r[i])) << i;
        ASSERT_LE (std::abs (l[i]), 0.5f + 1e-6f);
    }
    // Stays ten samples inside the bad stretch, as samples at its edges may mix with good
    // neighbours.
    EXPECT_LT (largestAbs (l, 2010, 2090), 1e-6f);
}

TEST (ReceivePath, SampleRatesOutsideTheRangeAreIgnored)
{
    struct Row
    {
        double rate;
        bool accepted;
    };
    const Row rows[] = { { 7999.0, false }, { 8000.0, true }, { 384000.0, true }, { 384001.0, false }, { std::numeric_limits<double>::quiet_NaN(), false }, { std::numeric_limits<double>::infinity(), false }, { -48000.0, false }, { 0.0, false } };
    for (const auto& row : rows)
    {
        // The long target sets a high start fill, so the frames pushed at 44100 wait in the queue
        // and can be measured.
        auto hub = makeHub (48000, 2000);
        auto frames = constantFrames (4410, 0.5f, 0.5f);
        hub->pushReceivedSamples (frames.data(), 4409, 44100);
        // The last frame brings the rate under test. An accepted rate then applies to the whole
        // queue, so the fill in milliseconds shows whether it was taken.
        hub->pushReceivedSamples (frames.data(), 1, row.rate);
        receiveOne (*hub); // below the start fill: measures without consuming
        // 4410 frames are 551 ms at 8000 and 11 ms at 384000, but 100 ms at the earlier 44100 if
        // the new rate is ignored. The division is skipped for refused rates, which include zero
        // and NaN.
        const int expectedMs = row.accepted ? (int) std::lround (4410.0 / row.rate * 1000.0) : 100;
        EXPECT_EQ (hub->getReceiveBufferedMs(), expectedMs) << row.rate;
    }
}

// When the queue is full, new frames are dropped and the queued ones stay.
TEST (ReceivePath, FullFifoKeepsTheOldestFrames)
{
    auto hub = makeHub (48000, 140);
    const int capacity = ListenProcessor::programmeFifoSize - 1;
    std::vector<float> frames ((size_t) 2 * 70000);
    int next = 0;
    while (next < capacity + 5000)
    {
        // Each frame carries its own index, so the values popped show which frames survived and in
        // what order. A float holds whole numbers exactly up to 16777216.
        for (int i = 0; i < 70000; ++i)
            frames[(size_t) 2 * i] = frames[(size_t) 2 * i + 1] = (float) (next + i);
        hub->pushReceivedSamples (frames.data(), 70000, 48000);
        next += 70000;
    }
    EXPECT_EQ (hub->getReceiveBufferedFrames(), capacity);
    float l = 0, r = 0;
    for (int i = 0; i < capacity; ++i)
    {
        ASSERT_TRUE (hub->popOneRxFrame (l, r));
        ASSERT_EQ (l, (float) i);
    }
    EXPECT_FALSE (hub->popOneRxFrame (l, r));
}

// A peak is handed out once; NaN then stands for no new reading, which a level in dB could not
// express.
TEST (ReceivePath, MetersReportOnceThenNothingNew)
{
    auto hub = makeHub (48000, 60);
    auto first = hub->consumeMeterPeaks();
    EXPECT_TRUE (std::isnan (first.inputDb) && std::isnan (first.outputDb));
    EXPECT_TRUE (std::isnan (hub->consumeMeterPeaks().inputDb));

    auto frames = constantFrames (4000, 0.5f, 0.5f);
    hub->pushReceivedSamples (frames.data(), 4000, 48000);
    BlockOptions quieter;
    quieter.streamGainDb = -6.0f;
    std::vector<float> out;
    receive (*hub, 1000, 500, out, nullptr, quieter); // gain ramp and fade-in
    // Throws away the peaks from the ramp, so the next reading covers steady signal only.
    hub->consumeMeterPeaks();
    receive (*hub, 1000, 500, out, nullptr, quieter);
    auto peaks = hub->consumeMeterPeaks();
    // A level of 0.5 is -6.02 dB. The input is metered before the stream gain and the output after
    // it, which adds the -6 dB.
    EXPECT_NEAR (peaks.inputDb, -6.02f, 0.05f);
    EXPECT_NEAR (peaks.outputDb, -12.02f, 0.05f);
    EXPECT_TRUE (std::isnan (hub->consumeMeterPeaks().outputDb));
}

TEST (ReceivePath, StreamGainAndMuteRampInstead)
{
    auto hub = makeHub (48000, 60);
    auto frames = constantFrames (20000, 0.5f, 0.5f);
    hub->pushReceivedSamples (frames.data(), 20000, 48000);
    std::vector<float> out;
    receive (*hub, 2400, 480, out);
    BlockOptions muted;
    muted.localMute = true;
    const size_t at = out.size();
    receive (*hub, 960, 480, out, nullptr, muted);
    // Allows the step of a straight ramp from 0.5 to 0 over 576 samples, about 0.0009 each. The
    // 960 samples played are longer than that, so the last one must be exactly 0.
    EXPECT_LT (largestStep (out, at), 0.5f / 576 + 1e-4f);
    EXPECT_EQ (out.back(), 0.0f);
}

//==============================================================================
// Edges that must end in a fade, never a click.

TEST (ReceiveContinuity, BlockSizesOneAndLargeStayClickFree)
{
    for (int blockSize : { 1, 8192 })
    {
        auto hub = makeHub (48000, 300);
        StreamDriver driver { *hub, 48000, 48000 };
        std::vector<float> out;
        driver.run (8192 * 12, blockSize, out);
        EXPECT_LT (largestStep (out), clickLimit (48000)) << blockSize;
        // Silence would pass the step check too, so the end of the run must still carry signal.
        EXPECT_GT (largestAbs (out, out.size() - 4800), 0.45f) << "still playing, block size " << blockSize;
    }
}

// Runs the queue dry in the middle of playback. The output has to fade, stay silent, and start
// again once enough is queued.
TEST (ReceiveContinuity, StalledProducerFadesOutAndRebuffers)
{
    auto hub = makeHub (48000, 140);
    StreamDriver driver { *hub, 48000, 48000 };
    std::vector<float> out;
    driver.run (48000, 512, out);
    driver.run (48000 * 3, 512, out, false); // the streaming thread stalls for 3 s
    const size_t resume = out.size();
    // Looks at the last second of the stall only, well after the queue has run out.
    EXPECT_EQ (largestAbs (out, resume - 48000), 0.0f) << "silence after the fade";
    driver.run (48000, 512, out);
    EXPECT_LT (largestStep (out), clickLimit (48000));
    EXPECT_GT (largestAbs (out, out.size() - 4800), 0.45f) << "playing again";
}

TEST (ReceiveContinuity, SourceRateChangeMidStream)
{
    auto hub = makeHub (48000, 200);
    StreamDriver driver { *hub, 48000, 48000 };
    std::vector<float> out;
    driver.run (48000, 480, out);
    // The next feed uses the new rate at once, while frames from the old rate may still be queued.
    driver.sourceRate = 44100;
    driver.run (48000 * 2, 480, out);
    driver.sourceRate = 96000;
    driver.run (48000 * 2, 480, out);
    // Frames queued before a change play at the new rate (one rate per queue): the pitch
    // may double for a moment, but nothing jumps.
    EXPECT_LT (largestStep (out), clickLimit (24000));
    EXPECT_GT (largestAbs (out, out.size() - 4800), 0.45f);
}

TEST (ReceiveContinuity, HostRateChangeRestartsWithAFadeIn)
{
    auto hub = makeHub (48000, 140);
    StreamDriver driver { *hub, 48000, 48000 };
    std::vector<float> before;
    driver.run (48000, 512, before);

    hub->prepare (96000, 512);
    // The driver must follow the hub's new rate; a block of 512 now needs 256 source frames in
    // place of 512.
    driver.hostRate = 96000;
    std::vector<float> after;
    driver.run (96000, 512, after);
    // The first feed is far below the start fill, so sound in the first sample could only come
    // from frames that survived prepare.
    EXPECT_EQ (after[0], 0.0f) << "what was queued at the old rate is dropped";
    EXPECT_LT (largestStep (after), clickLimit (96000));
    EXPECT_GT (largestAbs (after, after.size() - 9600), 0.45f);
}

TEST (ReceiveContinuity, FlushWhilePlayingFadesOut)
{
    auto hub = makeHub (48000, 140);
    StreamDriver driver { *hub, 48000, 48000 };
    std::vector<float> out;
    driver.run (48000, 512, out);
    // Empties the queue between two blocks, while sound is playing. The run after it is long
    // enough to cover the fade, the refill and the new start.
    hub->resetReceiveBuffer();
    driver.run (24000, 512, out);
    EXPECT_LT (largestStep (out), clickLimit (48000));
}
