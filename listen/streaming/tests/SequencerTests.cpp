/*
 * Checks what LosslessStreamSequencer hands on when packets arrive in order, late, twice, damaged
 * or not at all. PcmSender builds packets with the real codec, each test chooses which of them
 * reach a Listener, and the Listener gathers the samples that come out. The yardstick is
 * plainDecode, which decodes the same packets without the sequencer, so wherever no bridge or fade
 * is due the two must agree exactly. Sender state runs on from packet to packet, so lost packets
 * have to be generated too if the tone is to stay continuous.
 */
#include "E2ee.h"
#include "FecPacket.h"
#include "LossyChannel.h"
#include "ReceiveSequencer.h"
#include "StreamProtocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

using namespace stream_protocol;
using test_support::Datagram;
using test_support::LossyChannel;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A sender of one programme stream: real packets from the real packet codec.
struct PcmSender
{
    std::uint8_t codec = kCodecPcm16;
    std::uint16_t frames = 240;
    std::uint32_t rate = 48000;
    bool lossless = false;
    // Borrowed, so the key must outlive the sender. Null leaves the packets in the clear.
    const e2ee::MediaKey* key = nullptr;
    AdpcmStereoState adpcm;
    // The fixed seed gives two senders with equal settings the same noise, so a failing run can be
    // repeated.
    std::mt19937 rng { 7 };
    // Runs on across packets, which keeps the tone free of jumps at packet borders. At 48000 Hz
    // each frame adds about 0.1305 rad.
    double phase = 0.0;

    // Each call moves the phase and the noise generator on by one packet's worth of frames. The
    // number is just stamped into the header, so a test may jump or wrap it freely.
    Bytes packet (std::uint32_t seq)
    {
        PacketHeader h;
        h.codec = codec;
        h.numFrames = frames;
        h.sampleRate = rate;
        h.seq = seq;
        h.targetBufferMs = 600;
        h.flags = std::uint8_t (kFlagHostPlaying | (lossless ? kFlagLossless24 : 0));
        // A tone with a little noise: realistic for the lossless form, never silent.
        std::normal_distribution<float> noise (0.0f, 0.01f);
        // Left and right are interleaved: 240 frames take 480 floats.
        std::vector<float> s (2u * frames);
        for (std::size_t i = 0; i < frames; ++i)
        {
            phase += 2.0 * std::numbers::pi * 997.0 / rate;
            // Peaks near 0.5 and 0.4 leave the noise ample room below full scale, so clipping does
            // not blur the comparisons.
            s[2 * i] = float (0.5 * std::sin (phase)) + noise (rng);
            s[2 * i + 1] = float (0.4 * std::cos (phase)) + noise (rng);
        }
        Bytes out;
        encodePacket (h, s.data(), adpcm, out);
        // Enciphering comes last, on the finished bytes. Parity made from the result therefore
        // covers the packet as it travels, not its plain form.
        if (key != nullptr)
            e2ee::encryptAudioPacketInPlace (*key, out.data(), out.size());
        return out;
    }
};

// Gives the reference samples for one packet, with no gap handling or fades. The key must be the
// one the sender used, or null for a plain packet.
std::vector<float> plainDecode (const Bytes& packet, const e2ee::MediaKey* key = nullptr)
{
    // Decryption works in place, so it gets a copy and the caller's packet can still be fed to a
    // sequencer afterwards.
    Bytes copy = packet;
    if (key != nullptr)
    {
        EXPECT_TRUE (e2ee::decryptAudioPacketInPlace (*key, copy.data(), copy.size()));
    }
    PacketHeader h;
    std::vector<float> s;
    EXPECT_TRUE (decodePacket (copy.data(), copy.size(), h, s));
    return s;
}

// The members must be the four packets numbered first to first + 3, in that order and in the form
// in which they are sent.
Bytes parityOf (std::uint32_t first, std::uint8_t codec, const std::array<Bytes, 4>& members)
{
    Bytes out;
    EXPECT_TRUE (writeFecPacket (first, codec, members, out));
    return out;
}

