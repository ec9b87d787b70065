// Video through real fragments: encoded frames cut by the fragment writer go through the receive
// path into the session's video slots (studio tracks with a stand-in decoder that passes the
// sample through, listener cameras as they are), and the publisher's send step puts fragments
// on UDP or the WebSocket.
#include "ReceivePath.h"
#include "SessionTestHost.h"
#include "VideoReceivePath.h"
#include "VideoSendStep.h"
#include "VideoTestSupport.h"

#include <E2ee.h>
#include <UdpEnvelope.h>
#include <VideoFragments.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <vector>

using namespace stream_protocol;

namespace {
using Bytes = std::vector<uint8_t>;

double now() { return videoTestNow(); }
Bytes pattern (size_t n, uint8_t seed) { return videoTestBytes (n, seed); }

using DecoderLog = PassThroughVideoDecoder::Log;

// Tests build frames by position, as in { track, keyframe, seq, payload }, so the order of the
// first four fields is part of how this type is used. New fields belong after them, with a
// default.
struct Frame
{
    uint8_t track = 2;
    bool keyframe = false;
    uint16_t seq = 0;
    Bytes payload;
    uint8_t flags = 0; // 0 or 0x02
    uint16_t width = 640, height = 360;
    uint32_t timestamp = 123456;

    // Cuts the frame with the same writer the production headers supply. The pieces carry at most
    // 1152 payload bytes, so 2000 bytes give two fragments (1152 + 848) and 2400 give three (1152
    // + 1152 + 96). Tests pick payload sizes to get the fragment count they need.
    std::vector<Bytes> fragments() const
    {
        std::vector<Bytes> out;
        // EXPECT and not ASSERT, since a gtest ASSERT returns void and would not compile in a
        // function that returns a value.
        EXPECT_TRUE (fragmentVideoFrame (track, keyframe, seq, width, height, timestamp, payload.data(), payload.size(),
                                         out, flags));
        return out;
    }
};

// The frame enciphered with `key`, as the publisher's encoder output is with e2ee on.
Frame enciphered (Frame f, const e2ee::MediaKey& key)
{
    // The track, keyframe bit, sequence, width and timestamp go into the cipher call and are also
    // what fragments() later writes. Keep them unchanged after this point, or the two no longer
    // describe the same frame. The frame came in by value, so the caller's plain copy stays
    // available for comparison.
    Bytes out;
    EXPECT_TRUE (e2ee::encryptVideoPayload (key, f.track, f.keyframe, f.seq, f.width, f.timestamp, f.payload.data(),
                                            f.payload.size(), out));
    f.payload = out;
    f.flags = kVideoFlagEncrypted;
    return f;
}

// One receive path with its session state, its decoder log and its keyframe request bits. Role 1
// is a listener, which takes studio tracks; tests pass 0 for a publisher.
struct VideoRig
{
    explicit VideoRig (int role = 1) : rig (role)
    {
        video.setListenerRole (role == 1);
    }

    // Every fragment of the frame except the one at `skip`.
    void feed (const Frame& f, int skip = -1, bool hasSeat = false, uint8_t seat = 0, uint16_t gen = 0)
    {
        // `skip` is a fragment index, counted from 0, and -1 matches none. A skip of 1 loses data
        // only when the payload is over 1152 bytes; a one-fragment frame would arrive whole.
        const auto parts = f.fragments();
        for (size_t i = 0; i < parts.size(); ++i)
            if ((int) i != skip)
                video.handleVideoFragment (parts[i].data(), parts[i].size(), hasSeat, seat, gen, now());
    }
    void feedFromSeat (const Frame& f, uint8_t seat, uint16_t gen, int skip = -1) { feed (f, skip, true, seat, gen); }

