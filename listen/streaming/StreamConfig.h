// The connection settings of one streaming session and the parsed form of a relay address.
#pragma once

#include <string>

using StreamRole = int; // 0 publish (/ws/publish), 1 listen (/ws/listen)

struct StreamConfig
{
    StreamRole role = 0;
    std::string relayUrl; // "ws://" or "wss://" form; a new session starts at the default relay
    std::string roomId;
    std::string roomKey; // room password, also the end-to-end secret
    bool e2ee = false;
    int maxListeners = 0; // 0 = no limit
    int expireMinutes = 0; // 0 = no expiry
    bool watermark = false;

    bool operator== (const StreamConfig&) const = default;
};

struct ParsedWsUrl
{
    bool ok = false;
    bool secure = false; // wss
    std::string host; // an IPv6 address without its brackets
    int port = 80;
    std::string path; // "" or starting with "/", never ending with "/"
};
