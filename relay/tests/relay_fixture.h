// Test-side helpers for the relay: start the real binary on 127.0.0.1 with a free port, talk
// HTTP to it, and open WebSocket connections whose frames the test writes byte by byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

namespace relay_test {

using namespace std::chrono_literals;
using envList = std::vector<std::pair<std::string, std::string>>;

// Path of the relay program under test.
std::string relayBinary();

// A port that is free for both TCP and UDP on 127.0.0.1 at this moment.
int freePort();

// A loopback TCP port held bound and never listening, for "nothing answers there": connections
// are refused, and no other program of a parallel run can take the port meanwhile.
struct refusedPort
{
    refusedPort();
    ~refusedPort();
    refusedPort (const refusedPort&) = delete;
    refusedPort& operator= (const refusedPort&) = delete;
    int port = 0;

private:
    int fd = -1;
};

// Runs the relay to its end (for options that end it at once): exit status and standard error.
struct runResult
{
    bool exited = false;
    int exitStatus = -1;
    int termSignal = 0;
    std::string stderrText;
};
runResult runRelayToEnd (const std::vector<std::string>& args, const envList& env = {},
                         std::chrono::milliseconds timeout = 20s);

class relayProcess
{
public:
    struct options
    {
        std::vector<std::string> extraArgs; // after "-addr 127.0.0.1:<port>"
        envList env; // on top of an environment without TOVEL_* variables
        bool addrFromEnvironment = false; // give the address as TOVEL_LISTEN_ADDR instead of -addr
        std::function<void (int port)> beforeStart; // e.g. to occupy the UDP port first
    };

    // Starts the relay and waits until it accepts connections; retries on another port when the
    // chosen one was taken meanwhile. Fails the current test (and returns null) when it cannot.
    static std::unique_ptr<relayProcess> start (options opts);
    static std::unique_ptr<relayProcess> start() { return start (options {}); }
    ~relayProcess();

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string stderrText() const;
    // Waits until the text appears on its standard error.
    bool waitForLog (std::string_view needle, std::chrono::milliseconds timeout = 5s) const;
    // Whether the process is still running.
    bool running();
    // Sends SIGTERM and waits for the end; the wait status (as from waitpid).
    int stop (std::chrono::milliseconds timeout = 10s);

private:
    relayProcess() = default;
    bool spawn (const std::vector<std::string>& args, const envList& env);

    int port_ = 0;
    pid_t pid_ = -1;
    std::optional<int> waitStatus_;
    int stderrFd_ = -1;
    std::thread stderrReader_;
    mutable std::mutex logMu_;
    std::string log_;
};

struct httpReply
{
    int status = 0;
    std::multimap<std::string, std::string> headers; // names in lower case
    std::string body;
    std::string header (const std::string& lowerName) const;
};

// Sends the request text as it stands and reads one answer; status 0 when none came.
httpReply httpExchange (int port, const std::string& rawRequest, std::chrono::milliseconds timeout = 5s);
// GET with Host and the extra header lines.
httpReply httpGet (int port, const std::string& target, const std::vector<std::string>& extraHeaderLines = {});

// Sends the bytes and returns everything read until the relay closes (or the time-out).
std::string rawExchange (int port, const std::string& bytes, std::chrono::milliseconds timeout = 5s);

// A standard WebSocket client (the HTTP library's own) upgrades at target and sends one text
// and one binary message. False with err when any step fails.
bool standardClientUpgrade (int port, const std::string& target, std::string& err);

// A client frame; masked ones get a fixed masking key. lengthOverride announces another length.
std::vector<uint8_t> clientFrame (uint8_t opcode, std::span<const uint8_t> payload, bool masked = true, bool fin = true,
                                  std::optional<uint64_t> lengthOverride = std::nullopt);
std::vector<uint8_t> bytesOf (std::string_view text);

class wsTestClient
{
public:
    // Connects, sends an upgrade request for target (plus extra bytes in the same write), and
    // reads the answer. Null with the answer in *reply when it was not 101.
    static std::unique_ptr<wsTestClient> connect (int port, const std::string& target, httpReply* reply = nullptr,
                                                  std::span<const uint8_t> sameWrite = {});
    ~wsTestClient();

    void sendRaw (std::span<const uint8_t> bytes);
    void sendFrame (uint8_t opcode, std::span<const uint8_t> payload, bool masked = true, bool fin = true);
    // One server frame within the time; false on time-out or close.
    bool readFrame (uint8_t& opcode, std::vector<uint8_t>& payload, std::chrono::milliseconds timeout = 5s);
    // True when the relay ends the connection within the time (frames it sends are skipped).
    bool waitClosed (std::chrono::milliseconds timeout = 5s);
    std::string acceptHeader;
    int fd() const { return fd_; }

private:
    wsTestClient() = default;
    bool fill (std::size_t n, std::chrono::steady_clock::time_point deadline);
    int fd_ = -1;
    std::vector<uint8_t> in_;
};

// The relay's stable answer shapes.
// publicUrl nullopt: the one the relay detects (its IPv6 URL); listenPort 0: the same as udpPort.
std::string expectedHealthz (int udpPort, bool udp, std::optional<std::string> publicUrl = std::nullopt,
                             int listenPort = 0);
std::string expectedEmptyRoom (const std::string& room, int udpPort, bool udp = true);

} // namespace relay_test
