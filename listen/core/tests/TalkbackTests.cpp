/*
 * Drives a ListenProcessor with constant-level audio and checks what leaves its two talkback
 * paths. Remote talkers are pushed into per-seat slots, and rendered blocks mix them into the host
 * or auxiliary output. The studio microphone is pushed as mono and leaves either through the send
 * stream, block by block, or through idle pulls that need no block at all. Both paths hold audio
 * back until a start amount is queued, so the push sizes and the number of frames rendered
 * afterwards belong together. Each test works on freshly built hubs, so no state carries over
 * between tests.
 */
#include "HubTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace hub_test;

namespace {
std::unique_ptr<ListenProcessor> makeHub (double rate = 48000.0)
{
    auto hub = std::make_unique<ListenProcessor>();
    hub->prepare (rate, 512);
    return hub;
}

// Levels differ per slot, from 0.004 in slot 0 to 0.064 in slot 15, so a missing talker shifts the
// sum by a known amount. Sixteen slots add up to 0.004 * 136 = 0.544, which stays below full
// scale.
float slotLevel (int slot) { return 0.004f * (float) (slot + 1); }

// Right carries half of left, so swapped or merged channels show. The frame count has to reach
// 4080 (85 ms at 48000 Hz) for a slot to start, and has to outlast the frames rendered later, or
// the talkers fade out before the last sample is checked.
void pushAllTalkers (ListenProcessor& hub, int frames)
{
    for (int slot = 0; slot < ListenProcessor::numTalkbackSlots; ++slot)
    {
        auto f = constantFrames (frames, slotLevel (slot), 0.5f * slotLevel (slot));
        hub.pushTalkbackSamplesForPeer ((uint8_t) slot, f.data(), frames, 48000);
    }
}

float sumOfLevels()
{
    float s = 0.0f;
    for (int slot = 0; slot < ListenProcessor::numTalkbackSlots; ++slot)
        s += slotLevel (slot);
    return s;
}

float gainOf (float db) { return std::pow (10.0f, db / 20.0f); }
} // namespace

TEST (Talkback, SixteenTalkersMixWithTheTalkbackGainInTheReceiveRole)
{
    for (float db : { 0.0f, -6.0f, -24.0f, 6.0f })
    {
        auto hub = makeHub();
        pushAllTalkers (*hub, 6000);
        BlockOptions o;
        o.localTalkback = true;
        o.talkbackGainDb = db;
        std::vector<float> l, r;
        receive (*hub, 2048, 512, l, &r, o); // no programme: only talkback is heard
        // At +6 dB this expects 1.995 * 0.544 = 1.085, above full scale, while
        // MixIsLimitedToFullScale expects exactly 1.0 at the default gain. Both hold only if the
        // limit acts on the sum before this gain.
        EXPECT_NEAR (l.back(), gainOf (db) * sumOfLevels(), 1e-4f) << db;
        EXPECT_NEAR (r.back(), gainOf (db) * 0.5f * sumOfLevels(), 1e-4f) << db;
        EXPECT_TRUE (hub->areTalkbackSlotsActive());
    }
}

TEST (Talkback, SixteenTalkersReachTheAuxiliaryOutputInTheSendRole)
{
    auto hub = makeHub();
    pushAllTalkers (*hub, 6000);
    std::vector<float> left (512), right (512);
    bool rendered = false;
    AuxRoutingBuffers aux { true, left.data(), right.data(), &rendered };
    BlockOptions o;
    o.aux = &aux;
    o.talkbackGainDb = -6.0f;
    juce::AudioBuffer<float> buffer (2, 512);
    for (int b = 0; b < 4; ++b)
    {
        // Silent input means that a non-zero sample in the host buffer could come only from
        // talkback.
        buffer.clear();
        runBlock (*hub, buffer, false, o);
    }
    EXPECT_TRUE (rendered);
    EXPECT_NEAR (left[511], gainOf (-6.0f) * sumOfLevels(), 1e-4f);
    EXPECT_NEAR (right[511], gainOf (-6.0f) * 0.5f * sumOfLevels(), 1e-4f);
    EXPECT_EQ (buffer.getSample (0, 511), 0.0f) << "without local talkback the host output stays dry";

    o.localTalkback = true;
    juce::AudioBuffer<float> mono (1, 512);
    mono.clear();
    runBlock (*hub, mono, false, o);
    // A mono host gets the average of both sides: (1 + 0.5) / 2 = 0.75 of the left sum.
    EXPECT_NEAR (mono.getSample (0, 511), gainOf (-6.0f) * 0.75f * sumOfLevels(), 1e-4f);
}

