#include "udp_server.h"

#include "listen_addr.h"
#include "relay_hub.h"
#include "relay_text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace relay {

udpSocket::~udpSocket()
{
    if (fd_ >= 0) ::close (fd_);
}

long udpSocket::receiveFrom (uint8_t* buf, std::size_t size, sockaddr_storage& from, socklen_t& fromLen)
{
    for (;;)
    {
        fromLen = sizeof from;
        const ssize_t n = ::recvfrom (fd_, buf, size, 0, reinterpret_cast<sockaddr*> (&from), &fromLen);
        if (n >= 0 || errno != EINTR) return static_cast<long> (n);
    }
}

void udpSocket::sendTo (std::span<const uint8_t> data, const sockaddr_storage& to, socklen_t toLen)
{
    (void) ::sendto (fd_, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*> (&to), toLen);
}

void udpSocket::sendEnvelopes (const uint8_t* head16, std::span<const uint8_t> body,
                               std::span<const udpTarget> targets)
{
    constexpr std::size_t kChunk = 64;
    std::array<std::array<uint8_t, 16>, kChunk> heads;
    std::array<iovec, 2 * kChunk> iov;
    std::array<mmsghdr, kChunk> msgs;
    for (std::size_t at = 0; at < targets.size();)
    {
        const std::size_t n = std::min (kChunk, targets.size() - at);
        for (std::size_t i = 0; i < n; ++i)
        {
            const udpTarget& t = targets[at + i];
            std::memcpy (heads[i].data(), head16, 16);
            for (int b = 0; b < 8; ++b) heads[i][8 + static_cast<std::size_t> (b)] = static_cast<uint8_t> (t.token >> (8 * b));
            iov[2 * i] = { heads[i].data(), 16 };
            iov[2 * i + 1] = { const_cast<uint8_t*> (body.data()), body.size() };
            msgs[i] = {};
            msgs[i].msg_hdr.msg_name = const_cast<sockaddr_storage*> (&t.addr);
            msgs[i].msg_hdr.msg_namelen = t.len;
            msgs[i].msg_hdr.msg_iov = &iov[2 * i];
            msgs[i].msg_hdr.msg_iovlen = 2;
        }
        const int sent = ::sendmmsg (fd_, msgs.data(), static_cast<unsigned> (n), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        // A receiver whose datagram fails is skipped, so one bad address cannot stop the rest.
        at += sent > 0 ? static_cast<std::size_t> (sent) : 1;
    }
}

bool startUDPServer (relayHub& hub, const std::string& listenAddr, std::string& err)
{
    resolvedListenAddr where;
    if (! resolveListenAddr (listenAddr, SOCK_DGRAM, where, err)) return false;
    const int fd = ::socket (where.addr.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const std::string shown = trimSpace (listenAddr).empty() ? std::string (kDefaultListenAddr) : trimSpace (listenAddr);
    if (fd < 0)
    {
        err = "listen udp " + shown + ": socket: " + std::strerror (errno);
        return false;
    }
    if (where.anyHost && where.addr.ss_family == AF_INET6)
    {
        int off = 0;
        ::setsockopt (fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    if (::bind (fd, reinterpret_cast<const sockaddr*> (&where.addr), where.len) != 0)
    {
        err = "listen udp " + shown + ": bind: " + std::strerror (errno);
        ::close (fd);
        return false;
    }
    // Bursts of video datagrams need room; a smaller buffer than asked for is still usable.
    int size = kUDPSocketBufferBytes;
    ::setsockopt (fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt (fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);

    int port = boundPort (fd);
    if (port < 1)
    {
        const std::string text = extractListenPort (listenAddr);
        port = 0;
        for (char c : text)
        {
            if (c < '0' || c > '9' || port > 65535)
            {
                port = 0;
                break;
            }
            port = port * 10 + (c - '0');
        }
        if (port < 1) port = kDefaultListenPort;
    }
    auto socket = std::make_shared<udpSocket> (fd);
    hub.setUDPSocket (socket, port);
    std::thread ([&hub, socket] { readUDPLoop (hub, socket); }).detach();
    return true;
}

void readUDPLoop (relayHub& hub, std::shared_ptr<udpSocket> socket)
{
    std::vector<uint8_t> buf (65536);
    for (;;)
    {
        sockaddr_storage from {};
        socklen_t fromLen = 0;
        const long n = socket->receiveFrom (buf.data(), buf.size(), from, fromLen);
        if (n < 0) return; // the socket stays recorded; media goes over WebSocket only
        hub.handleDatagram (*socket, buf.data(), static_cast<std::size_t> (n), from, fromLen);
    }
}

} // namespace relay
