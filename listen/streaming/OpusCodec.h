// Codec 3 of the audio packet: Opus at 48 kHz, 480 frames per packet. The
// payload is N (u16), R (u16), the Opus packet of this audio and a byte-for-byte
// copy of the previous packet's Opus data, so that a listener can rebuild one
// lost packet exactly. Each instance belongs to one thread.
#pragma once

#include "StreamProtocol.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

struct OpusEncoder;
struct OpusDecoder;

namespace stream_protocol {

inline constexpr std::uint16_t kOpusFramesPerPacket = 480;
inline constexpr std::uint32_t kOpusSampleRate = 48000;
inline constexpr std::size_t kOpusMaxPacketBytes = 1275;
inline constexpr std::size_t kOpusLengthFieldsSize = 4; // N and R

class OpusPacketEncoder
{
public:
    OpusPacketEncoder() = default;
    ~OpusPacketEncoder();
    OpusPacketEncoder (const OpusPacketEncoder&) = delete;
    OpusPacketEncoder& operator= (const OpusPacketEncoder&) = delete;

    // Channels other than 1 count as 2. Unchanged settings keep the encoder;
    // otherwise a new one is made and the redundancy restarts. False when
    // libopus cannot make it.
    bool configure (int channels, int bitrate, bool music);

    // Writes a whole codec 3 packet: 480 frames (interleaved when stereo) are
    // encoded at 64 kbit/s voice (mono) or 192 kbit/s music (stereo). With the
    // flag, the previous packet's Opus bytes ride along. No samples or no frames:
    // the bare header. False for another frame count or a failed encode.
    bool encodePacket (const PacketHeader& header, const float* samples, std::vector<std::uint8_t>& out,
                       bool withRedundancy);

    // Between streams: the encoder's history and the redundant copy are dropped.
    void reset();

    OpusEncoder* nativeHandle() const noexcept { return encoder; }
    const std::vector<std::uint8_t>& lastOpusPacket() const noexcept { return previousPacket; }

private:
    void destroy() noexcept;

    OpusEncoder* encoder = nullptr;
    int encoderChannels = 0;
    int encoderApplication = 0;
    int encoderBitrate = 0;
    std::vector<std::uint8_t> previousPacket;
    std::array<std::uint8_t, kOpusMaxPacketBytes> scratch {};
};

class OpusPacketDecoder
{
public:
    OpusPacketDecoder() = default;
    ~OpusPacketDecoder();
    OpusPacketDecoder (const OpusPacketDecoder&) = delete;
    OpusPacketDecoder& operator= (const OpusPacketDecoder&) = delete;

    // `header` is already parsed (and deciphered); `payload` is everything after
    // the 24 header bytes. Out: interleaved stereo, possibly several blocks when
    // a gap was repaired. True with no samples for a heartbeat and for a late or
    // duplicate packet (which is dropped, never reordered).
    bool decodePacket (const PacketHeader& header, const std::uint8_t* payload, std::size_t payloadLength,
                       std::vector<float>& out);

    // Remembers a sequence number that an old-style heartbeat consumed.
    void recordHeartbeat (const PacketHeader& header);

    // Back to waiting for a first packet; the decoder's history is dropped.
    void reset();

    bool isStarted() const noexcept { return started; }
    std::uint32_t nextExpectedSequence() const noexcept { return expectedSequence; }

private:
    // One opus_decode_float of at most 480 frames; appends what it yields as
    // stereo and returns the frame count (0 when it yields nothing).
    int decodeStep (const std::uint8_t* data, std::size_t length, bool fec, std::vector<float>& out);

    OpusDecoder* decoder = nullptr;
    int decoderChannels = 0;
    bool started = false;
    std::uint32_t expectedSequence = 0;
    std::deque<std::uint32_t> heartbeatSkips;
    std::vector<float> scratch;
};

} // namespace stream_protocol
