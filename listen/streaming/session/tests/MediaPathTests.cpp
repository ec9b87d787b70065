// Programme audio from one hub to another through real packets: the sender's hub is fed by its
// audio block, the send path turns the send FIFO into bytes, the receive path turns the bytes
// into the listener hub's receive FIFO.
#include "ReceivePath.h"
#include "SendPath.h"
#include "SessionTestHost.h"

#include <E2ee.h>
#include <UdpEnvelope.h>

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <vector>

namespace {
// Stands in for the network: it keeps a copy of every packet it accepts, in order, so a test can
// inspect, drop or deliver packets later. Clearing udpWorks or wsWorks makes that route refuse,
// which drives the send path into its fallback or failure branch; a refused packet is not
// recorded, so the list sizes count accepted writes only. Texts are always accepted.
struct RecordingSink : MediaSink
{
    bool udpWorks = true, wsWorks = true;
    std::vector<std::vector<uint8_t>> datagrams, binaries;
    std::vector<std::string> texts;

    bool sendDatagram (const uint8_t* b, size_t n) override
    {
        if (! udpWorks)
            return false;
        datagrams.emplace_back (b, b + n);
        return true;
    }
    bool sendBinary (const uint8_t* b, size_t n) override
    {
        if (! wsWorks)
            return false;
        binaries.emplace_back (b, b + n);
        return true;
    }
    bool sendText (const std::string& t) override
    {
        texts.push_back (t);
        return true;
    }
};

constexpr double rate = 48000.0;
// 480 frames at 48 kHz last 10 ms, which is why the tests move their clock by 10.0 for each block
// played.
constexpr int block = 480;

// The publisher's side: a hub whose audio block fills the send FIFO for the current epoch.
struct Publisher
{
    Publisher()
    {
        hub.prepare (rate, block);
        hub.setNetworkGateEnabled (true);
        // The epoch is read from the hub at this point, so the capture is marked ready for the
        // epoch that is current after the calls above.
        hub.setNetworkCaptureReady (true, hub.getNetworkEpoch());
    }

    // Runs one host block of a 997 Hz sine (R at half amplitude) and remembers the input.
    void playBlock()
    {
        juce::AudioBuffer<float> buffer (2, block);
        for (int i = 0; i < block; ++i)
        {
            const float l = 0.5f * (float) std::sin (phase);
            // The phase runs on across blocks, so the sine has no jump at a block edge that a test
            // could mistake for a transmission error.
            phase += 2.0 * juce::MathConstants<double>::pi * 997.0 / rate;
            buffer.setSample (0, i, l);
            buffer.setSample (1, i, 0.5f * l);
            // The input is stored before the hub sees the buffer, interleaved left then right, so
            // one block adds 960 values. It has the layout that Listener::drain returns, and the
            // two can be compared index by index.
            input.push_back (l);
            input.push_back (0.5f * l);
        }
        hub.process (buffer, 0, 0.0f, false, false, false, false, true, false, false, false, false, 0.0f, nullptr);
    }

    // path refers to hub and sink, so it has to stay below them.
    ListenProcessor hub;
    RecordingSink sink;
    PublisherSendPath path { hub, sink };
    std::vector<float> input;
    double phase = 0.0;
};

// The receiving side: packets given to path end up in the receive FIFO of the rig's hub, and drain
// reads them from there without the jitter buffer or an audio block in between.
struct Listener
{
    Listener() { path.setListenerRole (true); }

    // Empties the receive FIFO, so a second call returns only what arrived since the first.
    std::vector<float> drain()
    {
        std::vector<float> out;
        float l = 0, r = 0;
        while (rig.hub.popOneRxFrame (l, r))
        {
            out.push_back (l);
            out.push_back (r);
        }
        return out;
    }