TEST (Talkback, MixIsLimitedToFullScale)
{
    auto hub = makeHub();
    for (int slot = 0; slot < ListenProcessor::numTalkbackSlots; ++slot)
    {
        // Sixteen talkers at 0.3 would add up to 4.8; opposite signs check the upper and the lower
        // limit together.
        auto f = constantFrames (6000, 0.3f, -0.3f);
        hub->pushTalkbackSamplesForPeer ((uint8_t) slot, f.data(), 6000, 48000);
    }
    BlockOptions o;
    o.localTalkback = true;
    std::vector<float> l, r;
    receive (*hub, 2048, 512, l, &r, o);
    EXPECT_FLOAT_EQ (l.back(), 1.0f);
    EXPECT_FLOAT_EQ (r.back(), -1.0f);
}

TEST (Talkback, SeatsBeyondTheSlotsLandInSlotZero)
{
    auto hub = makeHub();
    auto f = constantFrames (100, 0.1f, 0.1f);
    // Seat 20 must fall back to slot 0 and not wrap around, which would give slot 4 with sixteen
    // slots.
    hub->pushTalkbackSamplesForPeer (20, f.data(), 100, 48000);
    EXPECT_EQ (hub->getTalkbackSlot (0).getBufferedFrames(), 100);
    hub->pushTalkbackSamples (f.data(), 50, 48000);
    EXPECT_EQ (hub->getTalkbackSlot (0).getBufferedFrames(), 150);
    EXPECT_TRUE (hub->hasAnyTalkbackQueued());
    EXPECT_EQ (hub->getTalkbackBufferedFrames(), 150);
}

TEST (Talkback, SlotStartsAt85MsAndTrimsAbove420Ms)
{
    auto hub = makeHub();
    BlockOptions o;
    o.localTalkback = true;
    auto f = constantFrames (20161, 0.2f, 0.2f);

    // 85 ms at 48000 Hz is 4080 frames, so this push is one short and the slot stays silent. The
    // single frame below completes it, which also shows that the silent render took nothing from
    // the queue.
    hub->pushTalkbackSamplesForPeer (3, f.data(), 4079, 48000);
    std::vector<float> l;
    receive (*hub, 1, 1, l, nullptr, o);
    EXPECT_EQ (l.back(), 0.0f);
    hub->pushTalkbackSamplesForPeer (3, f.data(), 1, 48000);
    receive (*hub, 1, 1, l, nullptr, o);
    EXPECT_GT (l.back(), 0.0f);

    auto trimmed = makeHub();
    // 420 ms is 20160 frames, so one more triggers the trim. The slot drops to 6000 frames (125
    // ms), and the lower bound of 5997 leaves room for the few frames that rendering one output
    // frame takes.
    trimmed->pushTalkbackSamplesForPeer (3, f.data(), 20161, 48000);
    receive (*trimmed, 1, 1, l, nullptr, o);
    EXPECT_LE (trimmed->getTalkbackSlot (3).getBufferedFrames(), 6000);
    EXPECT_GE (trimmed->getTalkbackSlot (3).getBufferedFrames(), 5997);
}

TEST (Talkback, ResettingOneSeatRemovesOnlyThatTalkerWithAFade)
{
    auto hub = makeHub();
    // The three renders take about 2048 + 2048 + 1024 = 5120 frames, so 12000 keep the other
    // talkers from running dry and fading for the wrong reason.
    pushAllTalkers (*hub, 12000);
    BlockOptions o;
    o.localTalkback = true;
    std::vector<float> l;
    receive (*hub, 2048, 512, l, nullptr, o);
    hub->resetTalkbackSlot (15);
    receive (*hub, 2048, 512, l, nullptr, o);
    EXPECT_NEAR (l.back(), sumOfLevels() - slotLevel (15), 1e-4f);
    // A hard cut of slot 15 would be a step of 0.064; the limit here is 0.004, so the level has to
    // come down over more than 16 samples.
    EXPECT_LT (largestStep (l), slotLevel (15) / 16.0f);
    EXPECT_FALSE (hub->getTalkbackSlot (15).isActive());

    hub->resetTalkbackBuffer();
    receive (*hub, 1024, 512, l, nullptr, o);
    EXPECT_EQ (l.back(), 0.0f);
    EXPECT_LT (largestStep (l), sumOfLevels() / 200.0f);
}

