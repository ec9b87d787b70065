// "KVXV" video fragments: one encoded frame cut into pieces of at most 1152
// bytes, each repeating the frame's header, and the receiver that puts a frame
// together again (optionally holding back delta frames until a keyframe).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace stream_protocol {

inline constexpr std::size_t kVideoFragmentHeaderSize = 24;
inline constexpr std::size_t kVideoFragmentDataSize = 1152;
inline constexpr std::size_t kMaxVideoFragments = 220;
// Largest frame the sender cuts (220 full fragments).
inline constexpr std::size_t kMaxVideoFrameSendBytes = kMaxVideoFragments * kVideoFragmentDataSize;
// Largest announced frame the receiver accepts.
inline constexpr std::size_t kMaxVideoFrameReceiveBytes = 262144;

inline constexpr std::uint8_t kVideoFlagKeyframe = 0x01;
inline constexpr std::uint8_t kVideoFlagEncrypted = 0x02;

// Track ids (byte 4).
inline constexpr std::uint8_t kTrackDawWindow = 2;
inline constexpr std::uint8_t kTrackCamera1 = 3;
inline constexpr std::uint8_t kTrackListenerCamera = 5;
inline constexpr std::uint8_t kTrackCamera2 = 6;
inline constexpr std::uint8_t kTrackCamera3 = 7;
inline constexpr std::uint8_t kTrackCamera4 = 8;

// `out` is emptied, then gets ceil(size / 1152) fragments in index order. False
// for no data, size 0 or size above 253440. The flags byte written is `flags`
// without bit 0x01, plus 0x01 for a keyframe.
bool fragmentVideoFrame (std::uint8_t trackId, bool keyframe, std::uint16_t sequence, std::uint16_t width,
                         std::uint16_t height, std::uint32_t timestampMs, const std::uint8_t* data, std::size_t size,
                         std::vector<std::vector<std::uint8_t>>& out, std::uint8_t flags);

// Fields of one fragment's header, as read from the wire.
struct VideoFragmentHeader
{
    std::uint8_t trackId = 0;
    std::uint8_t flags = 0;
    std::uint8_t fragmentIndex = 0;
    std::uint8_t fragmentCount = 0;
    std::uint16_t frameSequence = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint32_t timestampMs = 0;
    std::uint32_t frameLength = 0; // u24 on the wire
    std::uint16_t fragmentLength = 0;
};

// True for a well-formed fragment: "KVXV", its data present, index below a
// count of 1..220, a frame length of 1..262144 that holds this fragment.
bool readVideoFragmentHeader (const std::uint8_t* bytes, std::size_t length, VideoFragmentHeader& out);

// One per track (and per sending seat for listener cameras). The owner sets
// gateOnKeyframes; everything else starts zero.
struct SimpleVideoReassembler
{
    bool gateOnKeyframes = false;
    bool assembling = false;
    std::uint16_t frameSequence = 0;
    std::uint32_t frameLength = 0;
    std::uint8_t fragmentCount = 0; // 0 once the frame completed
    std::uint8_t receivedCount = 0;
    std::uint16_t frameWidth = 0;
    std::uint16_t frameHeight = 0;
    std::uint8_t frameTrack = 0;
    std::uint8_t frameFlags = 0;
    std::uint32_t frameTimestampMs = 0;
    bool chainValid = false;
    bool chainBroken = false;
    std::uint16_t nextSequence = 0;
    std::vector<std::uint8_t> receivedMap; // one byte per fragment
    std::vector<std::uint8_t> frameBytes;

    // True when this fragment completed a frame that is delivered; then
    // frameTrack, frameFlags and frameTimestampMs describe it. `needKeyframe`
    // asks the caller to request a keyframe of this track.
    bool ingestEx (const std::uint8_t* bytes, std::size_t length, std::uint16_t& outSequence,
                   std::uint16_t& outWidth, std::uint16_t& outHeight, std::vector<std::uint8_t>& outFrame,
                   bool& needKeyframe);

    // Drop what is being assembled and hold delta frames until a keyframe
    // (the decoder lost its reference).
    void resetAwaitKeyframe();
};

} // namespace stream_protocol
