/*
 * Builds and parses parity packets that cover groups of four packets. The encoder copies
 * consecutive packets of one codec and, on the fourth, passes them to writeFecPacket;
 * readFecPacket undoes the header on the receiving side and leaves the rebuilding to its caller.
 * An encoder keeps its group between calls and has no lock, so calls on one instance must not
 * overlap.
 */
#include "FecPacket.h"

#include <algorithm>
#include <cstring>

namespace stream_protocol {

bool writeFecPacket (std::uint32_t firstSequence, std::uint8_t codec,
                     const std::array<std::vector<std::uint8_t>, 4>& members, std::vector<std::uint8_t>& out)
{
    std::size_t maxLength = 0;
    for (const auto& m : members)
    {
        if (m.empty() || m.size() > 65535)
            return false;
        maxLength = std::max (maxLength, m.size());
    }

    // The zero fill matters: parity is XORed into it, and a shorter member counts as padded with
    // zeros. Lengths 100, 100, 60 and 100 give 120 bytes, the last 40 without a share from the
    // third member.
    out.assign (kFecHeaderSize + maxLength, 0);
    std::uint8_t* p = out.data();
    std::memcpy (p, "KVXF", 4);
    p[4] = codec;
    p[5] = kFecGroupSize;
    p[6] = std::uint8_t (maxLength);
    p[7] = std::uint8_t (maxLength >> 8);
    for (int i = 0; i < 4; ++i)
        p[8 + i] = std::uint8_t (firstSequence >> (8 * i));
    for (std::size_t k = 0; k < 4; ++k)
    {
        const auto len = members[k].size();
        p[12 + 2 * k] = std::uint8_t (len);
        p[13 + 2 * k] = std::uint8_t (len >> 8);
    }
    std::uint8_t* parity = p + kFecHeaderSize;
    for (const auto& m : members)
        for (std::size_t i = 0; i < m.size(); ++i)
            parity[i] ^= m[i];
    return true;
}

bool readFecPacket (const std::uint8_t* b, std::size_t length, FecPacketFields& out)
{
    if (b == nullptr || length < kFecHeaderSize || std::memcmp (b, "KVXF", 4) != 0)
        return false;
    const auto maxLength = std::uint16_t (b[6] | (b[7] << 8));
    // Bytes beyond the parity are tolerated, missing ones are not. `out` is untouched on false.
    if (b[5] != kFecGroupSize || maxLength == 0 || length < kFecHeaderSize + maxLength)
        return false;
    out.codec = b[4];
    out.groupSize = b[5];
    out.maxLength = maxLength;
    out.firstSequence = std::uint32_t (b[8]) | (std::uint32_t (b[9]) << 8) | (std::uint32_t (b[10]) << 16)
                        | (std::uint32_t (b[11]) << 24);
    for (std::size_t k = 0; k < 4; ++k)
        out.lengths[k] = std::uint16_t (b[12 + 2 * k] | (b[13 + 2 * k] << 8));
    // Points into the caller's buffer, so it is valid only as long as that buffer.
    out.parity = b + kFecHeaderSize;
    return true;
}

void LosslessFecGroupEncoder::reset() noexcept
{
    for (auto& m : members)
        m.clear();
    groupCount = 0;
    groupFirstSequence = 0;
    groupCodec = 255;
}

bool LosslessFecGroupEncoder::addPacket (std::uint32_t sequence, std::uint8_t codec, const std::uint8_t* bytes,
                                         std::size_t length, std::vector<std::uint8_t>& parityOut)
{
    if (bytes == nullptr || length < 24 || length > 65535)
        return false;

    // After 10 and 11, packet 13 does not follow (12 is expected) and starts a new group. The sum
    // wraps at 32 bits, so a group may run across sequence 0.
    const bool follows = groupCount > 0 && codec == groupCodec && sequence == groupFirstSequence + groupCount;
    if (! follows)
    {
        groupCount = 0;
        groupFirstSequence = sequence;
        groupCodec = codec;
    }

    members[groupCount].assign (bytes, bytes + length);
    if (++groupCount < kFecGroupSize)
        return false;

    // Closes the group before writing; the members keep their buffers for the next one. The length
    // test above ensures that writeFecPacket accepts them.
    groupCount = 0;
    return writeFecPacket (groupFirstSequence, groupCodec, members, parityOut);
}

} // namespace stream_protocol
