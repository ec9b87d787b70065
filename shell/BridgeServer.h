#pragma once

// The transport under an editor's page: an HTTP and WebSocket server on 127.0.0.1
// with an ephemeral port, answering only requests under a random token root with the
// right Host and Origin. No JUCE here and no Boost in this header, so that only
// BridgeServer.cpp pays for Beast.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tovel::shell {

struct HttpResource
{
    std::string body;
    std::string contentType;
};

class BridgeServer
{
public:
    struct Options
    {
        // Called on the server thread with the request path below the root ("/" for the
        // root itself, "/a/b.css?v=1" for root + "a/b.css?v=1"); must be thread-safe.
        std::function<std::optional<HttpResource> (const std::string& path)> resource;

        // A text message from the page, on the server thread.
        std::function<void (std::string message)> onMessage;

        // Served at root + bridgeScriptPath; every HTML page gets a tag loading it first.
        std::string bridgeScript;

        std::size_t maxIncomingMessageBytes = 4u << 20;
        std::size_t maxQueuedBytes = 64u << 20;
    };

    static constexpr const char* bridgeScriptPath = "__tovel__/bridge.js";
    static constexpr const char* webSocketPath = "__tovel__/ws";

    explicit BridgeServer (Options options);
    ~BridgeServer();

    BridgeServer (const BridgeServer&) = delete;
    BridgeServer& operator= (const BridgeServer&) = delete;

    // Binds 127.0.0.1 on a free port and starts the server thread.
    bool start (std::string& error);
    void stop();

    // "http://127.0.0.1:<port>/<token>/"; empty before start().
    std::string root() const;
    std::uint16_t port() const noexcept;
    const std::string& token() const noexcept;

    // Queues a text message for the connected page; thread-safe. Nothing is sent when
    // no page is connected; a message that would overfill the queue is dropped and counted.
    void send (std::string message);

    bool isPageConnected() const noexcept;
    std::uint64_t droppedMessages() const noexcept;

    struct Impl;

private:
    std::shared_ptr<Impl> impl;
};

// Puts a script tag for scriptUrl right after the opening <head> tag (or <html>, or
// at the very start), so that it runs before any of the page's own scripts.
std::string injectBridgeScriptTag (const std::string& html, const std::string& scriptUrl);

} // namespace tovel::shell
