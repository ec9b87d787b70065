// The UDP media socket, bound on the listen address's port number beside the HTTP server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <sys/socket.h>

namespace relay {

class relayHub;

// One receiver of a fan-out over UDP: where to, and the token its envelope carries.
struct udpTarget
{
    sockaddr_storage addr;
    socklen_t len = 0;
    uint64_t token = 0;
};

// A bound UDP socket; sends from several tasks at once are fine.
class udpSocket
{
public:
    explicit udpSocket (int fd) : fd_ (fd) {}
    ~udpSocket();
    udpSocket (const udpSocket&) = delete;
    udpSocket& operator= (const udpSocket&) = delete;

    // Blocks for the next datagram; -1 on a read error.
    long receiveFrom (uint8_t* buf, std::size_t size, sockaddr_storage& from, socklen_t& fromLen);
    void sendTo (std::span<const uint8_t> data, const sockaddr_storage& to, socklen_t toLen);
    // The 16-byte envelope head with each target's token in bytes 8..15, then the body, to
    // every target; a few system calls for the whole list. Errors are ignored.
    void sendEnvelopes (const uint8_t* head16, std::span<const uint8_t> body, std::span<const udpTarget> targets);
    int fd() const { return fd_; }

private:
    int fd_;
};

inline constexpr int kUDPSocketBufferBytes = 4 * 1024 * 1024;

// Binds the media socket, records it in the hub and starts its reader task. False with err.
bool startUDPServer (relayHub& hub, const std::string& listenAddr, std::string& err);

// The reader task: one for the process, until a read error.
void readUDPLoop (relayHub& hub, std::shared_ptr<udpSocket> socket);

} // namespace relay
