// "KVXU": the 16-byte envelope in front of every UDP datagram between a client
// and the relay (type, media kind, version byte, the client's UDP token), and the
// 20-byte hello built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace stream_protocol {

inline constexpr std::size_t kKvxuHeaderSize = 16;
inline constexpr std::size_t kUdpHelloSize = 20;

// Byte 4.
inline constexpr std::uint8_t kKvxuTypeProbe = 1; // hello
inline constexpr std::uint8_t kKvxuTypeProbeReply = 2;
inline constexpr std::uint8_t kKvxuTypeMedia = 16;

// Byte 5 of a media datagram; for video it equals the fragment's track id.
inline constexpr std::uint8_t kMediaKindProgramme = 0;
inline constexpr std::uint8_t kMediaKindTalkback = 1;
inline constexpr std::uint8_t kMediaKindDawVideo = 2;
inline constexpr std::uint8_t kMediaKindCamera1 = 3;
inline constexpr std::uint8_t kMediaKindParity = 4;
inline constexpr std::uint8_t kMediaKindListenerCamera = 5;
inline constexpr std::uint8_t kMediaKindCamera2 = 6;
inline constexpr std::uint8_t kMediaKindCamera3 = 7;
inline constexpr std::uint8_t kMediaKindCamera4 = 8;

// Byte 5 of a hello: the sender's role.
inline constexpr std::uint8_t kHelloRolePublisher = 0;
inline constexpr std::uint8_t kHelloRoleListener = 1;

// `out` becomes the envelope followed by the payload (16 + length bytes).
void wrapKvxuEnvelope (std::uint8_t type, std::uint8_t kind, std::uint64_t token,
                       const std::uint8_t* payload, std::size_t length, std::vector<std::uint8_t>& out);

// The hello datagram: envelope of type 1 with the role as kind, then a u32 counter.
void writeUdpHello (std::uint8_t role, std::uint64_t token, std::uint32_t counter, std::vector<std::uint8_t>& out);

struct KvxuEnvelope
{
    std::uint8_t type = 0;
    std::uint8_t kind = 0;
    std::uint64_t token = 0;
    const std::uint8_t* payload = nullptr; // points into the datagram
    std::size_t payloadLength = 0;
};

// True for at least 16 bytes starting "KVXU" that carry `expectedToken`. Bytes 6
// and 7 are not checked. The payload is not looked into.
bool readKvxuEnvelope (const std::uint8_t* bytes, std::size_t length, std::uint64_t expectedToken,
                       KvxuEnvelope& out);

} // namespace stream_protocol
