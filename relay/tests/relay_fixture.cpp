/*
 * Starts the relay program as a child process on a free loopback port and talks to it over real
 * sockets. A started relay has a thread that collects its stderr; the process must end before that
 * thread can be joined, and the log is searched for sanitizer reports last. The HTTP helpers open
 * one connection per call, while the WebSocket client keeps one open and buffers incoming bytes
 * until a whole frame is there. Timeouts are turned into a fixed deadline first, so slow or
 * trickling data cannot stretch a wait.
 */
#include "relay_fixture.h"

#include "beast_conn_stream.h"
#include "net_conn.h"
#include "public_urls.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace relay_test {

namespace http = boost::beast::http;
using clock = std::chrono::steady_clock;

namespace {

// Port 0 lets the kernel choose a free port. The socket is bound but not listening, and the caller
// must close it.
int bindLoopback (int type, int port)
{
    const int fd = ::socket (AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons (static_cast<uint16_t> (port));
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (::bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof a) != 0)
    {
        ::close (fd);
        return -1;
    }
    return fd;
}

int connectLoopback (int port)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons (static_cast<uint16_t> (port));
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (::connect (fd, reinterpret_cast<sockaddr*> (&a), sizeof a) != 0)
    {
        ::close (fd);
        return -1;
    }
    // Sends small writes at once; otherwise the kernel may hold back a short frame until earlier
    // data is acknowledged.
    int one = 1;
    ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

void writeAllFd (int fd, std::span<const uint8_t> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size())
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error. Without it SIGPIPE
        // would end the whole test program.
        const ssize_t n = ::send (fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // the relay may close first; the test sees that on reading
        done += static_cast<std::size_t> (n);
    }
}

// A pid of -1 means that no process was started, and there is then nothing to close or wait for.
struct spawnedChild
{
    pid_t pid = -1;
    int stderrFd = -1;
};

// Everything that allocates memory is done before the fork. The test program has other threads,
// and one of them could hold the allocator's lock at that moment, which would then stay locked in
// the child.
spawnedChild spawnRelay (const std::vector<std::string>& args, const envList& env)
{
    std::vector<std::string> envStrings;
    // Inherited TOVEL_ settings are dropped so the developer's environment cannot change a test,
    // and so are names that env sets anew. The comparison includes the equals sign: an entry for
    // PATH replaces PATH= but leaves PATHEXT= alone.
    for (char** e = environ; *e; ++e)
        if (std::strncmp (*e, "TOVEL_", 6) != 0 && std::none_of (env.begin(), env.end(), [&] (const auto& kv) {
                return std::strncmp (*e, (kv.first + "=").c_str(), kv.first.size() + 1) == 0;
            }))
            envStrings.emplace_back (*e);
    for (const auto& [k, v] : env) envStrings.push_back (k + "=" + v);
    const std::string bin = relayBinary();
    std::vector<char*> argv { const_cast<char*> (bin.c_str()) };
    for (const auto& a : args) argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);
    std::vector<char*> envp;
    // The pointers are taken only once the list is complete, since a growing vector moves its
    // strings and would leave them dangling.
    for (auto& s : envStrings) envp.push_back (s.data());
    envp.push_back (nullptr);

    int pipeFds[2];
    // Both ends close on exec, but the copy that dup2 makes on stderr does not inherit that flag,
    // so the relay keeps just that one.
    if (::pipe2 (pipeFds, O_CLOEXEC) != 0) return {};
    // The death signal set in the child is tied to the thread that forks here, so that thread must
    // live as long as the relay. If execve fails the child exits with 127, which the caller sees
    // as a process that ended early, not as a failed spawn.
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        // A relay never outlives the test that started it.
        ::prctl (PR_SET_PDEATHSIG, SIGKILL);
        ::dup2 (pipeFds[1], STDERR_FILENO);
        const int devnull = ::open ("/dev/null", O_RDWR);
        if (devnull >= 0)
        {
            ::dup2 (devnull, STDIN_FILENO);
            ::dup2 (devnull, STDOUT_FILENO);
        }
        // The test's own client sockets stay with the test: a relay holding a copy would keep a
        // closed client's connection open.
        ::close_range (3, ~0U, 0);
        ::execve (argv[0], argv.data(), envp.data());
        ::_exit (127);
    }
    ::close (pipeFds[1]);
    // The parent's write end is already closed here. If it stayed open, reading would never reach
    // the end of the stream after the relay exits.
    if (pid < 0)
    {
        ::close (pipeFds[0]);
        return {};
    }
    return { pid, pipeFds[0] };
}

} // namespace

