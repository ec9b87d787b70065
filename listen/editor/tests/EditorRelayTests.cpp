// The editor through the relay program of this build: a studio (a plug-in) and a listener (the
// application) join one room by their pages' commands and talk through it, and a phone's camera
// picture reaches the studio's page. Everything the test reads is what the frame event carries.
#include "EditorTestSupport.h"

#include "../../streaming/session/tests/RelayProcess.h"

#include <RelayUrl.h>
#include <VideoFragments.h>
#include <WebSocketConnection.h>

#include <chrono>
#include <functional>
#include <random>

using namespace editor_test;

namespace {

// The fixture's call() speaks only to the studio's editor; this one takes the editor, so the
// listener's page can be driven in the same way.
juce::var callOn (TovelListenAudioProcessorEditor& e, const juce::String& command, const juce::var& data = obj())
{
    return e.invokeNative ({ command, data });
}

// A phone on the listener path: its own WebSocket, as the phone client connects, a name, and
// camera pictures as video fragments. Pumped by the test (pings answered).
struct Phone
{
    // False when either the connection or the greeting fails. Room and name are pasted into the
    // address and the JSON as they are, so they must need no escaping: no quote or backslash in
    // the name, no reserved URL character in the room.
    bool join (int port, const std::string& room, const std::string& name)
    {
        const auto url = relay_url::parseRelayUrl ("ws://127.0.0.1:" + std::to_string (port));
        std::string error;
        if (! connection.connect (url, url.path + "/ws/listen?room=" + room + "&key=&peerGen=1&peerTb=1&client=mobile", error, 4000,
                                  [] { return false; }))
            return false;
        return connection.sendText (R"({"type":"peer_hello","author":")" + name + R"("})");
    }

    // Each fragment goes out as one binary message, in order. A failed send stops the rest, so
    // false can mean that part of the picture has already left. The size 640 x 360 is declared
    // here and not read from the bytes; the test later finds the 640 in the studio's frame.
    bool sendPicture (const std::vector<std::uint8_t>& jpeg, std::uint16_t sequence)
    {
        std::vector<std::vector<std::uint8_t>> fragments;
        if (! stream_protocol::fragmentVideoFrame (stream_protocol::kTrackListenerCamera, true, sequence, 640, 360, 1000u * sequence,
                                                   jpeg.data(), jpeg.size(), fragments, 0))
            return false;
        for (const auto& f : fragments)
            if (! connection.sendBinary (f.data(), f.size()))
                return false;
        return true;
    }

    void pump()
    {
        // Takes at most 32 messages per call, so a steady flow cannot hold up the test's loop.
        // Before join() the connection is not open and the call does nothing, which lets
        // pumpUntil() call it from the start.
        for (int i = 0; i < 32 && connection.isOpen(); ++i)
        {
            std::uint8_t opcode = 0;
            std::vector<std::uint8_t> payload;
            if (connection.pollFrame (opcode, payload) <= 0)
                break;
            // Opcode 9 is a WebSocket ping, and its pong must carry the same payload. Other
            // messages are read and dropped.
            if (opcode == 9)
                connection.sendPong (payload);
        }
    }

