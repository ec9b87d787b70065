// The lossless 24-bit stereo form "l24z" (codec 2 with flag 0x08): mid and side
// planes, each second-order predicted, zigzag-mapped and written as unsigned
// LEB128 (1 to 5 bytes per value).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace stream_protocol::detail {

// Reconstructed samples are clamped to this; valid streams never exceed it.
inline constexpr std::int32_t kPcm24Max = 8388607;

inline std::uint32_t zigzag (std::uint32_t r) noexcept
{
    return (r << 1) ^ static_cast<std::uint32_t> (static_cast<std::int32_t> (r) >> 31);
}

inline std::uint32_t unzigzag (std::uint32_t z) noexcept
{
    return (z >> 1) ^ (0u - (z & 1u));
}

// Appends v as unsigned LEB128.
void writeLeb128 (std::uint32_t v, std::vector<std::uint8_t>& out);

// Reads one value at `pos`, advancing it. False when the input ends inside the
// value or a fifth byte still has 0x80 set; bits beyond the 32nd are dropped.
inline bool readLeb128 (const std::uint8_t* bytes, std::size_t length, std::size_t& pos, std::uint32_t& v) noexcept
{
    std::uint32_t result = 0;
    for (int i = 0; i < 5; ++i)
    {
        if (pos >= length)
            return false;
        const std::uint8_t b = bytes[pos++];
        result |= static_cast<std::uint32_t> (b & 0x7f) << (7 * i); // fifth byte: high bits fall off
        if ((b & 0x80) == 0)
        {
            v = result;
            return true;
        }
    }
    return false;
}

// Appends the two planes for `frames` interleaved stereo floats. Returns false
// (with `out` back at its old size) when they would take 6 * frames bytes or
// more, the plain PCM 24 size: the caller then writes plain PCM 24.
bool encodeLossless24 (const float* samples, std::size_t frames, std::vector<std::uint8_t>& out);

// Decodes the planes into frames * 2 stereo floats. Wrapping arithmetic
// throughout, so a crafted packet can only decode to clamped full scale.
bool decodeLossless24 (const std::uint8_t* payload, std::size_t length, std::size_t frames, float* outStereo) noexcept;

} // namespace stream_protocol::detail
