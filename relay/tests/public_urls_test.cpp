// LAN and IPv6 base URLs: the scan rules over handed-in interface lists, and what the real
// scan gives on this machine.
#include "public_urls.h"

#include "relay_hub.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <regex>

namespace {

using relay::interfaceSnapshot;
using relay::ipAddress;
using relay::netInterface;

ipAddress ip (const char* text)
{
    ipAddress a;
    sockaddr_storage ss {};
    if (::inet_pton (AF_INET, text, &reinterpret_cast<sockaddr_in&> (ss).sin_addr) == 1)
    {
        // inet_pton fills in just the address bytes, so the family has to be set separately before
        // the conversion.
        ss.ss_family = AF_INET;
        return ipAddress::fromSockaddr (ss, sizeof (sockaddr_in));
    }
    // The call inside the check also does the parsing. Text that is neither form fails the test
    // but still returns an address.
    EXPECT_EQ (::inet_pton (AF_INET6, text, &reinterpret_cast<sockaddr_in6&> (ss).sin6_addr), 1) << text;
    ss.ss_family = AF_INET6;
    return ipAddress::fromSockaddr (ss, sizeof (sockaddr_in6));
}

netInterface iface (std::string name, std::vector<const char*> addrs, bool up = true, bool loopback = false)
{
    // The address list is optional. Here it is present even when empty, which is different from a
    // list that could not be read.
    netInterface n { std::move (name), up, loopback, std::vector<ipAddress> {} };
    for (const char* a : addrs) n.addrs->push_back (ip (a));
    return n;
}

// Makes both views a scan delivers: the interfaces, and one flat list of their addresses. The flat
// list also takes in down, loopback and virtual interfaces, which the IPv6 rows rely on.
interfaceSnapshot snapshot (std::vector<netInterface> ifs)
{
    interfaceSnapshot s;
    std::vector<ipAddress> all;
    for (const auto& i : ifs)
        if (i.addrs) all.insert (all.end(), i.addrs->begin(), i.addrs->end());
    // Moved after the loop above, which still reads ifs.
    s.interfaces = std::move (ifs);
    s.allAddrs = std::move (all);
    return s;
}

TEST (PublicUrls, VirtualInterfaceNames)
{
    // Names match by prefix and without regard to case: "Bridge0" counts, "ibridge" does not.
    // "br-5f2" is virtual but "br0" is not, so the dash belongs to the prefix.
    for (const char* name : { "docker0", "veth12ab", "br-5f2", "utun3", "awdl0", "llw0", "bridge100", "Bridge0", "DOCKER1" })
        EXPECT_TRUE (relay::isVirtualInterfaceName (name)) << name;
    for (const char* name : { "eth0", "en0", "wlan0", "br0", "lo", "ibridge", "" })
        EXPECT_FALSE (relay::isVirtualInterfaceName (name)) << name;
}

TEST (PublicUrls, LanUrlRules)
{
    struct row
    {
        const char* what;
        std::vector<netInterface> ifs;
        std::string addr, url;
    };
    const std::vector<row> rows = {
        { "private after a public one wins", { iface ("eth0", { "203.0.113.5" }), iface ("eth1", { "192.168.1.20" }) }, ":9000", "http://192.168.1.20:9000" },
        { "public alone is taken", { iface ("eth0", { "203.0.113.5", "198.51.100.1" }) }, ":9000", "http://203.0.113.5:9000" },
        { "each private range", { iface ("eth0", { "172.31.0.1" }) }, "0.0.0.0:81", "http://172.31.0.1:81" },
        { "172.32 is not private", { iface ("eth0", { "172.32.0.1", "10.1.2.3" }) }, ":1", "http://10.1.2.3:1" },
        { "loopback and link-local addresses skipped", { iface ("eth0", { "127.0.0.2", "169.254.3.4" }) }, ":1", "" },
        { "loopback interface skipped", { iface ("lo", { "192.168.0.2" }, true, true) }, ":1", "" },
        { "down interface skipped", { iface ("eth0", { "192.168.0.2" }, false) }, ":1", "" },
        { "bridge and awdl never used",
          { iface ("Bridge0", { "192.168.2.1" }), iface ("awdl0", { "10.0.0.1" }), iface ("en0", { "203.0.113.9" }) },
          ":1",
          "http://203.0.113.9:1" },
        { "IPv6 only", { iface ("eth0", { "2001:db8::1", "fe80::1" }) }, ":1", "" },
        { "mapped address is IPv4", { iface ("eth0", { "::ffff:10.9.8.7" }) }, ":1", "http://10.9.8.7:1" },
        { "no port gives the default", { iface ("eth0", { "10.0.0.2" }) }, "9000", "http://10.0.0.2:18420" },
        { "bracketed host port", { iface ("eth0", { "10.0.0.2" }) }, "[::1]:7000", "http://10.0.0.2:7000" },
    };
    for (const auto& r : rows) EXPECT_EQ (relay::detectLANBaseURL (r.addr, snapshot (r.ifs)), r.url) << r.what;

    // A snapshot whose interfaces were not set stands for a failed scan and gives an empty URL.
    interfaceSnapshot unreadable;
    EXPECT_EQ (relay::detectLANBaseURL (":1", unreadable), "");
    // eth0 loses its address list in the next step, so the result must come from eth1: one
    // unreadable interface does not end the scan.
    auto s = snapshot ({ iface ("eth0", {}), iface ("eth1", { "10.0.0.3" }) });
    (*s.interfaces)[0].addrs.reset(); // its addresses cannot be read: skipped
    EXPECT_EQ (relay::detectLANBaseURL (":1", s), "http://10.0.0.3:1");
}

// The IPv6 search has two stages: the interfaces first, then the flat list if they gave nothing.
// Interfaces skipped in the first stage can therefore still supply the URL in the second.
TEST (PublicUrls, Ipv6UrlRules)
{
    struct row
    {
        const char* what;
        std::vector<netInterface> ifs;
        std::string url;
    };
    // In "first scan wins", veth0 comes first in the flat list, yet eth0 is chosen because the
    // first stage already finds it. In the last row 2001:0:0:1:0:0:0:1 has zero runs of two and
    // three groups; the longer one is compressed, giving 2001:0:0:1::1.
    const std::vector<row> rows = {
        { "global address, compressed", { iface ("eth0", { "fe80::1", "2001:0db8:0000:0000:0000:0000:0000:0001" }) }, "http://[2001:db8::1]:9000" },
        { "unique-local and link-local never", { iface ("eth0", { "fd00::2", "fc12::1", "fe80::fc:ff:fe00:1" }) }, "" },
        { "mapped, loopback, multicast never", { iface ("eth0", { "::ffff:8.8.8.8", "::1", "ff0e::1", "::" }) }, "" },
        { "awdl and bridge are scanned", { iface ("awdl0", { "2001:db8::a" }), iface ("eth0", { "2001:db8::b" }) }, "http://[2001:db8::a]:9000" },
        { "docker is not in the first scan, but in the flat list",
          { iface ("docker0", { "2001:db8::d" }) },
          "http://[2001:db8::d]:9000" },
        { "down interface only through the flat list", { iface ("eth0", { "2001:db8::e" }, false) }, "http://[2001:db8::e]:9000" },
        { "first scan wins over the flat order", { iface ("veth0", { "2001:db8::1" }), iface ("eth0", { "2001:db8::2" }) }, "http://[2001:db8::2]:9000" },
        { "single zero group is not compressed", { iface ("eth0", { "2001:db8:0:1:1:1:1:1" }) }, "http://[2001:db8:0:1:1:1:1:1]:9000" },
        { "first longest zero run", { iface ("eth0", { "2001:0:0:1:0:0:0:1" }) }, "http://[2001:0:0:1::1]:9000" },
    };
    for (const auto& r : rows) EXPECT_EQ (relay::detectPublicBaseURL (":9000", snapshot (r.ifs)), r.url) << r.what;

    interfaceSnapshot flatOnly;
    // Just the flat list is set, so the address comes from the second stage; the empty listen
    // address gives the default port.
    flatOnly.allAddrs = std::vector<ipAddress> { ip ("2001:db8::f") };
    EXPECT_EQ (relay::detectPublicBaseURL ("", flatOnly), "http://[2001:db8::f]:18420");
    EXPECT_EQ (relay::detectPublicBaseURL (":1", interfaceSnapshot {}), "");
}

// What can be known here: never a loopback address, the URL shapes, the listen port.
TEST (PublicUrls, ThisMachine)
{
    // The result depends on the machine, and an empty URL is a valid answer, so the shape is
    // checked when there is one.
    const std::string lan = relay::detectLANBaseURL (":9000");
    if (! lan.empty())
    {
        EXPECT_TRUE (std::regex_match (lan, std::regex (R"(http://\d{1,3}(\.\d{1,3}){3}:9000)"))) << lan;
        EXPECT_FALSE (lan.starts_with ("http://127.")) << lan;
        EXPECT_FALSE (lan.starts_with ("http://169.254.")) << lan;
    }
    const std::string v6 = relay::detectPublicBaseURL (":9000");
    if (! v6.empty())
    {
        EXPECT_TRUE (std::regex_match (v6, std::regex (R"(http://\[[0-9a-f:]+\]:9000)"))) << v6;
        EXPECT_NE (v6, "http://[::1]:9000");
        EXPECT_FALSE (v6.starts_with ("http://[fe80") || v6.starts_with ("http://[fd") || v6.starts_with ("http://[fc"));
    }
    // Every address of a loopback interface stays out of both.
    for (const auto& i : relay::readInterfaces().interfaces.value_or (std::vector<netInterface> {}))
    {
        // An interface without a readable address list is passed over, as nothing can be compared
        // for it.
        if (! i.loopback || ! i.addrs) continue;
        for (const auto& a : *i.addrs)
        {
            if (a.family != AF_INET6) continue;
            EXPECT_EQ (v6.find (relay::formatIPv6 (a) + "]"), std::string::npos);
        }
    }
}

TEST (PublicUrls, PublicUrlOrderAndTunnelUrl)
{
    relay::relayHub withOverride ("127.0.0.1:9000", " https://studio.example/listen// ");
    withOverride.setTunnelURL ("https://a.tunnel.test");
    // The URL given to the constructor wins over a tunnel URL set later, and comes back without
    // its outer spaces and trailing slashes. The tunnel URL is still stored and can be read on its
    // own.
    EXPECT_EQ (withOverride.getPublicURL(), "https://studio.example/listen");
    EXPECT_EQ (withOverride.getTunnelURL(), "https://a.tunnel.test");

    relay::relayHub hub ("127.0.0.1:9000", "  ");
    // A blank override counts as none, and with no tunnel yet the detected address is used. It is
    // compared with the function's own result because it differs between machines.
    EXPECT_EQ (hub.getPublicURL(), relay::detectPublicBaseURL ("127.0.0.1:9000"));
    hub.setTunnelURL ("  https://a.tunnel.test/// ");
    EXPECT_EQ (hub.getTunnelURL(), "https://a.tunnel.test");
    EXPECT_EQ (hub.getPublicURL(), "https://a.tunnel.test");
    // A blank URL is ignored and does not erase the one in place.
    hub.setTunnelURL ("   ");
    EXPECT_EQ (hub.getTunnelURL(), "https://a.tunnel.test");
    // Clearing names the URL it means, so a late clear for an old tunnel leaves the current one
    // alone. The name is trimmed like a stored URL, which is why the trailing slash below still
    // matches.
    hub.clearTunnelURL ("https://b.tunnel.test");
    EXPECT_EQ (hub.getTunnelURL(), "https://a.tunnel.test");
    hub.clearTunnelURL ("https://a.tunnel.test/");
    EXPECT_EQ (hub.getTunnelURL(), "");
    hub.setTunnelURL ("https://c.tunnel.test");
    // An empty argument matches whatever is set and clears it.
    hub.clearTunnelURL ("");
    EXPECT_EQ (hub.getTunnelURL(), "");
}

} // namespace
