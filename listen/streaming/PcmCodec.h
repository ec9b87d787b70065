// Sample conversion and the plain PCM payloads (16- and 24-bit little-endian,
// interleaved). Internal to the packet codec; kept apart so each form can be
// tested and ported on its own.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace stream_protocol::detail {

// Non-finite becomes 0, then clamp to -1..1.
inline double clampedSample (float x) noexcept
{
    if (! std::isfinite (x))
        return 0.0;
    return std::min (std::max (static_cast<double> (x), -1.0), 1.0);
}

// Nearest integer, halves away from zero. For a float times 32767 or 8388607
// the product is exact in double and adding 0.5 is exact or cannot cross an
// integer (checked over every float in -1..1), so this equals std::round.
inline std::int32_t roundHalfAway (double v) noexcept
{
    return static_cast<std::int32_t> (v + std::copysign (0.5, v));
}

// The product is taken in double so that every encoder agrees to the last bit.
inline std::int16_t toPcm16 (float x) noexcept
{
    return static_cast<std::int16_t> (roundHalfAway (clampedSample (x) * 32767.0));
}

inline std::int32_t toPcm24 (float x) noexcept
{
    return roundHalfAway (clampedSample (x) * 8388607.0);
}

// 16-bit values decode over 32768, 24-bit values over 8388607.
inline float fromPcm16 (std::int16_t v) noexcept { return static_cast<float> (v) / 32768.0f; }
inline float fromPcm24 (std::int32_t v) noexcept { return static_cast<float> (v) / 8388607.0f; }

// `count` interleaved samples in, 2 * count (3 * count) bytes out.
void encodePcm16 (const float* samples, std::size_t count, std::uint8_t* out) noexcept;
void encodePcm24 (const float* samples, std::size_t count, std::uint8_t* out) noexcept;

// Reads frames * channels values (channels 1 or 2) and writes frames * 2
// interleaved stereo floats; the caller has checked the payload length.
void decodePcm16 (const std::uint8_t* payload, std::size_t frames, int channels, float* outStereo) noexcept;
void decodePcm24 (const std::uint8_t* payload, std::size_t frames, int channels, float* outStereo) noexcept;

inline std::int32_t readInt24 (const std::uint8_t* p) noexcept
{
    const std::uint32_t u = std::uint32_t (p[0]) | (std::uint32_t (p[1]) << 8) | (std::uint32_t (p[2]) << 16);
    return static_cast<std::int32_t> (u << 8) >> 8; // sign-extend from bit 23
}

inline void writeInt24 (std::uint8_t* p, std::int32_t v) noexcept
{
    const auto u = static_cast<std::uint32_t> (v);
    p[0] = std::uint8_t (u);
    p[1] = std::uint8_t (u >> 8);
    p[2] = std::uint8_t (u >> 16);
}

} // namespace stream_protocol::detail
