/*
 * Turns a packet header and float samples into wire bytes and back. encodePacket settles the final
 * flags before writeHeader stores them, and decodePacket runs readHeader first and checks the
 * announced counts before a codec routine sees the payload. The only state carried between packets
 * is the ADPCM state that the caller passes to encodePacket; decoding takes none, so each packet
 * decodes on its own.
 */
#include "StreamProtocol.h"

#include "AdpcmCodec.h"
#include "LosslessCodec.h"
#include "PcmCodec.h"

namespace stream_protocol {

namespace {

// The shifts fix the byte order, so the result depends on neither the host's endianness nor the
// alignment of p: 0x1234 is stored as 0x34, 0x12.
inline void put16 (std::uint8_t* p, std::uint16_t v) noexcept
{
    p[0] = std::uint8_t (v);
    p[1] = std::uint8_t (v >> 8);
}

inline void put32 (std::uint8_t* p, std::uint32_t v) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t (v >> (8 * i));
}

inline std::uint16_t get16 (const std::uint8_t* p) noexcept
{
    return std::uint16_t (p[0] | (p[1] << 8));
}

// Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 would not
// fit the int it is promoted to.
inline std::uint32_t get32 (const std::uint8_t* p) noexcept
{
    return std::uint32_t (p[0]) | (std::uint32_t (p[1]) << 8) | (std::uint32_t (p[2]) << 16) | (std::uint32_t (p[3]) << 24);
}

} // namespace

void writeHeader (const PacketHeader& h, std::uint8_t* out)
{
    out[0] = 'K';
    out[1] = 'V';
    out[2] = 'X';
    out[3] = h.kind == kKindTalkback ? 'T' : '1';
    out[4] = h.codec;
    out[5] = h.channels;
    put16 (out + 6, h.numFrames);
    put32 (out + 8, h.sampleRate);
    put32 (out + 12, h.seq);
    put32 (out + 16, h.playheadMs);
    put16 (out + 20, h.targetBufferMs);
    out[22] = h.flags;
    out[23] = h.check;
}

bool readHeader (const std::uint8_t* b, std::size_t length, PacketHeader& h)
{
    if (b == nullptr || length < kHeaderSize || b[0] != 'K' || b[1] != 'V' || b[2] != 'X')
        return false;
    if (b[3] != '1' && b[3] != 'T')
        return false;
    h.kind = b[3] == 'T' ? kKindTalkback : kKindProgramme;
    h.codec = b[4];
    h.channels = b[5];
    h.numFrames = get16 (b + 6);
    h.sampleRate = get32 (b + 8);
    h.seq = get32 (b + 12);
    h.playheadMs = get32 (b + 16);
    h.targetBufferMs = get16 (b + 20);
    h.flags = b[22];
    h.check = b[23];
    return true;
}

void encodePacket (const PacketHeader& header, const float* samples,
                   AdpcmStereoState& adpcm, std::vector<std::uint8_t>& out)
{
    PacketHeader h = header;
    // For codec 2 the flag is a request; it stays only on a packet in the lossless form.
    const bool losslessRequested = h.codec == kCodecPcm24 && (h.flags & kFlagLossless24) != 0;
    if (h.codec == kCodecPcm24)
        h.flags = std::uint8_t (h.flags & ~kFlagLossless24);

    if (h.numFrames == 0 || samples == nullptr)
    {
        out.resize (kHeaderSize);
        writeHeader (h, out.data());
        return;
    }

    const std::size_t frames = h.numFrames;
    const int channels = h.channels == 1 ? 1 : 2;
    const std::size_t count = frames * std::size_t (channels);

    if (h.codec == kCodecPcm24)
    {
        if (losslessRequested && channels == 2)
        {
            // Only the header's room is reserved here; the lossless payload goes behind it, and
            // the header is written last, once it is known whether the flag belongs in it.
            out.resize (kHeaderSize);
            if (detail::encodeLossless24 (samples, frames, out))
            {
                h.flags |= kFlagLossless24;
                writeHeader (h, out.data());
                return;
            }
        }
        // Also reached after a failed lossless attempt: the resize sets the exact length whatever
        // that attempt left in out. 480 stereo frames give count 960 and 24 + 2880 = 2904 bytes.
        out.resize (kHeaderSize + 3 * count);
        writeHeader (h, out.data());
        detail::encodePcm24 (samples, count, out.data() + kHeaderSize);
        return;
    }

    if (h.codec == kCodecAdpcm)
    {
        out.resize (kHeaderSize + detail::adpcmPayloadSize (frames, channels));
        writeHeader (h, out.data());
        detail::encodeAdpcm (samples, frames, channels, adpcm, out.data() + kHeaderSize);
        return;
    }

    out.resize (kHeaderSize + 2 * count);
    writeHeader (h, out.data());
    detail::encodePcm16 (samples, count, out.data() + kHeaderSize);
}

