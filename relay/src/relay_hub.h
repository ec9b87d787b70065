// The single hub of the relay: rooms with their publisher and subscribers, the UDP media
// socket and its token table, and the read-only queries the HTTP endpoints answer from.
// Lock order: mu before udpMu; nothing takes mu while holding udpMu, and no network write
// happens while mu is held.
#pragma once

#include "ws_conn.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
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

struct roomComment {
    std::string ID;
    std::string Author;
    std::string Text;
    uint32_t TimeMs = 0;
    std::string BarBeat;
    std::string Role;
};

// One /ws/publish connection. Shared by the room, the token table, its handler and its writer.
struct publisherClient {
    std::shared_ptr<wsConn> ws;
    std::string roomID;
    std::string pubID;
    bool supportsPeerTb = false;
    bool supportsPeerGen = false;
    bool supportsRoster = false;
    uint64_t udpToken = 0;
};

// One /ws/listen connection.
struct subscriber {
    std::shared_ptr<wsConn> ws;
    std::string roomID;
    std::string key;
    std::string role;       // "listen" or "talkback"
    std::string clientKind; // "plugin", "web" or "mobile"
    uint8_t peerID = 0;
    uint16_t seatGen = 0;
    std::string peerLabel;
    bool talkbackActive = false;
    std::string talkbackAuthor;
    bool mutePeerTalkback = false;
    bool supportsL24z = false;
    bool supportsPeerTb = false;
    bool supportsPeerGen = false;
    uint64_t udpToken = 0;
    std::atomic<int64_t> lastVideoNano{0};
    std::atomic<uint32_t> videoMask{0};
    std::atomic<uint32_t> videoAwaitKf{0};
};

struct room {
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
    std::array<systemTime, kSeatLimit + 1> seatCooldownUntil{};
    bool e2ee = false;
    bool watermark = false;
    int64_t maxListeners = 0;
    systemTime expiresAt{}; // the zero time point = never
};

// The owner of a UDP token: exactly one of the two is set.
struct udpPeer {
    std::shared_ptr<publisherClient> publisher;
    std::shared_ptr<subscriber> sub;
    explicit operator bool() const { return publisher || sub; }
};

struct roomStatsResult {
    bool live = false;
    int64_t listeners = 0;
    int64_t talkbackListeners = 0;
    bool requiresKey = false;
    bool e2ee = false;
    bool watermark = false;
    int64_t maxListeners = 0;
    int64_t expiresAtUnix = 0;
};

class relayHub {
public:
    relayHub(std::string listenAddr, std::string publicURLOverride);
    ~relayHub();

    // Route handlers; each runs on its connection's task until the connection ends.
    void servePublish(httpResponseWriter& w, const httpRequest& r);
    void serveListen(httpResponseWriter& w, const httpRequest& r);

    void reapExpiredRooms();

    int roomCount() const;
    roomStatsResult roomStats(const std::string& roomID) const;
    // Whether the UDP media socket is bound, and its port (0 when not).
    std::pair<bool, int> udpInfo() const;
    // Records the bound media socket (start-up).
    void setUDPSocket(std::shared_ptr<udpSocket> socket, int port);

    // UDP token table: a fresh non-zero random token entered for its owner; release; lookup.
    uint64_t allocateUDPToken(udpPeer owner);
    void releaseUDPToken(uint64_t token);
    udpPeer lookupUDPPeer(uint64_t token) const;

    std::string getPublicURL() const;
    std::string getTunnelURL() const;
    std::string lanURL() const;
    std::string ipv6URL() const;

    const std::string listenAddr;
    const std::string publicURLOverride;

private:
    // Reads frames until the connection ends; the hold of a connection without a room to join.
    static void holdConnection(wsConn& ws);

    mutable std::shared_mutex mu; // rooms, every room, tunnelURL
    std::map<std::string, std::shared_ptr<room>> rooms;
    std::string tunnelURL;
    std::atomic<uint64_t> commentSeq{0};

    mutable std::shared_mutex udpMu; // udpConn, udpPort, udpTokens
    std::shared_ptr<udpSocket> udpConn;
    int udpPort = 0;
    std::unordered_map<uint64_t, udpPeer> udpTokens;
};

} // namespace relay
