/*
 * Packs float samples into little-endian 16- or 24-bit bytes and unpacks them again, leaving
 * clamping, rounding and sign extension to the header's inline converters. The encoders take a
 * flat sample count, while the decoders take frames and write two floats for each, copying a mono
 * sample to both sides.
 */
#include "PcmCodec.h"


namespace stream_protocol::detail {

void encodePcm16 (const float* samples, std::size_t count, std::uint8_t* out) noexcept
{
    for (std::size_t i = 0; i < count; ++i)
    {
        // The unsigned cast keeps the two's complement bits: -1.0 becomes -32767, which is 0x8001
        // and goes out as 01 80.
        const auto u = static_cast<std::uint16_t> (toPcm16 (samples[i]));
        out[2 * i] = std::uint8_t (u);
        out[2 * i + 1] = std::uint8_t (u >> 8);
    }
}

void encodePcm24 (const float* samples, std::size_t count, std::uint8_t* out) noexcept
{
    for (std::size_t i = 0; i < count; ++i)
        writeInt24 (out + 3 * i, toPcm24 (samples[i]));
}

void decodePcm16 (const std::uint8_t* payload, std::size_t frames, int channels, float* outStereo) noexcept
{
    auto read = [payload] (std::size_t i) {
        return fromPcm16 (static_cast<std::int16_t> (std::uint16_t (payload[2 * i]) | (std::uint16_t (payload[2 * i + 1]) << 8)));
    };
    if (channels == 1)
    {
        for (std::size_t f = 0; f < frames; ++f)
            outStereo[2 * f] = outStereo[2 * f + 1] = read (f);
        return;
    }
    // Any channel count but 1 is read as stereo, so the payload must hold 4 * frames bytes.
    for (std::size_t i = 0; i < 2 * frames; ++i)
        outStereo[i] = read (i);
}

void decodePcm24 (const std::uint8_t* payload, std::size_t frames, int channels, float* outStereo) noexcept
{
    if (channels == 1)
    {
        for (std::size_t f = 0; f < frames; ++f)
            outStereo[2 * f] = outStereo[2 * f + 1] = fromPcm24 (readInt24 (payload + 3 * f));
        return;
    }
    for (std::size_t i = 0; i < 2 * frames; ++i)
        outStereo[i] = fromPcm24 (readInt24 (payload + 3 * i));
}

} // namespace stream_protocol::detail