    // The studio slot's picture when it holds a new one.
    bool studioPicture (uint8_t track, Bytes& jpeg)
    {
        int w = 0, h = 0;
        bool active = false;
        // The map starts a track at 0, and the call moves the entry on to the picture it returned.
        // Asking twice without a new picture in between therefore gives false the second time,
        // which is how tests show that nothing new was stored.
        return rig.state.getStudioVideoJpeg (track, lastStudioSeq[track], jpeg, w, h, active);
    }
    Bytes peerPicture (int id)
    {
        // Starts from 0 on each call, unlike the studio reader above, so the current picture comes
        // back however often it was read. With no picture for that id the result is empty.
        uint32_t seq = 0;
        Bytes jpeg;
        int w = 0, h = 0;
        bool active = false;
        rig.state.getPeerVideoJpeg (id, seq, jpeg, w, h, active);
        return jpeg;
    }
    std::set<int> peers() const
    {
        std::set<int> ids;
        for (const auto& p : rig.state.getRemoteVideoPeers())
            ids.insert (p.id);
        return ids;
    }

    // Declaration order matters: `video` is built from the state, the request bits and the log, so
    // these three must come before it. They are then also destroyed after it.
    SessionRig rig;
    DecoderLog log;
    // Bit n asks for a keyframe on track n, so track 3 shows as 8. Tests read it with exchange (0)
    // when the next check needs to see a fresh request.
    std::atomic<uint32_t> pliRequestBits { 0 };
    VideoReceivePath video { rig.state, pliRequestBits, passThroughDecoders (log) };
    std::map<uint8_t, uint32_t> lastStudioSeq;
};

// Track 4 is left out on purpose of the tests below: it serves as the unknown track in the test of
// ignored fragments.
constexpr uint8_t studioTracks[] = { 2, 3, 6, 7, 8 };
} // namespace

//==============================================================================
TEST (VideoReceive, ADeltaAfterALostFragmentWaitsForTheNextKeyframe)
{
    // The rig is shared by all five tracks, so each round also shows that an earlier track's lost
    // frame and recovery do not disturb the next one.
    VideoRig v;
    for (const uint8_t track : studioTracks)
    {
        SCOPED_TRACE ((int) track);
        Bytes jpeg;
        const auto key1 = pattern (2400, track); // three fragments
        v.feed ({ track, true, 1, key1 });
        ASSERT_TRUE (v.studioPicture (track, jpeg));
        EXPECT_EQ (jpeg, key1);
        v.feed ({ track, false, 2, pattern (1500, 1) }); // whole: shown
        ASSERT_TRUE (v.studioPicture (track, jpeg));
        EXPECT_EQ (v.pliRequestBits.load(), 0u);

        // The log counts calls over all tracks, so the check compares with a snapshot and not with
        // a fixed number.
        const int callsBefore = v.log.calls;
        v.feed ({ track, false, 3, pattern (1500, 2) }, 1); // second fragment lost
        // Frames 4 and 5 arrive complete, but they build on frame 3, which never did. Completeness
        // alone must not let a delta through.
        v.feed ({ track, false, 4, pattern (1500, 3) });
        v.feed ({ track, false, 5, pattern (1500, 4) });
        EXPECT_EQ (v.log.calls, callsBefore) << "no broken delta reaches the decoder";
        EXPECT_FALSE (v.studioPicture (track, jpeg)) << "the last good picture stays";
        // The exact match shows that no other track's bit was set, and the exchange clears the
        // bits so that the next round starts from zero.
        EXPECT_EQ (v.pliRequestBits.exchange (0), 1u << track) << "one keyframe request, for this track";

        const auto key2 = pattern (3000, 9);
        v.feed ({ track, true, 6, key2 });
        ASSERT_TRUE (v.studioPicture (track, jpeg));
        EXPECT_EQ (jpeg, key2);
        const auto delta = pattern (700, 5);
        v.feed ({ track, false, 7, delta });
        ASSERT_TRUE (v.studioPicture (track, jpeg));
        EXPECT_EQ (jpeg, delta);
    }
    // The count runs over the whole loop: five tracks give five decoders, so losing a frame and
    // recovering from it did not make another one.
    EXPECT_EQ (v.log.made, 5) << "one decoder per track, made on first use";
    std::set<int> shown;
    for (const auto& t : v.rig.state.getStudioVideoTracks())
        shown.insert (t.trackId);
    EXPECT_EQ (shown, (std::set<int> { 2, 3, 6, 7, 8 }));
}

