// The single hub of the relay: rooms with their publisher and subscribers, the UDP media
// socket and its token table, and the read-only queries the HTTP endpoints answer from.
// Lock order: mu before udpMu; nothing takes mu while holding udpMu, and no network write
// happens while mu is held.
#pragma once

#include "client_outbox.h"
#include "ip_address.h"
#include "ws_conn.h"

#include <nlohmann/json_fwd.hpp>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace relay {

inline constexpr const char* kRelayVersion = "0.6.5";
inline constexpr int kSeatLimit = 15;

using systemTime = std::chrono::system_clock::time_point;

class udpSocket;
struct udpTarget;

struct roomComment
{
    std::string ID;
    std::string Author;
    std::string Text;
    uint32_t TimeMs = 0;
    std::string BarBeat;
    std::string Role;
};

// UDP state shared by both kinds of client: the token, the last source address seen with it,
// and the IP address of the client's WebSocket connection, the only one allowed to set it.
struct udpEndpoint
{
    std::atomic<uint64_t> udpToken { 0 };
    std::atomic<int64_t> lastUDPSeenNano { 0 };
    ipAddress wsPeerIP; // family 0 when unknown: then UDP is never accepted

    void setUDPAddr (const sockaddr_storage& addr, socklen_t len);
    // False when no address was recorded.
    bool getUDPAddr (sockaddr_storage& addr, socklen_t& len) const;
    // Alive: a token, a datagram seen at most 6 s ago, an address recorded.
    bool udpAlive (int64_t nowNano) const;

private:
    mutable std::mutex udpAddrMu;
    sockaddr_storage udpAddr {};
    socklen_t udpAddrLen = 0;
};

// One /ws/publish connection. Shared by the room, the token table, its handler and its writer.
struct publisherClient : udpEndpoint
{
    publisherClient (std::shared_ptr<wsConn> ws, std::string roomID, std::string pubID, bool peerTb, bool peerGen,
                     bool roster);

    std::shared_ptr<wsConn> ws;
    const std::string roomID;
    const std::string pubID;
    const bool supportsPeerTb;
    const bool supportsPeerGen;
    const bool supportsRoster;
    clientOutbox outbox { 64, 128 }; // lane 0 ctrl, lane 1 audio

    // Encodes the value and queues it on ctrl; dropped when ctrl is full.
    void enqueueJSON (const nlohmann::json& value);
    bool enqueueAudio (wsMessage m) { return outbox.tryPush (kAudioLane, std::move (m)); }
    // The writer task: ctrl before audio, a ping every 20 s, ends on done or a write error.
    void writeLoop();
    void close();
    void closeWithCode (uint16_t code, std::string_view reason);

    static constexpr std::size_t kCtrlLane = 0, kAudioLane = 1;

private:
    std::atomic<bool> closeOnce { false };
};

// One /ws/listen connection.
struct subscriber : udpEndpoint
{
    std::shared_ptr<wsConn> ws;
    std::string roomID;
    std::string key;
    std::string role; // "listen" or "talkback"
    std::string clientKind; // "plugin", "web" or "mobile"
    // The next five change only under the hub's write lock.
    uint8_t peerID = 0;
    uint16_t seatGen = 0;
    std::string peerLabel;
    bool talkbackActive = false;
    std::string talkbackAuthor;
    bool mutePeerTalkback = false;
    bool supportsL24z = false;
    bool supportsPeerTb = false;
    bool supportsPeerGen = false;
    mutable std::atomic<int64_t> lastVideoNano { 0 }; // written by fan-outs that hold the sender const
    std::atomic<uint32_t> videoMask { 0 };
    std::atomic<uint32_t> videoAwaitKf { 0 };
    clientOutbox outbox { 1024 };

    uint32_t helperIndex = 0; // which media writer helper serves it
    std::atomic<bool> helperQueued { false };

