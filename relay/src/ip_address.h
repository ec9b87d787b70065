// An IP address without its port, with IPv4-mapped IPv6 addresses read as the IPv4 ones, so
// that the source of a datagram can be compared with the peer of a TCP connection.
#pragma once

#include <array>
#include <cstdint>
#include <sys/socket.h>

namespace relay {

struct ipAddress
{
    int family = 0; // AF_INET, AF_INET6, or 0 when unknown
    std::array<uint8_t, 16> bytes {};

    static ipAddress fromSockaddr (const sockaddr_storage& addr, socklen_t len);
    bool known() const { return family != 0; }
    // Equal only when both are known, of one family and the same address.
    bool sameAs (const ipAddress& other) const { return known() && family == other.family && bytes == other.bytes; }
};

} // namespace relay
