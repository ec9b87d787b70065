// Both relay transports over real sockets on 127.0.0.1: the echo servers, scripted peers
// that answer badly, TLS with a certificate made at run time, and the relay program.
#include "SessionTestServers.h"

#include "RelayUrl.h"
#include "WebSocketConnection.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <chrono>
#include <cstdlib>
#include <poll.h>
#include <sys/socket.h>

using namespace session_test;
using ws_client::WebSocketConnection;
using Clock = std::chrono::steady_clock;

namespace {

ParsedWsUrl local (int port, bool secure = false, const std::string& host = "127.0.0.1")
{
    return relay_url::parseRelayUrl ((secure ? "wss://" : "ws://") + relay_url::bracketHost (host) + ":" + std::to_string (port));
}

// For calls that should end by success, error or time-out, not by the caller's wish.
const WebSocketConnection::CancelTest never = [] { return false; };

// Polls until a frame arrives or the connection ends; the poll result.
int waitFrame (WebSocketConnection& c, uint8_t& op, std::vector<uint8_t>& payload, int timeoutMs = 3000)
{
    // pollFrame gives 1 for a frame, 0 for nothing yet and -1 for an ended connection. The 0 is
    // swallowed here until the time is up, so a caller that gets 0 knows it was a time-out and not
    // a close.
    const auto end = Clock::now() + std::chrono::milliseconds (timeoutMs);
    while (Clock::now() < end)
    {
        const int r = c.pollFrame (op, payload);
        if (r != 0)
            return r;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return 0;
}

// Starts 7, 38, 69 and repeats every 256 bytes; the tests compare whole vectors, so size and
// content are both checked.
std::vector<uint8_t> pattern (size_t n)
{
    std::vector<uint8_t> v (n);
    for (size_t i = 0; i < n; ++i)
        v[i] = (uint8_t) (i * 31 + 7);
    return v;
}

// Builds one server-to-client frame: final, and unmasked as the protocol demands of servers.
// announced puts another length in the header than the payload has, which lets a test send a
// truncated or oversized frame without its data.
std::string serverFrame (uint8_t opcode, const std::string& payload, std::optional<uint64_t> announced = {})
{
    std::string f;
    f.push_back ((char) (0x80 | opcode));
    const uint64_t n = announced.value_or (payload.size());
    // The shortest length form is chosen, high byte first: 125 takes one byte, 300 becomes 126, 1,
    // 44, and 65536 becomes 127 followed by eight bytes.
    if (n <= 125)
        f.push_back ((char) n);
    else if (n <= 65535)
    {
        f.push_back ((char) 126);
        f.push_back ((char) (n >> 8));
        f.push_back ((char) n);
    }
    else
    {
        f.push_back ((char) 127);
        for (int s = 56; s >= 0; s -= 8)
            f.push_back ((char) (n >> s));
    }
    return f + payload;
}

// The accept value has to be worked out from the key in this client's request, so the head must be
// read before the answer can be built. The own client checks it and gives up on a wrong one.
std::string switching (const std::string& head)
{
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
           + ScriptedServer::acceptFor (head) + "\r\n\r\n";
}

// Reads and drops what the client sends without ever answering, so the client sees neither data
// nor an end of stream. The 20 ms poll lets the loop notice stop soon; a recv of 0 or less means
// the client has gone.
void holdOpen (int fd, const std::atomic<bool>& stop)
{
    char buf[4096];
    while (! stop.load())
    {
        pollfd p { fd, POLLIN, 0 };
        if (::poll (&p, 1, 20) > 0 && ::recv (fd, buf, sizeof buf, 0) <= 0)
            return;
    }
}

// Trusts the test certificate for the length of one test (OpenSSL reads it on every new context).
struct TrustCertificate
{
    // The variable belongs to the whole process, so lifetimes must not overlap: the first
    // destructor to run takes the setting away from both.
    explicit TrustCertificate (const TestCertificate& c) { ::setenv ("SSL_CERT_FILE", c.certFile.c_str(), 1); }
    ~TrustCertificate() { ::unsetenv ("SSL_CERT_FILE"); }
};

//==============================================================================
// Echo over each transport: plain ws (own client), wss over our own TLS, wss over the library client.
struct TransportCase
{
    // The name becomes the end of the test's name, so GoogleTest allows only letters, digits and
    // underscores in it.
    const char* name;
    bool secure;
    // Asks for the library client. The request counts only together with secure, as a plain ws
    // connection uses the own client either way.
    bool native;
};

class EchoTransports : public ::testing::TestWithParam<TransportCase>
{
};

TEST_P (EchoTransports, EchoesTextAndBinaryAndReportsTheCloseCode)
{
    const auto param = GetParam();
    // The server receives a pointer to this certificate. Declared first, it is destroyed after the
    // server.
    TestCertificate cert = param.secure ? TestCertificate::make() : TestCertificate {};
    EchoServer server (param.secure ? &cert : nullptr);
    // Optional because the plain ws case sets nothing; when it is set, the destructor also clears
    // it if an ASSERT leaves the test early.
    std::optional<TrustCertificate> trust;
    if (param.secure)
        trust.emplace (cert);

    WebSocketConnection c (param.native);
    std::string error;
    ASSERT_TRUE (c.connect (local (server.port(), param.secure), "/ws/listen?room=abc", error, 8000, never)) << error;
    EXPECT_TRUE (c.isOpen());
    EXPECT_EQ (c.usesNativeTransport(), param.native && param.secure);

    uint8_t op = 0;
    std::vector<uint8_t> payload;
    EXPECT_EQ (c.pollFrame (op, payload), 0); // nothing waiting

    // Characters of two and three bytes show that the text travels as UTF-8 and is compared byte
    // for byte.
    ASSERT_TRUE (c.sendText ("héllo 你好"));
    ASSERT_EQ (waitFrame (c, op, payload), 1);
    EXPECT_EQ (op, 1);
    EXPECT_EQ (std::string (payload.begin(), payload.end()), "héllo 你好");

    // The sizes sit on both sides of each change of length form: 125 and 126, 65535 and 65536. 0
    // is the empty message and 1048576 the largest a client accepts.
    for (size_t size : { size_t (0), size_t (125), size_t (126), size_t (65535), size_t (65536), size_t (1048576) })
    {
        SCOPED_TRACE (size);
        const auto data = pattern (size);
        ASSERT_TRUE (c.sendBinary (data.data(), data.size()));
        ASSERT_EQ (waitFrame (c, op, payload, 5000), 1);
        EXPECT_EQ (op, 2);
        EXPECT_EQ (payload, data);
    }

    const std::string longReason (123, 'r'); // the longest a close frame can carry
    // The echo server takes this text as an order to close with the given code and reason. A
    // control frame holds 125 bytes, 2 for the code and 123 for the reason.
    ASSERT_TRUE (c.sendText ("close:4006:" + longReason));
    ASSERT_EQ (waitFrame (c, op, payload), 1);
    EXPECT_EQ (op, 8);
    ASSERT_GE (payload.size(), 2u);
    // 4006 is 0x0FA6, sent high byte first.
    EXPECT_EQ (payload[0], 0x0F);
    EXPECT_EQ (payload[1], 0xA6);
    if (c.usesNativeTransport())
    {
        EXPECT_EQ (payload.size(), 2u + 120u); // the reason is cut to 120 bytes
    }
    if (c.usesNativeTransport())
    {
        // The library answered the close itself; the queue then reports the end.
        EXPECT_EQ (waitFrame (c, op, payload), -1);
        EXPECT_FALSE (c.isOpen());
    }
    c.close(); // the own client answers with its close frame here
    EXPECT_FALSE (c.isOpen());
    // After a close the poll says -1 and not 0, so a loop waiting for a frame ends instead of
    // running to its deadline.
    EXPECT_EQ (c.pollFrame (op, payload), -1);
}

INSTANTIATE_TEST_SUITE_P (Transports, EchoTransports,
                          ::testing::Values (TransportCase { "ws", false, false }, TransportCase { "wssOwnTls", true, false },
                                             TransportCase { "wssLibrary", true, true }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST (WssCertificates, SelfSignedServerIsRefusedByBothTransports)
{
    // No TrustCertificate is set up in this test, which is what makes the certificate
    // unacceptable.
    TestCertificate cert = TestCertificate::make();
    EchoServer server (&cert);
    for (bool native : { false, true })
    {
        SCOPED_TRACE (native);
        WebSocketConnection c (native);
        std::string error;
        const auto start = Clock::now();
        EXPECT_FALSE (c.connect (local (server.port(), true), "/ws/listen", error, 8000, never));
        // Well below the 8000 ms allowed, so the refusal comes from the certificate check and not
        // from a time-out.
        EXPECT_LT (Clock::now() - start, std::chrono::seconds (3));
        EXPECT_NE (error.find ("certificate verify failed: self-signed certificate"), std::string::npos) << error;
        EXPECT_NE (error.find ("TLS handshake failed"), std::string::npos) << error;
        EXPECT_FALSE (c.isOpen());
    }
}

TEST (WssCertificates, HostNameIsSentAndChecked)
{
    TestCertificate cert = TestCertificate::make();
    EchoServer server (&cert);
    // This certificate is valid for relay.other.test alone, while the client will ask for
    // 127.0.0.1.
    TestCertificate otherName = TestCertificate::make ("DNS:relay.other.test");
    EchoServer wrongHost (&otherName);
    for (bool native : { false, true })
    {
        SCOPED_TRACE (native);
        WebSocketConnection c (native);
        std::string error;
        {
            // The inner block ends this trust before the next one sets the same variable.
            TrustCertificate trust (cert);
            ASSERT_TRUE (c.connect (local (server.port(), true, "localhost"), "/ws/listen", error, 8000, never)) << error;
            EXPECT_EQ (server.lastServerName(), "localhost");
            c.close();
        }
        // A trusted certificate for another name is still refused.
        TrustCertificate trust (otherName);
        // The certificate itself is trusted at this point, so the mismatch of names is the one
        // thing left to fail.
        EXPECT_FALSE (c.connect (local (wrongHost.port(), true), "/ws/listen", error, 2000, never));
        EXPECT_NE (error.find ("certificate verify failed"), std::string::npos) << error;
    }
}

TEST (WssLibraryClient, RefusesInvalidUtf8AndUnknownUrls)
{
    TestCertificate cert = TestCertificate::make();
    EchoServer server (&cert);
    TrustCertificate trust (cert);
    MacWssClient client;
    std::string error;
    // A wrong scheme and port 0 end in the same error text.
    EXPECT_FALSE (client.connect ("ws://127.0.0.1:1/x", 1000, error, never));
    EXPECT_EQ (error, "Invalid wss:// relay URL");
    EXPECT_FALSE (client.connect ("wss://127.0.0.1:0/x", 1000, error, never));
    EXPECT_EQ (error, "Invalid wss:// relay URL");

    ASSERT_TRUE (client.connect ("wss://127.0.0.1:" + std::to_string (server.port()) + "/ws/listen", 8000, error, never)) << error;
    // C3 opens a two-byte character, but 28 can't continue one. The refused texts must leave the
    // connection usable, as the sends after them show.
    EXPECT_FALSE (client.sendText (std::string ("\xC3\x28", 2)));
    EXPECT_FALSE (client.sendText (std::string ("\xED\xA0\x80", 3))); // a surrogate
    EXPECT_TRUE (client.sendText ("ok"));
    EXPECT_TRUE (client.sendPong ({ 1, 2 }));

    // Many queued messages arrive in order.
    ASSERT_TRUE (client.sendText ("burst:300"));
    // 301 messages are due: the echo of "ok" first, then the 300 of the burst. The pong brings no
    // message back.
    int got = 0;
    uint8_t op;
    std::vector<uint8_t> payload;
    const auto end = Clock::now() + std::chrono::seconds (5);
    while (got < 301 && Clock::now() < end)
    {
        const int r = client.pollFrame (op, payload);
        ASSERT_NE (r, -1);
        if (r == 1)
        {
            if (got > 0)
            {
                // Burst message n is eight bytes holding n modulo 256. The first is all zeros at
                // got 1, and message 256 is all zeros again at got 257, so a lost or swapped
                // message shows up as a wrong value.
                EXPECT_EQ (payload, std::vector<uint8_t> (8, (uint8_t) (got - 1)));
            }
            ++got;
        }
    }
    EXPECT_EQ (got, 301);
    client.close();
    EXPECT_FALSE (client.isConnected());
    EXPECT_EQ (client.pollFrame (op, payload), -1);
}

TEST (WssLibraryClient, ServerMessageOverOneMebibyteEndsTheConnection)
{
    // A raw TLS peer is more than this test needs: the library's own server sends 1 MiB + 1.
    TestCertificate cert = TestCertificate::make();
    EchoServer server (&cert);
    TrustCertificate trust (cert);
    MacWssClient client;
    std::string error;
    ASSERT_TRUE (client.connect ("wss://127.0.0.1:" + std::to_string (server.port()) + "/", 8000, error, never)) << error;
    // The echo of a message the client may not receive: the send itself is allowed.
    const std::vector<uint8_t> big (1048577, 0x55);
    ASSERT_TRUE (client.sendBinary (big.data(), big.size()));
    uint8_t op;
    std::vector<uint8_t> payload;
    // waitFrame takes a WebSocketConnection, so the bare client needs its own loop. r is kept
    // after it: -1 means the connection ended, 0 would mean that the 5 seconds ran out.
    int r = 0;
    const auto end = Clock::now() + std::chrono::seconds (5);
    while ((r = client.pollFrame (op, payload)) == 0 && Clock::now() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    EXPECT_EQ (r, -1);
    EXPECT_FALSE (client.isConnected());
}

TEST (WssTimeouts, SilentTlsPeerEndsWithinTheTimeOut)
{
    // The TCP connection succeeds but the TLS greeting is never answered, so the wait under test
    // is the handshake.
    ScriptedServer silent (holdOpen);
    for (bool native : { false, true })
    {
        SCOPED_TRACE (native);
        WebSocketConnection c (native);
        std::string error;
        const auto start = Clock::now();
        EXPECT_FALSE (c.connect (local (silent.port(), true), "/ws/listen", error, 300, never));
        const auto took = Clock::now() - start;
        // Own TLS waits max(time-out, 4000) ms; the library client is always given 8000 ms.
        EXPECT_GE (took, std::chrono::milliseconds (3900));
        EXPECT_LT (took, std::chrono::milliseconds (native ? 9500 : 5500));
        EXPECT_FALSE (error.empty());
        if (! native)
        {
            // The exact text is fixed for the own client; from the library client any error text
            // will do.
            EXPECT_EQ (error, "TLS handshake timed out");
        }
    }
}

TEST (WssTimeouts, CancelTestEndsTheWait)
{
    ScriptedServer silent (holdOpen);
    for (bool native : { false, true })
    {
        SCOPED_TRACE (native);
        WebSocketConnection c (native);
        std::string error;
        const auto start = Clock::now();
        // Turns true 300 ms after the start. Since 8000 ms are allowed, ending in under 2 seconds
        // shows that the test is asked again during the handshake, not just before it.
        const auto cancelAfter = [start] { return Clock::now() - start > std::chrono::milliseconds (300); };
        EXPECT_FALSE (c.connect (local (silent.port(), true), "/ws/listen", error, 8000, cancelAfter));
        EXPECT_EQ (error, "Connection cancelled");
        EXPECT_LT (Clock::now() - start, std::chrono::seconds (2));
    }
}

//==============================================================================
// Scripted peers that answer the own client's handshake badly.
struct HandshakeCase
{
    // script plays the server on the accepted socket, error is the whole text expected from
    // connect, and maxMs is the longest that connect may take.
    const char* name;
    std::function<void (int, const std::atomic<bool>&)> script;
    const char* error;
    int maxMs;
};

TEST (OwnClientHandshake, BadAnswersEndInTheirErrorText)
{
    // The silent peer is bounded by 4000 ms although connect is given 8000, so the HTTP upgrade
    // has a shorter limit of its own. The other cases must fail at once, within 1000 ms.
    const HandshakeCase cases[] = {
        { "silent", holdOpen, "WebSocket handshake timed out", 4000 },
        { "status200",
          [] (int fd, const std::atomic<bool>&) {
              // The request is read before the answer is sent: closing a socket with unread input
              // can reset the connection and lose the answer on its way.
              ScriptedServer::readRequestHead (fd);
              ScriptedServer::writeAll (fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
          },
          "Handshake rejected: HTTP/1.1 200 OK", 1000 },
        { "wrongAccept",
          [] (int fd, const std::atomic<bool>& stop) {
              ScriptedServer::readRequestHead (fd);
              // The status is right but the accept value isn't made from the client's key. The
              // socket is then held open so that the client can't fail on a close instead.
              ScriptedServer::writeAll (fd, "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n");
              holdOpen (fd, stop);
          },
          "Invalid Sec-WebSocket-Accept from server", 1000 },
        { "oversizedHeader",
          [] (int fd, const std::atomic<bool>& stop) {
              ScriptedServer::readRequestHead (fd);
              // 9000 bytes of padding and no blank line. The peer stays connected, so an end
              // within 1000 ms comes from the size of the head, though it is reported with the
              // time-out text.
              ScriptedServer::writeAll (fd, "HTTP/1.1 101 Switching Protocols\r\nX-Pad: " + std::string (9000, 'a'));
              holdOpen (fd, stop);
          },
          "WebSocket handshake timed out", 1000 },
        { "closesEarly",
          [] (int fd, const std::atomic<bool>&) {
              ScriptedServer::readRequestHead (fd);
              // Stops in the middle of the status line and returns, so the client meets the end of
              // the stream and must not report a time-out.
              ScriptedServer::writeAll (fd, "HTTP/1.1 101 Swit");
          },
          "Server closed connection during handshake", 1000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScriptedServer server (c.script);
        WebSocketConnection conn (false);
        std::string error;
        const auto start = Clock::now();
        EXPECT_FALSE (conn.connect (local (server.port()), "/ws/listen?room=abc", error, 8000, never));
        EXPECT_LT (Clock::now() - start, std::chrono::milliseconds (c.maxMs));
        EXPECT_EQ (error, c.error);
        EXPECT_FALSE (conn.isOpen());
        uint8_t op;
        std::vector<uint8_t> payload;
        // A connection that never opened answers like a closed one.
        EXPECT_EQ (conn.pollFrame (op, payload), -1);
    }
}

TEST (OwnClientHandshake, UnreachableAndInvalidUrls)
{
    WebSocketConnection conn (false);
    std::string error;
    // Port 0 makes the URL invalid, which gives a different error from a valid address where
    // nobody listens.
    EXPECT_FALSE (conn.connect (relay_url::parseRelayUrl ("ws://host:0"), "/ws/listen", error, 300, never));
    EXPECT_EQ (error, "Invalid relay server URL");
    const DeadPort dead;
    const int port = dead.port();
    EXPECT_FALSE (conn.connect (local (port), "/ws/listen", error, 300, never));
    EXPECT_EQ (error, "Unable to reach 127.0.0.1:" + std::to_string (port));
}

TEST (OwnClientHandshake, RequestLinesAndAFrameRightBehindTheAnswer)
{
    // The script fills this while the test reads it, hence the mutex. Both are declared before the
    // server, so they outlive it.
    std::string seenHead;
    std::mutex mu;
    ScriptedServer server ([&] (int fd, const std::atomic<bool>& stop) {
        const std::string head = ScriptedServer::readRequestHead (fd);
        {
            std::lock_guard<std::mutex> g (mu);
            seenHead = head;
        }
        // The answer and a first text frame in one write.
        ScriptedServer::writeAll (fd, switching (head) + serverFrame (1, "{\"type\":\"hello\"}"));
        holdOpen (fd, stop);
    });
    WebSocketConnection conn (false);
    std::string error;
    ASSERT_TRUE (conn.connect (local (server.port()), "/ws/listen?room=a%20b&x=1", error, 8000, never)) << error;
    {
        std::lock_guard<std::mutex> g (mu);
        // rfind with position 0 matches at the start only. The path and query must be sent as
        // given, with %20 neither decoded nor escaped again.
        EXPECT_EQ (seenHead.rfind ("GET /ws/listen?room=a%20b&x=1 HTTP/1.1\r\n", 0), 0u);
        EXPECT_NE (seenHead.find ("\r\nHost: 127.0.0.1:" + std::to_string (server.port()) + "\r\n"), std::string::npos);
        EXPECT_NE (seenHead.find ("\r\nSec-WebSocket-Version: 13\r\n"), std::string::npos);
        EXPECT_NE (seenHead.find ("\r\nUser-Agent: TovelListen/0.1\r\n"), std::string::npos);
    }
    uint8_t op;
    std::vector<uint8_t> payload;
    // One poll without waiting: the frame came along with the answer.
    ASSERT_EQ (conn.pollFrame (op, payload), 1);
    EXPECT_EQ (op, 1);
    EXPECT_EQ (std::string (payload.begin(), payload.end()), "{\"type\":\"hello\"}");
}

TEST (OwnClientFrames, HeaderSizesAndMasking)
{
    // headerBytes includes the 4 mask bytes, so the numbers compared below are whole header sizes.
    struct Seen
    {
        size_t headerBytes;
        std::vector<uint8_t> payload;
    };
    std::vector<Seen> seen;
    std::mutex mu;
    ScriptedServer server ([&] (int fd, const std::atomic<bool>& stop) {
        ScriptedServer::writeAll (fd, switching (ScriptedServer::readRequestHead (fd)));
        // One recv may bring part of a frame or several frames, so input gathers here and the
        // inner loop takes out whole frames as long as there are any.
        std::vector<uint8_t> in;
        uint8_t buf[65536];
        while (! stop.load())
        {
            pollfd p { fd, POLLIN, 0 };
            if (::poll (&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::recv (fd, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            in.insert (in.end(), buf, buf + n);
            for (;;)
            {
                if (in.size() < 2)
                    break;
                // The low 7 bits are the length, or 126 or 127 to say that 2 or 8 length bytes
                // follow. When those haven't all arrived, the last branch breaks out to read more.
                uint64_t len = in[1] & 0x7F;
                size_t head = 2;
                if (len == 126 && in.size() >= 4)
                {
                    len = ((uint64_t) in[2] << 8) | in[3];
                    head = 4;
                }
                else if (len == 127 && in.size() >= 10)
                {
                    len = 0;
                    for (int i = 0; i < 8; ++i) len = (len << 8) | in[2 + (size_t) i];
                    head = 10;
                }
                else if (len >= 126) break;
                // The top bit marks a masked frame. An unmasked one is never recorded, so it makes
                // the count of three fail.
                if ((in[1] & 0x80) == 0 || in.size() < head + 4 + len)
                    break;
                Seen s { head + 4, {} };
                // Unmasking: payload byte i is combined with mask byte i modulo 4, the mask being
                // the 4 bytes right before the payload.
                for (uint64_t i = 0; i < len; ++i)
                    s.payload.push_back (in[head + 4 + i] ^ in[head + (i & 3)]);
                in.erase (in.begin(), in.begin() + (long) (head + 4 + len));
                std::lock_guard<std::mutex> g (mu);
                seen.push_back (std::move (s));
            }
        }
    });
    WebSocketConnection conn (false);
    std::string error;
    ASSERT_TRUE (conn.connect (local (server.port()), "/ws/publish?room=abc", error, 8000, never)) << error;
    const size_t sizes[] = { 125, 126, 65536 };
    // 2 + 4 for the short form, 2 + 2 + 4 from 126 bytes on, and 2 + 8 + 4 from 65536 on.
    const size_t headers[] = { 6, 8, 14 };
    for (size_t s : sizes)
    {
        const auto data = pattern (s);
        ASSERT_TRUE (conn.sendBinary (data.data(), data.size()));
    }
    const auto end = Clock::now() + std::chrono::seconds (3);
    for (;;)
    {
        {
            // The lock must be released before the sleep, or the script couldn't add the frames
            // awaited here.
            std::lock_guard<std::mutex> g (mu);
            if (seen.size() == 3 || Clock::now() > end)
                break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    // Held for the comparison and released before the server is destroyed, since it is declared
    // later.
    std::lock_guard<std::mutex> g (mu);
    ASSERT_EQ (seen.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (seen[i].headerBytes, headers[i]);
        EXPECT_EQ (seen[i].payload, pattern (sizes[i]));
    }
}

TEST (OwnClientFrames, LengthLimitIsOneMebibyte)
{
    for (uint64_t announced : { uint64_t (1048576), uint64_t (1048577) })
    {
        SCOPED_TRACE (announced);
        ScriptedServer server ([announced] (int fd, const std::atomic<bool>& stop) {
            ScriptedServer::writeAll (fd, switching (ScriptedServer::readRequestHead (fd)));
            // For 1048577 just the header is sent. The client has to refuse on the announced
            // length, before any payload arrives.
            std::string frame = serverFrame (2, "", announced);
            if (announced == 1048576)
                frame += std::string (1048576, 'x');
            ScriptedServer::writeAll (fd, frame);
            holdOpen (fd, stop);
        });
        WebSocketConnection conn (false);
        std::string error;
        ASSERT_TRUE (conn.connect (local (server.port()), "/ws/listen", error, 8000, never)) << error;
        uint8_t op;
        std::vector<uint8_t> payload;
        // -1 and not 0 is wanted for the longer frame: a client still waiting for the payload
        // would not have ended the connection on account of the length.
        const int r = waitFrame (conn, op, payload);
        if (announced == 1048576)
        {
            ASSERT_EQ (r, 1);
            EXPECT_EQ (payload.size(), 1048576u);
        }
        else
        {
            EXPECT_EQ (r, -1);
            EXPECT_FALSE (conn.isOpen()); // the stream is out of step: the connection is gone
        }
    }
}

TEST (OwnClientFrames, TruncatedFrameEndsWithinItsDeadline)
{
    ScriptedServer server ([] (int fd, const std::atomic<bool>& stop) {
        ScriptedServer::writeAll (fd, switching (ScriptedServer::readRequestHead (fd)));
        ScriptedServer::writeAll (fd, serverFrame (2, "abc", 100)); // announces 100, sends 3
        holdOpen (fd, stop);
    });
    WebSocketConnection conn (false);
    std::string error;
    ASSERT_TRUE (conn.connect (local (server.port()), "/ws/listen", error, 8000, never)) << error;
    uint8_t op;
    std::vector<uint8_t> payload;
    const auto start = Clock::now();
    EXPECT_EQ (waitFrame (conn, op, payload), -1);
    const auto took = Clock::now() - start;
    // Once a frame has begun, the client waits about 1.5 to 2.5 seconds at most for the rest.
    // waitFrame itself would give up with 0 after 3000 ms, so the -1 comes from the client's own
    // deadline.
    EXPECT_GE (took, std::chrono::milliseconds (1400));
    EXPECT_LT (took, std::chrono::milliseconds (2500));
}

//==============================================================================
TEST (RealRelay, BothRolesUpgradeAndCloseCleanly)
{
    auto relay = RelayProcess::start();
    ASSERT_NE (relay, nullptr);
    WebSocketConnection publisher (false), listener (false);
    std::string error;
    ASSERT_TRUE (publisher.connect (local (relay->port()), "/ws/publish?room=session-test&pubId=x", error, 8000, never)) << error;
    ASSERT_TRUE (listener.connect (local (relay->port()), "/ws/listen?room=session-test", error, 8000, never)) << error;
    EXPECT_TRUE (publisher.isOpen());
    EXPECT_TRUE (listener.isOpen());
    EXPECT_TRUE (publisher.sendText ("{\"type\":\"ping\"}"));
    uint8_t op;
    std::vector<uint8_t> payload;
    // Whatever the relay says first, the connection stays usable for a moment.
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    // Drops whatever the relay has sent so far. The loop stops on 0 as well as on -1, so isOpen
    // has to tell the two apart afterwards.
    while (listener.pollFrame (op, payload) == 1) {}
    EXPECT_TRUE (listener.isOpen());
    publisher.close();
    listener.close();
    EXPECT_FALSE (publisher.isOpen());

    // Relay gone: the next connect reports it.
    const int port = relay->port();
    relay.reset();
    // Connecting before the port is really closed could still succeed, so the test waits for that
    // first.
    ASSERT_TRUE (waitPortClosed (port, std::chrono::seconds (3)));
    // The same object is used again after close, so a closed connection can be asked to connect
    // anew.
    EXPECT_FALSE (publisher.connect (local (port), "/ws/publish?room=x", error, 300, never));
    EXPECT_EQ (error, "Unable to reach 127.0.0.1:" + std::to_string (port));
}

TEST (RealRelay, BothWssTransportsReachItThroughTls)
{
    auto relay = RelayProcess::start();
    ASSERT_NE (relay, nullptr);
    TestCertificate cert = TestCertificate::make();
    // The relay is reached over plain ws; the forwarder stands before it and handles the TLS side,
    // so the clients connect to its port and not to the relay's.
    TlsForwarder tls (cert, relay->port());
    TrustCertificate trust (cert);
    for (bool native : { false, true })
    {
        SCOPED_TRACE (native);
        WebSocketConnection publisher (native), listener (native);
        std::string error;
        ASSERT_TRUE (publisher.connect (local (tls.port(), true), "/ws/publish?room=wss-test&pubId=y", error, 8000, never)) << error;
        ASSERT_TRUE (listener.connect (local (tls.port(), true), "/ws/listen?room=wss-test", error, 8000, never)) << error;
        // All connections here are wss, so the wish for the library client is always granted.
        EXPECT_EQ (publisher.usesNativeTransport(), native);
        EXPECT_TRUE (publisher.sendText ("{\"type\":\"ping\"}"));
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        uint8_t op;
        std::vector<uint8_t> payload;
        while (listener.pollFrame (op, payload) == 1) {}
        EXPECT_TRUE (publisher.isOpen());
        EXPECT_TRUE (listener.isOpen());
        // Both are closed before the next round, which joins the same room with the same pubId
        // over the other transport.
        publisher.close();
        listener.close();
    }
}

TEST (OwnClientFrames, TlsRecordWithoutDataIsNotAFrame)
{
    // After the handshake the server sends a TLS 1.3 key update (a record with no data) and
    // only 1.5 s later a text frame: the poll must keep saying "nothing yet" meanwhile.
    TestCertificate cert = TestCertificate::make();
    SSL_CTX* ctx = SSL_CTX_new (TLS_server_method());
    // Key updates exist only from TLS 1.3 on, so an older version must not be agreed.
    SSL_CTX_set_min_proto_version (ctx, TLS1_3_VERSION);
    SSL_CTX_use_certificate_chain_file (ctx, cert.certFile.c_str());
    SSL_CTX_use_PrivateKey_file (ctx, cert.keyFile.c_str(), SSL_FILETYPE_PEM);
    ScriptedServer server ([ctx] (int fd, const std::atomic<bool>& stop) {
        SSL* ssl = SSL_new (ctx);
        SSL_set_fd (ssl, fd);
        if (SSL_accept (ssl) == 1)
        {
            std::string head;
            char c;
            // Read byte by byte, so nothing beyond the blank line is taken from the stream.
            while (head.find ("\r\n\r\n") == std::string::npos && SSL_read (ssl, &c, 1) == 1)
                head.push_back (c);
            const std::string answer = switching (head);
            SSL_write (ssl, answer.data(), (int) answer.size());
            // The pause lets the upgrade answer go out well ahead of the key update, so the client
            // meets the empty record while polling and not during its handshake.
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
            // This call only schedules the update; SSL_do_handshake then sends it. NOT_REQUESTED
            // means the client needn't renew its own keys in return.
            SSL_key_update (ssl, SSL_KEY_UPDATE_NOT_REQUESTED);
            SSL_do_handshake (ssl);
            std::this_thread::sleep_for (std::chrono::milliseconds (1500));
            const std::string frame = serverFrame (1, "late");
            SSL_write (ssl, frame.data(), (int) frame.size());
            // Works on the bare socket and throws away the encrypted bytes, which is enough
            // because nothing more is read through ssl.
            holdOpen (fd, stop);
        }
        SSL_free (ssl);
    });
    TrustCertificate trust (cert);
    WebSocketConnection conn (false);
    std::string error;
    ASSERT_TRUE (conn.connect (local (server.port(), true), "/ws/listen", error, 8000, never)) << error;
    uint8_t op;
    std::vector<uint8_t> payload;
    // The text is due about 1.6 seconds after the answer, well inside 4000 ms. Taking the key
    // update for the start of a frame or for an end would give -1 here.
    ASSERT_EQ (waitFrame (conn, op, payload, 4000), 1);
    EXPECT_EQ (std::string (payload.begin(), payload.end()), "late");
    conn.close();
    // The script may still hold its SSL object. That object has its own reference to the context,
    // so the context lasts until SSL_free.
    SSL_CTX_free (ctx);
}

} // namespace