// Takes no key, so it suits plain packets only. The result is what a gapless delivery of these
// packets in this order must equal.
std::vector<float> decodeAll (std::initializer_list<const Bytes*> packets)
{
    std::vector<float> all;
    for (const auto* p : packets)
    {
        const auto s = plainDecode (*p);
        all.insert (all.end(), s.begin(), s.end());
    }
    return all;
}

// The listener side: feeds datagrams and keeps everything delivered.
struct Listener
{
    LosslessStreamSequencer sequencer;
    std::vector<float> delivered; // everything, in order
    // Replaced by each call and empty when that call delivered nothing, while delivered keeps
    // growing.
    std::vector<float> last; // the last call's output
    PacketHeader header;
    bool produced = false;

    bool audio (const Bytes& b)
    {
        sequencer.ingestAudioPacket (b.data(), b.size(), last, header, produced);
        delivered.insert (delivered.end(), last.begin(), last.end());
        // The flag and the output must agree on every audio call: samples exactly when produced is
        // set.
        EXPECT_EQ (produced, ! last.empty());
        return produced;
    }

    bool fec (const Bytes& b)
    {
        sequencer.ingestFecPacket (b.data(), b.size(), last, header, produced);
        delivered.insert (delivered.end(), last.begin(), last.end());
        return produced;
    }

    // Tells parity from audio by the first four bytes, so the datagram must hold at least four.
    // One with a damaged marker goes down the audio path.
    bool feed (const Datagram& d) { return std::memcmp (d.data(), "KVXF", 4) == 0 ? fec (d) : audio (d); }
};

// Rising weight for frames j = 1 to n. Dividing by n + 1 leaves out both end points: j = 0 would
// give 0 and j = n + 1 would give 1, so no frame repeats the sample on either side. For n = 240, j
// = 120 gives about 0.497.
float raisedCos (std::size_t j, std::size_t n) { return float (0.5 - 0.5 * std::cos (std::numbers::pi * double (j) / double (n + 1))); }

} // namespace

TEST (ReceiveSequencer, DeliversInOrderAndWaitsForALatePacket)
{
    PcmSender tx;
    const Bytes p1 = tx.packet (1), p2 = tx.packet (2), p3 = tx.packet (3), p4 = tx.packet (4);
    Listener rx;
    EXPECT_TRUE (rx.audio (p1));
    EXPECT_EQ (rx.last, plainDecode (p1));
    EXPECT_TRUE (rx.audio (p2));
    EXPECT_EQ (rx.last, plainDecode (p2));
    // Number 3 is expected, so 4 is held back and the call yields nothing.
    EXPECT_FALSE (rx.audio (p4));
    EXPECT_TRUE (rx.audio (p3)); // fills the gap: 3 and 4 together, nothing bridged
    EXPECT_EQ (rx.last, decodeAll ({ &p3, &p4 }));
    // After a batch the header describes the newest packet delivered, 4, not the packet that
    // released it, 3.
    EXPECT_EQ (rx.header.seq, 4u);
    EXPECT_EQ (rx.sequencer.expectedSequence, 5u);
    EXPECT_FALSE (rx.audio (p2)); // late duplicate
}

TEST (ReceiveSequencer, ShortGapGlidesOnceSixPacketsAreAhead)
{
    PcmSender tx;
    // Slot 0 stays empty so that the index equals the sequence number.
    std::vector<Bytes> p (11);
    for (std::uint32_t s = 1; s <= 10; ++s)
        p[s] = tx.packet (s);
    Listener rx;
    rx.audio (p[1]);
    rx.audio (p[2]);
    // The left sample of the last frame, index 478 of 480. The bridge has to start from this
    // value.
    const float lastL = plainDecode (p[2])[2u * 240 - 2];
    // Packets 4 to 8 are at most 5 ahead of the missing 3, so each of them waits.
    for (std::uint32_t s = 4; s <= 8; ++s)
        EXPECT_FALSE (rx.audio (p[s])) << s;
    ASSERT_TRUE (rx.audio (p[9])); // 6 ahead of the missing 3

    const std::size_t F = 240;
    // One lost packet is replaced by 240 frames, followed by the six held packets: 1680 frames, or
    // 3360 floats.
    ASSERT_EQ (rx.last.size(), 2 * (F + 6 * F));
    const auto first4 = plainDecode (p[4]);
    // First, middle and last frame of the glide, which runs from the last sample played to the
    // first sample of packet 4 along the raised cosine.
    for (std::size_t j : { std::size_t (1), F / 2, F })
        EXPECT_FLOAT_EQ (rx.last[2 * (j - 1)], lastL + (first4[0] - lastL) * raisedCos (j, F)) << j;
    std::vector<float> tail (rx.last.begin() + std::ptrdiff_t (2 * F), rx.last.end());
    // Past the glide the held packets come out untouched. A fade reaching into packet 4 would
    // break this equality.
    EXPECT_EQ (tail, decodeAll ({ &p[4], &p[5], &p[6], &p[7], &p[8], &p[9] }));
    EXPECT_EQ (rx.header.seq, 9u);
    EXPECT_TRUE (rx.audio (p[10]));
    EXPECT_EQ (rx.last, plainDecode (p[10]));
}