    bool isListen() const { return role == "listen"; }
    // wakeWriter false: for fan-outs, which then ask the helpers to write (mediaWriters::serve).
    bool plainSend (wsMessage m, bool wakeWriter = true) { return outbox.tryPush (0, std::move (m), wakeWriter); }
    bool evictingSend (wsMessage m, bool wakeWriter = true)
    {
        return outbox.pushEvicting (0, std::move (m), wakeWriter);
    }
    void setVideoAwaitKfBit (uint32_t bit) { videoAwaitKf.fetch_or (bit); }
    void clearVideoAwaitKfBit (uint32_t bit) { videoAwaitKf.fetch_and (~bit); }
    // Fires done once: the writer task ends.
    void shutdown() { outbox.shutdown(); }
    // The writer task, started after the join replay: batches of up to 8, a ping every 20 s.
    void writeLoop();
    // On a helper thread: writes what is queued without waiting, while the writer task sleeps.
    // True when messages are left for another round. batch is the helper's scratch space.
    bool writeQueuedNow (std::vector<wsMessage>& batch);
};

// Threads that write queued media for many listeners at once, started on first use. Order
// needs no more than the outbox claim: whoever holds it writes the head of the queue.
class mediaWriters
{
public:
    mediaWriters();
    ~mediaWriters();
    mediaWriters (const mediaWriters&) = delete;
    mediaWriters& operator= (const mediaWriters&) = delete;

    // Writes what these subscribers have queued: a share on each helper and one on the calling
    // thread, or all on the calling thread when they are few. Never waits on a socket.
    void serve (std::span<const std::shared_ptr<subscriber>> subs);
    // The envelopes of a UDP fan-out, a share of the targets on each helper and one on the
    // calling thread; returns when all are sent, so head and body need live only that long.
    void sendEnvelopes (udpSocket& socket, const uint8_t* head16, std::span<const uint8_t> body,
                        std::span<const udpTarget> targets);
    uint32_t nextIndex() { return next_.fetch_add (1); }

private:
    struct helper;
    void start();
    std::once_flag started_;
    std::vector<std::unique_ptr<helper>> helpers_;
    std::atomic<uint32_t> next_ { 0 };
};

struct room
{
    std::string id;
    std::string key;
    std::shared_ptr<publisherClient> publisher;
    std::set<std::shared_ptr<subscriber>> subscribers;
    std::string lastPluginState;
    std::string lastVideoSources;
    std::string lastBarBeat;
    std::vector<roomComment> recentComments;
    std::map<std::string, std::string> clientNoteIDs;
    std::vector<std::string> clientNoteOrder;
    uint16_t nextSeatGen = 0;
    uint8_t nextSeatCursor = 0;
    std::array<systemTime, kSeatLimit + 1> seatCooldownUntil {};
    bool e2ee = false;
    bool watermark = false;
    int64_t maxListeners = 0;
    std::string lastPubID; // of the last publisher that held the room, for reclaiming it
    systemTime expiresAt {}; // the zero time point = never
};

// The owner of a UDP token: exactly one of the two is set.
struct udpPeer
{
    std::shared_ptr<publisherClient> publisher;
    std::shared_ptr<subscriber> sub;
    explicit operator bool() const { return publisher || sub; }
};

struct roomStatsResult
{
    bool live = false;
    int64_t listeners = 0;
    int64_t talkbackListeners = 0;
    bool requiresKey = false;
    bool e2ee = false;
    bool watermark = false;
    int64_t maxListeners = 0;
    std::string lastPubID; // of the last publisher that held the room, for reclaiming it
    int64_t expiresAtUnix = 0;
};

// What a subscriber gets on joining.
struct addSubscriberResult
{
    std::shared_ptr<subscriber> sub;
    bool live = false;
    std::string pluginState;
    std::string videoSources;
    std::vector<roomComment> comments;
    std::string barBeat;
    std::string error; // "", "auth", "expired" or "full"
};

