// Server side of the WebSocket protocol: the upgrade handshake and `wsConn`, the framing layer
// every connection handler reads and writes through. One task reads; any task may write,
// each write being serialised by writeMu; close may come from any task at any time.
#pragma once

#include "http_request.h"
#include "ip_address.h"
#include "net_conn.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace relay {

namespace wsOpcode {
inline constexpr uint8_t continuation = 0;
inline constexpr uint8_t text = 1;
inline constexpr uint8_t binary = 2;
inline constexpr uint8_t close = 8;
inline constexpr uint8_t ping = 9;
inline constexpr uint8_t pong = 10;
} // namespace wsOpcode

// Bounds what one frame can make us allocate; exactly this much is still accepted.
inline constexpr uint64_t kMaxFramePayload = 2 * 1024 * 1024;
inline constexpr std::chrono::seconds kFrameWriteTimeout { 4 };
inline constexpr std::chrono::seconds kBatchWriteTimeout { 6 };

// Immutable once queued, so one payload can sit in the queues of many receivers.
using wsPayload = std::shared_ptr<const std::vector<uint8_t>>;

// One queued frame.
struct wsMessage
{
    uint8_t opcode = 0;
    wsPayload payload;

    static wsMessage make (uint8_t opcode, std::span<const uint8_t> bytes);
    static wsMessage text (std::string_view text);
    std::span<const uint8_t> bytes() const;
};

// base64(SHA-1(key + the protocol's GUID)).
std::string websocketAcceptValue (std::string_view key);

// Writes the header of a server frame (FIN set, never masked) into out; returns 2, 4 or 10.
std::size_t encodeFrameHeader (uint8_t opcode, uint64_t payloadLength, uint8_t out[10]);

class wsConn
{
public:
    // Over a connection taken from the HTTP server, with the bytes it had read ahead.
    wsConn (std::shared_ptr<netConn> conn, std::vector<uint8_t> buffered);
    wsConn (const wsConn&) = delete;
    wsConn& operator= (const wsConn&) = delete;

    // Reads one whole frame. FIN is ignored, so a continuation arrives as opcode 0.
    // Fails with "frame too large" past kMaxFramePayload, reading nothing more of it.
    bool readFrame (uint8_t& opcode, std::vector<uint8_t>& payload, std::string& err);

    bool isClosed() const;
    // One frame, flushed, within kFrameWriteTimeout.
    bool writeFrame (uint8_t opcode, std::span<const uint8_t> payload, std::string* err = nullptr);
    // All frames in order with one gathered write, within kBatchWriteTimeout; never split by
    // another write. Bytes left by writeFramesNow go first, also for an empty batch.
    bool writeFramesBatch (std::span<const wsMessage> frames, std::string* err = nullptr);

    enum class nowResult
    {
        written, // every frame is on its way
        busy, // another write holds the connection: nothing written, the frames are the caller's
        partial, // the socket was full: the rest is kept and goes first with the next blocking write
        failed, // closed or a write error (which sticks)
    };
    // The frames in order with one gathered write that never waits, for helpers that serve many
    // connections and must not stall on one.
    nowResult writeFramesNow (std::span<const wsMessage> frames);
    // The value as compact JSON in one text frame; nothing is written when it cannot be encoded.
    bool writeTextJSON (const nlohmann::json& value, std::string* err = nullptr);
    // A close frame (errors ignored), then close.
    void closeWithCode (uint16_t code, std::string_view reason);
    // Closes the connection once; wakes a task blocked reading or writing on it.
    void close();
    // The peer's IP address (without port); family 0 when it cannot be read.
    ipAddress remoteIP() const;

private:
    // Caller holds writeMu: any unfinished bytes, the frames, then the single frame unless its
    // opcode is 0xFF, all written before the deadline.
    bool writeLocked (std::span<const wsMessage> frames, std::span<const uint8_t> single, uint8_t singleOpcode,
                      relayClock::time_point deadline, std::string* err);

    std::shared_ptr<netConn> conn;
    connReader reader;
    std::mutex writeMu; // held for a whole frame or batch write
    // Under writeMu: bytes of frames a non-waiting write could not finish, and the error after
    // which the stream may hold half a frame, so nothing more may follow.
    std::vector<uint8_t> unfinished;
    std::string stickyErr;
    bool closed = false; // set once by close, never cleared
    mutable std::mutex closeMu;
};

// Checks the upgrade request, takes the connection over and answers 101. On failure the
// answer (426, 400 or 500) is already written and err says why.
std::shared_ptr<wsConn> upgradeWebSocket (httpResponseWriter& w, const httpRequest& r, std::string& err);

} // namespace relay
