// Relay addresses and join links as a user pastes them. Pure text functions, any thread.
#pragma once

#include "StreamConfig.h"

#include <cstdint>
#include <string>

namespace relay_url {

// "ws://", "wss://", "http://", "https://" or bare "host[:port][/path]" (taken as ws).
ParsedWsUrl parseRelayUrl (const std::string& text);

// A relay address with optional "/ws/listen" or "/ws/publish" tail, "?" query and "#" fragment
// (room, key|pwd|k, e2ee). False leaves relayUrl, roomId and roomKey as they were; e2ee is
// always written (false unless a pair sets it).
bool parseConnectionInputEx (const std::string& input, std::string& relayUrl, std::string& roomId,
                             std::string& roomKey, bool& e2ee);

// 1..16 hexadecimal digits; 0 (no token) for anything else.
std::uint64_t parseUdpTokenHex (const std::string& text);

// Begins with "https://" or "wss://", ignoring case.
bool isSecurePublicUrl (const std::string& text);

// Host text for a URL or header: bracketed when it holds ':'.
std::string bracketHost (const std::string& host);

std::string trim (const std::string& text);
bool startsWithIgnoreCase (const std::string& text, const std::string& prefix);
bool endsWithIgnoreCase (const std::string& text, const std::string& suffix);
bool equalsIgnoreCase (const std::string& a, const std::string& b);
bool containsIgnoreCase (const std::string& text, const std::string& needle);

} // namespace relay_url
