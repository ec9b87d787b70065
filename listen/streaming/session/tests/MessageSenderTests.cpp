/*
 * Drives MessageSender against an in-memory sink and checks which JSON texts each pass writes. The
 * clock is an argument in milliseconds, so rate limits are tested without sleeping. Within a test
 * one sender serves all passes, so each step depends on what earlier ones sent, and clearing the
 * sink's texts resets only the record.
 */
#include "MessageSender.h"
#include "SessionTestHost.h"

#include <gtest/gtest.h>

namespace {
// Records a text only when the write succeeds; datagrams and binary sends are refused, so only
// messages sent as text can show up in `texts`.
struct TextSink : MediaSink
{
    bool works = true;
    std::vector<std::string> texts;
    bool sendDatagram (const uint8_t*, size_t) override { return false; }
    bool sendBinary (const uint8_t*, size_t) override { return false; }
    bool sendText (const std::string& t) override
    {
        if (works)
            texts.push_back (t);
        return works;
    }
};
} // namespace

TEST (MessageSender, PublisherStateSourcesAndTransport)
{
    SessionRig rig (0);
    TextSink sink;
    MessageSender sender (sink);
    std::atomic<bool> stateDirty { true }, sourcesDirty { true };
    PublisherStateSnapshot snap;
    std::string failure;

    // A failed write keeps the flag for the next connection.
    sink.works = false;
    EXPECT_FALSE (sender.sendPublisherMessages (rig.state, stateDirty, snap, sourcesDirty, "", 0.0, failure));
    EXPECT_EQ (failure, "State sync write failed");
    EXPECT_TRUE (stateDirty.load());
    sink.works = true;

    // Both flags are still set after the failed pass, so this one delivers state and sources, then
    // the transport.
    ASSERT_TRUE (sender.sendPublisherMessages (rig.state, stateDirty, snap, sourcesDirty, "1|1", 1000.0, failure));
    ASSERT_EQ (sink.texts.size(), 3u);
    // rfind with position 0 is a starts-with test; the rest of the state message is left open.
    EXPECT_EQ (sink.texts[0].rfind (R"({"type":"plugin_state")", 0), 0u);
    EXPECT_EQ (sink.texts[1], R"({"type":"video_sources","daw":false,"cameras":[]})");
    EXPECT_EQ (sink.texts[2], R"({"type":"transport","barBeat":"1|1"})");

    // A position that changes every 10 ms goes out at most every 100 ms, the newest last.
    sink.texts.clear();
    for (int i = 1; i <= 25; ++i)
        sender.sendPublisherMessages (rig.state, stateDirty, snap, sourcesDirty, "1|" + std::to_string (i % 4 + 1),
                                      1000.0 + 10.0 * i, failure);
    // Calls ran from 1010 to 1250 ms after a send at 1000, so positions went out at 1100 and 1200.
    // This empty one at 1300 counts as a change and makes three.
    sender.sendPublisherMessages (rig.state, stateDirty, snap, sourcesDirty, "", 1300.0, failure);
    ASSERT_EQ (sink.texts.size(), 3u);
    EXPECT_EQ (sink.texts.back(), R"({"type":"transport","barBeat":""})");
}

TEST (MessageSender, ListenerSubscriptionKeyframeRequestsAndComments)
{
    SessionRig rig (1);
    TextSink sink;
    MessageSender sender (sink);
    std::atomic<uint32_t> pli { 0 };
    std::string failure;

    // Mask 5 is bits 0 and 2. The first pass also requests a keyframe for track 0 although `pli`
    // is zero.
    rig.state.setReceiveVideoMask (5);
    ASSERT_TRUE (sender.sendListenerMessages (rig.state, pli, 1000.0, failure));
    ASSERT_EQ (sink.texts.size(), 2u);
    EXPECT_EQ (sink.texts[0], R"({"type":"video_sub","mask":5})");
    EXPECT_EQ (sink.texts[1], R"({"type":"video_pli","track":0})");

    sink.texts.clear();
    // The bit is set again before each pass, so only the time since the last request decides: 2000
    // and 2500 send, 2100 does not.
    pli.fetch_or (1u << 3);
    sender.sendListenerMessages (rig.state, pli, 2000.0, failure);
    pli.fetch_or (1u << 3);
    sender.sendListenerMessages (rig.state, pli, 2100.0, failure);
    pli.fetch_or (1u << 3);
    sender.sendListenerMessages (rig.state, pli, 2500.0, failure);
    ASSERT_EQ (sink.texts.size(), 2u) << "the request 100 ms after the first is dropped";

    // A comment that cannot be written is dropped and the pass fails.
    sink.texts.clear();
    rig.state.sendReviewComment ("me", "one", 1);
    sink.works = false;
    EXPECT_FALSE (sender.sendListenerMessages (rig.state, pli, 3000.0, failure));
    EXPECT_EQ (failure, "Comment send failed");
    sink.works = true;
    // The mask change gives this pass one message to send, so a count of one proves the failed
    // comment is not retried.
    rig.state.setReceiveVideoMask (0);
    EXPECT_TRUE (sender.sendListenerMessages (rig.state, pli, 3100.0, failure));
    ASSERT_EQ (sink.texts.size(), 1u);
    EXPECT_EQ (sink.texts[0], R"({"type":"video_sub","mask":0})") << "no keyframe request for an empty mask";
}
