/*
 * Runs Opus packets from a tone-making sender to a decoding listener while the test drops,
 * reorders, renumbers or damages them on the way. Encoder and decoder both carry state, so packets
 * are made in sequence order, and a lost packet is still encoded before it is thrown away. The
 * decoder compares a packet's sequence number with the one it expects and puts out 480-frame
 * stereo blocks: one for the packet and one for each gap it fills. Output sizes, or exact samples
 * against a listener without loss, then tell how the gap was handled.
 */
#include "LossyChannel.h"
#include "OpusCodec.h"
#include "StreamProtocol.h"

#include <opus.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

using namespace stream_protocol;
using test_support::Datagram;
using test_support::LossyChannel;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Programme-like material: two tones per channel and a little noise.
struct OpusSender
{
    OpusPacketEncoder encoder;
    std::uint8_t channels = 2;
    std::uint8_t kind = kKindProgramme;
    bool redundancy = true;
    // Runs on across packets, so the tones have no jump at a packet boundary that the codec would
    // have to code as a click.
    double phase = 0.0;
    std::mt19937 rng { 5 };
    std::vector<float> last; // the samples of the last packet

    // Every call advances the encoder, the phase and the noise. Calling it and ignoring the result
    // is therefore how a test loses a packet: the next packet still carries the lost one's copy.
    Bytes packet (std::uint32_t seq)
    {
        PacketHeader h;
        h.kind = kind;
        h.codec = kCodecOpus;
        h.channels = channels;
        h.numFrames = kOpusFramesPerPacket;
        h.sampleRate = 48000;
        h.seq = seq;
        h.playheadMs = 1234;
        h.targetBufferMs = 600;
        h.flags = kFlagHostPlaying;
        std::normal_distribution<float> noise (0.0f, 0.003f);
        last.assign (std::size_t (kOpusFramesPerPacket) * channels, 0.0f);
        for (std::size_t i = 0; i < kOpusFramesPerPacket; ++i)
        {
            // One step is a 1 Hz cycle at 48 kHz, so sin (440 * phase) is a 440 Hz tone; channel 1
            // gets 880 Hz. The amplitudes 0.3 and 0.2 add up to 0.5 at most, which leaves headroom
            // for the noise.
            phase += 2.0 * std::numbers::pi / 48000.0;
            for (std::size_t c = 0; c < channels; ++c)
                last[i * channels + c] = float (0.3 * std::sin (440.0 * (1 + c) * phase)
                                                + 0.2 * std::sin (3100.0 * phase + double (c)))
                                         + noise (rng);
        }
        Bytes out;
        // EXPECT rather than ASSERT, because a fatal gtest assertion can't be used in a function
        // that returns a value.
        EXPECT_TRUE (encoder.encodePacket (h, last.data(), out, redundancy));
        return out;
    }
};

// Little-endian: bytes 0x2C 0x01 give 300. There is no bounds check, so b must hold at least at +
// 2 bytes. The tests read the length of the packet's own Opus data (N) at 24 and that of the
// redundant copy (R) at 26.
std::uint16_t field16 (const Bytes& b, std::size_t at) { return std::uint16_t (b[at] | (b[at + 1] << 8)); }

struct OpusListener
{
    OpusPacketDecoder decoder;
    // Everything heard so far, while `last` holds only what the latest decoded packet produced.
    // Both are interleaved stereo, also for mono packets.
    std::vector<float> delivered;
    std::vector<float> last;

    bool feed (const Bytes& b)
    {
        PacketHeader h;
        // An unreadable header returns before the decoder is touched, and `last` then still holds
        // the previous packet's samples.
        if (! readHeader (b.data(), b.size(), h))
            return false;
        const bool ok = decoder.decodePacket (h, b.data() + kHeaderSize, b.size() - kHeaderSize, last);
        // A late packet or a heartbeat also counts as ok; its `last` is empty, so it adds nothing
        // here.
        if (ok)
            delivered.insert (delivered.end(), last.begin(), last.end());
        return ok;
    }
};

} // namespace