TEST (VideoReceive, ADecoderThatLostItsReferenceHoldsDeltasUntilAKeyframe)
{
    VideoRig v;
    Bytes jpeg;
    v.feed ({ 3, true, 10, pattern (900, 1) });
    ASSERT_TRUE (v.studioPicture (3, jpeg));

    // All frames here are 900 bytes, a single fragment each, so the gap comes from the decoder's
    // refusal and not from a lost fragment.
    v.log.failNext = true;
    v.feed ({ 3, false, 11, pattern (900, 2) });
    // Clearing the bits here lets the later check prove that the held delta raised a request of
    // its own.
    EXPECT_EQ (v.pliRequestBits.exchange (0), 1u << 3);
    const int callsBefore = v.log.calls;
    v.feed ({ 3, false, 12, pattern (900, 3) }); // whole and in sequence, but the reference is gone
    EXPECT_EQ (v.log.calls, callsBefore) << "held back before the decoder";
    EXPECT_NE (v.pliRequestBits.load(), 0u);

    const auto key = pattern (900, 4);
    v.feed ({ 3, true, 13, key });
    ASSERT_TRUE (v.studioPicture (3, jpeg));
    EXPECT_EQ (jpeg, key);
}

TEST (VideoReceive, WithoutADecodingBackendNothingIsShownAndKeyframesAreAskedFor)
{
    SessionRig rig (1);
    std::atomic<uint32_t> pliRequestBits { 0 };
    VideoReceivePath video (rig.state, pliRequestBits); // the platform decoder
    // The fragments come back as their own vector, which the loop keeps alive, so they do not
    // depend on the temporary Frame.
    for (const auto& f : Frame { 2, true, 1, pattern (2000, 1) }.fragments())
        video.handleVideoFragment (f.data(), f.size(), false, 0, 0, now());
    EXPECT_TRUE (rig.state.getStudioVideoTracks().empty());
    EXPECT_EQ (pliRequestBits.load(), 1u << 2);
}

TEST (VideoReceive, EncipheredFramesNeedTheRoomKey)
{
    // The keys share the room name and differ in the password alone, which is enough for the
    // second one to fail.
    const auto rightKey = e2ee::deriveMediaKey ("studio-a", "pw");
    const auto wrongKey = e2ee::deriveMediaKey ("studio-a", "pw2");
    struct Case
    {
        const char* name;
        const e2ee::MediaKey* key;
        bool shown;
    };
    for (const auto& c : { Case { "no key", nullptr, false }, Case { "wrong key", &wrongKey, false },
                           Case { "right key", &rightKey, true } })
    {
        // Both routes are covered, as a studio track goes through a decoder and a camera picture
        // is stored directly. A new rig for each pair keeps the locked flag of one case out of the
        // next.
        for (const uint8_t track : { (uint8_t) 2, kTrackListenerCamera })
        {
            SCOPED_TRACE (std::string (c.name) + " track " + std::to_string (track));
            VideoRig v;
            v.video.setMediaKey (c.key);
            const Frame plain { track, true, 40, pattern (2500, 3) };
            // The frame is enciphered with the right key in each case; what changes is the key the
            // receiver holds. The seat is sent for the studio track too, though only the camera
            // lookup below uses it.
            v.feed (enciphered (plain, rightKey), -1, true, 4, 1);
            Bytes jpeg;
            const bool stored = track == kTrackListenerCamera ? ! v.peerPicture (4).empty() : v.studioPicture (track, jpeg);
            EXPECT_EQ (stored, c.shown);
            // The locked flag must be the mirror of success: set when the frame could not be
            // opened, clear when it was shown.
            EXPECT_EQ (v.rig.state.e2eeLocked.load(), ! c.shown);
            if (c.shown)
            {
                EXPECT_EQ (track == kTrackListenerCamera ? v.peerPicture (4) : jpeg, plain.payload)
                    << "the deciphered frame";
            }
        }
    }
}