// TOVEL_RELAY_UNDER_TEST names another build of the program (benchmarks compare two builds).
std::string relayBinary()
{
    const char* other = std::getenv ("TOVEL_RELAY_UNDER_TEST");
    // A variable that is set but empty counts as unset.
    return other && *other ? std::string (other) : std::string (TOVEL_RELAY_BINARY);
}

// Holds a port that is bound but never listens, so connections to it are refused for as long as
// the object lives and no other program can take the number.
refusedPort::refusedPort()
{
    fd = bindLoopback (SOCK_STREAM, 0); // without SO_REUSEADDR: every other bind is kept off
    sockaddr_in a {};
    socklen_t len = sizeof a;
    if (fd < 0 || ::getsockname (fd, reinterpret_cast<sockaddr*> (&a), &len) != 0)
        throw std::runtime_error ("no loopback port to hold");
    port = ntohs (a.sin_port);
}

refusedPort::~refusedPort() { ::close (fd); }

// Finds a number that is free for TCP and UDP alike, and returns 0 after 50 failed attempts. Both
// sockets are closed before returning, so another program can still take the port;
// relayProcess::start copes by trying again.
int freePort()
{
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        const int tcp = bindLoopback (SOCK_STREAM, 0);
        if (tcp < 0) continue;
        sockaddr_in a {};
        socklen_t len = sizeof a;
        ::getsockname (tcp, reinterpret_cast<sockaddr*> (&a), &len);
        const int port = ntohs (a.sin_port);
        // The TCP socket is still open at this point, so the number is held for both protocols at
        // the same moment.
        const int udp = bindLoopback (SOCK_DGRAM, port);
        ::close (tcp);
        if (udp < 0) continue;
        ::close (udp);
        return port;
    }
    return 0;
}

// Runs the relay until it ends by itself or the timeout is over, and returns what it wrote to
// stderr together with how it ended.
runResult runRelayToEnd (const std::vector<std::string>& args, const envList& env, std::chrono::milliseconds timeout)
{
    runResult out;
    const auto child = spawnRelay (args, env);
    if (child.pid < 0) return out;
    const auto deadline = clock::now() + timeout;
    char buf[4096];
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - clock::now()).count();
        if (left <= 0) break;
        pollfd p { child.stderrFd, POLLIN, 0 };
        if (::poll (&p, 1, static_cast<int> (left)) <= 0) break;
        const ssize_t n = ::read (child.stderrFd, buf, sizeof buf);
        // Zero means that the last write end is closed, which normally happens when the relay
        // exits.
        if (n <= 0) break;
        out.stderrText.append (buf, static_cast<std::size_t> (n));
    }
    ::close (child.stderrFd);
    // The pipe ends a moment before the process can be waited for.
    int status = 0;
    bool ended = false;
    while (! (ended = ::waitpid (child.pid, &status, WNOHANG) == child.pid) && clock::now() < deadline)
        std::this_thread::sleep_for (5ms);
    // A relay that is still running is killed and then waited for, so no zombie remains. The
    // result keeps its default exit fields, with the stderr text gathered so far.
    if (! ended)
    {
        ::kill (child.pid, SIGKILL);
        ::waitpid (child.pid, &status, 0);
        return out;
    }
    out.exited = WIFEXITED (status);
    // Exit code 2 gives exited true, status 2 and signal 0; an abort gives exited false, status -1
    // and the signal's number.
    out.exitStatus = out.exited ? WEXITSTATUS (status) : -1;
    out.termSignal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
    return out;
}

