// Where the session looks for a relay. The defaults keep studio audio on this machine: the
// "cloud" relay is the local one, and there is no preset studio-network relay until a
// studio sets one.
#pragma once

#include <string>

struct RelayEndpoints
{
    std::string builtInCloudRelayHost = "127.0.0.1";
    int cloudRelayPort = 18420;
    std::string builtInLanRelayAddress; // "" = no preset studio-network relay
    std::string builtInLanRelayName; // its ".local" name
    int lanRelayPort = 18420;
    std::string quickTunnelDomain = "trycloudflare.com";

    // The relay this machine can start: where it is probed and what it is told to listen on.
    std::string localRelayHost = "127.0.0.1";
    int localRelayPort = 18420;
    std::string localRelayListenAddress = ":18420";
    std::string relayProgramName = "tovel-listen-relay";

    std::string cloudRelayUrl() const { return "ws://" + builtInCloudRelayHost + ":" + std::to_string (cloudRelayPort); }
    std::string cloudHttpUrl() const { return "http://" + builtInCloudRelayHost + ":" + std::to_string (cloudRelayPort); }
    std::string lanRelayUrl() const { return "ws://" + builtInLanRelayAddress + ":" + std::to_string (lanRelayPort); }
    std::string localRelayUrl() const { return "ws://" + localRelayHost + ":" + std::to_string (localRelayPort); }
};
