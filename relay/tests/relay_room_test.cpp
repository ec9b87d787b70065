// Rooms end to end through the relay program: admission and refusals, seats, claiming and
// losing a room, expiry with the reaper, and the live counts of the HTTP endpoints.
#include "room_client.h"

#include <gtest/gtest.h>

namespace {

using namespace relay_test;
using nlohmann::json;

// The tests of this fixture share one relay process, and rooms can outlive the test that made
// them, so each test uses room ids that no other test uses.
class RelayRooms : public ::testing::Test
{
protected:
    // The suite keeps a raw owning pointer here and deletes it in TearDownTestSuite. If start()
    // yields null, SetUp fails the test before its body runs, so port() never dereferences null.
    static void SetUpTestSuite() { relay_ = relayProcess::start().release(); }
    static void TearDownTestSuite()
    {
        delete relay_;
        relay_ = nullptr;
    }
    void SetUp() override { ASSERT_NE (relay_, nullptr); }
    static int port() { return relay_->port(); }
    // The query is appended as it stands, so callers percent-encode values themselves, as in "%20"
    // for a blank. Callers test the returned pointer before relying on the connection.
    static std::unique_ptr<roomClient> join (const std::string& query)
    {
        return roomClient::open (port(), "/ws/listen?" + query);
    }
    static std::unique_ptr<roomClient> publish (const std::string& query)
    {
        auto c = roomClient::open (port(), "/ws/publish?" + query);
        return c;
    }
    // A body that is not JSON makes json::parse throw, which ends the calling test as a failure.
    static json roomInfo (const std::string& room)
    {
        return json::parse (httpGet (port(), "/api/room?room=" + room).body);
    }
    static relayProcess* relay_;
};
relayProcess* RelayRooms::relay_ = nullptr;

// Role x key state x limit -> answer. Each row gets a room of its own.
TEST_F (RelayRooms, AdmissionMatrix)
{
    struct row
    {
        const char* name;
        // Because empty means no publisher at all, a row that wants a publisher without a password
        // has to write "key=".
        std::string publishQuery; // empty: no publisher
        int listenersBefore; // "listen" subscribers already in the room
        // Unlike publishQuery, this is joined directly to the room id, so a non-empty value must
        // start with "&".
        std::string listenQuery; // after "room=<id>"
        std::string error; // "" = admitted
        // Read only when error is set, so admitted rows leave it 0 and the reason empty.
        int closeCode;
        std::string closeReason;
    };
    const std::string pw = "s3cret";
    // The limit rows work by head count. With maxListeners=2 and two listeners inside, the third
    // is refused; with one inside, the next is the second and still fits. The 23-digit limit does
    // not fit a 64-bit integer, yet the third listener must get in, so the value may not turn into
    // a small or zero-like limit that refuses.
    const row rows[] = {
        { "open room, no key", "key=", 0, "", "", 0, "" },
        { "open room, any key", "", 0, "&key=whatever", "", 0, "" },
        { "password", "key=" + pw, 0, "&key=" + pw, "", 0, "" },
        { "password, blanks around", "key=%20" + pw + "%20", 0, "&key=" + pw + "%20", "", 0, "" },
        { "token of the password", "key=" + pw, 0, "&key=@TOKEN@", "", 0, "" },
        { "empty key for a keyed room", "key=" + pw, 0, "", "auth", 4003, "Invalid room password" },
        { "wrong key", "key=" + pw, 0, "&key=nope", "auth", 4003, "Invalid room password" },
        { "room keyed by token, password presented", "key=@TOKEN@", 0, "&key=" + pw, "", 0, "" },
        { "limit reached", "maxListeners=2", 2, "", "full", 4005, "Room listener limit reached" },
        { "limit reached, talkback role", "maxListeners=2", 2, "&role=TalkBack", "", 0, "" },
        { "limit not reached", "maxListeners=2", 1, "", "", 0, "" },
        { "limit and wrong key: key first", "maxListeners=1&key=" + pw, 1, "&key=x", "auth", 4003,
          "Invalid room password" },
        { "negative limit is none", "maxListeners=-3", 3, "", "", 0, "" },
        { "huge limit saturates", "maxListeners=99999999999999999999999", 2, "", "", 0, "" },
    };
    int n = 0;
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        const std::string room = "adm" + std::to_string (n++);
        // The token depends on the room id, which is made up per row, so the table can only hold a
        // placeholder. The 7 is the length of "@TOKEN@", and only the first occurrence is
        // replaced.
        auto fill = [&] (std::string q) {
            const auto at = q.find ("@TOKEN@");
            if (at != std::string::npos) q.replace (at, 7, authToken (room, pw));
            return q;
        };
        std::unique_ptr<roomClient> pub;
        if (! r.publishQuery.empty())
        {
            pub = publish ("room=" + room + "&" + fill (r.publishQuery));
            ASSERT_TRUE (pub);
            // Waiting for the first stats shows that the publisher was admitted, so its key and
            // limit are in force before any listener joins.
            ASSERT_TRUE (pub->next ("stats"));
        }
        std::vector<std::unique_ptr<roomClient>> before;
        for (int i = 0; i < r.listenersBefore; ++i)
        {
            // These listeners must get in themselves, so they present the password wherever the
            // row's publisher sets a key. For "maxListeners=1&key=s3cret" the one earlier listener
            // joins with "&key=s3cret" and takes the only place.
            before.push_back (join ("room=" + room + (r.publishQuery.find ("key=") != std::string::npos ? "&key=" + pw : "")));
            ASSERT_TRUE (before.back()->next ("status"));
        }
        auto c = join ("room=" + room + fill (r.listenQuery));
        ASSERT_TRUE (c);
        if (r.error.empty())
        {
            auto status = c->next ("status");
            ASSERT_TRUE (status);
            // The expected value follows the row: true with a publisher connected, false when
            // publishQuery was empty.
            EXPECT_EQ ((*status)["live"], pub != nullptr);
            // Admission could still be followed by a late close, so the test watches the
            // connection a little longer after the status.
            EXPECT_FALSE (c->closed (200ms));
        }
        else
        {
            auto err = c->next ("error");
            ASSERT_TRUE (err);
            EXPECT_EQ ((*err)["code"], r.error);
            // A refused client gets the error and then the close, and never a status that would
            // make it look admitted.
            EXPECT_TRUE (c->none ("status", 50ms));
            auto cl = c->closed();
            ASSERT_TRUE (cl);
            EXPECT_EQ (cl->first, r.closeCode);
            EXPECT_EQ (cl->second, r.closeReason);
        }
        // Nobody else in the room noticed a refusal.
        for (auto& b : before) EXPECT_FALSE (b->closed (50ms));
        if (pub)
        {
            EXPECT_FALSE (pub->closed (50ms));
        }
    }
}