struct setPublisherResult
{
    std::shared_ptr<publisherClient> previous;
    std::vector<std::shared_ptr<subscriber>> kept;
    std::vector<std::shared_ptr<subscriber>> rejected;
    bool inUse = false;
};

struct removeSubscriberResult
{
    uint8_t seat = 0;
    uint16_t seatGen = 0;
    bool wasTalking = false;
    std::string talkbackAuthor;
};

// Query parameters of the two WebSocket routes, read as the relay reads them.
struct publishQuery
{
    std::string room, key, pubID;
    int64_t maxListeners = 0, expireMin = 0;
    bool e2ee = false, watermark = false, peerGen = false, peerTb = false, roster = false;
};
struct listenQuery
{
    std::string room, key, role, client, name;
    bool l24z = false, peerGen = false, peerTb = false;
};
publishQuery readPublishQuery (const httpRequest& r);
listenQuery readListenQuery (const httpRequest& r);
// A trimmed decimal integer with an optional sign, saturated to the 64-bit range; 0 when
// absent or unparsable, and negative values become 0.
int64_t parseNonNegativeCount (std::string_view text);
// now + minutes, saturated so that it stays representable; the zero time point when minutes <= 0.
systemTime expiryAfterMinutes (systemTime now, int64_t minutes);

class relayHub
{
public:
    relayHub (std::string listenAddr, std::string publicURLOverride);
    ~relayHub();

    // Route handlers; each runs on its connection's task until the connection ends.
    void servePublish (httpResponseWriter& w, const httpRequest& r);
    void serveListen (httpResponseWriter& w, const httpRequest& r);

    setPublisherResult setPublisher (const std::string& roomID, const std::string& key, bool e2ee, bool watermark,
                                     int64_t maxListeners, int64_t expireMin,
                                     const std::shared_ptr<publisherClient>& client);
    std::vector<std::shared_ptr<subscriber>> clearPublisher (const std::string& roomID,
                                                             const std::shared_ptr<publisherClient>& client);
    addSubscriberResult addSubscriber (const listenQuery& q, std::shared_ptr<wsConn> ws, const ipAddress& peerIP);
    removeSubscriberResult removeSubscriber (const std::string& roomID, const std::shared_ptr<subscriber>& sub);
    void reapExpiredRooms();

    std::shared_ptr<publisherClient> getPublisher (const std::string& roomID) const;
    int roomCount() const;
    roomStatsResult roomStats (const std::string& roomID) const;
    // Whether the UDP media socket is bound, and its port (0 when not).
    std::pair<bool, int> udpInfo() const;
    // Records the bound media socket (start-up).
    void setUDPSocket (std::shared_ptr<udpSocket> socket, int port);

    // UDP token table: a fresh non-zero random token entered for its owner; release; lookup.
    uint64_t allocateUDPToken (udpPeer owner);
    void releaseUDPToken (uint64_t token);
    udpPeer lookupUDPPeer (uint64_t token) const;

    std::string getPublicURL() const;
    std::string getTunnelURL() const;
    // Stores the trimmed URL (ignored when empty); publishers get new stats when it changed.
    void setTunnelURL (std::string_view url);
    // Clears the stored URL when it equals the given one, or when the given one is empty.
    void clearTunnelURL (std::string_view url);
    std::string lanURL() const;
    std::string ipv6URL() const;

