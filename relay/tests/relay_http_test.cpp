// The real relay program: start-up, options, log lines and its HTTP endpoints.
#include "relay_fixture.h"

#include "public_urls.h"
#include "relay_text.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace relay_test;

// Runs the relay as a separate process and checks what shows from outside: standard error, the
// exit or wait status, and raw HTTP answers. The RelayStartup tests launch their own processes
// because they vary options, environment or occupied ports, while the RelayHttp tests share one
// that the suite starts once and deletes at the end. Expected JSON bodies mostly come from the
// fixture's expectedHealthz and expectedEmptyRoom, so a change to an answer's shape has to be made
// there as well. A RelayHttp test must leave the shared relay running for the tests after it.
std::vector<std::string> lines (const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in (text);
    // A final newline adds no empty element, so "a\nb\n" gives two lines; the exact line count in
    // the start-up test relies on this.
    for (std::string l; std::getline (in, l);) out.push_back (l);
    return out;
}

// Binds 127.0.0.1:port for the life of the object.
struct portHolder
{
    portHolder (int type, int port)
    {
        fd = ::socket (AF_INET, type, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons (static_cast<uint16_t> (port));
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        // Only a stream socket also listens, since a datagram socket cannot. A failure throws
        // nothing and just leaves ok false, so a test has to check ok before relying on the port
        // being taken.
        ok = ::bind (fd, reinterpret_cast<sockaddr*> (&a), sizeof a) == 0 && (type != SOCK_STREAM || ::listen (fd, 4) == 0);
    }
    ~portHolder() { ::close (fd); }
    int fd = -1;
    bool ok = false;
};

TEST (RelayStartup, LogLinesHealthzAndSigterm)
{
    auto relay = relayProcess::start();
    ASSERT_TRUE (relay);
    const std::string port = std::to_string (relay->port());
    // The detected URL depends on the machine's network, so it is computed here with the detection
    // function instead of being a fixed text.
    const std::string publicUrl = relay::quoteText (relay::detectPublicBaseURL ("127.0.0.1:" + port));
    // Accepting connections does not prove that the log has been read yet. Waiting for the end of
    // the last line, newline included, keeps the split below from seeing half a log.
    ASSERT_TRUE (relay->waitForLog ("(publicUrl=" + publicUrl + ") ...\n"));
    const auto log = lines (relay->stderrText());
    ASSERT_EQ (log.size(), 2u) << relay->stderrText();
    const std::regex prefix (R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)$)");
    std::smatch m;
    ASSERT_TRUE (std::regex_match (log[0], m, prefix)) << log[0];
    EXPECT_EQ (m[1].str(), "UDP media plane listening on :" + port);
    ASSERT_TRUE (std::regex_match (log[1], m, prefix)) << log[1];
    EXPECT_EQ (m[1].str(), "Tovel Listen Relay starting on 127.0.0.1:" + port + " (publicUrl=" + publicUrl + ") ...");

    const auto health = httpGet (relay->port(), "/healthz");
    EXPECT_EQ (health.status, 200);
    EXPECT_EQ (health.header ("content-type"), "application/json");
    EXPECT_EQ (health.body, expectedHealthz (relay->port(), true));

    // Any method, and several requests on one kept-alive connection.
    const std::string twoRequests = "POST /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"
                                    "GET /healthz?x=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    // Both requests go out in one write. The second asks for Connection: close, which lets
    // rawExchange return when the relay closes instead of waiting out its time-out.
    const std::string both = rawExchange (relay->port(), twoRequests);
    std::size_t answers = 0;
    // Counts the bodies; ++at steps past the start of the last match so that the next search
    // cannot find it again.
    for (std::size_t at = 0; (at = both.find (expectedHealthz (relay->port(), true), at)) != std::string::npos; ++at) ++answers;
    EXPECT_EQ (answers, 2u) << both;

    // The relay installs no signal handling: SIGTERM ends it as the signal does.
    const int status = relay->stop();
    EXPECT_TRUE (WIFSIGNALED (status));
    // WTERMSIG has a meaning only for a process ended by a signal, and the EXPECT above does not
    // stop the test.
    if (WIFSIGNALED (status))
    {
        EXPECT_EQ (WTERMSIG (status), SIGTERM);
    }
}

TEST (RelayStartup, PublicUrlOptionIsTrimmedAndEscaped)
{
    relayProcess::options opts;
    // The surrounding spaces and both trailing slashes must go, while the slashes and the query
    // inside the URL stay.
    opts.extraArgs = { "-public-url", " https://a.example/x?a=1&b=<2>// " };
    auto relay = relayProcess::start (opts);
    ASSERT_TRUE (relay);
    EXPECT_TRUE (relay->waitForLog ("(publicUrl=\"https://a.example/x?a=1&b=<2>\") ...\n")) << relay->stderrText();
    EXPECT_EQ (httpGet (relay->port(), "/healthz").body,
               expectedHealthz (relay->port(), true, R"(https://a.example/x?a=1\u0026b=\u003c2\u003e)"));
}