TEST (Talkback, TalkerWhosePacketsStopFadesOut)
{
    auto hub = makeHub();
    // 4500 frames pass the 4080 start but run out about halfway through the 9600 rendered. The
    // step limit of 0.002 forces the fall from 0.4 to last more than 200 samples.
    auto f = constantFrames (4500, 0.4f, 0.4f);
    hub->pushTalkbackSamplesForPeer (2, f.data(), 4500, 48000);
    BlockOptions o;
    o.localTalkback = true;
    std::vector<float> l;
    receive (*hub, 9600, 480, l, nullptr, o);
    EXPECT_EQ (l.back(), 0.0f);
    EXPECT_LT (largestStep (l), 0.4f / 200.0f);
    EXPECT_FALSE (hub->getTalkbackSlot (2).isActive());
}

TEST (Talkback, UnheardTalkbackNeverQueuesUp)
{
    auto hub = makeHub();
    pushAllTalkers (*hub, 3000);
    std::vector<float> l;
    // One block of 512 could not use up 3000 frames, so an empty queue afterwards means the audio
    // was discarded, not played.
    receive (*hub, 512, 512, l); // local talkback off
    EXPECT_FALSE (hub->hasAnyTalkbackQueued());
    EXPECT_EQ (l.back(), 0.0f);
}

TEST (Talkback, NonFiniteTalkbackSamplesBecomeSilence)
{
    auto hub = makeHub();
    auto f = constantFrames (6000, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity());
    hub->pushTalkbackSamplesForPeer (1, f.data(), 6000, 48000);
    BlockOptions o;
    o.localTalkback = true;
    std::vector<float> l, r;
    receive (*hub, 2048, 512, l, &r, o);
    EXPECT_EQ (largestAbs (l), 0.0f);
    EXPECT_EQ (largestAbs (r), 0.0f);
}

TEST (Talkback, LocalMicrophoneDucksRemoteTalkbackBy24Db)
{
    auto hub = makeHub();
    hub->setNetworkGateEnabled (true);
    hub->setNetworkCaptureReady (true, 1);
    hub->setStudioTalkbackParams (true, true, false, 0.0f, false, false, false, -32.0f);
    std::vector<float> mic (4800, 0.1f);
    hub->pushStudioTalkbackMono (mic.data(), 4800, 48000);
    std::vector<float> pulled (480);
    // Ducking depends on the local microphone being sent, so it is pulled until the hub reports
    // transmitting before remote talkers are rendered.
    ASSERT_EQ (hub->popReceiveTalkbackMono (pulled.data(), 480, 48000), 480);
    ASSERT_TRUE (hub->isTransmitting());

    pushAllTalkers (*hub, 12000);
    BlockOptions o;
    o.localTalkback = true;
    std::vector<float> l;
    receive (*hub, 4096, 512, l, nullptr, o);
    // 10^(-24 / 20) = 0.0630957, so the sum of 0.544 drops to about 0.034.
    EXPECT_NEAR (l.back(), 0.0630957f * sumOfLevels(), 1e-4f);
}

//==============================================================================
// Studio microphone.

namespace {
// The curve expected on the microphone path. Its slope is 1 near zero and it levels off at 1 /
// 0.85 = 1.18; 0.1 becomes 0.09976, far enough from 0.1 for a tolerance of 1e-4 to tell them
// apart.
float softClip (float x) { return std::tanh (x * 0.85f) / 0.85f; }

// Runs send-role blocks of silence and returns the stream's left channel.
std::vector<float> sendStream (ListenProcessor& hub, int blocks, int blockSize = 480)
{
    std::vector<float> out;
    std::vector<float> frames ((size_t) 2 * blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        runBlock (hub, buffer, false);
        // Fewer frames than asked may come back, so the result can be shorter than blocks *
        // blockSize. Frames are interleaved stereo, hence the index 2 * i for left.
        const int got = hub.popStreamSamples (frames.data(), blockSize);
        for (int i = 0; i < got; ++i)
            out.push_back (frames[(size_t) 2 * i]);
    }
    return out;
}
} // namespace