bool relayProcess::spawn (const std::vector<std::string>& args, const envList& env)
{
    const auto child = spawnRelay (args, env);
    if (child.pid < 0) return false;
    pid_ = child.pid;
    stderrFd_ = child.stderrFd;
    // The pipe has to be drained all the time, because a relay that fills it would block while
    // writing its log. The thread uses stderrFd_, so that is set before the start and closed only
    // after the join.
    stderrReader_ = std::thread ([this] {
        char buf[4096];
        for (;;)
        {
            const ssize_t n = ::read (stderrFd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            // Taken after the blocking read, so readers of the log never wait for the relay to
            // write something.
            std::lock_guard lock (logMu_);
            log_.append (buf, static_cast<std::size_t> (n));
        }
    });
    return true;
}

// Each of up to five attempts takes a new port. The relay counts as started once it accepts a TCP
// connection. After the last failure the test is marked failed and null is returned, so callers
// must check.
std::unique_ptr<relayProcess> relayProcess::start (options opts)
{
    std::string lastLog;
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        std::unique_ptr<relayProcess> p (new relayProcess());
        p->port_ = freePort();
        if (p->port_ == 0) continue;
        // Runs once per attempt, so it must bear being called again with another port.
        if (opts.beforeStart) opts.beforeStart (p->port_);
        const std::string addr = "127.0.0.1:" + std::to_string (p->port_);
        std::vector<std::string> args;
        // A fresh copy for each attempt; otherwise the addresses of failed attempts would pile up
        // in it.
        envList env = opts.env;
        if (opts.addrFromEnvironment) env.emplace_back ("TOVEL_LISTEN_ADDR", addr);
        else args = { "-addr", addr };
        args.insert (args.end(), opts.extraArgs.begin(), opts.extraArgs.end());
        if (! p->spawn (args, env)) continue;
        // Sanitized builds start slowly.
        const auto deadline = clock::now() + 30s;
        // A relay that exits, for instance because its port was taken, ends the wait at once
        // instead of using up the 30 seconds.
        while (clock::now() < deadline && p->running())
        {
            const int fd = connectLoopback (p->port_);
            if (fd >= 0)
            {
                ::close (fd);
                return p;
            }
            std::this_thread::sleep_for (20ms);
        }
        // Saved now because p is destroyed at the end of this round, and its log with it.
        lastLog = p->stderrText();
        // Another program took the port between the check and the start: try another one.
    }
    ADD_FAILURE() << "the relay did not start; its last log:\n"
                  << lastLog;
    return nullptr;
}

relayProcess::~relayProcess()
{
    // The order matters: ending the process closes the write end of the pipe, which lets the
    // reader thread finish. Only then does the join return, may the descriptor be closed, and is
    // the log complete enough to search.
    stop();
    if (stderrReader_.joinable()) stderrReader_.join();
    if (stderrFd_ >= 0) ::close (stderrFd_);
    // Under a sanitizer the program is instrumented too: its reports fail the tests that ran it.
    const std::string log = stderrText();
    for (const char* report : { "WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "runtime error:",
                                "ERROR: LeakSanitizer" })
        if (log.find (report) != std::string::npos) ADD_FAILURE() << "the relay reported:\n"
                                                                  << log;
}

std::string relayProcess::stderrText() const
{
    // Returns a copy made under the lock, since the reader thread may append at any time.
    std::lock_guard lock (logMu_);
    return log_;
}

