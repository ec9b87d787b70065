// Control messages between real clients through the relay program: stats and status, roster,
// comments with acknowledgements, talkback state, video subscriptions, keyframe and control
// requests, the forwarded publisher state, and bad frames that must change nothing.
#include "room_client.h"

#include <gtest/gtest.h>

namespace {

using namespace relay_test;
using nlohmann::json;

// One relay process serves the whole suite, so state in the relay outlives a test. Each test here
// uses its own room name, and a new test needs an unused one too, or replayed comments and seat
// numbers from another test would reach it.
class RelayControl : public ::testing::Test
{
protected:
    // The static raw pointer takes over ownership from the unique_ptr. When the relay did not
    // start it is null, and the check in SetUp then fails each test before it can use port().
    static void SetUpTestSuite() { relay_ = relayProcess::start().release(); }
    static void TearDownTestSuite()
    {
        // Deleting the process object stops the relay and searches its log for sanitizer reports,
        // so such a report shows up here, after the last test, and not in the test that caused it.
        delete relay_;
        relay_ = nullptr;
    }
    void SetUp() override { ASSERT_NE (relay_, nullptr); }
    static int port() { return relay_->port(); }
    // Takes the first status off the connection, so a later next("status") waits for a new one. A
    // test that wants to look at the first status opens the client directly.
    static std::unique_ptr<roomClient> join (const std::string& query)
    {
        auto c = roomClient::open (port(), "/ws/listen?" + query);
        if (c)
        {
            EXPECT_TRUE (c->next ("status"));
        }
        return c;
    }
    // The publisher's counterpart of join: its first message is a stats, and that one is consumed
    // here.
    static std::unique_ptr<roomClient> publish (const std::string& query)
    {
        auto c = roomClient::open (port(), "/ws/publish?" + query);
        if (c)
        {
            EXPECT_TRUE (c->next ("stats"));
        }
        return c;
    }
    // Waits for the stats message that satisfies pred (stats come after every join and leave).
    static std::optional<json> statsWhere (roomClient& pub, const std::function<bool (const json&)>& pred)
    {
        // Stats that do not match are consumed and dropped. The bound of 20 ends the search if
        // stats keep coming without ever matching, and a missing stats ends it at once.
        for (int i = 0; i < 20; ++i)
        {
            auto s = pub.next ("stats");
            if (! s) return std::nullopt;
            if (pred (*s)) return s;
        }
        return std::nullopt;
    }
    static relayProcess* relay_;
};
relayProcess* RelayControl::relay_ = nullptr;

TEST_F (RelayControl, StatsAndStatusContent)
{
    // Opened directly because publish() would swallow the first stats, which is what this test
    // examines.
    auto pub = roomClient::open (port(), "/ws/publish?room=stat1&key=topsecret&roster=1&wm=1&maxListeners=5");
    auto first = pub->next ("stats");
    ASSERT_TRUE (first);
    EXPECT_EQ ((*first)["l24z"], false); // no listener at all
    EXPECT_EQ ((*first)["listeners"], 0);
    EXPECT_EQ ((*first)["peers"], json::array());
    EXPECT_EQ ((*first)["roster"], json::array());
    EXPECT_EQ ((*first)["version"], "0.6.5");
    EXPECT_EQ ((*first)["udp"], true);
    // UDP is expected on the same number as the TCP port, which is why freePort tests a number for
    // both protocols.
    EXPECT_EQ ((*first)["udpPort"], port());
    EXPECT_EQ ((*first)["talkback"], true);
    EXPECT_EQ ((*first)["video"], true);
    EXPECT_EQ ((*first)["watermark"], true);
    EXPECT_EQ ((*first)["maxListeners"], 5);
    ASSERT_TRUE (first->contains ("udpToken"));
    EXPECT_EQ ((*first)["udpToken"].get<std::string>().size(), 16u);

    auto plugin = roomClient::open (port(), "/ws/listen?room=stat1&key=topsecret&client=plugin&l24z=1&name=Anna");
    auto status = plugin->next ("status");
    ASSERT_TRUE (status);
    EXPECT_EQ ((*status)["live"], true);
    // The first listener of a room gets id 1 and generation 1; the web listener that joins next
    // gets 2 and 2, as the peers list below shows.
    EXPECT_EQ ((*status)["peerId"], 1);
    EXPECT_EQ ((*status)["seatGen"], 1);
    EXPECT_EQ ((*status)["canTalkback"], true);
    EXPECT_EQ ((*status)["seatLimit"], 15);
    EXPECT_EQ ((*status)["watermark"], true);
    EXPECT_EQ ((*status)["maxListeners"], 5);
    EXPECT_EQ ((*status)["udpToken"].get<std::string>().size(), 16u);
    // Publisher and listener each get their own token, even in the same room.
    EXPECT_NE ((*status)["udpToken"], (*first)["udpToken"]);
    auto s1 = statsWhere (*pub, [] (const json& s) { return s["listeners"] == 1; });
    ASSERT_TRUE (s1);
    EXPECT_EQ ((*s1)["l24z"], true);
    // Both sides are parsed JSON, so key order and spacing in the relay's answer do not matter
    // here.
    EXPECT_EQ ((*s1)["roster"],
               json::parse (R"([{"clientKind":"plugin","hasVideo":false,"id":1,"name":"Anna","observer":false,
                               "seatGen":1,"speaking":false}])"));
    auto web = join ("room=stat1&key=topsecret&client=web");
    auto tb = join ("room=stat1&key=topsecret&role=talkback");
    // The joins of web and tb each cause a stats. Waiting for talkbackListeners to reach 1 passes
    // over the one sent between them.
    auto s3 = statsWhere (*pub, [] (const json& s) { return s["talkbackListeners"] == 1; });
    ASSERT_TRUE (s3);
    // The talkback connection is counted apart: plugin and web make 2 listeners, with tb as the
    // single talkback listener.
    EXPECT_EQ ((*s3)["listeners"], 2);
    // The flag holds only while there is a listener and none lacks the ability: false with nobody,
    // true with the plugin alone, false again once web has joined.
    EXPECT_EQ ((*s3)["l24z"], false); // the web listener lacks it
    // The list holds the web listener but not the plugin. Having sent no name, it gets a default
    // one that ends in its id.
    EXPECT_EQ ((*s3)["peers"], json::parse (R"([{"id":2,"name":"手机 2","seatGen":2}])"));
    // The plugin listener is told which listeners may send camera video.
    auto peers = plugin->next ("video_peers");
    ASSERT_TRUE (peers);
    // The room key is never handed out, to anyone.
    for (auto* c : { pub.get(), plugin.get(), web.get(), tb.get() })
        for (const auto& t : c->allTexts()) EXPECT_EQ (t.find ("topsecret"), std::string::npos) << t;
}