    ws_client::WebSocketConnection connection { false };
};

class EditorThroughRelay : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        relay = TestRelay::start();
        // A fatal failure here keeps the test body from running, but TearDown() still runs and so
        // has to cope with members that were never made.
        ASSERT_NE (relay, nullptr);
        url = "ws://127.0.0.1:" + juce::String (relay->port());
    }

    void TearDown() override
    {
        // The processor is told first, then the editor goes, then the processor the editor refers
        // to. The relay stops last, after both processors that connect to it are gone.
        if (listenerEditor != nullptr)
            listenerProcessor->editorBeingDeleted (listenerEditor.get());
        listenerEditor.reset();
        listenerProcessor.reset();
        EditorTest::TearDown();
        relay.reset();
    }

    // Runs the message loop (the editors' 30 Hz timers among it) until the condition holds.
    bool pumpUntil (const std::function<bool()>& done, int ms = 10000)
    {
        // The condition is looked at after each 10 ms of messages, on the message thread, so no
        // frame changes while it is being read. On a timeout the result is false and the caller's
        // assertion reports it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
        while (std::chrono::steady_clock::now() < end)
        {
            pumpMessages (10);
            phone.pump();
            if (done())
                return true;
        }
        return false;
    }

    // Reads the frame and not the answer to a command, so a condition that holds proves the page
    // was sent the value. Before the first frame this is void, and members read from it are empty.
    static juce::var streamOf (const TovelListenAudioProcessorEditor& e) { return e.getLastFrame()["stream"]; }

    // The role must match as well as the text, which tells a comment that arrived as the
    // listener's from one that arrived as the studio's. A stream without a comment list counts as
    // not having it.
    static bool hasComment (const juce::var& stream, const juce::String& textWanted, const juce::String& role)
    {
        if (auto* list = stream["comments"].getArray())
            for (const auto& c : *list)
                if (c["text"].toString() == textWanted && c["role"].toString() == role)
                    return true;
        return false;
    }

    std::unique_ptr<TestRelay> relay;
    juce::String url;
    std::unique_ptr<TovelListenAudioProcessor> listenerProcessor;
    std::unique_ptr<TovelListenAudioProcessorEditor> listenerEditor;
    Phone phone;
};

} // namespace

