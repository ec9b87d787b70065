// The health probe, relay discovery with its fallbacks and the local relay start, against
// the relay program of this build and scripted stand-ins, all on 127.0.0.1.
#include "SessionTestServers.h"

#include "RelayDiscovery.h"
#include "RelayUrl.h"
#include "StreamSender.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>
#include <sys/socket.h>

using namespace session_test;
using Clock = std::chrono::steady_clock;

namespace {

ParsedWsUrl local (int port)
{
    return relay_url::parseRelayUrl ("ws://127.0.0.1:" + std::to_string (port));
}

// A relay started by discovery must not open a public tunnel from a test.
struct NoTunnelEnvironment : ::testing::Environment
{
    void SetUp() override { ::setenv ("TOVEL_DISABLE_TUNNEL", "1", 1); }
};
const auto* const noTunnel = ::testing::AddGlobalTestEnvironment (new NoTunnelEnvironment);

// The relay's own account of the discovery room.
nlohmann::json roomInfo (int port)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons ((uint16_t) port);
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    std::string reply;
    if (::connect (fd, reinterpret_cast<sockaddr*> (&a), sizeof a) == 0)
    {
        ScriptedServer::writeAll (fd, "GET /api/room?room=disc-room HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        char b[4096];
        for (ssize_t n; (n = ::recv (fd, b, sizeof b, 0)) > 0;)
            reply.append (b, (size_t) n);
    }
    ::close (fd);
    const auto body = reply.find ("\r\n\r\n");
    auto j = nlohmann::json::parse (body == std::string::npos ? std::string ("{}") : reply.substr (body + 4), nullptr, false);
    return j.is_object() ? j : nlohmann::json::object();
}

ScriptedServer::Script healthAnswer (std::string body, int delayMs = 0)
{
    return [body, delayMs] (int fd, const std::atomic<bool>& stop) {
        const std::string head = ScriptedServer::readRequestHead (fd);
        if (head.rfind ("GET /healthz HTTP/1.1\r\n", 0) != 0)
            return;
        std::this_thread::sleep_for (std::chrono::milliseconds (delayMs));
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
        // In two pieces, to show the probe reads on until the peer closes.
        ScriptedServer::writeAll (fd, reply);
        std::this_thread::sleep_for (std::chrono::milliseconds (30));
        ScriptedServer::writeAll (fd, body);
        (void) stop;
    };
}

TEST (HealthProbe, RealRelayAnswers)
{
    auto relay = RelayProcess::start();
    ASSERT_NE (relay, nullptr);
    RelayHealth h;
    ASSERT_TRUE (probeRelayHealthHttp (local (relay->port()), 1000, h));
    EXPECT_TRUE (h.ok);
    EXPECT_TRUE (h.talkbackCapable);
    EXPECT_FALSE (h.version.empty());

    // A path in front of /healthz is kept; the relay knows no such path.
    EXPECT_FALSE (probeRelayHealthHttp (relay_url::parseRelayUrl ("ws://127.0.0.1:" + std::to_string (relay->port()) + "/sub"), 1000, h));
    // Only plain ws relays are probed.
    EXPECT_FALSE (probeRelayHealthHttp (relay_url::parseRelayUrl ("wss://127.0.0.1:" + std::to_string (relay->port())), 1000, h));
}

TEST (HealthProbe, StandInsAndSilence)
{
    ScriptedServer old (healthAnswer (R"({"ok":true,"version":"0.3.9"})"));
    RelayHealth h;
    ASSERT_TRUE (probeRelayHealthHttp (local (old.port()), 500, h));
    EXPECT_TRUE (h.talkbackCapable);

    ScriptedServer notOk (healthAnswer (R"({"ok":false,"version":"0.6.0","talkback":true})"));
    EXPECT_FALSE (probeRelayHealthHttp (local (notOk.port()), 500, h));

    ScriptedServer silent ([] (int fd, const std::atomic<bool>& stop) {
        while (! stop.load())
        {
            pollfd p { fd, POLLIN, 0 };
            char b[256];
            if (::poll (&p, 1, 20) > 0 && ::recv (fd, b, sizeof b, 0) <= 0)
                return;
        }
    });
    const auto start = Clock::now();
    EXPECT_FALSE (probeRelayHealthHttp (local (silent.port()), 250, h));
    EXPECT_LT (Clock::now() - start, std::chrono::milliseconds (700));

    const DeadPort refused;
    EXPECT_FALSE (probeRelayHealthHttp (local (refused.port()), 250, h));
}

//==============================================================================
class DiscoveryFixture : public ::testing::Test
{
protected:
    RelayEndpoints endpoints()
    {
        RelayEndpoints e;
        e.cloudRelayPort = noCloud.port(); // nothing answers there unless a test says so
        e.quickTunnelDomain = "127.0.0.3";
        e.localRelayPort = localPort;
        e.localRelayListenAddress = "127.0.0.1:" + std::to_string (localPort);
        return e;
    }

    void TearDown() override
    {
        if (session == nullptr)
            return;
        // The thread first, so it cannot start another relay after the stop below.
        session->stopStreaming();
        session->stopThread (4000);
        session->getLocalRelayLauncher().stopStartedRelay (3000);
    }

