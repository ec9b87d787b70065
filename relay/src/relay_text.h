// Small text helpers shared by the relay: trimming, id rules, quoting and listen addresses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace relay {

// Removes leading and trailing Unicode white space (ASCII blanks, NBSP, the U+2000 range, ...).
std::string trimSpace (std::string_view s);

// The text trimmed, if it is minLen..maxLen bytes of A-Z, a-z, 0-9, "_" and "-"; else "".
std::string sanitizeIdToken (std::string_view s, std::size_t minLen, std::size_t maxLen);

// Room ids: 3..32 bytes of the id alphabet after trimming; "" when refused.
inline std::string sanitizeRoom (std::string_view s) { return sanitizeIdToken (s, 3, 32); }

inline std::string sanitizePubID (std::string_view s) { return sanitizeIdToken (s, 1, 64); }
inline std::string sanitizeControlParam (std::string_view s) { return sanitizeIdToken (s, 1, 32); }

// Invalid UTF-8 removed and white space trimmed; past n characters, the first n, trimmed again.
std::string truncateUTF8Runes (std::string_view s, std::size_t n);

// A text inside double quotes with backslash escapes (the log's %q).
std::string quoteText (std::string_view s);

// Host and port of a listen address such as ":18420", "127.0.0.1:80" or "[::1]:80".
struct hostPort
{
    std::string host;
    std::string port;
};
// Splits like the usual host:port rule; nullopt with the reason in err when it cannot.
std::optional<hostPort> splitHostPort (std::string_view addr, std::string* err = nullptr);

// The port text of a listen address, "18420" when it has none.
std::string extractListenPort (std::string_view addr);

// The default listen address and port.
inline constexpr std::string_view kDefaultListenAddr = ":18420";
inline constexpr int kDefaultListenPort = 18420;

} // namespace relay
