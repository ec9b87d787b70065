// Which relay one connection attempt uses: the configured one, or a fallback (the built-in
// "cloud" relay, the studio-network preset or a relay started on this machine) when the
// configured one is a quick tunnel, a preset that does not answer, or too old for talkback.
// Runs on the streaming thread; blocking probes with short time-outs.
#pragma once

#include "LocalRelayLauncher.h"
#include "RelayEndpoints.h"
#include "RelayProbe.h"
#include "StreamConfig.h"

#include <functional>
#include <string>

struct ConnectionPlan
{
    ParsedWsUrl roomTarget; // what the thread connects to
    std::string requestTarget; // path + room path + query
    std::string roomPath; // "/ws/publish?room=" or "/ws/listen?room="
    std::string query; // the rest of the request target
    std::string effectiveRelayUrl;
    std::string lanUrl;
    std::string publicUrl;
    std::string relayNotice;
    bool talkbackCapable = true;

    // The plan before discovery: the configured relay with the room request on its path.
    static ConnectionPlan forConfig (const std::string& relayUrl, StreamRole role, const std::string& query);
    void retarget (const ParsedWsUrl& url); // another relay, same room request, its path unused
};

class RelayDiscovery
{
public:
    using StillWanted = std::function<bool()>;
    // url, request target, time-out ms -> connected
    using Connector = std::function<bool (const ParsedWsUrl&, const std::string&, int)>;
    // plan, all texts (true) or only the non-empty URLs (false)
    using Publisher = std::function<void (const ConnectionPlan&)>;

    RelayDiscovery (const RelayEndpoints& endpoints, LocalRelayLauncher& launcher, StillWanted stillWanted);

    // Before the first connect. wasTooOld: the relay said it is too old for talkback.
    void prepare (ConnectionPlan& plan, const std::string& configuredRelayUrl, bool wasTooOld);
    // After the first connect failed; true when a fallback connected (plan updated).
    bool fallbackAfterFailedConnect (ConnectionPlan& plan, const std::string& configuredRelayUrl,
                                     const Connector& connect, const Publisher& publishFallback);

    bool adoptCloudRelay (ConnectionPlan& plan, const std::string& reason);
    bool adoptLocalRelay (ConnectionPlan& plan, const std::string& reason);

    bool isTunnelHost (const std::string& host) const;
    bool isLanPreset (const std::string& host) const;

private:
    bool wanted() const { return ! stillWanted || stillWanted(); }

    RelayEndpoints endpoints;
    LocalRelayLauncher& launcher;
    StillWanted stillWanted;
};

// Notices shown when discovery switches relays.
namespace relay_notice {
inline constexpr const char* cloudSwitch = "已自动切换至上海云服务器直连（低延迟 v0.3 UDP）";
inline constexpr const char* publicTooOldLocal = "公网中继版本过旧，已自动切换至本机局域网 v0.3 对讲中继";
inline constexpr const char* nasTooOldLocal = "群晖 NAS 中继尚未升级 v0.3，已自动启用本机局域网对讲中继";
inline constexpr const char* tunnelUnreachableLocal = "外网隧道不可达，已自动切换至本机局域网中继";
inline constexpr const char* nasTooOldWarning = "警告：当前 NAS 中继版本过旧，不支持对讲与遥控，请更新 tovel-relay";
std::string nasUnreachableLocal (const std::string& lanAddress);
} // namespace relay_notice
