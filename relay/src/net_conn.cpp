/*
 * Moves bytes over a non-blocking TCP socket by trying the system call first and polling only when
 * it would block. Reads and writes share one pattern: check shut_, call, retry on EINTR, wait on
 * EAGAIN, and otherwise report a status with a text. shutdownBoth sets shut_ from another task,
 * which turns the resulting end of stream or error into closed. connReader sits on top of readSome
 * and hands out bytes already buffered before asking the socket for more.
 */
#include "net_conn.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace relay {
namespace {

constexpr const char* kClosedText = "use of closed network connection";
constexpr const char* kTimeoutText = "i/o timeout";

// Milliseconds until the deadline for poll: -1 without one, at least 1 before it, 0 after it.
int pollTimeout (relayClock::time_point deadline)
{
    if (deadline == kNoDeadline) return -1;
    const auto now = relayClock::now();
    if (now >= deadline) return 0;
    // Rounded up, since 0.3 ms left would otherwise become 0 and end the wait before the deadline.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds> (deadline - now).count();
    return ms > 1'000'000'000 ? 1'000'000'000 : static_cast<int> (ms);
}

// Waits for the events; true when ready (or in error, which the next call reports).
bool waitFor (int fd, short events, relayClock::time_point deadline)
{
    for (;;)
    {
        pollfd p { fd, events, 0 };
        const int r = ::poll (&p, 1, pollTimeout (deadline));
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return true;
    }
}

} // namespace

std::string socketErrorText (const char* op, int errnum)
{
    return std::string (op) + ": " + std::strerror (errnum);
}

netConn::netConn (int fd) : fd_ (fd)
{
    const int flags = ::fcntl (fd_, F_GETFL, 0);
    if (flags >= 0) ::fcntl (fd_, F_SETFL, flags | O_NONBLOCK);
}

netConn::~netConn()
{
    if (fd_ >= 0) ::close (fd_);
}