    SessionRig rig { 1 };
    MediaReceivePath path { rig.hub, rig.state };
};

// Hands over all that the sink recorded, WebSocket messages before datagrams. Order is kept within
// each list but not between them. The lists are then cleared, so the next call delivers only new
// packets.
void deliverAll (RecordingSink& sink, Listener& listener, double now)
{
    for (const auto& b : sink.binaries)
        listener.path.handleBinaryMessage (b.data(), b.size(), now);
    for (const auto& d : sink.datagrams)
        listener.path.handleDatagram (d.data(), d.size(), now);
    sink.binaries.clear();
    sink.datagrams.clear();
}

// Largest difference between the received frames and the input, after the first packets
// (whose start may be faded in) and aligned by `lag` frames.
float largestError (const std::vector<float>& in, const std::vector<float>& out, size_t skipFrames, size_t lag)
{
    // Indices count interleaved samples, hence the factor 2 on both skip and lag, which also keeps
    // left compared with left: a skip of 960 frames starts at index 1920. If nothing overlaps the
    // result is 0, so a caller has to check the length of the output first.
    float worst = 0.0f;
    for (size_t i = 2 * skipFrames; i + 2 * lag < out.size() && i < in.size(); ++i)
        worst = std::max (worst, std::abs (out[i + 2 * lag] - in[i]));
    return worst;
}

// Signal-to-error ratio in dB at the best lag within 0..maxLag frames.
double bestSnrDb (const std::vector<float>& in, const std::vector<float>& out, size_t skipFrames, size_t maxLag)
{
    double best = -100.0;
    // A codec may delay the signal by an amount the test doesn't know, so each lag is tried and
    // the best one counts.
    for (size_t lag = 0; lag <= maxLag; ++lag)
    {
        double sig = 0, err = 0;
        for (size_t i = 2 * skipFrames; i + 2 * lag < out.size() && i < in.size(); ++i)
        {
            sig += (double) in[i] * in[i];
            const double e = out[i + 2 * lag] - in[i];
            err += e * e;
        }
        // A lag without signal or without any error is not scored, as the ratio or its logarithm
        // would have no finite value. If no lag is scored the result stays at -100, so this
        // measure is for lossy codecs; exact ones use largestError.
        if (sig > 0 && err > 0)
            best = std::max (best, 10.0 * std::log10 (sig / err));
    }
    return best;
}
} // namespace

TEST (MediaPath, ProgrammeArrivesInTheListenerFifoAtEveryQuality)
{
    struct Case
    {
        int code;
        bool l24z;
        float maxError; // 0: judged by SNR instead
        double minSnrDb;
    };
    // The PCM rows allow an error of one step of their sample format, compared at lag 0. The lossy
    // rows ask for a ratio instead: 25 dB means the signal has about 316 times the energy of the
    // error, 20 dB 100 times.
    const Case cases[] = {
        { 1, false, 1.0f / 32767.0f, 0 }, // PCM16: one quantisation step
        { 2, false, 1.0f / 8388607.0f, 0 }, // PCM24
        { 2, true, 1.0f / 8388607.0f, 0 }, // PCM24 in its lossless planes
        { 0, false, 0.0f, 25.0 }, // IMA ADPCM
        { 3, false, 0.0f, 20.0 }, // Opus at 192 kbit/s
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "code " << c.code << " l24z " << c.l24z);
        // A new pair for each case keeps codec state, FIFO contents and telemetry of one quality
        // out of the next.
        Publisher pub;
        Listener lis;
        pub.path.resetForConnection (0.0);
        SendPassContext ctx;
        ctx.qualityCode = c.code;
        ctx.relayL24z = c.l24z;
        double now = 1000.0;
        for (int b = 0; b < 200; ++b)
        {
            pub.playBlock();
            const auto r = pub.path.runAudio (ctx, now);
            ASSERT_TRUE (r.failure.empty());
            // The clock moves before delivery, so packets arrive 10 ms after they were sent.
            now += 10.0;
            deliverAll (pub.sink, lis, now);
        }
        const auto out = lis.drain();
        // The FIFO is drained only here, after 200 blocks or 2 s of sound. The input holds 192000
        // values, so more than 172800 must have come out; this also keeps the comparisons below
        // from passing on an empty result.
        ASSERT_GT (out.size(), pub.input.size() * 9 / 10);
        const auto t = lis.rig.state.getTelemetry();
        EXPECT_EQ (t.state, "live");
        EXPECT_EQ (t.rxCodec, c.code);
        EXPECT_FALSE (t.e2eeLocked);
        // 960 frames, or 20 ms, are skipped for a possible fade-in, and the 1% on the limit leaves
        // room for float rounding. The lossy codecs get 50 ms to settle and a lag search of up to
        // 25 ms.
        if (c.maxError > 0.0f)
            EXPECT_LE (largestError (pub.input, out, 960, 0), c.maxError * 1.01f);
        else
            EXPECT_GT (bestSnrDb (pub.input, out, 2400, 1200), c.minSnrDb);
    }
}