TEST (ReceiveSequencer, ParityRebuildsAnyOneMemberBitExact)
{
    struct Case
    {
        std::uint8_t codec;
        std::uint16_t frames;
        bool lossless;
        bool encrypted;
        // Index within the group, so 0 stands for packet 101 and 3 for packet 104.
        int missing;
    };
    const Case cases[] = {
        { kCodecPcm16, 240, false, false, 0 },
        { kCodecPcm16, 240, false, false, 1 },
        { kCodecPcm16, 240, false, false, 2 },
        { kCodecPcm16, 240, false, false, 3 },
        { kCodecPcm24, 160, false, false, 2 },
        { kCodecPcm24, 160, true, false, 1 },
        { kCodecPcm16, 240, false, true, 2 },
        { kCodecPcm24, 160, true, true, 3 },
    };
    const e2ee::MediaKey key = e2ee::deriveMediaKey ("room-7", "secret");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "codec " << int (c.codec) << " lossless " << c.lossless << " enc "
                                           << c.encrypted << " missing " << c.missing);
        PcmSender tx;
        tx.codec = c.codec;
        tx.frames = c.frames;
        tx.lossless = c.lossless;
        tx.key = c.encrypted ? &key : nullptr;
        // Packet 100 starts the stream. Without it, a loss of 101 could not be seen as a gap,
        // since the first packet to arrive would set the starting number.
        const Bytes p0 = tx.packet (100);
        std::array<Bytes, 4> group { tx.packet (101), tx.packet (102), tx.packet (103), tx.packet (104) };
        // For the enciphered cases this is parity over enciphered bytes, so a member has to be
        // rebuilt first and deciphered afterwards.
        const Bytes parity = parityOf (101, c.codec, group);

        Listener rx;
        if (c.encrypted)
            rx.sequencer.setMediaKey (key);
        rx.audio (p0);
        std::vector<float> expected;
        for (int k = 0; k < 4; ++k)
        {
            // The missing member is part of the expectation too; it is merely withheld from the
            // listener.
            const auto s = plainDecode (group[std::size_t (k)], tx.key);
            expected.insert (expected.end(), s.begin(), s.end());
            if (k != c.missing)
                rx.audio (group[std::size_t (k)]);
        }
        const Bytes received = parity;
        // Closes the gap. With index 1 missing, 103 and 104 are already waiting and follow the
        // rebuilt 102; with index 3 missing, 104 is rebuilt before any later packet shows the
        // loss.
        rx.fec (parity);
        EXPECT_EQ (parity, received); // nothing deciphered or patched in place
        // Skips the samples of packet 100, which come before the group.
        const std::vector<float> got (rx.delivered.begin() + std::ptrdiff_t (plainDecode (p0, tx.key).size()),
                                      rx.delivered.end());
        EXPECT_EQ (got, expected);
        EXPECT_EQ (rx.sequencer.expectedSequence, 105u);
        EXPECT_EQ (rx.sequencer.decryptFailures, 0u);
    }
}

