// Command line and environment of tovel-listen-relay. Options take one or two leading dashes,
// a value either joined with "=" or as the next argument, and stop at the first non-option.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace relay {

struct relayOptions
{
    std::string addr; // HTTP/WebSocket listen address
    std::string publicURL; // explicit public listener base URL
    bool noTunnel = false; // no quick-tunnel supervisor
};

// The environment variables that preset the options; nullopt = unset.
struct relayEnvironment
{
    std::optional<std::string> listenAddr; // TOVEL_LISTEN_ADDR
    std::optional<std::string> publicURL; // TOVEL_PUBLIC_URL
    std::optional<std::string> disableTunnel; // TOVEL_DISABLE_TUNNEL
};

relayEnvironment readRelayEnvironment();

struct optionParseResult
{
    relayOptions options;
    // Set when the process must end now (0 after -help, 2 after a bad option), with
    // `output` to be written to standard error first.
    std::optional<int> exitStatus;
    std::string output;
    std::vector<std::string> rest; // arguments after the options
};

optionParseResult parseRelayOptions (const std::vector<std::string>& args, const relayEnvironment& env,
                                     const std::string& programName);

} // namespace relay
