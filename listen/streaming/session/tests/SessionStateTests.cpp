// The session state driven by the relay's own messages, as the relay writes them (keys in
// ascending order, the relay's version and field set).
#include "SessionTestHost.h"

#include <E2ee.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <string>
#include <thread>

namespace {
// The adjacent raw strings join into one JSON object. The roster names an unnamed observer before
// Anna, so that the reordering and the substitute name can be seen.
const char* statsMessage =
    R"({"e2ee":false,"expiresAtUnix":1767225600,"l24z":true,"lanUrl":"ws://192.168.1.20:18420","listeners":2,)"
    R"("maxListeners":0,"peers":[{"id":3,"name":"Anna","seatGen":5}],"publicUrl":"https://relay.example.test",)"
    R"("roster":[{"clientKind":"plugin","hasVideo":false,"id":0,"name":"","observer":true,"seatGen":0,"speaking":false},)"
    R"({"clientKind":"mobile","hasVideo":true,"id":3,"name":"Anna","observer":false,"seatGen":5,"speaking":false}],)"
    R"("talkback":true,"talkbackListeners":1,"type":"stats","udp":true,"udpPort":18420,"udpToken":"00ab12cd34ef5678",)"
    R"("version":"0.6.5","video":true,"videoMask":3,"watermark":false})";

// The token is a short hex string, 1f, which must be read as 0x1f without padding.
const char* statusMessage =
    R"({"canTalkback":true,"e2ee":true,"expiresAtUnix":0,"live":true,"maxListeners":12,"peerId":2,"seatGen":1,)"
    R"("seatLimit":15,"talkback":true,"type":"status","udp":true,"udpPort":18420,"udpToken":"1f","version":"0.6.5",)"
    R"("watermark":true})";
} // namespace

TEST (SessionState, RelayStatsFillThePublisherSide)
{
    SessionRig rig (0);
    // feed() returns whether the message is fatal to the session, and stats are not.
    EXPECT_FALSE (rig.feed (statsMessage));
    auto& s = rig.state;
    EXPECT_EQ (s.listeners.load(), 2);
    EXPECT_EQ (s.talkbackListeners.load(), 1);
    // Changed listener counts have to go out again in the plugin_state text, so the first stats
    // message marks it dirty once. The repeat further down must not add a second mark.
    EXPECT_EQ (rig.host.pluginStateDirtyMarks, 1);
    EXPECT_EQ (rig.host.sessionVideoMask, 3);
    EXPECT_TRUE (s.relaySupportsTalkback.load());
    EXPECT_TRUE (s.relayL24z.load());
    EXPECT_EQ (s.expiresAtUnix.load(), 1767225600);
    // The token travels as hex text and is kept as a 64-bit number; the leading zeros carry no
    // value.
    EXPECT_EQ (s.udpToken.load(), 0x00ab12cd34ef5678ull);
    EXPECT_EQ (s.udpPort.load(), 18420);
    const auto t = s.getTelemetry();
    EXPECT_EQ (t.publicUrl, "https://relay.example.test");
    EXPECT_EQ (t.lanUrl, "ws://192.168.1.20:18420");
    EXPECT_EQ (t.role, 0);

    const auto peers = s.getOnlinePeers();
    ASSERT_EQ (peers.size(), 2u);
    // Anna moves ahead of the observer, although the relay listed the observer first. The
    // observer's empty name is replaced by a fixed label.
    EXPECT_EQ (peers[0].id, 3);
    EXPECT_EQ (peers[1].name, "旁听听众");
    EXPECT_TRUE (peers[1].observer);

    // The same counts again change nothing that must be resent.
    rig.feed (statsMessage);
    EXPECT_EQ (rig.host.pluginStateDirtyMarks, 1);

    PublisherStateSnapshot snap;
    // The gain must appear as -3.1. Widening the float to double and printing that in full would
    // give -3.0999999 and more digits.
    snap.streamGain = -3.1f;
    const auto text = s.serializePublisherState (snap);
    EXPECT_EQ (text.rfind (R"({"type":"plugin_state","quality":0,"monitorMode":0,"streamGain":-3.1,)", 0), 0u) << text;
    EXPECT_NE (text.find (R"("maxListeners":0,"talkbackListeners":1})"), std::string::npos) << text;
}