TEST (RelayStartup, AddressFromEnvironment)
{
    relayProcess::options opts;
    opts.addrFromEnvironment = true;
    opts.env = { { "TOVEL_DISABLE_TUNNEL", "1" } };
    auto relay = relayProcess::start (opts);
    ASSERT_TRUE (relay);
    // The space after the port ends the number, so port 1842 would not match a log line for 18420.
    EXPECT_TRUE (relay->waitForLog ("starting on 127.0.0.1:" + std::to_string (relay->port()) + " "));
    EXPECT_EQ (httpGet (relay->port(), "/healthz").status, 200);
}

TEST (RelayStartup, UdpBindFailureLeavesHttpRunning)
{
    // Declared outside the hook so that the UDP port stays occupied until the test ends.
    std::unique_ptr<portHolder> udp;
    relayProcess::options opts;
    opts.beforeStart = [&] (int port) { udp = std::make_unique<portHolder> (SOCK_DGRAM, port); };
    auto relay = relayProcess::start (opts);
    ASSERT_TRUE (relay);
    // Without a successful bind here, the relay's own bind would have no reason to fail.
    ASSERT_TRUE (udp && udp->ok);
    const std::string addr = "127.0.0.1:" + std::to_string (relay->port());
    EXPECT_TRUE (relay->waitForLog ("Warning: failed to bind UDP media socket on " + addr + ": listen udp " + addr + ": bind: Address already in use\n"))
        << relay->stderrText();
    EXPECT_EQ (relay->stderrText().find ("UDP media plane"), std::string::npos);
    // With UDP off the reported UDP port is 0, so the listen port is given separately; its default
    // would repeat that 0.
    EXPECT_EQ (httpGet (relay->port(), "/healthz").body, expectedHealthz (0, false, std::nullopt, relay->port()));
    EXPECT_EQ (httpGet (relay->port(), "/api/room?room=abc").body, expectedEmptyRoom ("abc", 0, false));
}

TEST (RelayStartup, TcpPortInUseEndsWithStatusOne)
{
    const int port = freePort();
    portHolder tcp (SOCK_STREAM, port);
    ASSERT_TRUE (tcp.ok);
    const auto r = runRelayToEnd ({ "-addr", "127.0.0.1:" + std::to_string (port) });
    EXPECT_TRUE (r.exited);
    EXPECT_EQ (r.exitStatus, 1);
    // This line is logged even when the bind fails, so seeing it does not prove that the relay is
    // listening.
    EXPECT_NE (r.stderrText.find ("Tovel Listen Relay starting on"), std::string::npos);
    EXPECT_NE (r.stderrText.find ("listen tcp 127.0.0.1:" + std::to_string (port) + ": bind: Address already in use"),
               std::string::npos)
        << r.stderrText;
}

TEST (RelayStartup, HelpAndBadOptions)
{
    const auto help = runRelayToEnd ({ "-help" });
    EXPECT_TRUE (help.exited);
    EXPECT_EQ (help.exitStatus, 0);
    EXPECT_NE (help.stderrText.find ("  -addr string\n    \tHTTP/WebSocket listen address (default \":18420\")\n"),
               std::string::npos)
        << help.stderrText;

    const auto bad = runRelayToEnd ({ "-bogus" });
    EXPECT_TRUE (bad.exited);
    EXPECT_EQ (bad.exitStatus, 2);
    // rfind from position 0 can match only at the very start, which makes this a prefix test: the
    // error comes first, then the usage.
    EXPECT_EQ (bad.stderrText.rfind ("flag provided but not defined: -bogus\nUsage of ", 0), 0u) << bad.stderrText;

    // Environment values show up in the usage text as the defaults: ":9" replaces ":18420", and
    // "1" reads as true.
    const auto env = runRelayToEnd ({ "-h" }, { { "TOVEL_LISTEN_ADDR", ":9" }, { "TOVEL_DISABLE_TUNNEL", "1" } });
    EXPECT_NE (env.stderrText.find ("(default \":9\")"), std::string::npos);
    EXPECT_NE (env.stderrText.find ("supervisor (default true)"), std::string::npos);
}

class RelayHttp : public ::testing::Test
{
protected:
    // release() hands the process to a plain static pointer, so TearDownTestSuite must delete it.
    // The pointer is null when the start failed.
    static void SetUpTestSuite() { relay_ = relayProcess::start().release(); }
    static void TearDownTestSuite()
    {
        delete relay_;
        relay_ = nullptr;
    }
    // A fatal failure here skips the test body, so port() never dereferences a null relay_.
    void SetUp() override { ASSERT_NE (relay_, nullptr); }
    static int port() { return relay_->port(); }
    static relayProcess* relay_;
};
relayProcess* RelayHttp::relay_ = nullptr;

