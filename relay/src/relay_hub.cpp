/*
 * Keeps the table of rooms and connects the one publisher of each to its subscribers. servePublish
 * and serveListen own a connection for its whole life: they register it, run a writer thread for
 * its queue, read frames on the calling thread, then unregister it and join the writer. Either
 * side can create a room; it goes when the last of them leaves or when it expires. Room state is
 * guarded by mu, the UDP socket and token table by udpMu, and mu comes first where both are held.
 * Direct socket writes wait until mu is free.
 */
#include "relay_hub.h"

#include "public_urls.h"

#include "relay_text.h"
#include "udp_server.h"

#include <tovel_e2ee_labels.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <thread>

namespace relay {
namespace {

using std::chrono::system_clock;

// The messages are statics, so the returned reference stays valid after the call. Any code not
// listed gets the room_in_use message.
const nlohmann::json& errorMessage (const std::string& code)
{
    static const nlohmann::json auth = { { "type", "error" }, { "code", "auth" }, { "message", "Invalid room password" } };
    static const nlohmann::json expired = { { "type", "error" }, { "code", "expired" }, { "message", "房间审听有效期已结束" } };
    static const nlohmann::json full = { { "type", "error" }, { "code", "full" }, { "message", "房间听众人数已达上限" } };
    static const nlohmann::json inUse = {
        { "type", "error" }, { "code", "room_in_use" }, { "message", "房间号已被其他推流端占用，请更换房间号" }
    };
    if (code == "auth") return auth;
    if (code == "expired") return expired;
    if (code == "full") return full;
    return inUse;
}

// The value must be exactly this one character: "11" or "true" leaves a flag off.
bool flagOn (const httpRequest& r, std::string_view name, char value)
{
    const std::string v = r.queryValue (name);
    return v.size() == 1 && v[0] == value;
}

std::string lowerASCII (std::string s)
{
    // Only A to Z change; the bytes of other UTF-8 characters stay as they are, whatever the
    // locale.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char> (c - 'A' + 'a');
    return s;
}

// The default time point means "no expiry". It also lies before the present, so without the first
// test such a room would count as expired.
bool expiredAt (const room& rm, systemTime now) { return rm.expiresAt != systemTime {} && rm.expiresAt < now; }

// handleSeatRequest compares labels with this observer text to decide whether it may replace them,
// so the wording must stay the same in both places.
std::string defaultLabel (uint8_t seat) { return seat ? "手机 " + std::to_string (seat) : "旁听听众"; }

} // namespace

int64_t unixNanoNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (system_clock::now().time_since_epoch()).count();
}

