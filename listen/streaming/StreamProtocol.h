// Audio packets ("KVX1" programme, "KVXT" talkback): the 24-byte header and the
// three sample codecs that need no outside library (IMA ADPCM, PCM 16, PCM 24 and
// its lossless mid/side form). Opus uses the same header and lives elsewhere.
//
// Everything here is a pure function of its arguments. Readers refuse malformed
// bytes with false and never read past the given length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace stream_protocol {

inline constexpr std::size_t kHeaderSize = 24;
// Decoders refuse packets announcing more frames per channel than this.
inline constexpr std::uint16_t kMaxFramesPerPacket = 16384;

// PacketHeader::kind
inline constexpr std::uint8_t kKindProgramme = 1;
inline constexpr std::uint8_t kKindTalkback = 2;

// PacketHeader::codec
inline constexpr std::uint8_t kCodecAdpcm = 0;
inline constexpr std::uint8_t kCodecPcm16 = 1;
inline constexpr std::uint8_t kCodecPcm24 = 2;
inline constexpr std::uint8_t kCodecOpus = 3;

// Header byte 22.
inline constexpr std::uint8_t kFlagHostPlaying = 0x01;
inline constexpr std::uint8_t kFlagNoAudio = 0x02;
inline constexpr std::uint8_t kFlagStudioTalkback = 0x04;
inline constexpr std::uint8_t kFlagLossless24 = 0x08;
inline constexpr std::uint8_t kFlagEncrypted = 0x10;
inline constexpr std::uint8_t kFlagSeqNotConsumed = 0x20;

// In-memory header, field for field as on the wire (little-endian there).
struct PacketHeader
{
    std::uint8_t kind = kKindProgramme; // 1 programme ("1"), 2 talkback ("T")
    std::uint8_t codec = 0;
    std::uint8_t channels = 2;
    std::uint16_t numFrames = 0; // per channel; 0 is a heartbeat
    std::uint32_t sampleRate = 0;
    std::uint32_t seq = 0;
    std::uint32_t playheadMs = 0; // talkback: the talk stream's counter
    std::uint16_t targetBufferMs = 0; // talkback: 100, seat in the top 4 bits
    std::uint8_t flags = 0;
    std::uint8_t check = 0;

    bool operator== (const PacketHeader&) const = default;
};

// The ADPCM encoder's state from one packet to the next. Zeroing every field
// resets it (and makes it uninitialised).
struct AdpcmStereoState
{
    std::int32_t predictorL = 0; // -32768..32767
    std::int32_t indexL = 0; // 0..88
    std::int32_t predictorR = 0;
    std::int32_t indexR = 0;
    bool initialised = false;
};

// Writes the 24 header bytes. Kind 2 is written "T", every other value "1".
void writeHeader (const PacketHeader& header, std::uint8_t* out24);

// True when there are at least 24 bytes starting "KVX" and a kind letter "1" or
// "T"; then every field is filled. Nothing else is checked.
bool readHeader (const std::uint8_t* bytes, std::size_t length, PacketHeader& header);

// Writes the whole packet into `out` (resized to exactly the packet). Reads
// numFrames frames of interleaved floats (one per frame when channels is 1, else
// two). Codec 2 writes PCM 24 (lossless form when flag 0x08 is set and it is
// stereo and smaller; the flag is cleared otherwise), codec 0 ADPCM using and
// advancing `adpcm`, any other codec PCM 16 under the given codec byte.
// numFrames 0 or no samples: the bare header.
void encodePacket (const PacketHeader& header, const float* samples,
                   AdpcmStereoState& adpcm, std::vector<std::uint8_t>& out);

// Decodes codecs 0..2 into interleaved stereo floats (mono goes to both
// channels). A heartbeat gives true and no samples. Enciphered packets must be
// deciphered first. On false the header may be filled and `out` is unusable.
bool decodePacket (const std::uint8_t* bytes, std::size_t length, PacketHeader& header,
                   std::vector<float>& out);

// The header-only keepalive sent while no audio flows: channels 2, no frames,
// the next sequence number without consuming it. Never enciphered.
PacketHeader makeHeartbeatHeader (std::uint8_t codec, std::uint32_t sampleRate,
                                  std::uint32_t nextSeq, std::uint32_t playheadMs,
                                  std::uint16_t targetBufferMs, bool hostPlaying);

} // namespace stream_protocol
