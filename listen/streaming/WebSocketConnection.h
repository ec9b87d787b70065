// The session's one WebSocket connection to the relay. Two transports behind one interface:
// our own RFC 6455 client over a TCP socket (with OpenSSL for wss when chosen), and the
// library wss client (MacWssClient) that carries wss when available. Every call comes from
// the streaming thread; no locks. Receiving is polled and never blocks when nothing is ready.
#pragma once

#include "MacWssClient.h"
#include "StreamConfig.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct bio_st BIO;

namespace ws_client {

class WebSocketConnection
{
public:
    using CancelTest = std::function<bool()>;

    static constexpr uint64_t maxFrameBytes = 1048576;
    static constexpr int handshakeLimitBytes = 8192;

    // wss goes to the library client when it is available; false keeps it on our own TLS.
    explicit WebSocketConnection (bool nativeForWss = MacWssClient::isNativeWebSocketAvailable());
    ~WebSocketConnection();

    WebSocketConnection (const WebSocketConnection&) = delete;
    WebSocketConnection& operator= (const WebSocketConnection&) = delete;

    // path: resource with its query, already escaped.
    bool connect (const ParsedWsUrl& url, const std::string& path, std::string& error, int timeoutMs,
                  const CancelTest& cancelled);
    bool isOpen() const;
    bool sendText (const std::string& utf8);
    bool sendBinary (const void* data, size_t size);
    bool sendPong (const std::vector<uint8_t>& payload);
    // 1 frame, 0 nothing ready now, -1 broken or closed.
    int pollFrame (uint8_t& opcode, std::vector<uint8_t>& payload);
    // Own client: waits up to timeoutMs until the connection, or extraFd when it is not -1, has
    // bytes to read: 1 readable, 0 time-out, -1 cannot tell (library client, no connection).
    int waitReadable (double timeoutMs, int extraFd);
    void close();

    bool usesNativeTransport() const { return nativeActive; }

    // Own client.
    bool sendFrame (uint8_t opcode, const void* data, size_t size);
    static std::array<uint8_t, 20> computeSha1 (const std::string& text);

private:
    int readBytes (uint8_t* dst, int maxBytes);
    bool readExact (uint8_t* dst, size_t length, int timeoutMs);
    bool writeAll (const void* data, size_t size);
    bool startLegacyTls (const std::string& host, int timeoutMs, const CancelTest& cancelled, std::string& error);
    static int tlsReadFunc (BIO* bio, char* out, int length);
    static int tlsWriteFunc (BIO* bio, const char* in, int length);
    bool tlsHasBuffered() const;
    bool socketConnected() const;
    int rawFd() const;
    // Ends the stream without a close frame (it is out of step or gone).
    void abandon();
    void releaseTls();

    const bool nativeForWss;
    std::unique_ptr<MacWssClient> nativeClient;
    bool nativeActive = false;
    SSL_CTX* tlsContext = nullptr;
    SSL* tls = nullptr;
    std::unique_ptr<juce::StreamingSocket> socket;
    bool open = false;
};

} // namespace ws_client