TEST_F (RelayControl, CommentsAcknowledgementsAndReplay)
{
    auto pub = publish ("room=notes");
    auto a = join ("room=notes&name=A");
    auto b = join ("room=notes&name=B");
    auto tb = join ("room=notes&role=talkback");
    pub->sendJSON ({ { "type", "transport" }, { "barBeat", "12.3.1" } });
    // Publisher and listener use separate connections, so the relay could handle the comment
    // first. Seeing the transport arrive proves that 12.3.1 is stored before the comment is sent.
    ASSERT_TRUE (a->next ("transport"));
    // The empty author must come out as "Client", not as the name A given on joining, and the
    // blanks around the text must be trimmed.
    a->sendJSON ({ { "type", "comment" }, { "author", "" }, { "text", "  louder <vocal>  " }, { "timeMs", 4000 }, { "clientNoteId", "n1" } });
    auto ack = a->next ("comment_ack");
    ASSERT_TRUE (ack);
    const std::string id = (*ack)["id"];
    // The id is chosen by the relay, so it is taken from the answer. The rest can be compared as
    // text because dump() writes the keys in alphabetical order.
    EXPECT_EQ (ack->dump(), R"({"clientNoteId":"n1","id":")" + id + R"(","timeMs":4000,"type":"comment_ack"})");
    for (auto* c : { pub.get(), b.get() })
    {
        auto m = c->next ("comment");
        ASSERT_TRUE (m);
        EXPECT_EQ (m->dump(), R"({"author":"Client","barBeat":"12.3.1","id":")" + id + R"(","role":"client","text":"louder <vocal>","timeMs":4000,"type":"comment"})");
    }
    // Parsing turns the escapes back into angle brackets, so only the raw text shows that the
    // relay sent them escaped.
    EXPECT_NE (b->allTexts().back().find ("\\u003cvocal\\u003e"), std::string::npos);
    EXPECT_TRUE (a->none ("comment", 200ms)); // not back to its sender
    EXPECT_TRUE (tb->none ("comment", 10ms)); // talkback role gets no comments
    // The same note again: acknowledged as a duplicate, not stored or relayed.
    a->sendJSON ({ { "type", "comment" }, { "text", "louder" }, { "timeMs", 5 }, { "clientNoteId", "n1" } });
    auto dup = a->next ("comment_ack");
    ASSERT_TRUE (dup);
    EXPECT_EQ ((*dup)["duplicate"], true);
    // The answer repeats the id given the first time but carries the timeMs of the repeat, 5 and
    // not 4000.
    EXPECT_EQ ((*dup)["id"], id);
    EXPECT_EQ ((*dup)["timeMs"], 5);
    EXPECT_TRUE (b->none ("comment", 200ms));
    // The publisher's comment reaches the listeners, not itself; cut to 300 characters.
    pub->sendJSON ({ { "type", "comment" }, { "text", std::string (301, 'x') }, { "barBeat", "1.1.1" } });
    for (auto* c : { a.get(), b.get() })
    {
        auto m = c->next ("comment");
        ASSERT_TRUE (m);
        EXPECT_EQ ((*m)["author"], "混音师");
        EXPECT_EQ ((*m)["role"], "host");
        EXPECT_EQ ((*m)["text"].get<std::string>().size(), 300u);
        // A barBeat sent with the comment wins over the 12.3.1 remembered from the transport
        // message.
        EXPECT_EQ ((*m)["barBeat"], "1.1.1");
    }
    EXPECT_TRUE (pub->none ("comment", 200ms));
    // Encrypted comments may be longer; blanks only are dropped without an answer.
    const std::string sealed = "e2ee1:" + std::string (894, 'y');
    b->sendJSON ({ { "type", "comment" }, { "text", sealed } });
    EXPECT_EQ ((*pub->next ("comment"))["text"], sealed);
    b->sendJSON ({ { "type", "comment" }, { "text", "   " }, { "clientNoteId", "n2" } });
    EXPECT_TRUE (b->none ("comment_ack", 200ms));
    // The 200 ms wait just before has already given the relay time to act, so a short one is
    // enough here.
    EXPECT_TRUE (pub->none ("comment", 10ms));

    // 41 more comments: a newcomer is replayed the last 40, oldest first, each marked replay.
    for (int i = 1; i <= 41; ++i) pub->sendJSON ({ { "type", "comment" }, { "text", "r" + std::to_string (i) } });
    // Once a has received all 41, the relay has handled them, so the newcomer below cannot join
    // halfway through.
    for (int i = 1; i <= 41; ++i) ASSERT_TRUE (a->next ("comment")) << i;
    auto late = roomClient::open (port(), "/ws/listen?room=notes");
    ASSERT_TRUE (late->next ("status"));
    // Starts at r2: 41 comments with room for 40 push out r1, and with it everything said earlier
    // in the room.
    for (int i = 2; i <= 41; ++i)
    {
        auto m = late->next ("comment");
        ASSERT_TRUE (m) << i;
        EXPECT_EQ ((*m)["text"], "r" + std::to_string (i));
        EXPECT_EQ ((*m)["replay"], true);
    }
    ASSERT_TRUE (late->next ("transport"));
}