// dump() writes object keys in sorted order, so these comparisons pin the set of fields and their
// exact texts, but not the order in which the relay sent them.
TEST_F (RelayRooms, RefusalTextsAreExact)
{
    auto pub = publish ("room=texts&key=pw&maxListeners=1");
    ASSERT_TRUE (pub && pub->next ("stats"));
    auto wrong = join ("room=texts&key=bad");
    ASSERT_TRUE (wrong);
    EXPECT_EQ (wrong->next ("error")->dump(), R"({"code":"auth","message":"Invalid room password","type":"error"})");
    // Getting in here also shows that the refused attempt before it did not use up the single
    // place.
    auto first = join ("room=texts&key=pw");
    ASSERT_TRUE (first && first->next ("status"));
    auto full = join ("room=texts&key=pw");
    EXPECT_EQ (full->next ("error")->dump(),
               R"({"code":"full","message":"房间听众人数已达上限","type":"error"})");
}

TEST_F (RelayRooms, SeatsAreHandedOutInTurnWithCooldown)
{
    std::vector<std::unique_ptr<roomClient>> seated;
    // Takes one status off the client's queue and returns seat and generation. If none arrives,
    // the pair of -1 matches no expected seat, so the comparison fails without dereferencing an
    // empty result.
    auto seatOf = [] (roomClient& c) {
        auto s = c.next ("status");
        EXPECT_TRUE (s);
        return s ? std::pair { (*s)["peerId"].get<int>(), (*s)["seatGen"].get<int>() } : std::pair { -1, -1 };
    };
    for (int i = 1; i <= 2; ++i)
    {
        seated.push_back (join ("room=seats"));
        EXPECT_EQ (seatOf (*seated.back()), (std::pair { i, i }));
    }
    // Giving up seat 1 now lets the next join choose between a freed seat and one never used.
    seated[0]->sendClose();
    ASSERT_TRUE (seated[0]->closed());
    // In turn: seat 3 next, although seat 1 is free again.
    seated.push_back (join ("room=seats"));
    EXPECT_EQ (seatOf (*seated.back()), (std::pair { 3, 3 }));
    for (int i = 4; i <= 15; ++i)
    {
        seated.push_back (join ("room=seats&name=%20%20"));
        EXPECT_EQ (seatOf (*seated.back()).first, i);
    }
    // The cursor wrapped: seat 1 (free, its cooldown over) is the one left.
    seated.push_back (join ("room=seats"));
    // The generation counts grants across the room, not per seat: seats 1 to 15 took generations 1
    // to 15, so the second holder of seat 1 gets 16.
    EXPECT_EQ (seatOf (*seated.back()), (std::pair { 1, 16 }));
    // Fifteen seats held: an observer, with the default label, told that it has no seat.
    auto observer = join ("room=seats&client=mobile");
    auto obs = observer->next ("status");
    ASSERT_TRUE (obs);
    EXPECT_EQ ((*obs)["peerId"], 0);
    EXPECT_EQ ((*obs)["canTalkback"], false);
    EXPECT_EQ ((*obs)["seatLimit"], 15);
    // Asking while every seat is held does not end the connection; the answer is another status,
    // this time carrying seatFull.
    observer->sendJSON ({ { "type", "seat_request" } });
    auto refused = observer->next ("status");
    ASSERT_TRUE (refused);
    EXPECT_EQ ((*refused)["seatFull"], true);

    // Holders of seats 4 and 9 leave, 4 first: a join 1 s later gets 4, the seat whose
    // cooldown ends first.
    auto leave = [&] (int seat) {
        // A holder is found by the first text it ever received, its joining status, which is still
        // listed although next() has consumed it. Entries reset by an earlier call are null and
        // are skipped.
        for (auto& c : seated)
        {
            if (! c) continue;
            auto& texts = c->allTexts();
            if (texts.empty() || json::parse (texts.front())["peerId"] != seat) continue;
            c->sendClose();
            EXPECT_TRUE (c->closed());
            c.reset();
            return;
        }
        ADD_FAILURE() << "no holder of seat " << seat;
    };
    leave (4);
    leave (9);
    std::this_thread::sleep_for (1s);
    auto late = join ("room=seats");
    EXPECT_EQ (seatOf (*late).first, 4);
    // The observer asks again and gets the other free seat.
    observer->sendJSON ({ { "type", "seat_request" } });
    auto granted = observer->next ("status");
    ASSERT_TRUE (granted);
    EXPECT_EQ ((*granted)["peerId"], 9);
    EXPECT_EQ ((*granted)["canTalkback"], true);
    // Once a seat is granted the field is absent, not false.
    EXPECT_FALSE (granted->contains ("seatFull"));
}