// Input that is not a plain decimal number gives 0, the same as a missing parameter, and the
// callers take 0 as "no limit". "+5" gives 5; "-5", "12x" and a lone sign give 0.
int64_t parseNonNegativeCount (std::string_view text)
{
    const std::string t = trimSpace (text);
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    if (i == t.size()) return 0;
    int64_t value = 0;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    for (; i < t.size(); ++i)
    {
        if (t[i] < '0' || t[i] > '9') return 0;
        const int digit = t[i] - '0';
        // Stops at the maximum instead of overflowing, testing before it multiplies. From
        // 922337203685477580, a digit 7 lands exactly on the maximum, while an 8 fails the test
        // and is cut to it. Further digits leave it there.
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return negative ? 0 : value;
}

systemTime expiryAfterMinutes (systemTime now, int64_t minutes)
{
    // Zero minutes return the default time point, which expiredAt reads as no expiry.
    if (minutes <= 0) return {};
    using rep = systemTime::duration;
    // Minutes that would carry the time point past its range are cut to what still fits.
    const auto room = systemTime::max() - now;
    // The cast rounds down to whole minutes, so adding the result to now cannot pass the end of
    // the range.
    const int64_t maxMinutes = std::chrono::duration_cast<std::chrono::minutes> (room).count();
    const auto span = std::chrono::duration_cast<rep> (std::chrono::minutes (std::min (minutes, maxMinutes)));
    return now + span;
}

publishQuery readPublishQuery (const httpRequest& r)
{
    publishQuery q;
    q.room = sanitizeRoom (r.queryValue ("room"));
    q.key = r.queryValue ("key");
    q.pubID = sanitizePubID (r.queryValue ("pubId"));
    q.maxListeners = parseNonNegativeCount (r.queryValue ("maxListeners"));
    q.expireMin = parseNonNegativeCount (r.queryValue ("expireMin"));
    // A key that already has the token prefix switches the flag on even when the parameter is
    // missing.
    q.e2ee = flagOn (r, "e2ee", '1') || trimSpace (q.key).starts_with ("e2ee:");
    q.watermark = flagOn (r, "wm", '1');
    // peerTb=2 turns on peerGen, and peerGen turns on peerTb in the next line. A client with
    // peerGen therefore always has peerTb too, and the order of these two lines matters.
    q.peerGen = flagOn (r, "peerGen", '1') || flagOn (r, "peerTb", '2');
    q.peerTb = flagOn (r, "peerTb", '1') || q.peerGen;
    q.roster = flagOn (r, "roster", '1');
    return q;
}

listenQuery readListenQuery (const httpRequest& r)
{
    listenQuery q;
    q.room = sanitizeRoom (r.queryValue ("room"));
    q.key = trimSpace (r.queryValue ("key"));
    // Unknown roles become "listen" and unknown clients "mobile", so later comparisons deal with a
    // fixed set of values.
    q.role = lowerASCII (trimSpace (r.queryValue ("role"))) == "talkback" ? "talkback" : "listen";
    const std::string client = lowerASCII (trimSpace (r.queryValue ("client")));
    q.client = (client == "plugin" || client == "web") ? client : "mobile";
    q.name = truncateUTF8Runes (r.queryValue ("name"), 32);
    q.l24z = flagOn (r, "l24z", '1');
    q.peerGen = flagOn (r, "peerGen", '1') || flagOn (r, "peerTb", '2');
    q.peerTb = flagOn (r, "peerTb", '1') || q.peerGen;
    return q;
}

// Hashes label, room, colon and trimmed secret with SHA-256 and writes the first 16 bytes as hex:
// 5 characters of prefix and 32 digits make 37. Because the room takes part, one secret gives
// different tokens in different rooms.
std::string deriveE2eeAuthToken (const std::string& roomID, const std::string& secret)
{
    const std::string s = trimSpace (secret);
    if (s.empty()) return {};
    // Text already in token form, judged by prefix and length, is returned unchanged instead of
    // being hashed a second time.
    if (s.size() == 37 && s.starts_with ("e2ee:")) return s;
    const std::string input = std::string (tovel_e2ee::kAuthLabel) + roomID + ":" + s;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest (input.data(), input.size(), digest, &len, EVP_sha256(), nullptr) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "e2ee:";
    for (int i = 0; i < 16; ++i)
    {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

// A room without a key admits everyone, and a keyed room refuses an empty one. Comparing derived
// tokens lets one side hold the plain secret while the other presents the token made from it.
bool matchRoomKey (const std::string& roomID, const std::string& roomKey, const std::string& presented)
{
    const std::string k = trimSpace (roomKey);
    if (k.empty()) return true;
    const std::string p = trimSpace (presented);
    if (p.empty()) return false;
    if (k == p) return true;
    return deriveE2eeAuthToken (roomID, k) == deriveE2eeAuthToken (roomID, p);
}

// --- records --------------------------------------------------------------------------------

void udpEndpoint::setUDPAddr (const sockaddr_storage& addr, socklen_t len)
{
    // Address and length change under one lock, so a reader never combines a new address with an
    // old length.
    std::lock_guard lock (udpAddrMu);
    udpAddr = addr;
    udpAddrLen = len;
}

bool udpEndpoint::getUDPAddr (sockaddr_storage& addr, socklen_t& len) const
{
    std::lock_guard lock (udpAddrMu);
    // Length 0 means that no address has been set yet; the outputs are then left untouched.
    if (udpAddrLen == 0) return false;
    addr = udpAddr;
    len = udpAddrLen;
    return true;
}

// Needs a token, a packet seen within the last six seconds and a known address. A stamp exactly
// six seconds old still counts.
bool udpEndpoint::udpAlive (int64_t nowNano) const
{
    if (udpToken.load() == 0) return false;
    const int64_t seen = lastUDPSeenNano.load();
    if (seen == 0 || nowNano - seen > int64_t { 6'000'000'000 }) return false;
    std::lock_guard lock (udpAddrMu);
    return udpAddrLen != 0;
}

publisherClient::publisherClient (std::shared_ptr<wsConn> ws_, std::string roomID_, std::string pubID_, bool peerTb,
                                  bool peerGen, bool roster)
    : ws (std::move (ws_)), roomID (std::move (roomID_)), pubID (std::move (pubID_)), supportsPeerTb (peerTb),
      supportsPeerGen (peerGen), supportsRoster (roster) {}

void publisherClient::close()
{
    // Both ways of closing share this flag and the first caller wins. A publisher closed as
    // replaced thus keeps that close code when its own thread later calls close. servePublish
    // joins the writer right afterwards, so writeLoop has to end once the queue and socket are
    // closed.
    if (closeOnce.exchange (true)) return;
    outbox.shutdown();
    ws->close();
}

void publisherClient::closeWithCode (uint16_t code, std::string_view reason)
{
    if (closeOnce.exchange (true)) return;
    outbox.shutdown();
    ws->closeWithCode (code, reason);
}

// --- hub ------------------------------------------------------------------------------------

relayHub::relayHub (std::string listenAddr_, std::string publicURLOverride_)
    : listenAddr (std::move (listenAddr_)), publicURLOverride (std::move (publicURLOverride_)) {}

relayHub::~relayHub() = default;

// The decision and the swap happen in one hold of mu, so two claims on one room cannot both
// succeed. Nothing is closed here: the caller receives the previous publisher and the rejected
// listeners and deals with them after the lock.
setPublisherResult relayHub::setPublisher (const std::string& roomID, const std::string& key, bool e2ee,
                                           bool watermark, int64_t maxListeners, int64_t expireMin,
                                           const std::shared_ptr<publisherClient>& client)
{
    setPublisherResult out;
    // Allocated before mu is taken, and early enough for the stats queued below to carry it. A
    // refused claim has to give it back.
    if (client->udpToken.load() == 0) client->udpToken = allocateUDPToken ({ client, nullptr });
    const std::string k = trimSpace (key);
    std::unique_lock lock (mu);
    // Creates an empty slot for a new room. Such a room has neither publisher nor key, so the
    // claim is allowed and a refusal never leaves an empty room behind.
    auto& slot = rooms[roomID];
    if (! slot)
    {
        slot = std::make_shared<room>();
        slot->id = roomID;
    }
    room& rm = *slot;
    // A reference, not a copy: once rm.publisher is assigned it names the new client, so it serves
    // only the decision that follows.
    const auto& cur = rm.publisher;
    bool allowed = true;
    if (cur && ! cur->ws->isClosed())
    {
        // While the current publisher is connected, only the same non-empty pubID may take over;
        // knowing the key does not help.
        allowed = ! client->pubID.empty() && client->pubID == cur->pubID;
    }
    else if (! rm.key.empty())
    {
        // Listeners still wait in a keyed room: only the studio that knows the key, or the same
        // instance coming back, may stream to them.
        const std::string& lastID = cur ? cur->pubID : rm.lastPubID;
        allowed = matchRoomKey (roomID, rm.key, k) || (! client->pubID.empty() && client->pubID == lastID);
    }
    if (! allowed)
    {
        lock.unlock();
        releaseUDPToken (client->udpToken.exchange (0));
        out.inUse = true;
        return out;
    }
    out.previous = rm.publisher;
    rm.publisher = client;
    rm.lastPubID = client->pubID;
    rm.key = k;
    rm.e2ee = e2ee;
    rm.watermark = watermark;
    rm.maxListeners = std::max<int64_t> (maxListeners, 0);
    rm.expiresAt = expiryAfterMinutes (system_clock::now(), expireMin);
    // The previous studio's state must not reach new listeners. Comments, note ids and seats
    // belong to the room and stay.
    rm.lastPluginState.clear();
    rm.lastVideoSources.clear();
    // Listeners may have joined before any publisher, when the room had no key, or under the
    // former key, so each is checked against the new one.
    for (auto it = rm.subscribers.begin(); it != rm.subscribers.end();)
    {
        if (matchRoomKey (roomID, rm.key, (*it)->key))
        {
            out.kept.push_back (*it);
            ++it;
        }
        else
        {
            out.rejected.push_back (*it);
            it = rm.subscribers.erase (it);
        }
    }
    // Queued after the rejected listeners are gone, so the counts and the roster are right.
    queueStatsLocked (rm);
    // A studio coming back (or a new one) would otherwise never see the listeners' comments
    // written while the room had no live publisher: the room's stored ones it would have been
    // sent are replayed, oldest first, as a joining listener's are. It keeps one copy of each id.
    for (const auto& c : rm.recentComments)
    {
        if (c.Role == "host") continue;
        nlohmann::json m = { { "type", "comment" }, { "id", c.ID }, { "author", c.Author }, { "text", c.Text }, { "timeMs", c.TimeMs }, { "role", c.Role }, { "replay", true } };
        if (! c.BarBeat.empty()) m["barBeat"] = c.BarBeat;
        client->enqueueJSON (m);
    }
    notifyVideoPeersLocked (rm);
    return out;
}

// Returns the subscribers who must hear that the stream ended. If a newer publisher already holds
// the room the list is empty, so a replaced connection that ends late neither clears its successor
// nor reports the room as off air.
std::vector<std::shared_ptr<subscriber>> relayHub::clearPublisher (const std::string& roomID,
                                                                   const std::shared_ptr<publisherClient>& client)
{
    releaseUDPToken (client->udpToken.exchange (0));
    std::vector<std::shared_ptr<subscriber>> out;
    std::unique_lock lock (mu);
    const auto it = rooms.find (roomID);
    if (it == rooms.end() || it->second->publisher != client) return out;
    room& rm = *it->second;
    rm.publisher.reset();
    rm.lastPluginState.clear();
    out.assign (rm.subscribers.begin(), rm.subscribers.end());
    // Erasing may destroy the room behind rm, so the list is filled before this.
    if (rm.subscribers.empty()) rooms.erase (it);
    return out;
}

// The first pass looks for a free seat whose cooldown is over. If there is none, the second takes
// the free seat whose cooldown ends soonest. Seat 0 comes back only when all seats are occupied.
std::pair<uint8_t, uint16_t> relayHub::allocatePeerIDLocked (room& rm)
{
    std::array<bool, kSeatLimit + 1> used {};
    for (const auto& s : rm.subscribers)
        if (s->peerID >= 1 && s->peerID <= kSeatLimit) used[s->peerID] = true;
    const auto now = system_clock::now();
    int chosen = 0;
    for (int i = 0; i < kSeatLimit && ! chosen; ++i)
    {
        // Seats count from 1, and the cursor makes the search begin after the seat given out last.
        // With a limit of 4 and the cursor at 2, the order is 3, 4, 1, 2.
        const int seat = (rm.nextSeatCursor + i) % kSeatLimit + 1;
        if (! used[seat] && ! (now < rm.seatCooldownUntil[seat])) chosen = seat;
    }
    if (! chosen)
    {
        for (int i = 0; i < kSeatLimit; ++i)
        {
            const int seat = (rm.nextSeatCursor + i) % kSeatLimit + 1;
            if (used[seat]) continue;
            if (! chosen || rm.seatCooldownUntil[seat] < rm.seatCooldownUntil[chosen]) chosen = seat;
        }
    }
    if (! chosen) return { 0, 0 };
    rm.nextSeatCursor = static_cast<uint8_t> (chosen % kSeatLimit);
    // Skips 0 when it wraps, because generation 0 goes with "no seat": 65534, 65535, 1.
    rm.nextSeatGen = rm.nextSeatGen == 65535 ? 1 : static_cast<uint16_t> (rm.nextSeatGen + 1);
    return { static_cast<uint8_t> (chosen), rm.nextSeatGen };
}

// Limit check, seat and insertion share one hold of mu, so parallel joins cannot exceed
// maxListeners. A missing room is created, which lets listeners wait for a publisher.
addSubscriberResult relayHub::addSubscriber (const listenQuery& q, std::shared_ptr<wsConn> ws,
                                             const ipAddress& peerIP)
{
    addSubscriberResult out;
    std::unique_lock lock (mu);
    auto it = rooms.find (q.room);
    if (it != rooms.end())
    {
        const room& rm = *it->second;
        // An expired room stays in the table until reapExpiredRooms runs, so it has to be refused
        // here as well.
        if (expiredAt (rm, system_clock::now()))
        {
            out.error = "expired";
            return out;
        }
        if (! matchRoomKey (q.room, rm.key, q.key))
        {
            out.error = "auth";
            return out;
        }
        // Talkback connections are neither limited nor counted, and a maximum of 0 means
        // unlimited.
        if (q.role == "listen" && rm.maxListeners > 0)
        {
            int64_t listeners = 0;
            for (const auto& s : rm.subscribers) listeners += s->role != "talkback";
            if (listeners >= rm.maxListeners)
            {
                out.error = "full";
                return out;
            }
        }
    }
    else
    {
        auto created = std::make_shared<room>();
        created->id = q.room;
        it = rooms.emplace (q.room, std::move (created)).first;
    }
    room& rm = *it->second;
    auto sub = std::make_shared<subscriber>();
    sub->helperIndex = writers.nextIndex();
    sub->ws = std::move (ws);
    sub->wsPeerIP = peerIP;
    sub->roomID = q.room;
    sub->key = q.key;
    sub->role = q.role;
    sub->clientKind = q.client;
    // A full room gives seat 0: the listener is still admitted, as an observer who can ask for a
    // seat later.
    if (q.role == "listen") std::tie (sub->peerID, sub->seatGen) = allocatePeerIDLocked (rm);
    sub->peerLabel = q.name.empty() ? defaultLabel (sub->peerID) : q.name;
    sub->supportsL24z = q.l24z;
    sub->supportsPeerTb = q.peerTb;
    sub->supportsPeerGen = q.peerGen;
    // Takes udpMu while mu is held, in the same order as elsewhere.
    sub->udpToken = allocateUDPToken ({ nullptr, sub });
    rm.subscribers.insert (sub);
    queueStatsLocked (rm);
    notifyVideoPeersLocked (rm);
    out.live = rm.publisher != nullptr;
    if (sub->isListen())
    {
        // The snapshot is taken in the same hold of mu as the insertion. Whatever is broadcast
        // later goes to the new subscriber's queue, so no update falls between the two.
        if (out.live)
        {
            out.pluginState = rm.lastPluginState;
            out.videoSources = rm.lastVideoSources;
        }
        out.comments = rm.recentComments;
    }
    if (out.live) out.barBeat = rm.lastBarBeat;
    out.sub = std::move (sub);
    return out;
}

// Hands back what the leave notice needs. Seat 0 comes back both for an observer and for a
// subscriber already removed elsewhere, and serveListen sends no notice in either case.
removeSubscriberResult relayHub::removeSubscriber (const std::string& roomID, const std::shared_ptr<subscriber>& sub)
{
    releaseUDPToken (sub->udpToken.exchange (0));
    removeSubscriberResult out;
    std::unique_lock lock (mu);
    const auto it = rooms.find (roomID);
    if (it == rooms.end() || ! it->second->subscribers.count (sub)) return out;
    room& rm = *it->second;
    out.seat = sub->peerID;
    out.seatGen = sub->seatGen;
    out.wasTalking = sub->talkbackActive;
    out.talkbackAuthor = sub->talkbackAuthor;
    sub->talkbackActive = false;
    // Holds the seat back for two seconds so that its number does not go straight to someone else,
    // unless no other seat is free.
    if (sub->peerID >= 1 && sub->peerID <= kSeatLimit)
        rm.seatCooldownUntil[sub->peerID] = system_clock::now() + std::chrono::seconds (2);
    sub->videoMask = 0;
    rm.subscribers.erase (sub);
    if (rm.publisher)
    {
        queueStatsLocked (rm);
        notifyVideoPeersLocked (rm);
    }
    else if (! rm.subscribers.empty())
    {
        notifyVideoPeersLocked (rm);
    }
    else
    {
        // The last subscriber of a room without a publisher takes the room with it, including its
        // key and comments.
        rooms.erase (it);
    }
    return out;
}

void relayHub::servePublish (httpResponseWriter& w, const httpRequest& r)
{
    const publishQuery q = readPublishQuery (r);
    if (q.room.empty())
    {
        writePlainError (w, 400, "Invalid room id");
        return;
    }
    std::string err;
    auto ws = upgradeWebSocket (w, r, err);
    if (! ws) return;
    auto client = std::make_shared<publisherClient> (ws, q.room, q.pubID, q.peerTb, q.peerGen, q.roster);
    client->wsPeerIP = ws->remoteIP();
    // Started before the claim because setPublisher already queues messages. From here on each way
    // out has to join: destroying a std::thread that is still joinable ends the program.
    std::thread writer ([client] { client->writeLoop(); });

    setPublisherResult claim =
        setPublisher (q.room, q.key, q.e2ee, q.watermark, q.maxListeners, q.expireMin, client);
    if (claim.inUse)
    {
        (void) ws->writeTextJSON (errorMessage ("room_in_use"));
        client->closeWithCode (4006, "Room already in use");
        writer.join();
        return;
    }
    if (claim.previous) claim.previous->closeWithCode (4000, "Replaced by new publisher");
    // These are already out of the room, so their own threads will find nothing to remove. The
    // exchange leaves 0 behind, which turns the later release of the same token into a no-op.
    for (const auto& s : claim.rejected)
    {
        releaseUDPToken (s->udpToken.exchange (0));
        (void) s->ws->writeTextJSON (errorMessage ("auth"));
        s->shutdown();
        s->ws->closeWithCode (4003, "Invalid room password");
    }
    broadcastStatusToSubscribers (claim.kept, true);

    uint8_t opcode = 0;
    std::vector<uint8_t> payload;
    while (ws->readFrame (opcode, payload, err))
    {
        if (opcode == wsOpcode::close) break;
        if (opcode == wsOpcode::text)
        {
            handlePublisherText (client, payload);
        }
        else if (opcode == wsOpcode::binary)
        {
            // The size test comes first and keeps the tag comparison inside the payload. A tagged
            // frame of 23 bytes or fewer goes the other way.
            if (payload.size() > 23 && std::equal (payload.begin(), payload.begin() + 4, "KVXV"))
                broadcastVideoBinary (q.room, *client, payload);
            else
                broadcastBinary (q.room, *client, payload);
        }
        else if (opcode == wsOpcode::ping)
        {
            client->outbox.tryPush (publisherClient::kCtrlLane, wsMessage::make (wsOpcode::pong, payload));
        }
    }
    // The publisher is cleared first, so each status is built from the room as it is afterwards.
    broadcastStatusToSubscribers (clearPublisher (q.room, client), false);
    client->close();
    writer.join();
}

void relayHub::serveListen (httpResponseWriter& w, const httpRequest& r)
{
    const listenQuery q = readListenQuery (r);
    if (q.room.empty())
    {
        writePlainError (w, 400, "Invalid room id");
        return;
    }
    std::string err;
    auto ws = upgradeWebSocket (w, r, err);
    if (! ws) return;
    // A refused connection never becomes a subscriber, so the error path has nothing to remove and
    // no writer to join.
    addSubscriberResult joined = addSubscriber (q, ws, ws->remoteIP());
    if (! joined.error.empty())
    {
        (void) ws->writeTextJSON (errorMessage (joined.error));
        if (joined.error == "auth") ws->closeWithCode (4003, "Invalid room password");
        else if (joined.error == "expired") ws->closeWithCode (4004, "Room expired");
        else ws->closeWithCode (4005, "Room listener limit reached");
        return;
    }
    const std::shared_ptr<subscriber> sub = joined.sub;
    (void) ws->writeTextJSON (statusPayloadForSubscriber (*sub, joined.live));
    auto writeText = [&] (const std::string& text) {
        (void) ws->writeFrame (wsOpcode::text, { reinterpret_cast<const uint8_t*> (text.data()), text.size() });
    };
    if (sub->isListen())
    {
        if (! joined.pluginState.empty()) writeText (joined.pluginState);
        if (! joined.videoSources.empty()) writeText (joined.videoSources);
        for (const auto& c : joined.comments)
        {
            nlohmann::json m = { { "type", "comment" }, { "id", c.ID }, { "author", c.Author }, { "text", c.Text }, { "timeMs", c.TimeMs }, { "role", c.Role }, { "replay", true } };
            if (! c.BarBeat.empty()) m["barBeat"] = c.BarBeat;
            (void) ws->writeTextJSON (m);
        }
    }
    if (joined.live && ! joined.barBeat.empty())
        (void) ws->writeTextJSON ({ { "type", "transport" }, { "barBeat", joined.barBeat } });
    // Started only after the direct writes above, so the stored state arrives before anything
    // queued since the join.
    std::thread writer ([sub] { sub->writeLoop(); });

    uint8_t opcode = 0;
    std::vector<uint8_t> payload;
    while (ws->readFrame (opcode, payload, err))
    {
        if (opcode == wsOpcode::close) break;
        if (opcode == wsOpcode::text)
        {
            handleSubscriberText (sub, payload);
        }
        else if (opcode == wsOpcode::binary)
        {
            // Short frames are skipped, which also covers the reads of the first five bytes below.
            // Frames with another tag or kind are ignored.
            if (payload.size() < 24) continue;
            if (std::equal (payload.begin(), payload.begin() + 4, "KVXT"))
                broadcastTalkbackBinaryWS (q.room, *sub, payload);
            else if (std::equal (payload.begin(), payload.begin() + 4, "KVXV") && payload[4] == 5)
                broadcastClientVideo (q.room, *sub, payload, false);
        }
        else if (opcode == wsOpcode::ping)
        {
            sub->plainSend (wsMessage::make (wsOpcode::pong, payload));
        }
    }
    sub->shutdown();
    // Must finish before the notice below, since both lock mu. The saved seat and author are used
    // because the subscriber is no longer a member.
    const removeSubscriberResult left = removeSubscriber (q.room, sub);
    if (left.seat)
        forwardTalkbackState (q.room, *sub, false, left.talkbackAuthor.empty() ? "Remote" : left.talkbackAuthor, true,
                              left.seat, left.seatGen, left.wasTalking);
    ws->close();
    writer.join();
}

// Expired rooms are taken out under mu and their connections closed afterwards. The connections'
// own threads then find no such membership and change nothing.
void relayHub::reapExpiredRooms()
{
    struct expiredTarget
    {
        std::shared_ptr<publisherClient> pub;
        std::vector<std::shared_ptr<subscriber>> subs;
    };
    std::vector<expiredTarget> targets;
    {
        std::unique_lock lock (mu);
        const auto now = system_clock::now();
        for (auto it = rooms.begin(); it != rooms.end();)
        {
            const room& rm = *it->second;
            if (! expiredAt (rm, now))
            {
                ++it;
                continue;
            }
            // Copied before the erase, which may destroy the room that rm refers to.
            expiredTarget t;
            t.pub = rm.publisher;
            t.subs.assign (rm.subscribers.begin(), rm.subscribers.end());
            for (const auto& s : t.subs) releaseUDPToken (s->udpToken.exchange (0));
            if (t.pub) releaseUDPToken (t.pub->udpToken.exchange (0));
            targets.push_back (std::move (t));
            it = rooms.erase (it);
        }
    }
    // Written after the lock is gone: a slow connection must not hold up the hub.
    const nlohmann::json& message = errorMessage ("expired");
    for (const auto& t : targets)
    {
        for (const auto& s : t.subs)
        {
            (void) s->ws->writeTextJSON (message);
            s->shutdown();
            s->ws->closeWithCode (4004, "Room expired");
        }
        if (t.pub)
        {
            (void) t.pub->ws->writeTextJSON (message);
            t.pub->closeWithCode (4004, "Room expired");
        }
    }
}

std::shared_ptr<publisherClient> relayHub::getPublisher (const std::string& roomID) const
{
    std::shared_lock lock (mu);
    const auto it = rooms.find (roomID);
    return it == rooms.end() ? nullptr : it->second->publisher;
}

int relayHub::roomCount() const
{
    std::shared_lock lock (mu);
    return static_cast<int> (rooms.size());
}

roomStatsResult relayHub::roomStats (const std::string& roomID) const
{
    roomStatsResult out;
    std::shared_lock lock (mu);
    const auto it = rooms.find (roomID);
    if (it == rooms.end()) return out;
    const room& rm = *it->second;
    // An expired room that has not been removed yet looks the same as a missing one.
    if (expiredAt (rm, system_clock::now())) return out;
    out.live = rm.publisher != nullptr;
    for (const auto& s : rm.subscribers)
    {
        if (s->role == "talkback") ++out.talkbackListeners;
        else ++out.listeners;
    }
    out.requiresKey = ! rm.key.empty();
    out.e2ee = rm.e2ee;
    out.watermark = rm.watermark;
    out.maxListeners = rm.maxListeners;
    if (rm.expiresAt != systemTime {})
        out.expiresAtUnix = std::chrono::duration_cast<std::chrono::seconds> (rm.expiresAt.time_since_epoch()).count();
    return out;
}

std::pair<bool, int> relayHub::udpInfo() const
{
    std::shared_lock lock (udpMu);
    // Without a socket the port reads 0, whatever was stored with it.
    return { udpConn != nullptr, udpConn ? udpPort : 0 };
}

void relayHub::setUDPSocket (std::shared_ptr<udpSocket> socket, int port)
{
    std::unique_lock lock (udpMu);
    udpConn = std::move (socket);
    udpPort = port;
}

std::shared_ptr<udpSocket> relayHub::udpSocketForSend() const
{
    std::shared_lock lock (udpMu);
    // The returned pointer keeps the socket alive for the sender even if setUDPSocket replaces it
    // meanwhile.
    return udpConn;
}

uint64_t relayHub::allocateUDPToken (udpPeer owner)
{
    std::unique_lock lock (udpMu);
    for (;;)
    {
        uint64_t token = 0;
        if (RAND_bytes (reinterpret_cast<unsigned char*> (&token), sizeof token) != 1) continue;
        // 0 is reserved for "no token", and a value in use is drawn again. Check and insertion
        // share the exclusive lock, so two callers cannot get the same token.
        if (token == 0 || udpTokens.count (token)) continue;
        udpTokens.emplace (token, std::move (owner));
        return token;
    }
}

void relayHub::releaseUDPToken (uint64_t token)
{
    // Callers pass the result of exchange(0) without looking at it, so a second release ends here.
    if (token == 0) return;
    std::unique_lock lock (udpMu);
    udpTokens.erase (token);
}

udpPeer relayHub::lookupUDPPeer (uint64_t token) const
{
    if (token == 0) return {};
    std::shared_lock lock (udpMu);
    const auto it = udpTokens.find (token);
    return it == udpTokens.end() ? udpPeer {} : it->second;
}

namespace {

// Blanks and trailing slashes go, so the same address written with or without a final slash
// compares equal in the tunnel methods.
std::string trimURL (std::string_view url)
{
    std::string out = trimSpace (url);
    while (! out.empty() && out.back() == '/') out.pop_back();
    return out;
}

} // namespace

// The configured override wins, then the tunnel, then the IPv6 address. This form is for callers
// that hold mu; getPublicURL makes the same choice for the others, so both must keep the same
// order.
std::string relayHub::publicURLLocked() const
{
    if (std::string override = trimURL (publicURLOverride); ! override.empty()) return override;
    if (! tunnelURL.empty()) return tunnelURL;
    return ipv6URL();
}

std::string relayHub::getPublicURL() const
{
    if (std::string override = trimURL (publicURLOverride); ! override.empty()) return override;
    if (std::string tunnel = getTunnelURL(); ! tunnel.empty()) return tunnel;
    return ipv6URL();
}

std::string relayHub::getTunnelURL() const
{
    std::shared_lock lock (mu);
    return tunnelURL;
}

void relayHub::setTunnelURL (std::string_view url)
{
    std::string u = trimURL (url);
    // An empty URL is ignored here; removal goes through clearTunnelURL. Setting the current URL
    // again sends no stats.
    if (u.empty()) return;
    std::unique_lock lock (mu);
    if (u == tunnelURL) return;
    tunnelURL = std::move (u);
    broadcastStatsLocked();
}

void relayHub::clearTunnelURL (std::string_view url)
{
    const std::string u = trimURL (url);
    std::unique_lock lock (mu);
    // An empty argument clears whatever is set. Otherwise the URL must still be the current one,
    // so a late call for an old tunnel leaves its successor in place.
    if (tunnelURL.empty() || (! u.empty() && u != tunnelURL)) return;
    tunnelURL.clear();
    broadcastStatsLocked();
}

void relayHub::broadcastStatsLocked() const
{
    for (const auto& [id, rm] : rooms) queueStatsLocked (*rm);
}

std::string relayHub::lanURL() const { return detectLANBaseURL (listenAddr); }
std::string relayHub::ipv6URL() const { return detectPublicBaseURL (listenAddr); }

} // namespace relay
