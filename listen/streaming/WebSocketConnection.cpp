/*
 * Runs one WebSocket client connection over either of two transports: the library client, or its
 * own framing over a TCP socket, with OpenSSL on top for wss. connect() opens the transport and
 * does the HTTP upgrade; after that pollFrame() takes incoming frames apart and sendFrame() builds
 * outgoing ones. Their bytes go through readExact() and writeAll(), which work on plain or TLS
 * data depending on whether tls is set. nativeActive routes calls to the library client, and open
 * says that the handshake finished. A failure in the middle of a frame ends in abandon(), since
 * the byte stream cannot be realigned; close() is the orderly end.
 */
#include "WebSocketConnection.h"

#include "E2ee.h"
#include "HostResolver.h"
#include "RelayUrl.h"
#include "TlsClientSetup.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace ws_client {

namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time cannot stretch or cut a time-out.
int64_t msSince (Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start).count();
}

// 1 ready, 0 not within the time, -1 error.
int waitFd (int fd, bool forWrite, int timeoutMs)
{
    // poll() ignores a negative descriptor and would just sit out the time, so a missing socket is
    // reported as an error here.
    if (fd < 0)
        return -1;
    pollfd p { fd, (short) (forWrite ? POLLOUT : POLLIN), 0 };
    for (;;)
    {
        // An interrupted poll starts again with the full timeoutMs. A hang-up or socket error also
        // gives r > 0, so "ready" means that the next read or write has something to report, not
        // that it will succeed.
        const int r = ::poll (&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        return r > 0 ? 1 : 0;
    }
}

void randomBytes (uint8_t* out, size_t n)
{
    if (RAND_bytes (out, (int) n) != 1)
    {
        // The system source failed; fall back to JUCE's, which is still fine for a masking key.
        juce::Random r;
        for (size_t i = 0; i < n; ++i)
            out[i] = (uint8_t) r.nextInt (256);
    }
}

// The method table is built on the first call and shared by all connections for the life of the
// process. Later calls get that same table whatever functions they pass, which works because
// startLegacyTls() passes the same pair each time.
BIO_METHOD* socketBioMethod (int (*readFn) (BIO*, char*, int), int (*writeFn) (BIO*, const char*, int))
{
    static BIO_METHOD* method = [&] {
        BIO_METHOD* m = BIO_meth_new (BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tovel-ws-socket");
        BIO_meth_set_read (m, readFn);
        BIO_meth_set_write (m, writeFn);
        // OpenSSL flushes the BIO during the handshake and takes a result of 0 or less as a
        // failure, so flush has to answer 1 although nothing is buffered here.
        BIO_meth_set_ctrl (m, [] (BIO*, int cmd, long, void*) -> long { return cmd == BIO_CTRL_FLUSH ? 1 : 0; });
        return m;
    }();
    return method;
}

// The fixed string that RFC 6455 has the server append to the client's key before hashing;
// connect() does the same to know which answer to expect.
constexpr const char* acceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

} // namespace

WebSocketConnection::WebSocketConnection (bool nativeForWssIn) : nativeForWss (nativeForWssIn) {}

WebSocketConnection::~WebSocketConnection()
{
    // Has to run before the members go: it may still send a close frame through the socket, and
    // the TLS BIO holds a pointer to this object.
    close();
    socket.reset();
    nativeClient.reset();
}

std::array<uint8_t, 20> WebSocketConnection::computeSha1 (const std::string& text)
{
    std::array<uint8_t, 20> digest {};
    SHA1 (reinterpret_cast<const unsigned char*> (text.data()), text.size(), digest.data());
    return digest;
}

int WebSocketConnection::rawFd() const
{
    return socket != nullptr ? socket->getRawSocketHandle() : -1;
}

bool WebSocketConnection::socketConnected() const
{
    return socket != nullptr && socket->isConnected() && rawFd() >= 0;
}

// Bytes that OpenSSL has already decrypted no longer make the socket readable, so a poll alone
// would miss them. The frame reading code asks this before it waits.
bool WebSocketConnection::tlsHasBuffered() const
{
    return tls != nullptr && SSL_pending (tls) > 0;
}

bool WebSocketConnection::isOpen() const
{
    if (! open)
        return false;
    if (nativeActive)
        return nativeClient != nullptr && nativeClient->isConnected();
    return socketConnected();
}

bool WebSocketConnection::connect (const ParsedWsUrl& url, const std::string& path, std::string& error,
                                   int timeoutMs, const CancelTest& cancelled)
{
    // Ends any earlier connection first, so that no old TLS state or nativeActive flag decides how
    // the new one is read and written.
    close();
    error.clear();

    if (! url.ok)
    {
        error = "Invalid relay server URL";
        return false;
    }

    const std::string reachText = "Unable to reach " + url.host + ":" + std::to_string (url.port);

    if (url.secure && nativeForWss)
    {
        std::string authority = relay_url::bracketHost (url.host);
        // 443 is the wss default and is left out; port 8443, for example, gives "host:8443".
        if (url.port != 443)
            authority += ":" + std::to_string (url.port);
        if (nativeClient == nullptr)
            nativeClient = std::make_unique<MacWssClient>();
        std::string nativeError;
        // The library client does its own TLS and upgrade, so success here skips all the socket
        // work below. It gets a fixed 8000 ms; timeoutMs bounds the own client's lookup and
        // connect.
        if (nativeClient->connect ("wss://" + authority + path, 8000, nativeError, cancelled))
        {
            nativeActive = true;
            open = true;
            return true;
        }
        error = ! nativeError.empty() ? nativeError : reachText;
        close();
        return false;
    }

    // The name is looked up first, so that a close can stop a slow lookup; the socket then
    // connects to an address, which needs none.
    const auto lookupStart = Clock::now();
    const auto addresses = host_resolver::resolve (url.host, AF_UNSPEC, timeoutMs, cancelled);
    bool connected = false;
    for (const auto& address : addresses)
    {
        if (cancelled && cancelled())
            break;
        // The lookup and the addresses tried before count against one budget, but each try still
        // gets at least 250 ms: with timeoutMs 5000 and 4900 ms spent, the next address gets 250,
        // not 100.
        const auto spent = (int) msSince (lookupStart);
        socket = std::make_unique<juce::StreamingSocket>();
        if (socket->connect (address, url.port, std::max (timeoutMs - spent, 250)))
        {
            connected = true;
            break;
        }
        socket->close();
    }
    if (! connected)
    {
        error = reachText;
        if (socket != nullptr)
            socket->close();
        return false;
    }

    const int fd = rawFd();
    // TCP_NODELAY keeps small frames from being held back to be merged with later data.
    const int one = 1, bufferBytes = 262144;
    ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt (fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
    ::setsockopt (fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    // Bounds the blocking send() of the plain path. The TLS path sends with MSG_DONTWAIT, so
    // writeAll() counts its own 3000 ms there.
    timeval sendTimeout { 3, 0 };
    ::setsockopt (fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    // No SIGPIPE: every send passes MSG_NOSIGNAL.

    if (url.secure && ! startLegacyTls (url.host, timeoutMs, cancelled, error))
    {
        // TLS is already released at this point, so this only shuts the socket. No close frame
        // goes out on this or the later failure paths, because open is still false.
        close();
        return false;
    }

    uint8_t keyBytes[16];
    randomBytes (keyBytes, sizeof keyBytes);
    const std::string key = stream_protocol::e2ee::base64Encode (keyBytes, sizeof keyBytes);

    std::string hostHeader = relay_url::bracketHost (url.host);
    // The port is named only when it is not the scheme's default: ws on 8080 sends "host:8080",
    // wss on 443 just "host".
    if (url.port != (url.secure ? 443 : 80))
        hostHeader += ":" + std::to_string (url.port);

    const std::string request = "GET " + path + " HTTP/1.1\r\n"
                                                "Host: "
                                + hostHeader + "\r\n"
                                               "Upgrade: websocket\r\n"
                                               "Connection: Upgrade\r\n"
                                               "Sec-WebSocket-Key: "
                                + key + "\r\n"
                                        "Sec-WebSocket-Version: 13\r\n"
                                        "User-Agent: TovelListen/0.1\r\n\r\n";
    if (! writeAll (request.data(), request.size()))
    {
        error = "WebSocket handshake write failed";
        close();
        return false;
    }

    // One byte at a time so that a frame sent right behind the answer stays unread.
    std::string answer;
    const auto start = Clock::now();
    // Stops after 3 s or once the answer has passed 8192 bytes, so a server that never finishes
    // its headers can neither hold the thread nor grow the string without end.
    while (msSince (start) < 3000 && (int) answer.size() <= handshakeLimitBytes)
    {
        // Only a time-out loops back to the clock check; after a wait error, readBytes() decides
        // what happened.
        if (! tlsHasBuffered() && waitFd (rawFd(), false, 50) == 0)
            continue;
        uint8_t byte = 0;
        const int n = readBytes (&byte, 1);
        if (n < 0)
        {
            error = "Server closed connection during handshake";
            close();
            return false;
        }
        if (n == 0)
            continue;
        answer.push_back ((char) byte);
        // The blank line ends the headers. Whatever follows is already frame data and is left for
        // pollFrame().
        if (answer.size() >= 4 && answer.compare (answer.size() - 4, 4, "\r\n\r\n") == 0)
        {
            const std::string statusLine = answer.substr (0, answer.find ("\r\n"));
            if (statusLine.find ("101") == std::string::npos)
            {
                error = "Handshake rejected: " + statusLine;
                close();
                return false;
            }
            // The 20-byte digest becomes 28 base64 characters. Since it depends on this
            // connection's random key, a canned or cached 101 answer does not match.
            const auto digest = computeSha1 (key + acceptGuid);
            const std::string expected = stream_protocol::e2ee::base64Encode (digest.data(), digest.size());
            if (answer.find (expected) == std::string::npos)
            {
                error = "Invalid Sec-WebSocket-Accept from server";
                close();
                return false;
            }
            open = true;
            return true;
        }
    }

    error = "WebSocket handshake timed out";
    close();
    return false;
}

// Runs the TLS handshake over the socket that is already connected. Each failure path sets error
// and releases TLS, so tls stays non-null only on success; that pointer is what later makes
// readBytes() and writeAll() use TLS.
bool WebSocketConnection::startLegacyTls (const std::string& host, int timeoutMs, const CancelTest& cancelled,
                                          std::string& error)
{
    tlsContext = tls_client::createContext();
    if (tlsContext == nullptr || (tls = SSL_new (tlsContext)) == nullptr)
    {
        error = "Unable to create TLS context";
        releaseTls();
        return false;
    }

    BIO* bio = BIO_new (socketBioMethod (&tlsReadFunc, &tlsWriteFunc));
    if (bio == nullptr)
    {
        error = "TLS configuration failed";
        releaseTls();
        return false;
    }
    // The callbacks get only the BIO and find the connection through this pointer. A custom BIO
    // also starts uninitialised, and OpenSSL refuses to read or write through it until init is
    // set.
    BIO_set_data (bio, this);
    BIO_set_init (bio, 1);
    // One BIO serves both directions and now belongs to tls, so it must not be freed separately.
    SSL_set_bio (tls, bio, bio);
    SSL_set_connect_state (tls);

    // Must come before the first SSL_do_handshake(), because the server name travels in the first
    // handshake message.
    if (! tls_client::configurePeer (tls, host))
    {
        error = "TLS SNI configuration failed";
        releaseTls();
        return false;
    }

    const auto start = Clock::now();
    // The handshake gets at least 4 s: a timeoutMs of 2000 becomes 4000, while 6000 stays 6000.
    const int limitMs = std::max (timeoutMs, 4000);
    for (;;)
    {
        if (cancelled && cancelled())
        {
            error = "Connection cancelled";
            releaseTls();
            return false;
        }
        // SSL_get_error() also looks at the thread's error queue, so an entry left by an earlier
        // call could turn a plain "want read" into a failure. The same clearing precedes the other
        // TLS calls.
        ERR_clear_error();
        const int r = SSL_do_handshake (tls);
        if (r == 1)
            return true;
        const int status = SSL_get_error (tls, r);
        if (status == SSL_ERROR_WANT_READ || status == SSL_ERROR_WANT_WRITE)
        {
            if (msSince (start) >= limitMs)
            {
                error = "TLS handshake timed out";
                releaseTls();
                return false;
            }
            // Waits in the direction TLS asks for. The short 25 ms step brings the loop back to
            // the cancel test and the time limit.
            waitFd (rawFd(), status == SSL_ERROR_WANT_WRITE, 25);
            continue;
        }
        error = "TLS handshake failed (" + std::to_string (status) + ")";
        if (const std::string why = tls_client::verifyFailureText (tls); ! why.empty())
            error += ": " + why;
        releaseTls();
        return false;
    }
}

int WebSocketConnection::tlsReadFunc (BIO* bio, char* out, int length)
{
    auto* self = static_cast<WebSocketConnection*> (BIO_get_data (bio));
    BIO_clear_retry_flags (bio);
    for (;;)
    {
        const ssize_t n = ::recv (self->rawFd(), out, (size_t) length, MSG_DONTWAIT);
        if (n > 0)
            return (int) n;
        if (n == 0)
            return 0; // peer closed
        if (errno == EINTR)
            continue;
        // The retry flag makes OpenSSL report SSL_ERROR_WANT_READ; without it the -1 would count
        // as a fatal transport error.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            BIO_set_retry_read (bio);
        return -1;
    }
}

int WebSocketConnection::tlsWriteFunc (BIO* bio, const char* in, int length)
{
    auto* self = static_cast<WebSocketConnection*> (BIO_get_data (bio));
    BIO_clear_retry_flags (bio);
    for (;;)
    {
        // Never blocks, so a full send buffer surfaces as "want write" and the caller can keep its
        // own time limit. MSG_NOSIGNAL turns a send to a closed peer into an error instead of a
        // SIGPIPE.
        const ssize_t n = ::send (self->rawFd(), in, (size_t) length, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0)
            return (int) n;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            BIO_set_retry_write (bio);
        return -1;
    }
}

// Clears both pointers after freeing, so it can be called repeatedly and with only the context
// created. Afterwards tls is null, which readBytes() and writeAll() read as a plain connection.
void WebSocketConnection::releaseTls()
{
    if (tls != nullptr)
        SSL_free (tls); // frees the BIO too
    tls = nullptr;
    if (tlsContext != nullptr)
        SSL_CTX_free (tlsContext);
    tlsContext = nullptr;
}

// Returns the number of bytes read, 0 when nothing is there yet, or -1 when the connection has
// ended or failed. It does not wait; readExact() and connect() do the waiting.
int WebSocketConnection::readBytes (uint8_t* dst, int maxBytes)
{
    if (! socketConnected())
        return -1;
    if (tls != nullptr)
    {
        ERR_clear_error();
        const int n = SSL_read (tls, dst, maxBytes);
        if (n > 0)
            return n;
        const int status = SSL_get_error (tls, n);
        // TLS may need to write before it can go on reading, so both "want" results mean "nothing
        // yet".
        return status == SSL_ERROR_WANT_READ || status == SSL_ERROR_WANT_WRITE ? 0 : -1;
    }
    for (;;)
    {
        const ssize_t n = ::recv (rawFd(), dst, (size_t) maxBytes, MSG_DONTWAIT);
        if (n > 0)
            return (int) n;
        // recv() gives 0 when the peer has closed. That becomes -1, because 0 means "try again" to
        // the callers.
        if (n == 0)
            return -1;
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return -1;
    }
}

// Collects exactly length bytes or fails. The time limit is checked only when a read brings
// nothing, so data that keeps flowing may take longer than timeoutMs. On failure, bytes already
// taken are gone from the stream, which is why pollFrame() abandons the connection.
bool WebSocketConnection::readExact (uint8_t* dst, size_t length, int timeoutMs)
{
    const auto start = Clock::now();
    size_t done = 0;
    while (done < length)
    {
        const int chunk = (int) std::min<size_t> (length - done, 1 << 20);
        const int n = readBytes (dst + done, chunk);
        if (n < 0)
            return false;
        if (n > 0)
        {
            done += (size_t) n;
            continue;
        }
        if (msSince (start) >= timeoutMs)
            return false;
        // With decrypted bytes pending, a poll could wait for traffic that is not needed, so the
        // loop reads again at once.
        if (! tlsHasBuffered())
            waitFd (rawFd(), false, 20);
    }
    return true;
}

bool WebSocketConnection::writeAll (const void* data, size_t size)
{
    if (! socketConnected())
        return false;
    const auto* p = static_cast<const uint8_t*> (data);
    size_t done = 0;
    if (tls == nullptr)
    {
        while (done < size)
        {
            const ssize_t n = ::send (rawFd(), p + done, size - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false; // includes the 3 s send time-out
            done += (size_t) n;
        }
        return true;
    }

    const auto start = Clock::now();
    while (done < size)
    {
        ERR_clear_error();
        // After a "want" result OpenSSL expects the same write to be repeated. That holds here
        // because done, and with it the pointer and length, moves only on success.
        const int n = SSL_write (tls, p + done, (int) std::min<size_t> (size - done, 1 << 30));
        if (n > 0)
        {
            done += (size_t) n;
            continue;
        }
        const int status = SSL_get_error (tls, n);
        // The 3000 ms cover the whole call but are tested only when a write makes no progress.
        if ((status != SSL_ERROR_WANT_WRITE && status != SSL_ERROR_WANT_READ) || msSince (start) >= 3000)
            return false;
        waitFd (rawFd(), status == SSL_ERROR_WANT_WRITE, 20);
    }
    return true;
}

bool WebSocketConnection::sendFrame (uint8_t opcode, const void* data, size_t size)
{
    if (! socketConnected())
        return false;

    std::vector<uint8_t> frame;
    // 14 is the largest header: 2 bytes, 8 of extended length and 4 of mask.
    frame.reserve (size + 14);
    // 0x80 marks a complete, unfragmented message; a text frame therefore starts with 0x81.
    frame.push_back ((uint8_t) (0x80 | (opcode & 0x0F)));
    // Uses the shortest of the three length forms, with bit 0x80 of the second byte saying that a
    // mask follows. 5 bytes give 0x85; 300 bytes give 0xFE 0x01 0x2C; from 65536 on, 0xFF and
    // eight bytes, highest first.
    if (size <= 125)
    {
        frame.push_back ((uint8_t) (0x80 | size));
    }
    else if (size <= 65535)
    {
        frame.push_back (0xFE);
        frame.push_back ((uint8_t) (size >> 8));
        frame.push_back ((uint8_t) size);
    }
    else
    {
        frame.push_back (0xFF);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back ((uint8_t) ((uint64_t) size >> shift));
    }
    uint8_t mask[4];
    // RFC 6455 requires a client to mask each frame with a fresh key; payload byte i is XORed with
    // mask byte i mod 4. With size 0 the loop does not run, so close() may pass a null pointer.
    randomBytes (mask, 4);
    frame.insert (frame.end(), mask, mask + 4);
    const auto* p = static_cast<const uint8_t*> (data);
    for (size_t i = 0; i < size; ++i)
        frame.push_back ((uint8_t) (p[i] ^ mask[i & 3]));
    return writeAll (frame.data(), frame.size());
}

bool WebSocketConnection::sendText (const std::string& utf8)
{
    if (nativeActive)
        return nativeClient->sendText (utf8);
    return open && sendFrame (1, utf8.data(), utf8.size());
}

bool WebSocketConnection::sendBinary (const void* data, size_t size)
{
    if (nativeActive)
        return nativeClient->sendBinary (data, size);
    return open && sendFrame (2, data, size);
}

bool WebSocketConnection::sendPong (const std::vector<uint8_t>& payload)
{
    if (nativeActive)
        return nativeClient->sendPong (payload);
    return open && sendFrame (10, payload.data(), payload.size());
}

int WebSocketConnection::waitReadable (double timeoutMs, int extraFd)
{
    // The library client offers no descriptor to poll here, so its user gets -1 and has to pace
    // itself in another way.
    if (nativeActive || ! open || ! socketConnected())
        return -1;
    if (tlsHasBuffered())
        return 1;
    pollfd fds[2] = { { rawFd(), POLLIN, 0 }, { extraFd, POLLIN, 0 } };
    // Keeps fractions of a millisecond, which poll() could not: 2.5 ms becomes 2500 us, so 0 s and
    // 2500000 ns. A negative time counts as 0.
    const auto us = (long) std::max (0.0, timeoutMs * 1000.0);
    const timespec limit { us / 1000000, (us % 1000000) * 1000 };
    const int r = ::ppoll (fds, extraFd >= 0 ? 2 : 1, &limit, nullptr);
    // A signal counts as a time-out, so the caller may come back earlier than asked.
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    return r > 0 ? 1 : 0;
}

// Returns 0 without waiting if no frame has begun. Once one has, it is read to its end within the
// limits below, and any failure abandons the connection, as the next read would start in the
// middle of a frame.
int WebSocketConnection::pollFrame (uint8_t& opcode, std::vector<uint8_t>& payload)
{
    if (nativeActive)
        return nativeClient->pollFrame (opcode, payload);
    if (! open || ! socketConnected())
        return -1;
    if (! tlsHasBuffered())
    {
        const int ready = waitFd (rawFd(), false, 0);
        if (ready == 0)
            return 0;
        if (ready < 0)
        {
            abandon();
            return -1;
        }
        if (tls != nullptr)
        {
            // The socket may hold only TLS records without data (a session ticket, part of a
            // record): that is "nothing yet", not the start of a frame to wait a second for.
            uint8_t first = 0;
            ERR_clear_error();
            // Peeking makes OpenSSL process the waiting records but leaves the first data byte in
            // place for the header read below.
            const int n = SSL_peek (tls, &first, 1);
            if (n <= 0)
            {
                const int status = SSL_get_error (tls, n);
                if (status == SSL_ERROR_WANT_READ || status == SSL_ERROR_WANT_WRITE)
                    return 0;
                abandon();
                return -1;
            }
        }
    }

    uint8_t head[2];
    uint8_t ext[8];
    if (! readExact (head, 2, 1000))
    {
        abandon();
        return -1;
    }
    opcode = head[0] & 0x0F;
    // Values up to 125 are the length itself; 126 and 127 announce 2 or 8 further bytes, highest
    // first. 126 followed by 0x01 0x2C gives 1 * 256 + 44 = 300.
    uint64_t length = head[1] & 0x7F;
    const bool masked = (head[1] & 0x80) != 0;
    if (length == 126)
    {
        if (! readExact (ext, 2, 1000))
        {
            abandon();
            return -1;
        }
        length = ((uint64_t) ext[0] << 8) | ext[1];
    }
    else if (length == 127)
    {
        if (! readExact (ext, 8, 1000))
        {
            abandon();
            return -1;
        }
        length = 0;
        for (int i = 0; i < 8; ++i)
            length = (length << 8) | ext[i];
    }
    // Checked before the buffer is sized, so an announced length cannot make assign() allocate
    // more than 1 MiB.
    if (length > maxFrameBytes)
    {
        abandon();
        return -1;
    }
    uint8_t mask[4] {};
    if (masked && ! readExact (mask, 4, 1000))
    {
        abandon();
        return -1;
    }
    payload.assign ((size_t) length, 0);
    if (length == 0)
        return 1;
    if (! readExact (payload.data(), payload.size(), 1500))
    {
        // The caller's buffer is emptied so that a partly filled payload is not taken for a frame.
        payload.clear();
        abandon();
        return -1;
    }
    if (masked)
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] ^= mask[i & 3];
    return 1;
}

// Used when the stream is out of step or broken: TLS is dropped without a shutdown message and the
// socket closed. Since open is false, the next pollFrame() returns -1 and a later close() sends
// nothing.
void WebSocketConnection::abandon()
{
    open = false;
    releaseTls();
    if (socket != nullptr)
        socket->close();
}

void WebSocketConnection::close()
{
    if (nativeActive)
    {
        nativeActive = false;
        open = false;
        if (nativeClient != nullptr)
            nativeClient->close();
        return;
    }
    // The close frame needs TLS and the socket still in place, so it goes first. Its result is
    // ignored, as the connection ends either way.
    if (open && socketConnected())
        sendFrame (8, nullptr, 0);
    if (tls != nullptr)
    {
        // Called once, this sends the TLS closing message without waiting for the peer's reply.
        SSL_shutdown (tls);
        releaseTls();
    }
    open = false;
    if (socket != nullptr)
        socket->close();
}

} // namespace ws_client
