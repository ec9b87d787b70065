/*
 * Packs PCM floats into Opus packets and unpacks them again, covering for lost packets. An audio
 * packet holds the header, two 16-bit lengths, the new Opus frame and, on request, a copy of the
 * previous frame. The encoder remembers its last frame for that copy; the decoder tracks the next
 * expected sequence number and fills a gap from the copy, from Opus FEC data or by concealment
 * before it decodes the current frame. Both sides carry state from packet to packet, so packets
 * must pass through in stream order, with a reset when a stream restarts.
 */
#include "OpusCodec.h"

#include <opus.h>

#include <algorithm>
#include <cstring>

namespace stream_protocol {

namespace {

// Bytes 0..23 as the encoder writes them: codec 3 at 48 kHz, the rest as given.
void writeOpusHeader (const PacketHeader& given, std::uint8_t channels, std::uint16_t frames, std::uint8_t* out)
{
    PacketHeader h = given;
    h.codec = kCodecOpus;
    h.channels = channels;
    h.numFrames = frames;
    h.sampleRate = kOpusSampleRate;
    writeHeader (h, out);
}

// Little-endian: F4 01 reads as 500.
inline std::uint16_t get16 (const std::uint8_t* p) noexcept { return std::uint16_t (p[0] | (p[1] << 8)); }

// Bounds the list of remembered heartbeats; past it the oldest number is forgotten.
constexpr std::size_t kHeartbeatSkipLimit = 64;

} // namespace

// ---------------------------------------------------------------------------

OpusPacketEncoder::~OpusPacketEncoder() { destroy(); }

void OpusPacketEncoder::destroy() noexcept
{
    if (encoder != nullptr)
        opus_encoder_destroy (encoder);
    encoder = nullptr;
    encoderChannels = 0;
    encoderApplication = 0;
    encoderBitrate = 0;
}

// Matching settings keep the current encoder and its history, so this can run for each packet. A
// change builds a new encoder and drops the saved frame, which belongs to the old format. On
// failure no encoder is left and the next call tries again.
bool OpusPacketEncoder::configure (int channels, int bitrate, bool music)
{
    channels = channels == 1 ? 1 : 2;
    const int application = music ? OPUS_APPLICATION_AUDIO : OPUS_APPLICATION_VOIP;
    if (encoder != nullptr && channels == encoderChannels && application == encoderApplication
        && bitrate == encoderBitrate)
        return true;

    destroy();
    previousPacket.clear();
    int error = OPUS_OK;
    OpusEncoder* made = opus_encoder_create (int (kOpusSampleRate), channels, application, &error);
    if (made == nullptr || error != OPUS_OK)
    {
        if (made != nullptr)
            opus_encoder_destroy (made);
        return false;
    }
    opus_encoder_ctl (made, OPUS_SET_BITRATE (bitrate));
    opus_encoder_ctl (made, OPUS_SET_VBR (1));
    opus_encoder_ctl (made, OPUS_SET_COMPLEXITY (8));
    opus_encoder_ctl (made, OPUS_SET_SIGNAL (music ? OPUS_SIGNAL_MUSIC : OPUS_SIGNAL_VOICE));
    // The encoder weighs the expected loss when it decides whether to spend bits on FEC data, so
    // this setting and the next belong together. The decoder's fec steps read that data.
    opus_encoder_ctl (made, OPUS_SET_INBAND_FEC (1));
    opus_encoder_ctl (made, OPUS_SET_PACKET_LOSS_PERC (15));
    opus_encoder_ctl (made, OPUS_SET_DTX (0));
    encoder = made;
    encoderChannels = channels;
    encoderApplication = application;
    encoderBitrate = bitrate;
    return true;
}

// Settings survive, signal history does not. With the saved frame gone, the next packet carries no
// copy.
void OpusPacketEncoder::reset()
{
    if (encoder != nullptr)
        opus_encoder_ctl (encoder, OPUS_RESET_STATE);
    previousPacket.clear();
}

bool OpusPacketEncoder::encodePacket (const PacketHeader& header, const float* samples,
                                      std::vector<std::uint8_t>& out, bool withRedundancy)
{
    // A heartbeat is the header alone; the encoder and the saved frame are untouched, so the next
    // audio packet can still carry its copy.
    if (samples == nullptr || header.numFrames == 0)
    {
        out.resize (kHeaderSize);
        writeOpusHeader (header, header.channels, header.numFrames, out.data());
        return true;
    }

    const bool mono = header.channels == 1;
    const bool configured = mono ? configure (1, 64000, false) : configure (2, 192000, true);
    if (! configured || header.numFrames != kOpusFramesPerPacket)
        return false;

    const int n = opus_encode_float (encoder, samples, kOpusFramesPerPacket, scratch.data(), opus_int32 (scratch.size()));
    // The length has to fit its 16-bit field, and the decoder refuses a zero.
    if (n < 1 || n > 65535)
        return false;

    const std::size_t r = withRedundancy && ! previousPacket.empty() && previousPacket.size() < 65536
                              ? previousPacket.size()
                              : 0;
    out.resize (kHeaderSize + kOpusLengthFieldsSize + std::size_t (n) + r);
    std::uint8_t* p = out.data();
    writeOpusHeader (header, mono ? 1 : 2, kOpusFramesPerPacket, p);
    // With n = 480 and r = 500 these four bytes are E0 01 F4 01, the new frame starts at 28 and
    // the copy at 508.
    p[24] = std::uint8_t (n);
    p[25] = std::uint8_t (n >> 8);
    p[26] = std::uint8_t (r);
    p[27] = std::uint8_t (r >> 8);
    std::memcpy (p + 28, scratch.data(), std::size_t (n));
    if (r > 0)
        std::memcpy (p + 28 + n, previousPacket.data(), r);

    // Replaced only after the old frame was copied out above. It is saved even without redundancy,
    // so a later packet can switch it on at once.
    previousPacket.assign (scratch.data(), scratch.data() + n);
    return true;
}

// ---------------------------------------------------------------------------

OpusPacketDecoder::~OpusPacketDecoder()
{
    if (decoder != nullptr)
        opus_decoder_destroy (decoder);
}

// With started false, the next audio packet is accepted whatever its number and no gap is filled
// before it.
void OpusPacketDecoder::reset()
{
    if (decoder != nullptr)
        opus_decoder_ctl (decoder, OPUS_RESET_STATE);
    started = false;
    expectedSequence = 0;
    heartbeatSkips.clear();
}

// Remembers a sequence number used up by a packet without audio, so that decodePacket does not
// take it for a loss. Before the first decoded packet there is no expected number to compare with.
void OpusPacketDecoder::recordHeartbeat (const PacketHeader& h)
{
    if (h.kind != kKindProgramme || h.numFrames != 0 || (h.flags & kFlagSeqNotConsumed) != 0 || ! started)
        return;
    // The unsigned difference survives wrap-around and also rejects old numbers: 9 with 10
    // expected gives 4294967295.
    if (std::uint32_t (h.seq - expectedSequence) > 256)
        return;
    if (std::find (heartbeatSkips.begin(), heartbeatSkips.end(), h.seq) != heartbeatSkips.end())
        return;
    heartbeatSkips.push_back (h.seq);
    while (heartbeatSkips.size() > kHeartbeatSkipLimit)
        heartbeatSkips.pop_front();
}

// Appends up to one packet of audio as interleaved stereo and returns its frames, or 0 with out
// unchanged. Null data asks Opus to conceal a lost frame; fec decodes the data a packet carries
// about the frame before it.
int OpusPacketDecoder::decodeStep (const std::uint8_t* data, std::size_t length, bool fec, std::vector<float>& out)
{
    const int frames = opus_decode_float (decoder, data, opus_int32 (length), scratch.data(), kOpusFramesPerPacket,
                                          fec ? 1 : 0);
    if (frames < 1)
        return 0;
    const std::size_t start = out.size();
    out.resize (start + 2 * std::size_t (frames));
    float* dst = out.data() + start;
    if (decoderChannels == 1)
    {
        for (int i = 0; i < frames; ++i)
            dst[2 * i] = dst[2 * i + 1] = scratch[std::size_t (i)];
    }
    else
    {
        std::memcpy (dst, scratch.data(), 2 * std::size_t (frames) * sizeof (float));
    }
    return frames;
}

// A true result can come with empty out, for a heartbeat or a late packet. After a gap, out holds
// the recovered audio in front of the current frame: up to seven packets' worth when six were
// lost.
bool OpusPacketDecoder::decodePacket (const PacketHeader& header, const std::uint8_t* payload,
                                      std::size_t payloadLength, std::vector<float>& out)
{
    out.clear();
    if (header.numFrames == 0)
    {
        recordHeartbeat (header);
        return true;
    }

    if (payload == nullptr || payloadLength < kOpusLengthFieldsSize)
        return false;
    const std::size_t n = get16 (payload);
    const std::size_t r = get16 (payload + 2);
    // Both lengths come from the packet, so they are checked against the bytes received before any
    // pointer is built from them. Extra bytes at the end are tolerated.
    if (n == 0 || payloadLength < kOpusLengthFieldsSize + n + r)
        return false;
    const std::uint8_t* primary = payload + kOpusLengthFieldsSize;
    const std::uint8_t* redundant = primary + n;

    const int channels = header.channels == 1 ? 1 : 2;
    if (decoder != nullptr && decoderChannels != channels)
    {
        opus_decoder_destroy (decoder);
        decoder = nullptr;
    }
    if (decoder == nullptr)
    {
        int error = OPUS_OK;
        decoder = opus_decoder_create (int (kOpusSampleRate), channels, &error);
        if (decoder == nullptr || error != OPUS_OK)
        {
            if (decoder != nullptr)
                opus_decoder_destroy (decoder);
            decoder = nullptr;
            decoderChannels = 0;
            return false;
        }
        decoderChannels = channels;
        scratch.assign (2 * std::size_t (kOpusFramesPerPacket), 0.0f);
    }

    const std::uint32_t seq = header.seq;
    if (started)
    {
        // Numbers consumed by old-style heartbeats are not gaps.
        while (seq != expectedSequence && std::uint32_t (seq - expectedSequence) <= 256)
        {
            // With 10 expected, heartbeats 10 and 11 noted and packet 12 arriving, this moves the
            // expected number to 12 and no loss is seen.
            const auto it = std::find (heartbeatSkips.begin(), heartbeatSkips.end(), expectedSequence);
            if (it == heartbeatSkips.end())
                break;
            heartbeatSkips.erase (it);
            ++expectedSequence;
        }

        // Signed distance, correct across wrap-around: 4294967295 expected and 0 received gives 1,
        // one lost packet.
        const auto d = static_cast<std::int32_t> (seq - expectedSequence);
        if (d >= -32 && d <= -1)
            return true; // late or duplicate: no reordering

        // Too far away to bridge, so it is treated as a new start: the history is dropped and
        // nothing is filled in.
        if (d < -32 || d > 6)
        {
            opus_decoder_ctl (decoder, OPUS_RESET_STATE);
            heartbeatSkips.clear();
        }
        else if (d == 1)
        {
            // The copy is decoded as a normal frame, which also brings the decoder's state up to
            // date for the current one.
            if (r > 0)
                decodeStep (redundant, r, false, out); // the lost packet itself
            else
                decodeStep (primary, n, true, out);
        }
        else if (d == 2)
        {
            if (r > 0)
            {
                decodeStep (redundant, r, true, out); // the older loss from the copy's FEC data
                decodeStep (redundant, r, false, out);
            }
            else
            {
                decodeStep (nullptr, 0, false, out);
                decodeStep (primary, n, true, out);
            }
        }
        else if (d >= 3)
        {
            // With d = 4, three frames are concealed and the fourth comes from the copy or FEC
            // data, oldest first because decodeStep appends.
            for (int i = 0; i < d - 1; ++i)
                decodeStep (nullptr, 0, false, out);
            if (r > 0)
                decodeStep (redundant, r, false, out);
            else
                decodeStep (primary, n, true, out);
        }
    }

    // If the current frame fails, audio recovered for the gap is discarded too and the expected
    // number stays, so the next packet counts this one as lost.
    if (decodeStep (primary, n, false, out) < 1)
    {
        out.clear();
        return false;
    }
    started = true;
    expectedSequence = seq + 1;
    return true;
}

} // namespace stream_protocol
