#include "LosslessCodec.h"

#include "PcmCodec.h"

#include <algorithm>

namespace stream_protocol::detail {

void writeLeb128(std::uint32_t v, std::vector<std::uint8_t>& out)
{
    while (v >= 0x80)
    {
        out.push_back(std::uint8_t((v & 0x7f) | 0x80));
        v >>= 7;
    }
    out.push_back(std::uint8_t(v));
}

bool readLeb128(const std::uint8_t* bytes, std::size_t length, std::size_t& pos, std::uint32_t& v) noexcept
{
    std::uint32_t result = 0;
    for (int i = 0; i < 5; ++i)
    {
        if (pos >= length)
            return false;
        const std::uint8_t b = bytes[pos++];
        result |= static_cast<std::uint32_t>(b & 0x7f) << (7 * i); // fifth byte: high bits fall off
        if ((b & 0x80) == 0)
        {
            v = result;
            return true;
        }
    }
    return false;
}

namespace {

// Prediction 0, x[0], then 2 x[i-1] - x[i-2], all wrapping 32-bit.
struct Predictor
{
    std::uint32_t prev1 = 0, prev2 = 0;
    std::size_t i = 0;

    std::uint32_t predict() const noexcept
    {
        if (i == 0)
            return 0;
        if (i == 1)
            return prev1;
        return 2u * prev1 - prev2;
    }

    void push(std::uint32_t x) noexcept
    {
        prev2 = prev1;
        prev1 = x;
        ++i;
    }
};

} // namespace

bool encodeLossless24(const float* samples, std::size_t frames, std::vector<std::uint8_t>& out)
{
    const std::size_t start = out.size();
    const std::size_t limit = start + 6 * frames;
    out.reserve(limit + 5);

    // Mid plane, then side plane, straight from the samples.
    for (int plane = 0; plane < 2; ++plane)
    {
        Predictor p;
        for (std::size_t f = 0; f < frames; ++f)
        {
            const std::int32_t l = toPcm24(samples[2 * f]);
            const std::int32_t r = toPcm24(samples[2 * f + 1]);
            const std::int32_t side = l - r;
            const std::int32_t value = plane == 0 ? r + (side >> 1) : side;
            const auto x = static_cast<std::uint32_t>(value);
            writeLeb128(zigzag(x - p.predict()), out);
            p.push(x);
            if (out.size() >= limit)
            {
                out.resize(start);
                return false;
            }
        }
    }
    return true;
}

bool decodeLossless24(const std::uint8_t* payload, std::size_t length, std::size_t frames, float* outStereo) noexcept
{
    // Find where the side plane starts, then run both planes side by side.
    std::size_t sidePos = 0;
    for (std::size_t f = 0; f < frames; ++f)
    {
        std::uint32_t skipped = 0;
        if (! readLeb128(payload, length, sidePos, skipped))
            return false;
    }
    const std::size_t sideStart = sidePos;
    std::size_t midPos = 0;
    Predictor midPred, sidePred;
    for (std::size_t f = 0; f < frames; ++f)
    {
        std::uint32_t zm = 0, zs = 0;
        if (! readLeb128(payload, sideStart, midPos, zm) || ! readLeb128(payload, length, sidePos, zs))
            return false;
        const std::uint32_t midBits = midPred.predict() + unzigzag(zm);
        const std::uint32_t sideBits = sidePred.predict() + unzigzag(zs);
        midPred.push(midBits);
        sidePred.push(sideBits);

        // Widened so that a crafted plane cannot overflow; valid streams stay within 24 bits.
        const auto mid = static_cast<std::int64_t>(static_cast<std::int32_t>(midBits));
        const auto side = static_cast<std::int64_t>(static_cast<std::int32_t>(sideBits));
        const std::int64_t r = mid - (side >> 1);
        const std::int64_t l = side + r;
        outStereo[2 * f] = fromPcm24(static_cast<std::int32_t>(std::clamp<std::int64_t>(l, -kPcm24Max, kPcm24Max)));
        outStereo[2 * f + 1] = fromPcm24(static_cast<std::int32_t>(std::clamp<std::int64_t>(r, -kPcm24Max, kPcm24Max)));
    }
    return true;
}

} // namespace stream_protocol::detail