TEST (OpusPacketEncoder, UsesTheStreamSettings)
{
    struct Case
    {
        std::uint8_t channels;
        opus_int32 bitrate, application, signal;
    };
    const Case cases[] = {
        { 2, 192000, OPUS_APPLICATION_AUDIO, OPUS_SIGNAL_MUSIC },
        { 1, 64000, OPUS_APPLICATION_VOIP, OPUS_SIGNAL_VOICE },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (int (c.channels));
        OpusSender tx;
        tx.channels = c.channels;
        // The channel count reaches the encoder only through a packet header, so one packet has to
        // be encoded before the native handle can show the settings for that count.
        tx.packet (0);
        OpusEncoder* e = tx.encoder.nativeHandle();
        ASSERT_NE (e, nullptr);
        // Shared by all the queries, whose return codes are not looked at. Neighbouring expected
        // values differ, so a query that left v alone would fail its comparison; keep that so when
        // adding one.
        opus_int32 v = 0;
        opus_encoder_ctl (e, OPUS_GET_BITRATE (&v));
        // At 10 ms a packet, 192000 bit/s is 240 bytes on average and 64000 bit/s is 80. With VBR
        // on, the real sizes vary, which is why the tests read N from the packet.
        EXPECT_EQ (v, c.bitrate);
        opus_encoder_ctl (e, OPUS_GET_APPLICATION (&v));
        EXPECT_EQ (v, c.application);
        opus_encoder_ctl (e, OPUS_GET_SIGNAL (&v));
        EXPECT_EQ (v, c.signal);
        opus_encoder_ctl (e, OPUS_GET_VBR (&v));
        EXPECT_EQ (v, 1);
        opus_encoder_ctl (e, OPUS_GET_COMPLEXITY (&v));
        EXPECT_EQ (v, 8);
        opus_encoder_ctl (e, OPUS_GET_INBAND_FEC (&v));
        EXPECT_EQ (v, 1);
        opus_encoder_ctl (e, OPUS_GET_PACKET_LOSS_PERC (&v));
        EXPECT_EQ (v, 15);
        opus_encoder_ctl (e, OPUS_GET_DTX (&v));
        EXPECT_EQ (v, 0);
        opus_encoder_ctl (e, OPUS_GET_SAMPLE_RATE (&v));
        EXPECT_EQ (v, 48000);
    }
}

TEST (OpusPacketEncoder, CarriesThePreviousPacketAsRedundancy)
{
    OpusSender tx;
    const Bytes p0 = tx.packet (7);
    PacketHeader h;
    ASSERT_TRUE (readHeader (p0.data(), p0.size(), h));
    EXPECT_EQ (h.codec, kCodecOpus);
    EXPECT_EQ (h.channels, 2);
    EXPECT_EQ (h.numFrames, 480);
    EXPECT_EQ (h.sampleRate, 48000u);
    EXPECT_EQ (h.seq, 7u);
    EXPECT_EQ (h.playheadMs, 1234u);
    EXPECT_EQ (h.targetBufferMs, 600);
    EXPECT_EQ (h.flags, kFlagHostPlaying);
    const std::size_t n0 = field16 (p0, 24);
    EXPECT_GE (n0, 1u);
    EXPECT_EQ (field16 (p0, 26), 0); // nothing before the first packet
    // 24 header bytes and two 16-bit lengths put the Opus data at byte 28.
    EXPECT_EQ (p0.size(), 28 + n0);

    const Bytes p1 = tx.packet (8);
    const std::size_t n1 = field16 (p1, 24);
    // These two are fatal because std::equal below takes no end for its second range: the sizes
    // must be known to match before it reads n0 bytes from p1.
    ASSERT_EQ (field16 (p1, 26), n0);
    ASSERT_EQ (p1.size(), 28 + n1 + n0);
    // The order is own data first, then the copy, so the copy starts at 28 + n1 and is the earlier
    // packet's data byte for byte.
    EXPECT_TRUE (std::equal (p0.begin() + 28, p0.end(), p1.begin() + 28 + std::ptrdiff_t (n1)));

    // Stereo to mono makes a new encoder: no copy of the stereo packet.
    tx.channels = 1;
    const Bytes m0 = tx.packet (9);
    EXPECT_EQ (m0[5], 1);
    EXPECT_EQ (field16 (m0, 26), 0);
    const Bytes m1 = tx.packet (10);
    EXPECT_EQ (field16 (m1, 26), field16 (m0, 24));

    // Talkback goes without the copy even when there is one.
    OpusSender talk;
    talk.channels = 1;
    talk.kind = kKindTalkback;
    talk.redundancy = false;
    talk.packet (1);
    // The second packet is the one to look at: a first packet has no copy even with redundancy on.
    const Bytes t1 = talk.packet (2);
    EXPECT_EQ (t1[3], 'T');
    EXPECT_EQ (field16 (t1, 26), 0);
    EXPECT_EQ (t1.size(), 28u + field16 (t1, 24));

    // A reset between streams drops the copy.
    tx.encoder.reset();
    // Packet 10 was mono too, so only the reset can explain the missing copy.
    EXPECT_EQ (field16 (tx.packet (11), 26), 0);
}

