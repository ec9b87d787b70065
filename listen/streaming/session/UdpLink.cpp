#include "UdpLink.h"

#include <UdpEnvelope.h>

#include <RelayUrl.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cmath>

namespace {
std::string firstIpv4 (const std::string& host)
{
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (getaddrinfo (host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr)
        return {};
    std::string out;
    for (auto* p = res; p != nullptr && out.empty(); p = p->ai_next)
    {
        if (p->ai_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] {};
        if (inet_ntop (AF_INET, &reinterpret_cast<sockaddr_in*> (p->ai_addr)->sin_addr, text, sizeof (text)) != nullptr)
            out = text;
    }
    freeaddrinfo (res);
    return out;
}
} // namespace

bool UdpLink::open (const std::string& host)
{
    close();
    udpHost = firstIpv4 (relay_url::trim (host));
    if (udpHost.empty())
        return false;
    auto s = std::make_unique<juce::DatagramSocket> (false);
    if (! s->bindToPort (0))
    {
        udpHost.clear();
        return false;
    }
    const int fd = s->getRawSocketHandle();
    const int size = 1048576;
    setsockopt (fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof (size));
    setsockopt (fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof (size));
    socket = std::move (s);
    resetTimers();
    return true;
}

void UdpLink::close()
{
    if (socket != nullptr)
        socket->shutdown();
    socket.reset();
    udpHost.clear();
    resetTimers();
}

int UdpLink::pump (double now, bool listenerRole, uint64_t token, int port,
                   const std::function<void (const uint8_t*, size_t)>& onDatagram)
{
    if (socket == nullptr || token == 0)
        return 0;
    if (port >= 1 && ! udpHost.empty() && (lastHelloMs == 0.0 || now - lastHelloMs >= helloIntervalMs))
    {
        lastHelloMs = now;
        stream_protocol::writeUdpHello (listenerRole ? stream_protocol::kHelloRoleListener
                                                     : stream_protocol::kHelloRolePublisher,
                                        token, (uint32_t) std::llround (now), helloBytes);
        (void) socket->write (udpHost, port, helloBytes.data(), (int) helloBytes.size());
    }
    int valid = 0;
    for (int i = 0; i < maxDatagramsPerPass; ++i)
    {
        if (socket->waitUntilReady (true, 0) != 1)
            break;
        const int n = socket->read (receiveBuffer.data(), (int) receiveBuffer.size(), false);
        if (n < 1)
            break;
        stream_protocol::KvxuEnvelope env;
        if (! stream_protocol::readKvxuEnvelope (receiveBuffer.data(), (size_t) n, token, env))
            continue;
        lastRxMs = now;
        ++valid;
        if (onDatagram)
            onDatagram (receiveBuffer.data(), (size_t) n);
    }
    return valid;
}

bool UdpLink::isSendReady (double now, uint64_t token, int port) const noexcept
{
    const bool alive = lastRxMs > 0.0 && now - lastRxMs < aliveForMs;
    return socket != nullptr && token != 0 && port >= 1 && alive && ! udpHost.empty();
}

bool UdpLink::write (int port, const uint8_t* bytes, size_t length)
{
    return socket != nullptr && ! udpHost.empty() && socket->write (udpHost, port, bytes, (int) length) > 0;
}
