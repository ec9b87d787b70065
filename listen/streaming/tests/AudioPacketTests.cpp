/*
 * Checks the audio packet format byte by byte: the 24-byte header, the sample conversions, and the
 * PCM, ADPCM and lossless payloads. Tests build a PacketHeader, run encodePacket through a helper
 * and compare the bytes with written-out values, or pass bytes to decodePacket, which fills a
 * header and interleaved stereo floats. Decoding takes no state from one packet to the next; ADPCM
 * encoding does, in an AdpcmStereoState that the caller keeps and passes in again. Damaged packets
 * are put together by hand.
 */
#include "AdpcmCodec.h"
#include "LosslessCodec.h"
#include "PcmCodec.h"
#include "StreamProtocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace stream_protocol;
using Bytes = std::vector<std::uint8_t>;

namespace {

// encodePacket gets a bare pointer, so samples must hold numFrames x channels values. Without a
// state the packet is coded from a fresh one; pass the same state again to chain ADPCM packets.
Bytes encode (PacketHeader h, const std::vector<float>& samples, AdpcmStereoState* state = nullptr)
{
    AdpcmStereoState local;
    Bytes out;
    encodePacket (h, samples.data(), state != nullptr ? *state : local, out);
    return out;
}

Bytes payloadOf (const Bytes& packet)
{
    return Bytes (packet.begin() + 24, packet.end());
}

PacketHeader stereoHeader (std::uint8_t codec, std::uint16_t frames, std::uint8_t flags = 0)
{
    PacketHeader h;
    h.codec = codec;
    h.channels = 2;
    h.numFrames = frames;
    h.sampleRate = 48000;
    h.flags = flags;
    return h;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

} // namespace

TEST (PacketHeader, WritesTheWireBytesFieldForField)
{
    struct Row
    {
        PacketHeader h;
        Bytes wire;
    };
    // Multi-byte fields are little-endian: 48000 is 0xbb80, written 80 bb 00 00. Byte 3 alone
    // tells the kinds apart, '1' for programme and 'T' for talkback. Frames sit at bytes 6-7, the
    // target buffer at 20-21, the flags at 22.
    const Row rows[] = {
        { { 1, 2, 2, 160, 48000, 0x01020304, 0x0a0b0c0d, 250, 0x09, 0 },
          { 'K', 'V', 'X', '1', 2, 2, 160, 0, 0x80, 0xbb, 0, 0, 4, 3, 2, 1, 0x0d, 0x0c, 0x0b, 0x0a, 250, 0, 0x09, 0 } },
        { { 2, 3, 1, 480, 44100, 0xffffffff, 7, 100, 0x11, 0xa5 },
          { 'K', 'V', 'X', 'T', 3, 1, 0xe0, 1, 0x44, 0xac, 0, 0, 0xff, 0xff, 0xff, 0xff, 7, 0, 0, 0, 100, 0, 0x11, 0xa5 } },
        // Any kind value but 2 is written as programme.
        { { 0, 0, 2, 0xffff, 384000, 0, 0, 2000, 0, 0 },
          { 'K', 'V', 'X', '1', 0, 2, 0xff, 0xff, 0x00, 0xdc, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xd0, 0x07, 0, 0 } },
    };
    for (const auto& row : rows)
    {
        Bytes out (24);
        writeHeader (row.h, out.data());
        EXPECT_EQ (out, row.wire);

        PacketHeader back;
        ASSERT_TRUE (readHeader (row.wire.data(), row.wire.size(), back));
        PacketHeader expected = row.h;
        // Kind 0 shares the programme mark on the wire, so the reader cannot give it back.
        if (expected.kind != kKindTalkback)
            expected.kind = kKindProgramme;
        EXPECT_EQ (back, expected);
    }
}

TEST (PacketHeader, TalkbackSeatInTopNibbleOfTargetBuffer)
{
    Bytes wire (24);
    PacketHeader h;
    h.kind = kKindTalkback;
    h.targetBufferMs = 100;
    writeHeader (h, wire.data());
    // Byte 21 is the high byte of the target: 100 is 0x0064, and seat 11 makes it 0xb064. The
    // reader returns the field unsplit, so callers must shift and mask, and a talkback target has
    // to stay below 4096 to leave the nibble free.
    wire[21] = std::uint8_t (wire[21] | (11 << 4)); // as the relay rewrites it
    PacketHeader back;
    ASSERT_TRUE (readHeader (wire.data(), wire.size(), back));
    EXPECT_EQ (back.targetBufferMs >> 12, 11);
    EXPECT_EQ (back.targetBufferMs & 0x0fff, 100);
}

TEST (PacketHeader, ReaderRefusesWhatIsNotAnAudioPacket)
{
    Bytes good (24);
    writeHeader (PacketHeader {}, good.data());
    PacketHeader h;
    EXPECT_FALSE (readHeader (nullptr, 24, h));
    EXPECT_FALSE (readHeader (good.data(), 23, h));
    // Each row changes one byte of the magic. At position 3 both '1' and 'T' are valid, so their
    // neighbours '2' and 'U' must fail too.
    for (const auto& [pos, value] : std::vector<std::pair<int, char>> { { 0, 'k' }, { 1, 'W' }, { 2, 'Y' }, { 3, 'U' }, { 3, 'F' }, { 3, '2' } })
    {
        Bytes bad = good;
        bad[std::size_t (pos)] = std::uint8_t (value);
        EXPECT_FALSE (readHeader (bad.data(), bad.size(), h)) << pos << value;
    }
    EXPECT_TRUE (readHeader (good.data(), good.size(), h));
}

// The scale is 32767 or 8388607, so clamped input cannot reach -32768. Finite values beyond 1 go
// to full scale, but infinities become silence, like NaN.
TEST (SampleConversion, RoundsHalvesAwayAndClampsNonFinite)
{
    struct Row
    {
        float x;
        int v16;
        int v24;
    };
    const Row rows[] = {
        { 0.0f, 0, 0 },
        { 1.0f, 32767, 8388607 },
        { -1.0f, -32767, -8388607 },
        { 1.5f, 32767, 8388607 },
        { -7.0f, -32767, -8388607 },
        { 0.5f, 16384, 4194304 }, // 16383.5 and 4194303.5: halves away from zero
        { -0.5f, -16384, -4194304 },
        { -0.25f, -8192, -2097152 }, // -8191.75, -2097151.75
        { kNaN, 0, 0 },
        { kInf, 0, 0 },
        { -kInf, 0, 0 },
        { 1e-30f, 0, 0 },
    };
    for (const auto& r : rows)
    {
        EXPECT_EQ (detail::toPcm16 (r.x), r.v16) << r.x;
        EXPECT_EQ (detail::toPcm24 (r.x), r.v24) << r.x;
    }
}

// 0x1.0004p-1 is 0.5 + 2^-15. Times 32767 that is 16384.49997, which rounds to 16384. Floats near
// 16384 are 2^-9 apart, so a float product would become 16384.5 and round to 16385.
TEST (SampleConversion, ProductIsTakenInDoublePrecision)
{
    // Just below a half step: a float product rounds up to k + 0.5 and then away
    // from zero, the exact (double) product stays below and rounds down.
    EXPECT_EQ (detail::toPcm16 (0x1.0004p-1f), 16384);
    EXPECT_EQ (detail::toPcm16 (0x1.0008p-1f), 16385);
    EXPECT_EQ (detail::toPcm16 (-0x1.0004p-1f), -16384);
    EXPECT_EQ (detail::toPcm24 (0x1.000004p-1f), 4194304);
    EXPECT_EQ (detail::toPcm24 (0x1.00000cp-1f), 4194306);
    EXPECT_EQ (detail::toPcm24 (-0x1.000008p-1f), -4194305);
}

TEST (Pcm16, PayloadIsInterleavedLittleEndian)
{
    // -1.0 becomes -32767, which is 0x8001, hence 01 80; 0.5 becomes 16384, which is 0x4000, hence
    // 00 40. The NaN leaves a zero sample and does not shorten the payload.
    const Bytes p = encode (stereoHeader (kCodecPcm16, 3), { 0.0f, 1.0f, -1.0f, 0.5f, 1.5f, kNaN });
    EXPECT_EQ (payloadOf (p), (Bytes { 0x00, 0x00, 0xff, 0x7f, 0x01, 0x80, 0x00, 0x40, 0xff, 0x7f, 0x00, 0x00 }));
    EXPECT_EQ (p.size(), 24u + 12u);
}

// Encoding scales by 32767 but decoding divides by 32768, so -32768 maps to exactly -1.0 and full
// scale comes back slightly below 1.0. Two mono frames give four floats.
TEST (Pcm16, DecodesOver32768AndMonoToBothChannels)
{
    PacketHeader h = stereoHeader (kCodecPcm16, 2);
    h.channels = 1;
    Bytes p (24);
    writeHeader (h, p.data());
    p.insert (p.end(), { 0x00, 0x80, 0xff, 0x7f }); // -32768, 32767
    PacketHeader back;
    std::vector<float> out;
    ASSERT_TRUE (decodePacket (p.data(), p.size(), back, out));
    ASSERT_EQ (out.size(), 4u);
    EXPECT_EQ (out[0], -1.0f);
    EXPECT_EQ (out[1], -1.0f);
    EXPECT_FLOAT_EQ (out[2], 32767.0f / 32768.0f);
    EXPECT_EQ (out[2], out[3]);
}

TEST (Pcm24, PayloadIsSignedThreeByteLittleEndian)
{
    const Bytes p = encode (stereoHeader (kCodecPcm24, 2), { 0.5f, -1.0f, 1.5f, kNaN });
    EXPECT_EQ (payloadOf (p), (Bytes { 0x00, 0x00, 0x40, 0x01, 0x00, 0x80, 0xff, 0xff, 0x7f, 0x00, 0x00, 0x00 }));

    PacketHeader back;
    std::vector<float> out;
    ASSERT_TRUE (decodePacket (p.data(), p.size(), back, out));
    // Unlike the 16-bit form, decoding divides by the encoder's own factor, 8388607, so full scale
    // returns as exactly 1.0 and -1.0.
    EXPECT_EQ (out, (std::vector<float> { 4194304.0f / 8388607.0f, -1.0f, 1.0f, 0.0f }));
}

// Bit 23 is the sign: without extending it, ff ff ff would read as 16777215 instead of -1.
TEST (Pcm24, SignExtendsFromBit23)
{
    const std::uint8_t v[][3] = { { 0xff, 0xff, 0xff }, { 0x00, 0x00, 0x80 }, { 0xff, 0xff, 0x7f } };
    EXPECT_EQ (detail::readInt24 (v[0]), -1);
    EXPECT_EQ (detail::readInt24 (v[1]), -8388608);
    EXPECT_EQ (detail::readInt24 (v[2]), 8388607);
}

TEST (Adpcm, MonoPayloadMatchesReferenceAndCarriesStateOn)
{
    PacketHeader h = stereoHeader (kCodecAdpcm, 5);
    h.channels = 1;
    AdpcmStereoState st;
    const Bytes first = encode (h, { 0.0f, 0.1f, -0.1f, 0.5f, 0.25f }, &st);
    // Block: predictor 0 (the first sample, since the state was reset), index 0.
    EXPECT_EQ (payloadOf (first), (Bytes { 0x00, 0x00, 0x00, 0x00, 0x70, 0x7f, 0x07 }));
    EXPECT_TRUE (st.initialised);
    // The codes are 0, 7, f, 7, 7, low nibble first. Code 0 adds nothing; the others move the
    // predictor by +11, -30, +63 and +136 at steps 7, 16, 34 and 73, which ends at 180. Each 7 or
    // f raises the index by 8, so four of them reach 32.
    EXPECT_EQ (st.predictorL, 180);
    EXPECT_EQ (st.indexL, 32);

    h.numFrames = 3;
    const Bytes second = encode (h, { 0.3f, 0.3f, -0.7f }, &st);
    // The second packet starts from where the first ended (180 = 0x00b4, index 32).
    EXPECT_EQ (payloadOf (second), (Bytes { 0xb4, 0x00, 0x20, 0x00, 0x77, 0x0f }));
}

TEST (Adpcm, StereoPayloadPutsLeftInLowNibble)
{
    AdpcmStereoState st;
    // Two 4-byte blocks, left then right, come before the codes, and each frame then takes one
    // byte. In the last frame left falls (f) and right rises (7), which gives 0x7f.
    const Bytes p = encode (stereoHeader (kCodecAdpcm, 4), { 0.0f, 0.0f, 0.2f, -0.2f, 0.9f, -0.9f, -1.0f, 1.0f }, &st);
    EXPECT_EQ (payloadOf (p), (Bytes { 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xf7, 0xf7, 0x7f }));
    EXPECT_EQ (p.size(), 24u + 8u + 4u);
}

// A fresh state takes each channel's predictor from its first sample, so coding need not climb
// from zero: 0.25 x 32767 = 8191.75 gives 8192. The left block starts at byte 24, the right one at
// 28.
TEST (Adpcm, FirstPacketAfterResetIsSeededFromItsFirstSample)
{
    AdpcmStereoState st;
    st.indexL = 40; // stale values that a reset zeroes
    st = AdpcmStereoState {};
    const Bytes p = encode (stereoHeader (kCodecAdpcm, 2), { 0.25f, -0.5f, 0.25f, -0.5f }, &st);
    const std::int16_t pl = std::int16_t (p[24] | (p[25] << 8));
    const std::int16_t pr = std::int16_t (p[28] | (p[29] << 8));
    EXPECT_EQ (pl, 8192);
    EXPECT_EQ (pr, -16384);
}

TEST (Adpcm, OddMonoFrameCountLeavesLastHighNibbleZero)
{
    PacketHeader h = stereoHeader (kCodecAdpcm, 481);
    h.channels = 1;
    std::vector<float> s (481);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = 0.8f * float (std::sin (0.37 * double (i)));
    const Bytes p = encode (h, s);
    // 481 codes at two per byte need 241 bytes, and the last byte holds a single code.
    ASSERT_EQ (p.size(), 24u + 4u + 241u);
    EXPECT_EQ (p.back() & 0xf0, 0);
}

TEST (Adpcm, LongPacketsCodeEverySampleInOrder)
{
    // Packets longer than the encoder's internal chunk, odd and even counts.
    for (std::uint16_t frames : { 255, 256, 257, 601, 1024 })
        for (std::uint8_t channels : { 1, 2 })
        {
            PacketHeader h = stereoHeader (kCodecAdpcm, frames);
            h.channels = channels;
            std::vector<float> s (std::size_t (frames) * channels);
            for (std::size_t i = 0; i < s.size(); ++i)
                s[i] = 0.7f * float (std::sin (0.05 * double (i)) * std::cos (0.0013 * double (i)));
            const Bytes p = encode (h, s);

            // Repeats the encoder's work one sample at a time. encode runs with a fresh state
            // here, so the predictors start from the first samples and the indices from 0. State
            // lost at a chunk border would show up as a difference.
            std::int32_t pred[2] = { detail::toPcm16 (s[0]), channels == 2 ? detail::toPcm16 (s[1]) : 0 };
            std::int32_t index[2] = { 0, 0 };
            // Zero-filled because the codes are ORed in; bytes 2 and 3 of each block stay zero, as
            // the start index is 0.
            Bytes expected (detail::adpcmPayloadSize (frames, channels), 0);
            for (int c = 0; c < channels; ++c)
            {
                expected[std::size_t (4 * c)] = std::uint8_t (pred[c]);
                expected[std::size_t (4 * c + 1)] = std::uint8_t (std::uint16_t (pred[c]) >> 8);
            }
            for (std::size_t f = 0; f < frames; ++f)
                for (int c = 0; c < channels; ++c)
                {
                    const auto code = detail::adpcmEncodeSample (detail::toPcm16 (s[f * channels + std::size_t (c)]), pred[c], index[c]);
                    if (channels == 2)
                        expected[8 + f] |= std::uint8_t (code << (4 * c));
                    else
                        expected[4 + f / 2] |= std::uint8_t (code << (4 * (f % 2)));
                }
            EXPECT_EQ (payloadOf (p), expected) << frames << " frames, " << int (channels) << " channels";
        }
}

TEST (Adpcm, DecodeTracksASineClosely)
{
    // One state runs through the four packets, while decodePacket gets each packet on its own: the
    // predictor and index in the payload are enough to resume.
    AdpcmStereoState st;
    PacketHeader h = stereoHeader (kCodecAdpcm, 480);
    std::vector<float> s (960);
    double err = 0;
    for (int packet = 0; packet < 4; ++packet)
    {
        for (std::size_t i = 0; i < 480; ++i)
        {
            const double t = double (packet * 480 + int (i)) / 48000.0;
            s[2 * i] = float (0.5 * std::sin (2 * M_PI * 440 * t));
            s[2 * i + 1] = float (0.3 * std::sin (2 * M_PI * 660 * t));
        }
        const Bytes p = encode (h, s, &st);
        ASSERT_EQ (p.size(), 512u); // the programme packet size the send path relies on
        PacketHeader back;
        std::vector<float> out;
        ASSERT_TRUE (decodePacket (p.data(), p.size(), back, out));
        ASSERT_EQ (out.size(), 960u);
        // The first packet starts at the smallest step and lags until the step has grown, so its
        // error is not counted.
        if (packet > 0)
            for (std::size_t i = 0; i < out.size(); ++i)
                err = std::max (err, double (std::abs (out[i] - s[i])));
    }
    EXPECT_LT (err, 0.02);
}

// Index 88 is the last entry of the step table; a larger one from the wire would read past the
// table if it were not clamped.
TEST (Adpcm, DecoderClampsStoredIndex)
{
    PacketHeader h = stereoHeader (kCodecAdpcm, 2);
    h.channels = 1;
    Bytes p (24);
    writeHeader (h, p.data());
    p.insert (p.end(), { 0x00, 0x00, 200, 0x00, 0x07 }); // index 200 is read as 88
    PacketHeader back;
    std::vector<float> out;
    ASSERT_TRUE (decodePacket (p.data(), p.size(), back, out));
    // vpdiff at step 32767 with code 7: 4095 + 32767 + 16383 + 8191 -> clamped to 32767.
    EXPECT_FLOAT_EQ (out[0], 32767.0f / 32768.0f);
}

TEST (Lossless24, PlanesMatchReference)
{
    const Bytes p = encode (stereoHeader (kCodecPcm24, 4, kFlagLossless24),
                            { 0.5f, -0.25f, 0.5001f, -0.2501f, 0.4999f, -0.2499f, -1.0f, 1.0f });
    EXPECT_EQ (p[22] & kFlagLossless24, kFlagLossless24);
    // The first plane holds (L + R) / 2, the second L - R. Each value is stored as its distance
    // from a prediction, zigzagged and written as LEB128. The prediction is 0 at first, then the
    // previous value, then the straight line through the last two. L - R runs 6291456, 6293132,
    // 6289778: the second is off by 1676, written 98 1a; the third is predicted as 6294808, is off
    // by -5030, zigzags to 10059 and is written cb 4e.
    EXPECT_EQ (payloadOf (p), (Bytes { 0x80, 0x80, 0x80, 0x01, 0x00, 0x00, 0xff, 0xff, 0x7f, 0x80, 0x80,
                                       0x80, 0x06, 0x98, 0x1a, 0xcb, 0x4e, 0xab, 0xb1, 0xff, 0x15 }));
}

// The flag asks for the lossless form, and in the result it says whether that form was used.
// Silence needs one byte per value, 320 instead of 960. Full-range noise does not shrink, so it is
// written plain and the flag is cleared, while kFlagHostPlaying stays.
TEST (Lossless24, SilenceGoesLosslessNoisePlainMonoPlain)
{
    const std::vector<float> silence (320, 0.0f);
    const Bytes quiet = encode (stereoHeader (kCodecPcm24, 160, kFlagLossless24), silence);
    EXPECT_EQ (quiet.size(), 24u + 320u);
    EXPECT_EQ (quiet[22], kFlagLossless24);

    std::mt19937 rng (7);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::vector<float> noise (320);
    for (auto& x : noise)
        x = u (rng);
    const Bytes loud = encode (stereoHeader (kCodecPcm24, 160, kFlagLossless24 | kFlagHostPlaying), noise);
    EXPECT_EQ (loud.size(), 984u);
    EXPECT_EQ (loud[22], kFlagHostPlaying);

    PacketHeader mono = stereoHeader (kCodecPcm24, 160, kFlagLossless24);
    mono.channels = 1;
    const Bytes m = encode (mono, std::vector<float> (160, 0.0f));
    EXPECT_EQ (m.size(), 24u + 480u);
    EXPECT_EQ (m[22], 0);

    // Other codecs keep their flags as given.
    const Bytes pcm16 = encode (stereoHeader (kCodecPcm16, 1, kFlagLossless24), { 0.0f, 0.0f });
    EXPECT_EQ (pcm16[22], kFlagLossless24);
}

TEST (Lossless24, RoundTripIsBitExactWithPlainPcm24)
{
    std::mt19937 rng (42);
    std::uniform_int_distribution<int> small (-3000, 3000);
    std::vector<float> s (2 * 1000);
    int l = 0, r = 0;
    // A random walk with steps of up to 3000 keeps the residuals small enough for the lossless
    // form to be the shorter one.
    for (std::size_t i = 0; i < 1000; ++i)
    {
        l = std::clamp (l + small (rng), -8388607, 8388607);
        r = std::clamp (r + small (rng), -8388607, 8388607);
        s[2 * i] = float (l) / 8388607.0f;
        s[2 * i + 1] = float (r) / 8388607.0f;
    }
    s[10] = 1.0f; // full-scale extremes on both sides
    s[11] = -1.0f;
    s[12] = -1.0f;
    s[13] = 1.0f;

    PacketHeader h;
    std::vector<float> lossless, plain;
    const Bytes pz = encode (stereoHeader (kCodecPcm24, 1000, kFlagLossless24), s);
    // Had the encoder fallen back to plain, the comparison below would set plain against plain.
    ASSERT_EQ (pz[22], kFlagLossless24);
    ASSERT_LT (pz.size(), 24u + 6000u);
    ASSERT_TRUE (decodePacket (pz.data(), pz.size(), h, lossless));
    const Bytes pp = encode (stereoHeader (kCodecPcm24, 1000), s);
    ASSERT_TRUE (decodePacket (pp.data(), pp.size(), h, plain));
    // Compared with plain 24-bit and not with s, because both forms round the floats to 24 bits
    // first.
    EXPECT_EQ (lossless, plain);
}

TEST (Lossless24, Leb128Limits)
{
    struct Row
    {
        Bytes in;
        bool ok;
        std::uint32_t value;
        std::size_t used;
    };
    // Seven bits per byte, lowest first, with 0x80 meaning that more follow: 80 01 is 0 + (1 << 7)
    // = 128. The fifth byte supplies bits 28 to 31, so the upper three of its seven bits have no
    // place. In the second row reading stops after 7f and leaves 55 unread.
    const Row rows[] = {
        { { 0x00 }, true, 0, 1 },
        { { 0x7f, 0x55 }, true, 127, 1 },
        { { 0x80, 0x01 }, true, 128, 2 },
        { { 0xff, 0xff, 0xff, 0xff, 0x0f }, true, 0xffffffffu, 5 },
        { { 0xff, 0xff, 0xff, 0xff, 0x7f }, true, 0xffffffffu, 5 }, // bits past the 32nd dropped
        { { 0x80, 0x80, 0x80, 0x80, 0x80, 0x00 }, false, 0, 0 }, // fifth byte continues
        { { 0x80, 0x80 }, false, 0, 0 }, // ends inside the value
        { {}, false, 0, 0 },
    };
    for (const auto& row : rows)
    {
        std::size_t pos = 0;
        std::uint32_t v = 0;
        EXPECT_EQ (detail::readLeb128 (row.in.data(), row.in.size(), pos, v), row.ok);
        if (row.ok)
        {
            EXPECT_EQ (v, row.value);
            EXPECT_EQ (pos, row.used);
        }
    }
    // 127/128, 16383/16384 and 0x0fffffff/0x10000000 lie on either side of a change in encoded
    // length, the last from four bytes to five.
    for (std::uint32_t v : { 0u, 1u, 127u, 128u, 16383u, 16384u, 0x0fffffffu, 0x10000000u, 0xffffffffu })
    {
        Bytes b;
        detail::writeLeb128 (v, b);
        std::size_t pos = 0;
        std::uint32_t back = 0;
        ASSERT_TRUE (detail::readLeb128 (b.data(), b.size(), pos, back));
        EXPECT_EQ (back, v);
        EXPECT_EQ (pos, b.size());
    }
    // Zigzag orders values as 0, -1, 1, -2, so residuals near zero stay short whatever their sign.
    EXPECT_EQ (detail::zigzag (0), 0u);
    EXPECT_EQ (detail::zigzag (std::uint32_t (-1)), 1u);
    EXPECT_EQ (detail::zigzag (1), 2u);
    EXPECT_EQ (detail::zigzag (std::uint32_t (-2)), 3u);
    EXPECT_EQ (detail::unzigzag (3), std::uint32_t (-2));
}

namespace {

// Puts the planes behind a valid header without checking them, so frame count and bytes may
// disagree.
Bytes losslessPacket (std::uint16_t frames, const Bytes& planes)
{
    Bytes p (24);
    writeHeader (stereoHeader (kCodecPcm24, frames, kFlagLossless24), p.data());
    p.insert (p.end(), planes.begin(), planes.end());
    return p;
}

} // namespace

// The planes follow each other with no length field, each with one value per frame. The sizes
// passed are the 24 header bytes plus the planes: 27, 28 and 31.
TEST (Lossless24, RefusesPlanesThatEndEarlyOrRunTooLong)
{
    PacketHeader h;
    std::vector<float> out;
    // Two frames need four values; the side plane's last one is missing.
    EXPECT_FALSE (decodePacket (losslessPacket (2, { 0x00, 0x00, 0x00 }).data(), 27, h, out));
    // A value cut inside its continuation.
    EXPECT_FALSE (decodePacket (losslessPacket (2, { 0x00, 0x00, 0x00, 0x80 }).data(), 28, h, out));
    // A fifth byte with 0x80 set fails the whole packet.
    EXPECT_FALSE (decodePacket (losslessPacket (1, { 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0x00 }).data(), 31, h, out));
    // Leftover bytes after the side plane are ignored.
    const Bytes extra = losslessPacket (2, { 0x00, 0x00, 0x00, 0x00, 0xaa, 0xbb });
    ASSERT_TRUE (decodePacket (extra.data(), extra.size(), h, out));
    EXPECT_EQ (out, std::vector<float> (4, 0.0f));
}

TEST (Lossless24, PlanesThatLeave24BitsAreRefusedWithoutOverflow)
{
    // Extreme residuals drive the wrapping predictor through the whole 32-bit range: the
    // reconstruction must not overflow, and since no encoder leaves 24 bits, the packet is
    // damaged and refused rather than played as full-scale noise.
    Bytes planes;
    // Unzigzagged, these are 2147483647, -2147483648 and -1073741824. Sums of them leave the int32
    // range, where signed overflow is undefined behaviour, so the predictor has to wrap in
    // unsigned arithmetic.
    const std::uint32_t extremes[] = { 0xfffffffeu, 0xffffffffu, 0xfffffffeu, 0x7fffffffu, 0xffffffffu, 0xfffffffeu };
    for (int plane = 0; plane < 2; ++plane)
        for (auto z : extremes)
            detail::writeLeb128 (plane == 0 ? z : ~z, planes);
    const Bytes p = losslessPacket (6, planes);
    PacketHeader h;
    std::vector<float> out;
    EXPECT_FALSE (decodePacket (p.data(), p.size(), h, out));
    EXPECT_TRUE (out.empty());

    // Full scale itself is a value an encoder writes.
    const Bytes loud = encode (stereoHeader (kCodecPcm24, 2, kFlagLossless24), { 1.0f, -1.0f, -1.0f, 1.0f });
    // L - R is 16777214 here, more than 24 bits hold and yet valid: the range check has to look at
    // the rebuilt left and right values, not at the planes.
    ASSERT_EQ (loud[22] & kFlagLossless24, kFlagLossless24);
    ASSERT_TRUE (decodePacket (loud.data(), loud.size(), h, out));
    EXPECT_EQ (out, (std::vector<float> { 1.0f, -1.0f, -1.0f, 1.0f }));
}

// With no frames there is no payload and the codec does not matter: even 7 and 255 give an empty
// result. out starts with a sample to show that it is cleared. The last argument sets bit 0 of the
// flags, 0x23 against 0x22.
TEST (DecodePacket, HeartbeatDecodesEmptyWhateverItsCodec)
{
    const PacketHeader hb = makeHeartbeatHeader (kCodecOpus, 48000, 1234, 5678, 300, true);
    Bytes p = encode (hb, {});
    EXPECT_EQ (p, (Bytes { 'K', 'V', 'X', '1', 3, 2, 0, 0, 0x80, 0xbb, 0, 0, 0xd2, 0x04, 0, 0,
                           0x2e, 0x16, 0, 0, 0x2c, 0x01, 0x23, 0 }));
    EXPECT_EQ (makeHeartbeatHeader (1, 44100, 0, 0, 60, false).flags, 0x22);
    for (std::uint8_t codec : { 0, 1, 2, 3, 7, 255 })
    {
        p[4] = codec;
        PacketHeader h;
        std::vector<float> out { 1.0f };
        EXPECT_TRUE (decodePacket (p.data(), p.size(), h, out)) << int (codec);
        EXPECT_TRUE (out.empty());
    }
}

// A null sample pointer yields the header alone even though numFrames is 160, and the earlier
// contents of out are replaced.
TEST (DecodePacket, EncodeWithoutSamplesIsTheBareHeader)
{
    PacketHeader h = stereoHeader (kCodecPcm24, 160, kFlagLossless24);
    AdpcmStereoState st;
    Bytes out { 1, 2, 3 };
    encodePacket (h, nullptr, st, out);
    ASSERT_EQ (out.size(), 24u);
    EXPECT_EQ (out[22], 0); // the lossless form was not written
}

TEST (DecodePacket, RefusesBadCountsCodecsAndShortPayloads)
{
    auto header = [] (std::uint8_t codec, std::uint8_t channels, std::uint16_t frames, std::uint8_t flags = 0) {
        PacketHeader h = stereoHeader (codec, frames, flags);
        h.channels = channels;
        return h;
    };
    struct Row
    {
        PacketHeader h;
        std::size_t payload;
        bool ok;
    };
    // Sizes sit on the limits: ADPCM needs 8 + 10 bytes for 10 stereo frames and 4 + 6 for 11 mono
    // ones, 16-bit and 24-bit stereo 40 and 60 for 10. The largest frame count is 16384. Rows with
    // a bad count or codec have ample payload, so it is not the length that refuses them.
    const Row rows[] = {
        { header (1, 2, 16385), 4 * 16385, false },
        { header (1, 2, 16384), 4 * 16384, true },
        { header (1, 0, 10), 40, false },
        { header (1, 3, 10), 60, false },
        { header (3, 2, 10), 1000, false },
        { header (4, 2, 10), 1000, false },
        { header (0, 2, 10), 8 + 10, true },
        { header (0, 2, 10), 8 + 9, false },
        { header (0, 1, 11), 4 + 6, true },
        { header (0, 1, 11), 4 + 5, false },
        { header (1, 2, 10), 39, false },
        { header (1, 1, 10), 20, true },
        { header (1, 1, 10), 19, false },
        { header (2, 2, 10), 59, false },
        { header (2, 2, 10), 60, true },
        { header (2, 1, 10), 29, false },
        { header (2, 2, 10), 200, true }, // longer payloads are accepted
    };
    for (const auto& row : rows)
    {
        Bytes p (24 + row.payload, 0);
        writeHeader (row.h, p.data());
        PacketHeader h;
        std::vector<float> out;
        // The header reader accepts each row; counts, codecs and lengths are left to decodePacket.
        EXPECT_TRUE (readHeader (p.data(), p.size(), h));
        EXPECT_EQ (decodePacket (p.data(), p.size(), h, out), row.ok)
            << "codec " << int (row.h.codec) << " ch " << int (row.h.channels) << " frames " << row.h.numFrames
            << " payload " << row.payload;
        if (row.ok)
        {
            EXPECT_EQ (out.size(), 2u * row.h.numFrames);
        }
    }
}

TEST (DecodePacket, ProgrammePacketSizesOfTheSendPath)
{
    AdpcmStereoState st;
    // 24 + 8 + 480 = 512, then 24 + 240 x 4 = 984 and 24 + 160 x 6 = 984. The 24-bit size holds
    // because kFlagLossless24 is not set; a constant signal would otherwise shrink.
    EXPECT_EQ (encode (stereoHeader (kCodecAdpcm, 480), std::vector<float> (960, 0.1f), &st).size(), 512u);
    EXPECT_EQ (encode (stereoHeader (kCodecPcm16, 240), std::vector<float> (480, 0.1f)).size(), 984u);
    EXPECT_EQ (encode (stereoHeader (kCodecPcm24, 160), std::vector<float> (320, 0.1f)).size(), 984u);
}