// The recv comes before any wait, so bytes already queued are returned even when the deadline has
// passed. n must be above 0: recv with a zero length returns 0, which is taken here for the end of
// the stream.
std::size_t netConn::readSome (uint8_t* dst, std::size_t n, relayClock::time_point deadline, ioStatus& status,
                               std::string& err)
{
    for (;;)
    {
        if (shut_.load())
        {
            status = ioStatus::closed;
            err = kClosedText;
            return 0;
        }
        const ssize_t r = ::recv (fd_, dst, n, 0);
        if (r > 0)
        {
            status = ioStatus::ok;
            return static_cast<std::size_t> (r);
        }
        if (r == 0)
        {
            // recv also returns 0 after our own shutdownBoth, so shut_ tells a local close from
            // the peer's end of stream.
            status = shut_.load() ? ioStatus::closed : ioStatus::eof;
            err = status == ioStatus::closed ? kClosedText : "EOF";
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
        {
            status = shut_.load() ? ioStatus::closed : ioStatus::failed;
            err = status == ioStatus::closed ? std::string (kClosedText) : socketErrorText ("read", errno);
            return 0;
        }
        if (! waitFor (fd_, POLLIN, deadline))
        {
            status = ioStatus::timeout;
            err = kTimeoutText;
            return 0;
        }
    }
}

bool netConn::writeAll (std::span<const uint8_t> data, relayClock::time_point deadline, ioStatus& status,
                        std::string& err)
{
    std::size_t done = 0;
    while (done < data.size())
    {
        if (shut_.load())
        {
            status = ioStatus::closed;
            err = kClosedText;
            return false;
        }
        // MSG_NOSIGNAL makes a write to a broken connection fail with EPIPE instead of raising
        // SIGPIPE, which by default ends the process.
        const ssize_t r = ::send (fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (r >= 0)
        {
            done += static_cast<std::size_t> (r);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
        {
            status = shut_.load() ? ioStatus::closed : ioStatus::failed;
            err = status == ioStatus::closed ? std::string (kClosedText) : socketErrorText ("write", errno);
            return false;
        }
        if (! waitFor (fd_, POLLOUT, deadline))
        {
            status = ioStatus::timeout;
            err = kTimeoutText;
            return false;
        }
    }
    status = ioStatus::ok;
    return true;
}

long netConn::writeNow (std::span<const iovec> pieces, ioStatus& status, std::string& err)
{
    for (;;)
    {
        if (shut_.load())
        {
            status = ioStatus::closed;
            err = kClosedText;
            return -1;
        }
        msghdr msg {};
        msg.msg_iov = const_cast<iovec*> (pieces.data());
        // sendmsg rejects more than IOV_MAX pieces, so a longer list goes out in part and
        // writeAllV sends the rest in later rounds.
        msg.msg_iovlen = std::min<std::size_t> (pieces.size(), IOV_MAX);
        const ssize_t r = ::sendmsg (fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r >= 0)
        {
            status = ioStatus::ok;
            return static_cast<long> (r);
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
        {
            status = ioStatus::ok;
            return 0;
        }
        status = shut_.load() ? ioStatus::closed : ioStatus::failed;
        err = status == ioStatus::closed ? std::string (kClosedText) : socketErrorText ("write", errno);
        return -1;
    }
}

// Pieces fully written are dropped, and one partly written is advanced in place, changing the
// caller's array. With lengths 5 and 10 and n = 7, the 5 is dropped, the 10 moves on by 2 to leave
// 8, and 7 is returned. If n exceeds the total, the span ends empty and the total is returned.
std::size_t consumeIovecs (std::span<iovec>& pieces, std::size_t n)
{
    std::size_t left = n;
    while (! pieces.empty() && left >= pieces.front().iov_len)
    {
        left -= pieces.front().iov_len;
        pieces = pieces.subspan (1);
    }
    if (! pieces.empty() && left > 0)
    {
        pieces.front().iov_base = static_cast<uint8_t*> (pieces.front().iov_base) + left;
        pieces.front().iov_len -= left;
        left = 0;
    }
    return n - left;
}

bool netConn::writeAllV (std::span<iovec> pieces, relayClock::time_point deadline, ioStatus& status,
                         std::string& err)
{
    for (;;)
    {
        while (! pieces.empty() && pieces.front().iov_len == 0) pieces = pieces.subspan (1);
        if (pieces.empty())
        {
            status = ioStatus::ok;
            return true;
        }
        const long r = writeNow (pieces, status, err);
        if (r < 0) return false;
        if (r > 0)
        {
            consumeIovecs (pieces, static_cast<std::size_t> (r));
            continue;
        }
        // With empty pieces stripped above, a result of 0 means a full socket, so waiting for
        // POLLOUT is the way on.
        if (! waitFor (fd_, POLLOUT, deadline))
        {
            status = ioStatus::timeout;
            err = kTimeoutText;
            return false;
        }
    }
}

bool netConn::waitReadable (relayClock::time_point deadline)
{
    return waitFor (fd_, POLLIN, deadline);
}

void netConn::setNoDelay()
{
    int one = 1;
    ::setsockopt (fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void netConn::shutdownBoth()
{
    // The flag is set before the shutdown, so a task woken by it already finds shut_ true;
    // exchange lets only the first caller reach the system call.
    if (! shut_.exchange (true)) ::shutdown (fd_, SHUT_RDWR);
}

// buf_ is declared before end_ and so is initialised first; end_ therefore counts the bytes handed
// over, which are served before any read.
connReader::connReader (netConn& conn, std::vector<uint8_t> buffered)
    : conn_ (conn), buf_ (std::move (buffered)), end_ (buf_.size()) {}

bool connReader::readFull (uint8_t* dst, std::size_t n, std::string& err)
{
    std::size_t got = 0;
    while (got < n)
    {
        if (pos_ < end_)
        {
            const std::size_t take = std::min (n - got, end_ - pos_);
            std::memcpy (dst + got, buf_.data() + pos_, take);
            pos_ += take;
            got += take;
            continue;
        }
        ioStatus st {};
        std::size_t r = 0;
        // For example, wanting 6000 bytes with 100 buffered copies the 100, then reads up to 5900
        // directly; once fewer than 4096 are missing, reads go through buf_.
        if (n - got >= kReadBufferSize)
        {
            // Large payloads go straight into their destination.
            r = conn_.readSome (dst + got, n - got, kNoDeadline, st, err);
            got += r;
        }
        else
        {
            if (buf_.size() != kReadBufferSize)
            {
                // Reached only when the buffered bytes are used up, so resizing loses nothing
                // unread.
                buf_.resize (kReadBufferSize);
                buf_.shrink_to_fit();
            }
            pos_ = 0;
            end_ = r = conn_.readSome (buf_.data(), buf_.size(), kNoDeadline, st, err);
        }
        if (r == 0)
        {
            // A stream ending before the first byte keeps the text EOF; one ending after part of
            // the n bytes, say 2 of 4, becomes unexpected EOF.
            if (st == ioStatus::eof && got > 0) err = "unexpected EOF";
            return false;
        }
    }
    return true;
}

} // namespace relay
