// The streaming thread against scripted relays on 127.0.0.1: damaged text from the relay,
// close codes, a configuration change during the back-off, and host lookups a close must not wait for.
#include "SessionTestServers.h"
#include "WaitFor.h"

#include "HostResolver.h"
#include "StreamSender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <poll.h>
#include <sys/socket.h>

using namespace session_test;
using Clock = std::chrono::steady_clock;

namespace {

// Answers the client's upgrade request; false means no complete request arrived, and the script
// should simply return.
bool handshake (int fd)
{
    const std::string head = ScriptedServer::readRequestHead (fd);
    if (head.empty())
        return false;
    ScriptedServer::writeAll (fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                  "Sec-WebSocket-Accept: "
                                      + ScriptedServer::acceptFor (head) + "\r\n\r\n");
    return true;
}

// Builds one unmasked, final text frame by hand. Lengths below 126 fit the second byte; longer
// ones use the marker 126 and two bytes, high byte first, so 300 becomes 126, 0x01, 0x2c. Texts
// must stay below 65536 bytes, as the 64-bit length form is not built.
void sendText (int fd, const std::string& text)
{
    std::string frame = "\x81";
    if (text.size() < 126)
        frame += (char) text.size();
    else
    {
        frame += (char) 126;
        frame += (char) (text.size() >> 8);
        frame += (char) (text.size() & 0xff);
    }
    ScriptedServer::writeAll (fd, frame + text);
}

// A close frame whose two payload bytes are the code, high byte first: 4003 is sent as 0x0f 0xa3.
void sendClose (int fd, int code)
{
    ScriptedServer::writeAll (fd, std::string ("\x88\x02", 2) + (char) (code >> 8) + (char) (code & 0xff));
}

// Reads (and drops) what the session sends until it closes or the server stops.
void holdOpen (int fd, const std::atomic<bool>& stop, const std::atomic<bool>* until = nullptr)
{
    char buf[4096];
    // The optional flag lets a test release the script to its next step; it is looked at after
    // each wait of at most 20 ms.
    while (! stop.load() && (until == nullptr || ! until->load()))
    {
        pollfd p { fd, POLLIN, 0 };
        if (::poll (&p, 1, 20) > 0 && ::recv (fd, buf, sizeof buf, 0) <= 0)
            return;
    }
}

struct Session
{
    // Connects right away, so the relay must already be listening. Tests declare the relay first,
    // which also makes the session end before the relay does.
    Session (int port, int role)
    {
        hub.prepare (48000.0, 480);
        sender = std::make_unique<StreamSender> (hub);
        StreamConfig c;
        c.role = role;
        c.relayUrl = "ws://127.0.0.1:" + std::to_string (port);
        c.roomId = "script-room";
        sender->setConfig (c);
        sender->startStreaming();
    }
    StreamTelemetry t() const { return sender->getTelemetry(); }

    // Declared before the sender, which is built on it, so that it is destroyed after the sender.
    ListenProcessor hub;
    std::unique_ptr<StreamSender> sender;
};
} // namespace

TEST (StreamThreadScript, DamagedTextFromTheRelayIsIgnoredAndAnErrorKeepsTheConnection)
{
    std::atomic<int> connections { 0 };
    std::atomic<bool> goOn { false };
    ScriptedServer relay ([&] (int fd, const std::atomic<bool>& stop) {
        if (! handshake (fd))
            return;
        ++connections;
        // Broken JSON, a non-object, wrong or absent types and an unusable token must all pass
        // without effect. The error comes last, so seeing its state proves the earlier texts were
        // survived.
        for (const char* text : { "not json", "[1,2,3]", "{\"type\":", "{\"type\":42}", "{\"live\":true}",
                                  "{\"type\":\"status\",\"live\":false,\"udpToken\":\"zz\"}",
                                  "{\"type\":\"error\",\"code\":\"boom\",\"message\":\"  Custom trouble \"}" })
            sendText (fd, text);
        // Holds back the live status until the test has examined the error state, which it would
        // otherwise replace.
        holdOpen (fd, stop, &goOn);
        sendText (fd, R"({"type":"status","live":true})");
        holdOpen (fd, stop);
    });
    Session s (relay.port(), 1);
    ASSERT_TRUE (waitFor ([&] { return s.t().state == "error"; })) << s.t().state;
    // The relay sent this text with blanks around it; the session shows it trimmed.
    EXPECT_EQ (s.t().error, "Custom trouble");
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    EXPECT_EQ (connections.load(), 1) << "an ordinary relay error does not drop the connection";
    EXPECT_EQ (s.t().udpActive, false);

    goOn = true;
    ASSERT_TRUE (waitFor ([&] { return s.t().state == "live"; }));
    // Still one connection, so the recovery came over the same socket and not through a reconnect.
    EXPECT_EQ (connections.load(), 1);
}

