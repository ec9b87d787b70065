#include "LosslessCodec.h"

#include "PcmCodec.h"

#include <algorithm>
#include <cstring>

namespace stream_protocol::detail {

void writeLeb128 (std::uint32_t v, std::vector<std::uint8_t>& out)
{
    while (v >= 0x80)
    {
        out.push_back (std::uint8_t ((v & 0x7f) | 0x80));
        v >>= 7;
    }
    out.push_back (std::uint8_t (v));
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

    void push (std::uint32_t x) noexcept
    {
        prev2 = prev1;
        prev1 = x;
        ++i;
    }
};

inline std::uint8_t* putLeb128 (std::uint32_t v, std::uint8_t* p) noexcept
{
    while (v >= 0x80)
    {
        *p++ = std::uint8_t ((v & 0x7f) | 0x80);
        v >>= 7;
    }
    *p++ = std::uint8_t (v);
    return p;
}

} // namespace

bool encodeLossless24 (const float* samples, std::size_t frames, std::vector<std::uint8_t>& out)
{
    // One pass: the mid plane grows from the start, the side plane from 6F on
    // (each plane takes at most 5F bytes), then the side plane moves down.
    const std::size_t start = out.size();
    const std::size_t plain = 6 * frames;
    out.resize (start + plain + 5 * frames);
    std::uint8_t* const midBegin = out.data() + start;
    std::uint8_t* const sideBegin = midBegin + plain;
    std::uint8_t* mid = midBegin;
    std::uint8_t* side = sideBegin;

    Predictor midPred, sidePred;
    for (std::size_t f = 0; f < frames; ++f)
    {
        const std::int32_t l = toPcm24 (samples[2 * f]);
        const std::int32_t r = toPcm24 (samples[2 * f + 1]);
        const std::int32_t s = l - r;
        const auto m = static_cast<std::uint32_t> (r + (s >> 1));
        const auto su = static_cast<std::uint32_t> (s);
        mid = putLeb128 (zigzag (m - midPred.predict()), mid);
        side = putLeb128 (zigzag (su - sidePred.predict()), side);
        midPred.push (m);
        sidePred.push (su);
    }

    const auto midLength = std::size_t (mid - midBegin);
    const auto sideLength = std::size_t (side - sideBegin);
    if (midLength + sideLength >= plain)
    {
        out.resize (start);
        return false;
    }
    std::memmove (midBegin + midLength, sideBegin, sideLength);
    out.resize (start + midLength + sideLength);
    return true;
}

bool decodeLossless24 (const std::uint8_t* payload, std::size_t length, std::size_t frames, float* outStereo) noexcept
{
    // Find where the side plane starts, then run both planes side by side.
    // A value ends at a byte without 0x80, and may not run past five bytes.
    std::size_t sidePos = 0;
    std::size_t ended = 0;
    int run = 0;
    while (ended < frames)
    {
        if (sidePos >= length)
            return false;
        const bool more = (payload[sidePos++] & 0x80) != 0;
        run = more ? run + 1 : 0;
        if (run == 5)
            return false;
        ended += more ? 0 : 1;
    }
    const std::size_t sideStart = sidePos;
    std::size_t midPos = 0;
    Predictor midPred, sidePred;
    for (std::size_t f = 0; f < frames; ++f)
    {
        std::uint32_t zm = 0, zs = 0;
        if (! readLeb128 (payload, sideStart, midPos, zm) || ! readLeb128 (payload, length, sidePos, zs))
            return false;
        const std::uint32_t midBits = midPred.predict() + unzigzag (zm);
        const std::uint32_t sideBits = sidePred.predict() + unzigzag (zs);
        midPred.push (midBits);
        sidePred.push (sideBits);

        // Widened so that a crafted plane cannot overflow. Valid streams stay within 24 bits;
        // a value outside them means the planes were damaged on the way, and a damaged residual
        // runs through the predictor into the rest of the packet, so none of it is played.
        const auto mid = static_cast<std::int64_t> (static_cast<std::int32_t> (midBits));
        const auto side = static_cast<std::int64_t> (static_cast<std::int32_t> (sideBits));
        const std::int64_t r = mid - (side >> 1);
        const std::int64_t l = side + r;
        if (l < -kPcm24Max || l > kPcm24Max || r < -kPcm24Max || r > kPcm24Max)
            return false;
        outStereo[2 * f] = fromPcm24 (static_cast<std::int32_t> (l));
        outStereo[2 * f + 1] = fromPcm24 (static_cast<std::int32_t> (r));
    }
    return true;
}

} // namespace stream_protocol::detail
