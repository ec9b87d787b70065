#include "relay_hub.h"

#include "relay_text.h"
#include "udp_server.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>

namespace relay {

relayHub::relayHub(std::string listenAddr_, std::string publicURLOverride_)
    : listenAddr(std::move(listenAddr_)), publicURLOverride(std::move(publicURLOverride_)) {}

relayHub::~relayHub() = default;

void relayHub::holdConnection(wsConn& ws) {
    uint8_t opcode = 0;
    std::vector<uint8_t> payload;
    std::string err;
    while (ws.readFrame(opcode, payload, err)) {
        if (opcode == wsOpcode::close) break;
    }
}

void relayHub::servePublish(httpResponseWriter& w, const httpRequest& r) {
    if (sanitizeRoom(r.queryValue("room")).empty()) {
        writePlainError(w, 400, "Invalid room id");
        return;
    }
    std::string err;
    auto ws = upgradeWebSocket(w, r, err);
    if (!ws) return;
    holdConnection(*ws);
    ws->close();
}

void relayHub::serveListen(httpResponseWriter& w, const httpRequest& r) {
    if (sanitizeRoom(r.queryValue("room")).empty()) {
        writePlainError(w, 400, "Invalid room id");
        return;
    }
    std::string err;
    auto ws = upgradeWebSocket(w, r, err);
    if (!ws) return;
    holdConnection(*ws);
    ws->close();
}

void relayHub::reapExpiredRooms() {
    struct expiredTarget {
        std::shared_ptr<publisherClient> pub;
        std::vector<std::shared_ptr<subscriber>> subs;
    };
    std::vector<expiredTarget> targets;
    {
        std::unique_lock lock(mu);
        const auto now = std::chrono::system_clock::now();
        for (auto it = rooms.begin(); it != rooms.end();) {
            const room& rm = *it->second;
            if (rm.expiresAt == systemTime{} || !(rm.expiresAt < now)) {
                ++it;
                continue;
            }
            expiredTarget t;
            t.pub = rm.publisher;
            t.subs.assign(rm.subscribers.begin(), rm.subscribers.end());
            for (const auto& s : t.subs) releaseUDPToken(s->udpToken);
            if (t.pub) releaseUDPToken(t.pub->udpToken);
            targets.push_back(std::move(t));
            it = rooms.erase(it);
        }
    }
    // Written after the lock is gone: a slow connection must not hold up the hub.
    const nlohmann::json message = {{"type", "error"}, {"code", "expired"}, {"message", "房间审听有效期已结束"}};
    for (const auto& t : targets) {
        for (const auto& s : t.subs) {
            if (!s->ws) continue;
            (void)s->ws->writeTextJSON(message);
            s->ws->closeWithCode(4004, "Room expired");
        }
        if (t.pub && t.pub->ws) {
            (void)t.pub->ws->writeTextJSON(message);
            t.pub->ws->closeWithCode(4004, "Room expired");
        }
    }
}

int relayHub::roomCount() const {
    std::shared_lock lock(mu);
    return static_cast<int>(rooms.size());
}

roomStatsResult relayHub::roomStats(const std::string& roomID) const {
    roomStatsResult out;
    std::shared_lock lock(mu);
    const auto it = rooms.find(roomID);
    if (it == rooms.end()) return out;
    const room& rm = *it->second;
    const bool hasExpiry = rm.expiresAt != systemTime{};
    if (hasExpiry && rm.expiresAt < std::chrono::system_clock::now()) return out;
    out.live = rm.publisher != nullptr;
    for (const auto& s : rm.subscribers) {
        if (s->role == "talkback") ++out.talkbackListeners;
        else ++out.listeners;
    }
    out.requiresKey = !rm.key.empty();
    out.e2ee = rm.e2ee;
    out.watermark = rm.watermark;
    out.maxListeners = rm.maxListeners;
    if (hasExpiry)
        out.expiresAtUnix = std::chrono::duration_cast<std::chrono::seconds>(rm.expiresAt.time_since_epoch()).count();
    return out;
}

std::pair<bool, int> relayHub::udpInfo() const {
    std::shared_lock lock(udpMu);
    return {udpConn != nullptr, udpConn ? udpPort : 0};
}

void relayHub::setUDPSocket(std::shared_ptr<udpSocket> socket, int port) {
    std::unique_lock lock(udpMu);
    udpConn = std::move(socket);
    udpPort = port;
}

uint64_t relayHub::allocateUDPToken(udpPeer owner) {
    std::unique_lock lock(udpMu);
    for (;;) {
        uint64_t token = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&token), sizeof token) != 1) continue;
        if (token == 0 || udpTokens.count(token)) continue;
        udpTokens.emplace(token, std::move(owner));
        return token;
    }
}

void relayHub::releaseUDPToken(uint64_t token) {
    if (token == 0) return;
    std::unique_lock lock(udpMu);
    udpTokens.erase(token);
}

udpPeer relayHub::lookupUDPPeer(uint64_t token) const {
    if (token == 0) return {};
    std::shared_lock lock(udpMu);
    const auto it = udpTokens.find(token);
    return it == udpTokens.end() ? udpPeer{} : it->second;
}

std::string relayHub::getPublicURL() const {
    std::string override = trimSpace(publicURLOverride);
    while (!override.empty() && override.back() == '/') override.pop_back();
    if (!override.empty()) return override;
    if (std::string tunnel = getTunnelURL(); !tunnel.empty()) return tunnel;
    return ipv6URL();
}

std::string relayHub::getTunnelURL() const {
    std::shared_lock lock(mu);
    return tunnelURL;
}

// Address detection of this machine's LAN and global IPv6 addresses is not part of this build
// yet; until it is, the relay reports none.
std::string relayHub::lanURL() const { return {}; }
std::string relayHub::ipv6URL() const { return {}; }

} // namespace relay