TEST (StudioTalkback, PushedMicrophoneIsMixedIntoTheStreamAfter45Ms)
{
    auto hub = makeHub();
    // The fourth argument is the microphone gain in dB and the last the level gate's threshold.
    // With the second one true the microphone is sent without waiting for transport or level.
    hub->setStudioTalkbackParams (true, true, false, 6.0f, false, false, false, -32.0f);
    std::vector<float> mic (2159, 0.1f);
    hub->pushStudioTalkbackMono (mic.data(), 2159, 48000);

    auto silent = sendStream (*hub, 1);
    EXPECT_EQ (largestAbs (silent), 0.0f) << "2159 samples are below the 45 ms start";
    hub->pushStudioTalkbackMono (mic.data(), 1, 48000);
    hub->pushStudioTalkbackMono (mic.data(), 1000, 48000);
    // 2160 + 1000 samples are queued and four blocks take about 1920, so the last sample is still
    // microphone audio.
    auto stream = sendStream (*hub, 4);
    EXPECT_NEAR (stream.back(), softClip (0.1f * gainOf (6.0f)), 1e-4f);
    EXPECT_TRUE (hub->isStudioTbMixed());
    EXPECT_TRUE (hub->isTransmitting());
}

TEST (StudioTalkback, AudioSideTrimsAbove220Ms)
{
    auto hub = makeHub();
    hub->setStudioTalkbackParams (true, true, false, 0.0f, false, false, false, -32.0f);
    // 220 ms is 10560 samples, so this is one too many. The trim leaves 3120 (65 ms), less the up
    // to four samples that the one-frame block may take.
    std::vector<float> mic (10561, 0.1f);
    hub->pushStudioTalkbackMono (mic.data(), 10561, 48000);
    sendStream (*hub, 1, 1);
    float s = 0.0f;
    int left = 0;
    while (hub->popOneStudioTbFrame (s))
        ++left;
    EXPECT_GE (left, 3116);
    EXPECT_LE (left, 3120);
}

TEST (StudioTalkback, IdlePullWaitsFor45MsThenNeedsAPacketAndTwo)
{
    auto hub = makeHub();
    hub->setStudioTalkbackParams (true, true, false, 0.0f, false, false, false, -32.0f);
    std::vector<float> mic (2159, 0.2f);
    std::vector<float> out (480, -1.0f);

    hub->pushStudioTalkbackMono (mic.data(), 2159, 48000);
    EXPECT_EQ (hub->popReceiveTalkbackMono (out.data(), 480, 48000), 0);
    EXPECT_EQ (out[0], -1.0f) << "output untouched";
    hub->pushStudioTalkbackMono (mic.data(), 1, 48000);
    EXPECT_EQ (hub->popReceiveTalkbackMono (out.data(), 480, 48000), 480); // 2160 queued
    EXPECT_EQ (hub->popReceiveTalkbackMono (out.data(), 480, 48000), 480);
    EXPECT_EQ (hub->popReceiveTalkbackMono (out.data(), 480, 48000), 480);
    EXPECT_EQ (hub->popReceiveTalkbackMono (out.data(), 480, 48000), 480);
    // 2160 - 482 - 3 * 480 (the first pull also loads the interpolation pair) leave 238.
    EXPECT_EQ (hub->popReceiveTalkbackMono (out.data(), 480, 48000), 0) << "238 < 482";
    // This brings the queue to 1238, below the 2160 of the first start but above 482: once
    // started, the pull does not wait for 45 ms again.
    hub->pushStudioTalkbackMono (mic.data(), 1000, 48000);
    EXPECT_EQ (hub->popReceiveTalkbackMono (out.data(), 480, 48000), 480);
    EXPECT_NEAR (out[479], softClip (0.2f), 1e-4f);
}

TEST (StudioTalkback, IdlePullHonoursTheNetworkGate)
{
    auto hub = makeHub();
    hub->setNetworkGateEnabled (true);
    hub->flushSendBufferForEpoch (1);
    hub->setStudioTalkbackParams (true, true, false, 0.0f, false, false, false, -32.0f);
    std::vector<float> mic (4000, 0.2f), out (960);
    hub->pushStudioTalkbackMono (mic.data(), 4000, 48000);
    // The refused pull must leave the queue alone, since the next pull gets its 480 frames without
    // another push.
    EXPECT_EQ (hub->popStoppedHostStudioTalkback (out.data(), 480, 48000), 0);
    EXPECT_FALSE (hub->isStudioTbMixed());
    hub->setNetworkCaptureReady (true, 1);
    EXPECT_EQ (hub->popStoppedHostStudioTalkback (out.data(), 480, 48000), 480);
    EXPECT_TRUE (hub->isStudioTbMixed());
    EXPECT_EQ (out[958], out[959]) << "stereo copies";

    // About 3518 samples were still queued, plenty for another pull, so the 0 below comes from the
    // flush and not from a shortage.
    hub->flushSendBufferForEpoch (2); // the idle FIFO is flushed with the send FIFO
    hub->setNetworkCaptureReady (true, 2);
    EXPECT_EQ (hub->popStoppedHostStudioTalkback (out.data(), 480, 48000), 0);
}