TEST (ReceiveSequencer, TwoLossesInAGroupAreBridgedNotRebuilt)
{
    PcmSender tx;
    std::vector<Bytes> p (12);
    for (std::uint32_t s = 1; s <= 11; ++s)
        p[s] = tx.packet (s);
    Listener rx;
    rx.audio (p[1]);
    rx.audio (p[2]);
    rx.audio (p[5]);
    // Parity can restore one member, but 3 and 4 are both absent, so it yields nothing and the
    // wait goes on.
    rx.fec (parityOf (2, kCodecPcm16, { p[2], p[3], p[4], p[5] }));
    EXPECT_TRUE (rx.last.empty());
    for (std::uint32_t s = 6; s <= 8; ++s)
        EXPECT_FALSE (rx.audio (p[s]));
    ASSERT_TRUE (rx.audio (p[9])); // 6 ahead of 3
    EXPECT_EQ (rx.last.size(), 2u * 240 * (2 + 5)); // two frames' worth of glide, then 5..9
}

TEST (ReceiveSequencer, LongGapFadesOutThroughSilenceAndFadesIn)
{
    PcmSender tx;
    tx.codec = kCodecPcm24;
    tx.frames = 160;
    std::vector<Bytes> p (20);
    for (std::uint32_t s = 9; s <= 19; ++s)
        p[s] = tx.packet (s);
    Listener rx;
    rx.audio (p[9]);
    const auto d9 = plainDecode (p[9]);
    const float lastL = d9[d9.size() - 2], lastR = d9[d9.size() - 1];
    rx.audio (p[13]);
    rx.audio (p[14]);
    rx.audio (p[15]);
    // Packets 10, 11 and 12 are lost, so just four packets, 13 to 16, are held when the limit of 6
    // is reached.
    ASSERT_TRUE (rx.audio (p[16])); // 6 ahead of the missing 10

    // Three lost packets of 160 frames make a bridge of 480 frames.
    const std::size_t F = 160, B = 3 * F;
    ASSERT_EQ (rx.last.size(), 2 * (B + 4 * F));
    for (std::size_t u = 1; u <= 64; ++u)
    {
        // The last sample is held and faded over 64 frames. The gain is 0.5 at u = 32 and reaches
        // 0 at u = 64, unlike raisedCos, which stops one step short.
        const float g = float (0.5 * (1.0 + std::cos (std::numbers::pi * double (u) / 64.0)));
        ASSERT_FLOAT_EQ (rx.last[2 * (u - 1)], lastL * g) << u;
        ASSERT_FLOAT_EQ (rx.last[2 * (u - 1) + 1], lastR * g) << u;
    }
    // Frames 65 to 480 of the bridge must be exactly zero, not just quiet.
    for (std::size_t i = 2 * 64; i < 2 * B; ++i)
        ASSERT_EQ (rx.last[i], 0.0f) << i;
    const auto d13 = plainDecode (p[13]);
    for (std::size_t k = 1; k <= F; ++k)
    {
        // The fade-in falls on packet 13 itself, after the bridge. Its gain reaches 1 at k = 64,
        // and the other 96 frames are unscaled.
        const float g = k <= 64 ? float (0.5 - 0.5 * std::cos (std::numbers::pi * double (k) / 64.0)) : 1.0f;
        ASSERT_FLOAT_EQ (rx.last[2 * (B + k - 1)], d13[2 * (k - 1)] * g) << k;
    }
}

TEST (ReceiveSequencer, BurstOfTwentyLostBridgesAtMostSixPackets)
{
    PcmSender tx;
    Listener rx;
    rx.audio (tx.packet (9));
    // The packets are built and thrown away to move the tone on, as a real sender would.
    for (std::uint32_t s = 10; s <= 29; ++s)
        tx.packet (s); // lost
    const Bytes p30 = tx.packet (30);
    ASSERT_TRUE (rx.audio (p30)); // far enough ahead to give up at once
    // Twenty packets are missing, yet the bridge stops at six packets' length; packet 30 makes the
    // seventh. A long outage thus adds a bounded amount of filler.
    ASSERT_EQ (rx.last.size(), 2u * 240 * 7);
    for (float x : rx.last)
        ASSERT_TRUE (std::isfinite (x) && std::abs (x) <= 1.0f);
    EXPECT_EQ (rx.sequencer.expectedSequence, 31u);
}