// A studio that comes back finds the listeners' comments written while it was away, oldest
// first and marked replay, and none of its own.
TEST_F (RelayControl, AReturningPublisherIsReplayedTheListenersComments)
{
    auto pub = publish ("room=back&pubId=studio-1");
    auto a = join ("room=back&name=A");
    // This comment must be missing from the replay at the end, since the studio wrote it itself.
    pub->sendJSON ({ { "type", "comment" }, { "text", "from the studio" } });
    ASSERT_TRUE (a->next ("comment"));
    a->sendJSON ({ { "type", "comment" }, { "text", "before" }, { "barBeat", "3.1.1" } });
    auto seen = pub->next ("comment");
    ASSERT_TRUE (seen);
    pub.reset();
    // Waiting for this status makes sure the relay has noticed the departure. Without it, "while
    // away" could still be handled while the old publisher counts as live.
    ASSERT_TRUE (a->next ("status")); // the room has no live publisher now
    a->sendJSON ({ { "type", "comment" }, { "text", "while away" } });
    // No clientNoteId was sent, so no acknowledgement is due. The wait also gives the relay time
    // to store the comment before the publisher returns.
    ASSERT_TRUE (a->none ("comment_ack", 100ms));

    auto back = publish ("room=back&pubId=studio-1");
    ASSERT_TRUE (back);
    auto first = back->next ("comment");
    auto second = back->next ("comment");
    ASSERT_TRUE (first && second);
    EXPECT_EQ ((*first)["id"], (*seen)["id"]); // the same id: the studio keeps one copy
    EXPECT_EQ ((*first)["text"], "before");
    EXPECT_EQ ((*first)["barBeat"], "3.1.1");
    EXPECT_EQ ((*second)["text"], "while away");
    EXPECT_EQ ((*second)["role"], "client");
    for (const auto* m : { &*first, &*second })
        EXPECT_EQ ((*m)["replay"], true);
    // A third comment here would be "from the studio" or a second copy of one already replayed.
    EXPECT_TRUE (back->none ("comment", 200ms));
}

