// Video through the relay program: a listener's camera reaches the publisher's peer slots, and
// the publisher's track fragments reach a subscribed listener's studio slot, over the WebSocket
// and over UDP. Each participant's connection is pumped the way one connected pass does.
#include "HandPumpedPeer.h"
#include "MessageSender.h"
#include "RelayProcess.h"
#include "VideoReceivePath.h"
#include "VideoSendStep.h"
#include "VideoTestSupport.h"

#include <VideoFragments.h>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <thread>
#include <tuple>

namespace {
using Bytes = std::vector<uint8_t>;

double now() { return videoTestNow(); }
Bytes pattern (size_t n, uint8_t seed) { return videoTestBytes (n, seed); }

// Every fragment carries the size 320 x 180, which the tests look for at the far end. The check is
// an EXPECT because ASSERT does not compile in a function that returns a value.
std::vector<Bytes> fragmentsOf (uint8_t track, bool keyframe, uint16_t seq, const Bytes& payload)
{
    std::vector<Bytes> out;
    EXPECT_TRUE (stream_protocol::fragmentVideoFrame (track, keyframe, seq, 320, 180, 777, payload.data(),
                                                      payload.size(), out, 0));
    return out;
}

// Member order matters: video is built from pliRequestBits and decoders, so both come before it
// and, as members die in reverse order, outlive it.
struct VideoPeer : HandPumpedPeer
{
    // Role 1 is the listener; the tests give the publisher role 0. The handler captures this, so a
    // peer must stay at one address once built.
    explicit VideoPeer (int role) : HandPumpedPeer (role)
    {
        video.setListenerRole (role == 1);
        rx.setVideoFragmentHandler ([this] (const uint8_t* b, size_t n, bool hasSeat, uint8_t seat, uint16_t gen) {
            video.handleVideoFragment (b, n, hasSeat, seat, gen, now());
        });
    }

    bool connect (int port, const std::string& room) { return HandPumpedPeer::connect (port, room, {}, false, "pub-video"); }

    std::atomic<uint32_t> pliRequestBits { 0 };
    PassThroughVideoDecoder::Log decoders;
    VideoReceivePath video { rig.state, pliRequestBits, passThroughDecoders (decoders) };
};
} // namespace

TEST (VideoRelay, AListenerCameraReachesThePublishersPeerSlot)
{
    auto relay = TestRelay::start();
    ASSERT_NE (relay, nullptr);
    VideoPeer studio (0), phone (1);
    ASSERT_TRUE (studio.connect (relay->port(), "cam-room"));
    ASSERT_TRUE (phone.connect (relay->port(), "cam-room"));
    // The camera frame below is sent once, with no retry, so both sides have to know of each other
    // first.
    ASSERT_TRUE (pumpUntil ({ &studio, &phone }, [&] {
        return studio.rig.state.listeners.load() == 1 && phone.rig.state.producerLive.load();
    }));

    const auto jpeg = pattern (5000, 3); // five fragments
    for (const auto& f : fragmentsOf (stream_protocol::kTrackListenerCamera, true, 1, jpeg))
        ASSERT_TRUE (phone.connection.sendBinary (f.data(), f.size()));

    ASSERT_TRUE (pumpUntil ({ &studio, &phone }, [&] { return ! studio.rig.state.getRemoteVideoPeers().empty(); }));
    const auto peers = studio.rig.state.getRemoteVideoPeers();
    ASSERT_EQ (peers.size(), 1u);
    EXPECT_GE (peers[0].id, 1) << "the relay's seat of the listener";
    EXPECT_LE (peers[0].id, 15);
    EXPECT_EQ (peers[0].width, 320);
    uint32_t seq = 0;
    Bytes got;
    int w = 0, h = 0;
    bool active = false;
    EXPECT_TRUE (studio.rig.state.getPeerVideoJpeg (peers[0].id, seq, got, w, h, active));
    EXPECT_EQ (got, jpeg);
}

