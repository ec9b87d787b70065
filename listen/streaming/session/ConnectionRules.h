// Pure rules of the streaming thread's connection handling: the request target with its query,
// the back-off after failed attempts and what a relay close code means.
#pragma once

#include "StreamConfig.h"

#include <string>

namespace session_rules {

// Base path of the relay URL, then "/ws/publish?room=..." (role 0) or "/ws/listen?room=..."
// (role 1) with the session's query. A listener with a password always presents the derived
// token: it cannot know yet whether the room is end-to-end encrypted, and the raw password of
// such a room is its media secret, which the relay must never see. The relay accepts the
// token for any room whose password it holds.
std::string buildRequestTarget (const StreamConfig& config, const std::string& basePath,
                                const std::string& publisherId);

// Publisher with e2ee on and a password: packets are enciphered.
bool publisherEnciphers (const StreamConfig& config);

// Delay before the next attempt after `failures` consecutive failed ones.
int reconnectDelayMs (int failures);

struct CloseOutcome
{
    std::string state, error;
    bool refused = false; // hold without reconnecting
    bool roomConflict = false; // also switches streaming off
};

// Close code 0 stands for a transport error or a close frame without a code.
CloseOutcome closeOutcome (int code, const std::string& roomId);

} // namespace session_rules