// An ordinary close leads to a new attempt, while the listed 4xxx codes put the session in a
// lasting error state with its own message.
TEST (StreamThreadScript, CloseCodesDecideBetweenReconnectAndHold)
{
    struct Case
    {
        int code, role;
        bool reconnects;
        std::string error;
    };
    const Case cases[] = {
        { 1000, 1, true, "Relay connection closed" },
        { 4003, 1, false, "房间密码错误，请检查密码" },
        { 4004, 1, false, "该审听房间已到期自动销毁" },
        { 4005, 1, false, "房间人数已满（防泄密人数限制）" },
        { 4006, 0, false, "房间号「script-room」已被其他推流端占用，请更换房间号" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.code);
        std::atomic<int> connections { 0 };
        ScriptedServer relay ([&] (int fd, const std::atomic<bool>& stop) {
            if (! handshake (fd))
                return;
            // Only the first connection is closed; a reconnect is held open.
            if (++connections == 1)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
                sendClose (fd, c.code);
            }
            holdOpen (fd, stop);
        });
        // Created anew for each case, so no error or back-off carries over from the one before.
        Session s (relay.port(), c.role);
        if (c.reconnects)
        {
            EXPECT_TRUE (waitFor ([&] { return connections.load() == 2; })) << "a new attempt on the next pass";
            EXPECT_TRUE (waitFor ([&] { return s.t().state == "waiting"; }));
            continue;
        }
        ASSERT_TRUE (waitFor ([&] { return s.t().error == c.error; })) << s.t().state << " " << s.t().error;
        // Longer than the first back-off of 0.5 s, so a wrongly scheduled reconnect would show in
        // the count.
        std::this_thread::sleep_for (std::chrono::milliseconds (600));
        const auto t = s.t();
        EXPECT_EQ (connections.load(), 1) << "held without reconnecting";
        EXPECT_EQ (t.state, "error");
        EXPECT_EQ (t.error, c.error) << "the reason stays visible";
        EXPECT_EQ (t.roomConflict, c.code == 4006);
        // Code 4006 also ends streaming; after the other held codes the sender still counts as
        // streaming although it makes no new attempt.
        EXPECT_EQ (s.sender->isStreaming(), c.code != 4006);
    }
}