    // Control messages (relay_control.cpp).
    nlohmann::json statusPayloadForSubscriber (const subscriber& sub, bool live) const;
    void broadcastStatusToSubscribers (const std::vector<std::shared_ptr<subscriber>>& subs, bool live);
    void broadcastPluginState (const std::string& roomID, const publisherClient& sender, std::string frame);
    void broadcastVideoSources (const std::string& roomID, const publisherClient& sender, std::string frame);
    void broadcastTransport (const std::string& roomID, const publisherClient& sender, std::string_view position);
    void postRoomComment (const std::string& roomID, const std::string& role, std::string_view author,
                          std::string_view text, uint32_t timeMs, std::string_view barBeat,
                          std::string_view clientNoteID, const std::shared_ptr<subscriber>& fromSub,
                          const std::shared_ptr<publisherClient>& fromPub);
    void forwardTalkbackState (const std::string& roomID, const subscriber& sender, bool active,
                               const std::string& author, bool left, uint8_t seat, uint16_t seatGen, bool wasTalking);
    void updateSubscriberVideoMask (const std::string& roomID, subscriber& sub, int64_t mask);
    void requestVideoKeyframe (const std::string& roomID, std::optional<int64_t> track);
    void handlePublisherText (const std::shared_ptr<publisherClient>& pub, std::span<const uint8_t> frame);
    void handleSubscriberText (const std::shared_ptr<subscriber>& sub, std::span<const uint8_t> frame);

    // Media fan-out (relay_media.cpp).
    void broadcastBinary (const std::string& roomID, const publisherClient& sender, std::span<const uint8_t> packet);
    void broadcastVideoBinary (const std::string& roomID, const publisherClient& sender,
                               std::span<const uint8_t> fragment);
    void broadcastTalkbackBinaryWS (const std::string& roomID, const subscriber& sender,
                                    std::span<const uint8_t> packet);
    void broadcastClientVideo (const std::string& roomID, const subscriber& sender, std::span<const uint8_t> fragment,
                               bool viaUDP);
    // One datagram read by the UDP reader; buf may be rewritten in place.
    void handleDatagram (udpSocket& socket, uint8_t* buf, std::size_t n, const sockaddr_storage& from,
                         socklen_t fromLen);

    const std::string listenAddr;
    const std::string publicURLOverride;

private:
    // Caller holds mu (either side).
    nlohmann::json statsPayloadForPublisherLocked (const room& rm) const;
    void queueStatsLocked (const room& rm) const;
    // One stats message to the publisher of every room.
    void broadcastStatsLocked() const;
    std::string publicURLLocked() const;
    nlohmann::json roomRosterLocked (const room& rm) const;
    nlohmann::json roomVideoPeersLocked (const room& rm) const;
    void notifyPublisherRosterLocked (const room& rm) const;
    void notifyVideoPeersLocked (const room& rm) const;
    // Caller holds the write side.
    std::pair<uint8_t, uint16_t> allocatePeerIDLocked (room& rm);
    void handleTalkbackReport (const std::shared_ptr<subscriber>& sub, bool active, std::string_view author);
    void handlePeerHello (const std::shared_ptr<subscriber>& sub, std::string_view author);
    void handleSeatRequest (const std::shared_ptr<subscriber>& sub);
    void handleControl (const std::shared_ptr<subscriber>& sub, std::string_view param, double value);
    void listenerTalkback (const std::string& roomID, const subscriber& sender, std::span<const uint8_t> packet,
                           bool viaUDP);
    void deliverPublisherPacketFromUDP (const publisherClient& sender, uint8_t kind, uint8_t* datagram,
                                        std::size_t n, udpSocket& socket);
    std::shared_ptr<udpSocket> udpSocketForSend() const;

    mutable std::shared_mutex mu; // rooms, every room, tunnelURL, the subscribers' seat and label fields
    std::map<std::string, std::shared_ptr<room>> rooms;
    std::string tunnelURL;
    std::atomic<uint64_t> commentSeq { 0 };

    mediaWriters writers;

    mutable std::shared_mutex udpMu; // udpConn, udpPort, udpTokens
    std::shared_ptr<udpSocket> udpConn;
    int udpPort = 0;
    std::unordered_map<uint64_t, udpPeer> udpTokens;
};

// Room password rule: an open room admits every key; else the same text or the same token.
bool matchRoomKey (const std::string& roomID, const std::string& roomKey, const std::string& presented);
// The room's 37-character authentication token for a password or token, "" for an empty one.
std::string deriveE2eeAuthToken (const std::string& roomID, const std::string& secret);

int64_t unixNanoNow();

} // namespace relay
