// Join links, relay addresses, configuration change rules and the session's small setters.
#include "RelayProbe.h"
#include "RelayUrl.h"
#include "StreamSender.h"

#include <gtest/gtest.h>

namespace {

// For a row with ok false the remaining fields are placeholders and are not compared.
struct UrlCase
{
    const char* text;
    bool ok;
    bool secure;
    const char* host;
    int port;
    const char* path;
};

TEST (RelayUrlParsing, TableOfAddresses)
{
    // The rows fix these rules: no scheme means plain ws, http and https count as ws and wss, and
    // a missing port becomes 80 or 443 to match. Scheme case is ignored while host case is kept,
    // brackets around an IPv6 host are removed, and trailing slashes leave the path. Ports run
    // from 1 to 65535, and a colon with nothing after it is an error.
    const UrlCase cases[] = {
        { "wss://[::1]:9000/relay/", true, true, "::1", 9000, "/relay" },
        { "ws://relay.example:18420", true, false, "relay.example", 18420, "" },
        { "127.0.0.1:18420", true, false, "127.0.0.1", 18420, "" },
        { "HTTPS://Host.Example", true, true, "Host.Example", 443, "" },
        { "http://host", true, false, "host", 80, "" },
        { "  ws://host/a/b//  ", true, false, "host", 80, "/a/b" },
        { "wss://host:443/", true, true, "host", 443, "" },
        { "ws://[fe80::1]/x", true, false, "fe80::1", 80, "/x" },
        { "ws:// spaced :81", true, false, "spaced", 81, "" },
        // Malformed: each gives not ok.
        { "", false, false, "", 80, "" },
        { "   ", false, false, "", 80, "" },
        { "ws://[]:9000", false, false, "", 80, "" },
        { "ws://[:9000", false, false, "", 80, "" },
        { "ws://[::1]x", false, false, "", 80, "" },
        { "ws://[::1]:", false, false, "", 80, "" },
        { "ws://host:0", false, false, "", 80, "" },
        { "ws://host:65536", false, false, "", 80, "" },
        { "ws://host:", false, false, "", 80, "" },
        { "ws://host:80a", false, false, "", 80, "" },
        { "ws://host:-1", false, false, "", 80, "" },
        { "ws://host:99999999999", false, false, "", 80, "" },
        { "ws://", false, false, "", 80, "" },
        { "ws:///path", false, false, "", 80, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const ParsedWsUrl u = relay_url::parseRelayUrl (c.text);
        EXPECT_EQ (u.ok, c.ok);
        // After a failure the other results carry no promise, so they are left alone.
        if (! c.ok)
            continue;
        EXPECT_EQ (u.secure, c.secure);
        EXPECT_EQ (u.host, c.host);
        EXPECT_EQ (u.port, c.port);
        EXPECT_EQ (u.path, c.path);
    }
}

// room, key and e2ee are the values expected after the call, whether the link supplied them or the
// earlier ones were kept.
struct LinkCase
{
    const char* input;
    bool parsed;
    const char* relay;
    const char* room;
    const char* key;
    bool e2ee;
};

TEST (JoinLinks, TableOfLinks)
{
    // A fragment value beats the same name in the query, and names match in any case. A listen or
    // publish ending is taken off the path, while a base path stays. Rooms are unescaped, stripped
    // of unusable characters and cut to 32: "ab%20cd" becomes "abcd". If too little is left, as
    // with "ab", the old room stays.
    const LinkCase cases[] = {
        { "https://relay.example:8443/ws/listen/?room=ab%20cd&k=secret#e2ee=1", true, "wss://relay.example:8443", "abcd", "secret", true },
        { "http://h:18420/base/WS/PUBLISH?room=Studio_A-1", true, "ws://h:18420/base", "Studio_A-1", "old-key", false },
        { "ws://h?room=ab", true, "ws://h", "old-room", "old-key", false }, // 2 usable characters
        { "ws://h?room="
          "abcdefghijklmnopqrstuvwxyz0123456789ABCD",
          true, "ws://h", "abcdefghijklmnopqrstuvwxyz012345", "old-key", false },
        { "ws://h?room=query1#room=frag1", true, "ws://h", "frag1", "old-key", false },
        { "ws://h?e2ee=1#e2ee=0", true, "ws://h", "old-room", "old-key", false },
        { "ws://h?e2ee=TRUE", true, "ws://h", "old-room", "old-key", true },
        { "ws://h?key=&pwd=", true, "ws://h", "old-room", "old-key", false }, // empty keys change nothing
        { "ws://h?pwd=a+b%21", true, "ws://h", "old-room", "a b!", false },
        { "ws://h?&&room=abc&&unknown=1&", true, "ws://h", "abc", "old-key", false },
        { "ws://h?ROOM=abc&K=x%zz", true, "ws://h", "abc", "x%zz", false }, // bad escape kept
        { "wss://h/ws/listen#room=r%2Fx%3Fy", true, "wss://h", "rxy", "old-key", false },
        // Not join links: outputs stay as they were.
        { "relay.example:18420?room=abc", false, "", "old-room", "old-key", false },
        { "ftp://h?room=abc", false, "", "old-room", "old-key", false },
        { "ws://[]?room=abc", false, "", "old-room", "old-key", false },
        { "ws://h:0?room=abc", false, "", "old-room", "old-key", false },
        { "ws://?room=abc", false, "", "old-room", "old-key", false },
        { "", false, "", "old-room", "old-key", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.input);
        // Known old values show whether the parser wrote to room and key or left them.
        std::string relay, room = "old-room", key = "old-key";
        // Starts true although most rows expect false, the refused ones included. The flag is thus
        // cleared whenever the link does not switch it on, while room and key survive.
        bool e2ee = true;
        EXPECT_EQ (StreamSender::parseConnectionInputEx (c.input, relay, room, key, e2ee), c.parsed);
        EXPECT_EQ (relay, c.relay);
        EXPECT_EQ (room, c.room);
        EXPECT_EQ (key, c.key);
        EXPECT_EQ (e2ee, c.e2ee);
    }
}

// A key that is too long is cut, not refused, so the link still parses.
TEST (JoinLinks, LongKeyKeepsItsFirst64Characters)
{
    std::string relay, room, key;
    ASSERT_TRUE (StreamSender::parseConnectionInput ("ws://h?k=" + std::string (80, 'z'), relay, room, key));
    EXPECT_EQ (key, std::string (64, 'z'));
}

// Zero doubles as the answer for bad text, so a caller cannot tell a token of 0 from an error.
// Outer spaces are ignored, 16 digits are the most that fit in 64 bits, a 17th gives 0, and a 0x
// prefix is not accepted.
TEST (UdpToken, HexTexts)
{
    EXPECT_EQ (relay_url::parseUdpTokenHex (" 00ff "), 255u);
    EXPECT_EQ (relay_url::parseUdpTokenHex ("FFFFFFFFFFFFFFFF"), ~0ull);
    EXPECT_EQ (relay_url::parseUdpTokenHex ("1FFFFFFFFFFFFFFFF"), 0u);
    EXPECT_EQ (relay_url::parseUdpTokenHex ("0x12"), 0u);
    EXPECT_EQ (relay_url::parseUdpTokenHex (""), 0u);
}

TEST (HealthReply, ReadsOnlyAWellFormedOkAnswer)
{
    // One object serves all calls, so leftovers from an earlier good reply would show up in the
    // later checks.
    RelayHealth h;
    // Ends with the blank line that separates header from body, so a body can be appended
    // directly.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
    EXPECT_TRUE (parseHealthReply (head + R"({"ok":true,"version":"0.3.1","lanUrl":" http://10.0.0.2:18420/ ","publicUrl":"http://x"})", h));
    // This reply has no talkback field, yet the capability is reported.
    EXPECT_TRUE (h.talkbackCapable);
    EXPECT_EQ (h.version, "0.3.1");
    EXPECT_EQ (h.lanUrl, "http://10.0.0.2:18420/");
    EXPECT_EQ (h.publicUrl, ""); // a plain-http public URL is not shown

    EXPECT_TRUE (parseHealthReply (head + R"({"ok":true,"version":"0.1","talkback":false,"tunnelUrl":"https://t.example","publicUrl":"https://p"})", h));
    EXPECT_FALSE (h.talkbackCapable);
    // Both addresses are https here, and the tunnel address wins over the public one.
    EXPECT_EQ (h.publicUrl, "https://t.example");

    EXPECT_FALSE (parseHealthReply (head + R"({"ok":false,"version":"0.3"})", h));
    // The reply before this one was good, so these checks prove that a failed parse clears the old
    // result.
    EXPECT_FALSE (h.ok);
    EXPECT_TRUE (h.version.empty());
    EXPECT_FALSE (parseHealthReply ("HTTP/1.1 503 Busy\r\n\r\n{\"ok\":true}", h));
    EXPECT_FALSE (parseHealthReply ("HTTP/1.1 200 OK\r\n{\"ok\":true}", h)); // no blank line
    EXPECT_FALSE (parseHealthReply ("\r\n\r\n{\"ok\":true}", h)); // empty header
    EXPECT_FALSE (parseHealthReply (head + "[1,2]", h));
    EXPECT_FALSE (parseHealthReply (head + "{\"ok\":tru", h));
    EXPECT_FALSE (parseHealthReply (head + "} {", h));
    // The text "true" does not count as the JSON value true.
    EXPECT_FALSE (parseHealthReply (head + R"({"ok":"true"})", h));
}

//==============================================================================
class SessionFixture : public ::testing::Test
{
protected:
    // The idle streaming thread starts a new epoch each time it wakes (and setConfig wakes
    // it), so with it running the epochs below would depend on scheduling. Stopped, only the
    // calls under test move them.
    void SetUp() override { ASSERT_TRUE (session.stopThread (4000)); }

    // Declared before the session, which is built on it, so it is constructed first and destroyed
    // last.
    ListenProcessor hub;
    StreamSender session { hub };
};

TEST_F (SessionFixture, NewSessionDefaults)
{
    const StreamConfig c = session.getConfig();
    EXPECT_EQ (c.relayUrl, "ws://127.0.0.1:18420");
    EXPECT_EQ (c.role, 0);
    EXPECT_EQ (session.getConfigGeneration(), 1);
    EXPECT_FALSE (session.isStreaming());
    // 36 characters is the length of a UUID written with its dashes.
    EXPECT_EQ (session.getPublisherId().size(), 36u);
    // Hub and session must start in the same epoch; the configuration test relies on them staying
    // in step.
    EXPECT_EQ (hub.getNetworkEpoch(), session.getSessionEpoch());
}

// Two counters are watched. The generation rises with each real change, while the epoch rises just
// for a new room, relay address or role.
TEST_F (SessionFixture, ConfigChangeRules)
{
    // The same copy is edited throughout, so each setConfig differs from the stored configuration
    // in a single field.
    StreamConfig c = session.getConfig();
    const uint64_t epochBefore = session.getSessionEpoch();
    c.roomId = "room1";
    session.setConfig (c);
    EXPECT_EQ (session.getConfigGeneration(), 2);
    const uint64_t epochAfterRoom = session.getSessionEpoch();
    EXPECT_EQ (epochAfterRoom, epochBefore + 1);
    EXPECT_EQ (hub.getNetworkEpoch(), epochAfterRoom); // the send FIFO was flushed for the new epoch

    session.setConfig (c); // identical: nothing
    EXPECT_EQ (session.getConfigGeneration(), 2);
    EXPECT_EQ (session.getSessionEpoch(), epochAfterRoom);

    for (auto change : std::vector<std::function<void (StreamConfig&)>> {
             [] (StreamConfig& x) { x.roomKey = "k"; }, [] (StreamConfig& x) { x.e2ee = true; },
             [] (StreamConfig& x) { x.maxListeners = 5; }, [] (StreamConfig& x) { x.expireMinutes = 30; },
             [] (StreamConfig& x) { x.watermark = true; } })
    {
        const int before = session.getConfigGeneration();
        change (c);
        session.setConfig (c);
        // One step per change, even for fields that leave the epoch alone.
        EXPECT_EQ (session.getConfigGeneration(), before + 1);
        EXPECT_EQ (session.getSessionEpoch(), epochAfterRoom); // reconnect only, no flush
    }

    c.relayUrl = "ws://127.0.0.1:1";
    session.setConfig (c);
    EXPECT_EQ (session.getSessionEpoch(), epochAfterRoom + 1);
    c.role = 1;
    session.setConfig (c);
    EXPECT_EQ (session.getSessionEpoch(), epochAfterRoom + 2);
    // The loop above stored "k". If case were ignored, this would pass for an identical
    // configuration and "k" would remain.
    c.roomKey = "K"; // texts compare with case
    session.setConfig (c);
    EXPECT_EQ (session.getConfig().roomKey, "K");
}

TEST_F (SessionFixture, StreamingSwitchAndSetters)
{
    session.startStreaming();
    EXPECT_TRUE (session.isStreaming());
    const uint64_t e = session.getSessionEpoch();
    session.stopStreaming();
    EXPECT_FALSE (session.isStreaming());
    // Stopping moves to a new epoch, just as a change of room does.
    EXPECT_EQ (session.getSessionEpoch(), e + 1);

    // Values out of range are clamped, not refused: quality to 0 to 3 and the buffer to 60 to 2000
    // ms. Here 7 becomes 3 and 10 becomes 60.
    session.setStreamParameters (7, 10);
    EXPECT_EQ (session.getQualityCode(), 3);
    EXPECT_EQ (session.getTargetBufferMs(), 60);
    session.setStreamParameters (-2, 5000);
    EXPECT_EQ (session.getQualityCode(), 0);
    EXPECT_EQ (session.getTargetBufferMs(), 2000);

    session.updatePlayhead (1000, true, 12, 3, true);
    EXPECT_TRUE (session.isBarBeatValid());
    // Bar 0 makes the position invalid even though the caller passes true for it.
    session.updatePlayhead (1000, true, 0, 3, true);
    EXPECT_FALSE (session.isBarBeatValid());
    EXPECT_EQ (StreamSender::formatBarBeat (12, 3), "12|3");
    // Bars and beats count from 1, so a zero in either place gives an empty text.
    EXPECT_EQ (StreamSender::formatBarBeat (0, 3), "");
    EXPECT_EQ (StreamSender::formatBarBeat (4, 0), "");
}

TEST_F (SessionFixture, VideoPermissionsAndPublisherState)
{
    // Taking a flag also clears it. Both have to be emptied here, or the checks below would see
    // the announcement of the new session instead of their own change.
    EXPECT_TRUE (session.takePluginStateDirty()); // a new session announces its state once
    EXPECT_TRUE (session.takeVideoSourcesDirty());
    EXPECT_EQ (session.allowedVideoMask(), 0u);

    session.setVideoPermissions (true, true);
    // 31 is all five low bits. As the last check shows, DAW video alone gives 1, so the camera
    // permission accounts for the other four.
    EXPECT_EQ (session.allowedVideoMask(), 31u);
    EXPECT_TRUE (session.takeVideoSourcesDirty());
    EXPECT_TRUE (session.takePluginStateDirty());
    session.setVideoPermissions (true, true); // unchanged
    EXPECT_FALSE (session.takeVideoSourcesDirty());
    // Permission alone starts no track.
    EXPECT_EQ (session.getVideoStreamer().getActiveTracks(), 0u); // no listener subscribed

    PublisherStateSnapshot s;
    s.allowDawVideo = true;
    s.allowCameraVideo = true;
    session.setPublisherState (s);
    EXPECT_TRUE (session.takePluginStateDirty()); // differs from the stored defaults
    // Small gain differences do not count as a change, so tiny movements cause no new
    // announcement.
    s.streamGain = 0.005f; // within the gain tolerance: equal
    session.setPublisherState (s);
    EXPECT_FALSE (session.takePluginStateDirty());
    s.talkbackGain = -11.0f;
    session.setPublisherState (s);
    EXPECT_TRUE (session.takePluginStateDirty());
    // Permissions also arrive through the publisher state, and they update the mask and the
    // sources flag just as setVideoPermissions does.
    s.allowCameraVideo = false;
    session.setPublisherState (s);
    EXPECT_EQ (session.allowedVideoMask(), 1u);
    EXPECT_TRUE (session.takeVideoSourcesDirty());
}

TEST_F (SessionFixture, ControlQueueKeepsTheNewest64AndCallsBackOutsideTheLock)
{
    int calls = 0;
    std::vector<RemoteControlCommand> drained;
    session.setOnControlCallback ([&] {
        // The first call empties the queue from within the callback. If the session still held a
        // non-recursive lock at that point, this would hang.
        ++calls;
        if (calls == 1)
            drained = session.popControlCommands(); // may drain from inside the callback
    });
    session.queueControlCommand ({ "first", 1.0f });
    ASSERT_EQ (drained.size(), 1u);
    // The queue is empty again by now. Of p0 to p69 the oldest six are pushed out, which leaves p6
    // to p69, 64 in all.
    for (int i = 0; i < 70; ++i)
        session.queueControlCommand ({ "p" + std::to_string (i), (float) i });
    // One call for "first" and 70 for the loop: the callback runs even when an old command is
    // dropped to make room.
    EXPECT_EQ (calls, 71);
    const auto left = session.popControlCommands();
    ASSERT_EQ (left.size(), 64u);
    EXPECT_EQ (left.front().param, "p6");
    EXPECT_EQ (left.back().param, "p69");
    EXPECT_TRUE (session.popControlCommands().empty());
    // The callback refers to locals of this test body while the session outlives them, so it is
    // removed before they go. Queueing without a callback is allowed.
    session.setOnControlCallback (nullptr);
    session.queueControlCommand ({ "x", 0.0f });
    EXPECT_EQ (calls, 71);
}

} // namespace
