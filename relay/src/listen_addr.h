// Turns a listen address ("host:port", ":port", "[v6]:port") into a socket address to bind.
#pragma once

#include <string>
#include <sys/socket.h>

namespace relay {

struct resolvedListenAddr
{
    sockaddr_storage addr {};
    socklen_t len = 0;
    bool anyHost = false; // no host given: bind every interface, IPv6 and IPv4 together
};

// socketType is SOCK_STREAM or SOCK_DGRAM. An empty address is the default one. An empty
// port means any free port. False with err when the address cannot be used.
bool resolveListenAddr (const std::string& addr, int socketType, resolvedListenAddr& out, std::string& err);

// The port bound by a socket, 0 when it cannot be read.
int boundPort (int fd);

} // namespace relay