// Searches the whole log from the start, so a line written before the call also matches. The text
// is checked before the clock, so even a zero timeout looks once.
bool relayProcess::waitForLog (std::string_view needle, std::chrono::milliseconds timeout) const
{
    const auto deadline = clock::now() + timeout;
    for (;;)
    {
        if (stderrText().find (needle) != std::string::npos) return true;
        if (clock::now() >= deadline) return false;
        std::this_thread::sleep_for (10ms);
    }
}

bool relayProcess::running()
{
    // A process can be waited for only once. Without the stored status a second waitpid would
    // fail, and that would read as still running.
    if (waitStatus_) return false;
    int status = 0;
    if (::waitpid (pid_, &status, WNOHANG) == pid_)
    {
        waitStatus_ = status;
        return false;
    }
    return true;
}

// Returns the status as waitpid reports it, not the exit code: a relay that exits with 1 gives 256
// on Linux. May be called again after the end, and then returns the same value without sending a
// signal.
int relayProcess::stop (std::chrono::milliseconds timeout)
{
    if (! running()) return waitStatus_.value_or (0);
    ::kill (pid_, SIGTERM);
    const auto deadline = clock::now() + timeout;
    while (clock::now() < deadline)
    {
        if (! running()) return *waitStatus_;
        std::this_thread::sleep_for (10ms);
    }
    ::kill (pid_, SIGKILL);
    int status = 0;
    ::waitpid (pid_, &status, 0);
    // Stored so that the stop in the destructor does not signal a pid that has been released and
    // may belong to another process.
    waitStatus_ = status;
    ADD_FAILURE() << "the relay did not end on SIGTERM";
    return status;
}

// Names are stored in lower case, so the argument must be too. A missing header and an empty one
// both give an empty string.
std::string httpReply::header (const std::string& lowerName) const
{
    const auto it = headers.find (lowerName);
    return it == headers.end() ? std::string() : it->second;
}

namespace {

template <class Body>
httpReply toReply (const http::response<Body>& res)
{
    httpReply out;
    out.status = static_cast<int> (res.result_int());
    for (const auto& f : res)
    {
        std::string name (f.name_string());
        // Header names ignore case, hence one spelling for lookups. The inner cast matters because
        // tolower is undefined for negative char values.
        for (auto& c : name) c = static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
        out.headers.emplace (name, std::string (f.value()));
    }
    return out;
}

} // namespace

// Sends the request exactly as given, so a test can also send a malformed one. On a failed
// connection, a timeout or an answer that does not parse, the reply keeps its default values.
httpReply httpExchange (int port, const std::string& rawRequest, std::chrono::milliseconds timeout)
{
    httpReply out;
    const int fd = connectLoopback (port);
    if (fd < 0) return out;
    writeAllFd (fd, bytesOf (rawRequest));
    relay::netConn conn (fd);
    relay::beastConnStream stream (conn);
    stream.readDeadline = relay::relayClock::now() + timeout;
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Raises the parser's limit to 16 MiB; a longer body ends in an error and thus in an empty
    // reply.
    parser.body_limit (16u << 20);
    boost::system::error_code ec;
    http::read (stream, buffer, parser, ec);
    if (ec) return out;
    out = toReply (parser.get());
    out.body = parser.get().body();
    return out;
}

httpReply httpGet (int port, const std::string& target, const std::vector<std::string>& extraHeaderLines)
{
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string (port) + "\r\n";
    for (const auto& line : extraHeaderLines) req += line + "\r\n";
    // Asks the relay to close afterwards, as the connection is not used again. The extra lines are
    // passed without their line ends, which the loop above adds.
    req += "Connection: close\r\n\r\n";
    return httpExchange (port, req);
}

// Collects the bytes as they come until the relay closes or the time is up. If the relay keeps the
// connection open, the call lasts the whole timeout and still returns what arrived.
std::string rawExchange (int port, const std::string& bytes, std::chrono::milliseconds timeout)
{
    std::string out;
    const int fd = connectLoopback (port);
    if (fd < 0) return out;
    writeAllFd (fd, bytesOf (bytes));
    const auto deadline = clock::now() + timeout;
    char buf[65536];
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - clock::now()).count();
        if (left <= 0) break;
        pollfd p { fd, POLLIN, 0 };
        if (::poll (&p, 1, static_cast<int> (left)) <= 0) break;
        const ssize_t n = ::recv (fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append (buf, static_cast<std::size_t> (n));
    }
    ::close (fd);
    return out;
}

