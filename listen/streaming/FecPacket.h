// "KVXF" parity packets: the byte-wise XOR of four consecutive PCM packets as
// sent, so that a listener can rebuild any one of them that UDP lost.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace stream_protocol {

inline constexpr std::size_t kFecHeaderSize = 20;
inline constexpr std::uint8_t kFecGroupSize = 4;

// `out` becomes the 20-byte header and maxLength bytes of parity. False when a
// member is empty or longer than 65535 bytes.
bool writeFecPacket (std::uint32_t firstSequence, std::uint8_t codec,
                     const std::array<std::vector<std::uint8_t>, 4>& members, std::vector<std::uint8_t>& out);

struct FecPacketFields
{
    std::uint8_t codec = 0;
    std::uint8_t groupSize = 0;
    std::uint16_t maxLength = 0;
    std::uint32_t firstSequence = 0;
    std::array<std::uint16_t, 4> lengths {};
    const std::uint8_t* parity = nullptr; // maxLength bytes inside the packet
};

// True for "KVXF" with group size 4, a non-zero maxLength and all of the parity
// present. Member lengths are returned as sent; a rebuild must still check each
// against maxLength.
bool readFecPacket (const std::uint8_t* bytes, std::size_t length, FecPacketFields& out);

// The sender's parity group being collected: up to four consecutive packets of
// one codec, in sequence order.
struct LosslessFecGroupEncoder
{
    std::array<std::vector<std::uint8_t>, 4> members;
    std::uint8_t groupCount = 0; // 0..3
    std::uint32_t groupFirstSequence = 0;
    std::uint8_t groupCodec = 255; // 255: no group open

    void reset() noexcept;

    // Adds one packet as sent (after enciphering). A packet that does not follow
    // the open group discards it and opens a new one. Packets outside 24..65535
    // bytes are not taken. True when this packet completed a group; `parityOut`
    // then holds the parity packet.
    bool addPacket (std::uint32_t sequence, std::uint8_t codec, const std::uint8_t* bytes, std::size_t length,
                    std::vector<std::uint8_t>& parityOut);
};

} // namespace stream_protocol
