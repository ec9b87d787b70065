// The session's UDP path to the relay for one connection: an ephemeral socket towards the
// relay's first IPv4 address, the hello that registers it under the session's token every
// 1.5 s, the non-blocking receive of up to 64 datagrams per pass, and liveness (a valid
// datagram within 6 s). Media goes over UDP only while the link is send-ready.
//
// One instance belongs to the streaming thread.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class UdpLink
{
public:
    static constexpr double helloIntervalMs = 1500.0;
    static constexpr double aliveForMs = 6000.0;
    static constexpr int maxDatagramsPerPass = 64;

    // Resolves the host (IPv4 only) and binds an ephemeral socket. False: no UDP for this
    // connection, the session runs over the WebSocket alone.
    bool open (const std::string& host);
    void close();
    bool isBound() const noexcept { return socket != nullptr; }
    const std::string& relayAddress() const noexcept { return udpHost; }
    int socketFd() const { return socket != nullptr ? socket->getRawSocketHandle() : -1; }

    // Hello when due, then up to 64 datagrams to `onDatagram` (valid envelopes only, with the
    // token). Returns the number of valid datagrams.
    int pump (double nowMs, bool listenerRole, uint64_t token, int port,
              const std::function<void (const uint8_t*, size_t)>& onDatagram);

    bool isSendReady (double nowMs, uint64_t token, int port) const noexcept;
    bool write (int port, const uint8_t* bytes, size_t length);

    // A new connection starts with a hello at once and counts as not alive.
    void resetTimers() noexcept
    {
        lastHelloMs = 0.0;
        lastRxMs = 0.0;
    }

private:
    std::unique_ptr<juce::DatagramSocket> socket;
    std::string udpHost;
    double lastHelloMs = 0.0, lastRxMs = 0.0;
    std::vector<uint8_t> receiveBuffer = std::vector<uint8_t> (65536);
    std::vector<uint8_t> helloBytes;
};