// Uses Beast's own WebSocket client, which checks the relay's accept value itself, as a second
// opinion beside the hand-written client below. Nothing is read after the handshake, so true means
// that both messages were written, not that the relay acted on them.
bool standardClientUpgrade (int port, const std::string& target, std::string& err)
{
    namespace websocket = boost::beast::websocket;
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket sock (io);
    boost::system::error_code ec;
    sock.connect ({ boost::asio::ip::make_address ("127.0.0.1"), static_cast<unsigned short> (port) }, ec);
    if (ec)
    {
        err = "connect: " + ec.message();
        return false;
    }
    // The stream only refers to the socket, so the socket has to be declared first and outlive it.
    websocket::stream<boost::asio::ip::tcp::socket&> ws (sock);
    ws.handshake ("127.0.0.1:" + std::to_string (port), target, ec);
    if (ec)
    {
        err = "handshake: " + ec.message();
        return false;
    }
    ws.text (true);
    ws.write (boost::asio::buffer (std::string ("hello")), ec);
    if (! ec)
    {
        ws.binary (true);
        // Four letters are set and the other 20 bytes are zero.
        const uint8_t media[24] = { 'K', 'V', 'X', '1' };
        ws.write (boost::asio::buffer (media), ec);
    }
    if (ec)
    {
        err = "write: " + ec.message();
        return false;
    }
    return true;
}

std::vector<uint8_t> bytesOf (std::string_view text) { return { text.begin(), text.end() }; }

// Builds one frame byte by byte so that tests can also make wrong ones: unmasked, unfinished, or
// with a lengthOverride that announces more or less than the payload holds. The form of the length
// field follows the announced length.
std::vector<uint8_t> clientFrame (uint8_t opcode, std::span<const uint8_t> payload, bool masked, bool fin,
                                  std::optional<uint64_t> lengthOverride)
{
    // A fixed key makes the same input give the same bytes on each run.
    static constexpr uint8_t kMask[4] = { 0x37, 0xfa, 0x21, 0x3d };
    const uint64_t len = lengthOverride.value_or (payload.size());
    std::vector<uint8_t> out;
    out.push_back (static_cast<uint8_t> ((fin ? 0x80 : 0) | (opcode & 0x0F)));
    const uint8_t maskBit = masked ? 0x80 : 0;
    // Up to 125 fits into the second byte. Up to 65535 takes the marker 126 and two bytes, high
    // byte first, so 300 becomes 126, 0x01, 0x2C. Anything longer takes 127 and eight bytes.
    if (len <= 125)
    {
        out.push_back (static_cast<uint8_t> (maskBit | len));
    }
    else if (len <= 65535)
    {
        out.push_back (maskBit | 126);
        out.push_back (static_cast<uint8_t> (len >> 8));
        out.push_back (static_cast<uint8_t> (len));
    }
    else
    {
        out.push_back (maskBit | 127);
        for (int i = 7; i >= 0; --i) out.push_back (static_cast<uint8_t> (len >> (8 * i)));
    }
    if (masked) out.insert (out.end(), kMask, kMask + 4);
    for (std::size_t i = 0; i < payload.size(); ++i)
        out.push_back (masked ? static_cast<uint8_t> (payload[i] ^ kMask[i & 3]) : payload[i]);
    return out;
}