// Covers how the talkback capability is worked out, which address is offered to listeners, and the
// limits on the video mask.
TEST (SessionState, TalkbackCapabilityAndUrlRules)
{
    struct Case
    {
        const char* message;
        bool capable;
    };
    // Three things make a relay capable: a talkbackListeners field in stats, even with the value
    // 0, a recent enough version (0.5.2 is, 0.1.0 is not), or an explicit talkback flag. The same
    // count field in a status message proves nothing.
    const Case cases[] = {
        { R"({"type":"stats","talkbackListeners":0,"version":"0.1.0"})", true },
        { R"({"type":"stats","version":"0.1.0"})", false },
        { R"({"type":"stats","version":"0.5.2"})", true },
        { R"({"type":"status","talkbackListeners":0,"version":"0.1.0"})", false },
        { R"({"type":"status","talkback":true})", true },
    };
    for (const auto& c : cases)
    {
        // A fresh rig for each case, so that a capability found by one cannot carry over to the
        // next.
        SessionRig rig (0);
        rig.feed (c.message);
        EXPECT_EQ (rig.state.relaySupportsTalkback.load(), c.capable) << c.message;
    }

    SessionRig rig (0);
    rig.feed (R"({"type":"stats","publicUrl":"https://a.example.test","version":"0.6.5"})");
    // A plain http address does not replace the https one already held, and an empty tunnelUrl
    // counts as absent.
    rig.feed (R"({"type":"stats","publicUrl":"http://b.example.test","tunnelUrl":"","version":"0.6.5"})");
    EXPECT_EQ (rig.state.getTelemetry().publicUrl, "https://a.example.test");
    // A tunnel address does replace it. The blanks around it are trimmed, and it wins over the
    // http publicUrl in the same message.
    rig.feed (R"({"type":"stats","publicUrl":"http://b.example.test","tunnelUrl":" https://t.trycloudflare.com ","version":"0.6.5"})");
    EXPECT_EQ (rig.state.getTelemetry().publicUrl, "https://t.trycloudflare.com");

    // The mask is clamped to 0..31, not cut to its low bits: 40 becomes 31, where 40 & 31 would be
    // 8.
    for (auto [mask, expect] : { std::pair { 40, 31 }, { -3, 0 } })
    {
        rig.feed (R"({"type":"stats","videoMask":)" + std::to_string (mask) + "}");
        EXPECT_EQ (rig.host.sessionVideoMask, expect);
    }

    // An old relay at the studio-network address gets the notice and a fallback reconnect.
    SessionRig old (0);
    // Set before the message is fed, because the notice depends on the configured address as well
    // as on the reported version.
    old.host.config.relayUrl = "ws://10.0.0.9:18420";
    old.feed (R"({"type":"stats","version":"0.1.0"})");
    EXPECT_TRUE (old.state.relayTooOld.load());
    EXPECT_FALSE (old.state.getTelemetry().relayNotice.empty());
}

// For the known codes the relay's own wording is dropped and a fixed text is shown, so the text
// does not vary with the relay. Codes without a fixed text show the message trimmed, or "Relay
// error" when there is none, and they are not fatal.
TEST (SessionState, RelayRefusalsHoldWithTheirFixedTexts)
{
    struct Case
    {
        const char* json;
        bool fatal;
        std::string text;
    };
    const Case cases[] = {
        { R"({"code":"auth","message":"Invalid room password","type":"error"})", true, "房间密码错误，请检查密码" },
        { R"({"code":"expired","message":"房间审听有效期已结束","type":"error"})", true, "该审听房间已到期自动销毁" },
        { R"({"code":"full","message":"房间听众人数已达上限","type":"error"})", true, "房间人数已满（防泄密人数限制）" },
        { R"({"code":"room_in_use","message":"房间号已被其他推流端占用，请更换房间号","type":"error"})", true,
          "房间号「studio-a」已被其他推流端占用，请更换房间号" },
        { R"({"code":"bad_json","message":"  Malformed control message ","type":"error"})", false, "Malformed control message" },
        { R"({"code":"x","type":"error"})", false, "Relay error" },
    };
    for (const auto& c : cases)
    {
        SessionRig rig (0);
        EXPECT_EQ (rig.feed (c.json), c.fatal) << c.json;
        const auto t = rig.state.getTelemetry();
        // Even an error that is not fatal shows as the state "error"; just the return value of
        // feed() tells the two kinds apart.
        EXPECT_EQ (t.state, "error");
        EXPECT_EQ (t.error, c.text);
        const bool inUse = std::string (c.json).find ("room_in_use") != std::string::npos;
        EXPECT_EQ (rig.host.roomConflict, inUse);
        // A room already in use is the one refusal that also stops streaming and raises the
        // conflict flag. After the others the host's streaming flag stays set.
        EXPECT_EQ (rig.host.streaming, ! inUse);
        EXPECT_EQ (t.roomConflict, inUse);
    }
}

// One rig takes all the bad inputs in turn: empty, cut off, of the wrong JSON kind, of unknown or
// numeric type, and not valid UTF-8. None may be fatal or throw out of feed().
TEST (SessionState, MalformedAndForeignTextIsIgnored)
{
    SessionRig rig (1);
    for (const char* text : { "", "{", "[1,2]", "\"stats\"", R"({"type":"nope","live":true})", R"({"type":7})",
                              R"({"type":"status","live":"yes"})", "\xff\xfe{}" })
        EXPECT_FALSE (rig.feed (text)) << text;
    const auto t = rig.state.getTelemetry();
    // The text-valued "live" counts as false: waiting, not live.
    EXPECT_EQ (t.state, "waiting");
    EXPECT_FALSE (t.producerLive);
}

// The listener's side: status fills the telemetry, and later messages override single fields of
// it.
TEST (SessionState, ListenerStatusAndPublisherSettings)
{
    SessionRig rig (1);
    rig.feed (statusMessage);
    auto t = rig.state.getTelemetry();
    EXPECT_EQ (t.state, "live");
    EXPECT_TRUE (t.producerLive);
    EXPECT_TRUE (t.e2eeActive);
    EXPECT_TRUE (t.watermarkActive);
    EXPECT_EQ (t.maxListeners, 12);
    EXPECT_EQ (rig.state.udpToken.load(), 0x1fu);

    // The publisher's settings overrule the earlier status, so e2eeActive goes from true to false.
    // A negative limit is stored as 0.
    rig.feed (R"({"e2ee":false,"maxListeners":-4,"type":"plugin_state","watermark":false})");
    rig.feed (R"({"barBeat":"  12|3 ","type":"transport"})");
    t = rig.state.getTelemetry();
    EXPECT_FALSE (t.e2eeActive);
    EXPECT_EQ (t.maxListeners, 0);
    // The text is trimmed first and then split at the bar sign: "  12|3 " becomes "12|3", bar 12
    // and beat 3.
    EXPECT_EQ (t.barBeatText, "12|3");
    EXPECT_TRUE (t.barBeatValid);
    EXPECT_EQ (t.hostBar, 12);
    EXPECT_EQ (t.hostBeat, 3);

    rig.feed (R"({"live":false,"type":"status"})");
    EXPECT_EQ (rig.state.getTelemetry().state, "waiting");
}

TEST (SessionState, ReceivedCommentsAreNormalisedAndKept)
{
    SessionRig rig (0);
    // The empty author of a host comment gets a fixed name, the text is trimmed and the negative
    // time becomes 0.
    rig.feed (R"({"author":"","id":"c-1","role":"host","text":" hi ","timeMs":-5,"type":"comment"})");
    // An unknown role is stored as "client", and the 30 characters of barBeat are cut to 24.
    rig.feed (R"({"author":"Bo","barBeat":"123456789012345678901234567890","id":"c-2","role":"admin","text":"x","timeMs":4000,"type":"comment"})");
    // Repeats the id c-2, so it is dropped whole. The list stays at two entries, newest first.
    rig.feed (R"({"author":"Bo","id":"c-2","role":"client","text":"again","timeMs":1,"type":"comment"})");
    auto list = rig.state.getComments();
    ASSERT_EQ (list.size(), 2u);
    EXPECT_EQ (list[0].id, "c-2");
    EXPECT_EQ (list[0].role, "client");
    EXPECT_EQ (list[0].barBeat, "123456789012345678901234");
    EXPECT_EQ (list[1].author, "混音师");
    EXPECT_EQ (list[1].text, "hi");
    EXPECT_EQ (list[1].timeMs, 0u);
    EXPECT_EQ (list[1].createdAt.size(), 8u);

    // Empty ids are never duplicates; the 51st comment drops the oldest.
    for (int i = 0; i < 60; ++i)
        rig.feed (R"({"text":"n)" + std::to_string (i) + R"(","type":"comment"})");
    list = rig.state.getComments();
    ASSERT_EQ (list.size(), 50u);
    // 60 comments follow the two already held, and the newest 50 stay: n59 at the front down to
    // n10 at the back.
    EXPECT_EQ (list.front().text, "n59");
    EXPECT_EQ (list.back().text, "n10");
    EXPECT_EQ (list.front().author, "Client");
}

// The right key gives the text back, while a wrong key and no key at all both give the same fixed
// notice. The ciphertext must not be shown in its place.
TEST (SessionState, EncryptedCommentsNeedTheRoomKey)
{
    const auto key = stream_protocol::e2ee::deriveMediaKey ("studio-a", "pw");
    const auto wrong = stream_protocol::e2ee::deriveMediaKey ("studio-a", "nope");
    const std::string cipher = stream_protocol::e2ee::encryptCommentText (key, "bar 12 too loud");
    const std::string msg = R"({"author":"A","id":"c-9","text":")" + cipher + R"(","timeMs":1,"type":"comment"})";

    // The loop variable holds a copy of each pointer, so comparing it with &key below tells which
    // case is running.
    for (const auto* k : { &key, &wrong, (const stream_protocol::e2ee::MediaKey*) nullptr })
    {
        SessionRig rig (1);
        rig.state.setMediaKey (k);
        rig.feed (msg);
        const auto list = rig.state.getComments();
        ASSERT_EQ (list.size(), 1u);
        EXPECT_EQ (list[0].text, k == &key ? "bar 12 too loud" : "[加密批注：密码错误或未填写密码]");
    }
}

// Guards against showing the garbage that a wrong key yields when the ciphertext happens to pass
// the short check.
TEST (SessionState, ACommentThatPassesTheCheckUnderAWrongKeyIsStillUndecipherable)
{
    // The one-byte check passes about one wrong key in 256: find such a ciphertext.
    const auto key = stream_protocol::e2ee::deriveMediaKey ("studio-a", "pw");
    const auto wrong = stream_protocol::e2ee::deriveMediaKey ("studio-a", "nope");
    std::string cipher, garbage;
    // Repeated encryption of the same text has to give differing ciphertexts for this search to
    // work. At about one hit in 256 it normally ends after some hundreds of rounds, and 100000 is
    // a wide margin. The loop leaves the matching ciphertext in cipher.
    for (int i = 0; i < 100000 && garbage.empty(); ++i)
    {
        cipher = stream_protocol::e2ee::encryptCommentText (key, "bar 12 too loud");
        if (! stream_protocol::e2ee::decryptCommentText (&wrong, cipher, garbage))
            garbage.clear();
    }
    ASSERT_FALSE (garbage.empty());
    SessionRig rig (1);
    rig.state.setMediaKey (&wrong);
    rig.feed (R"({"author":"A","id":"c-9","text":")" + cipher + R"(","timeMs":1,"type":"comment"})");
    const auto list = rig.state.getComments();
    ASSERT_EQ (list.size(), 1u);
    EXPECT_EQ (list[0].text, "[加密批注：密码错误或未填写密码]");
}

TEST (SessionState, SendingACommentQueuesOneLineAndKeepsALocalCopy)
{
    SessionRig rig (1);
    // Three refusals come first: a text that is blank after trimming, a host that is not
    // streaming, and role 2. None of them may queue anything, which the single pop further down
    // confirms.
    EXPECT_FALSE (rig.state.sendReviewComment ("me", "   ", 5));
    rig.host.streaming = false;
    EXPECT_FALSE (rig.state.sendReviewComment ("me", "hello", 5));
    rig.host.streaming = true;
    rig.host.config.role = 2;
    EXPECT_FALSE (rig.state.sendReviewComment ("me", "hello", 5));
    rig.host.config.role = 1;

    rig.feed (R"({"barBeat":"4|2","type":"transport"})");
    // The time is kept in 32 bits and wraps: 5000000000 - 4294967296 = 705032704. The empty author
    // becomes "Collaborator".
    ASSERT_TRUE (rig.state.sendReviewComment ("", "  hello  ", 5000000000LL));
    std::string out;
    ASSERT_TRUE (rig.state.popOutgoingComment (out));
    const auto sentJson = nlohmann::ordered_json::parse (out);
    // The note id differs from run to run, so it is read from the output and put into the expected
    // line. The comparison then pins the rest exactly, key order included.
    const std::string noteId = sentJson["clientNoteId"];
    EXPECT_EQ (out, R"({"type":"comment","author":"Collaborator","text":"hello","timeMs":705032704,"barBeat":"4|2","clientNoteId":")"
                        + noteId + "\"}");
    EXPECT_GE (noteId.size(), 34u);
    EXPECT_FALSE (rig.state.popOutgoingComment (out));
    const auto list = rig.state.getComments();
    ASSERT_EQ (list.size(), 1u);
    EXPECT_EQ (list[0].role, "client");
    // The local copy carries a provisional id until the relay's acknowledgement brings the real
    // one.
    EXPECT_EQ (list[0].id.rfind ("local-", 0), 0u);

    // In an encrypted room the relay only ever sees the ciphertext.
    const auto key = stream_protocol::e2ee::deriveMediaKey ("studio-a", "pw");
    // Encryption takes both steps: the key must be set, and the relay must report the room as
    // enciphered.
    rig.state.setMediaKey (&key);
    rig.feed (R"({"e2ee":true,"live":true,"type":"status"})");
    ASSERT_TRUE (rig.state.sendReviewComment ("me", "secret", 1));
    ASSERT_TRUE (rig.state.popOutgoingComment (out));
    EXPECT_EQ (out.find ("secret"), std::string::npos);
    const auto sent = nlohmann::json::parse (out)["text"].get<std::string>();
    std::string plain;
    ASSERT_TRUE (stream_protocol::e2ee::decryptCommentText (&key, sent, plain));
    EXPECT_EQ (plain, "secret");

    // At most 32 wait; the oldest go.
    for (int i = 0; i < 40; ++i)
        rig.state.sendReviewComment ("me", "c" + std::to_string (i), 1);
    int n = 0;
    std::string first;
    while (rig.state.popOutgoingComment (out))
        if (n++ == 0)
            first = out;
    EXPECT_EQ (n, 32);
    EXPECT_EQ (nlohmann::json::parse (first)["author"], "me");
}

// A comment popped for sending is still remembered until its acknowledgement arrives. The test
// follows two comments through a lost connection, a replay and a late acknowledgement, and checks
// that nothing is sent or listed twice.
TEST (SessionState, ACommentStaysUntilTheRelayAcknowledgesIt)
{
    SessionRig rig (1);
    ASSERT_TRUE (rig.state.sendReviewComment ("me", "first", 1));
    ASSERT_TRUE (rig.state.sendReviewComment ("me", "second", 2));
    std::string a, b, out;
    ASSERT_TRUE (rig.state.popOutgoingComment (a));
    ASSERT_TRUE (rig.state.popOutgoingComment (b));
    EXPECT_NE (nlohmann::json::parse (a)["clientNoteId"], nlohmann::json::parse (b)["clientNoteId"]);

    // The connection died before any answer: both go again on the next one, in order, unchanged.
    rig.state.requeueUnacknowledgedComments();
    ASSERT_TRUE (rig.state.popOutgoingComment (out));
    // The line is identical down to its clientNoteId, which lets the relay recognise a repeat and
    // answer with the id it gave the first time.
    EXPECT_EQ (out, a);
    ASSERT_TRUE (rig.state.popOutgoingComment (out));
    EXPECT_EQ (out, b);
    EXPECT_FALSE (rig.state.popOutgoingComment (out));

    // Acknowledged: never sent again, and the local copy takes the relay's id, so the relay's
    // replay of it to a rejoining listener is not shown twice.
    const std::string noteA = nlohmann::json::parse (a)["clientNoteId"];
    const std::string noteB = nlohmann::json::parse (b)["clientNoteId"];
    // The acknowledgement is matched by clientNoteId, so it settles the first comment alone and
    // the second is sent again.
    rig.feed (R"({"type":"comment_ack","clientNoteId":")" + noteA + R"(","id":"c-7","timeMs":1})");
    rig.state.requeueUnacknowledgedComments();
    ASSERT_TRUE (rig.state.popOutgoingComment (out));
    EXPECT_EQ (out, b);
    EXPECT_FALSE (rig.state.popOutgoingComment (out));
    // The local copy already has the id c-7, so this replay counts as a duplicate and is dropped.
    rig.feed (R"({"type":"comment","id":"c-7","author":"me","text":"first","timeMs":1,"replay":true})");

    // A replay that comes before the acknowledgement, after a newer comment was written: shown
    // once, and the writer's list keeps the order it was written in.
    ASSERT_TRUE (rig.state.sendReviewComment ("me", "third", 3));
    // The local copy of "second" does not have the id c-8 yet. The acknowledgement on the next
    // line has to merge the two; without that the list would hold four entries.
    rig.feed (R"({"type":"comment","id":"c-8","author":"me","text":"second","timeMs":2,"replay":true})");
    rig.feed (R"({"type":"comment_ack","clientNoteId":")" + noteB + R"(","id":"c-8","timeMs":2,"duplicate":true})");
    const auto list = rig.state.getComments();
    ASSERT_EQ (list.size(), 3u);
    EXPECT_EQ (list[0].text, "third");
    EXPECT_EQ (list[1].id, "c-8");
    EXPECT_EQ (list[1].text, "second");
    EXPECT_EQ (list[2].id, "c-7");
    EXPECT_EQ (list[2].text, "first");
    // "third" was not popped before, so it still waits in the queue. Requeueing must not add it a
    // second time.
    rig.state.requeueUnacknowledgedComments();
    ASSERT_TRUE (rig.state.popOutgoingComment (out));
    EXPECT_EQ (nlohmann::json::parse (out)["text"], "third");
    EXPECT_FALSE (rig.state.popOutgoingComment (out));
}

TEST (SessionState, ControlMessagesReachTheQueueOnlyAsNumbers)
{
    SessionRig rig (0);
    // A JSON true is accepted and arrives as 1.0, while the string "1" on the next line is
    // refused.
    rig.feed (R"({"param":"stream_gain","type":"control","value":true})");
    rig.feed (R"({"param":"stream_gain","type":"control","value":"1"})");
    // This parameter does not reach the host's queue, although its value is a number.
    rig.feed (R"({"param":"video_next_camera","type":"control","value":1})");
    rig.feed (R"({"param":"  target_buffer ","type":"control","value":250.5})");
    rig.feed (R"({"param":"","type":"control","value":1})");
    // 1e300 does not fit a float. The entry is left out, not turned into infinity.
    rig.feed (R"({"param":"x","type":"control","value":1e300})");
    ASSERT_EQ (rig.host.controls.size(), 2u);
    EXPECT_EQ (rig.host.controls[0].param, "stream_gain");
    EXPECT_EQ (rig.host.controls[0].value, 1.0f);
    EXPECT_EQ (rig.host.controls[1].param, "target_buffer");
    EXPECT_FLOAT_EQ (rig.host.controls[1].value, 250.5f);
}

// Each seat has a slot whose generation number tells successive holders apart, so a late message
// about an earlier holder cannot silence the present one.
TEST (SessionState, TalkbackSeatGenerationsAndLeaving)
{
    SessionRig rig (1);
    // A reference into the state, taken once. The changes made by the later messages are read
    // through it.
    auto& slot = rig.state.talkbackSlot (3);
    rig.feed (R"({"active":true,"author":"Anna","peerId":3,"seatGen":5,"type":"talkback"})");
    EXPECT_TRUE (slot.active);
    EXPECT_EQ (slot.seatGen, 5);
    EXPECT_EQ (rig.state.getTalkbackAuthor(), "Anna");
    EXPECT_TRUE (rig.state.getTelemetry().talkbackActive);

    rig.feed (R"({"active":false,"author":"Old","peerId":3,"seatGen":4,"type":"talkback"})");
    EXPECT_TRUE (slot.active) << "an older generation is stale";

    rig.feed (R"({"active":true,"author":"Bo","peerId":5,"seatGen":1,"type":"talkback"})");
    // Names are joined in seat order, 3 before 5.
    EXPECT_EQ (rig.state.getTalkbackAuthor(), "Anna、Bo");

    // A higher generation takes the seat over at once, without an end message for Anna.
    rig.feed (R"({"active":true,"author":"Cy","peerId":3,"seatGen":6,"type":"talkback"})");
    EXPECT_EQ (slot.seatGen, 6);
    EXPECT_EQ (slot.author, "Cy");

    // Leaving empties the slot and the seat's camera picture.
    rig.state.storePeerVideoFrame (3, { 0xff, 0xd8 }, 320, 240, juce::Time::getMillisecondCounterHiRes());
    ASSERT_EQ (rig.state.getRemoteVideoPeers().size(), 1u);
    rig.feed (R"({"active":false,"author":"Cy","left":true,"peerId":3,"seatGen":6,"type":"talkback"})");
    EXPECT_FALSE (slot.active);
    EXPECT_TRUE (rig.state.getRemoteVideoPeers().empty());
    EXPECT_EQ (rig.state.getTalkbackAuthor(), "Bo");

    // A publisher that refuses talkback empties every slot instead.
    SessionRig pub (0);
    pub.feed (R"({"active":true,"author":"Anna","peerId":3,"seatGen":5,"type":"talkback"})");
    EXPECT_TRUE (pub.state.talkbackSlot (3).active);
    // The permission is looked up for each message, so withdrawing it takes effect with the next
    // one. Even though that message says active, it clears the slot.
    pub.host.allowTalkback = false;
    pub.feed (R"({"active":true,"author":"Anna","peerId":3,"seatGen":5,"type":"talkback"})");
    EXPECT_FALSE (pub.state.talkbackSlot (3).active);
    EXPECT_FALSE (pub.state.getTelemetry().talkbackActive);
}

TEST (SessionState, RosterPutsSpeakersFirstAndObserversLast)
{
    SessionRig rig (0);
    // Seat 0 comes without an observer flag and is still treated as the observer. The unnamed seat
    // 2 gets a name made from its number, and its empty client kind becomes "mobile".
    rig.feed (R"({"roster":[{"id":0,"name":""},{"id":5,"name":"E"},{"clientKind":"","id":2,"name":""}],"type":"roster"})");
    // Seat 5 is marked as speaking through the talkback message, not the roster, so the list has
    // to combine both sources.
    rig.feed (R"({"active":true,"author":"E","peerId":5,"seatGen":1,"type":"talkback"})");
    const auto peers = rig.state.getOnlinePeers();
    ASSERT_EQ (peers.size(), 3u);
    EXPECT_EQ (peers[0].id, 5);
    EXPECT_TRUE (peers[0].speaking);
    EXPECT_EQ (peers[1].id, 2);
    EXPECT_EQ (peers[1].name, "手机 2");
    EXPECT_EQ (peers[1].clientKind, "mobile");
    EXPECT_EQ (peers[2].id, 0);
    EXPECT_TRUE (peers[2].observer);

    rig.feed (R"({"roster":{"id":1},"type":"roster"})");
    EXPECT_EQ (rig.state.getOnlinePeers().size(), 3u) << "a non-array roster is ignored";
}

TEST (SessionState, StudioCamerasAndTheDefaultSubscription)
{
    SessionRig rig (1);
    // Cleared first, so that the flag seen below can come only from the message.
    rig.state.videoSubDirty.store (false);
    rig.feed (R"({"cameras":[],"daw":true,"type":"video_sources"})");
    // With no camera listed, the studio's daw flag alone leads to a subscription with mask 1.
    // Repeating the message changes nothing and so must not ask for another subscription.
    EXPECT_EQ (rig.state.receiveVideoMask.load(), 1);
    EXPECT_TRUE (rig.state.videoSubDirty.exchange (false));
    rig.feed (R"({"cameras":[],"daw":true,"type":"video_sources"})");
    EXPECT_FALSE (rig.state.videoSubDirty.load());

    // The track numbers sent, 5 and 8, are not taken over: slot 2 gives track 7 and mask bit 8.
    // Slot 9 is out of range and ends up as 3, with mask bit 16. An empty hwName falls back to the
    // name.
    rig.feed (R"({"cameras":[{"hwName":"","name":"Booth","slot":2,"track":5},{"hwName":"Cam X","slot":9,"track":8}],"type":"video_sources"})");
    const auto cams = rig.state.getStudioCameras();
    ASSERT_EQ (cams.size(), 2u);
    EXPECT_EQ (cams[0].trackId, 7);
    EXPECT_EQ (cams[0].maskBit, 8);
    EXPECT_EQ (cams[0].hardwareName, "Booth");
    EXPECT_EQ (cams[1].slot, 3);
    EXPECT_EQ (cams[1].maskBit, 16);

    const double now = juce::Time::getMillisecondCounterHiRes();
    rig.state.storeStudioFrame (7, { 1, 2, 3 }, 640, 360, now);
    // Five seconds old, so this track is left out of the list, although its last picture size can
    // still be read.
    rig.state.storeStudioFrame (2, { 4 }, 1280, 720, now - 5000.0);
    const auto tracks = rig.state.getStudioVideoTracks();
    ASSERT_EQ (tracks.size(), 1u);
    EXPECT_EQ (tracks[0].name, "Booth");

    uint32_t last = 0;
    std::vector<uint8_t> jpeg;
    int w = 0, h = 0;
    bool active = true;
    // Returns false for the silent track, but fills in the size and clears active, so the caller
    // can tell a lost picture from an unchanged one.
    EXPECT_FALSE (rig.state.getStudioVideoJpeg (2, last, jpeg, w, h, active));
    EXPECT_FALSE (active);
    EXPECT_EQ (w, 1280);
    EXPECT_TRUE (rig.state.getStudioVideoJpeg (7, last, jpeg, w, h, active));
    EXPECT_EQ (jpeg.size(), 3u);
    // The call before wrote the frame's number to last. With no newer frame there is nothing to
    // copy, but active stays true.
    EXPECT_FALSE (rig.state.getStudioVideoJpeg (7, last, jpeg, w, h, active)) << "same frame twice";
    EXPECT_TRUE (active);
}

// There are places for eight listener cameras. A ninth takes the place of the one whose last frame
// is oldest, so no newcomer is turned away.
TEST (SessionState, NinthListenerCameraEvictsTheLongestSilent)
{
    SessionRig rig (0);
    const double now = juce::Time::getMillisecondCounterHiRes();
    for (int seat = 1; seat <= 9; ++seat)
        rig.state.storePeerVideoFrame (seat, { 0xff }, 160, 120, now - 1000.0 + seat * 10.0);
    const auto peers = rig.state.getRemoteVideoPeers();
    ASSERT_EQ (peers.size(), 8u);
    EXPECT_EQ (peers.front().id, 2);
    EXPECT_EQ (peers.back().id, 9);
}

// One thread writes to the state as the streaming thread would, while this one keeps calling the
// getters. A data race may show only under a thread sanitizer; a plain run finds crashes,
// deadlocks and broken sizes.
TEST (SessionState, GettersRunBesideTheStreamingThread)
{
    SessionRig rig (1);
    std::atomic<bool> stop { false };
    std::thread streaming ([&] {
        for (int i = 0; i < 2000; ++i)
        {
            const std::string n = std::to_string (i);
            bool fatal = false;
            rig.state.handleIncomingText (R"({"active":)" + std::string (i % 2 ? "true" : "false")
                                              + R"(,"author":"A)" + n + R"(","peerId":)" + std::to_string (1 + i % 15)
                                              + R"(,"seatGen":1,"type":"talkback"})",
                                          fatal);
            rig.state.handleIncomingText (R"({"barBeat":")" + n + R"(|1","type":"transport"})", fatal);
            rig.state.handleIncomingText (R"({"roster":[{"id":)" + std::to_string (i % 15) + R"(}],"type":"roster"})", fatal);
            rig.state.handleIncomingText (R"({"id":"c)" + n + R"(","text":"t","type":"comment"})", fatal);
            // Twelve seats compete for eight places, so eviction keeps running while the list is
            // read.
            rig.state.storePeerVideoFrame (1 + i % 12, { 1 }, 2, 2, juce::Time::getMillisecondCounterHiRes());
            // On every seventh round the clock is set five seconds ahead, so that slots also
            // expire while the getters read the authors.
            rig.state.expireTalkbackSlots (juce::Time::getMillisecondCounterHiRes() + (i % 7 == 0 ? 5000.0 : 0.0));
        }
        // Set after the last write. It ends the polling loop, and the join below then makes the
        // final count safe to read.
        stop.store (true);
    });
    size_t polls = 0;
    uint32_t last = 0;
    std::vector<uint8_t> jpeg;
    int w = 0, h = 0;
    bool active = false;
    while (! stop.load())
    {
        const auto t = rig.state.getTelemetry();
        (void) rig.state.getOnlinePeers();
        (void) rig.state.getComments();
        (void) rig.state.getRemoteVideoPeers();
        (void) rig.state.getLatestClientVideoJpeg (last, jpeg, w, h, active);
        (void) rig.state.getTalkbackAuthor();
        rig.state.setReceiveVideoMask ((uint32_t) polls);
        EXPECT_LE (t.barBeatText.size(), 24u);
        ++polls;
    }
    streaming.join();
    EXPECT_GT (polls, 0u);
    // All 2000 comments had different ids, so exactly the 50 that the list may hold remain.
    EXPECT_EQ (rig.state.getComments().size(), 50u);
}