TEST (StreamThreadScript, ANewConfigurationCutsTheBackOffShort)
{
    // The first relay closes every connection before the upgrade, so the session backs off for
    // ever longer times: 0.5, 1 and 2 s, then 4 s once its fourth attempt failed.
    std::atomic<int> attempts { 0 };
    ScriptedServer closing ([&] (int fd, const std::atomic<bool>&) {
        // Waiting for the request makes each count a real upgrade attempt; returning afterwards
        // closes the socket.
        ScriptedServer::readRequestHead (fd);
        ++attempts;
    });
    Session s (closing.port(), 1);
    // The fourth attempt comes after about 0.5 + 1 + 2 = 3.5 s of waiting. The error state
    // together with the count shows that the 4 s pause is next.
    ASSERT_TRUE (waitFor ([&] { return attempts.load() == 4 && s.t().state == "error"; }, 30000));

    std::atomic<int> connections { 0 };
    ScriptedServer relay ([&] (int fd, const std::atomic<bool>& stop) {
        if (! handshake (fd))
            return;
        ++connections;
        sendText (fd, R"({"type":"status","live":false})");
        holdOpen (fd, stop);
    });
    // Starts from the current settings so that only the address differs.
    auto c = s.sender->getConfig();
    c.relayUrl = "ws://127.0.0.1:" + std::to_string (relay.port());
    const auto changed = Clock::now();
    s.sender->setConfig (c);
    ASSERT_TRUE (waitFor ([&] { return connections.load() == 1; }, 3000));
    // 2.5 s leaves room for a slow machine yet stays clearly under the 4 s pause, so only an
    // interrupted wait can pass.
    EXPECT_LT (Clock::now() - changed, std::chrono::milliseconds (2500)) << "not after the running 4 s back-off";
    // The old address got no further attempt after the change.
    EXPECT_EQ (attempts.load(), 4);
    EXPECT_TRUE (waitFor ([&] { return s.t().state == "waiting"; }));
}

TEST (HostLookup, AddressesPassAndNamesResolveThroughTheLibrary)
{
    struct Case
    {
        const char* host;
        int family;
        const char* expected; // among the results, or nullptr for none at all
    };
    // An address literal of the wrong family gives no result instead of being converted, and
    // neither does an empty name.
    for (const Case c : { Case { "127.0.0.1", AF_INET, "127.0.0.1" }, Case { "::1", AF_UNSPEC, "::1" },
                          Case { "::1", AF_INET, nullptr }, Case { "localhost", AF_INET, "127.0.0.1" }, Case { "", AF_UNSPEC, nullptr } })
    {
        SCOPED_TRACE (c.host);
        const auto found = host_resolver::resolve (c.host, c.family, 5000);
        if (c.expected == nullptr)
            EXPECT_TRUE (found.empty());
        else
            EXPECT_NE (std::find (found.begin(), found.end(), c.expected), found.end());
    }
}

// A name server that never answers holds a lookup for tens of seconds; a session being closed
// gives up on it at once instead of being killed after its stop time-out (which aborted the
// host). The stand-in lookup never answers: only the cancel ends these waits.
TEST (HostLookup, ClosingASessionDuringALookupThatNeverAnswersEndsIt)
{
    std::atomic<int> asked { 0 };
    // Returning true marks a name as never answered. The counter tells the tests that a lookup has
    // really begun, so a cancel cannot come before it.
    host_resolver::setUnansweredNamesForTesting ([&] (const std::string& host) {
        // The suffix has 10 characters; requiring more means a label must stand before it.
        const bool slow = host.size() > 10 && host.compare (host.size() - 10, 10, ".slow.test") == 0;
        asked += slow ? 1 : 0;
        return slow;
    });
    std::atomic<bool> cancel { false };
    std::thread later ([&] {
        waitFor ([&] { return asked.load() > 0; });
        cancel = true;
    });
    // The time-out is ten minutes, so a prompt return can only come from the cancel callback.
    EXPECT_TRUE (host_resolver::resolve ("relay.slow.test", AF_UNSPEC, 600000, [&] { return cancel.load(); }).empty());
    later.join();

    for (const char* url : { "ws://relay.slow.test:8080", "wss://relay.slow.test" })
    {
        SCOPED_TRACE (url);
        // Reset for each address, or the wait below would be satisfied by the previous lookup.
        asked = 0;
        ListenProcessor hub;
        hub.prepare (48000.0, 480);
        auto sender = std::make_unique<StreamSender> (hub);
        StreamConfig c;
        c.role = 0;
        c.relayUrl = url;
        c.roomId = "slow-room";
        sender->setConfig (c);
        sender->startStreaming();
        ASSERT_TRUE (waitFor ([&] { return asked.load() > 0; }));
        // This is the step under test: destroying the sender must return while its lookup is still
        // unanswered.
        sender.reset();
    }
    // Removes the hook before the counter it refers to goes out of scope.
    host_resolver::setUnansweredNamesForTesting ({});
}
