// WebSocket upgrades and frames against the real relay program.
#include "relay_fixture.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace relay_test;
namespace {
constexpr uint8_t kText = 1, kBinary = 2, kClose = 8;
}

class RelayWebSocket : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { relay_ = relayProcess::start().release(); }
    static void TearDownTestSuite()
    {
        delete relay_;
        relay_ = nullptr;
    }
    void SetUp() override { ASSERT_NE (relay_, nullptr); }
    static int port() { return relay_->port(); }
    static relayProcess* relay_;
};
relayProcess* RelayWebSocket::relay_ = nullptr;

std::string upgradeRequest (const std::string& target, const std::vector<std::string>& headerLines)
{
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& l : headerLines) req += l + "\r\n";
    return req + "\r\n";
}

TEST_F (RelayWebSocket, UpgradeHoldsTheConnectionUntilItCloses)
{
    for (const std::string target : { "/ws/publish?room=abc", "/ws/listen?room=abc&role=talkback" })
    {
        SCOPED_TRACE (target);
        httpReply reply;
        auto ws = wsTestClient::connect (port(), target, &reply);
        ASSERT_TRUE (ws) << reply.status;
        EXPECT_EQ (ws->acceptHeader, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
        EXPECT_EQ (reply.header ("upgrade"), "websocket");
        EXPECT_EQ (reply.header ("connection"), "Upgrade");
        EXPECT_EQ (reply.headers.size(), 3u); // exactly the three headers
        EXPECT_FALSE (ws->waitClosed (300ms));
        ws->sendFrame (kText, bytesOf (R"({"type":"hello"})"));
        ws->sendFrame (kBinary, bytesOf ("KVX1 and more bytes than that"), false);
        EXPECT_FALSE (ws->waitClosed (300ms));
        ws->sendFrame (kClose, std::vector<uint8_t> { 0x03, 0xE8 });
        EXPECT_TRUE (ws->waitClosed());
    }
}

TEST_F (RelayWebSocket, StandardClientUpgrades)
{
    std::string err;
    EXPECT_TRUE (standardClientUpgrade (port(), "/ws/listen?room=abc", err)) << err;
}

TEST_F (RelayWebSocket, HandshakeRefusals)
{
    const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==";
    struct row
    {
        const char* name;
        std::string target;
        std::vector<std::string> headers;
        int status;
        std::string body;
    };
    const row rows[] = {
        { "plain GET", "/ws/listen?room=abc", { key }, 426, "Expected WebSocket upgrade\n" },
        { "no Connection upgrade", "/ws/publish?room=abc", { "Connection: keep-alive", "Upgrade: websocket", key }, 426, "Expected WebSocket upgrade\n" },
        { "Upgrade lists two protocols", "/ws/listen?room=abc", { "Connection: Upgrade", "Upgrade: websocket, h2c", key }, 426, "Expected WebSocket upgrade\n" },
        { "missing key", "/ws/listen?room=abc", { "Connection: Upgrade", "Upgrade: websocket" }, 400, "Missing Sec-WebSocket-Key\n" },
        { "blank key", "/ws/publish?room=abc", { "Connection: Upgrade", "Upgrade: websocket", "Sec-WebSocket-Key:    " }, 400, "Missing Sec-WebSocket-Key\n" },
        { "bad room", "/ws/listen?room=ab", { "Connection: Upgrade", "Upgrade: websocket", key }, 400, "Invalid room id\n" },
        { "no room", "/ws/publish", { "Connection: Upgrade", "Upgrade: websocket", key }, 400, "Invalid room id\n" },
        { "keep-alive and Upgrade, capitals", "/ws/listen?room=abc", { "Connection: keep-alive, Upgrade", "Upgrade: WebSocket", key }, 101, "" },
        { "upgrade on a second Connection line", "/ws/listen?room=abc", { "Connection: keep-alive", "Connection: upgrade", "Upgrade:  websocket ", key }, 101, "" },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        const auto answer = httpExchange (port(), upgradeRequest (r.target, r.headers));
        EXPECT_EQ (answer.status, r.status);
        if (r.status == 101)
        {
            EXPECT_EQ (answer.header ("sec-websocket-accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
            continue;
        }
        EXPECT_EQ (answer.header ("content-type"), "text/plain; charset=utf-8");
        EXPECT_EQ (answer.body, r.body);
    }
}

TEST_F (RelayWebSocket, FrameSentWithTheRequestIsRead)
{
    // The close frame travels in the same write as the upgrade request.
    const auto closeFrame = clientFrame (kClose, {});
    auto ws = wsTestClient::connect (port(), "/ws/listen?room=abc", nullptr, closeFrame);
    ASSERT_TRUE (ws);
    EXPECT_TRUE (ws->waitClosed (2s));
}

TEST_F (RelayWebSocket, FrameSizeLimit)
{
    {
        auto ws = wsTestClient::connect (port(), "/ws/publish?room=big");
        ASSERT_TRUE (ws);
        ws->sendRaw (clientFrame (kBinary, std::vector<uint8_t> (2 * 1024 * 1024, 0x5A)));
        // Read whole: the frame after it is still found where it starts.
        EXPECT_FALSE (ws->waitClosed (500ms));
        ws->sendFrame (kClose, {});
        EXPECT_TRUE (ws->waitClosed());
    }
    for (const uint64_t length : { uint64_t { 2 * 1024 * 1024 + 1 }, uint64_t { 1 } << 63 })
    {
        SCOPED_TRACE (length);
        auto ws = wsTestClient::connect (port(), "/ws/listen?room=big");
        ASSERT_TRUE (ws);
        ws->sendRaw (clientFrame (kBinary, {}, true, true, length));
        EXPECT_TRUE (ws->waitClosed());
    }
    EXPECT_EQ (httpGet (port(), "/healthz").status, 200);
}

TEST_F (RelayWebSocket, GarbageAfterTheUpgradeNeverHurtsTheRelay)
{
    std::mt19937 rng (7);
    for (int i = 0; i < 60; ++i)
    {
        auto ws = wsTestClient::connect (port(), i % 2 ? "/ws/listen?room=fuzz" : "/ws/publish?room=fuzz");
        ASSERT_TRUE (ws);
        std::vector<uint8_t> junk (1 + rng() % 3000);
        for (auto& b : junk) b = static_cast<uint8_t> (rng());
        // Keep announced lengths small now and then so that some frames parse.
        if (i % 3 == 0) junk[1] = static_cast<uint8_t> (junk[1] & 0x8F);
        ws->sendRaw (junk);
        // Dropping the client mid-frame is part of the test.
    }
    // The last clients' room goes once their handlers have seen the connections end.
    std::string body;
    for (int i = 0; i < 100 && (body = httpGet (port(), "/healthz").body) != expectedHealthz (port(), true); ++i)
        std::this_thread::sleep_for (20ms);
    EXPECT_EQ (body, expectedHealthz (port(), true));
    EXPECT_TRUE (relay_->running());
}

} // namespace