TEST (VideoReceive, ThePublisherTakesListenerCamerasButNoStudioTracks)
{
    VideoRig v (0);
    v.feed ({ 2, true, 1, pattern (1200, 1) });
    v.feed ({ 7, true, 1, pattern (1200, 2) });
    EXPECT_TRUE (v.rig.state.getStudioVideoTracks().empty());
    EXPECT_EQ (v.log.made, 0);
    // Tracks this role does not take must not cause keyframe requests either, or the publisher
    // would be asking for pictures it drops.
    EXPECT_EQ (v.pliRequestBits.load(), 0u);

    const auto jpeg = pattern (3000, 8);
    v.feedFromSeat ({ kTrackListenerCamera, true, 1, jpeg }, 2, 1);
    EXPECT_EQ (v.peers(), (std::set<int> { 2 }));
    EXPECT_EQ (v.peerPicture (2), jpeg);
}

TEST (VideoReceive, SeatGenerationsKeepAnOlderOccupantOut)
{
    VideoRig v;
    const uint8_t cam = kTrackListenerCamera;
    const auto first = pattern (1500, 1);
    // The frame is not a keyframe and is the first from this seat, yet it is shown: camera
    // pictures do not wait for a keyframe as studio deltas do.
    v.feedFromSeat ({ cam, false, 1, first }, 3, 5);
    ASSERT_EQ (v.peerPicture (3), first);

    // Half a frame from generation 5; an older generation's frame is dropped.
    const Frame split { cam, false, 2, pattern (2000, 2) };
    v.feedFromSeat (split, 3, 5, 1);
    // Sequence 9 is ahead of all that came before, so the drop rests on generation 4 being older
    // than 5 and not on the frame number.
    v.feedFromSeat ({ cam, false, 9, pattern (500, 3) }, 3, 4);
    EXPECT_EQ (v.peerPicture (3), first);

    // The seat's new occupant: their first fragment does not complete the old one's frame,
    // and the old picture is gone.
    const auto parts = split.fragments();
    // This fragment has the same seat, track and sequence 2 as the half kept from generation 5.
    // Unless the change to 6 clears that half, the two would join into a picture of the previous
    // occupant.
    v.video.handleVideoFragment (parts[1].data(), parts[1].size(), true, 3, 6, now());
    EXPECT_EQ (v.peers().count (3), 0u);
    const auto second = pattern (800, 4);
    v.feedFromSeat ({ cam, false, 3, second }, 3, 6);
    EXPECT_EQ (v.peerPicture (3), second);
    v.feedFromSeat ({ cam, false, 4, pattern (800, 5) }, 3, 5);
    EXPECT_EQ (v.peerPicture (3), second) << "generation 5 is older now";

    // Once the seats' talkers were reset any generation is new again.
    v.rig.state.resetAllTalkbackRxSlots (false);
    const auto third = pattern (800, 6);
    v.feedFromSeat ({ cam, false, 5, third }, 3, 2);
    EXPECT_EQ (v.peerPicture (3), third);

    // Seats out of range are dropped; generation 0 is no generation.
    v.feedFromSeat ({ cam, false, 1, pattern (100, 7) }, 0, 1);
    v.feedFromSeat ({ cam, false, 1, pattern (100, 7) }, 16, 1);
    v.feedFromSeat ({ cam, false, 6, pattern (100, 8) }, 3, 0);
    EXPECT_EQ (v.peers(), (std::set<int> { 3 }));
    EXPECT_EQ (v.peerPicture (3), pattern (100, 8));
}

