/*
 * Works out a base URL for reaching the relay from its listen address and the machine's network
 * interfaces. readInterfaces takes a snapshot, and the detect functions filter it and add the
 * listen port; the overloads without a snapshot take a fresh one per call. The LAN variant yields
 * IPv4 URLs only, the public one IPv6 URLs only, and an empty string means nothing suitable was
 * found.
 */
#include "public_urls.h"

#include "relay_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace relay {

namespace {

std::string lower (std::string_view s)
{
    std::string out (s);
    for (auto& c : out) c = static_cast<char> ((c >= 'A' && c <= 'Z') ? c + 32 : c);
    return out;
}

bool startsWithAny (const std::string& s, std::initializer_list<std::string_view> prefixes)
{
    return std::any_of (prefixes.begin(), prefixes.end(), [&] (std::string_view p) { return s.starts_with (p); });
}

bool isPrivateV4 (const ipAddress& a)
{
    const auto& b = a.bytes;
    // The mask keeps the upper four bits of the second byte: after 172, a 31 gives 16 and matches,
    // while a 32 gives 32 and does not.
    return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168);
}

std::string dottedV4 (const ipAddress& a)
{
    // Room for the longest form, fifteen characters, and the terminator.
    char buf[16];
    std::snprintf (buf, sizeof buf, "%u.%u.%u.%u", a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3]);
    return buf;
}

// Global unicast, not unique-local, not link-local; never an IPv4 or IPv4-mapped address
// (those arrive here with family AF_INET).
bool qualifiesAsPublicV6 (const ipAddress& a)
{
    if (a.family != AF_INET6) return false;
    const auto& b = a.bytes;
    const bool unspecified = std::all_of (b.begin(), b.end(), [] (uint8_t x) { return x == 0; });
    const bool loopback = std::all_of (b.begin(), b.begin() + 15, [] (uint8_t x) { return x == 0; }) && b[15] == 1;
    const bool multicast = b[0] == 0xFF;
    // Ten leading bits decide here, so second bytes 0x80 to 0xBF match.
    const bool linkLocal = b[0] == 0xFE && (b[1] & 0xC0) == 0x80;
    const bool uniqueLocal = (b[0] & 0xFE) == 0xFC;
    return ! unspecified && ! loopback && ! multicast && ! linkLocal && ! uniqueLocal;
}

std::optional<std::string> firstPublicV6 (const std::vector<ipAddress>& addrs)
{
    for (const auto& a : addrs)
        if (qualifiesAsPublicV6 (a)) return formatIPv6 (a);
    return std::nullopt;
}

} // namespace

// getifaddrs lists one entry per address, so entries of one name are merged into one interface,
// whose up and loopback flags come from the first entry. An interface without an IP address still
// appears, with an empty list.
interfaceSnapshot readInterfaces()
{
    interfaceSnapshot s;
    ifaddrs* list = nullptr;
    if (::getifaddrs (&list) != 0) return s;
    std::vector<netInterface> ifs;
    std::vector<ipAddress> all;
    for (const ifaddrs* i = list; i; i = i->ifa_next)
    {
        if (! i->ifa_name) continue;
        auto it = std::find_if (ifs.begin(), ifs.end(), [&] (const netInterface& n) { return n.name == i->ifa_name; });
        if (it == ifs.end())
        {
            ifs.push_back ({ i->ifa_name, (i->ifa_flags & IFF_UP) != 0, (i->ifa_flags & IFF_LOOPBACK) != 0,
                             std::vector<ipAddress> {} });
            // push_back may move the vector's storage, so the iterator is taken afresh.
            it = ifs.end() - 1;
        }
        if (! i->ifa_addr) continue;
        const int fam = i->ifa_addr->sa_family;
        if (fam != AF_INET && fam != AF_INET6) continue;
        sockaddr_storage ss {};
        const std::size_t len = fam == AF_INET ? sizeof (sockaddr_in) : sizeof (sockaddr_in6);
        std::memcpy (&ss, i->ifa_addr, len);
        const ipAddress a = ipAddress::fromSockaddr (ss, static_cast<socklen_t> (len));
        it->addrs->push_back (a);
        all.push_back (a);
    }
    ::freeifaddrs (list);
    s.interfaces = std::move (ifs);
    s.allAddrs = std::move (all);
    return s;
}

