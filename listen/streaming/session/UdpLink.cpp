/*
 * Carries datagrams between the session and the relay over one IPv4 socket. open() must succeed
 * first; pump() then sends the periodic hello and passes on what arrives, noting the time of each
 * valid datagram. isSendReady() judges the link by that time, and callers should ask it before
 * write(). close() returns everything to the unopened state.
 */
#include "UdpLink.h"

#include <UdpEnvelope.h>

#include <HostResolver.h>
#include <RelayUrl.h>

#include <sys/socket.h>

#include <cmath>

namespace {
// The relay's address was just found for its WebSocket, so this lookup is quick; bounded anyway.
std::string firstIpv4 (const std::string& host)
{
    const auto found = host_resolver::resolve (host, AF_INET, 1500);
    return found.empty() ? std::string() : found.front();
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
    // Asks for 1 MiB each way; if the system refuses, the default sizes stay, so the results are
    // ignored.
    const int size = 1048576;
    setsockopt (fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof (size));
    setsockopt (fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof (size));
    // Stored only once bound, since isBound() looks at nothing else.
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
    // Zero means no hello yet, so the first goes at once; one sent at 10000 ms is followed at
    // 11500.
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
        // Reached only with a valid envelope, so stray datagrams cannot keep the link alive,
        // though they use up the pass's limit.
        lastRxMs = now;
        ++valid;
        if (onDatagram)
            onDatagram (receiveBuffer.data(), (size_t) n);
    }
    return valid;
}

bool UdpLink::isSendReady (double now, uint64_t token, int port) const noexcept
{
    // With the last datagram at 20000 ms, the link counts as alive up to, but not at, 26000.
    const bool alive = lastRxMs > 0.0 && now - lastRxMs < aliveForMs;
    return socket != nullptr && token != 0 && port >= 1 && alive && ! udpHost.empty();
}

bool UdpLink::write (int port, const uint8_t* bytes, size_t length)
{
    // True means the system took the bytes, not that they arrived.
    return socket != nullptr && ! udpHost.empty() && socket->write (udpHost, port, bytes, (int) length) > 0;
}
