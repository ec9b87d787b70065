// The relay health probe: a plain HTTP GET of "/healthz" on a ws relay, read with a
// bounded time and size. Blocking; runs on the streaming thread.
#pragma once

#include "StreamConfig.h"

#include <string>

struct RelayHealth
{
    bool ok = false;
    bool talkbackCapable = false;
    std::string lanUrl;
    std::string publicUrl;
    std::string version;
};

// True when the relay answered status 200 with a JSON object whose "ok" is true.
bool probeRelayHealthHttp (const ParsedWsUrl& url, int timeoutMs, RelayHealth& out);

// The reply part of the probe, on its own so that replies can be checked without a socket.
bool parseHealthReply (const std::string& reply, RelayHealth& out);
