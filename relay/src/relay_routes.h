// The five routes of the relay's HTTP server.
#pragma once

#include "http_server.h"

namespace relay {

class relayHub;

// "/ws/publish", "/ws/listen", "/healthz" and "/api/room" match exactly; "/" takes the rest.
httpHandler newServerHandler (relayHub& hub);

// The bodies of the two JSON endpoints, newline included.
std::string healthzBody (relayHub& hub);
std::string roomInfoBody (relayHub& hub, const std::string& roomID);

} // namespace relay
