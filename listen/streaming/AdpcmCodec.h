// IMA ADPCM payload (codec 0): a per-channel block (predictor i16, step index u8,
// one zero byte) followed by 4-bit codes. Every packet decodes on its own; the
// encoder's state runs on from packet to packet.
#pragma once

#include "StreamProtocol.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace stream_protocol::detail {

inline constexpr std::array<std::int32_t, 89> kStepTable = {
    7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23,
    25, 28, 31, 34, 37, 41, 45, 50, 55, 60, 66, 73, 80,
    88, 97, 107, 118, 130, 143, 157, 173, 190, 209, 230, 253, 279,
    307, 337, 371, 408, 449, 494, 544, 598, 658, 724, 796, 876, 963,
    1060, 1166, 1282, 1411, 1552, 1707, 1878, 2066, 2272, 2499, 2749, 3024, 3327,
    3660, 4026, 4428, 4871, 5358, 5894, 6484, 7132, 7845, 8630, 9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767
};

inline constexpr std::array<std::int32_t, 16> kIndexTable = {
    -1, -1, -1, -1, 2, 4, 6, 8,
    -1, -1, -1, -1, 2, 4, 6, 8
};

// Payload bytes for `frames` frames: 4 + ceil(frames / 2) mono, 8 + frames stereo.
inline std::size_t adpcmPayloadSize (std::size_t frames, int channels) noexcept
{
    return channels == 1 ? 4 + (frames + 1) / 2 : 8 + frames;
}

// One encoder or decoder step on a channel; returns the code (encode) or the new
// predictor (decode). `predictor` and `index` are advanced and kept in range.
// Inline: the predictor and index must stay in registers in the sample loops.
inline void adpcmAdvance (std::uint8_t code, std::int32_t vpdiff, std::int32_t& predictor, std::int32_t& index) noexcept
{
    predictor = std::clamp ((code & 8) ? predictor - vpdiff : predictor + vpdiff, -32768, 32767);
    index = std::clamp (index + kIndexTable[code & 15], 0, 88);
}

inline std::uint8_t adpcmEncodeSample (std::int32_t sample, std::int32_t& predictor, std::int32_t& index) noexcept
{
    // The standard successive approximation, written with masks instead of
    // branches: audio makes these comparisons unpredictable.
    const std::int32_t step = kStepTable[static_cast<std::size_t> (std::clamp (index, 0, 88))];
    std::int32_t d = sample - predictor;
    const std::int32_t negative = -std::int32_t (d < 0);
    d = (d ^ negative) - negative; // |d|
    std::int32_t vpdiff = step >> 3;
    std::int32_t code = 8 & negative;

    std::int32_t m = -std::int32_t (d >= step);
    code |= 4 & m;
    d -= step & m;
    vpdiff += step & m;

    m = -std::int32_t (d >= (step >> 1));
    code |= 2 & m;
    d -= (step >> 1) & m;
    vpdiff += (step >> 1) & m;

    m = -std::int32_t (d >= (step >> 2));
    code |= 1 & m;
    vpdiff += (step >> 2) & m;

    adpcmAdvance (std::uint8_t (code), vpdiff, predictor, index);
    return std::uint8_t (code);
}

inline std::int32_t adpcmDecodeNibble (std::uint8_t code, std::int32_t& predictor, std::int32_t& index) noexcept
{
    const std::int32_t step = kStepTable[static_cast<std::size_t> (std::clamp (index, 0, 88))];
    const std::int32_t vpdiff = (step >> 3) + (step & -std::int32_t ((code >> 2) & 1))
                                + ((step >> 1) & -std::int32_t ((code >> 1) & 1)) + ((step >> 2) & -std::int32_t (code & 1));
    adpcmAdvance (code, vpdiff, predictor, index);
    return predictor;
}

// Reads frames (mono) or frames * 2 (otherwise) floats, writes
// adpcmPayloadSize(frames, channels) bytes. Seeds `state` when uninitialised.
void encodeAdpcm (const float* samples, std::size_t frames, int channels,
                  AdpcmStereoState& state, std::uint8_t* out) noexcept;

// The caller has checked the payload length; writes frames * 2 stereo floats.
void decodeAdpcm (const std::uint8_t* payload, std::size_t frames, int channels, float* outStereo) noexcept;

} // namespace stream_protocol::detail
