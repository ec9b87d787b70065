// Media through the relay program: programme audio fanned out over WebSocket and UDP at once,
// UDP hello answers and fallback, seat tags on talkback, the video keyframe gate under a full
// queue, slow listeners, and datagrams that must be dropped. Packets are built with the Listen
// streaming encoders, as real publishers and listeners build them.
#include "room_client.h"

#include <FecPacket.h>
#include <StreamProtocol.h>
#include <UdpEnvelope.h>
#include <VideoFragments.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sys/socket.h>

namespace {

using namespace relay_test;
using nlohmann::json;
namespace sp = stream_protocol;

using bytes = std::vector<uint8_t>;

// One programme packet: 48 kHz stereo PCM 24, 160 frames, sequence seq.
bytes programmePacket (uint32_t seq)
{
    sp::PacketHeader h;
    h.kind = sp::kKindProgramme;
    h.codec = sp::kCodecPcm24;
    h.channels = 2;
    h.numFrames = 160;
    h.sampleRate = 48000;
    h.seq = seq;
    std::vector<float> samples (320);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.001f * static_cast<float> ((i + seq) % 500);
    sp::AdpcmStereoState st;
    bytes out;
    sp::encodePacket (h, samples.data(), st, out);
    return out;
}

bytes talkbackPacket (uint32_t seq)
{
    sp::PacketHeader h;
    h.kind = sp::kKindTalkback;
    h.codec = sp::kCodecPcm16;
    h.channels = 1;
    h.numFrames = 80;
    h.sampleRate = 48000;
    h.seq = seq;
    h.targetBufferMs = 100; // bytes 20..21 = 100, byte 21 = 0x00
    std::vector<float> samples (80, 0.25f);
    sp::AdpcmStereoState st;
    bytes out;
    sp::encodePacket (h, samples.data(), st, out);
    return out;
}

// The first (full-sized) fragment of a two-fragment frame.
bytes videoFragment (uint8_t track, bool keyframe, uint16_t sequence)
{
    const bytes frame (2 * 1152, static_cast<uint8_t> (sequence));
    std::vector<bytes> out;
    EXPECT_TRUE (sp::fragmentVideoFrame (track, keyframe, sequence, 640, 360, sequence, frame.data(), frame.size(), out, 0));
    return out.at (0);
}

bytes envelope (uint8_t type, uint8_t kind, uint64_t token, const bytes& payload)
{
    bytes out;
    sp::wrapKvxuEnvelope (type, kind, token, payload.data(), payload.size(), out);
    return out;
}

uint64_t tokenIn (const bytes& datagram)
{
    uint64_t t = 0;
    for (int i = 7; i >= 0; --i) t = (t << 8) | datagram.at (8 + static_cast<std::size_t> (i));
    return t;
}

class RelayMedia : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { relay_ = relayProcess::start().release(); }
    static void TearDownTestSuite()
    {
        delete relay_;
        relay_ = nullptr;
    }
    void SetUp() override { ASSERT_NE (relay_, nullptr); }
    static int port() { return relay_->port(); }

    // A member with its status (or stats) message and, when asked, a live UDP path.
    struct member
    {
        std::unique_ptr<roomClient> ws;
        json hello;
        uint64_t token = 0;
        std::unique_ptr<udpTestClient> udp;
    };
    static member join (const std::string& query, bool withUDP = false)
    {
        member m;
        m.ws = roomClient::open (port(), "/ws/listen?" + query);
        if (! m.ws) return m;
        m.hello = m.ws->next ("status").value_or (json::object());
        m.token = parseToken (m.hello);
        if (withUDP) openUDP (m, sp::kHelloRoleListener);
        return m;
    }
    static member publish (const std::string& query, bool withUDP = false)
    {
        member m;
        m.ws = roomClient::open (port(), "/ws/publish?" + query);
        if (! m.ws) return m;
        m.hello = m.ws->next ("stats").value_or (json::object());
        m.token = parseToken (m.hello);
        if (withUDP) openUDP (m, sp::kHelloRolePublisher);
        return m;
    }
    static void openUDP (member& m, uint8_t role)
    {
        m.udp = std::make_unique<udpTestClient>();
        bytes hello;
        sp::writeUdpHello (role, m.token, 1, hello);
        m.udp->sendTo (port(), hello);
        auto reply = m.udp->receive();
        ASSERT_TRUE (reply);
        EXPECT_EQ (reply->at (4), 2);
    }
    // Programme packets 0..n-1: half over the publisher's WebSocket, half over its UDP path.
    static std::vector<bytes> sendProgrammeBothWays (member& pub, int n, std::chrono::milliseconds gap)
    {
        std::vector<bytes> sent;
        for (int i = 0; i < n; ++i)
        {
            sent.push_back (programmePacket (static_cast<uint32_t> (i)));
            if (i % 2 == 0) pub.ws->sendBinary (sent.back());
            else pub.udp->sendTo (port(), envelope (16, 0, pub.token, sent.back()));
            std::this_thread::sleep_for (gap);
        }
        return sent;
    }
    static relayProcess* relay_;
};
relayProcess* RelayMedia::relay_ = nullptr;