TEST (OpusPacketEncoder, RefusesOtherFrameCountsAndWritesBareHeaders)
{
    OpusPacketEncoder enc;
    // Large enough for the biggest count tried, 960 stereo frames, should the encoder read them
    // all.
    std::vector<float> samples (2 * 960, 0.1f);
    PacketHeader h;
    h.codec = kCodecPcm16; // overwritten: this encoder writes codec 3
    h.channels = 2;
    h.sampleRate = 44100;
    h.seq = 3;
    Bytes out;
    for (std::uint16_t frames : { std::uint16_t (240), std::uint16_t (479), std::uint16_t (960) })
    {
        h.numFrames = frames;
        EXPECT_FALSE (enc.encodePacket (h, samples.data(), out, true)) << frames;
    }
    // Zero frames is the one count besides 480 that is accepted. It gives a header alone, without
    // the two length fields, and the 44100 set above comes out as 48000.
    h.numFrames = 0;
    ASSERT_TRUE (enc.encodePacket (h, samples.data(), out, true));
    ASSERT_EQ (out.size(), kHeaderSize);
    PacketHeader r;
    ASSERT_TRUE (readHeader (out.data(), out.size(), r));
    EXPECT_EQ (r.codec, kCodecOpus);
    EXPECT_EQ (r.sampleRate, 48000u);
    EXPECT_EQ (r.numFrames, 0);
    EXPECT_EQ (r.seq, 3u);
}

TEST (OpusPacketEncoder, DecodesBackToTheProgramme)
{
    OpusSender tx;
    OpusListener rx;
    std::vector<float> input;
    for (std::uint32_t s = 0; s < 100; ++s)
    {
        ASSERT_TRUE (rx.feed (tx.packet (s)));
        input.insert (input.end(), tx.last.begin(), tx.last.end());
    }
    ASSERT_EQ (rx.delivered.size(), input.size());
    // Same loudness once the codec's delay is past (a 192 kbit/s stream).
    double inEnergy = 0.0, outEnergy = 0.0;
    // Skips 4800 frames, 100 ms or ten packets. Energies are compared instead of samples because
    // the codec delays its output; 0.5 dB allows an energy ratio of about 0.89 to 1.12.
    for (std::size_t i = 2 * 4800; i < input.size(); ++i)
    {
        inEnergy += double (input[i]) * input[i];
        outEnergy += double (rx.delivered[i]) * rx.delivered[i];
    }
    EXPECT_NEAR (10.0 * std::log10 (outEnergy / inEnergy), 0.0, 0.5);
}

