/*
 * Turns listen text into one bindable socket address through getaddrinfo, and reads back the port
 * a socket ended up with. resolveListenAddr fills out only after the lookup succeeds, so a failure
 * leaves it untouched. With port 0 the system picks the port at bind time, and boundPort is how
 * that number is learned.
 */
#include "listen_addr.h"

#include "relay_text.h"

#include <cstring>
#include <netdb.h>
#include <netinet/in.h>

namespace relay {

bool resolveListenAddr (const std::string& addrIn, int socketType, resolvedListenAddr& out, std::string& err)
{
    std::string addr = trimSpace (addrIn);
    if (addr.empty()) addr = std::string (kDefaultListenAddr);
    auto hp = splitHostPort (addr, &err);
    if (! hp) return false;
    const std::string port = hp->port.empty() ? "0" : hp->port;

    addrinfo hints {};
    hints.ai_socktype = socketType;
    hints.ai_family = AF_UNSPEC;
    if (hp->host.empty())
    {
        // AI_PASSIVE with a null host yields the wildcard address; without the flag the lookup
        // would return loopback.
        hints.ai_flags = AI_PASSIVE;
        hints.ai_family = AF_INET6;
    }
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo (hp->host.empty() ? nullptr : hp->host.c_str(), port.c_str(), &hints, &res);
    if (rc != 0 && hp->host.empty())
    {
        // No IPv6 on this machine: all IPv4 interfaces then.
        hints.ai_family = AF_INET;
        rc = ::getaddrinfo (nullptr, port.c_str(), &hints, &res);
    }
    if (rc != 0 || ! res)
    {
        err = "lookup " + (hp->host.empty() ? port : hp->host) + ": " + ::gai_strerror (rc);
        return false;
    }
    // Like the usual resolver rule for listening: the first IPv4 address, else the first one.
    const addrinfo* pick = res;
    for (const addrinfo* a = res; a; a = a->ai_next)
        if (a->ai_family == AF_INET)
        {
            pick = a;
            break;
        }
    if (hp->host.empty()) pick = res;
    // The result list belongs to getaddrinfo, so the address is copied before freeaddrinfo
    // releases it.
    std::memcpy (&out.addr, pick->ai_addr, pick->ai_addrlen);
    out.len = static_cast<socklen_t> (pick->ai_addrlen);
    out.anyHost = hp->host.empty();
    ::freeaddrinfo (res);
    return true;
}

int boundPort (int fd)
{
    sockaddr_storage ss {};
    socklen_t len = sizeof ss;
    if (::getsockname (fd, reinterpret_cast<sockaddr*> (&ss), &len) != 0) return 0;
    // Ports are stored in network order: 8080 is kept as bytes 0x1F 0x90, which ntohs turns back
    // into 8080.
    if (ss.ss_family == AF_INET) return ntohs (reinterpret_cast<sockaddr_in*> (&ss)->sin_port);
    if (ss.ss_family == AF_INET6) return ntohs (reinterpret_cast<sockaddr_in6*> (&ss)->sin6_port);
    return 0;
}

} // namespace relay
