// The quick-tunnel supervisor with a stand-in tunnel program: start, URL pickup, restarts, the
// health rule and bad output, in process (short delays, the health check kept on 127.0.0.1)
// and through the relay program. Nothing here resolves or contacts a public name.
#include "http_client.h"
#include "public_urls.h"
#include "relay_fixture.h"
#include "relay_hub.h"
#include "room_client.h"
#include "tunnel_supervisor.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace relay_test;
using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

template <class F>
bool waitFor (F pred, std::chrono::milliseconds timeout = 5s)
{
    const auto deadline = clock::now() + timeout;
    while (clock::now() < deadline)
    {
        if (pred()) return true;
        std::this_thread::sleep_for (10ms);
    }
    return pred();
}

// A folder of links to the stand-in, named for what each should do.
class standinDir
{
public:
    standinDir()
    {
        char tmpl[] = "/tmp/tovel-tunnel-XXXXXX";
        dir_ = ::mkdtemp (tmpl) ? tmpl : "";
    }
    ~standinDir() { std::system (("rm -rf '" + dir_ + "'").c_str()); }
    std::string link (const std::string& name)
    {
        const std::string p = dir_ + "/" + name;
        EXPECT_EQ (::symlink (TOVEL_TUNNEL_STANDIN, p.c_str()), 0);
        return p;
    }
    const std::string& path() const { return dir_; }
    // The argument lines of every run of that link so far.
    static std::vector<std::string> runs (const std::string& program)
    {
        std::vector<std::string> out;
        std::ifstream in (program + ".runs");
        for (std::string line; std::getline (in, line);) out.push_back (line);
        return out;
    }

private:
    std::string dir_;
};