// Each case plays two packets, leaves one waiting behind a gap, and then sends a packet from a
// second sender at a chosen distance from the expected number.
TEST (ReceiveSequencer, RestartsOnLargeJumpsAndCodecChanges)
{
    struct Case
    {
        const char* name;
        std::int64_t offset; // from the expected sequence
        std::uint8_t codec;
        bool delivered;
        bool restarted;
    };
    const Case cases[] = {
        { "300 ahead", 300, kCodecPcm16, true, true },
        { "256 ahead waits", 256, kCodecPcm16, true, false }, // gives up the gap at once, no restart
        { "100 behind", -100, kCodecPcm16, false, false },
        { "200 behind", -200, kCodecPcm16, true, true },
        { "codec 1 to 2", 0, kCodecPcm24, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PcmSender tx;
        Listener rx;
        const std::uint32_t base = 0xFFFFFF80u; // also crosses the wrap
        rx.audio (tx.packet (base));
        rx.audio (tx.packet (base + 1));
        // Skipping base + 2 leaves it as the expected number, and offsets are counted from there.
        rx.audio (tx.packet (base + 3)); // waits in pending
        ASSERT_EQ (rx.sequencer.pendingPackets().size(), 1u);
        // A restart must fade from this value, so it is read before the jump changes it.
        const float lastL = rx.sequencer.lastLeft;

        PcmSender other;
        other.codec = c.codec;
        other.frames = c.codec == kCodecPcm24 ? 160 : 240;
        // Added in 64 bits and then cut to 32, so the number wraps as on the wire: 0xFFFFFF82 +
        // 300 becomes 174.
        const std::uint32_t seq = std::uint32_t (std::int64_t (base + 2) + c.offset);
        const Bytes jump = other.packet (seq);
        EXPECT_EQ (rx.audio (jump), c.delivered);
        // The case 256 ahead enters neither branch; for it, only the delivery itself is checked.
        if (c.restarted)
        {
            // The packet that was waiting belongs to the old run and is dropped, not played.
            EXPECT_TRUE (rx.sequencer.pendingPackets().empty());
            EXPECT_EQ (rx.sequencer.expectedSequence, seq + 1);
            EXPECT_EQ (rx.sequencer.streamCodec, c.codec);
            const auto d = plainDecode (jump);
            // Same length as the plain packet: a restart puts no bridge in front.
            ASSERT_EQ (rx.last.size(), d.size());
            // The join is blended inside the new packet, over its first 32 frames. From float 64
            // on, the samples are unchanged.
            for (std::size_t i = 1; i <= 32; ++i)
                ASSERT_FLOAT_EQ (rx.last[2 * (i - 1)], lastL + (d[2 * (i - 1)] - lastL) * raisedCos (i, 32)) << i;
            EXPECT_TRUE (std::equal (rx.last.begin() + 64, rx.last.end(), d.begin() + 64));
        }
        else if (! c.delivered)
        {
            // A packet 100 behind counts as late, so the gap at base + 2 stays open.
            EXPECT_EQ (rx.sequencer.expectedSequence, base + 2);
        }
    }
}

// A heartbeat carries a sequence number but no samples. If it used up number 50, then 51 is next
// and plays at once; if not, audio packet 50 is still due and 51 has to wait.
TEST (ReceiveSequencer, HeartbeatsThatConsumeANumberAreNoGap)
{
    PcmSender tx;
    for (const bool consumes : { true, false })
    {
        SCOPED_TRACE (consumes);
        Listener rx;
        rx.audio (tx.packet (49));
        PacketHeader hb = makeHeartbeatHeader (kCodecPcm16, 48000, 50, 0, 600, true);
        if (consumes)
            hb.flags = std::uint8_t (hb.flags & ~kFlagSeqNotConsumed);
        // A bare header is the whole datagram.
        Bytes b (kHeaderSize);
        writeHeader (hb, b.data());
        EXPECT_FALSE (rx.audio (b));
        // The header is passed on even though no audio is produced.
        EXPECT_EQ (rx.header.seq, 50u);
        EXPECT_EQ (rx.audio (tx.packet (51)), consumes);
        EXPECT_EQ (rx.sequencer.skippedByHeartbeats().size(), 0u);
    }
}

TEST (ReceiveSequencer, EncipheredPacketsNeedTheRightKey)
{
    const e2ee::MediaKey key = e2ee::deriveMediaKey ("room", "pw");
    const e2ee::MediaKey wrong = e2ee::deriveMediaKey ("room", "other");
    PcmSender tx;
    tx.key = &key;
    const Bytes p1 = tx.packet (1), p2 = tx.packet (2), p3 = tx.packet (3);

    Listener rx;
    const Bytes before = p1;
    // Without a key the packet is counted as a failure and leaves no trace that would make a later
    // copy look like a duplicate: the same p1 plays once the right key is set.
    EXPECT_FALSE (rx.audio (p1));
    EXPECT_EQ (rx.sequencer.decryptFailures, 1u);
    EXPECT_EQ (p1, before);
    rx.sequencer.setMediaKey (wrong);
    EXPECT_FALSE (rx.audio (p1));
    EXPECT_EQ (rx.sequencer.decryptFailures, 2u);
    rx.sequencer.setMediaKey (key);
    EXPECT_TRUE (rx.audio (p1));
    EXPECT_EQ (rx.last, plainDecode (p1, &key));
    EXPECT_TRUE (rx.audio (p2));
    // The history holds the enciphered bytes, since that is the form parity is computed over.
    EXPECT_EQ (rx.sequencer.historyPackets().back().bytes, p2); // kept as it travelled
    rx.sequencer.reset();
    EXPECT_EQ (rx.sequencer.decryptFailures, 0u);
    EXPECT_TRUE (rx.sequencer.hasKey); // reset leaves the key
    // After a reset the next packet starts a new stream, so 3 plays without waiting for anything.
    EXPECT_TRUE (rx.audio (p3));
}

TEST (ReceiveSequencerBadInput, RefusesForeignAndMalformedPacketsSilently)
{
    PcmSender tx;
    Listener rx;
    const Bytes good = tx.packet (5);

    Bytes talkback = good;
    talkback[3] = 'T';
    Bytes opus = good;
    opus[4] = kCodecOpus;
    Bytes codec9 = good;
    codec9[4] = 9;
    Bytes mono0 = good;
    mono0[5] = 0;
    // 23 bytes are too few to hold a header.
    const Bytes shortHeader (good.begin(), good.begin() + 23);
    const Bytes truncated (good.begin(), good.begin() + 500);
    const Bytes* refused[] = { &talkback, &opus, &codec9, &mono0, &shortHeader };
    for (const Bytes* b : refused)
    {
        // The outputs are filled beforehand to tell cleared from untouched: a refusal must reset
        // the flag and empty the samples, but leave the header alone.
        PacketHeader untouched;
        untouched.seq = 0xdead;
        bool produced = true;
        std::vector<float> out { 1.0f };
        rx.sequencer.ingestAudioPacket (b->data(), b->size(), out, untouched, produced);
        EXPECT_FALSE (produced);
        EXPECT_TRUE (out.empty());
        EXPECT_EQ (untouched.seq, 0xdeadu);
        // A refused packet must not start the stream, or its number would decide what is expected
        // next.
        EXPECT_FALSE (rx.sequencer.started);
    }
    rx.sequencer.ingestAudioPacket (nullptr, 100, rx.last, rx.header, rx.produced);
    EXPECT_FALSE (rx.produced);

    // A truncated packet starts the stream but delivers nothing and does not
    // advance; the full copy that follows is delivered.
    EXPECT_FALSE (rx.audio (truncated));
    EXPECT_TRUE (rx.sequencer.started);
    EXPECT_TRUE (rx.audio (good));
    EXPECT_EQ (rx.last, plainDecode (good));
}

TEST (ReceiveSequencerBadInput, ParityThatDoesNotFitIsIgnored)
{
    PcmSender tx;
    std::vector<Bytes> p (12);
    for (std::uint32_t s = 1; s <= 11; ++s)
        p[s] = tx.packet (s);
    const Bytes good = parityOf (1, kCodecPcm16, { p[1], p[2], p[3], p[4] });

    // Overwrites one entry of the length table, which begins at byte 12 with two bytes per member,
    // low byte first. Member 2 and 60000 give byte 16 = 0x60 and byte 17 = 0xEA.
    auto withLength = [&] (int member, std::uint16_t len) {
        Bytes b = good;
        b[12 + 2 * member] = std::uint8_t (len);
        b[13 + 2 * member] = std::uint8_t (len >> 8);
        return b;
    };
    struct Case
    {
        const char* name;
        Bytes parity;
    };
    Bytes shortParity = good;
    shortParity.resize (good.size() - 1);
    Bytes otherCodec = good;
    otherCodec[4] = kCodecPcm24;
    Bytes groupOf5 = good;
    groupOf5[5] = 5;
    Bytes zeroMax = good;
    zeroMax[6] = zeroMax[7] = 0;
    const Case cases[] = {
        { "missing length beyond parity", withLength (2, 60000) },
        { "missing length below a header", withLength (2, 23) },
        { "present length beyond parity", withLength (3, 65535) },
        { "parity cut short", shortParity },
        { "other codec", otherCodec },
        { "group of five", groupOf5 },
        { "max length 0", zeroMax },
        { "garbage parity", [&] { Bytes b = good; for (std::size_t i = 20; i < b.size(); ++i) b[i] ^= 0x5a; return b; }() },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Listener rx;
        rx.audio (p[1]);
        rx.audio (p[2]);
        // Packet 3, member 2 of the group, is now the one missing, and 4 waits behind it.
        rx.audio (p[4]);
        EXPECT_FALSE (rx.fec (c.parity));
        EXPECT_EQ (rx.sequencer.expectedSequence, 3u);
        EXPECT_TRUE (rx.sequencer.pendingPackets().size() == 1); // nothing rebuilt
        // The gap is still bridged in time.
        for (std::uint32_t s = 5; s <= 9; ++s)
            rx.audio (p[s]);
        // Packet 9 is 6 ahead of 3, so bad parity neither blocks nor delays the usual bridge.
        EXPECT_EQ (rx.sequencer.expectedSequence, 10u);
    }

    // Parity before any stream, and for groups never seen.
    Listener rx;
    EXPECT_FALSE (rx.fec (good));
    rx.audio (p[1]);
    for (std::uint32_t g = 0; g < 10; ++g)
    {
        Bytes far = parityOf (1000 + 4 * g, kCodecPcm16, { p[5], p[6], p[7], p[8] });
        EXPECT_FALSE (rx.fec (far));
    }
    // Ten groups are offered whose packets do not come; the store stops at its limit instead of
    // growing with them.
    EXPECT_EQ (rx.sequencer.storedFec().size(), LosslessStreamSequencer::kMaxFecGroups);
    EXPECT_TRUE (rx.audio (p[2]));
}

TEST (ReceiveSequencerBadInput, MutatedTrafficNeverYieldsGarbage)
{
    PcmSender tx;
    std::mt19937 rng (1234);
    Listener rx;
    test_support::LossyChannel channel (99);
    std::vector<Datagram> sent;
    LosslessFecGroupEncoder fec;
    // Covers 512 numbers, 256 on each side of the wrap. The loop tests for inequality because a
    // less-than test would end it at once.
    for (std::uint32_t s = 0xFFFFFF00u; s != 0x100u; ++s)
    {
        Bytes pkt = tx.packet (s);
        sent.push_back (pkt);
        Bytes parity;
        // Returns true when this packet completes a group, and parity is then ready to send.
        if (fec.addPacket (s, kCodecPcm16, pkt.data(), pkt.size(), parity))
            sent.push_back (parity);
    }
    sent = channel.swapNeighbours (channel.dropOnePerRun (sent, 3, 0.5), 0.3);
    std::uniform_int_distribution<int> byte (0, 255);
    for (auto& d : sent)
    {
        // Flip bytes, in the header too, or cut the datagram.
        const int what = byte (rng) % 4;
        // Offsets 0 to 27 aim the damage at the front of the datagram, where the header lies.
        if (what == 0)
            d[std::size_t (byte (rng)) % 28] = std::uint8_t (byte (rng));
        else if (what == 1)
            d.resize (std::size_t (byte (rng)) % d.size());
        // feed reads four bytes to sort the datagram.
        if (d.size() < 4)
            continue;
        rx.feed (d);
        // A flipped codec byte may read 16-bit data as 24-bit: -8388608 / 8388607.
        for (float x : rx.last)
            ASSERT_TRUE (std::isfinite (x) && std::abs (x) <= 1.000001f);
    }
    EXPECT_GT (rx.delivered.size(), 0u);
}

// The lossy channel between a real sender (packet codec, parity groups,
// encryption) and the sequencer: with at most one loss per parity group,
// reordering by one place and duplicates, the listener hears every sample
// bit for bit, across the sequence wrap.
TEST (ReceiveSequencerLossyChannel, SingleLossPerGroupIsRebuiltBitExact)
{
    struct Case
    {
        const char* name;
        std::uint8_t codec;
        std::uint16_t frames;
        bool lossless;
        bool encrypted;
    };
    const Case cases[] = {
        { "pcm16", kCodecPcm16, 240, false, false },
        { "pcm24", kCodecPcm24, 160, false, false },
        { "l24z", kCodecPcm24, 160, true, false },
        { "pcm16 enciphered", kCodecPcm16, 240, false, true },
    };
    const e2ee::MediaKey key = e2ee::deriveMediaKey ("lossy", "channel");
    for (const auto& c : cases)
        for (std::uint32_t seed : { 1u, 2u, 3u })
        {
            SCOPED_TRACE (::testing::Message() << c.name << " seed " << seed);
            PcmSender tx;
            tx.codec = c.codec;
            tx.frames = c.frames;
            tx.lossless = c.lossless;
            tx.key = c.encrypted ? &key : nullptr;
            LosslessFecGroupEncoder fec;
            std::vector<Datagram> sent;
            // Every packet's samples, lost ones included, taken before the channel touches
            // anything.
            std::vector<float> reference;
            // The number wraps to 0 at i = 256, well inside the 400 packets.
            const std::uint32_t first = 0xFFFFFF00u;
            for (std::uint32_t i = 0; i < 400; ++i)
            {
                const Bytes pkt = tx.packet (first + i);
                const auto s = plainDecode (pkt, tx.key);
                reference.insert (reference.end(), s.begin(), s.end());
                sent.push_back (pkt);
                Bytes parity;
                if (fec.addPacket (first + i, c.codec, pkt.data(), pkt.size(), parity))
                    sent.push_back (parity);
            }
            // The first packet always arrives: it starts the stream.
            LossyChannel channel (seed);
            // Five datagrams are one whole group, four packets and their parity, so rest begins at
            // a group border.
            std::vector<Datagram> head (sent.begin(), sent.begin() + 5);
            std::vector<Datagram> rest (sent.begin() + 5, sent.end());
            // The order matters: dropping first, in runs of five that match the groups, keeps it
            // to one loss per group. Swapping beforehand would carry members across run borders.
            auto received = channel.duplicate (channel.swapNeighbours (channel.dropOnePerRun (rest, 5, 0.6), 0.25), 0.1, 8);
            received.insert (received.begin(), head.begin(), head.end());
            // Shows that the channel really did harm; otherwise the comparison below would pass
            // without testing any repair.
            EXPECT_GT (channel.stats.dropped, 30u);
            EXPECT_GT (channel.stats.swapped, 10u);
            EXPECT_GT (channel.stats.duplicated, 10u);

            Listener rx;
            if (c.encrypted)
                rx.sequencer.setMediaKey (key);
            for (const auto& d : received)
                rx.feed (d);
            ASSERT_EQ (rx.delivered.size(), reference.size());
            EXPECT_TRUE (rx.delivered == reference);
            // The final group is complete as well, whether its last packet arrived or was rebuilt
            // from parity.
            EXPECT_EQ (rx.sequencer.expectedSequence, first + 400);
        }
}