TEST_F (RelayRooms, SecondPublisherAndTakeOver)
{
    auto first = publish ("room=claim&pubId=studio-a&key=pw");
    ASSERT_TRUE (first && first->next ("stats"));
    auto listener = join ("room=claim&key=pw");
    ASSERT_TRUE (listener && listener->next ("status"));
    // All three present the right key, so the refusal rests on pubId alone: a different id, none,
    // and "studio-a!" (%21 is the exclamation mark), which must not be reduced to "studio-a".
    for (const std::string other : { "pubId=studio-b&key=pw", "key=pw", "pubId=studio-a%21&key=pw" })
    {
        SCOPED_TRACE (other);
        auto second = publish ("room=claim&" + other);
        auto err = second->next ("error");
        ASSERT_TRUE (err);
        EXPECT_EQ (err->dump(),
                   R"({"code":"room_in_use","message":"房间号已被其他推流端占用，请更换房间号","type":"error"})");
        EXPECT_EQ (second->closed(), (std::pair<int, std::string> { 4006, "Room already in use" }));
    }
    EXPECT_FALSE (first->closed (100ms));
    // The same instance id takes over; the first is closed with 4000, the listener stays.
    auto again = publish ("room=claim&pubId=studio-a&key=pw");
    ASSERT_TRUE (again->next ("stats"));
    EXPECT_EQ (first->closed(), (std::pair<int, std::string> { 4000, "Replaced by new publisher" }));
    auto live = listener->next ("status");
    ASSERT_TRUE (live);
    EXPECT_EQ ((*live)["live"], true);
    // The replaced publisher's departure does not take the room from its successor.
    EXPECT_TRUE (listener->none ("status", 300ms));
    EXPECT_TRUE (roomInfo ("claim")["live"]);
}