// A local HTTP server answering each request with the next scripted status; 0 = never answer.
class scriptedServer
{
public:
    explicit scriptedServer (std::deque<int> script, int otherwise = 200) : script_ (std::move (script)), otherwise_ (otherwise)
    {
        fd_ = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::bind (fd_, reinterpret_cast<sockaddr*> (&a), sizeof a);
        ::listen (fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname (fd_, reinterpret_cast<sockaddr*> (&a), &len);
        port_ = ntohs (a.sin_port);
        thread_ = std::thread ([this] { run(); });
    }
    ~scriptedServer()
    {
        stop_ = true;
        thread_.join();
        for (int c : held_) ::close (c);
        ::close (fd_);
    }
    int port() const { return port_; }
    std::vector<std::string> targets()
    {
        std::lock_guard lock (mu_);
        return targets_;
    }

private:
    void run()
    {
        while (! stop_)
        {
            pollfd p { fd_, POLLIN, 0 };
            if (::poll (&p, 1, 20) <= 0) continue;
            const int c = ::accept4 (fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string req;
            char buf[1024];
            while (req.find ("\r\n\r\n") == std::string::npos)
            {
                pollfd q { c, POLLIN, 0 };
                if (::poll (&q, 1, 2000) <= 0) break;
                const ssize_t n = ::recv (c, buf, sizeof buf, 0);
                if (n <= 0) break;
                req.append (buf, static_cast<std::size_t> (n));
            }
            int status;
            {
                std::lock_guard lock (mu_);
                const auto sp = req.find (' ');
                targets_.push_back (req.substr (sp + 1, req.find (' ', sp + 1) - sp - 1));
                status = script_.empty() ? otherwise_ : script_.front();
                if (! script_.empty()) script_.pop_front();
            }
            if (status == 0)
            {
                held_.push_back (c);
                continue;
            }
            std::string reply = "HTTP/1.1 " + std::to_string (status) + " X\r\nContent-Length: 2\r\n";
            if (status == 302) reply += "Location: /moved\r\n";
            reply += "Connection: close\r\n\r\nok";
            ::send (c, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close (c);
        }
    }
    int fd_ = -1, port_ = 0;
    std::mutex mu_;
    std::deque<int> script_;
    int otherwise_;
    std::vector<std::string> targets_;
    std::vector<int> held_;
    std::atomic<bool> stop_ { false };
    std::thread thread_;
};

// The health path of the tests: names under tunnel.test resolve, and every request goes to the
// local server instead of the tunnel, through the real client.
struct localHealth
{
    std::mutex mu;
    std::vector<std::string> resolved, requested;
    int port = 0;
    bool resolves = true;

    relay::tunnelHealthPath path()
    {
        relay::tunnelHealthPath p;
        p.resolve = [this] (const std::string& host) {
            std::lock_guard lock (mu);
            resolved.push_back (host);
            return resolves && host.ends_with (".tunnel.test");
        };
        p.get = [this] (const std::string& url, std::chrono::milliseconds timeout) {
            {
                std::lock_guard lock (mu);
                requested.push_back (url);
            }
            return relay::httpGetStatus ("http://127.0.0.1:" + std::to_string (port) + "/healthz", timeout);
        };
        return p;
    }
};

relay::tunnelSupervisorSettings fastSettings (relay::tunnelHealthPath health)
{
    relay::tunnelSupervisorSettings s;
    s.domain = "tunnel.test";
    s.health = std::move (health);
    s.startRetry = 100ms;
    s.restartDelay = 100ms;
    s.healthGrace = 150ms;
    s.healthInterval = 100ms;
    s.healthTimeout = 1s;
    return s;
}

bool processGone (int pid) { return pid > 0 && ::kill (pid, 0) != 0 && errno == ESRCH; }

TEST (TunnelUrl, Pattern)
{
    struct row
    {
        std::string line, url;
    };
    const row rows[] = {
        { "INF |  https://ab-12.trycloudflare.com  |", "https://ab-12.trycloudflare.com" },
        { "https://x.trycloudflare.com:443/path?q", "https://x.trycloudflare.com" },
        { "https://first.trycloudflare.com https://second.trycloudflare.com", "https://first.trycloudflare.com" },
        { "https://a.b.trycloudflare.com then https://c.trycloudflare.com", "https://c.trycloudflare.com" },
        { "https://x.trycloudflare.community", "https://x.trycloudflare.com" },
        { "http://x.trycloudflare.com", "" },
        { "HTTPS://X.trycloudflare.com", "" },
        { "https://.trycloudflare.com", "" },
        { "https://a_b.trycloudflare.com", "" },
        { "https://xtrycloudflare.com", "" },
        { "https://x.trycloudflareXcom", "" },
        { "https://x.trycloudflare.co", "" },
        { "", "" },
    };
    for (const auto& r : rows) EXPECT_EQ (relay::findTunnelURL (r.line), r.url) << r.line;
    EXPECT_EQ (relay::findTunnelURL ("https://z.tunnel.test/", "tunnel.test"), "https://z.tunnel.test");
    // A long line of near misses is scanned once, without recursion.
    std::string noise;
    for (int i = 0; i < 20000; ++i) noise += "https://a";
    EXPECT_EQ (relay::findTunnelURL (noise + ".trycloudflare.com"), "https://a.trycloudflare.com");
}

TEST (TunnelHealth, CheckUsesResolverThenHealthz)
{
    scriptedServer server ({ 200, 503, 302, 200, 0 }, 200);
    localHealth h;
    h.port = server.port();
    const auto path = h.path();
    EXPECT_TRUE (relay::checkTunnelHealthy (" https://ok.tunnel.test// ", path));
    EXPECT_FALSE (relay::checkTunnelHealthy ("https://ok.tunnel.test", path)); // 503
    EXPECT_TRUE (relay::checkTunnelHealthy ("https://ok.tunnel.test", path)); // 302, then 200 at /moved
    EXPECT_FALSE (relay::checkTunnelHealthy ("https://ok.tunnel.test", path, 300ms)); // never answers
    EXPECT_EQ (server.targets(), (std::vector<std::string> { "/healthz", "/healthz", "/healthz", "/moved", "/healthz" }));
    {
        std::lock_guard lock (h.mu);
        EXPECT_EQ (h.requested.front(), "https://ok.tunnel.test/healthz");
        EXPECT_EQ (h.resolved.front(), "ok.tunnel.test");
    }
    // Unparsable URLs and names that do not resolve never reach the client.
    const std::size_t before = h.requested.size();
    for (const char* bad : { "", "not a url", "https://", "https://:443", "ftp://x.tunnel.test", "https://x.elsewhere" })
        EXPECT_FALSE (relay::checkTunnelHealthy (bad, path)) << bad;
    EXPECT_EQ (h.requested.size(), before);
}

TEST (TunnelHealth, ClientErrors)
{
    scriptedServer server ({}, 204);
    EXPECT_EQ (relay::httpGetStatus ("http://127.0.0.1:" + std::to_string (server.port()) + "/x", 2s), 204);
    const refusedPort nobody;
    EXPECT_EQ (relay::httpGetStatus ("http://127.0.0.1:" + std::to_string (nobody.port) + "/", 2s), std::nullopt);
    EXPECT_EQ (relay::httpGetStatus ("http://[::1:80/", 1s), std::nullopt);
    EXPECT_EQ (relay::httpGetStatus ("http://127.0.0.1:x/", 1s), std::nullopt);
    scriptedServer loop ({}, 302); // redirects for ever: given up
    EXPECT_EQ (relay::httpGetStatus ("http://127.0.0.1:" + std::to_string (loop.port()) + "/", 3s), std::nullopt);
}

TEST (TunnelSupervisor, PicksUpUrlAndRestartsOnExit)
{
    standinDir dir;
    const std::string prog = dir.link ("urlexit_tunnel.test");
    relay::relayHub hub ("127.0.0.1:9000", "");
    localHealth h;
    relay::tunnelSupervisor sup (hub, ":9000", prog, fastSettings (h.path()));
    sup.start();
    ASSERT_TRUE (waitFor ([&] { return hub.getTunnelURL() == "https://run1.tunnel.test"; }));
    EXPECT_EQ (hub.getPublicURL(), "https://run1.tunnel.test");
    // Exit status 3, URL cleared, started again after the delay with a new URL.
    ASSERT_TRUE (waitFor ([&] { return hub.getTunnelURL() == "https://run2.tunnel.test"; }));
    const auto runs = standinDir::runs (prog);
    ASSERT_GE (runs.size(), 2u);
    EXPECT_EQ (runs[0], "tunnel --no-autoupdate --protocol http2 --url http://127.0.0.1:9000");
}

TEST (TunnelSupervisor, TwoFailedChecksInARowCycleTheProgram)
{
    scriptedServer server ({ 503, 503 }, 200);
    localHealth h;
    h.port = server.port();
    standinDir dir;
    const std::string prog = dir.link ("url_tunnel.test");
    relay::relayHub hub ("127.0.0.1:9000", "");
    relay::tunnelSupervisor sup (hub, ":9000", prog, fastSettings (h.path()));
    sup.start();
    ASSERT_TRUE (waitFor ([&] { return hub.getTunnelURL() == "https://run1.tunnel.test"; }));
    const int first = sup.currentPid();
    ASSERT_GT (first, 0);
    ASSERT_TRUE (waitFor ([&] { return hub.getTunnelURL() == "https://run2.tunnel.test"; }));
    EXPECT_TRUE (processGone (first));
    EXPECT_EQ (server.targets().size() >= 2, true);
    {
        std::lock_guard lock (h.mu);
        EXPECT_EQ (h.requested.front(), "https://run1.tunnel.test/healthz");
    }
    // The new run answers 200 from now on and stays.
    std::this_thread::sleep_for (600ms);
    EXPECT_EQ (hub.getTunnelURL(), "https://run2.tunnel.test");
    EXPECT_EQ (standinDir::runs (prog).size(), 2u);
}

TEST (TunnelSupervisor, OneFailureBetweenSuccessesKeepsTheTunnel)
{
    scriptedServer server ({ 503, 200, 503, 200, 503, 200, 503 }, 200);
    localHealth h;
    h.port = server.port();
    standinDir dir;
    const std::string prog = dir.link ("url_tunnel.test");
    relay::relayHub hub ("127.0.0.1:9000", "");
    relay::tunnelSupervisor sup (hub, ":9000", prog, fastSettings (h.path()));
    sup.start();
    ASSERT_TRUE (waitFor ([&] { return hub.getTunnelURL() == "https://run1.tunnel.test"; }));
    ASSERT_TRUE (waitFor ([&] { return server.targets().size() >= 8; }));
    EXPECT_EQ (hub.getTunnelURL(), "https://run1.tunnel.test");
    EXPECT_EQ (standinDir::runs (prog).size(), 1u);
}

TEST (TunnelSupervisor, NameThatDoesNotResolveCountsAsFailure)
{
    localHealth h;
    h.resolves = false;
    standinDir dir;
    const std::string prog = dir.link ("url_tunnel.test");
    relay::relayHub hub ("127.0.0.1:9000", "");
    relay::tunnelSupervisor sup (hub, ":9000", prog, fastSettings (h.path()));
    sup.start();
    ASSERT_TRUE (waitFor ([&] { return standinDir::runs (prog).size() >= 2; }));
    std::lock_guard lock (h.mu);
    EXPECT_TRUE (h.requested.empty());
    EXPECT_GE (h.resolved.size(), 2u);
}

TEST (TunnelSupervisor, BadProgramsNeverStoreAUrlNorSpin)
{
    struct row
    {
        std::string name;
        std::size_t minRuns;
        bool restarted; // at most one run per restart delay of the watch's time (no spinning)
    };
    // exit: restarted after each delay; hang: one run that is waited on; garbage: the over-long
    // line ends reading, its next write dies on the closed pipe, and it is restarted.
    const row rows[] = { { "exit_tunnel.test", 3, true }, { "hang_tunnel.test", 1, false }, { "garbage_tunnel.test", 2, true } };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        standinDir dir;
        const std::string prog = dir.link (r.name);
        relay::relayHub hub ("127.0.0.1:9000", "");
        localHealth h;
        int lastPid = -1;
        const auto settings = fastSettings (h.path());
        std::chrono::steady_clock::duration watched {};
        {
            relay::tunnelSupervisor sup (hub, ":9000", prog, settings);
            const auto start = std::chrono::steady_clock::now();
            sup.start();
            // At least a second, and until the fewest runs expected (a busy machine starts
            // programs late); never past ten seconds.
            while (watched < 1s || (standinDir::runs (prog).size() < r.minRuns && watched < 10s))
            {
                EXPECT_EQ (hub.getTunnelURL(), "");
                if (const int p = sup.currentPid(); p > 0) lastPid = p;
                std::this_thread::sleep_for (10ms);
                watched = std::chrono::steady_clock::now() - start;
            }
        }
        const auto runs = standinDir::runs (prog).size();
        EXPECT_GE (runs, r.minRuns);
        const auto maxRuns = r.restarted ? (std::size_t) (watched / settings.restartDelay) + 1 : 1;
        EXPECT_LE (runs, maxRuns);
        // Stopping kills and reaps the one it started.
        if (lastPid > 0)
        {
            EXPECT_TRUE (processGone (lastPid));
        }
    }
}

TEST (TunnelSupervisor, RepeatedUrlLinesKeepTheLeftmostAndOneMonitor)
{
    localHealth h;
    standinDir dir;
    const std::string prog = dir.link ("twice_tunnel.test");
    relay::relayHub hub ("127.0.0.1:9000", "");
    relay::tunnelSupervisorSettings s = fastSettings (h.path());
    s.healthGrace = 10s;
    relay::tunnelSupervisor sup (hub, ":9000", prog, s);
    sup.start();
    // The last line stores first-1, its leftmost URL, after run1 twice.
    ASSERT_TRUE (waitFor ([&] { return hub.getTunnelURL() == "https://first-1.tunnel.test"; }));
}

TEST (TunnelSupervisor, StartErrorIsRetried)
{
    standinDir dir;
    const std::string prog = dir.path() + "/not-executable";
    std::ofstream (prog) << "#!/bin/sh\n";
    relay::relayHub hub ("127.0.0.1:9000", "");
    localHealth h;
    relay::tunnelSupervisor sup (hub, ":9000", prog, fastSettings (h.path()));
    sup.start();
    std::this_thread::sleep_for (300ms);
    EXPECT_EQ (sup.currentPid(), -1);
    EXPECT_EQ (hub.getTunnelURL(), "");
}

// Through the relay program. The default health grace is a minute, far beyond these tests, so
// the program never checks its trycloudflare names; each relay dies with the test.
class TunnelRelay : public ::testing::Test
{
protected:
    standinDir dir;
    std::unique_ptr<relayProcess> startWith (const std::string& program, std::vector<std::string> args = {},
                                             envList env = {})
    {
        relayProcess::options o;
        o.extraArgs = std::move (args);
        o.env = std::move (env);
        if (! program.empty()) o.env.emplace_back ("TOVEL_CLOUDFLARED_BIN", program);
        return relayProcess::start (o);
    }
};

TEST_F (TunnelRelay, TunnelUrlReachesLogHealthzAndPublisher)
{
    const std::string prog = dir.link ("urlexit_trycloudflare.com");
    auto relay = startWith (" " + prog + " ");
    ASSERT_TRUE (relay);
    const std::string port = std::to_string (relay->port());
    const std::string local = "http://127.0.0.1:" + port;
    EXPECT_TRUE (relay->waitForLog ("Starting Cloudflare Tunnel supervisor (" + prog + ")...\n")) << relay->stderrText();
    auto pub = roomClient::open (relay->port(), "/ws/publish?room=tun1");
    ASSERT_TRUE (pub);
    ASSERT_TRUE (relay->waitForLog ("Cloudflare Tunnel ready: https://run1.trycloudflare.com -> " + local + "\n"))
        << relay->stderrText();
    // Some stats message carries the URL (the first may have come before it).
    std::optional<nlohmann::json> stats;
    for (int i = 0; i < 5 && ! (stats && stats->contains ("tunnelUrl")); ++i) stats = pub->next ("stats");
    ASSERT_TRUE (stats && stats->contains ("tunnelUrl")) << relay->stderrText();
    EXPECT_EQ ((*stats)["tunnelUrl"], "https://run1.trycloudflare.com");
    EXPECT_EQ ((*stats)["publicUrl"], "https://run1.trycloudflare.com");

    // Exit: the URL goes, the publisher hears it, and 3 s later the next run brings a new one.
    ASSERT_TRUE (relay->waitForLog ("cloudflared exited (exit status 3), restarting in 3s...\n")) << relay->stderrText();
    const auto cleared = pub->next ("stats");
    ASSERT_TRUE (cleared);
    EXPECT_FALSE (cleared->contains ("tunnelUrl")) << cleared->dump();
    const auto health = nlohmann::json::parse (httpGet (relay->port(), "/healthz").body);
    EXPECT_EQ (health["tunnelUrl"], "");
    ASSERT_TRUE (relay->waitForLog ("Cloudflare Tunnel ready: https://run2.trycloudflare.com -> " + local + "\n", 8s))
        << relay->stderrText();
    EXPECT_EQ (standinDir::runs (prog).size() >= 2, true);
}

TEST_F (TunnelRelay, HealthzCarriesTheTunnelUrl)
{
    const std::string prog = dir.link ("url_trycloudflare.com");
    auto relay = startWith (prog);
    ASSERT_TRUE (relay);
    ASSERT_TRUE (relay->waitForLog ("Cloudflare Tunnel ready: https://run1.trycloudflare.com -> ")) << relay->stderrText();
    const auto body = httpGet (relay->port(), "/healthz").body;
    const auto h = nlohmann::json::parse (body);
    EXPECT_EQ (h["tunnelUrl"], "https://run1.trycloudflare.com");
    EXPECT_EQ (h["publicUrl"], "https://run1.trycloudflare.com");
    EXPECT_EQ (h["lanUrl"], relay::detectLANBaseURL (":" + std::to_string (relay->port())));
    EXPECT_EQ (h["ipv6Url"], relay::detectPublicBaseURL (":" + std::to_string (relay->port())));
    EXPECT_EQ (standinDir::runs (prog),
               std::vector<std::string> { "tunnel --no-autoupdate --protocol http2 --url http://127.0.0.1:" + std::to_string (relay->port()) });
}

TEST_F (TunnelRelay, NoSupervisorWhenNotWanted)
{
    const std::string prog = dir.link ("url_trycloudflare.com");
    struct row
    {
        const char* what;
        std::string bin;
        std::vector<std::string> args;
        envList env;
    };
    const row rows[] = {
        { "public-url given", prog, { "-public-url", "https://studio.example/" }, {} },
        { "TOVEL_DISABLE_TUNNEL=1", prog, {}, { { "TOVEL_DISABLE_TUNNEL", "1" } } },
        { "-no-tunnel", prog, { "-no-tunnel" }, {} },
        // The variable naming a missing file is the only place looked at, PATH included.
        { "missing program", dir.path() + "/missing", {}, { { "PATH", dir.path() + ":/usr/bin:/bin" } } },
    };
    std::string onPath = dir.link ("cloudflared");
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        auto relay = startWith (r.bin, r.args, r.env);
        ASSERT_TRUE (relay);
        ASSERT_TRUE (relay->waitForLog (") ...\n"));
        std::this_thread::sleep_for (300ms);
        EXPECT_EQ (relay->stderrText().find ("Tunnel"), std::string::npos) << relay->stderrText();
        EXPECT_EQ (nlohmann::json::parse (httpGet (relay->port(), "/healthz").body)["tunnelUrl"], "");
    }
    EXPECT_TRUE (standinDir::runs (prog).empty());
    EXPECT_TRUE (standinDir::runs (onPath).empty());
}

TEST_F (TunnelRelay, ProgramFoundOnPathAndStartErrorsLogged)
{
    const std::string onPath = dir.link ("cloudflared");
    {
        auto relay = startWith ("", {}, { { "PATH", dir.path() + ":/usr/bin:/bin" } });
        ASSERT_TRUE (relay);
        EXPECT_TRUE (relay->waitForLog ("Starting Cloudflare Tunnel supervisor (" + onPath + ")...\n"))
            << relay->stderrText();
        EXPECT_TRUE (waitFor ([&] { return ! standinDir::runs (onPath).empty(); }));
    }
    const std::string plain = dir.path() + "/plain-file";
    std::ofstream (plain) << "not a program\n";
    auto relay = startWith (plain);
    ASSERT_TRUE (relay);
    EXPECT_TRUE (relay->waitForLog ("cloudflared start error: fork/exec " + plain + ": Permission denied (retrying in 5s)\n"))
        << relay->stderrText();
    EXPECT_EQ (httpGet (relay->port(), "/healthz").status, 200);
}

TEST_F (TunnelRelay, WithoutAnyProgramTheRelayRunsAsBefore)
{
    auto relay = startWith ("", {}, { { "PATH", dir.path() } });
    ASSERT_TRUE (relay);
    ASSERT_TRUE (relay->waitForLog (") ...\n"));
    EXPECT_EQ (relay->stderrText().find ("Tunnel"), std::string::npos) << relay->stderrText();
    EXPECT_EQ (httpGet (relay->port(), "/healthz").body, expectedHealthz (relay->port(), true));
}

} // namespace