TEST_F (RelayControl, NoteIdsAreForgottenAfter200)
{
    auto pub = publish ("room=notes2");
    auto a = join ("room=notes2");
    a->sendJSON ({ { "type", "comment" }, { "text", "first" }, { "clientNoteId", "old" } });
    // The id "old" is known to be recorded before the 200 others start to push it out.
    ASSERT_TRUE (a->next ("comment_ack"));
    for (int i = 0; i < 200; ++i) a->sendJSON ({ { "type", "comment" }, { "text", "t" }, { "clientNoteId", std::to_string (i) } });
    for (int i = 0; i < 200; ++i) ASSERT_TRUE (a->next ("comment_ack"));
    a->sendJSON ({ { "type", "comment" }, { "text", "again" }, { "clientNoteId", "old" } });
    auto ack = a->next ("comment_ack");
    ASSERT_TRUE (ack);
    // With 200 newer ids in between, the relay no longer knows "old" and takes the comment as a
    // new one.
    EXPECT_FALSE (ack->contains ("duplicate"));
}

TEST_F (RelayControl, TalkbackStateReachesEachReceiverInItsForm)
{
    // The receivers differ in their query flags: with peerTb a talkback message carries peerId,
    // without it only active and author.
    auto pub = publish ("room=tbs&peerTb=1&roster=1");
    auto seat1 = join ("room=tbs&name=One");
    auto muted = join ("room=tbs");
    auto tbPlain = join ("room=tbs&role=talkback");
    auto tbGen = join ("room=tbs&role=talkback&peerTb=2");
    auto observerless = join ("room=tbs&role=talkback&peerGen=1");
    muted->sendJSON ({ { "type", "peer_tb_mute" }, { "muted", true } });
    // Nothing in this test answers the mute request, so the pause gives the relay time to apply it
    // before seat1 starts to talk.
    std::this_thread::sleep_for (100ms);
    // A talkback-role subscriber has no seat: its report changes nothing.
    tbPlain->sendJSON ({ { "type", "talkback" }, { "active", true } });
    EXPECT_TRUE (pub->none ("talkback", 200ms));
    seat1->sendJSON ({ { "type", "talkback" }, { "active", true }, { "author", "Olga" } });
    auto full = pub->next ("talkback");
    ASSERT_TRUE (full);
    EXPECT_EQ (full->dump(), R"({"active":true,"author":"Olga","peerId":1,"seatGen":1,"type":"talkback"})");
    EXPECT_EQ (tbPlain->next ("talkback")->dump(), R"({"active":true,"author":"Olga","type":"talkback"})");
    EXPECT_EQ ((*tbGen->next ("talkback"))["peerId"], 1);
    EXPECT_TRUE (muted->none ("talkback", 200ms));
    // The author renamed the listener; the publisher's roster shows it speaking.
    auto roster = pub->next ("roster");
    ASSERT_TRUE (roster);
    // seat1 joined as "One". The author in its talkback message replaced that name, and entry 0 is
    // the first seat.
    EXPECT_EQ ((*roster)["roster"][0]["name"], "Olga");
    EXPECT_EQ ((*roster)["roster"][0]["speaking"], true);
    // Leaving while talking: the full form with left, and the short form for the others.
    seat1->sendClose();
    ASSERT_TRUE (seat1->closed());
    auto leftFull = pub->next ("talkback");
    ASSERT_TRUE (leftFull);
    EXPECT_EQ (leftFull->dump(),
               R"({"active":false,"author":"Olga","left":true,"peerId":1,"seatGen":1,"type":"talkback"})");
    // The short form has no left field, so to this receiver the departure looks like an ordinary
    // end of talking.
    EXPECT_EQ (tbPlain->next ("talkback")->dump(), R"({"active":false,"author":"Olga","type":"talkback"})");
    // A silent seated listener leaving: nothing for receivers without seat tags.
    muted->sendClose();
    ASSERT_TRUE (muted->closed());
    auto silentLeft = pub->next ("talkback");
    ASSERT_TRUE (silentLeft);
    EXPECT_EQ ((*silentLeft)["left"], true);
    // This listener joined without a name and never sent an author, so the relay fills in a
    // default.
    EXPECT_EQ ((*silentLeft)["author"], "Remote");
    EXPECT_TRUE (tbPlain->none ("talkback", 200ms));
}