bool decodePacket (const std::uint8_t* bytes, std::size_t length, PacketHeader& h, std::vector<float>& out)
{
    out.clear();
    if (! readHeader (bytes, length, h))
        return false;
    // These checks come before the heartbeat exit, so a heartbeat also needs 1 or 2 channels,
    // while its codec byte may be one refused further down, such as Opus.
    if (h.numFrames > kMaxFramesPerPacket || (h.channels != 1 && h.channels != 2))
        return false;
    if (h.numFrames == 0)
        return true; // heartbeat, whatever its codec byte
    if (h.codec > kCodecPcm24)
        return false;

    const std::size_t frames = h.numFrames;
    const int channels = h.channels;
    const std::uint8_t* payload = bytes + kHeaderSize;
    const std::size_t payloadLength = length - kHeaderSize;

    if (h.codec == kCodecPcm24 && (h.flags & kFlagLossless24) != 0 && channels == 2)
    {
        out.resize (2 * frames);
        if (detail::decodeLossless24 (payload, payloadLength, frames, out.data()))
            return true;
        out.clear();
        return false;
    }

    // The minimum payload follows the packet's own channel count, while the output is stereo
    // either way: 480 mono frames of PCM 16 need 960 bytes and give 960 floats. Extra bytes at the
    // end are ignored. The default cases can only mean PCM 24, as higher codec numbers were
    // refused above.
    std::size_t needed = 0;
    switch (h.codec)
    {
        case kCodecAdpcm: needed = detail::adpcmPayloadSize (frames, channels); break;
        case kCodecPcm16: needed = 2 * frames * std::size_t (channels); break;
        default: needed = 3 * frames * std::size_t (channels); break;
    }
    if (payloadLength < needed)
        return false;

    out.resize (2 * frames);
    switch (h.codec)
    {
        case kCodecAdpcm: detail::decodeAdpcm (payload, frames, channels, out.data()); break;
        case kCodecPcm16: detail::decodePcm16 (payload, frames, channels, out.data()); break;
        default: detail::decodePcm24 (payload, frames, channels, out.data()); break;
    }
    return true;
}

PacketHeader makeHeartbeatHeader (std::uint8_t codec, std::uint32_t sampleRate, std::uint32_t nextSeq,
                                  std::uint32_t playheadMs, std::uint16_t targetBufferMs, bool hostPlaying)
{
    PacketHeader h;
    h.kind = kKindProgramme;
    h.codec = codec;
    h.channels = 2;
    h.numFrames = 0;
    h.sampleRate = sampleRate;
    h.seq = nextSeq;
    h.playheadMs = playheadMs;
    h.targetBufferMs = targetBufferMs;
    // 0x23 while the host plays, 0x22 otherwise.
    h.flags = std::uint8_t ((hostPlaying ? kFlagHostPlaying : 0) | kFlagNoAudio | kFlagSeqNotConsumed);
    h.check = 0;
    return h;
}

} // namespace stream_protocol