TEST (VideoReceive, ASeatsNewOccupantKeepsTheNameTheRelayGaveItAndTheirFirstPictureReadsAsNew)
{
    VideoRig v;
    const uint8_t cam = kTrackListenerCamera;
    v.rig.state.updatePeerLabelsFromJson (nlohmann::json::parse (R"([{"id":3,"name":"Ana"}])"));
    v.feedFromSeat ({ cam, true, 1, pattern (900, 1) }, 3, 5);

    // A reader that has shown the old occupant's picture.
    uint32_t seen = 0;
    Bytes jpeg;
    int w = 0, h = 0;
    bool active = false;
    ASSERT_TRUE (v.rig.state.getPeerVideoJpeg (3, seen, jpeg, w, h, active));

    // The relay names the newcomer before their first picture arrives.
    v.rig.state.updatePeerLabelsFromJson (nlohmann::json::parse (R"([{"id":3,"name":"Phone"}])"));
    const auto second = pattern (700, 2);
    // The step from generation 5 to 6 clears the old picture, but must leave alone the name that
    // was set just before it.
    v.feedFromSeat ({ cam, true, 1, second }, 3, 6);

    const auto peers = v.rig.state.getRemoteVideoPeers();
    ASSERT_EQ (peers.size(), 1u);
    EXPECT_EQ (peers[0].name, "Phone");
    ASSERT_TRUE (v.rig.state.getPeerVideoJpeg (3, seen, jpeg, w, h, active)) << "the newcomer's picture is new";
    EXPECT_EQ (jpeg, second);
}

TEST (VideoReceive, WithoutASeatWrapperTheSeatComesFromTheFlagsTag)
{
    struct Case
    {
        uint8_t flagsHighNibble;
        int seat;
    };
    // The seat is the high half of the flags byte: 0x90 gives 9 and 0xF0 gives 15. A tag of 0
    // falls back to seat 1, so the first two cases end in the same place.
    for (const auto c : { Case { 0x00, 1 }, Case { 0x10, 1 }, Case { 0x90, 9 }, Case { 0xF0, 15 } })
    {
        SCOPED_TRACE (c.seat);
        VideoRig v;
        const Frame f { kTrackListenerCamera, true, 1, pattern (1300, 2) };
        // Taken by value because the loop edits the fragment.
        for (auto part : f.fragments())
        {
            // Byte 5 holds the flags. The tag is or-ed in so that the low bits, such as 0x02 for
            // an enciphered frame, keep their values.
            part[5] |= c.flagsHighNibble;
            v.video.handleVideoFragment (part.data(), part.size(), false, 0, 0, now());
        }
        EXPECT_EQ (v.peers(), (std::set<int> { c.seat }));
        EXPECT_EQ (v.peerPicture (c.seat), f.payload);
    }
}

TEST (VideoReceive, TheNinthCameraEvictsTheOneSilentLongest)
{
    VideoRig v;
    const double t = now();
    for (uint8_t seat = 1; seat <= 8; ++seat)
    {
        // Seat 1 was last heard at t - 990 and seat 8 at t - 920, while seat 4 is far behind at t
        // - 3000. Seat 1 came in first, so evicting by arrival order would remove the wrong one
        // and the test would notice.
        const double at = seat == 4 ? t - 3000.0 : t - 1000.0 + seat * 10.0;
        for (const auto& f : Frame { kTrackListenerCamera, true, 1, pattern (200, seat) }.fragments())
            v.video.handleVideoFragment (f.data(), f.size(), true, seat, 1, at);
    }
    EXPECT_EQ (v.peers().size(), 8u);
    v.feedFromSeat ({ kTrackListenerCamera, true, 1, pattern (200, 9) }, 9, 1);
    EXPECT_EQ (v.peers(), (std::set<int> { 1, 2, 3, 5, 6, 7, 8, 9 }));
}

TEST (VideoReceive, ResetDropsDecodersHalfFramesAndSeatGenerations)
{
    VideoRig v;
    Bytes jpeg;
    v.feed ({ 2, true, 1, pattern (900, 1) });
    ASSERT_TRUE (v.studioPicture (2, jpeg));
    v.feedFromSeat ({ kTrackListenerCamera, false, 1, pattern (900, 1) }, 5, 7);
    const Frame split { 2, false, 2, pattern (2000, 2) };
    // Leaves the first fragment of frame 2 waiting, so that the reset has something half-built to
    // drop.
    v.feed (split, 1);
    ASSERT_EQ (v.log.made, 1);

    v.video.resetVideoReceive();
    // The other half of the frame begun before the reset is not enough; a new decoder is made
    // for the next keyframe; generation 3 on seat 5 counts as new.
    const auto parts = split.fragments();
    v.video.handleVideoFragment (parts[1].data(), parts[1].size(), false, 0, 0, now());
    EXPECT_FALSE (v.studioPicture (2, jpeg));
    EXPECT_EQ (v.log.made, 1);
    v.feed ({ 2, true, 3, pattern (900, 3) });
    EXPECT_TRUE (v.studioPicture (2, jpeg));
    EXPECT_EQ (v.log.made, 2);
    const auto later = pattern (900, 4);
    // Generation 3 is below the 7 seen before the reset, so this picture can only be stored if the
    // seat's generation was forgotten.
    v.feedFromSeat ({ kTrackListenerCamera, false, 2, later }, 5, 3);
    EXPECT_EQ (v.peerPicture (5), later);
}