TEST_F (RelayControl, VideoSubscriptionKeyframeAndControlRequests)
{
    auto pub = publish ("room=vid");
    auto l = join ("room=vid&client=plugin");
    // The stats caused by the join must be consumed first, or the first step would read it in
    // place of the one its own message causes.
    ASSERT_TRUE (statsWhere (*pub, [] (const json& s) { return s["listeners"] == 1; }));
    // One message from the listener and what the publisher must then see. An empty pli or control
    // means that no such message may arrive.
    struct step
    {
        json message;
        std::optional<int> statsMask; // expected videoMask of the stats that follows
        std::optional<int> pli; // expected track of a video_pli, none when absent
        std::optional<json> control;
    };
    // The steps share one listener, so order matters. Going from mask 0 to 1 and from 1 to 3 adds
    // a track and asks for a keyframe; 3 to 1 only removes one and does not. Masks -1 and 64 both
    // end as 0. Tracks 7 and 263 pass through, while 5, 4 and a missing track become 0. A param
    // with a blank, or a control without a value, is dropped.
    const step steps[] = {
        { { { "type", "video_sub" }, { "mask", 1 } }, 1, 0, {} },
        { { { "type", "video_sub" }, { "mask", 3 } }, 3, 0, {} },
        { { { "type", "video_sub" }, { "mask", 1 } }, 1, {}, {} },
        { { { "type", "video_sub" }, { "mask", -1 } }, 0, {}, {} },
        { { { "type", "video_sub" }, { "mask", 64 } }, 0, {}, {} },
        { { { "type", "video_pli" }, { "track", 7 } }, {}, 7, {} },
        { { { "type", "video_pli" }, { "track", 5 } }, {}, 0, {} },
        { { { "type", "video_pli" }, { "track", 4 } }, {}, 0, {} },
        { { { "type", "video_pli" } }, {}, 0, {} },
        { { { "type", "video_pli" }, { "track", 263 } }, {}, 263, {} },
        { { { "type", "control" }, { "param", "gain_db" }, { "value", 0.5 } }, {}, {}, json { { "type", "control" }, { "param", "gain_db" }, { "value", 0.5 } } },
        { { { "type", "control" }, { "param", "gain db" }, { "value", 0.5 } }, {}, {}, {} },
        { { { "type", "control" }, { "param", "gain" } }, {}, {}, {} },
    };
    for (const auto& s : steps)
    {
        // Adds the message to any failure inside the loop, which otherwise would not tell which
        // step went wrong.
        SCOPED_TRACE (s.message.dump());
        l->sendJSON (s.message);
        if (s.statsMask)
        {
            auto st = pub->next ("stats");
            ASSERT_TRUE (st);
            EXPECT_EQ ((*st)["videoMask"], *s.statsMask);
        }
        if (s.pli)
        {
            auto p = pub->next ("video_pli");
            ASSERT_TRUE (p);
            EXPECT_EQ ((*p)["track"], *s.pli);
        }
        else
        {
            EXPECT_TRUE (pub->none ("video_pli", 150ms));
        }
        if (s.control)
        {
            auto c = pub->next ("control");
            ASSERT_TRUE (c);
            EXPECT_EQ (*c, *s.control);
        }
        else
        {
            EXPECT_TRUE (pub->none ("control", 100ms));
        }
    }
}