TEST (MediaPath, EachConnectionStartsItsSequenceAtARandomValue)
{
    Publisher pub;
    SendPassContext ctx;
    ctx.qualityCode = 1;
    std::vector<uint32_t> firsts;
    for (int connection = 0; connection < 4; ++connection)
    {
        // Without a second argument the path picks the first sequence number itself; other tests
        // pass one to make the numbers predictable.
        pub.path.resetForConnection (0.0);
        pub.playBlock();
        pub.path.runAudio (ctx, 1.0);
        ASSERT_FALSE (pub.sink.binaries.empty());
        stream_protocol::PacketHeader h;
        ASSERT_TRUE (stream_protocol::readHeader (pub.sink.binaries.front().data(), pub.sink.binaries.front().size(), h));
        firsts.push_back (h.seq);
        // Cleared so that front() is the first packet of the next connection on the next turn.
        pub.sink.binaries.clear();
    }
    // Equal starts would repeat the keystream of the previous connection.
    for (size_t i = 0; i < firsts.size(); ++i)
        for (size_t j = i + 1; j < firsts.size(); ++j)
            EXPECT_NE (firsts[i], firsts[j]);
}

TEST (MediaPath, EncryptedProgrammeNeedsTheRightKeyAndAWrongOneNeverSounds)
{
    const auto key = stream_protocol::e2ee::deriveMediaKey ("studio-a", "right");
    const auto wrong = stream_protocol::e2ee::deriveMediaKey ("studio-a", "wrong");
    for (int code : { 1, 3 })
    {
        // Three listeners: one with the publisher's key, one with a key from another passphrase,
        // and one with no key at all. The right case is recognised by the pointer, not by the
        // key's contents.
        for (const auto* listenerKey : { &key, &wrong, (const stream_protocol::e2ee::MediaKey*) nullptr })
        {
            SCOPED_TRACE (testing::Message() << "code " << code << (listenerKey == &key ? " right" : " wrong/none"));
            Publisher pub;
            Listener lis;
            lis.path.setMediaKey (listenerKey);
            pub.path.resetForConnection (0.0);
            SendPassContext ctx;
            ctx.qualityCode = code;
            ctx.encrypt = true;
            ctx.mediaKey = key;
            double now = 1000.0;
            // Enough packets that the 8-bit check lets several wrongly keyed ones through.
            const int blocks = code == 1 ? 1500 : 2500;
            for (int b = 0; b < blocks; ++b)
            {
                pub.playBlock();
                pub.path.runAudio (ctx, now);
                now += 10.0;
                deliverAll (pub.sink, lis, now);
                // Checked after every block rather than at the end, so even one wrongly decoded
                // packet is caught, together with the block that let it through.
                if (listenerKey != &key)
                    ASSERT_EQ (lis.rig.hub.getReceiveBufferedFrames(), 0) << "block " << b;
                else if (b % 100 == 99)
                    lis.drain();
            }
            const auto t = lis.rig.state.getTelemetry();
            if (listenerKey == &key)
            {
                EXPECT_FALSE (t.e2eeLocked);
                EXPECT_EQ (t.state, "live");
            }
            else
            {
                // A missing key must show up just like a wrong one: locked, and without the
                // producer counted as live.
                EXPECT_TRUE (t.e2eeLocked);
                EXPECT_FALSE (t.producerLive);
            }
        }
    }
}

