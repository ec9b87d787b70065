// One TCP connection of the relay. The socket is non-blocking underneath and every wait goes
// through poll, so each read or write can carry its own deadline and shutdownBoth() from any
// task wakes a task that is blocked on it. The descriptor itself is closed only when the last
// owner lets go, so a descriptor number is never reused under a task still using it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <sys/uio.h>
#include <vector>

namespace relay {

using relayClock = std::chrono::steady_clock;
inline constexpr relayClock::time_point kNoDeadline = relayClock::time_point::max();

enum class ioStatus
{
    ok,
    eof,
    timeout,
    closed,
    failed
};

class netConn
{
public:
    explicit netConn (int fd);
    ~netConn();
    netConn (const netConn&) = delete;
    netConn& operator= (const netConn&) = delete;

    // Reads what is there (at least one byte), waiting until the deadline. 0 with a status on failure.
    std::size_t readSome (uint8_t* dst, std::size_t n, relayClock::time_point deadline, ioStatus& status,
                          std::string& err);
    // Writes every byte before the deadline.
    bool writeAll (std::span<const uint8_t> data, relayClock::time_point deadline, ioStatus& status,
                   std::string& err);
    // Writes every byte of the pieces, in order, before the deadline. The pieces are used up.
    bool writeAllV (std::span<iovec> pieces, relayClock::time_point deadline, ioStatus& status, std::string& err);
    // One gathered write that never waits: bytes taken (possibly 0 when the socket is full),
    // or -1 with status and err on failure.
    long writeNow (std::span<const iovec> pieces, ioStatus& status, std::string& err);
    // Waits until data can be read or the deadline passes; false on time-out.
    bool waitReadable (relayClock::time_point deadline);

    void setNoDelay();
    // Ends both directions; pending and later reads and writes fail.
    void shutdownBoth();
    bool isShut() const { return shut_.load(); }
    int fd() const { return fd_; }

private:
    int fd_;
    std::atomic<bool> shut_ { false };
};

// The buffered reader over a connection: bytes that were read together with an HTTP request
// stay in front of what the socket delivers next.
class connReader
{
public:
    connReader (netConn& conn, std::vector<uint8_t> buffered);
    // Fills dst completely; false with err on a short read or a connection error.
    bool readFull (uint8_t* dst, std::size_t n, std::string& err);

private:
    static constexpr std::size_t kReadBufferSize = 4096;
    netConn& conn_;
    std::vector<uint8_t> buf_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

// "<op>: <reason>" texts for socket errors.
std::string socketErrorText (const char* op, int errnum);

// Takes n written bytes off the front of the pieces; returns how many it could take.
std::size_t consumeIovecs (std::span<iovec>& pieces, std::size_t n);

} // namespace relay
