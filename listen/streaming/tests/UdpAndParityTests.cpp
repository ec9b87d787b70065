/*
 * Pins the exact bytes of the UDP envelope and of the parity packets, and checks that readers
 * refuse damaged input. Envelope tests compare written bytes with literal arrays, then read them
 * back. Parity tests encode random audio packets, combine four of them and recover each one by XOR
 * from the parity and the other three. The group tests feed packets one at a time to the encoder
 * and compare its result with the direct writer. Random generators have fixed seeds, so a failure
 * repeats.
 */
#include "FecPacket.h"
#include "StreamProtocol.h"
#include "UdpEnvelope.h"

#include <gtest/gtest.h>

#include <random>

using namespace stream_protocol;
using Bytes = std::vector<std::uint8_t>;

TEST (KvxuEnvelope, WrapsPayloadBehindSixteenBytes)
{
    const Bytes payload { 'K', 'V', 'X', '1', 9, 9 };
    Bytes out;
    wrapKvxuEnvelope (kKvxuTypeMedia, kMediaKindTalkback, 0x0123456789abcdefull, payload.data(), payload.size(), out);
    // Multi-byte values are little-endian: the token's lowest byte, 0xef, comes first at offset 8,
    // and the payload begins at offset 16.
    EXPECT_EQ (out, (Bytes { 'K', 'V', 'X', 'U', 16, 1, 0, 1, 0xef, 0xcd, 0xab, 0x89, 0x67, 0x45, 0x23, 0x01,
                             'K', 'V', 'X', '1', 9, 9 }));

    KvxuEnvelope env;
    ASSERT_TRUE (readKvxuEnvelope (out.data(), out.size(), 0x0123456789abcdefull, env));
    EXPECT_EQ (env.type, kKvxuTypeMedia);
    EXPECT_EQ (env.kind, kMediaKindTalkback);
    EXPECT_EQ (env.token, 0x0123456789abcdefull);
    ASSERT_EQ (env.payloadLength, payload.size());
    EXPECT_EQ (Bytes (env.payload, env.payload + env.payloadLength), payload);
}

TEST (KvxuEnvelope, HelloIsTwentyBytesAndItsReplyIsAccepted)
{
    Bytes hello;
    // The last argument follows the 16-byte header as four little-endian bytes, which makes the
    // 20.
    writeUdpHello (kHelloRoleListener, 0xfeedface00000001ull, 0x11223344u, hello);
    EXPECT_EQ (hello, (Bytes { 'K', 'V', 'X', 'U', 1, 1, 0, 1, 0x01, 0, 0, 0, 0xce, 0xfa, 0xed, 0xfe,
                               0x44, 0x33, 0x22, 0x11 }));
    ASSERT_EQ (hello.size(), kUdpHelloSize);

    // The relay echoes it with byte 4 set to 2.
    Bytes reply = hello;
    reply[4] = kKvxuTypeProbeReply;
    KvxuEnvelope env;
    ASSERT_TRUE (readKvxuEnvelope (reply.data(), reply.size(), 0xfeedface00000001ull, env));
    EXPECT_EQ (env.type, kKvxuTypeProbeReply);
    // To the reader the hello's trailing value is plain payload: 20 - 16 = 4 bytes.
    EXPECT_EQ (env.payloadLength, 4u);
}

TEST (KvxuEnvelope, ReaderChecksMagicLengthAndTokenOnly)
{
    Bytes good;
    // A null payload is allowed with length 0 and yields the bare header.
    wrapKvxuEnvelope (kKvxuTypeMedia, 0, 42, nullptr, 0, good);
    ASSERT_EQ (good.size(), 16u);
    KvxuEnvelope env;
    EXPECT_TRUE (readKvxuEnvelope (good.data(), good.size(), 42, env));
    EXPECT_EQ (env.payloadLength, 0u);

    EXPECT_FALSE (readKvxuEnvelope (good.data(), good.size(), 43, env)); // wrong token
    // One byte short of the header.
    EXPECT_FALSE (readKvxuEnvelope (good.data(), 15, 42, env));
    EXPECT_FALSE (readKvxuEnvelope (nullptr, 16, 42, env));
    Bytes bad = good;
    bad[3] = 'V';
    EXPECT_FALSE (readKvxuEnvelope (bad.data(), bad.size(), 42, env));

    // Bytes 6 and 7 may hold other values; the reader accepts the packet regardless.
    Bytes otherVersion = good;
    otherVersion[6] = 9;
    otherVersion[7] = 7;
    EXPECT_TRUE (readKvxuEnvelope (otherVersion.data(), otherVersion.size(), 42, env));
}