TEST (MediaPath, ParityOverUdpRebuildsALostPacket)
{
    Publisher pub;
    pub.path.resetForConnection (0.0, 100);
    SendPassContext ctx;
    ctx.qualityCode = 1;
    ctx.udpSendReady = true;
    ctx.udpToken = 0x1234;
    // All 20 blocks are queued before a single runAudio, which then has to send the whole backlog:
    // two packets per block give 40, with one parity packet for every four.
    for (int b = 0; b < 20; ++b)
        pub.playBlock();
    const auto r = pub.path.runAudio (ctx, 1.0);
    ASSERT_EQ (r.audioPackets, 40);
    EXPECT_EQ (r.parityPackets, 10);
    EXPECT_TRUE (pub.sink.binaries.empty()) << "all media went over UDP";

    // Deliver everything but one programme datagram; the parity rebuilds it.
    auto deliver = [&] (bool dropOne) {
        // Each run gets a new listener and leaves the sink's datagrams in place, so both runs
        // start from the same state and the same bytes. The listener is given the token that the
        // sender put in its datagrams.
        Listener lis;
        lis.rig.state.udpToken.store (0x1234);
        int programme = 0;
        for (const auto& d : pub.sink.datagrams)
        {
            const bool isProgramme = d[5] == stream_protocol::kMediaKindProgramme;
            // The counter starts at 0, so the 22nd programme datagram is left out. It moves only
            // for programme datagrams, and parity is always delivered.
            if (isProgramme && dropOne && programme++ == 21)
                continue;
            EXPECT_TRUE (lis.path.handleDatagram (d.data(), d.size(), 1.0));
        }
        return lis.drain();
    };
    const auto whole = deliver (false);
    const auto repaired = deliver (true);
    EXPECT_EQ (whole.size(), pub.input.size());
    // Equality is exact and covers the order too: the rebuilt packet has to hold the same samples
    // as the lost one and land in its place, not at the end.
    EXPECT_EQ (repaired, whole);

    // Over the WebSocket alone no parity is made.
    Publisher ws;
    ws.path.resetForConnection (0.0);
    ctx.udpSendReady = false;
    for (int b = 0; b < 8; ++b)
        ws.playBlock();
    EXPECT_EQ (ws.path.runAudio (ctx, 1.0).parityPackets, 0);
    EXPECT_TRUE (ws.sink.datagrams.empty());

    // A failed UDP write falls back to the WebSocket for that packet.
    Publisher fb;
    fb.path.resetForConnection (0.0);
    ctx.udpSendReady = true;
    fb.sink.udpWorks = false;
    fb.playBlock();
    // One block makes two packets. Both count as sent although their UDP writes failed, because
    // the WebSocket took them.
    EXPECT_EQ (fb.path.runAudio (ctx, 1.0).audioPackets, 2);
    EXPECT_EQ (fb.sink.binaries.size(), 2u);
}