bool isVirtualInterfaceName (std::string_view name)
{
    return startsWithAny (lower (name), { "docker", "veth", "br-", "utun", "awdl", "llw", "bridge" });
}

std::string detectLANBaseURL (std::string_view listenAddr, const interfaceSnapshot& s)
{
    const std::string port = extractListenPort (listenAddr);
    if (! s.interfaces) return {};
    std::string candidate;
    for (const auto& ifc : *s.interfaces)
    {
        if (! ifc.up || ifc.loopback || isVirtualInterfaceName (ifc.name) || ! ifc.addrs) continue;
        for (const auto& a : *ifc.addrs)
        {
            if (a.family != AF_INET) continue;
            if (a.bytes[0] == 127 || (a.bytes[0] == 169 && a.bytes[1] == 254)) continue;
            std::string url = "http://" + dottedV4 (a) + ":" + port;
            // A private address ends the search at once; any other is only remembered, the first
            // one winning, so a private address on a later interface still goes ahead of it.
            if (isPrivateV4 (a)) return url;
            if (candidate.empty()) candidate = std::move (url);
        }
    }
    return candidate;
}

std::string detectLANBaseURL (std::string_view listenAddr) { return detectLANBaseURL (listenAddr, readInterfaces()); }

std::string detectPublicBaseURL (std::string_view listenAddr, const interfaceSnapshot& s)
{
    const std::string port = extractListenPort (listenAddr);
    if (s.interfaces)
    {
        for (const auto& ifc : *s.interfaces)
        {
            if (! ifc.up || ifc.loopback || ! ifc.addrs) continue;
            // Shorter than the list in isVirtualInterfaceName: awdl, llw and bridge interfaces are
            // considered here.
            if (startsWithAny (lower (ifc.name), { "docker", "veth", "br-", "utun" })) continue;
            if (auto v6 = firstPublicV6 (*ifc.addrs)) return "http://[" + *v6 + "]:" + port;
        }
    }
    // This second pass ignores interface state and names, so an address skipped above can still be
    // chosen when the first pass finds none.
    if (s.allAddrs)
        if (auto v6 = firstPublicV6 (*s.allAddrs)) return "http://[" + *v6 + "]:" + port;
    return {};
}

std::string detectPublicBaseURL (std::string_view listenAddr)
{
    return detectPublicBaseURL (listenAddr, readInterfaces());
}

// Groups 2001 db8 0 0 0 0 0 1 give bestStart 2 and bestLen 5, and so 2001:db8::1. A lone zero
// group is written as 0, and eight zero groups give just "::".
std::string formatIPv6 (const ipAddress& a)
{
    uint16_t g[8];
    for (int i = 0; i < 8; ++i) g[i] = static_cast<uint16_t> (a.bytes[2 * i] << 8 | a.bytes[2 * i + 1]);
    // The longest run of two or more zero groups (the first of equal ones) becomes "::".
    int bestStart = -1, bestLen = 0;
    for (int i = 0; i < 8;)
    {
        if (g[i] != 0)
        {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && g[j] == 0) ++j;
        if (j - i > bestLen && j - i >= 2) bestStart = i, bestLen = j - i;
        i = j;
    }
    std::string out;
    char buf[8];
    for (int i = 0; i < 8; ++i)
    {
        if (i == bestStart)
        {
            out += "::";
            // Together with the loop's own ++i this steps past the whole run: from 2 with length 5
            // to 7.
            i += bestLen - 1;
            continue;
        }
        // After "::" the last character is already a colon, so no further one is added.
        if (! out.empty() && out.back() != ':') out += ':';
        std::snprintf (buf, sizeof buf, "%x", g[i]);
        out += buf;
    }
    return out;
}

} // namespace relay