namespace {

// Random samples keep the packets distinct, so a mix-up between group members would not go
// unnoticed. The size is 24 header bytes plus 4 per frame (two channels of 16 bits): 240 frames
// give 984.
Bytes pcm16Packet (std::uint32_t seq, std::uint16_t frames, std::mt19937& rng)
{
    PacketHeader h;
    h.codec = kCodecPcm16;
    h.numFrames = frames;
    h.sampleRate = 48000;
    h.seq = seq;
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::vector<float> s (2u * frames);
    for (auto& x : s)
        x = u (rng);
    AdpcmStereoState st;
    Bytes out;
    encodePacket (h, s.data(), st, out);
    return out;
}

// The parity is the XOR of all four members, so removing the three known ones leaves the missing
// one. The parity is as long as the longest member, hence the cut to the recorded length.
Bytes rebuild (const FecPacketFields& f, const std::array<Bytes, 4>& members, std::size_t missing)
{
    Bytes out (f.parity, f.parity + f.lengths[missing]);
    for (std::size_t k = 0; k < 4; ++k)
        if (k != missing)
            for (std::size_t i = 0; i < std::min (out.size(), members[k].size()); ++i)
                out[i] ^= members[k][i];
    return out;
}

} // namespace

TEST (FecPacket, ParityOfFourRebuildsAnyOneMember)
{
    std::mt19937 rng (3);
    std::array<Bytes, 4> members;
    for (std::uint32_t k = 0; k < 4; ++k)
        members[k] = pcm16Packet (100 + k, 240, rng);
    ASSERT_EQ (members[0].size(), 984u);

    Bytes fec;
    ASSERT_TRUE (writeFecPacket (100, kCodecPcm16, members, fec));
    // 20 header bytes plus 984 of parity.
    ASSERT_EQ (fec.size(), 1004u);
    // 0xd8 0x03 is 984 in little-endian: first the longest length at offset 6, then the four
    // member lengths from offset 12. The first sequence number, 100, lies between them at offset
    // 8.
    EXPECT_EQ (Bytes (fec.begin(), fec.begin() + 20),
               (Bytes { 'K', 'V', 'X', 'F', 1, 4, 0xd8, 0x03, 100, 0, 0, 0, 0xd8, 0x03, 0xd8, 0x03, 0xd8, 0x03, 0xd8, 0x03 }));

    FecPacketFields f;
    ASSERT_TRUE (readFecPacket (fec.data(), fec.size(), f));
    EXPECT_EQ (f.codec, kCodecPcm16);
    EXPECT_EQ (f.firstSequence, 100u);
    EXPECT_EQ (f.maxLength, 984);
    for (std::size_t missing = 0; missing < 4; ++missing)
        EXPECT_EQ (rebuild (f, members, missing), members[missing]) << missing;
}

TEST (FecPacket, UnequalMembersAreZeroPadded)
{
    std::mt19937 rng (5);
    std::array<Bytes, 4> members { pcm16Packet (7, 100, rng), pcm16Packet (8, 240, rng), pcm16Packet (9, 1, rng),
                                   pcm16Packet (10, 30, rng) };
    Bytes fec;
    ASSERT_TRUE (writeFecPacket (7, kCodecPcm16, members, fec));
    FecPacketFields f;
    ASSERT_TRUE (readFecPacket (fec.data(), fec.size(), f));
    EXPECT_EQ (f.maxLength, 984);
    // 24 + 4 x frames for 100, 240, 1 and 30 frames. The lengths must be carried because the
    // padding cannot be told from data after a rebuild.
    EXPECT_EQ (f.lengths, (std::array<std::uint16_t, 4> { 424, 984, 28, 144 }));
    for (std::size_t missing = 0; missing < 4; ++missing)
        EXPECT_EQ (rebuild (f, members, missing), members[missing]) << missing;
}

TEST (FecPacket, WriterRefusesEmptyOrOversizedMembers)
{
    std::array<Bytes, 4> m { Bytes (30, 1), Bytes (30, 2), Bytes (30, 3), Bytes() };
    Bytes out;
    EXPECT_FALSE (writeFecPacket (0, 1, m, out));
    // Member lengths are stored in 16 bits, so 65535 is the largest that fits and 65536 must be
    // refused.
    m[3] = Bytes (65536, 4);
    EXPECT_FALSE (writeFecPacket (0, 1, m, out));
    m[3] = Bytes (65535, 4);
    EXPECT_TRUE (writeFecPacket (0, 1, m, out));
    EXPECT_EQ (out.size(), 20u + 65535u);
}