// Does the upgrade by hand and returns null if it is refused, with the refusal in reply. The bytes
// of sameWrite go out together with the request, so the relay may receive the first frames in the
// same read as the header.
std::unique_ptr<wsTestClient> wsTestClient::connect (int port, const std::string& target, httpReply* reply,
                                                     std::span<const uint8_t> sameWrite)
{
    const int fd = connectLoopback (port);
    if (fd < 0) return nullptr;
    std::unique_ptr<wsTestClient> c (new wsTestClient());
    // From here on the client owns the socket, so the early returns below close it through the
    // destructor.
    c->fd_ = fd;
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string (port) + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                                                                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    auto bytes = bytesOf (req);
    bytes.insert (bytes.end(), sameWrite.begin(), sameWrite.end());
    writeAllFd (fd, bytes);

    // Read the answer's header byte by byte so no frame byte is taken with it.
    std::string head;
    const auto deadline = clock::now() + 5s;
    while (head.find ("\r\n\r\n") == std::string::npos)
    {
        // An early close or a timeout leaves the header incomplete; a status other than 101 then
        // leads to the refusal branch.
        if (! c->fill (1, deadline)) break;
        head += static_cast<char> (c->in_[0]);
        c->in_.clear();
    }
    httpReply r;
    // In "HTTP/1.1 403 Forbidden" the code starts at offset 9. The size check keeps substr within
    // the text.
    if (head.size() > 12) r.status = std::atoi (head.substr (9, 3).c_str());
    std::size_t pos = head.find ("\r\n");
    // pos stands on the line end before the next header line. The blank line that closes the
    // header has no colon and is skipped, after which nothing is left and the loop stops.
    while (pos != std::string::npos && pos + 2 < head.size())
    {
        const auto next = head.find ("\r\n", pos + 2);
        const std::string line = head.substr (pos + 2, next - pos - 2);
        if (const auto colon = line.find (':'); colon != std::string::npos)
        {
            std::string name = line.substr (0, colon);
            for (auto& ch : name) ch = static_cast<char> (std::tolower (static_cast<unsigned char> (ch)));
            std::string value = line.substr (colon + 1);
            while (! value.empty() && value.front() == ' ') value.erase (0, 1);
            r.headers.emplace (name, value);
        }
        pos = next;
    }
    if (r.status != 101)
    {
        // Read the rest of a refusal so the caller can look at its body.
        const auto cl = r.header ("content-length");
        // Without a content-length the body is taken as empty, as waiting for more could use up
        // the rest of the deadline.
        const std::size_t n = cl.empty() ? 0 : static_cast<std::size_t> (std::stoul (cl));
        if (c->fill (n, deadline)) r.body.assign (c->in_.begin(), c->in_.begin() + static_cast<std::ptrdiff_t> (n));
        if (reply) *reply = r;
        return nullptr;
    }
    c->acceptHeader = r.header ("sec-websocket-accept");
    if (reply) *reply = r;
    return c;
}

wsTestClient::~wsTestClient()
{
    if (fd_ >= 0) ::close (fd_);
}

// Waits until in_ holds at least n bytes. False means timeout, error or a closed connection; bytes
// that did arrive stay in in_, so a later call goes on from there.
bool wsTestClient::fill (std::size_t n, clock::time_point deadline)
{
    uint8_t buf[65536];
    while (in_.size() < n)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - clock::now()).count();
        if (left <= 0) return false;
        pollfd p { fd_, POLLIN, 0 };
        const int r = ::poll (&p, 1, static_cast<int> (left));
        if (r <= 0)
        {
            if (r < 0 && errno == EINTR) continue;
            return false;
        }
        // Never reads past n. connect depends on this: it asks for one byte at a time so that
        // frames behind the header stay in the socket.
        const ssize_t got = ::recv (fd_, buf, std::min (sizeof buf, n - in_.size()), 0);
        if (got <= 0) return false;
        in_.insert (in_.end(), buf, buf + got);
    }
    return true;
}

void wsTestClient::sendRaw (std::span<const uint8_t> bytes) { writeAllFd (fd_, bytes); }