TEST (MediaPath, HeartbeatsKeepTheSequenceWithoutUsingIt)
{
    Publisher pub;
    // Starting at 7, the two packets of the first block take 7 and 8, so 9 is the next number and
    // the one the heartbeat below has to show.
    pub.path.resetForConnection (0.0, 7);
    SendPassContext ctx;
    ctx.qualityCode = 1;
    ctx.hostPlaying = true;
    ctx.playheadMs = 4321;
    // Keep the host "running" so the stopped-host microphone stays out of it.
    pub.playBlock();
    pub.path.runAudio (ctx, juce::Time::getMillisecondCounterHiRes());
    pub.sink.binaries.clear();
    const double t0 = juce::Time::getMillisecondCounterHiRes();
    // 100 ms after the last audio is too early for a heartbeat, so nothing may be sent.
    EXPECT_EQ (pub.path.runAudio (ctx, t0 + 100.0).bytes, 0u);
    ASSERT_TRUE (pub.sink.binaries.empty());

    // Times from here on are relative to lastAudioSentAt, so the silence has the intended length
    // however long the test itself took.
    const auto r = pub.path.runAudio (ctx, pub.path.lastAudioSentAt() + 250.0);
    ASSERT_TRUE (r.failure.empty());
    ASSERT_EQ (pub.sink.binaries.size(), 1u);
    const auto& hb = pub.sink.binaries[0];
    ASSERT_EQ (hb.size(), 24u);
    stream_protocol::PacketHeader h;
    ASSERT_TRUE (stream_protocol::readHeader (hb.data(), hb.size(), h));
    EXPECT_EQ (h.numFrames, 0);
    EXPECT_EQ (h.flags, 0x23);
    EXPECT_EQ (h.seq, 9u);
    // The heartbeat carried 9 without consuming it, so the next audio packet will be 9 as well and
    // the listener sees no gap.
    EXPECT_EQ (pub.path.nextSequence(), 9u);

    // The listener counts it but plays nothing and stays waiting.
    Listener lis;
    // The status text puts the listener into waiting first; the checks below then show that a
    // heartbeat updates the packet count and the playhead without turning it live.
    lis.rig.feed (R"({"live":false,"type":"status"})");
    lis.path.handleBinaryMessage (hb.data(), hb.size(), 1.0);
    const auto t = lis.rig.state.getTelemetry();
    EXPECT_EQ (t.state, "waiting");
    EXPECT_EQ (t.sentPackets, 1u);
    EXPECT_EQ (t.playheadMs, 4321u);
    EXPECT_EQ (lis.rig.hub.getReceiveBufferedFrames(), 0);

    // A refused heartbeat has to come back as a failure, so that a dead connection is noticed even
    // while no audio flows.
    pub.sink.wsWorks = false;
    EXPECT_EQ (pub.path.runAudio (ctx, pub.path.lastAudioSentAt() + 300.0).failure, "Keepalive write failed");
}

TEST (MediaPath, TalkbackFromAListenerReachesThePublishersSeatSlot)
{
    ListenProcessor listenerHub;
    listenerHub.prepare (rate, block);
    RecordingSink sink;
    ListenerTalkbackSender sender (listenerHub, sink);

    // Seat-wrapped talkback as the relay forwards it to the publisher.
    SessionRig pubRig (0);
    MediaReceivePath receiver (pubRig.hub, pubRig.state);
    receiver.setListenerRole (false);

    // Puts 8 bytes before the packet: a four-byte mark, the seat, a zero and the generation with
    // its low byte first, so generation 4 becomes 04 00.
    auto wrap = [] (const std::vector<uint8_t>& packet, uint8_t seat, uint16_t gen) {
        std::vector<uint8_t> w = { 'K', 'V', 'X', 'P', seat, 0, (uint8_t) gen, (uint8_t) (gen >> 8) };
        w.insert (w.end(), packet.begin(), packet.end());
        return w;
    };
    // Build talkback packets straight from an encoder, as the sender would.
    stream_protocol::OpusPacketEncoder enc;
    std::vector<float> mono (480);
    std::vector<std::vector<uint8_t>> packets;
    for (uint32_t s = 0; s < 20; ++s)
    {
        // The angle uses the running frame number s * 480 + i, so the tone continues from packet
        // to packet.
        for (int i = 0; i < 480; ++i)
            mono[(size_t) i] = 0.3f * (float) std::sin (0.05 * (s * 480 + i));
        stream_protocol::PacketHeader h;
        h.kind = stream_protocol::kKindTalkback;
        h.codec = stream_protocol::kCodecOpus;
        h.channels = 1;
        h.numFrames = 480;
        h.sampleRate = 48000;
        h.seq = 1000 + s;
        h.targetBufferMs = 100;
        std::vector<uint8_t> p;
        ASSERT_TRUE (enc.encodePacket (h, mono.data(), p, false));
        packets.push_back (p);
    }
    for (int s = 0; s < 10; ++s)
        receiver.handleMediaPacket (wrap (packets[(size_t) s], 3, 4).data(), packets[(size_t) s].size() + 8, 1.0);
    EXPECT_TRUE (pubRig.state.talkbackSlot (3).active);
    // Packets 1000 to 1009 went in and the slot reads 1010: the field holds the number after the
    // last accepted packet.
    EXPECT_EQ (pubRig.state.talkbackSlot (3).lastSeq, 1010u);
    EXPECT_GT (pubRig.hub.getTalkbackBufferedFrames(), 0);

    // A packet 5 behind is a late repeat; a new generation restarts the slot first.
    const auto late = wrap (packets[5], 3, 4);
    // This packet has number 1005, five behind the expected 1010, and must leave the slot as it
    // is.
    receiver.handleMediaPacket (late.data(), late.size(), 1.0);
    EXPECT_EQ (pubRig.state.talkbackSlot (3).lastSeq, 1010u);
    const auto next = wrap (packets[10], 3, 5);
    receiver.handleMediaPacket (next.data(), next.size(), 1.0);
    EXPECT_EQ (pubRig.state.talkbackSlot (3).seatGen, 5);
    // Number 1011 is exactly what the slot expects next, so only the old generation, 4 against 5,
    // can be the reason to drop it.
    const auto stale = wrap (packets[11], 3, 4);
    receiver.handleMediaPacket (stale.data(), stale.size(), 1.0);
    EXPECT_EQ (pubRig.state.talkbackSlot (3).lastSeq, 1011u) << "the old occupant's packet is dropped";

    // The sender side: nothing in the talkback FIFO sends nothing but an idle state.
    SendPassContext ctx;
    const auto r = sender.run (ctx, 1.0);
    EXPECT_EQ (r.audioPackets, 0);
    EXPECT_TRUE (sink.binaries.empty());
}