TEST (VideoReceive, ForeignAndTruncatedFragmentsAreIgnored)
{
    VideoRig v;
    // At 100 bytes the frame is a single fragment, so any altered copy that got through would
    // complete a frame and make a decoder.
    const auto parts = Frame { 2, true, 1, pattern (100, 1) }.fragments();
    auto bad = parts[0];
    bad[0] = 'X';
    v.video.handleVideoFragment (bad.data(), bad.size(), false, 0, 0, now());
    v.video.handleVideoFragment (parts[0].data(), 23, false, 0, 0, now());
    v.video.handleVideoFragment (parts[0].data(), parts[0].size() - 1, false, 0, 0, now());
    auto otherTrack = parts[0];
    // Byte 4 holds the track number.
    otherTrack[4] = 4;
    v.video.handleVideoFragment (otherTrack.data(), otherTrack.size(), false, 0, 0, now());
    EXPECT_TRUE (v.rig.state.getStudioVideoTracks().empty());
    EXPECT_EQ (v.log.made, 0);
}

TEST (VideoReceive, TheMediaPathHandsVideoOverWithItsSeat)
{
    // Datagrams and WebSocket messages as the relay sends them, through the audio receive path
    // into the video path.
    const uint64_t token = 0xA1B2C3D4E5F60718ull;
    // Builds the seat wrapper: four marker bytes, the seat, a zero byte, then the generation with
    // its low byte first. Generation 2 is written as 02 00.
    auto wrap = [] (uint8_t seat, uint16_t gen, const Bytes& fragment) {
        Bytes b { 'K', 'V', 'X', 'P', seat, 0, (uint8_t) gen, (uint8_t) (gen >> 8) };
        b.insert (b.end(), fragment.begin(), fragment.end());
        return b;
    };
    struct Case
    {
        const char* name;
        int role;
        bool udp, wrapped;
        uint8_t track;
        int peerSeat; // 0: no peer picture expected
        bool studio; // a studio picture expected
    };
    for (const auto& c : { Case { "UDP camera with seat", 0, true, true, kTrackListenerCamera, 6, false },
                           Case { "WebSocket camera with seat", 0, false, true, kTrackListenerCamera, 6, false },
                           Case { "WebSocket camera without seat", 1, false, false, kTrackListenerCamera, 1, false },
                           Case { "UDP studio track", 1, true, false, 3, 0, true },
                           Case { "WebSocket studio track", 1, false, false, 3, 0, true },
                           Case { "UDP studio track to a publisher", 0, true, false, 3, 0, false } })
    {
        SCOPED_TRACE (c.name);
        VideoRig v (c.role);
        // Must equal the token put into the envelopes below, or handleDatagram would not accept
        // them.
        v.rig.state.udpToken.store (token);
        // Declared after the rig, which its handler captures by reference, so it is destroyed
        // before the rig is.
        MediaReceivePath rx (v.rig.hub, v.rig.state);
        rx.setListenerRole (c.role == 1);
        rx.setVideoFragmentHandler ([&] (const uint8_t* b, size_t n, bool hasSeat, uint8_t seat, uint16_t gen) {
            v.video.handleVideoFragment (b, n, hasSeat, seat, gen, now());
        });
        const Frame f { c.track, true, 1, pattern (2000, 5) };
        for (const auto& part : f.fragments())
        {
            const Bytes packet = c.wrapped ? wrap (6, 2, part) : part;
            if (c.udp)
            {
                Bytes datagram;
                wrapKvxuEnvelope (kKvxuTypeMedia, c.track, token, packet.data(), packet.size(), datagram);
                // True means the datagram was taken as media, not that a picture came of it: the
                // last case expects true here and no picture afterwards.
                EXPECT_TRUE (rx.handleDatagram (datagram.data(), datagram.size(), now()));
            }
            else
                rx.handleBinaryMessage (packet.data(), packet.size(), now());
        }
        EXPECT_EQ (v.peers(), c.peerSeat != 0 ? std::set<int> { c.peerSeat } : std::set<int> {});
        Bytes jpeg;
        EXPECT_EQ (v.studioPicture (c.track, jpeg), c.studio);
    }
}