TEST (OpusPacketDecoder, RepairsGapsByTheirSize)
{
    struct Case
    {
        const char* name;
        std::int64_t offset; // from the expected sequence 8
        bool redundancy;
        std::size_t blocks; // 480-frame blocks out
        std::uint32_t nextExpected;
    };
    // An offset d of 0 to 6 gives d + 1 blocks and moves the expected number to 8 + d + 1. From 7
    // on the gap is not filled: one block, and the sequence restarts after the packet. Offsets -1
    // and -32 yield nothing and leave the expected number alone, while -40 is taken as a new
    // start.
    const Case cases[] = {
        { "in order", 0, true, 1, 9 },
        { "one lost, copy", 1, true, 2, 10 },
        { "one lost, in-band FEC", 1, false, 2, 10 },
        { "two lost, copy and its FEC", 2, true, 3, 11 },
        { "two lost, concealment and FEC", 2, false, 3, 11 },
        { "six lost", 6, true, 7, 15 },
        { "seven lost: reset", 7, true, 1, 16 },
        { "late", -1, true, 0, 8 },
        { "32 behind is late", -32, true, 0, 8 },
        { "40 behind: reset", -40, true, 1, 8u - 40u + 1u },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        OpusSender tx;
        tx.redundancy = c.redundancy;
        OpusListener rx;
        std::vector<Bytes> p;
        // Packets 0 to 7 use up the numbers to 0xFFFFFFFF, so the expected number is 0 and each
        // probe is compared right at the wrap: offset -1 is 0xFFFFFFFF.
        const std::uint32_t base = 0xFFFFFFF8u; // 8 past the wrap
        for (std::uint32_t i = 0; i < 20; ++i)
            p.push_back (tx.packet (base + i));
        for (std::size_t i = 0; i < 8; ++i)
            ASSERT_TRUE (rx.feed (p[i]));
        ASSERT_EQ (rx.decoder.nextExpectedSequence(), base + 8);

        // From offset 0 up the probe is the real packet for that number, so its copy and FEC data
        // fit the gap. Behind the expected number only the sequence matters, and any valid packet
        // will do.
        Bytes probe = c.offset >= 0 ? p[std::size_t (8 + c.offset)] : p[0];
        const std::uint32_t seq = std::uint32_t (std::int64_t (base + 8) + c.offset);
        // The sequence number sits in bytes 12 to 15, low byte first. For offsets from 0 up this
        // writes back the value already there.
        probe[12] = std::uint8_t (seq);
        probe[13] = std::uint8_t (seq >> 8);
        probe[14] = std::uint8_t (seq >> 16);
        probe[15] = std::uint8_t (seq >> 24);
        ASSERT_TRUE (rx.feed (probe));
        EXPECT_EQ (rx.last.size(), 2 * 480 * c.blocks);
        EXPECT_EQ (rx.decoder.nextExpectedSequence(), base + c.nextExpected);
        for (float x : rx.last)
            ASSERT_TRUE (std::isfinite (x));
    }
}

// One lost packet is rebuilt from the copy in the next one: the listener hears
// exactly what it would have heard without the loss.
TEST (OpusPacketDecoder, RedundantCopyRepairsALossExactly)
{
    OpusSender tx;
    std::vector<Bytes> p;
    for (std::uint32_t s = 0; s < 12; ++s)
        p.push_back (tx.packet (s));
    OpusListener clean, repaired, concealed;
    for (const auto& b : p)
        clean.feed (b);
    // Packet 6 arrives one ahead of the expected 5. Its copy of 5 is decoded first and then 6
    // itself, so the decoder passes through the same states as the clean one.
    for (std::size_t i = 0; i < p.size(); ++i)
        if (i != 5)
            repaired.feed (p[i]);
    EXPECT_TRUE (repaired.delivered == clean.delivered);

    // Without the copy the same loss is only concealed.
    OpusSender plain;
    plain.redundancy = false;
    for (std::uint32_t s = 0; s < 12; ++s)
    {
        const Bytes b = plain.packet (s);
        if (s != 5)
            concealed.feed (b);
    }
    // Concealment still fills the missing 480 frames; only their content differs.
    ASSERT_EQ (concealed.delivered.size(), clean.delivered.size());
    EXPECT_FALSE (concealed.delivered == clean.delivered);
}