TEST (VideoRelay, PublisherTracksReachASubscribedListener)
{
    auto relay = TestRelay::start();
    ASSERT_NE (relay, nullptr);
    // One relay serves both rounds; a separate room and fresh peers keep the first round's
    // fragments and counters out of the second.
    for (const bool overUdp : { false, true })
    {
        SCOPED_TRACE (overUdp ? "UDP" : "WebSocket");
        const std::string room = overUdp ? "video-udp" : "video-ws";
        VideoPeer studio (0), lis (1);
        ASSERT_TRUE (studio.connect (relay->port(), room));
        ASSERT_TRUE (lis.connect (relay->port(), room));
        if (overUdp)
        {
            ASSERT_TRUE (studio.udp.open ("127.0.0.1"));
            ASSERT_TRUE (lis.udp.open ("127.0.0.1"));
        }
        ASSERT_TRUE (pumpUntil ({ &studio, &lis }, [&] {
            return studio.rig.state.listeners.load() == 1 && lis.rig.state.producerLive.load()
                   && (! overUdp || (studio.udpReady() && lis.udpReady()));
        }));
        // The condition is always false, so this pumps until its limit of 200 runs out, and the
        // result is dropped.
        if (overUdp) // the relay learns the listener's address from its hello
            pumpUntil (
                { &studio, &lis }, [] { return false; }, 200);

        // The listener subscribes to the DAW window through its own message step; the relay
        // then asks the publisher for a keyframe.
        MessageSender messages (lis.sink);
        // The mask is not indexed by track id: bit 0 selects the DAW window, which is read back
        // below as track 2.
        lis.rig.state.setReceiveVideoMask (1);
        std::string failure;
        ASSERT_TRUE (messages.sendListenerMessages (lis.rig.state, lis.pliRequestBits, now(), failure)) << failure;
        // Seeing video_pli at the publisher proves that the subscription has reached the relay. A
        // keyframe sent earlier could be held back as unsubscribed, and the delta would then not
        // decode.
        ASSERT_TRUE (pumpUntil ({ &studio, &lis }, [&] { return studio.sawText ("video_pli"); }));

        std::deque<MacVideoStreamer::Fragment> encoded;
        const auto key = pattern (4000, 1), delta = pattern (1300, 2);
        for (const auto& [keyframe, seq, payload] : { std::tuple { true, 1, key }, std::tuple { false, 2, delta } })
            for (auto& f : fragmentsOf (stream_protocol::kTrackDawWindow, keyframe, (uint16_t) seq, payload))
                encoded.emplace_back (stream_protocol::kTrackDawWindow, std::move (f));
        // A camera track nobody subscribed to stays at the relay.
        for (auto& f : fragmentsOf (stream_protocol::kTrackCamera2, true, 1, pattern (900, 4)))
            encoded.emplace_back (stream_protocol::kTrackCamera2, std::move (f));

        MacVideoStreamer streamer;
        PublisherVideoSendStep step (studio.sink, streamer);
        // Takes the streamer's place as the source: moves up to max fragments, oldest first, and
        // returns how many it moved.
        step.setFragmentSource ([&] (std::deque<MacVideoStreamer::Fragment>& out, uint64_t max) {
            uint64_t n = 0;
            for (; n < max && ! encoded.empty(); ++n)
            {
                out.push_back (std::move (encoded.front()));
                encoded.pop_front();
            }
            return n;
        });
        SendPassContext ctx;
        ctx.udpToken = studio.rig.state.udpToken.load();
        ctx.udpSendReady = overUdp && studio.udpReady();
        int sent = 0, viaUdp = 0;
        while (! encoded.empty())
        {
            const auto r = step.run (ctx);
            ASSERT_TRUE (r.failure.empty());
            sent += r.fragments;
            viaUdp += r.udpFragments;
            studio.pump();
            lis.pump();
        }
        // 4 + 2 for the DAW window and 1 for the camera, which counts as sent because it is the
        // relay that holds it back.
        EXPECT_EQ (sent, 7);
        EXPECT_EQ (viaUdp, overUdp ? 7 : 0);

        uint32_t seq = 0;
        Bytes got;
        // A poll may find the keyframe's picture first; comparing with delta keeps the pump going
        // until the second frame is in the slot.
        ASSERT_TRUE (pumpUntil ({ &studio, &lis }, [&] {
            int w = 0, h = 0;
            bool active = false;
            return lis.rig.state.getStudioVideoJpeg (2, seq, got, w, h, active) && got == delta;
        })) << "the delta frame, decoded after its keyframe";
        const auto tracks = lis.rig.state.getStudioVideoTracks();
        ASSERT_EQ (tracks.size(), 1u);
        EXPECT_EQ (tracks[0].trackId, 2);
        EXPECT_EQ (tracks[0].width, 320);
        EXPECT_EQ (tracks[0].height, 180);
        // Keyframe and delta share one decoder; a second one would start without a session and
        // refuse the delta.
        EXPECT_EQ (lis.decoders.made, 1);
        if (overUdp)
        {
            // Six of the seven fragments are meant for this listener, and at least five must come
            // as datagrams.
            EXPECT_GE (lis.videoDatagrams, 5);
        }
    }
}
