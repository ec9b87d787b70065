#include "RelayDiscovery.h"

#include "RelayUrl.h"

#include <chrono>
#include <thread>

namespace relay_notice {
std::string nasUnreachableLocal (const std::string& lanAddress)
{
    return "未连上预设 NAS (" + lanAddress + ")，已自动启用本机局域网中继";
}
} // namespace relay_notice

namespace {

void sleepMs (int ms) { std::this_thread::sleep_for (std::chrono::milliseconds (ms)); }

bool usableLocalVersion (const std::string& v)
{
    return v.rfind ("0.4.5", 0) == 0 || v.rfind ("0.5", 0) == 0 || v.rfind ("0.6", 0) == 0;
}

// A relay's own idea of its studio-network URL, as a ws URL without a trailing slash.
std::string lanUrlFromProbe (const std::string& reported, const std::string& fallback)
{
    std::string s = relay_url::trim (reported);
    if (relay_url::startsWithIgnoreCase (s, "https://"))
        s = "wss://" + s.substr (8);
    else if (relay_url::startsWithIgnoreCase (s, "http://"))
        s = "ws://" + s.substr (7);
    while (! s.empty() && s.back() == '/')
        s.pop_back();
    return s.empty() ? fallback : s;
}

} // namespace

ConnectionPlan ConnectionPlan::forConfig (const std::string& relayUrl, StreamRole role, const std::string& query)
{
    ConnectionPlan p;
    p.roomPath = role == 0 ? "/ws/publish?room=" : "/ws/listen?room=";
    p.query = query;
    p.roomTarget = relay_url::parseRelayUrl (relayUrl);
    p.requestTarget = p.roomTarget.path + p.roomPath + p.query;
    return p;
}

void ConnectionPlan::retarget (const ParsedWsUrl& url)
{
    roomTarget = url;
    requestTarget = roomPath + query;
}

RelayDiscovery::RelayDiscovery (const RelayEndpoints& e, LocalRelayLauncher& l, StillWanted s)
    : endpoints (e), launcher (l), stillWanted (std::move (s))
{
}

bool RelayDiscovery::isTunnelHost (const std::string& host) const
{
    return relay_url::containsIgnoreCase (host, endpoints.quickTunnelDomain);
}

bool RelayDiscovery::isLanPreset (const std::string& host) const
{
    return (! endpoints.builtInLanRelayAddress.empty() && host == endpoints.builtInLanRelayAddress)
           || (! endpoints.builtInLanRelayName.empty() && relay_url::equalsIgnoreCase (host, endpoints.builtInLanRelayName));
}

void RelayDiscovery::prepare (ConnectionPlan& plan, const std::string& configuredRelayUrl, bool wasTooOld)
{
    const ParsedWsUrl configured = relay_url::parseRelayUrl (configuredRelayUrl);
    const bool tunnel = isTunnelHost (configured.host);
    const bool lanPreset = isLanPreset (configured.host);

    if (wasTooOld)
    {
        if (! adoptCloudRelay (plan, relay_notice::cloudSwitch))
            adoptLocalRelay (plan, relay_notice::publicTooOldLocal);
        return;
    }

    if (tunnel)
    {
        if (endpoints.builtInLanRelayAddress.empty() || ! wanted())
            return;
        RelayHealth lan;
        probeRelayHealthHttp (relay_url::parseRelayUrl (endpoints.lanRelayUrl()), 250, lan);
        if (lan.ok && lan.talkbackCapable)
        {
            plan.retarget (relay_url::parseRelayUrl (endpoints.lanRelayUrl()));
            plan.effectiveRelayUrl = plan.lanUrl = endpoints.lanRelayUrl();
            if (relay_url::isSecurePublicUrl (lan.publicUrl))
                plan.publicUrl = lan.publicUrl;
        }
        else if (lan.ok)
        {
            if (! adoptCloudRelay (plan, relay_notice::cloudSwitch))
                adoptLocalRelay (plan, relay_notice::nasTooOldLocal);
        }
        return;
    }

    if (lanPreset && ! configured.secure && wanted())
    {
        RelayHealth nas;
        probeRelayHealthHttp (configured, 400, nas);
        if (nas.ok && nas.talkbackCapable)
        {
            plan.lanUrl = "ws://" + relay_url::bracketHost (configured.host) + ":" + std::to_string (configured.port);
            return;
        }
        if (adoptCloudRelay (plan, relay_notice::cloudSwitch))
            return;
        const std::string reason = nas.ok ? std::string (relay_notice::nasTooOldLocal)
                                          : relay_notice::nasUnreachableLocal (endpoints.builtInLanRelayAddress);
        if (! adoptLocalRelay (plan, reason) && nas.ok)
        {
            plan.talkbackCapable = false;
            plan.relayNotice = relay_notice::nasTooOldWarning;
        }
    }
}

