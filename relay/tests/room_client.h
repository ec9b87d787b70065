// A room member for end-to-end tests: a WebSocket client of the real relay that keeps every
// JSON message and binary frame it reads, so a test can wait for one kind and look back.
#pragma once

#include "relay_fixture.h"

#include <deque>
#include <nlohmann/json.hpp>
#include <optional>

namespace relay_test {

class roomClient
{
public:
    // Connects to target ("/ws/listen?room=..."); null (and a failed assertion) when not upgraded.
    static std::unique_ptr<roomClient> open (int port, const std::string& target);

    // The next JSON message of that type (earlier unread ones first); nullopt on time-out or close.
    std::optional<nlohmann::json> next (const std::string& type, std::chrono::milliseconds timeout = 3s);
    // True when no message of that type arrives within the time.
    bool none (const std::string& type, std::chrono::milliseconds quiet = 300ms);
    // The next binary frame.
    std::optional<std::vector<uint8_t>> nextBinary (std::chrono::milliseconds timeout = 3s);
    // Reads until the relay ends the connection: the close frame's code and reason, or code 0
    // when the stream ended without one (the relay answers a client's close by closing).
    std::optional<std::pair<int, std::string>> closed (std::chrono::milliseconds timeout = 8s);
    // Every JSON text read so far, in order.
    const std::vector<std::string>& allTexts() const { return texts_; }

    void sendJSON (const nlohmann::json& value);
    void sendText (const std::string& text);
    void sendBinary (std::span<const uint8_t> bytes);
    void sendClose();
    wsTestClient& ws() { return *ws_; }

private:
    // Reads one frame into the buffers; false on time-out or end.
    bool pump (std::chrono::steady_clock::time_point deadline);
    std::unique_ptr<wsTestClient> ws_;
    std::deque<nlohmann::json> json_;
    std::deque<std::vector<uint8_t>> binary_;
    std::vector<std::string> texts_;
    std::optional<std::pair<int, std::string>> close_;
};

// A UDP socket on a loopback address (127.0.0.1 unless told) with an ephemeral port.
class udpTestClient
{
public:
    explicit udpTestClient (const char* bindIP = "127.0.0.1");
    ~udpTestClient();
    udpTestClient (const udpTestClient&) = delete;
    udpTestClient& operator= (const udpTestClient&) = delete;
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void sendTo (int port, std::span<const uint8_t> bytes);
    // The next datagram within the time.
    std::optional<std::vector<uint8_t>> receive (std::chrono::milliseconds timeout = 2s);

private:
    int fd_ = -1;
};

// The 16 hexadecimal digits of a "udpToken" key read back as the number.
uint64_t parseToken (const nlohmann::json& message);

// The room's authentication token for a password, computed as clients compute it.
std::string authToken (const std::string& room, const std::string& secret);

} // namespace relay_test
