// A publisher and listeners through the relay program: programme audio, refusals and comments.
// The streaming thread is not in the loop: each participant's connection is pumped by hand, so
// the send and receive paths are seen on their own (whole sessions: StreamSessionTests).
#include "HandPumpedPeer.h"
#include "RelayProcess.h"
#include "SendPath.h"

#include <RelayUrl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace {
// A block is 480 frames, 10 ms at 48 kHz, and goes out as two packets of 240 frames. The packet,
// mute and parity sums in the tests rest on that.
constexpr double rate = 48000.0;
constexpr int block = 480;

// One end of a room: role 0 publishes, role 1 listens. Received audio collects in the hub of its
// own rig until drain() takes it out.
struct Participant : HandPumpedPeer
{
    explicit Participant (int role) : HandPumpedPeer (role) {}

    // Takes out everything received so far, interleaved left then right, so the size is twice the
    // frame count. The frames are gone from the hub afterwards; a caller that polls must append
    // each result to what it already has.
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
};

// The publishing end. Its programme goes through a ListenProcessor of its own, sendHub, which is
// separate from the hub in the rig that drain() reads. A test alternates playBlock(), send() and
// pump(), as no thread does it.
struct Studio : Participant
{
    Studio() : Participant (0)
    {
        sendHub.prepare (rate, block);
        // The epoch is read after the gate is switched on and handed straight back, so capture is
        // declared ready for the epoch then in force.
        sendHub.setNetworkGateEnabled (true);
        sendHub.setNetworkCaptureReady (true, sendHub.getNetworkEpoch());
        path.resetForConnection (juce::Time::getMillisecondCounterHiRes());
    }

    // Feeds one block of a 440 Hz sine to the hub and appends the same samples to input as the
    // reference. The right channel is the left negated, so swapped or merged channels show up as a
    // large error.
    void playBlock()
    {
        juce::AudioBuffer<float> buffer (2, block);
        for (int i = 0; i < block; ++i)
        {
            const float l = 0.5f * (float) std::sin (phase);
            // The phase runs on across blocks. 480 frames are 4.4 cycles, so neighbouring blocks
            // differ and one played in place of the next is noticed.
            phase += 2.0 * juce::MathConstants<double>::pi * 440.0 / rate;
            buffer.setSample (0, i, l);
            buffer.setSample (1, i, -l);
            // Copied before process() gets the buffer, so the reference is independent of what the
            // hub does with it.
            input.push_back (l);
            input.push_back (-l);
        }
        sendHub.process (buffer, 0, 0.0f, false, false, false, false, true, false, false, false, false, 0.0f, nullptr);
    }

    // Runs one send pass. The context is rebuilt for each call from what the relay has told the
    // state, so a token or port learned in the last pump() applies at once. The result carries the
    // failure text and the number of parity packets.
    SendPassResult send (int code)
    {
        SendPassContext ctx;
        ctx.qualityCode = code;
        ctx.relayL24z = rig.state.relayL24z.load();
        ctx.udpToken = rig.state.udpToken.load();
        ctx.udpSendReady = udp.isSendReady (juce::Time::getMillisecondCounterHiRes(), ctx.udpToken, rig.state.udpPort.load());
        ctx.encrypt = session_rules::publisherEnciphers (rig.host.config);
        // The key comes from room id and password, so every participant with the same pair derives
        // the same one without the relay passing it on.
        if (ctx.encrypt)
            ctx.mediaKey = stream_protocol::e2ee::deriveMediaKey (rig.host.config.roomId, rig.host.config.roomKey);
        return path.runAudio (ctx, juce::Time::getMillisecondCounterHiRes());
    }

    ListenProcessor sendHub;
    // Constructed from sendHub, so it must stay declared below it: members are constructed in
    // declaration order.
    PublisherSendPath path { sendHub, sink };
    std::vector<float> input;
    double phase = 0.0;
};


// Largest difference between samples at the same index, after leaving out skipFrames frames (240
// frames are 480 samples). It stops at the end of the shorter vector and gives 0 when nothing is
// left to compare, so the callers check the sizes first.
float largestError (const std::vector<float>& in, const std::vector<float>& out, size_t skipFrames)
{
    float worst = 0.0f;
    for (size_t i = 2 * skipFrames; i < out.size() && i < in.size(); ++i)
        worst = std::max (worst, std::abs (out[i] - in[i]));
    return worst;
}
} // namespace

