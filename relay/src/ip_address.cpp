/*
 * Copies the address bytes out of a socket address, choosing by family and dropping the port; a
 * length too short for the family, or another family, yields the unknown address, which sameAs
 * never matches.
 */
#include "ip_address.h"

#include <cstring>
#include <netinet/in.h>

namespace relay {

ipAddress ipAddress::fromSockaddr (const sockaddr_storage& addr, socklen_t len)
{
    ipAddress out;
    if (addr.ss_family == AF_INET && len >= static_cast<socklen_t> (sizeof (sockaddr_in)))
    {
        const auto& a = reinterpret_cast<const sockaddr_in&> (addr);
        out.family = AF_INET;
        // An IPv4 address fills only bytes 0 to 3; the other twelve stay zero, and sameAs relies
        // on that because it compares all sixteen.
        std::memcpy (out.bytes.data(), &a.sin_addr, 4);
    }
    else if (addr.ss_family == AF_INET6 && len >= static_cast<socklen_t> (sizeof (sockaddr_in6)))
    {
        const auto& a = reinterpret_cast<const sockaddr_in6&> (addr);
        if (IN6_IS_ADDR_V4MAPPED (&a.sin6_addr))
        {
            out.family = AF_INET;
            std::memcpy (out.bytes.data(), reinterpret_cast<const uint8_t*> (&a.sin6_addr) + 12, 4);
        }
        else
        {
            out.family = AF_INET6;
            std::memcpy (out.bytes.data(), &a.sin6_addr, 16);
        }
    }
    return out;
}

} // namespace relay