    void makeSession (const RelayEndpoints& e, const std::string& relayUrl, StreamRole role = 1)
    {
        session = std::make_unique<StreamSender> (hub, e);
        StreamConfig c = session->getConfig();
        c.relayUrl = relayUrl;
        c.role = role;
        c.roomId = "disc-room";
        session->setConfig (c);
        session->startStreaming();
    }

    // The session's own thread connects; true once it reached the role's connected state.
    bool connected (StreamRole role, int ms = 20000)
    {
        const std::string want = role == 1 ? "waiting" : "live";
        const auto end = Clock::now() + std::chrono::milliseconds (ms);
        while (Clock::now() < end)
        {
            if (session->getTelemetry().state == want)
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        return false;
    }

    // The room's listener count as the relay reports it, read again for a while until it is
    // the wanted one (the relay may count a listener a moment after answering it).
    int listenersOn (int port, int want, int ms = 10000)
    {
        const auto end = Clock::now() + std::chrono::milliseconds (ms);
        int n = -1;
        while (Clock::now() < end)
        {
            n = roomInfo (port).value ("listeners", -1);
            if (n == want)
                break;
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        return n;
    }

    const DeadPort noCloud, noTunnel;
    int localPort = freePort();
    ListenProcessor hub;
    std::unique_ptr<StreamSender> session;
};

TEST_F (DiscoveryFixture, ConfiguredLiveRelayIsUsedAsIs)
{
    auto relay = RelayProcess::start();
    ASSERT_NE (relay, nullptr);
    makeSession (endpoints(), "ws://127.0.0.1:" + std::to_string (relay->port()));
    ASSERT_TRUE (connected (1)) << session->getTelemetry().error;
    EXPECT_EQ (listenersOn (relay->port(), 1), 1);
    const RelayTelemetry t = session->getRelayTelemetry();
    EXPECT_EQ (t.effectiveRelayUrl, "");
    EXPECT_EQ (t.relayNotice, "");
    EXPECT_EQ (session->getLocalRelayLauncher().startedPid(), -1); // nothing was started
}

TEST_F (DiscoveryFixture, UnreachableTunnelFallsBackToTheLiveCloudRelay)
{
    auto relay = RelayProcess::start();
    ASSERT_NE (relay, nullptr);
    RelayEndpoints e = endpoints();
    e.cloudRelayPort = relay->port();
    makeSession (e, "ws://127.0.0.3:" + std::to_string (noTunnel.port()), 0);
    ASSERT_TRUE (connected (0)) << session->getTelemetry().error;
    const auto end = Clock::now() + std::chrono::seconds (5);
    while (! roomInfo (relay->port()).value ("live", false) && Clock::now() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    EXPECT_TRUE (roomInfo (relay->port()).value ("live", false)) << "the publisher is on the cloud relay";
    const RelayTelemetry t = session->getRelayTelemetry();
    EXPECT_EQ (t.effectiveRelayUrl, e.cloudRelayUrl());
    EXPECT_EQ (t.relayNotice, relay_notice::cloudSwitch);
    EXPECT_EQ (t.publicUrl, e.cloudHttpUrl());
    // The LAN address is the one the cloud relay reports in its stats, not a preset.
    EXPECT_NE (t.lanUrl, e.lanRelayUrl());
}

TEST_F (DiscoveryFixture, TunnelHostPrefersTheStudioNetworkRelay)
{
    auto lan = RelayProcess::start();
    ASSERT_NE (lan, nullptr);
    RelayEndpoints e = endpoints();
    e.builtInLanRelayAddress = "127.0.0.1";
    e.lanRelayPort = lan->port();
    makeSession (e, "ws://127.0.0.3:" + std::to_string (noTunnel.port()));
    ASSERT_TRUE (connected (1)) << session->getTelemetry().error;
    EXPECT_EQ (listenersOn (lan->port(), 1), 1);
    const RelayTelemetry t = session->getRelayTelemetry();
    EXPECT_EQ (t.effectiveRelayUrl, e.lanRelayUrl());
    EXPECT_EQ (t.lanUrl, e.lanRelayUrl());
    EXPECT_EQ (t.relayNotice, "");
}

TEST_F (DiscoveryFixture, NothingAnswersSoALocalRelayIsStartedAndThenReused)
{
    RelayEndpoints e = endpoints();
    e.builtInLanRelayAddress = "127.0.0.1";
    const DeadPort nas;
    makeSession (e, "ws://127.0.0.1:" + std::to_string (nas.port())); // the studio preset, not answering
    ASSERT_TRUE (connected (1)) << session->getTelemetry().error;
    auto& launcher = session->getLocalRelayLauncher();
    const pid_t started = launcher.startedPid();
    ASSERT_GT (started, 0);
    EXPECT_TRUE (launcher.startedRelayRunning());
    EXPECT_EQ (listenersOn (localPort, 1), 1);
    const RelayTelemetry t = session->getRelayTelemetry();
    EXPECT_EQ (t.relayNotice, relay_notice::nasUnreachableLocal ("127.0.0.1"));
    EXPECT_FALSE (t.effectiveRelayUrl.empty());
    EXPECT_EQ (t.effectiveRelayUrl, t.lanUrl);

    // A relay reported too old: the thread drops the connection, the cloud does not answer,
    // and the running local relay is new enough and is adopted without a restart.
    session->setRelayTooOld();
    const auto end = Clock::now() + std::chrono::seconds (20);
    while (session->getRelayTelemetry().relayNotice != relay_notice::publicTooOldLocal && Clock::now() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    EXPECT_EQ (session->getRelayTelemetry().relayNotice, relay_notice::publicTooOldLocal);
    ASSERT_TRUE (connected (1));
    EXPECT_EQ (launcher.startedPid(), started);
    session->stopStreaming();

    // Only the relay this session started is stopped, by its process id.
    EXPECT_TRUE (launcher.stopStartedRelay (10000));
    EXPECT_TRUE (waitPortClosed (localPort, std::chrono::seconds (10)));
}

TEST_F (DiscoveryFixture, AnOlderRelayThatIsNotOursIsLeftRunning)
{
    // A stand-in for an older relay on the local port: the session may not stop it, and the
    // relay it starts cannot take the port, so the stand-in stays in use.
    ScriptedServer old (healthAnswer (R"({"ok":true,"version":"0.4.4","talkback":true})"));
    localPort = old.port();
    RelayEndpoints e = endpoints();
    LocalRelayLauncher launcher;
    RelayDiscovery discovery (e, launcher, [] { return true; });
    ConnectionPlan plan = ConnectionPlan::forConfig ("ws://127.0.0.1:1", 1, "r");
    EXPECT_TRUE (discovery.adoptLocalRelay (plan, "reason"));
    EXPECT_EQ (plan.roomTarget.port, old.port());
    EXPECT_EQ (plan.relayNotice, "reason");
    EXPECT_TRUE (portAccepts (old.port()));
    // The relay it started gave up on the taken port.
    const auto end = Clock::now() + std::chrono::seconds (10);
    while (launcher.startedRelayRunning() && Clock::now() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    EXPECT_FALSE (launcher.startedRelayRunning());
    launcher.stopStartedRelay (1000);
}

TEST_F (DiscoveryFixture, ARelayItStartedThatAnswersLateIsWaitedForNotStartedAgain)
{
    LocalRelayLauncher launcher;
    RelayDiscovery discovery (endpoints(), launcher, [] { return true; });
    const auto adoptWithin = [&] (std::chrono::seconds limit) {
        const auto end = Clock::now() + limit;
        ConnectionPlan plan = ConnectionPlan::forConfig ("ws://127.0.0.1:1", 1, "r");
        while (! discovery.adoptLocalRelay (plan, "reason"))
            if (Clock::now() > end)
                return false;
        return true;
    };
    ASSERT_TRUE (adoptWithin (std::chrono::seconds (20)));
    const pid_t started = launcher.startedPid();
    ASSERT_GT (started, 0);

    // Stopped, the relay holds the port and answers no probe. Another relay could not take
    // the port; starting one would only lose track of this one.
    ::kill (started, SIGSTOP);
    ConnectionPlan plan = ConnectionPlan::forConfig ("ws://127.0.0.1:1", 1, "r");
    EXPECT_FALSE (discovery.adoptLocalRelay (plan, "reason"));
    EXPECT_EQ (launcher.startedPid(), started);
    EXPECT_TRUE (launcher.startedRelayRunning());

    ::kill (started, SIGCONT);
    EXPECT_TRUE (adoptWithin (std::chrono::seconds (20)));
    EXPECT_EQ (launcher.startedPid(), started);
    EXPECT_TRUE (launcher.stopStartedRelay (10000));
}

TEST_F (DiscoveryFixture, NoRelayProgramMeansNoLocalFallback)
{
    RelayEndpoints e = endpoints();
    e.relayProgramName = "tovel-no-such-relay-program";
    LocalRelayLauncher launcher;
    RelayDiscovery discovery (e, launcher, [] { return true; });
    ConnectionPlan plan = ConnectionPlan::forConfig ("ws://127.0.0.1:1", 1, "r");
    const ConnectionPlan before = plan;
    EXPECT_FALSE (discovery.adoptLocalRelay (plan, "reason"));
    EXPECT_FALSE (discovery.adoptCloudRelay (plan, "reason"));
    EXPECT_EQ (plan.requestTarget, before.requestTarget);
    EXPECT_EQ (plan.relayNotice, "");
    EXPECT_EQ (launcher.startedPid(), -1);
}

TEST (RelayProgram, CandidatesStartBesideTheExecutable)
{
    const auto paths = LocalRelayLauncher::candidatePaths ("tovel-listen-relay");
    ASSERT_GE (paths.size(), 2u);
    EXPECT_NE (paths[0].find ("/listen/streaming/tests/tovel-listen-relay"), std::string::npos);
    EXPECT_EQ (paths[1], RelayProcess::binary());
    EXPECT_EQ (LocalRelayLauncher::findRelayProgram ("tovel-listen-relay"), RelayProcess::binary());
}

} // namespace