TEST_F (RelayRooms, AKeyedRoomWithoutPublisherIsClaimedOnlyWithItsKey)
{
    auto pub = publish ("room=orphan&pubId=one&key=pw");
    ASSERT_TRUE (pub && pub->next ("stats"));
    auto listener = join ("room=orphan&key=pw");
    ASSERT_TRUE (listener && listener->next ("status"));
    pub->sendClose();
    ASSERT_TRUE (pub->closed());
    auto gone = listener->next ("status");
    ASSERT_TRUE (gone);
    EXPECT_EQ ((*gone)["live"], false);
    EXPECT_FALSE (listener->closed (100ms));
    // Waiting listeners are not handed to whoever comes first.
    for (const std::string q : { "", "key=other", "pubId=two" })
    {
        SCOPED_TRACE (q);
        auto intruder = publish ("room=orphan&" + q);
        ASSERT_TRUE (intruder->next ("error"));
        EXPECT_EQ (intruder->closed()->first, 4006);
    }
    EXPECT_TRUE (listener->none ("status", 100ms));
    // The studio coming back with its key (a new instance id after a restart) gets the room.
    auto back = publish ("room=orphan&pubId=three&key=" + authToken ("orphan", "pw"));
    ASSERT_TRUE (back && back->next ("stats"));
    auto live = listener->next ("status");
    ASSERT_TRUE (live);
    EXPECT_EQ ((*live)["live"], true);
    EXPECT_EQ ((*live)["e2ee"], true); // a token key declares end-to-end encryption
}

TEST_F (RelayRooms, ANewKeyEvictsListenersThatNoLongerMatch)
{
    // With no publisher there is no key to check, so all three get in, whatever they present.
    // Their keys matter only once a publisher brings one.
    auto early = join ("room=rekey&key=old");
    auto open = join ("room=rekey");
    auto talk = join ("room=rekey&key=new&role=talkback");
    for (auto* c : { early.get(), open.get(), talk.get() }) ASSERT_TRUE (c && c->next ("status"));
    EXPECT_EQ (roomInfo ("rekey")["listeners"], 2);
    auto pub = publish ("room=rekey&key=new");
    ASSERT_TRUE (pub);
    auto stats = pub->next ("stats");
    ASSERT_TRUE (stats);
    // The publisher's very first stats already show the counts after the eviction: both plain
    // listeners gone, the talkback client with the matching key kept.
    EXPECT_EQ ((*stats)["listeners"], 0);
    EXPECT_EQ ((*stats)["talkbackListeners"], 1);
    for (auto* c : { early.get(), open.get() })
    {
        ASSERT_TRUE (c->next ("error"));
        EXPECT_EQ (c->closed(), (std::pair<int, std::string> { 4003, "Invalid room password" }));
    }
    auto kept = talk->next ("status");
    ASSERT_TRUE (kept);
    EXPECT_EQ ((*kept)["live"], true);
    EXPECT_FALSE (kept->contains ("peerId")); // talkback role: no seat fields
}