TEST (StudioTalkback, VoiceModeOpensWhileStoppedAndClosesWithin25MsOnPlay)
{
    auto hub = makeHub();
    // Here the sixth argument is set instead of the second: the microphone opens while the host
    // transport is stopped and closes when it runs.
    hub->setStudioTalkbackParams (true, false, false, 0.0f, false, true, false, -32.0f);
    std::vector<float> mic (48000, 0.1f);
    hub->pushStudioTalkbackMono (mic.data(), 9600, 48000);
    auto open = sendStream (*hub, 10);
    EXPECT_TRUE (hub->isTransportAutoOpen());
    EXPECT_NEAR (open.back(), softClip (0.1f), 1e-4f);

    hub->setHostTransportRunning (true);
    // The extra samples keep the queue filled through the 2400 frames rendered next, so the
    // silence comes from the gate closing and not from an empty queue.
    hub->pushStudioTalkbackMono (mic.data(), 4800, 48000);
    auto closing = sendStream (*hub, 20, 120);
    EXPECT_FALSE (hub->isTransportAutoOpen());
    // 25 ms at 48000 Hz is 1200 samples. Letting go at 2 % of a level near 0.1 is a last step of
    // about 0.002, just inside the 0.0025 allowed below.
    EXPECT_EQ (closing[1200], 0.0f) << "closed 25 ms after the transport started";
    // A linear release; the gate lets go at 2 % of full level.
    EXPECT_LT (largestStep (closing), 0.0025f);
    EXPECT_FALSE (hub->isTransmitting());
}

TEST (StudioTalkback, LevelGateOpensAboveTheThreshold)
{
    auto hub = makeHub();
    hub->setStudioTalkbackParams (true, false, true, 0.0f, false, false, false, -20.0f);
    std::vector<float> quiet (4800, 0.05f), loud (4800, 0.2f); // -26 dB, -14 dB
    hub->pushStudioTalkbackMono (quiet.data(), 4800, 48000);
    auto closed = sendStream (*hub, 8);
    EXPECT_EQ (largestAbs (closed), 0.0f);
    // The closed gate has to keep consuming the microphone. Otherwise the 4800 quiet samples would
    // still be ahead of the loud ones and fill all 3840 frames of the second stream.
    hub->pushStudioTalkbackMono (loud.data(), 4800, 48000);
    auto opened = sendStream (*hub, 8);
    EXPECT_NEAR (opened.back(), softClip (0.2f), 1e-3f);
}

TEST (StudioTalkback, PeakAndBadInput)
{
    auto hub = makeHub();
    // NaN means that no peak has arrived since the last read; reading also clears the peak, as the
    // second read below shows.
    EXPECT_TRUE (std::isnan (hub->consumeStudioTalkbackPeakDb()));
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), 0.5f, std::numeric_limits<float>::infinity() };
    hub->pushStudioTalkbackMono (bad, 3, 7000.0); // rate ignored
    EXPECT_NEAR (hub->consumeStudioTalkbackPeakDb(), -6.02f, 0.01f);
    EXPECT_TRUE (std::isnan (hub->consumeStudioTalkbackPeakDb()));
    float s = 1.0f;
    // The NaN was queued as a zero in its own place rather than dropped, so it comes out first.
    ASSERT_TRUE (hub->popOneStudioTbIdleFrame (s));
    EXPECT_EQ (s, 0.0f);
    hub->pushStudioTalkbackMono (nullptr, 10, 48000);
    hub->pushStudioTalkbackMono (bad, 0, 48000);

    // The second argument keeps the microphone open, so the infinite threshold must not stop it,
    // and the NaN gain must not reach the samples.
    hub->setStudioTalkbackParams (true, true, false, std::numeric_limits<float>::quiet_NaN(), false, false, false,
                                  std::numeric_limits<float>::infinity());
    std::vector<float> mic (4000, 0.1f), out (480);
    hub->resetStudioTalkbackBuffer();
    hub->pushStudioTalkbackMono (mic.data(), 4000, 48000);
    ASSERT_EQ (hub->popReceiveTalkbackMono (out.data(), 480, 48000), 480);
    EXPECT_NEAR (out[479], softClip (0.1f), 1e-4f) << "a non-finite gain counts as 0 dB";
}
