/*
 * Builds and checks the envelope, whose token sits little-endian in bytes 8 to 15. writeUdpHello
 * goes through wrapKvxuEnvelope, so both share one layout, and readKvxuEnvelope hands back a
 * pointer into the datagram instead of a copy, valid only as long as those bytes are.
 */
#include "UdpEnvelope.h"

#include <cstring>

namespace stream_protocol {

void wrapKvxuEnvelope (std::uint8_t type, std::uint8_t kind, std::uint64_t token,
                       const std::uint8_t* payload, std::size_t length, std::vector<std::uint8_t>& out)
{
    // Keeps size and copy in step: a null payload gives the bare 16-byte envelope. The payload
    // must not lie inside out, which the resize may reallocate.
    if (payload == nullptr)
        length = 0;
    out.resize (kKvxuHeaderSize + length);
    std::uint8_t* p = out.data();
    p[0] = 'K';
    p[1] = 'V';
    p[2] = 'X';
    p[3] = 'U';
    p[4] = type;
    p[5] = kind;
    p[6] = 0;
    p[7] = 1; // version
    for (int i = 0; i < 8; ++i)
        p[8 + i] = std::uint8_t (token >> (8 * i));
    if (length > 0)
        std::memcpy (p + kKvxuHeaderSize, payload, length);
}

void writeUdpHello (std::uint8_t role, std::uint64_t token, std::uint32_t counter, std::vector<std::uint8_t>& out)
{
    const std::uint8_t c[4] = { std::uint8_t (counter), std::uint8_t (counter >> 8),
                                std::uint8_t (counter >> 16), std::uint8_t (counter >> 24) };
    wrapKvxuEnvelope (kKvxuTypeProbe, role, token, c, sizeof c, out);
}

bool readKvxuEnvelope (const std::uint8_t* b, std::size_t length, std::uint64_t expectedToken, KvxuEnvelope& out)
{
    if (b == nullptr || length < kKvxuHeaderSize || std::memcmp (b, "KVXU", 4) != 0)
        return false;
    std::uint64_t token = 0;
    for (int i = 0; i < 8; ++i)
        token |= std::uint64_t (b[8 + i]) << (8 * i);
    // Nothing is stored in out before this test passes, so a refused datagram leaves it as it was.
    if (token != expectedToken)
        return false;
    out.type = b[4];
    out.kind = b[5];
    out.token = token;
    out.payload = b + kKvxuHeaderSize;
    out.payloadLength = length - kKvxuHeaderSize;
    return true;
}

} // namespace stream_protocol