void wsTestClient::sendFrame (uint8_t opcode, std::span<const uint8_t> payload, bool masked, bool fin)
{
    sendRaw (clientFrame (opcode, payload, masked, fin));
}

// Nothing is removed from in_ until the whole frame is there, so after a timeout in mid-frame the
// next call can pick it up again. The opcode may already be set when false is returned.
bool wsTestClient::readFrame (uint8_t& opcode, std::vector<uint8_t>& payload, std::chrono::milliseconds timeout)
{
    const auto deadline = clock::now() + timeout;
    if (! fill (2, deadline)) return false;
    opcode = in_[0] & 0x0F;
    uint64_t len = in_[1] & 0x7F;
    std::size_t head = 2;
    if (len == 126)
    {
        head = 4;
        if (! fill (head, deadline)) return false;
        // High byte first: 0x01, 0x2C gives 300.
        len = (uint64_t { in_[2] } << 8) | in_[3];
    }
    else if (len == 127)
    {
        head = 10;
        if (! fill (head, deadline)) return false;
        len = 0;
        for (int i = 2; i < 10; ++i) len = (len << 8) | in_[static_cast<std::size_t> (i)];
    }
    // The 64 MiB bound is checked before waiting, so a nonsense length fails at once instead of
    // filling memory.
    if (len > (64u << 20) || ! fill (head + len, deadline)) return false;
    payload.assign (in_.begin() + static_cast<std::ptrdiff_t> (head), in_.begin() + static_cast<std::ptrdiff_t> (head + len));
    // Removes this frame and keeps anything behind it for the next call.
    in_.erase (in_.begin(), in_.begin() + static_cast<std::ptrdiff_t> (head + len));
    return true;
}

// Reads and throws away what still arrives, so frames not yet read are lost. A reset counts as
// closed just like a normal end.
bool wsTestClient::waitClosed (std::chrono::milliseconds timeout)
{
    const auto deadline = clock::now() + timeout;
    uint8_t buf[65536];
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - clock::now()).count();
        if (left <= 0) return false;
        pollfd p { fd_, POLLIN, 0 };
        const int r = ::poll (&p, 1, static_cast<int> (left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        const ssize_t got = ::recv (fd_, buf, sizeof buf, 0);
        if (got <= 0) return true; // end of stream or reset
    }
}

// Fits a relay without rooms or a tunnel. Without a publicUrl the detected IPv6 address is
// expected in its place, and a listenPort of 0 means that the listening port equals udpPort.
std::string expectedHealthz (int udpPort, bool udp, std::optional<std::string> publicUrl, int listenPort)
{
    // The address fields are this machine's, found by the same scans the relay runs.
    const std::string addr = "127.0.0.1:" + std::to_string (listenPort ? listenPort : udpPort);
    const std::string ipv6 = relay::detectPublicBaseURL (addr);
    // Compared as exact text, so key order and the final line break are part of the expectation.
    return std::string (R"({"ipv6Url":")") + ipv6 + R"(","lanUrl":")" + relay::detectLANBaseURL (addr) + R"(","ok":true,"publicUrl":")" + publicUrl.value_or (ipv6) + R"(","rooms":0,"talkback":true,"tunnelUrl":"","udp":)" + (udp ? "true" : "false") + ",\"udpPort\":" + std::to_string (udpPort) + ",\"version\":\"0.6.5\"}\n";
}

std::string expectedEmptyRoom (const std::string& room, int udpPort, bool udp)
{
    // The room name is inserted as it is, so it must not contain characters that JSON would
    // escape.
    return std::string (R"({"e2ee":false,"expiresAtUnix":0,"listeners":0,"live":false,"maxListeners":0,)") + R"("requiresKey":false,"room":")" + room + R"(","talkback":true,"talkbackListeners":0,"udp":)" + (udp ? "true" : "false") + ",\"udpPort\":" + std::to_string (udpPort) + ",\"version\":\"0.6.5\",\"watermark\":false}\n";
}

} // namespace relay_test