TEST_F (RelayRooms, PublisherLeavingKeepsListenersAndCountsFollowTheHub)
{
    const auto rooms = [&] { return json::parse (httpGet (port(), "/healthz").body)["rooms"].get<int>(); };
    // Rooms of earlier tests may still exist in the shared relay, so the counts are compared with
    // this starting value.
    const int base = rooms();
    auto pub = publish ("room=counts&wm=1&maxListeners=7&expireMin=30");
    ASSERT_TRUE (pub && pub->next ("stats"));
    auto a = join ("room=counts&client=web");
    auto b = join ("room=counts&role=talkback");
    ASSERT_TRUE (a->next ("status") && b->next ("status"));
    EXPECT_EQ (rooms(), base + 1);
    json info = roomInfo ("counts");
    EXPECT_EQ (info["live"], true);
    EXPECT_EQ (info["listeners"], 1);
    EXPECT_EQ (info["talkbackListeners"], 1);
    EXPECT_EQ (info["watermark"], true);
    EXPECT_EQ (info["maxListeners"], 7);
    const auto now = std::chrono::duration_cast<std::chrono::seconds> (
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // 30 minutes are 1800 seconds; the tolerance of 5 covers the time between publishing and
    // reading the clock here.
    EXPECT_NEAR (info["expiresAtUnix"].get<double>(), now + 1800, 5);
    pub->sendClose();
    ASSERT_TRUE (pub->closed());
    for (auto* c : { a.get(), b.get() })
    {
        auto s = c->next ("status");
        ASSERT_TRUE (s);
        EXPECT_EQ ((*s)["live"], false);
    }
    EXPECT_EQ (roomInfo ("counts")["live"], false);
    // The room outlives its publisher as long as listeners remain in it.
    EXPECT_EQ (rooms(), base + 1);
    a->sendClose();
    b->sendClose();
    ASSERT_TRUE (a->closed() && b->closed());
    // The relay may drop the room slightly after the clients see their close, so this polls for up
    // to about a second (50 times 20 ms) before the final check.
    for (int i = 0; i < 50 && rooms() != base; ++i) std::this_thread::sleep_for (20ms);
    EXPECT_EQ (rooms(), base);
}

TEST_F (RelayRooms, ExpiryOverflowIsSaturated)
{
    // This is the largest signed 64-bit value, so converting the minutes to seconds would already
    // overflow.
    auto pub = publish ("room=forever&expireMin=9223372036854775807");
    ASSERT_TRUE (pub);
    auto stats = pub->next ("stats");
    ASSERT_TRUE (stats);
    // Far in the future, not wrapped into the past.
    EXPECT_GT ((*stats)["expiresAtUnix"].get<int64_t>(), int64_t { 4'000'000'000 });
    auto l = join ("room=forever");
    ASSERT_TRUE (l && l->next ("status"));
}

// Its own relay: the test places the expiry between two runs of the reaper, which ticks every
// 5 s from the program's start.
TEST (RelayExpiry, ExpiredRoomRefusesThenReaperClosesEveryone)
{
    auto relay = relayProcess::start();
    ASSERT_TRUE (relay);
    const auto started = std::chrono::steady_clock::now();
    const int port = relay->port();
    // Publish so that expiry (60 s later) falls 2.5 s after a reaper run.
    std::this_thread::sleep_for (2500ms);
    auto pub = roomClient::open (port, "/ws/publish?room=brief&expireMin=1");
    ASSERT_TRUE (pub);
    const auto published = std::chrono::steady_clock::now();
    ASSERT_TRUE (pub->next ("stats"));
    auto early = roomClient::open (port, "/ws/listen?room=brief");
    ASSERT_TRUE (early && early->next ("status"));
    // Sleeping up to a point measured from publishing keeps the time spent on the joins above from
    // shifting the checks.
    std::this_thread::sleep_for (published + 61s - std::chrono::steady_clock::now());
    // The publisher is still connected, yet an expired room is already reported as not live.
    EXPECT_EQ (json::parse (httpGet (port, "/api/room?room=brief").body)["live"], false);
    auto late = roomClient::open (port, "/ws/listen?room=brief");
    auto err = late->next ("error");
    ASSERT_TRUE (err);
    EXPECT_EQ (err->dump(), R"({"code":"expired","message":"房间审听有效期已结束","type":"error"})");
    EXPECT_EQ (late->closed(), (std::pair<int, std::string> { 4004, "Room expired" }));
    EXPECT_FALSE (early->closed (10ms)); // still streaming until the reaper runs
    for (auto* c : { early.get(), pub.get() })
    {
        // Six seconds is longer than one reaper interval, so one run must fall within the wait.
        ASSERT_TRUE (c->next ("error", 6s));
        EXPECT_EQ (c->closed(), (std::pair<int, std::string> { 4004, "Room expired" }));
    }
    // The closing is due at about 65 s; a reaper that missed that run would act only at about 70 s
    // and fail this bound.
    EXPECT_LT (std::chrono::steady_clock::now() - started, 70s);
    EXPECT_EQ (json::parse (httpGet (port, "/healthz").body)["rooms"], 0);
    // The id now names a new, empty room.
    auto fresh = roomClient::open (port, "/ws/listen?room=brief");
    auto status = fresh->next ("status");
    ASSERT_TRUE (status);
    EXPECT_EQ ((*status)["live"], false);
    // Seat 1 went to the early listener before, so getting it again shows that the seat order
    // started afresh.
    EXPECT_EQ ((*status)["peerId"], 1);
}

} // namespace
