/*
 * Turns the command line and environment into relay settings. readRelayEnvironment takes a
 * snapshot of the variables, and parseRelayOptions uses it as defaults, which the arguments then
 * override from left to right, so the last of repeated options wins. The parser neither prints nor
 * exits: help and errors come back as text with an exit status. kOptions drives both the name
 * lookup and the usage text.
 */
#include "relay_options.h"

#include "relay_text.h"

#include <cstdlib>

namespace relay {
namespace {

struct optionDef
{
    const char* name;
    bool isBool;
    const char* usage;
};

// Sorted by name: the usage lists them in this order.
constexpr optionDef kOptions[] = {
    { "addr", false, "HTTP/WebSocket listen address" },
    { "no-tunnel", true, "Disable embedded Cloudflare Tunnel supervisor" },
    { "public-url", false, "Explicit public listener base URL" },
};

// These spellings only: "yes" or "tRuE" gives nullopt, which the parser reports as an error.
std::optional<bool> parseBool (const std::string& v)
{
    if (v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True") return true;
    if (v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False") return false;
    return std::nullopt;
}

std::string usageText (const std::string& programName, const relayOptions& defaults)
{
    std::string out = "Usage of " + programName + ":\n";
    for (const auto& def : kOptions)
    {
        std::string line = std::string ("  -") + def.name;
        if (! def.isBool) line += " string";
        // Names of one letter without a value would fit on one line; "  -addr string" has 14
        // characters, so its description goes to the next.
        line += line.size() <= 4 ? "\t" : "\n    \t";
        line += def.usage;
        const std::string name = def.name;
        if (name == "addr" && ! defaults.addr.empty()) line += " (default " + quoteText (defaults.addr) + ")";
        if (name == "public-url" && ! defaults.publicURL.empty())
            line += " (default " + quoteText (defaults.publicURL) + ")";
        if (name == "no-tunnel" && defaults.noTunnel) line += " (default true)";
        out += line + "\n";
    }
    return out;
}

} // namespace

relayEnvironment readRelayEnvironment()
{
    auto get = [] (const char* name) -> std::optional<std::string> {
        const char* v = std::getenv (name);
        if (! v) return std::nullopt;
        return std::string (v);
    };
    return { get ("TOVEL_LISTEN_ADDR"), get ("TOVEL_PUBLIC_URL"), get ("TOVEL_DISABLE_TUNNEL") };
}

optionParseResult parseRelayOptions (const std::vector<std::string>& args, const relayEnvironment& env,
                                     const std::string& programName)
{
    relayOptions defaults;
    // An empty listen address counts as unset. The tunnel is disabled by exactly "1"; "true" in
    // that variable has no effect.
    defaults.addr = env.listenAddr && ! env.listenAddr->empty() ? *env.listenAddr : std::string (kDefaultListenAddr);
    defaults.publicURL = env.publicURL.value_or ("");
    defaults.noTunnel = env.disableTunnel && *env.disableTunnel == "1";

    optionParseResult result;
    result.options = defaults;
    auto fail = [&] (const std::string& message) {
        result.output = message + "\n" + usageText (programName, defaults);
        result.exitStatus = 2;
        return result;
    };

    std::size_t i = 0;
    while (i < args.size())
    {
        const std::string& s = args[i];
        // A lone "-" is an argument, not an option, and ends the options without being consumed.
        if (s.size() < 2 || s[0] != '-') break;
        std::size_t dashes = 1;
        if (s[1] == '-')
        {
            dashes = 2;
            if (s.size() == 2)
            { // "--" ends the options and is consumed
                ++i;
                break;
            }
        }
        std::string name = s.substr (dashes);
        if (name.empty() || name[0] == '-' || name[0] == '=') return fail ("bad flag syntax: " + s);
        ++i;
        bool hasValue = false;
        std::string value;
        // Only the first "=" splits, so "-addr=a=b" gives the value "a=b". "-addr=" counts as
        // having a value, an empty one.
        if (const auto eq = name.find ('=', 1); eq != std::string::npos)
        {
            value = name.substr (eq + 1);
            name.resize (eq);
            hasValue = true;
        }
        const optionDef* def = nullptr;
        for (const auto& d : kOptions)
            if (name == d.name) def = &d;
        if (! def)
        {
            if (name == "help" || name == "h")
            {
                result.output = usageText (programName, defaults);
                result.exitStatus = 0;
                return result;
            }
            return fail ("flag provided but not defined: -" + name);
        }
        // A switch never takes the next argument: in "-no-tunnel false" the word false ends the
        // options and lands in rest. Switching it off needs "-no-tunnel=false".
        if (def->isBool)
        {
            bool on = true;
            if (hasValue)
            {
                const auto parsed = parseBool (value);
                if (! parsed) return fail ("invalid boolean value " + quoteText (value) + " for -" + name + ": parse error");
                on = *parsed;
            }
            result.options.noTunnel = on;
            continue;
        }
        // The next argument is taken whatever it looks like, so "-addr -no-tunnel" makes
        // "-no-tunnel" the address.
        if (! hasValue && i < args.size())
        {
            value = args[i++];
            hasValue = true;
        }
        if (! hasValue) return fail ("flag needs an argument: -" + name);
        // The else stands for public-url, the only other option with a value. A new one in
        // kOptions needs its own branch here, just as a second switch would above.
        if (name == "addr") result.options.addr = value;
        else result.options.publicURL = value;
    }
    result.rest.assign (args.begin() + static_cast<std::ptrdiff_t> (i), args.end());
    return result;
}

} // namespace relay
