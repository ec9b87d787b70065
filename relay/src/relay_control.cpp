// The JSON control messages between a room's publisher and its subscribers: stats, status,
// roster, comments with acknowledgements, talkback state, video subscriptions and keyframe
// requests. Membership is read under mu; queues are filled without ever waiting.
#include "relay_hub.h"
#include "relay_json.h"
#include "relay_text.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

namespace relay {
namespace {

// The result has 16 lowercase digits with leading zeros kept, so the token travels as a string and
// loses no precision in readers that hold JSON numbers as doubles. The loop fills from the right:
// 0x2f gives fourteen zeros, then "2f".
std::string tokenHex (uint64_t token)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out (16, '0');
    for (int i = 15; i >= 0; --i, token >>= 4) out[static_cast<std::size_t> (i)] = kHex[token & 15];
    return out;
}

int64_t expiresAtUnix (const room& rm)
{
    // A default-constructed time point marks a room without expiry and is reported as 0.
    if (rm.expiresAt == systemTime {}) return 0;
    return std::chrono::duration_cast<std::chrono::seconds> (rm.expiresAt.time_since_epoch()).count();
}

// A label made only of blanks counts as missing. The fallback carries the seat number, or the
// observer text when peerID is 0.
std::string labelOrDefault (const subscriber& s)
{
    std::string name = trimSpace (s.peerLabel);
    if (! name.empty()) return name;
    return s.peerID ? "手机 " + std::to_string (s.peerID) : "旁听听众";
}

wsMessage jsonMessage (const nlohmann::json& value) { return wsMessage::text (encodeJSON (value)); }

// A decoded control frame. Absent keys stay empty; a key of the wrong type rejects the frame.
struct controlFrame
{
    // For these strings an absent key and an empty value look the same. The optionals below keep
    // them apart, because the handlers must tell a missing value from 0 or false.
    std::string type, author, text, barBeat, clientNoteId, param;
    uint32_t timeMs = 0;
    std::optional<double> value;
    std::optional<bool> active, muted;
    std::optional<int64_t> mask, track;
};

// Takes JSON integers only, so 3.0 fails. The library reports is_number_integer for signed and
// unsigned values alike, hence the second test that sends unsigned ones to their own range check.
bool readInt (const nlohmann::json& v, int64_t& out)
{
    if (v.is_number_integer() && ! v.is_number_unsigned())
    {
        out = v.get<int64_t>();
        return true;
    }
    if (v.is_number_unsigned())
    {
        const uint64_t u = v.get<uint64_t>();
        // Anything above 9223372036854775807 has no int64_t form and would turn negative in the
        // cast below.
        if (u > static_cast<uint64_t> (std::numeric_limits<int64_t>::max())) return false;
        out = static_cast<int64_t> (u);
        return true;
    }
    return false;
}

// An empty result means the caller drops the whole frame. The fields up to timeMs are read for
// both sides; the rest only for subscribers, so a wrongly typed mask in a publisher's frame does
// not reject it.
std::optional<controlFrame> decodeControlFrame (std::span<const uint8_t> bytes, bool fromSubscriber)
{
    // The last argument turns exceptions off: malformed bytes come back as a discarded value
    // instead of a throw out of the connection's read loop.
    nlohmann::json j = nlohmann::json::parse (bytes.begin(), bytes.end(), nullptr, false);
    if (j.is_discarded() || ! j.is_object()) return std::nullopt;
    controlFrame f;
    // Returns false only for a wrong type. A missing key or a null leaves the field at its empty
    // default and counts as success.
    auto str = [&] (const char* key, std::string& out) {
        const auto it = j.find (key);
        if (it == j.end() || it->is_null()) return true;
        if (! it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    if (! str ("type", f.type) || ! str ("author", f.author) || ! str ("text", f.text) || ! str ("barBeat", f.barBeat) || ! str ("clientNoteId", f.clientNoteId))
        return std::nullopt;
    if (const auto it = j.find ("timeMs"); it != j.end() && ! it->is_null())
    {
        int64_t t = 0;
        // The signed 64-bit value is checked before narrowing, so -1 and 4294967296 are both
        // refused rather than wrapped into a valid-looking time.
        if (! readInt (*it, t) || t < 0 || t > std::numeric_limits<uint32_t>::max()) return std::nullopt;
        f.timeMs = static_cast<uint32_t> (t);
    }
    if (! fromSubscriber) return f;
    if (! str ("param", f.param)) return std::nullopt;
    if (const auto it = j.find ("value"); it != j.end() && ! it->is_null())
    {
        if (! it->is_number()) return std::nullopt;
        f.value = it->get<double>();
    }
    // Each key is paired with a pointer to its slot so that both pass the same type check. A
    // missing key leaves the optional empty.
    for (auto [key, slot] : { std::pair { "active", &f.active }, std::pair { "muted", &f.muted } })
    {
        const auto it = j.find (key);
        if (it == j.end() || it->is_null()) continue;
        if (! it->is_boolean()) return std::nullopt;
        *slot = it->get<bool>();
    }
    // The integers keep their full signed range here; the handlers of mask and track do the
    // clamping.
    for (auto [key, slot] : { std::pair { "mask", &f.mask }, std::pair { "track", &f.track } })
    {
        const auto it = j.find (key);
        if (it == j.end() || it->is_null()) continue;
        int64_t v = 0;
        if (! readInt (*it, v)) return std::nullopt;
        *slot = v;
    }
    return f;
}

} // namespace

void publisherClient::enqueueJSON (const nlohmann::json& value)
{
    // No result reaches the caller, so nothing may depend on the message having been queued.
    outbox.tryPush (kCtrlLane, jsonMessage (value));
}

// The caller holds mu, shared or exclusive, because this walks the subscribers and reads the
// tunnel URL. udpInfo takes udpMu inside, which fixes the order as mu before udpMu; code that
// holds udpMu must not ask for mu.
nlohmann::json relayHub::statsPayloadForPublisherLocked (const room& rm) const
{
    int64_t listeners = 0, talkback = 0;
    uint32_t mask = 0;
    // Starts true and falls with the first listener that lacks support. An empty room would keep
    // it true, so the payload also requires at least one listener.
    bool l24z = true;
    for (const auto& s : rm.subscribers)
    {
        // Talkback connections are counted apart and skip the rest of the loop, so they influence
        // neither the video mask nor the l24z answer.
        if (s->role == "talkback")
        {
            ++talkback;
            continue;
        }
        ++listeners;
        // The publisher gets the union of what its listeners want: masks 0x01 and 0x04 together
        // give 0x05.
        mask |= s->videoMask.load();
        l24z = l24z && s->supportsL24z;
    }
    const auto [udp, port] = udpInfo();
    nlohmann::json m = {
        { "type", "stats" },
        { "version", kRelayVersion },
        { "talkback", true },
        { "video", true },
        { "l24z", listeners > 0 && l24z },
        { "udp", udp },
        { "udpPort", port },
        { "listeners", listeners },
        { "talkbackListeners", talkback },
        { "videoMask", mask & 0x1F },
        { "peers", roomVideoPeersLocked (rm) },
        { "roster", roomRosterLocked (rm) },
        { "e2ee", rm.e2ee },
        { "watermark", rm.watermark },
        { "maxListeners", rm.maxListeners },
        { "expiresAtUnix", expiresAtUnix (rm) },
    };
    if (rm.publisher)
    {
        // A token of 0 means there is none, as after a release, and the key is then left out.
        if (const uint64_t t = rm.publisher->udpToken.load()) m["udpToken"] = tokenHex (t);
    }
    // The tunnel URL is read here directly: mu is already held.
    const std::string publicURL = publicURLLocked();
    // Each URL key is present only when there is a URL, so the receiver reads absence as "none".
    if (! publicURL.empty()) m["publicUrl"] = publicURL;
    if (! tunnelURL.empty()) m["tunnelUrl"] = tunnelURL;
    if (const std::string lan = lanURL(); ! lan.empty()) m["lanUrl"] = lan;
    return m;
}

// A room without a publisher is skipped here, so callers need no test of their own. The payload is
// built in the same hold of mu as the change that caused it and therefore matches that change.
void relayHub::queueStatsLocked (const room& rm) const
{
    if (rm.publisher) rm.publisher->enqueueJSON (statsPayloadForPublisherLocked (rm));
}

// Speakers come first, then the others by seat number; the stable sort keeps the set's order among
// equals. With seat 1 silent, seat 3 speaking and one silent observer, the result is 3, 1,
// observer.
nlohmann::json relayHub::roomRosterLocked (const room& rm) const
{
    struct entry
    {
        int order;
        bool speaking;
        nlohmann::json value;
    };
    std::vector<entry> entries;
    const int64_t now = unixNanoNow();
    for (const auto& s : rm.subscribers)
    {
        if (s->role == "talkback") continue;
        const int64_t video = s->lastVideoNano.load();
        // 999 sorts listeners without a seat behind all seat numbers, which fit in eight bits.
        // Video counts as present for less than five seconds after the last stamp: 4.9 s old gives
        // true, exactly 5 s gives false, and a stamp of 0 means none was seen.
        entries.push_back ({ s->peerID ? s->peerID : 999, s->talkbackActive, { { "id", s->peerID }, { "seatGen", s->seatGen }, { "name", labelOrDefault (*s) }, { "clientKind", s->clientKind }, { "speaking", s->talkbackActive }, { "observer", s->peerID == 0 }, { "hasVideo", video != 0 && now - video < int64_t { 5'000'000'000 } } } });
    }
    std::stable_sort (entries.begin(), entries.end(), [] (const entry& a, const entry& b) {
        if (a.speaking != b.speaking) return a.speaking;
        return a.order < b.order;
    });
    nlohmann::json out = nlohmann::json::array();
    for (auto& e : entries) out.push_back (std::move (e.value));
    return out;
}

// Leaves out talkback connections, plugin listeners and observers without a seat. seatGen goes
// along with the id because a seat number is reused, and the generation tells its successive
// holders apart.
nlohmann::json relayHub::roomVideoPeersLocked (const room& rm) const
{
    std::vector<const subscriber*> peers;
    for (const auto& s : rm.subscribers)
        if (s->role != "talkback" && s->clientKind != "plugin" && s->peerID) peers.push_back (s.get());
    std::stable_sort (peers.begin(), peers.end(), [] (auto* a, auto* b) { return a->peerID < b->peerID; });
    nlohmann::json out = nlohmann::json::array();
    for (const auto* s : peers) out.push_back ({ { "id", s->peerID }, { "seatGen", s->seatGen }, { "name", labelOrDefault (*s) } });
    return out;
}

// Sent only to a publisher that asked for rosters in its query; the stats message carries the same
// list for the others.
void relayHub::notifyPublisherRosterLocked (const room& rm) const
{
    if (rm.publisher && rm.publisher->supportsRoster)
        rm.publisher->enqueueJSON ({ { "type", "roster" }, { "roster", roomRosterLocked (rm) } });
}

// Plugin listeners receive this list but never appear in it.
void relayHub::notifyVideoPeersLocked (const room& rm) const
{
    std::optional<wsMessage> message;
    for (const auto& s : rm.subscribers)
    {
        if (! s->isListen() || s->clientKind != "plugin") continue;
        // Built for the first plugin listener found and shared by the rest, so a room without any
        // skips the sorting and encoding.
        if (! message) message = jsonMessage ({ { "type", "video_peers" }, { "peers", roomVideoPeersLocked (rm) } });
        s->evictingSend (*message);
    }
}

// Takes mu itself, so it must be called with mu free: a std::shared_mutex may not be locked again
// by the thread that holds it. live comes from the caller, who read it together with the room
// change being reported.
nlohmann::json relayHub::statusPayloadForSubscriber (const subscriber& sub, bool live) const
{
    const auto [udp, port] = udpInfo();
    nlohmann::json m = { { "type", "status" }, { "live", live }, { "version", kRelayVersion }, { "talkback", true }, { "udp", udp }, { "udpPort", port }, { "seatLimit", kSeatLimit } };
    {
        std::shared_lock lock (mu);
        const auto it = rooms.find (sub.roomID);
        const room* rm = it == rooms.end() ? nullptr : it->second.get();
        // The room may have vanished since the caller let go of mu. The reply then still goes out,
        // with false and 0 in place of the room's settings.
        m["e2ee"] = rm && rm->e2ee;
        m["watermark"] = rm && rm->watermark;
        m["maxListeners"] = rm ? rm->maxListeners : 0;
        m["expiresAtUnix"] = rm ? expiresAtUnix (*rm) : 0;
        // Seat data is read under mu because handleSeatRequest can assign a seat later. An
        // observer sees peerId 0 and canTalkback false.
        if (sub.isListen())
        {
            m["peerId"] = sub.peerID;
            m["seatGen"] = sub.seatGen;
            m["canTalkback"] = sub.peerID != 0;
        }
    }
    if (const uint64_t t = sub.udpToken.load()) m["udpToken"] = tokenHex (t);
    return m;
}

void relayHub::broadcastStatusToSubscribers (const std::vector<std::shared_ptr<subscriber>>& subs, bool live)
{
    // Encoded separately for each receiver, since the seat and the UDP token differ.
    for (const auto& s : subs) s->plainSend (jsonMessage (statusPayloadForSubscriber (*s, live)));
}

namespace {
// Stores the frame in the slot when the sender still holds the room; the receivers to forward to.
template <typename Slot>
std::vector<std::shared_ptr<subscriber>> storeFromPublisher (std::shared_mutex& mu,
                                                             std::map<std::string, std::shared_ptr<room>>& rooms,
                                                             const std::string& roomID, const publisherClient& sender,
                                                             Slot&& store)
{
    std::vector<std::shared_ptr<subscriber>> out;
    // Exclusive, because store writes into the room. The receivers are copied out as shared
    // pointers so that callers send after the lock ends, and a subscriber leaving meanwhile stays
    // alive until then.
    std::unique_lock lock (mu);
    const auto it = rooms.find (roomID);
    // Compares the connection object, not the pubID: a replaced publisher whose read loop is still
    // running can no longer overwrite its successor's state, and the empty list also stops the
    // forwarding.
    if (it == rooms.end() || it->second->publisher.get() != &sender) return out;
    store (*it->second);
    for (const auto& s : it->second->subscribers)
        if (s->role != "talkback") out.push_back (s);
    return out;
}
} // namespace

// The text is stored and forwarded exactly as received, so keys the relay does not know survive.
// addSubscriber hands the stored copy to listeners who join later.
void relayHub::broadcastPluginState (const std::string& roomID, const publisherClient& sender, std::string frame)
{
    const auto receivers =
        storeFromPublisher (mu, rooms, roomID, sender, [&] (room& rm) { rm.lastPluginState = frame; });
    if (receivers.empty()) return;
    const wsMessage m = wsMessage::text (frame);
    for (const auto& s : receivers) s->plainSend (m);
}

void relayHub::broadcastVideoSources (const std::string& roomID, const publisherClient& sender, std::string frame)
{
    const auto receivers =
        storeFromPublisher (mu, rooms, roomID, sender, [&] (room& rm) { rm.lastVideoSources = frame; });
    if (receivers.empty()) return;
    const wsMessage m = wsMessage::text (frame);
    for (const auto& s : receivers) s->plainSend (m);
}

void relayHub::broadcastTransport (const std::string& roomID, const publisherClient& sender,
                                   std::string_view position)
{
    // Only the position is kept, cut to 24 runes, and a new message is built from it, so other
    // keys of the frame are not passed on. postRoomComment uses the stored position for comments
    // that bring none.
    const std::string text = truncateUTF8Runes (position, 24);
    auto receivers = storeFromPublisher (mu, rooms, roomID, sender, [&] (room& rm) { rm.lastBarBeat = text; });
    std::erase_if (receivers, [] (const auto& s) { return ! s->isListen(); });
    if (receivers.empty()) return;
    const wsMessage m = jsonMessage ({ { "type", "transport" }, { "barBeat", text } });
    for (const auto& s : receivers) s->plainSend (m);
}

// Texts are cut to size first. Then one hold of mu covers the duplicate check, the new id, the
// storing and the choice of receivers, and the sending follows after it. The callers set either
// fromSub or fromPub, and that one gets the acknowledgement.
void relayHub::postRoomComment (const std::string& roomID, const std::string& role, std::string_view author,
                                std::string_view text, uint32_t timeMs, std::string_view barBeat,
                                std::string_view clientNoteID, const std::shared_ptr<subscriber>& fromSub,
                                const std::shared_ptr<publisherClient>& fromPub)
{
    // The prefix is looked for in a trimmed copy and raises the limit from 300 to 900 runes.
    const std::size_t limit = trimSpace (text).starts_with ("e2ee1:") ? 900 : 300;
    const std::string body = truncateUTF8Runes (text, limit);
    // An empty comment ends here without an acknowledgement.
    if (body.empty()) return;
    std::string who = truncateUTF8Runes (author, 40);
    if (who.empty()) who = role == "host" ? "混音师" : "Client";
    const std::string noteID = truncateUTF8Runes (clientNoteID, 64);
    std::string bar = truncateUTF8Runes (barBeat, 24);

    // Run with mu free at both places that call it.
    auto answer = [&] (const nlohmann::json& ack) {
        if (fromSub) fromSub->evictingSend (jsonMessage (ack));
        else if (fromPub) fromPub->enqueueJSON (ack);
    };
    roomComment c;
    std::shared_ptr<publisherClient> toPublisher;
    std::vector<std::shared_ptr<subscriber>> toSubs;
    {
        std::unique_lock lock (mu);
        const auto it = rooms.find (roomID);
        if (it == rooms.end()) return;
        room& rm = *it->second;
        // A comment without a position takes the room's last transport position.
        if (bar.empty()) bar = rm.lastBarBeat;
        // A client that repeats a note, for example because the acknowledgement got lost, receives
        // the id of the first posting, and nothing is stored or forwarded again. Note ids are
        // looked up per room, not per sender.
        if (! noteID.empty())
        {
            if (const auto known = rm.clientNoteIDs.find (noteID); known != rm.clientNoteIDs.end())
            {
                // Copied before unlocking: the iterator points into a map that other threads may
                // change as soon as mu is free.
                const std::string earlier = known->second;
                lock.unlock();
                answer ({ { "type", "comment_ack" },
                          { "clientNoteId", noteID },
                          { "id", earlier },
                          { "timeMs", timeMs },
                          { "duplicate", true } });
                return;
            }
        }
        // The counter belongs to the hub, so comment ids do not repeat between rooms while it
        // lives.
        c = { "c-" + std::to_string (++commentSeq), who, body, timeMs, bar, role };
        if (! noteID.empty())
        {
            rm.clientNoteIDs[noteID] = c.ID;
            rm.clientNoteOrder.push_back (noteID);
            // The map and the order list must change together. The 201st id pushes out the oldest;
            // a repeat of that one would then be posted as a new comment.
            while (rm.clientNoteOrder.size() > 200)
            {
                rm.clientNoteIDs.erase (rm.clientNoteOrder.front());
                rm.clientNoteOrder.erase (rm.clientNoteOrder.begin());
            }
        }
        rm.recentComments.push_back (c);
        // The last 40 comments remain, as the history replayed to joining listeners and to a
        // publisher that claims the room.
        if (rm.recentComments.size() > 40)
            rm.recentComments.erase (rm.recentComments.begin(),
                                     rm.recentComments.end() - 40);
        // The publisher does not get its own comment back, and the loop below skips a sending
        // subscriber in the same way.
        if (role != "host") toPublisher = rm.publisher;
        for (const auto& s : rm.subscribers)
            if (s->role != "talkback" && s != fromSub) toSubs.push_back (s);
    }
    nlohmann::json m = { { "type", "comment" }, { "id", c.ID }, { "author", c.Author }, { "text", c.Text }, { "timeMs", c.TimeMs }, { "role", c.Role } };
    if (! c.BarBeat.empty()) m["barBeat"] = c.BarBeat;
    if (toPublisher) toPublisher->enqueueJSON (m);
    if (! toSubs.empty())
    {
        const wsMessage shared = jsonMessage (m);
        for (const auto& s : toSubs) s->evictingSend (shared);
    }
    // Without a client note id there is nothing to match an answer to, so none is sent.
    if (! noteID.empty()) answer ({ { "type", "comment_ack" }, { "clientNoteId", noteID }, { "id", c.ID }, { "timeMs", timeMs } });
}

// Sends one state in two forms. The full form adds the seat and its generation; the short one is
// for publishers and talkback connections that announced neither peerTb nor peerGen. Listeners get
// the full form unless they muted it.
void relayHub::forwardTalkbackState (const std::string& roomID, const subscriber& sender, bool active,
                                     const std::string& author, bool left, uint8_t seat, uint16_t seatGen,
                                     bool wasTalking)
{
    std::shared_ptr<publisherClient> pub;
    std::vector<std::shared_ptr<subscriber>> tbSubs, listenSubs;
    {
        std::shared_lock lock (mu);
        // Zero stands for the sender's current seat, read under mu because that is where it is
        // written.
        if (seat == 0)
        {
            seat = sender.peerID;
            seatGen = sender.seatGen;
        }
        const auto it = rooms.find (roomID);
        // Without a seat, receivers could not tell whose state this is. A sender that is not a
        // listener gets through only when it is leaving.
        if (it == rooms.end() || seat == 0 || (! sender.isListen() && ! left)) return;
        const room& rm = *it->second;
        pub = rm.publisher;
        for (const auto& s : rm.subscribers)
        {
            if (s.get() == &sender) continue;
            if (s->role == "talkback") tbSubs.push_back (s);
            else if (! s->mutePeerTalkback) listenSubs.push_back (s);
        }
    }
    nlohmann::json shortForm = { { "type", "talkback" }, { "active", active }, { "author", author } };
    nlohmann::json fullForm = shortForm;
    fullForm["peerId"] = seat;
    fullForm["seatGen"] = seatGen;
    if (left) fullForm["left"] = true;
    const wsMessage fullMsg = jsonMessage (fullForm);
    // False only for a leave by someone who was not talking: the short form has no "left" key and
    // would just repeat that talkback is off. The full form is still sent then.
    const bool shortWanted = ! (left && ! wasTalking);
    const wsMessage shortMsg = jsonMessage (shortForm);
    if (pub)
    {
        if (pub->supportsPeerTb || pub->supportsPeerGen) pub->outbox.tryPush (publisherClient::kCtrlLane, fullMsg);
        else if (shortWanted) pub->outbox.tryPush (publisherClient::kCtrlLane, shortMsg);
    }
    for (const auto& s : tbSubs)
    {
        if (s->supportsPeerTb || s->supportsPeerGen) s->plainSend (fullMsg);
        else if (shortWanted) s->plainSend (shortMsg);
    }
    for (const auto& s : listenSubs) s->plainSend (fullMsg);
}

void relayHub::handleTalkbackReport (const std::shared_ptr<subscriber>& sub, bool active, std::string_view author)
{
    std::string who = truncateUTF8Runes (author, 40);
    if (who.empty()) who = "Remote";
    uint8_t seat = 0;
    uint16_t gen = 0;
    {
        std::unique_lock lock (mu);
        const auto it = rooms.find (sub->roomID);
        // The membership test drops a report from a connection already taken out of its room while
        // its read loop was still busy.
        if (! sub->isListen() || sub->peerID == 0 || it == rooms.end() || ! it->second->subscribers.count (sub)) return;
        sub->talkbackActive = active;
        sub->talkbackAuthor = who;
        // "Remote" only fills in for a missing author and must not replace a real label. A changed
        // name goes to the plugin listeners at once.
        if (who != "Remote" && who != sub->peerLabel)
        {
            sub->peerLabel = who;
            notifyVideoPeersLocked (*it->second);
        }
        seat = sub->peerID;
        gen = sub->seatGen;
    }
    // The lock scope above has to end first, because forwardTalkbackState locks mu itself. The
    // room is then looked up afresh for the roster, since it may be gone by now.
    forwardTalkbackState (sub->roomID, *sub, active, who, false, seat, gen, false);
    std::shared_lock lock (mu);
    if (const auto it = rooms.find (sub->roomID); it != rooms.end()) notifyPublisherRosterLocked (*it->second);
}

// Renames a subscriber that is still a member. The stats message contains both the peers and the
// roster, so the publisher needs no separate roster message.
void relayHub::handlePeerHello (const std::shared_ptr<subscriber>& sub, std::string_view author)
{
    const std::string name = truncateUTF8Runes (author, 32);
    if (name.empty()) return;
    std::unique_lock lock (mu);
    const auto it = rooms.find (sub->roomID);
    if (it == rooms.end() || ! it->second->subscribers.count (sub)) return;
    sub->peerLabel = name;
    queueStatsLocked (*it->second);
    notifyVideoPeersLocked (*it->second);
}

// Lets an observer try again for a seat. A listener who already has one keeps it and just gets a
// fresh status.
void relayHub::handleSeatRequest (const std::shared_ptr<subscriber>& sub)
{
    bool live = false;
    {
        std::unique_lock lock (mu);
        const auto it = rooms.find (sub->roomID);
        if (it != rooms.end() && it->second->subscribers.count (sub))
        {
            room& rm = *it->second;
            live = rm.publisher != nullptr;
            if (sub->isListen() && sub->peerID == 0)
            {
                const auto [seat, gen] = allocatePeerIDLocked (rm);
                if (seat)
                {
                    sub->peerID = seat;
                    sub->seatGen = gen;
                    // Only an empty or default label is rewritten, for example to "手机 3" for seat
                    // 3; a name the client chose stays.
                    if (sub->peerLabel.empty() || sub->peerLabel == "旁听听众")
                        sub->peerLabel = "手机 " + std::to_string (seat);
                    queueStatsLocked (rm);
                    notifyVideoPeersLocked (rm);
                }
            }
        }
    }
    // Built after the lock scope because it takes mu itself, and by then it sees the new seat.
    nlohmann::json status = statusPayloadForSubscriber (*sub, live);
    bool seated = false;
    {
        std::shared_lock lock (mu);
        seated = sub->isListen() && sub->peerID != 0;
    }
    // The key appears only when the sender ends up without a listener seat.
    if (! seated) status["seatFull"] = true;
    sub->evictingSend (jsonMessage (status));
}

void relayHub::handleControl (const std::shared_ptr<subscriber>& sub, std::string_view param, double value)
{
    const std::string name = sanitizeControlParam (param);
    // NaN and infinity have no JSON form, so they are dropped here.
    if (name.empty() || ! std::isfinite (value)) return;
    if (auto pub = getPublisher (sub->roomID)) pub->enqueueJSON ({ { "type", "control" }, { "param", name }, { "value", value } });
}

void relayHub::updateSubscriberVideoMask (const std::string& roomID, subscriber& sub, int64_t mask)
{
    // A negative mask means no video, and bits above the low five are cut: -5 gives 0, 0x21 gives
    // 0x01.
    const uint32_t next = mask < 0 ? 0 : static_cast<uint32_t> (mask & 0x1F);
    // The swap returns the old mask, which is needed below to see which bits are new. It comes
    // before the stats are built so that they include the change.
    const uint32_t old = sub.videoMask.exchange (next);
    std::shared_ptr<publisherClient> pub;
    nlohmann::json stats;
    {
        std::shared_lock lock (mu);
        const auto it = rooms.find (roomID);
        if (it == rooms.end() || ! it->second->publisher) return;
        pub = it->second->publisher;
        stats = statsPayloadForPublisherLocked (*it->second);
    }
    pub->enqueueJSON (stats);
    // A newly wanted track needs a keyframe before it can be shown. Going from 0x01 to 0x03 leaves
    // 0x02 and asks for one; going back leaves 0 and asks for nothing.
    if (mask >= 0 && (next & ~old) != 0) pub->enqueueJSON ({ { "type", "video_pli" }, { "track", 0 } });
}

void relayHub::requestVideoKeyframe (const std::string& roomID, std::optional<int64_t> track)
{
    int64_t t = track.value_or (0);
    // Only the low byte decides, but the whole number is forwarded: 258 passes because its low
    // byte is 2, while 5 is replaced by 0. The unsigned cast gives negative input a defined low
    // byte.
    const int low = static_cast<int> (static_cast<uint64_t> (t) & 0xFF);
    if (! (low == 2 || low == 3 || low == 6 || low == 7 || low == 8)) t = 0;
    if (auto pub = getPublisher (roomID)) pub->enqueueJSON ({ { "type", "video_pli" }, { "track", t } });
}

// The role "host" is set here and not read from the frame. Unknown types are ignored.
void relayHub::handlePublisherText (const std::shared_ptr<publisherClient>& pub, std::span<const uint8_t> frame)
{
    const auto f = decodeControlFrame (frame, false);
    if (! f) return;
    const std::string raw (reinterpret_cast<const char*> (frame.data()), frame.size());
    if (f->type == "plugin_state") broadcastPluginState (pub->roomID, *pub, raw);
    else if (f->type == "video_sources") broadcastVideoSources (pub->roomID, *pub, raw);
    else if (f->type == "transport") broadcastTransport (pub->roomID, *pub, f->barBeat);
    else if (f->type == "comment")
        postRoomComment (pub->roomID, "host", f->author, f->text, f->timeMs, f->barBeat, f->clientNoteId, nullptr, pub);
}

// Optional keys are tested before use, so a control frame without a value is dropped instead of
// being taken as 0.
void relayHub::handleSubscriberText (const std::shared_ptr<subscriber>& sub, std::span<const uint8_t> frame)
{
    const auto f = decodeControlFrame (frame, true);
    if (! f) return;
    if (f->type == "comment")
    {
        postRoomComment (sub->roomID, "client", f->author, f->text, f->timeMs, f->barBeat, f->clientNoteId, sub,
                         nullptr);
    }
    else if (f->type == "control")
    {
        if (f->value) handleControl (sub, f->param, *f->value);
    }
    else if (f->type == "talkback")
    {
        if (f->active) handleTalkbackReport (sub, *f->active, f->author);
    }
    else if (f->type == "video_sub")
    {
        if (f->mask) updateSubscriberVideoMask (sub->roomID, *sub, *f->mask);
    }
    else if (f->type == "video_pli")
    {
        requestVideoKeyframe (sub->roomID, f->track);
    }
    else if (f->type == "peer_hello")
    {
        handlePeerHello (sub, f->author);
    }
    else if (f->type == "peer_tb_mute")
    {
        if (f->muted)
        {
            // forwardTalkbackState reads this flag under mu while choosing its receivers.
            std::unique_lock lock (mu);
            sub->mutePeerTalkback = *f->muted;
        }
    }
    else if (f->type == "seat_request")
    {
        handleSeatRequest (sub);
    }
}

} // namespace relay