//==============================================================================
namespace {
// Keeps what was sent so that tests can compare bytes. A refused write is not recorded, so an
// empty list means nothing got through, not that nothing was tried.
struct RecordingSink : MediaSink
{
    bool udpWorks = true;
    int binaryWritesLeft = 1 << 30;
    std::vector<Bytes> datagrams, binaries;

    bool sendDatagram (const uint8_t* b, size_t n) override
    {
        if (udpWorks)
            datagrams.emplace_back (b, b + n);
        return udpWorks;
    }
    bool sendBinary (const uint8_t* b, size_t n) override
    {
        // The count is compared before it drops, so a value of 2 lets two writes pass and fails
        // the third. The default is large enough that no test reaches it by accident.
        if (binaryWritesLeft-- <= 0)
            return false;
        binaries.emplace_back (b, b + n);
        return true;
    }
    bool sendText (const std::string&) override { return true; }
};

// Runs the send step against a queue filled by hand in place of the streamer's. The source lambda
// holds `this`, so a SendRig must stay where it was built and not be copied or moved.
struct SendRig
{
    SendRig()
    {
        // Moves out at most `max` fragments and reports how many. The limit comes from the step,
        // so the queue shows exactly how much each pass took.
        step.setFragmentSource ([this] (std::deque<MacVideoStreamer::Fragment>& out, uint64_t max) {
            uint64_t moved = 0;
            for (; moved < max && ! queued.empty(); ++moved)
            {
                out.push_back (std::move (queued.front()));
                queued.pop_front();
            }
            return moved;
        });
    }

    // Fragments of frames on the given tracks, in that order, in the encoder's queue.
    std::vector<MacVideoStreamer::Fragment> queueFrames (std::initializer_list<uint8_t> tracks, size_t frameBytes)
    {
        // The queue gets copies and the caller keeps `all`, since a pass moves fragments out of
        // the queue and the tests still need the originals to compare with.
        std::vector<MacVideoStreamer::Fragment> all;
        uint16_t seq = 0;
        // The sequence rises with each frame, so two frames on one track stay distinct. It starts
        // again at 1 on each call.
        for (const uint8_t t : tracks)
            for (auto& f : Frame { t, true, ++seq, pattern (frameBytes, t) }.fragments())
                all.emplace_back (t, std::move (f));
        queued.insert (queued.end(), all.begin(), all.end());
        return all;
    }

    // The token is the number the envelope test reads the datagrams back with; change both
    // together.
    SendPassContext context (bool udpReady) const
    {
        SendPassContext ctx;
        ctx.udpSendReady = udpReady;
        ctx.udpToken = 0x1122334455667788ull;
        return ctx;
    }

    // `step` is built from the sink and the streamer, so both must be declared before it.
    RecordingSink sink;
    MacVideoStreamer streamer;
    PublisherVideoSendStep step { sink, streamer };
    std::deque<MacVideoStreamer::Fragment> queued;
};
} // namespace

