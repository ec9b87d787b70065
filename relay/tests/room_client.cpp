#include "room_client.h"

#include <tovel_e2ee_labels.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace relay_test {

using clock = std::chrono::steady_clock;

std::unique_ptr<roomClient> roomClient::open (int port, const std::string& target)
{
    httpReply reply;
    auto ws = wsTestClient::connect (port, target, &reply);
    EXPECT_TRUE (ws) << target << " answered " << reply.status << " " << reply.body;
    if (! ws) return nullptr;
    std::unique_ptr<roomClient> c (new roomClient());
    c->ws_ = std::move (ws);
    return c;
}

bool roomClient::pump (clock::time_point deadline)
{
    if (close_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - clock::now());
    if (left.count() <= 0) return false;
    uint8_t opcode = 0;
    std::vector<uint8_t> payload;
    if (! ws_->readFrame (opcode, payload, left)) return false;
    if (opcode == 1)
    {
        std::string text (payload.begin(), payload.end());
        texts_.push_back (text);
        auto j = nlohmann::json::parse (text, nullptr, false);
        EXPECT_FALSE (j.is_discarded()) << text;
        json_.push_back (std::move (j));
    }
    else if (opcode == 2)
    {
        binary_.push_back (std::move (payload));
    }
    else if (opcode == 8)
    {
        const int code = payload.size() >= 2 ? (payload[0] << 8 | payload[1]) : 0;
        close_ = std::pair { code, std::string (payload.begin() + std::min<std::size_t> (2, payload.size()), payload.end()) };
    }
    return true;
}

std::optional<nlohmann::json> roomClient::next (const std::string& type, std::chrono::milliseconds timeout)
{
    const auto deadline = clock::now() + timeout;
    std::size_t scanned = 0;
    for (;;)
    {
        for (; scanned < json_.size(); ++scanned)
        {
            if (json_[scanned].value ("type", "") == type)
            {
                auto out = json_[scanned];
                json_.erase (json_.begin() + static_cast<std::ptrdiff_t> (scanned));
                return out;
            }
        }
        if (! pump (deadline)) return std::nullopt;
    }
}

bool roomClient::none (const std::string& type, std::chrono::milliseconds quiet) { return ! next (type, quiet); }

std::optional<std::vector<uint8_t>> roomClient::nextBinary (std::chrono::milliseconds timeout)
{
    const auto deadline = clock::now() + timeout;
    while (binary_.empty())
        if (! pump (deadline)) return std::nullopt;
    auto out = std::move (binary_.front());
    binary_.pop_front();
    return out;
}

std::optional<std::pair<int, std::string>> roomClient::closed (std::chrono::milliseconds timeout)
{
    const auto deadline = clock::now() + timeout;
    while (! close_)
    {
        if (pump (deadline)) continue;
        // A read that failed before its deadline met the end of the stream: closed without a frame.
        if (clock::now() + 5ms < deadline) return std::pair { 0, std::string() };
        return std::nullopt;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - clock::now());
    if (! ws_->waitClosed (std::max (left, std::chrono::milliseconds (1)))) return std::nullopt;
    return close_;
}

void roomClient::sendJSON (const nlohmann::json& value) { sendText (value.dump()); }
void roomClient::sendText (const std::string& text) { ws_->sendFrame (1, bytesOf (text)); }
void roomClient::sendBinary (std::span<const uint8_t> bytes) { ws_->sendFrame (2, bytes); }
void roomClient::sendClose() { ws_->sendFrame (8, std::vector<uint8_t> { 0x03, 0xE8 }); }

udpTestClient::udpTestClient (const char* bindIP)
{
    fd_ = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    ::inet_pton (AF_INET, bindIP, &a.sin_addr);
    if (fd_ >= 0 && ::bind (fd_, reinterpret_cast<sockaddr*> (&a), sizeof a) != 0)
    {
        ::close (fd_);
        fd_ = -1;
    }
    int size = 4 << 20;
    if (fd_ >= 0) ::setsockopt (fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

udpTestClient::~udpTestClient()
{
    if (fd_ >= 0) ::close (fd_);
}

void udpTestClient::sendTo (int port, std::span<const uint8_t> bytes)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons (static_cast<uint16_t> (port));
    ::inet_pton (AF_INET, "127.0.0.1", &a.sin_addr);
    ::sendto (fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*> (&a), sizeof a);
}

std::optional<std::vector<uint8_t>> udpTestClient::receive (std::chrono::milliseconds timeout)
{
    pollfd p { fd_, POLLIN, 0 };
    if (::poll (&p, 1, static_cast<int> (timeout.count())) <= 0) return std::nullopt;
    std::vector<uint8_t> buf (65536);
    const ssize_t n = ::recv (fd_, buf.data(), buf.size(), 0);
    if (n < 0) return std::nullopt;
    buf.resize (static_cast<std::size_t> (n));
    return buf;
}

uint64_t parseToken (const nlohmann::json& message)
{
    return std::stoull (message.value ("udpToken", "0"), nullptr, 16);
}

std::string authToken (const std::string& room, const std::string& secret)
{
    const std::string input = std::string (tovel_e2ee::kAuthLabel) + room + ":" + secret;
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest (input.data(), input.size(), d, &n, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out = "e2ee:";
    for (int i = 0; i < 16; ++i)
    {
        out += hex[d[i] >> 4];
        out += hex[d[i] & 15];
    }
    return out;
}

} // namespace relay_test