TEST_F (RelayControl, PublisherStateIsForwardedAndReplayed)
{
    auto pub = publish ("room=fwd");
    auto l = join ("room=fwd");
    auto tb = join ("room=fwd&role=talkback");
    // The extra blanks before -3.5 are deliberate: a relay that parsed the message and wrote it
    // out again would lose them, and the byte comparison would fail.
    const std::string state = R"({"type":"plugin_state","gain":  -3.5,"x":[1,2]})";
    const std::string sources = R"({"type":"video_sources","tracks":[2,3]})";
    pub->sendText (state);
    pub->sendText (sources);
    // Both messages come from one connection in order, so once the second is here the first must
    // be among the texts already received.
    ASSERT_TRUE (l->next ("video_sources"));
    EXPECT_NE (std::find (l->allTexts().begin(), l->allTexts().end(), state), l->allTexts().end()); // unchanged bytes
    EXPECT_TRUE (tb->none ("plugin_state", 200ms));
    auto late = roomClient::open (port(), "/ws/listen?room=fwd");
    ASSERT_TRUE (late->next ("status"));
    ASSERT_TRUE (late->next ("video_sources"));
    const auto& t = late->allTexts();
    // Guards the two index accesses below; entry 0 is the status.
    ASSERT_GE (t.size(), 3u);
    EXPECT_EQ (t[1], state); // right after status, in this order
    EXPECT_EQ (t[2], sources);
}

TEST_F (RelayControl, BadFramesChangeNothing)
{
    auto pub = publish ("room=junk");
    auto bad = join ("room=junk");
    auto other = join ("room=junk");
    // Broken JSON, a non-object, wrong field types, a negative and a fractional time, an unknown
    // type, a missing field and bytes that are not UTF-8.
    const std::vector<std::string> frames = {
        "{not json",
        "[1,2,3]",
        R"({"type":"comment","text":5})",
        R"({"type":"comment","text":"x","timeMs":-1})",
        R"({"type":"comment","text":"x","timeMs":1.5})",
        R"({"type":"talkback","active":"yes"})",
        R"({"type":"video_sub","mask":"1"})",
        R"({"type":"launch_missiles"})",
        R"({"type":"talkback"})",
        std::string ("{\"type\":\"comment\",\"text\":\"\xff\xfe\"}"),
    };
    for (const auto& f : frames) bad->sendText (f);
    bad->sendBinary (bytesOf ("KVXT but far too short"));
    bad->sendBinary (std::vector<uint8_t> (100, 0x55));
    // Still a member: a real comment afterwards goes through, and nothing before it did.
    bad->sendJSON ({ { "type", "comment" }, { "text", "ok" } });
    auto m = other->next ("comment");
    ASSERT_TRUE (m);
    // Frames of one connection arrive in order, so an earlier frame that had been accepted would
    // show here as "x" before "ok".
    EXPECT_EQ ((*m)["text"], "ok");
    EXPECT_EQ ((*pub->next ("comment"))["text"], "ok");
    EXPECT_TRUE (pub->none ("talkback", 50ms));
    // A frame over the size limit ends only that connection.
    std::vector<uint8_t> huge (2 * 1024 * 1024 + 1, ' ');
    // The payload is one byte more than 2 MiB. Sending gives up quietly if the relay closes before
    // it has all been written.
    bad->ws().sendRaw (clientFrame (1, huge));
    EXPECT_TRUE (bad->ws().waitClosed());
    other->sendJSON ({ { "type", "comment" }, { "text", "still here" } });
    EXPECT_EQ ((*pub->next ("comment"))["text"], "still here");
}

} // namespace