bool RelayDiscovery::fallbackAfterFailedConnect (ConnectionPlan& plan, const std::string& configuredRelayUrl,
                                                 const Connector& connect, const Publisher& publishFallback)
{
    const ParsedWsUrl configured = relay_url::parseRelayUrl (configuredRelayUrl);
    if (! isTunnelHost (configured.host) || ! wanted())
        return false;

    if (! endpoints.builtInLanRelayAddress.empty())
    {
        RelayHealth lan;
        const ParsedWsUrl lanUrl = relay_url::parseRelayUrl (endpoints.lanRelayUrl());
        probeRelayHealthHttp (lanUrl, 250, lan);
        if (lan.ok && lan.talkbackCapable)
        {
            const std::string target = plan.roomPath + plan.query;
            if (connect (lanUrl, target, 300))
            {
                plan.retarget (lanUrl); // the telemetry published before the first attempt stays
                return true;
            }
        }
    }

    if (adoptCloudRelay (plan, relay_notice::cloudSwitch))
    {
        publishFallback (plan);
        return connect (plan.roomTarget, plan.requestTarget, 1500);
    }
    if (adoptLocalRelay (plan, relay_notice::tunnelUnreachableLocal))
    {
        publishFallback (plan);
        return connect (plan.roomTarget, plan.requestTarget, 500);
    }
    return false;
}

bool RelayDiscovery::adoptCloudRelay (ConnectionPlan& plan, const std::string& reason)
{
    const ParsedWsUrl cloud = relay_url::parseRelayUrl (endpoints.cloudRelayUrl());
    RelayHealth h;
    probeRelayHealthHttp (cloud, 700, h);
    if (! (h.ok && h.talkbackCapable))
        return false;
    plan.retarget (cloud);
    plan.effectiveRelayUrl = endpoints.cloudRelayUrl();
    plan.lanUrl.clear();
    plan.publicUrl = ! h.publicUrl.empty() ? h.publicUrl : endpoints.cloudHttpUrl();
    plan.relayNotice = reason;
    plan.talkbackCapable = true;
    return true;
}

bool RelayDiscovery::adoptLocalRelay (ConnectionPlan& plan, const std::string& reason)
{
    const ParsedWsUrl local = relay_url::parseRelayUrl (endpoints.localRelayUrl());
    RelayHealth h;
    probeRelayHealthHttp (local, 200, h);
    const bool answered = h.ok;

    if (! (h.ok && h.talkbackCapable && usableLocalVersion (h.version)))
    {
        const std::string program = LocalRelayLauncher::findRelayProgram (endpoints.relayProgramName);
        if (program.empty())
            return false;

        // An older relay answers. Only one that this session started is ours to stop; another
        // program's relay is left alone (the new one then cannot take the port).
        if (answered)
        {
            launcher.stopStartedRelay (800);
            sleepMs (80);
        }

        // A relay this session started that still runs holds the port, only slow to answer on a
        // busy machine: a second one could not take the port, and the first would be lost
        // track of. It gets the probes instead.
        if (! launcher.startedRelayRunning())
            launcher.start (program, { "-addr", endpoints.localRelayListenAddress });

        bool up = false;
        for (int i = 0; i < 10 && ! up; ++i)
        {
            sleepMs (80);
            probeRelayHealthHttp (local, 200, h);
            up = h.ok && h.talkbackCapable;
        }
        if (! up)
            return false;
    }

    plan.retarget (local);
    plan.lanUrl = lanUrlFromProbe (h.lanUrl, endpoints.localRelayUrl());
    plan.effectiveRelayUrl = plan.lanUrl;
    plan.publicUrl = relay_url::isSecurePublicUrl (h.publicUrl) ? h.publicUrl : "";
    plan.relayNotice = reason;
    plan.talkbackCapable = true;
    return true;
}
