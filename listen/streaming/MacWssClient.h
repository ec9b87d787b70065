// The library wss transport of the relay connection: a Boost.Beast WebSocket stream over
// OpenSSL, run on its own I/O thread. TLS, certificate checks, framing and ping answers are
// the library's; the streaming thread sees a polled, never-blocking receive queue. The I/O
// thread touches only the shared Impl, under its mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class MacWssClient
{
public:
    struct RxFrame
    {
        uint8_t opcode = 0; // 1 text, 2 binary, 8 close
        std::vector<uint8_t> payload;
    };

    static constexpr size_t maxQueuedFrames = 512;
    static constexpr size_t maxMessageBytes = 1048576;
    static constexpr int maxSendsInFlight = 32;

    MacWssClient() = default;
    ~MacWssClient();

    MacWssClient (const MacWssClient&) = delete;
    MacWssClient& operator= (const MacWssClient&) = delete;

    // Always available here: the library needs nothing from the system beyond OpenSSL.
    static bool isNativeWebSocketAvailable() { return true; }

    bool connect (const std::string& url, int timeoutMs, std::string& error, const std::function<bool()>& cancelled);
    bool isConnected() const;
    bool sendText (const std::string& utf8);
    bool sendBinary (const void* data, size_t size);
    bool sendPong (const std::vector<uint8_t>& payload); // the library answers pings itself
    int pollFrame (uint8_t& opcode, std::vector<uint8_t>& payload);
    void close();

    struct Impl;

private:
    std::shared_ptr<Impl> impl;
};
