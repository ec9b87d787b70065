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

// A bound UDP socket; sends from several tasks at once are fine.
class udpSocket {
public:
    explicit udpSocket(int fd) : fd_(fd) {}
    ~udpSocket();
    udpSocket(const udpSocket&) = delete;
    udpSocket& operator=(const udpSocket&) = delete;

    // Blocks for the next datagram; -1 on a read error.
    long receiveFrom(uint8_t* buf, std::size_t size, sockaddr_storage& from, socklen_t& fromLen);
    void sendTo(std::span<const uint8_t> data, const sockaddr_storage& to, socklen_t toLen);
    int fd() const { return fd_; }

private:
    int fd_;
};

inline constexpr int kUDPSocketBufferBytes = 4 * 1024 * 1024;

// Binds the media socket, records it in the hub and starts its reader task. False with err.
bool startUDPServer(relayHub& hub, const std::string& listenAddr, std::string& err);

// The reader task: one for the process, until a read error.
void readUDPLoop(relayHub& hub, std::shared_ptr<udpSocket> socket);

} // namespace relay