TEST_F (RelayHttp, RoomInformation)
{
    struct row
    {
        std::string query;
        int status;
        std::string room; // "" = refused
    };
    // The rows pin the name rule from both sides: 2 characters are refused and 3 pass, 32 pass and
    // 33 are refused, and a dot is not allowed. Spaces written as %20 or + are trimmed after
    // decoding, and the first of two room values wins.
    const row rows[] = {
        { "", 400, "" },
        { "?room=", 400, "" },
        { "?room=ab", 400, "" },
        { "?room=a.b", 400, "" },
        { "?room=" + std::string (33, 'r'), 400, "" },
        { "?room=abc", 200, "abc" },
        { "?room=%20abc%20", 200, "abc" },
        { "?room=+abc+", 200, "abc" },
        { "?room=abc&room=zzz", 200, "abc" },
        { "?other=1&room=Studio_A-1", 200, "Studio_A-1" },
        { "?room=" + std::string (32, 'r'), 200, std::string (32, 'r') },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.query);
        const auto reply = httpGet (port(), "/api/room" + r.query);
        EXPECT_EQ (reply.status, r.status);
        // Checked before the branch because refusals are JSON too.
        EXPECT_EQ (reply.header ("content-type"), "application/json");
        if (r.room.empty())
        {
            EXPECT_EQ (reply.body, R"({"error":"invalid room"})");
        }
        else
        {
            EXPECT_EQ (reply.body, expectedEmptyRoom (r.room, port()));
        }
    }
}

TEST_F (RelayHttp, PageRoute)
{
    std::ifstream in (TOVEL_RELAY_WEB_INDEX, std::ios::binary);
    const std::string page ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as empty, and the comparison below would then accept an
    // empty page.
    ASSERT_FALSE (page.empty());
    for (const std::string target : { "/", "/index.html", "/?room=abc" })
    {
        SCOPED_TRACE (target);
        const auto reply = httpGet (port(), target);
        EXPECT_EQ (reply.status, 200);
        EXPECT_EQ (reply.header ("content-type"), "text/html; charset=utf-8");
        EXPECT_EQ (reply.header ("cache-control"), "no-cache, no-store, must-revalidate");
        EXPECT_EQ (reply.header ("pragma"), "no-cache");
        EXPECT_EQ (reply.header ("x-content-type-options"), "nosniff");
        EXPECT_EQ (reply.body, page);
    }
    // Routes match whole paths: a trailing slash or a further segment is already a 404. Paths with
    // dot-dot, plain or percent-encoded, get the same answer as an unknown name.
    for (const std::string target : { "/missing.js", "/healthz/", "/ws/listen/x", "/../../etc/passwd", "/%2e%2e/x" })
    {
        SCOPED_TRACE (target);
        const auto reply = httpGet (port(), target);
        EXPECT_EQ (reply.status, 404);
        EXPECT_EQ (reply.header ("cache-control"), "no-cache, no-store, must-revalidate");
        EXPECT_EQ (reply.body, "404 page not found\n");
    }
}

TEST_F (RelayHttp, MalformedRequestsAreRefusedAndTheRelayCarriesOn)
{
    EXPECT_EQ (rawExchange (port(), "garbage\r\n\r\n").rfind ("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
    // %zz is not a valid percent escape, so the target cannot be decoded.
    EXPECT_EQ (rawExchange (port(), "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n").rfind ("HTTP/1.1 400 ", 0), 0u);
    // 2u << 20 is 2,097,152 bytes in a single header, which must bring 431 and not the general
    // 400.
    const std::string hugeHeader = "GET / HTTP/1.1\r\nX-Big: " + std::string (2u << 20, 'a') + "\r\n\r\n";
    EXPECT_EQ (rawExchange (port(), hugeHeader).rfind ("HTTP/1.1 431 ", 0), 0u);
    // A client that goes away in the middle of its header costs nothing.
    EXPECT_EQ (rawExchange (port(), "GET /healthz HTTP/1.1\r\nHo", 200ms), "");
    // The same process has to answer normally after all the bad requests.
    EXPECT_EQ (httpGet (port(), "/healthz").body, expectedHealthz (port(), true));
    EXPECT_TRUE (relay_->running());
}

// A client that never finishes its header is let go after 10 s; it cannot hold a task for ever.
TEST_F (RelayHttp, UnfinishedHeaderIsDroppedAfterTenSeconds)
{
    const auto start = std::chrono::steady_clock::now();
    // The 20 s given here outlast the relay's limit, so an earlier return means that the relay
    // closed the connection. It does so without sending any answer.
    const std::string answer = rawExchange (port(), "GET /healthz HTTP/1.1\r\nHost: x\r\n", 20s);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ (answer, "");
    // The lower bound leaves half a second for timing differences. The upper one stays below 20 s,
    // so running into the test's own time-out fails.
    EXPECT_GE (took, 9500ms);
    EXPECT_LT (took, 15s);
}

} // namespace
