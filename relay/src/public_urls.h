// Base URLs of this machine that listeners can reach: the first private IPv4 address of a real
// interface (LAN) and the first global IPv6 address. The scans read a snapshot of the interface
// list so that tests can hand in interfaces this machine does not have.
#pragma once

#include "ip_address.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace relay {

struct netInterface
{
    std::string name;
    bool up = false;
    bool loopback = false;
    std::optional<std::vector<ipAddress>> addrs; // nullopt: its addresses could not be read
};

struct interfaceSnapshot
{
    std::optional<std::vector<netInterface>> interfaces; // nullopt: the list could not be read
    std::optional<std::vector<ipAddress>> allAddrs; // the flat list of every address
};

// The system's interfaces in their index order, from getifaddrs.
interfaceSnapshot readInterfaces();

bool isVirtualInterfaceName (std::string_view name);

// "http://" + IPv4 + ":" + port, or "".
std::string detectLANBaseURL (std::string_view listenAddr, const interfaceSnapshot& s);
std::string detectLANBaseURL (std::string_view listenAddr);
// "http://[" + IPv6 + "]:" + port, or "".
std::string detectPublicBaseURL (std::string_view listenAddr, const interfaceSnapshot& s);
std::string detectPublicBaseURL (std::string_view listenAddr);

// The compressed text form of an IPv6 address (RFC 5952), without brackets.
std::string formatIPv6 (const ipAddress& a);

} // namespace relay