TEST (MediaPath, AListenerJoiningMidStreamStartsWithoutAClick)
{
    for (int code : { 1, 3 })
    {
        SCOPED_TRACE (testing::Message() << "code " << code);
        Publisher pub;
        Listener lis;
        pub.path.resetForConnection (0.0);
        SendPassContext ctx;
        ctx.qualityCode = code;
        std::vector<float> played;
        double now = 1000.0;
        for (int b = 0; b < 300; ++b)
        {
            pub.playBlock();
            pub.path.runAudio (ctx, now);
            now += 10.0;
            // For the first 120 blocks, or 1.2 s, the sender runs on while its packets are thrown
            // away. The first packet the listener gets is therefore from the middle of the stream,
            // with the sequence and any codec state already advanced.
            if (b < 120)
            {
                pub.sink.binaries.clear(); // not in the room yet
                continue;
            }
            deliverAll (pub.sink, lis, now);
            // The listener's audio block plays through the jitter buffer.
            juce::AudioBuffer<float> out (2, block);
            // The buffer is silent beforehand, so whatever is in it after process came from the
            // hub.
            out.clear();
            lis.rig.hub.process (out, 0, 0.0f, false, false, false, true, true, false, false, false, false, 0.0f, nullptr);
            // Only the left channel is kept, which carries the sine at its full 0.5.
            for (int i = 0; i < block; ++i)
                played.push_back (out.getSample (0, i));
        }
        float peak = 0.0f, step = 0.0f;
        for (size_t i = 1; i < played.size(); ++i)
        {
            peak = std::max (peak, std::abs (played[i]));
            step = std::max (step, std::abs (played[i] - played[i - 1]));
        }
        // Guards the step check below, which pure silence would pass.
        EXPECT_GT (peak, 0.4f) << "the programme is heard";
        // A 997 Hz sine of 0.5 moves at most 0.066 per sample; a hard start or cut is far more.
        size_t at = 0;
        // Finds where the largest step was, for the failure message only. The same subtraction is
        // repeated, so comparing floats for equality works; of several equal steps the last one is
        // reported.
        for (size_t i = 1; i < played.size(); ++i)
            if (std::abs (played[i] - played[i - 1]) == step)
                at = i;
        // Also for the message: a step close to the first audible sample points to the start of
        // playback, one further on to a break within it. If nothing was audible this ends at
        // played.size().
        size_t firstSound = 0;
        while (firstSound < played.size() && std::abs (played[firstSound]) < 1e-4f)
            ++firstSound;
        EXPECT_LT (step, 0.09f) << "at " << at << " first sound " << firstSound;
    }
}