TEST (OpusPacketDecoder, LossyChannelIsRepairedFromTheCopy)
{
    for (std::uint32_t seed : { 11u, 12u, 13u })
    {
        SCOPED_TRACE (seed);
        OpusSender tx;
        std::vector<Datagram> sent;
        // 128 numbers before the wrap, so the run crosses it and ends with 172 expected.
        const std::uint32_t first = 0xFFFFFF80u;
        for (std::uint32_t i = 0; i < 300; ++i)
            sent.push_back (tx.packet (first + i));
        OpusListener clean;
        for (const auto& b : sent)
            clean.feed (b);

        LossyChannel channel (seed);
        const auto received = channel.duplicate (channel.isolatedLossOrSwap (sent, 0.3, 0.2), 0.15, 8);
        // Without these minimums the comparison could pass on a channel that did hardly any
        // damage.
        EXPECT_GT (channel.stats.dropped, 15u);
        EXPECT_GT (channel.stats.swapped, 10u);
        EXPECT_GT (channel.stats.duplicated, 20u);
        OpusListener rx;
        // Late and doubled packets must be accepted too. If 6 comes before 5, it brings 5 back
        // from its copy, and the real 5 is then late and adds no audio.
        for (const auto& d : received)
            EXPECT_TRUE (rx.feed (d));
        ASSERT_EQ (rx.delivered.size(), clean.delivered.size());
        EXPECT_TRUE (rx.delivered == clean.delivered);
        EXPECT_EQ (rx.decoder.nextExpectedSequence(), first + 300);
    }
}

TEST (OpusPacketDecoder, OldStyleHeartbeatConsumesANumber)
{
    for (const bool consumes : { true, false })
    {
        SCOPED_TRACE (consumes);
        OpusSender tx;
        OpusListener rx;
        for (std::uint32_t s = 0; s < 8; ++s)
            rx.feed (tx.packet (s));
        // Encoded but never fed, so packet 9 carries the copy of 8 in both rounds.
        tx.packet (8); // the number the heartbeat took (or a lost packet)
        PacketHeader hb = makeHeartbeatHeader (kCodecOpus, 48000, 8, 0, 600, true);
        // With the flag cleared the heartbeat uses up number 8, and packet 9 is next in line: 960
        // samples. With it set, 8 is still expected, so packet 9 shows a gap of one and yields
        // 1920.
        if (consumes)
            hb.flags = std::uint8_t (hb.flags & ~kFlagSeqNotConsumed);
        Bytes b (kHeaderSize);
        writeHeader (hb, b.data());
        ASSERT_TRUE (rx.feed (b));
        EXPECT_TRUE (rx.last.empty());
        ASSERT_TRUE (rx.feed (tx.packet (9)));
        EXPECT_EQ (rx.last.size(), consumes ? 960u : 1920u);
    }
}

TEST (OpusPacketDecoder, MonoFillsBothChannelsAndChannelChangesKeepTheSequence)
{
    OpusSender tx;
    tx.channels = 1;
    OpusListener rx;
    ASSERT_TRUE (rx.feed (tx.packet (0)));
    ASSERT_EQ (rx.last.size(), 960u);
    // Exact equality holds because one decoded channel is written to both sides.
    for (std::size_t i = 0; i < 480; ++i)
        ASSERT_EQ (rx.last[2 * i], rx.last[2 * i + 1]);
    tx.channels = 2;
    ASSERT_TRUE (rx.feed (tx.packet (1)));
    EXPECT_EQ (rx.last.size(), 960u); // d = 0 on the new decoder: no gap
    EXPECT_EQ (rx.decoder.nextExpectedSequence(), 2u);
}

