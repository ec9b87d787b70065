#include "relay_routes.h"

#include "relay_hub.h"
#include "relay_json.h"
#include "relay_text.h"
#include "web_assets.h"

#include <nlohmann/json.hpp>

namespace relay {
namespace {

std::string contentTypeFor (std::string_view path)
{
    auto endsWith = [&] (std::string_view ext) {
        return path.size() >= ext.size() && path.substr (path.size() - ext.size()) == ext;
    };
    if (endsWith (".html")) return "text/html; charset=utf-8";
    if (endsWith (".js")) return "text/javascript; charset=utf-8";
    if (endsWith (".css")) return "text/css; charset=utf-8";
    if (endsWith (".json")) return "application/json";
    if (endsWith (".svg")) return "image/svg+xml";
    if (endsWith (".png")) return "image/png";
    if (endsWith (".wasm")) return "application/wasm";
    return "application/octet-stream";
}

void servePage (httpResponseWriter& w, const httpRequest& r)
{
    w.setHeader ("Cache-Control", "no-cache, no-store, must-revalidate");
    w.setHeader ("Pragma", "no-cache");
    w.setHeader ("X-Content-Type-Options", "nosniff");
    std::string name = r.path;
    if (! name.empty() && name.front() == '/') name.erase (0, 1);
    // A folder's page is its index.html.
    if (name.empty() || name.back() == '/') name += "index.html";
    for (const auto& asset : webAssets())
    {
        if (asset.path != name) continue;
        w.setHeader ("Content-Type", contentTypeFor (asset.path));
        w.writeResponse (200, { reinterpret_cast<const char*> (asset.bytes.data()), asset.bytes.size() });
        return;
    }
    writePlainError (w, 404, "404 page not found");
}

} // namespace

std::string healthzBody (relayHub& hub)
{
    const int rooms = hub.roomCount();
    const std::string tunnel = hub.getTunnelURL();
    const auto [udp, udpPort] = hub.udpInfo();
    const std::string publicURL = hub.getPublicURL();
    const std::string lan = hub.lanURL();
    const std::string ipv6 = hub.ipv6URL();
    const nlohmann::json body = {
        { "ok", true },
        { "version", kRelayVersion },
        { "talkback", true },
        { "udp", udp },
        { "udpPort", udpPort },
        { "rooms", rooms },
        { "publicUrl", publicURL },
        { "tunnelUrl", tunnel },
        { "lanUrl", lan },
        { "ipv6Url", ipv6 },
    };
    return encodeJSON (body) + "\n";
}

std::string roomInfoBody (relayHub& hub, const std::string& roomID)
{
    const roomStatsResult stats = hub.roomStats (roomID);
    const auto [udp, udpPort] = hub.udpInfo();
    const nlohmann::json body = {
        { "room", roomID },
        { "version", kRelayVersion },
        { "talkback", true },
        { "udp", udp },
        { "udpPort", udpPort },
        { "live", stats.live },
        { "listeners", stats.listeners },
        { "talkbackListeners", stats.talkbackListeners },
        { "requiresKey", stats.requiresKey },
        { "e2ee", stats.e2ee },
        { "watermark", stats.watermark },
        { "maxListeners", stats.maxListeners },
        { "expiresAtUnix", stats.expiresAtUnix },
    };
    return encodeJSON (body) + "\n";
}

httpHandler newServerHandler (relayHub& hub)
{
    return [&hub] (httpResponseWriter& w, const httpRequest& r) {
        if (r.path == "/ws/publish") return hub.servePublish (w, r);
        if (r.path == "/ws/listen") return hub.serveListen (w, r);
        if (r.path == "/healthz")
        {
            w.setHeader ("Content-Type", "application/json");
            return w.writeResponse (200, healthzBody (hub));
        }
        if (r.path == "/api/room")
        {
            w.setHeader ("Content-Type", "application/json");
            const std::string roomID = sanitizeRoom (r.queryValue ("room"));
            if (roomID.empty()) return w.writeResponse (400, R"({"error":"invalid room"})");
            return w.writeResponse (200, roomInfoBody (hub, roomID));
        }
        servePage (w, r);
    };
}

} // namespace relay