TEST_F (RelayMedia, ProbeAnswers)
{
    auto l = join ("room=probe");
    ASSERT_NE (l.token, 0u);
    udpTestClient udp;
    struct row
    {
        const char* name;
        bytes datagram;
        std::size_t answered; // 0 = no answer
    };
    bytes longHello = envelope (1, 1, l.token, bytes (84, 7));
    bytes shortHello = envelope (1, 1, l.token, bytes (4, 7));
    bytes foreign = envelope (1, 1, l.token ^ 1, bytes (84, 7));
    bytes tooShort (longHello.begin(), longHello.begin() + 15);
    bytes wrongMagic = longHello;
    wrongMagic[3] = 'X';
    const row rows[] = {
        { "100 bytes", longHello, 64 },
        { "20 bytes", shortHello, 20 },
        { "unknown token", foreign, 0 },
        { "15 bytes", tooShort, 0 },
        { "wrong magic", wrongMagic, 0 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        udp.sendTo (port(), r.datagram);
        auto reply = udp.receive (r.answered ? 2000ms : 300ms);
        if (! r.answered)
        {
            EXPECT_FALSE (reply);
            continue;
        }
        ASSERT_TRUE (reply);
        ASSERT_EQ (reply->size(), r.answered);
        bytes expected (r.datagram.begin(), r.datagram.begin() + static_cast<std::ptrdiff_t> (r.answered));
        expected[4] = 2;
        EXPECT_EQ (*reply, expected);
    }
}

TEST_F (RelayMedia, HelloFromAnotherHostCannotMoveTheUDPPath)
{
    auto l = join ("room=spoof", true);
    auto pub = publish ("room=spoof");
    // Someone who read the token off the wire sends it from another address.
    udpTestClient elsewhere ("127.0.0.2");
    ASSERT_TRUE (elsewhere.ok());
    bytes hello;
    sp::writeUdpHello (sp::kHelloRoleListener, l.token, 2, hello);
    elsewhere.sendTo (port(), hello);
    EXPECT_FALSE (elsewhere.receive (300ms));
    const bytes p = programmePacket (1);
    pub.ws->sendBinary (p);
    auto got = l.udp->receive();
    ASSERT_TRUE (got);
    EXPECT_EQ (bytes (got->begin() + 16, got->end()), p);
    EXPECT_FALSE (elsewhere.receive (300ms));
}

TEST_F (RelayMedia, ProgrammeFansOutOverBothTransports)
{
    auto pub = publish ("room=fan", true);
    std::vector<member> wsL, udpL;
    for (int i = 0; i < 4; ++i) wsL.push_back (join ("room=fan&client=web"));
    for (int i = 0; i < 4; ++i) udpL.push_back (join ("room=fan&client=plugin", true));
    auto tb = join ("room=fan&role=talkback", true);
    constexpr int kPackets = 60;
    const std::vector<bytes> sent = sendProgrammeBothWays (pub, kPackets, 1ms);
    for (auto& m : wsL)
    {
        for (int i = 0; i < kPackets; ++i)
        {
            auto b = m.ws->nextBinary();
            ASSERT_TRUE (b) << i;
            EXPECT_EQ (b->size(), sent[0].size());
        }
    }
    for (auto& m : udpL)
    {
        int n = 0;
        while (auto d = m.udp->receive (500ms))
        {
            ASSERT_GE (d->size(), 16u);
            EXPECT_EQ (std::memcmp (d->data(), "KVXU", 4), 0);
            EXPECT_EQ (d->at (4), 16);
            EXPECT_EQ (d->at (5), 0);
            EXPECT_EQ (tokenIn (*d), m.token); // each receiver sees its own token
            sp::PacketHeader h;
            ASSERT_TRUE (sp::readHeader (d->data() + 16, d->size() - 16, h));
            EXPECT_EQ (bytes (d->begin() + 16, d->end()), sent.at (h.seq));
            ++n;
        }
        EXPECT_EQ (n, kPackets);
        EXPECT_FALSE (m.ws->nextBinary (50ms)); // no WebSocket copy for a live UDP path
    }
    EXPECT_FALSE (tb.udp->receive (100ms)); // talkback role gets no programme
    EXPECT_FALSE (tb.ws->nextBinary (10ms));

    // Parity packets over UDP reach only listeners with a live UDP path.
    std::array<bytes, 4> group { sent[0], sent[1], sent[2], sent[3] };
    bytes parity;
    ASSERT_TRUE (sp::writeFecPacket (0, sp::kCodecPcm24, group, parity));
    pub.udp->sendTo (port(), envelope (16, 4, pub.token, parity));
    for (auto& m : udpL)
    {
        auto d = m.udp->receive();
        ASSERT_TRUE (d);
        EXPECT_EQ (bytes (d->begin() + 16, d->end()), parity);
    }
    for (auto& m : wsL) EXPECT_FALSE (m.ws->nextBinary (100ms));
}

// A large UDP fan-out is sent in shares from several threads: still every listener gets every
// packet once, with its own token, whether the publisher sent it over UDP or WebSocket.
TEST_F (RelayMedia, LargeUDPFanOutReachesEveryListenerOnce)
{
    auto pub = publish ("room=wide", true);
    constexpr int kListeners = 120, kPackets = 40;
    std::vector<member> ls;
    for (int i = 0; i < kListeners; ++i) ls.push_back (join ("room=wide&client=plugin", true));
    const std::vector<bytes> sent = sendProgrammeBothWays (pub, kPackets, 2ms);
    for (int l = 0; l < kListeners; ++l)
    {
        auto& m = ls[static_cast<std::size_t> (l)];
        std::vector<int> count (kPackets, 0);
        // Everything was sent long before: a wait beyond the expected packets only finds repeats.
        for (int got = 0; auto d = m.udp->receive (got < kPackets ? 2000ms : 1ms); ++got)
        {
            ASSERT_GT (d->size(), 16u);
            EXPECT_EQ (tokenIn (*d), m.token);
            sp::PacketHeader h;
            ASSERT_TRUE (sp::readHeader (d->data() + 16, d->size() - 16, h));
            ASSERT_LT (h.seq, static_cast<uint32_t> (kPackets));
            EXPECT_EQ (bytes (d->begin() + 16, d->end()), sent[h.seq]);
            ++count[h.seq];
        }
        EXPECT_EQ (count, std::vector<int> (kPackets, 1)) << "listener " << l;
    }
}

// Media written by the fan-out's helper threads and control messages written by the listeners'
// own writer tasks share one queue: every listener reads them in the order the publisher sent them.
TEST_F (RelayMedia, CommentsAndMediaKeepTheirOrder)
{
    auto pub = publish ("room=order");
    constexpr int kListeners = 12, kPackets = 400, kEvery = 25;
    std::vector<member> ls;
    for (int i = 0; i < kListeners; ++i) ls.push_back (join ("room=order&client=plugin"));
    std::vector<std::vector<std::string>> seen (kListeners);
    std::vector<std::thread> readers;
    for (int i = 0; i < kListeners; ++i)
        readers.emplace_back ([&, i] {
            auto& mine = seen[static_cast<std::size_t> (i)];
            while (mine.empty() || mine.back() != "end")
            {
                uint8_t opcode = 0;
                bytes payload;
                if (! ls[static_cast<std::size_t> (i)].ws->ws().readFrame (opcode, payload, 5s)) return;
                if (opcode == 2)
                {
                    sp::PacketHeader h;
                    if (! sp::readHeader (payload.data(), payload.size(), h)) return;
                    mine.push_back (std::to_string (h.seq));
                }
                else if (opcode == 1)
                {
                    const auto m = json::parse (payload.begin(), payload.end(), nullptr, false);
                    if (m.is_object() && m.value ("type", "") == "comment")
                        mine.push_back (m.value ("text", std::string ("?")));
                }
            }
        });
    std::vector<std::string> want;
    for (int i = 0; i < kPackets; ++i)
    {
        pub.ws->sendBinary (programmePacket (static_cast<uint32_t> (i)));
        want.push_back (std::to_string (i));
        if (i % kEvery == kEvery - 1)
        {
            const std::string text = "after " + std::to_string (i);
            pub.ws->sendJSON ({ { "type", "comment" }, { "text", text } });
            want.push_back (text);
        }
        if (i % 20 == 19) std::this_thread::sleep_for (1ms);
    }
    pub.ws->sendJSON ({ { "type", "comment" }, { "text", "end" } });
    want.push_back ("end");
    for (auto& r : readers) r.join();
    for (int i = 0; i < kListeners; ++i)
    {
        const auto& got = seen[static_cast<std::size_t> (i)];
        const auto diff = std::mismatch (got.begin(), got.end(), want.begin(), want.end());
        EXPECT_TRUE (diff.first == got.end() && diff.second == want.end())
            << "listener " << i << " at " << (diff.first - got.begin()) << ": "
            << (diff.first == got.end() ? "(end)" : *diff.first) << " for "
            << (diff.second == want.end() ? "(end)" : *diff.second);
    }
}

TEST_F (RelayMedia, UDPFallsBackToWebSocketWhenSilent)
{
    auto pub = publish ("room=fallback");
    auto l = join ("room=fallback", true);
    pub.ws->sendBinary (programmePacket (1));
    ASSERT_TRUE (l.udp->receive());
    std::this_thread::sleep_for (6300ms); // no datagram from the listener for longer than 6 s
    pub.ws->sendBinary (programmePacket (2));
    auto b = l.ws->nextBinary();
    ASSERT_TRUE (b);
    EXPECT_EQ (*b, programmePacket (2));
    EXPECT_FALSE (l.udp->receive (200ms));
    // One more hello and it is back on UDP.
    bytes hello;
    sp::writeUdpHello (sp::kHelloRoleListener, l.token, 9, hello);
    l.udp->sendTo (port(), hello);
    ASSERT_TRUE (l.udp->receive());
    pub.ws->sendBinary (programmePacket (3));
    ASSERT_TRUE (l.udp->receive());
    EXPECT_FALSE (l.ws->nextBinary (200ms));
}

TEST_F (RelayMedia, TalkbackCarriesTheSeat)
{
    auto pub = publish ("room=tbtag&peerTb=1");
    auto s1 = join ("room=tbtag");
    auto s2 = join ("room=tbtag&client=web"); // no flags: gets the tagged form
    auto sender = join ("room=tbtag");
    ASSERT_EQ (sender.hello["peerId"], 3);
    const int gen = sender.hello["seatGen"];
    auto muted = join ("room=tbtag");
    muted.ws->sendJSON ({ { "type", "peer_tb_mute" }, { "muted", true } });
    auto tbGen = join ("room=tbtag&role=talkback&peerGen=1");
    auto tbPlain = join ("room=tbtag&role=talkback", true);
    auto observer = join ("room=tbtag&role=talkback"); // no seat: its talkback goes nowhere
    std::this_thread::sleep_for (100ms);
    const bytes packet = talkbackPacket (5);
    ASSERT_EQ (packet[20], 100);
    ASSERT_EQ (packet[21], 0);
    observer.ws->sendBinary (packet);
    EXPECT_FALSE (pub.ws->nextBinary (200ms));
    sender.ws->sendBinary (packet);

    bytes tagged = packet;
    tagged[21] = 0x30;
    bytes wrapped = { 'K', 'V', 'X', 'P', 3, 0, static_cast<uint8_t> (gen), static_cast<uint8_t> (gen >> 8) };
    wrapped.insert (wrapped.end(), packet.begin(), packet.end());
    EXPECT_EQ (pub.ws->nextBinary(), tagged);
    EXPECT_EQ (s1.ws->nextBinary(), tagged);
    EXPECT_EQ (s2.ws->nextBinary(), tagged);
    EXPECT_EQ (tbGen.ws->nextBinary(), wrapped);
    auto viaUDP = tbPlain.udp->receive();
    ASSERT_TRUE (viaUDP);
    EXPECT_EQ (viaUDP->at (5), 1);
    EXPECT_EQ (bytes (viaUDP->begin() + 16, viaUDP->end()), packet); // plain: untouched
    EXPECT_FALSE (muted.ws->nextBinary (200ms));
    EXPECT_FALSE (sender.ws->nextBinary (10ms)); // not echoed to its sender
}

TEST_F (RelayMedia, ListenerCameraReachesPublisherAndPluginListeners)
{
    auto pub = publish ("room=cam&roster=1");
    auto plugin = join ("room=cam&client=plugin&peerGen=1");
    auto web = join ("room=cam&client=web");
    auto camera = join ("room=cam&client=mobile");
    ASSERT_EQ (camera.hello["peerId"], 3);
    const bytes frag = videoFragment (5, true, 1);
    camera.ws->sendBinary (frag);
    auto atPub = pub.ws->nextBinary();
    ASSERT_TRUE (atPub);
    bytes tagged = frag;
    tagged[5] = static_cast<uint8_t> (0x30 | (frag[5] & 0x0F));
    EXPECT_EQ (*atPub, tagged);
    auto atPlugin = plugin.ws->nextBinary();
    ASSERT_TRUE (atPlugin);
    EXPECT_EQ (std::memcmp (atPlugin->data(), "KVXP", 4), 0);
    EXPECT_EQ (bytes (atPlugin->begin() + 8, atPlugin->end()), frag);
    EXPECT_FALSE (web.ws->nextBinary (200ms));
    // The publisher's own track-5 fragments over WebSocket go nowhere.
    pub.ws->sendBinary (frag);
    EXPECT_FALSE (plugin.ws->nextBinary (200ms));
    // The roster shows who sent camera video.
    plugin.ws->sendJSON ({ { "type", "talkback" }, { "active", false } });
    auto roster = pub.ws->next ("roster");
    ASSERT_TRUE (roster);
    bool sawVideo = false;
    for (const auto& e : (*roster)["roster"])
        if (e["id"] == 3) sawVideo = e["hasVideo"];
    EXPECT_TRUE (sawVideo);
}

// A listener that stops reading fills its own queue; the others get everything.
TEST_F (RelayMedia, StalledListenerCostsOnlyItself)
{
    auto pub = publish ("room=stall");
    auto stalled = join ("room=stall");
    int small = 4096;
    ::setsockopt (stalled.ws->ws().fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    auto healthy = join ("room=stall");
    constexpr int kPackets = 6000; // far more than the stalled one's queue and socket buffers hold
    std::atomic<int> received { 0 };
    std::thread reader ([&] {
        while (received < kPackets)
        {
            auto b = healthy.ws->nextBinary (3s);
            if (! b) break;
            sp::PacketHeader h;
            if (sp::readHeader (b->data(), b->size(), h) && h.seq == static_cast<uint32_t> (received.load())) ++received;
            else break;
        }
    });
    for (int i = 0; i < kPackets; ++i)
    {
        pub.ws->sendBinary (programmePacket (static_cast<uint32_t> (i)));
        if (i % 50 == 49) std::this_thread::sleep_for (2ms);
    }
    reader.join();
    EXPECT_EQ (received.load(), kPackets); // in order and complete
    // A comment still reaches the stalled listener: media made room for it.
    pub.ws->sendJSON ({ { "type", "comment" }, { "text", "still there?" } });
    std::this_thread::sleep_for (200ms);
    int large = 1 << 20;
    ::setsockopt (stalled.ws->ws().fd(), SOL_SOCKET, SO_RCVBUF, &large, sizeof large);
    int frames = 0;
    while (stalled.ws->nextBinary (300ms)) ++frames;
    EXPECT_LT (frames, kPackets); // its oldest media was given up
    auto c = stalled.ws->next ("comment", 5s);
    ASSERT_TRUE (c);
    EXPECT_EQ ((*c)["text"], "still there?");
}

// The video gate: once a fragment is lost to a half-full queue, that track waits for its next
// keyframe even after the queue drained. The listener reads nothing during the burst, which is
// far more than the socket buffers on both sides hold.
TEST_F (RelayMedia, VideoWaitsForKeyframeAfterLoss)
{
    auto pub = publish ("room=gate");
    auto slow = join ("room=gate&client=plugin");
    slow.ws->sendJSON ({ { "type", "video_sub" }, { "mask", 1 } });
    ASSERT_TRUE (pub.ws->next ("video_pli"));
    constexpr int kBurst = 10000; // about 12 MB: far beyond what socket buffers hold
    for (int i = 1; i <= kBurst; ++i) pub.ws->sendBinary (videoFragment (2, false, static_cast<uint16_t> (i)));
    std::this_thread::sleep_for (300ms);
    int burst = 0;
    while (auto b = slow.ws->nextBinary (500ms)) ++burst;
    EXPECT_LT (burst, kBurst);
    // Drained. Deltas stay dropped until a keyframe's first fragment, which passes.
    for (uint16_t s = 7001; s <= 7005; ++s) pub.ws->sendBinary (videoFragment (2, false, s));
    pub.ws->sendBinary (videoFragment (2, true, 8000));
    pub.ws->sendBinary (videoFragment (2, false, 8001));
    std::vector<int> seqs;
    while (auto b = slow.ws->nextBinary (500ms))
    {
        sp::VideoFragmentHeader h;
        ASSERT_TRUE (sp::readVideoFragmentHeader (b->data(), b->size(), h));
        seqs.push_back (h.frameSequence);
    }
    EXPECT_EQ (seqs, (std::vector<int> { 8000, 8001 }));
}

} // namespace