TEST (VideoSend, OverUdpEachFragmentIsAnEnvelopeOfItsTrackKind)
{
    SendRig s;
    const auto sent = s.queueFrames ({ 2, 3, 8 }, 1500); // two fragments each
    const auto r = s.step.run (s.context (true));
    EXPECT_TRUE (r.failure.empty());
    EXPECT_EQ (r.fragments, 6);
    EXPECT_EQ (r.udpFragments, 6);
    ASSERT_EQ (s.sink.datagrams.size(), 6u);
    EXPECT_TRUE (s.sink.binaries.empty());
    uint64_t bytes = 0;
    for (size_t i = 0; i < sent.size(); ++i)
    {
        KvxuEnvelope env;
        const auto& d = s.sink.datagrams[i];
        ASSERT_TRUE (readKvxuEnvelope (d.data(), d.size(), 0x1122334455667788ull, env));
        EXPECT_EQ (env.type, kKvxuTypeMedia);
        EXPECT_EQ (env.kind, sent[i].first);
        EXPECT_EQ (Bytes (env.payload, env.payload + env.payloadLength), sent[i].second);
        bytes += sent[i].second.size();
    }
    EXPECT_EQ (r.bytes, bytes) << "fragment bytes, without envelopes";
}

TEST (VideoSend, TheWebSocketCarriesWhatUdpCannot)
{
    for (const bool udpReady : { false, true })
    {
        SCOPED_TRACE (udpReady ? "UDP write fails" : "UDP not ready");
        SendRig s;
        // In the round where UDP is not ready the sink would accept datagrams, so an empty
        // datagram list proves none was tried. In the other round each datagram is refused and its
        // fragment must go out again as a binary message.
        s.sink.udpWorks = ! udpReady; // ready but failing, or working but not ready
        const auto sent = s.queueFrames ({ 6, 7 }, 2000);
        const auto r = s.step.run (s.context (udpReady));
        EXPECT_TRUE (r.failure.empty());
        EXPECT_EQ (r.udpFragments, 0);
        EXPECT_TRUE (s.sink.datagrams.empty());
        ASSERT_EQ (s.sink.binaries.size(), sent.size());
        for (size_t i = 0; i < sent.size(); ++i)
            EXPECT_EQ (s.sink.binaries[i], sent[i].second);
    }
}

TEST (VideoSend, AtMostTwelveFragmentsPerPassAndAFailedWriteDropsTheRest)
{
    SendRig s;
    // Three frames of ten full fragments each, so the passes below take 12, 12, 6 and then 0.
    const auto sent = s.queueFrames ({ 2, 2, 2 }, 10 * 1152); // 30 fragments
    EXPECT_EQ (s.step.run (s.context (true)).fragments, 12);
    EXPECT_EQ (s.step.run (s.context (true)).fragments, 12);
    EXPECT_EQ (s.step.run (s.context (true)).fragments, 6);
    EXPECT_EQ (s.step.run (s.context (true)).fragments, 0);

    SendRig f;
    const auto queued = f.queueFrames ({ 3, 3 }, 10 * 1152); // 20 fragments
    // The pass pops 12 fragments, writes two and fails on the third. That one and the nine behind
    // it are lost, which leaves indexes 12 to 19, the eight that the next pass sends.
    f.sink.binaryWritesLeft = 2;
    const auto r = f.step.run (f.context (false));
    EXPECT_EQ (r.failure, "Video stream write failed");
    EXPECT_EQ (r.fragments, 2);
    // The byte count covers the two successful writes alone, in line with the fragment count.
    EXPECT_EQ (r.bytes, queued[0].second.size() + queued[1].second.size());
    // The fragments popped with the failed one are gone; the next pass goes on after them.
    f.sink.binaryWritesLeft = 100;
    f.sink.binaries.clear();
    const auto next = f.step.run (f.context (false));
    EXPECT_TRUE (next.failure.empty());
    ASSERT_EQ (next.fragments, 8);
    EXPECT_EQ (f.sink.binaries.front(), queued[12].second);
}

TEST (VideoSend, TheStreamerWithoutABackendGivesNothing)
{
    RecordingSink sink;
    MacVideoStreamer streamer;
    // Built without setFragmentSource, so the step asks the streamer itself. An empty result must
    // pass quietly, with nothing written to the sink.
    PublisherVideoSendStep step (sink, streamer);
    SendPassContext ctx;
    const auto r = step.run (ctx);
    EXPECT_EQ (r.fragments, 0);
    EXPECT_TRUE (sink.binaries.empty());
}