TEST (FecPacket, ReaderRefusesMalformedGroups)
{
    // The longest member has 40 bytes, so the valid packet is 20 + 40 = 60 bytes long.
    std::array<Bytes, 4> m { Bytes (30, 1), Bytes (40, 2), Bytes (30, 3), Bytes (30, 4) };
    Bytes good;
    ASSERT_TRUE (writeFecPacket (0xfffffffe, 2, m, good));
    FecPacketFields f;
    ASSERT_TRUE (readFecPacket (good.data(), good.size(), f));
    EXPECT_EQ (f.firstSequence, 0xfffffffeu);

    auto mutated = [&] (std::size_t pos, std::uint8_t v) {
        Bytes b = good;
        b[pos] = v;
        return b;
    };
    const Bytes cases[] = {
        mutated (3, 'V'), // magic
        mutated (5, 3), // group size other than 4
        mutated (5, 0),
        [&] { Bytes b = mutated(6, 0); b[7] = 0; return b; }(), // maxLength 0
        mutated (6, 41), // parity runs past the end
        Bytes (good.begin(), good.end() - 1), // truncated parity
        Bytes (good.begin(), good.begin() + 19),
    };
    for (const auto& c : cases)
        EXPECT_FALSE (readFecPacket (c.data(), c.size(), f));
    EXPECT_FALSE (readFecPacket (nullptr, 100, f));
}

TEST (FecGroup, CompletesOnFourConsecutivePacketsOfOneCodec)
{
    std::mt19937 rng (9);
    LosslessFecGroupEncoder g;
    Bytes parity;
    std::array<Bytes, 4> sent;
    for (std::uint32_t k = 0; k < 4; ++k)
    {
        sent[k] = pcm16Packet (20 + k, 240, rng);
        // Only the fourth call reports a finished group and fills the parity.
        EXPECT_EQ (g.addPacket (20 + k, kCodecPcm16, sent[k].data(), sent[k].size(), parity), k == 3);
    }
    // The incremental encoder must produce exactly what the writer makes from the same four
    // packets.
    Bytes expected;
    ASSERT_TRUE (writeFecPacket (20, kCodecPcm16, sent, expected));
    EXPECT_EQ (parity, expected);
    EXPECT_EQ (g.groupCount, 0);

    // The next packet opens a fresh group.
    const Bytes next = pcm16Packet (24, 240, rng);
    EXPECT_FALSE (g.addPacket (24, kCodecPcm16, next.data(), next.size(), parity));
    EXPECT_EQ (g.groupCount, 1);
    EXPECT_EQ (g.groupFirstSequence, 24u);
}

TEST (FecGroup, GapOrCodecChangeDiscardsTheOpenGroup)
{
    std::mt19937 rng (11);
    LosslessFecGroupEncoder g;
    Bytes parity;
    // This packet carries sequence 0 in its own header; the encoder goes by the sequence and codec
    // passed beside it, so the same bytes can stand for every call.
    const Bytes p = pcm16Packet (0, 10, rng);
    g.addPacket (10, kCodecPcm16, p.data(), p.size(), parity);
    g.addPacket (11, kCodecPcm16, p.data(), p.size(), parity);
    g.addPacket (13, kCodecPcm16, p.data(), p.size(), parity); // 12 never came
    // The packet that reveals the gap is not lost: it becomes the first member of a new group.
    EXPECT_EQ (g.groupCount, 1);
    EXPECT_EQ (g.groupFirstSequence, 13u);

    // 14 does follow 13, so the codec alone causes the restart here.
    g.addPacket (14, kCodecPcm24, p.data(), p.size(), parity);
    EXPECT_EQ (g.groupCount, 1);
    EXPECT_EQ (g.groupCodec, kCodecPcm24);
    EXPECT_EQ (g.groupFirstSequence, 14u);

    // Too short to be an audio packet: not taken.
    EXPECT_FALSE (g.addPacket (15, kCodecPcm24, p.data(), 23, parity));
    // 23 bytes is one less than the audio header. The refused packet neither joins the open group
    // nor discards it.
    EXPECT_EQ (g.groupCount, 1);

    g.reset();
    EXPECT_EQ (g.groupCount, 0);
    // 255 marks that no codec is set.
    EXPECT_EQ (g.groupCodec, 255);
}

TEST (FecGroup, FollowsAcrossTheSequenceWrap)
{
    std::mt19937 rng (13);
    LosslessFecGroupEncoder g;
    Bytes parity;
    const Bytes p = pcm16Packet (0, 10, rng);
    int done = 0;
    // Unsigned addition takes 0xffffffff to 0, so these four are consecutive and must close
    // exactly one group.
    for (std::uint32_t s : { 0xfffffffeu, 0xffffffffu, 0u, 1u })
        done += g.addPacket (s, kCodecPcm16, p.data(), p.size(), parity) ? 1 : 0;
    EXPECT_EQ (done, 1);
    FecPacketFields f;
    ASSERT_TRUE (readFecPacket (parity.data(), parity.size(), f));
    // The group keeps the number of its first packet, although that is larger than the numbers
    // after the wrap.
    EXPECT_EQ (f.firstSequence, 0xfffffffeu);
}