TEST (OpusPacketDecoderBadInput, RefusesLengthsThatOverrunThePayload)
{
    OpusSender tx;
    tx.packet (0);
    const Bytes good = tx.packet (1);
    const std::size_t n = field16 (good, 24), r = field16 (good, 26);
    // The second packet is used because it has a copy. Without one, cutting the last byte would
    // hit the packet's own data instead.
    ASSERT_GT (r, 0u);
    auto withLengths = [&] (std::size_t nn, std::size_t rr) {
        Bytes b = good;
        b[24] = std::uint8_t (nn);
        b[25] = std::uint8_t (nn >> 8);
        b[26] = std::uint8_t (rr);
        b[27] = std::uint8_t (rr >> 8);
        return b;
    };
    struct Case
    {
        const char* name;
        Bytes packet;
    };
    // The payload holds 4 + n + r bytes, so N = n + r + 1 is too long by one. 0xFFFF + 0xFFFF is
    // 131070 and needs a sum wider than 16 bits. 27 bytes leave three of the four length bytes.
    const Case cases[] = {
        { "N = 0", withLengths (0, r) },
        { "N overruns", withLengths (n + r + 1, 0) },
        { "R overruns", withLengths (n, r + 1) },
        { "N + R wrap past 16 bits", withLengths (0xFFFF, 0xFFFF) },
        { "no length fields", Bytes (good.begin(), good.begin() + 27) },
        { "cut inside the copy", Bytes (good.begin(), good.end() - 1) },
        { "cut inside the packet", Bytes (good.begin(), good.begin() + 28 + std::ptrdiff_t (n) / 2) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new decoder for each case, so that isStarted() shows whether the refused packet left a
        // trace.
        OpusPacketDecoder dec;
        PacketHeader h;
        ASSERT_TRUE (readHeader (c.packet.data(), c.packet.size(), h));
        // Starts with one sample in it, so finding it empty proves that a refusal clears the
        // output.
        std::vector<float> out { 1.0f };
        EXPECT_FALSE (dec.decodePacket (h, c.packet.data() + kHeaderSize, c.packet.size() - kHeaderSize, out));
        EXPECT_TRUE (out.empty());
        EXPECT_FALSE (dec.isStarted());
    }
    OpusPacketDecoder dec;
    PacketHeader h;
    readHeader (good.data(), good.size(), h);
    std::vector<float> out;
    EXPECT_FALSE (dec.decodePacket (h, nullptr, 100, out));
    // The same decoder that just refused the null payload takes a good packet.
    EXPECT_TRUE (dec.decodePacket (h, good.data() + kHeaderSize, good.size() - kHeaderSize, out));
}

TEST (OpusPacketDecoderBadInput, GarbageAndBurstsNeverBreakTheStream)
{
    OpusSender tx;
    OpusListener rx;
    std::mt19937 rng (77);
    std::uniform_int_distribution<int> byte (0, 255);
    // 16 numbers before the wrap. After ten good packets the burst runs from 0xFFFFFFFA to 13, so
    // the wrap falls inside the gap, and packet 14 is the one that restarts the decoder.
    std::uint32_t s = 0xFFFFFFF0u;
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE (rx.feed (tx.packet (s++)));

    // A burst of 20 lost: the decoder starts over with the packet after it.
    for (int i = 0; i < 20; ++i)
        tx.packet (s++);
    ASSERT_TRUE (rx.feed (tx.packet (s++)));
    EXPECT_EQ (rx.last.size(), 960u);

    // Random bytes where the Opus data is: refused or decoded to finite audio,
    // and the good packets that follow are decoded.
    for (int i = 0; i < 300; ++i)
    {
        Bytes b = tx.packet (s++);
        // Starting at 28 keeps the header and both lengths intact, so the damage reaches the Opus
        // decoder itself. About a quarter of the bytes are replaced.
        for (std::size_t k = 28; k < b.size(); ++k)
            if (byte (rng) < 64)
                b[k] = std::uint8_t (byte (rng));
        rx.feed (b);
        for (float x : rx.last)
            ASSERT_TRUE (std::isfinite (x));
    }
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE (rx.feed (tx.packet (s++)));
    // Exactly one block: the sequence is in step again and no gap is being filled.
    EXPECT_EQ (rx.last.size(), 960u);
}