TEST (RelayEndToEnd, ProgrammeReachesTwoListenersThroughTheRelay)
{
    auto relay = TestRelay::start();
    ASSERT_NE (relay, nullptr);

    for (const bool e2ee : { false, true })
    {
        SCOPED_TRACE (e2ee ? "e2ee" : "plain");
        const std::string room = e2ee ? "room-enc" : "room-plain";
        Studio studio;
        Participant a (1), b (1);
        ASSERT_TRUE (studio.connect (relay->port(), room, "pw", e2ee));
        // Listeners present the derived token, never the password; the relay admits them.
        ASSERT_TRUE (a.connect (relay->port(), room, "pw", false));
        ASSERT_TRUE (b.connect (relay->port(), room, "pw", e2ee));
        // Both listeners must be admitted and know of the producer before the first block. A block
        // sent earlier could miss one of them, and the exact size checks would fail.
        ASSERT_TRUE (pumpUntil ({ &studio, &a, &b }, [&] {
            return studio.rig.state.listeners.load() == 2 && a.rig.state.producerLive.load()
                   && b.rig.state.producerLive.load();
        })) << "stats and status from the relay";

        for (int i = 0; i < 150; ++i)
        {
            studio.playBlock();
            const auto r = studio.send (1);
            ASSERT_TRUE (r.failure.empty());
            for (auto* p : { (Participant*) &studio, &a, &b })
                p->pump();
            // 150 blocks are 1.5 s of audio, sent in far less time when the machine keeps up.
            // Nothing is drained inside this loop, so the receive buffers have to hold the whole
            // run.
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        // Enciphered audio sounds only after a run of clean packets: the first seven stay muted.
        const size_t muted = e2ee ? 2 * (DecipherGate::cleanRunNeeded - 1) * 240 : 0;
        // 150 blocks give 144000 samples. In the enciphered round seven packets, 2 * 7 * 240 =
        // 3360 samples, are taken off the front, which leaves 140640 to wait for.
        const std::vector<float> heard (studio.input.begin() + (long) muted, studio.input.end());
        const size_t want = heard.size();
        std::vector<float> outA, outB;
        // The result is not checked, because the size checks that follow report a shortage more
        // clearly. They also catch surplus samples, which this condition lets through.
        pumpUntil ({ &studio, &a, &b }, [&] {
            for (auto [p, out] : { std::pair { &a, &outA }, { &b, &outB } })
            {
                const auto more = p->drain();
                out->insert (out->end(), more.begin(), more.end());
            }
            return outA.size() >= want && outB.size() >= want;
        });
        ASSERT_EQ (outA.size(), want);
        ASSERT_EQ (outB.size(), want);
        EXPECT_EQ (outA, outB) << "both listeners hold the same samples";
        // One step of a 16-bit sample, with one percent on top for float rounding.
        EXPECT_LE (largestError (heard, outA, 240), 1.01f / 32767.0f);
        // Listener a passed false for e2ee in both rounds, so the true expected in the enciphered
        // round cannot stem from its own argument.
        EXPECT_EQ (a.rig.state.getTelemetry().e2eeActive, e2ee);
        EXPECT_FALSE (a.rig.state.e2eeLocked.load());
    }
}

TEST (RelayEndToEnd, WrongPasswordIsRefusedAndHeld)
{
    auto relay = TestRelay::start();
    ASSERT_NE (relay, nullptr);
    Studio studio;
    ASSERT_TRUE (studio.connect (relay->port(), "locked-room", "right", true));
    // The stats text shows that the relay has answered the studio, so the room and its password
    // are in place before the intruder tries them.
    ASSERT_TRUE (pumpUntil ({ &studio }, [&] { return studio.sawText ("\"stats\""); }));

    Participant intruder (1);
    // The handshake may succeed before the relay answers with its refusal.
    intruder.connect (relay->port(), "locked-room", "wrong", true);
    // The refusal may arrive as an error message or just as a close code. Either is accepted, and
    // each branch below checks its own form.
    ASSERT_TRUE (pumpUntil ({ &studio, &intruder }, [&] { return intruder.refused || intruder.closed; }));
    if (intruder.refused)
    {
        const auto t = intruder.rig.state.getTelemetry();
        EXPECT_EQ (t.state, "error");
        EXPECT_EQ (t.error, "房间密码错误，请检查密码");
    }
    else
        EXPECT_TRUE (session_rules::closeOutcome (intruder.closeCode, "locked-room").refused) << intruder.closeCode;

    for (int i = 0; i < 20; ++i)
    {
        studio.playBlock();
        studio.send (3);
        studio.pump();
        intruder.pump();
    }
    // The studio has sent 20 blocks meanwhile, and not one frame may have reached the refused
    // peer.
    EXPECT_EQ (intruder.rig.hub.getReceiveBufferedFrames(), 0);
}

TEST (RelayEndToEnd, ACommentFromAListenerReachesTheStudioAndTheOtherListener)
{
    auto relay = TestRelay::start();
    ASSERT_NE (relay, nullptr);
    Studio studio;
    Participant a (1), b (1);
    ASSERT_TRUE (studio.connect (relay->port(), "notes-room", "pw", true));
    ASSERT_TRUE (a.connect (relay->port(), "notes-room", "pw", true));
    ASSERT_TRUE (b.connect (relay->port(), "notes-room", "pw", true));
    // Waiting for e2eeActive matters: a must know that the room is enciphered before it writes, as
    // the ciphertext check at the end depends on it.
    ASSERT_TRUE (pumpUntil ({ &studio, &a, &b }, [&] {
        return studio.rig.state.listeners.load() == 2 && a.rig.state.getTelemetry().e2eeActive;
    }));

    // sendReviewComment() refuses while the host is not streaming. Popping the queued line and
    // sending it by hand then does the work of the streaming thread.
    a.rig.host.streaming = true;
    ASSERT_TRUE (a.rig.state.sendReviewComment ("Anna", "kick too loud at the drop", 61000));
    std::string message;
    ASSERT_TRUE (a.rig.state.popOutgoingComment (message));
    ASSERT_TRUE (a.connection.sendText (message));

    ASSERT_TRUE (pumpUntil ({ &studio, &a, &b }, [&] {
        return ! studio.rig.state.getComments().empty() && ! b.rig.state.getComments().empty();
    }));
    for (auto* p : { (Participant*) &studio, &b })
    {
        const auto c = p->rig.state.getComments();
        ASSERT_EQ (c.size(), 1u);
        EXPECT_EQ (c[0].text, "kick too loud at the drop");
        EXPECT_EQ (c[0].author, "Anna");
        EXPECT_EQ (c[0].timeMs, 61000u);
        EXPECT_EQ (c[0].role, "client");
        EXPECT_EQ (c[0].id.rfind ("c-", 0), 0u) << "the relay's id";
    }
    // The relay only ever held the ciphertext.
    for (const auto& t : studio.texts)
    {
        if (t.find ("\"comment\"") != std::string::npos)
        {
            EXPECT_EQ (t.find ("kick"), std::string::npos);
        }
    }
    // The writer's copy was added when the comment was sent, so a second entry would mean that the
    // relay's broadcast had come back to it.
    EXPECT_EQ (a.rig.state.getComments().size(), 1u) << "the sender keeps its own copy only";
}

TEST (RelayEndToEnd, MediaMovesToUdpOnceBothEndsAreRegistered)
{
    auto relay = TestRelay::start();
    ASSERT_NE (relay, nullptr);
    Studio studio;
    Participant lis (1);
    ASSERT_TRUE (studio.connect (relay->port(), "udp-room", "", false));
    ASSERT_TRUE (lis.connect (relay->port(), "udp-room", "", false));
    ASSERT_TRUE (studio.udp.open ("127.0.0.1"));
    ASSERT_TRUE (lis.udp.open ("127.0.0.1"));
    // udpActive on both sides means that each hello was answered. Media sent before that could
    // still take the WebSocket path, and the datagram counts below would fall short.
    ASSERT_TRUE (pumpUntil ({ &studio, &lis }, [&] {
        return studio.rig.state.udpActive.load() && lis.rig.state.udpActive.load() && studio.rig.state.listeners.load() == 1;
    })) << "hello answered for both";
    // The relay learns the listener's address from its hello; give the fan-out a moment.
    pumpUntil (
        { &studio, &lis }, [] { return false; }, 200);

    int parity = 0;
    for (int i = 0; i < 100; ++i)
    {
        studio.playBlock();
        const auto r = studio.send (1);
        ASSERT_TRUE (r.failure.empty());
        parity += r.parityPackets;
        studio.pump();
        lis.pump();
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    // 100 blocks of two packets make 200 PCM packets, and 200 / 4 = 50.
    EXPECT_EQ (parity, 50) << "one parity packet per four PCM packets over UDP";
    std::vector<float> out;
    pumpUntil ({ &studio, &lis }, [&] {
        const auto more = lis.drain();
        out.insert (out.end(), more.begin(), more.end());
        return out.size() >= studio.input.size();
    });
    ASSERT_EQ (out.size(), studio.input.size());
    EXPECT_LE (largestError (studio.input, out, 240), 1.01f / 32767.0f);
    EXPECT_GE (lis.datagrams, 200) << "the programme arrived as datagrams";
    EXPECT_GT (lis.parityDatagrams, 0);
}

TEST (RelayEndToEnd, AfterTheRelayDiesAReconnectResumesTheProgramme)
{
    auto relay = TestRelay::start();
    ASSERT_NE (relay, nullptr);
    // Kept so that the second relay can take the same port, as a restarted relay would.
    const int port = relay->port();
    Studio studio;
    Participant lis (1);
    ASSERT_TRUE (studio.connect (port, "phoenix", "pw", true));
    ASSERT_TRUE (lis.connect (port, "phoenix", "pw", true));
    ASSERT_TRUE (pumpUntil ({ &studio, &lis }, [&] { return lis.rig.state.producerLive.load(); }));
    // Read before any audio is sent, so it is the first sequence number of this connection.
    const uint32_t firstStart = studio.path.nextSequence();

    relay->kill();
    // The studio keeps sending while its socket still counts as open, so the loss happens in the
    // middle of the programme. The wait ends when the listener notices the close.
    ASSERT_TRUE (pumpUntil ({ &studio, &lis }, [&] {
        if (studio.connection.isOpen())
        {
            studio.playBlock();
            studio.send (1); // a write into the dead connection fails or is lost
        }
        return lis.closed;
    }));
    const auto outcome = session_rules::closeOutcome (lis.closeCode, "phoenix");
    // A lost link must lead to a retry. Only a refusal by the relay ends the attempts.
    EXPECT_FALSE (outcome.refused);
    EXPECT_EQ (outcome.state, "reconnecting");
    // Audio left from the first connection is thrown away, or it would stand in front of the
    // resumed programme.
    lis.drain();

    // kill() has already reaped the first process and cleared its pid, so destroying the old
    // object in this assignment signals nothing.
    relay = TestRelay::start (port);
    ASSERT_NE (relay, nullptr);
    // A new connection: fresh numbering, fresh receive state.
    studio.connection.close();
    studio.path.resetForConnection (juce::Time::getMillisecondCounterHiRes());
    // Drops the reference too, so that input holds just what the second connection sends.
    studio.input.clear();
    lis.rx.reset();
    lis.rig.hub.resetReceiveBuffer();
    lis.closed = false;
    ASSERT_TRUE (studio.connect (port, "phoenix", "pw", true));
    ASSERT_TRUE (lis.connect (port, "phoenix", "pw", true));
    EXPECT_NE (studio.path.nextSequence(), firstStart);
    ASSERT_TRUE (pumpUntil ({ &studio, &lis }, [&] { return studio.rig.state.listeners.load() == 1; }));

    for (int i = 0; i < 60; ++i)
    {
        studio.playBlock();
        ASSERT_TRUE (studio.send (1).failure.empty());
        studio.pump();
        lis.pump();
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    const size_t muted = 2 * (DecipherGate::cleanRunNeeded - 1) * 240;
    const std::vector<float> heard (studio.input.begin() + (long) muted, studio.input.end());
    std::vector<float> out;
    // May run into its time limit when packets are missing at the start, so the result is ignored
    // and the bounds below decide.
    pumpUntil ({ &studio, &lis }, [&] {
        const auto more = lis.drain();
        out.insert (out.end(), more.begin(), more.end());
        return out.size() >= heard.size();
    });
    // Packets sent while the relay was still admitting the listener may be missing at the
    // start; what arrives is the programme itself, aligned at its end.
    ASSERT_GE (out.size(), heard.size() * 8 / 10);
    // 60 blocks less the muted packets are 57600 - 3360 = 54240 samples, so between 43392 and
    // 54240 are accepted.
    ASSERT_LE (out.size(), heard.size());
    // Whatever is missing is missing at the front, so the received samples are compared with an
    // equally long end of the reference.
    const std::vector<float> tail (heard.end() - (long) out.size(), heard.end());
    EXPECT_LE (largestError (tail, out, 240), 1.01f / 32767.0f);
    EXPECT_EQ (lis.rig.state.getTelemetry().state, "live");
}