TEST_F (EditorThroughRelay, PagesJoinTalkAndShowAPhonesPictureOnce)
{
    // The studio's page: role, relay and room, then streaming on.
    open();
    const juce::String room = "review-26";
    auto answer = call ("streamConfig", obj ({ { "role", "send" }, { "relayUrl", url }, { "roomId", room }, { "roomKey", "" } }));
    ASSERT_EQ (errorOf (answer), "");
    EXPECT_EQ (answer["ui"]["relayUrl"].toString(), url);
    call ("initialize");
    EXPECT_TRUE ((bool) call ("streamToggle", obj ({ { "active", true } }))["stream"]["active"]);
    // The toggle only turns streaming on; the connection to the relay comes up later, so the
    // status has to be awaited.
    ASSERT_TRUE (pumpUntil ([&] { return streamOf (*editor)["status"].toString() == "live"; }))
        << streamOf (*editor)["status"].toString() << " " << streamOf (*editor)["error"].toString();

    // The listener's page (the application) joins by the studio's link.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    // The wrapper type is taken up while the processor is being constructed, so it is set just
    // before and put back just after; otherwise processors made later would count as the
    // application too.
    listenerProcessor = std::make_unique<TovelListenAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    listenerEditor = std::make_unique<TovelListenAudioProcessorEditor> (*listenerProcessor);
    const auto link = streamOf (*editor)["listenUrl"].toString();
    ASSERT_TRUE (link.contains (room)) << link;
    // The listener is given nothing but the link: room and receive role must both come out of it.
    answer = callOn (*listenerEditor, "parseJoinLink", obj ({ { "link", link } }));
    ASSERT_EQ (errorOf (answer), "") << link;
    EXPECT_EQ (answer["stream"]["roomId"].toString(), room);
    EXPECT_EQ (answer["stream"]["role"].toString(), "receive");
    callOn (*listenerEditor, "initialize");
    callOn (*listenerEditor, "streamToggle", obj ({ { "active", true } }));
    // Waits for both ends: the listener sees the studio live, and the studio counts one listener.
    ASSERT_TRUE (pumpUntil ([&] {
        return (bool) streamOf (*listenerEditor)["producerLive"] && (int) streamOf (*editor)["listeners"] == 1;
    })) << streamOf (*listenerEditor)["status"].toString();

    // Comments both ways, with quotes, a line break and Chinese.
    const auto fromListener = zh ("副歌前 \"air\" 再多一点\n谢谢");
    answer = callOn (*listenerEditor, "sendComment", obj ({ { "author", "  Mia  " }, { "text", fromListener }, { "timeMs", 65432 } }));
    ASSERT_EQ (errorOf (answer), "");
    // The spaces around the name are trimmed, and the name is kept in the page's settings as well
    // as sent with the comment.
    EXPECT_EQ (answer["ui"]["noteAuthor"].toString(), "Mia");
    ASSERT_TRUE (pumpUntil ([&] { return hasComment (streamOf (*editor), fromListener, "client"); }));
    // Pump no messages inside this loop: the array belongs to the studio's last frame, which the
    // next tick replaces.
    for (const auto& c : *streamOf (*editor)["comments"].getArray())
        if (c["text"].toString() == fromListener)
        {
            EXPECT_EQ (c["author"].toString(), "Mia");
            EXPECT_EQ ((juce::int64) c["timeMs"], 65432);
        }
    ASSERT_EQ (errorOf (call ("sendComment", obj ({ { "author", "Studio" }, { "text", "noted" } }))), "");
    ASSERT_TRUE (pumpUntil ([&] { return hasComment (streamOf (*listenerEditor), "noted", "host"); }));

    // A phone joins with a name and sends one camera picture.
    ASSERT_TRUE (phone.join (relay->port(), room.toStdString(), "Ana"));
    juce::String phoneId;
    // Besides answering, this stores the id of the peer it finds in phoneId, which the checks at
    // the end compare with the picture's key.
    const auto rosterHas = [&] (const juce::String& name) {
        if (auto* list = streamOf (*editor)["onlinePeers"].getArray())
            for (const auto& p : *list)
                if (p["name"].toString() == name)
                {
                    phoneId = p["id"].toString();
                    return true;
                }
        return false;
    };
    ASSERT_TRUE (pumpUntil ([&] { return rosterHas ("Ana"); }));
    EXPECT_EQ ((int) streamOf (*editor)["listeners"], 2);

    std::vector<std::uint8_t> jpeg (20000);
    std::mt19937 random (26);
    for (auto& b : jpeg)
        b = (std::uint8_t) random();
    // Only the two-byte start marker is JPEG; the rest is seeded noise. The test thus shows that
    // the bytes travel unchanged, not that they can be decoded.
    jpeg[0] = 0xff, jpeg[1] = 0xd8;
    ASSERT_TRUE (phone.sendPicture (jpeg, 1));
    const auto expectedUrl = "data:image/jpeg;base64," + juce::Base64::toBase64 (jpeg.data(), jpeg.size());

    // The test ticks the studio's timer from here on and reads every frame: the picture
    // arrives in exactly one.
    editor->stopTimer();
    int deliveries = 0, framesAfter = 0;
    juce::String peerKey;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (std::chrono::steady_clock::now() < end && framesAfter < 20)
    {
        pumpMessages (10);
        phone.pump();
        editor->timerCallback();
        const auto& frame = editor->getLastFrame();
        // Counted before this frame's pictures are, so the frame that delivers is not included.
        // The loop then reads 20 more frames, in which a repeated picture would raise deliveries
        // to 2.
        if (deliveries > 0)
            ++framesAfter;
        if (auto* peers = frame["videoFrames"]["peers"].getDynamicObject())
            for (const auto& p : peers->getProperties())
            {
                ++deliveries;
                peerKey = p.name.toString();
                EXPECT_EQ (p.value.toString(), expectedUrl);
            }
    }
    EXPECT_EQ (deliveries, 1);
    // Shows that the loop ended by its count and not by the deadline, so the watch for a repeat
    // was complete.
    EXPECT_GE (framesAfter, 20);
    ASSERT_NE (streamOf (*editor)["remoteVideoPeers"].getArray(), nullptr);
    ASSERT_EQ (streamOf (*editor)["remoteVideoPeers"].size(), 1);
    EXPECT_EQ (peerKey, phoneId);
    EXPECT_EQ (streamOf (*editor)["remoteVideoPeers"][0]["id"].toString(), phoneId);
    EXPECT_EQ ((int) streamOf (*editor)["remoteVideoPeers"][0]["width"], 640);
}
