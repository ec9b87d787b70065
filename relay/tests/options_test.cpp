// The relay's command line and its environment presets.
#include "relay_options.h"

#include <gtest/gtest.h>

namespace {

using relay::parseRelayOptions;
using relay::relayEnvironment;

// One command line with its environment and the expected outcome. When exitStatus is -1 the parsed
// values and rest are compared and firstLine is ignored; otherwise exitStatus and the output are
// compared, and addr, publicURL, noTunnel and rest are ignored.
struct optionCase
{
    const char* name;
    std::vector<std::string> args;
    // Filled in the order listen address, public URL, tunnel switch, as the "env presets" row
    // shows.
    relayEnvironment env;
    int exitStatus; // -1: parsing succeeds
    std::string addr;
    std::string publicURL;
    bool noTunnel;
    // Arguments left over once option parsing stops. A "--" is swallowed, while a lone "-" stays
    // as the first entry.
    std::vector<std::string> rest;
    std::string firstLine; // of the output, when it ends the process
};

const std::vector<optionCase>& cases()
{
    // Rows are positional, so a new field must be added to each of them in declaration order. Two
    // that are easy to misread: "-no-tunnel false" leaves the switch true, because a bool takes a
    // value just through "=", so "false" is the first non-option and everything from it on lands
    // in rest. With "=T", "=0", "=TRUE" the last spelling decides, giving true.
    static const std::vector<optionCase> table = {
        { "defaults", {}, {}, -1, ":18420", "", false, {}, "" },
        { "single dash with next value", { "-addr", "127.0.0.1:9" }, {}, -1, "127.0.0.1:9", "", false, {}, "" },
        { "double dash joined value", { "--addr=:1" }, {}, -1, ":1", "", false, {}, "" },
        { "joined empty value", { "-addr=" }, {}, -1, "", "", false, {}, "" },
        { "value may start with a dash", { "-public-url", "-x" }, {}, -1, ":18420", "-x", false, {}, "" },
        { "bool alone is true", { "-no-tunnel" }, {}, -1, ":18420", "", true, {}, "" },
        { "bool joined false", { "-no-tunnel=false" }, { {}, {}, "1" }, -1, ":18420", "", false, {}, "" },
        { "bool joined other spellings", { "-no-tunnel=T", "--no-tunnel=0", "-no-tunnel=TRUE" }, {}, -1, ":18420", "", true, {}, "" },
        { "bool takes no next value", { "-no-tunnel", "false", "-addr", ":2" }, {}, -1, ":18420", "", true, { "false", "-addr", ":2" }, "" },
        { "stops at first non-option", { "serve", "-addr", ":2" }, {}, -1, ":18420", "", false, { "serve", "-addr", ":2" }, "" },
        { "lone dash stops", { "-", "-addr", ":2" }, {}, -1, ":18420", "", false, { "-", "-addr", ":2" }, "" },
        { "double dash ends options", { "--", "-addr", ":2" }, {}, -1, ":18420", "", false, { "-addr", ":2" }, "" },
        { "last one wins", { "-addr", ":1", "-addr=:2" }, {}, -1, ":2", "", false, {}, "" },
        { "env presets", {}, { "0.0.0.0:7", "https://x.example", "1" }, -1, "0.0.0.0:7", "https://x.example", true, {}, "" },
        { "empty env address keeps default", {}, { "", "", "" }, -1, ":18420", "", false, {}, "" },
        { "disable tunnel only for exactly 1", {}, { {}, {}, "true" }, -1, ":18420", "", false, {}, "" },
        { "option beats env", { "-addr", ":3", "-no-tunnel=false" }, { ":4", {}, "1" }, -1, ":3", "", false, {}, "" },
        { "undefined option", { "-port", "1" }, {}, 2, "", "", false, {}, "flag provided but not defined: -port" },
        { "missing value", { "-addr" }, {}, 2, "", "", false, {}, "flag needs an argument: -addr" },
        { "bad bool", { "-no-tunnel=yes" }, {}, 2, "", "", false, {}, "invalid boolean value \"yes\" for -no-tunnel: parse error" },
        { "empty bool", { "-no-tunnel=" }, {}, 2, "", "", false, {}, "invalid boolean value \"\" for -no-tunnel: parse error" },
        { "three dashes", { "---addr" }, {}, 2, "", "", false, {}, "bad flag syntax: ---addr" },
        { "dash equals", { "-=x" }, {}, 2, "", "", false, {}, "bad flag syntax: -=x" },
        { "help", { "-help" }, {}, 0, "", "", false, {}, "Usage of relay:" },
        { "h with two dashes", { "--h" }, {}, 0, "", "", false, {}, "Usage of relay:" },
        { "help after options", { "-addr", ":1", "-h" }, {}, 0, "", "", false, {}, "Usage of relay:" },
    };
    return table;
}

TEST (RelayOptions, Table)
{
    for (const auto& c : cases())
    {
        // Adds the row's name to any failure message inside the loop, which otherwise would show
        // the same source position for every row.
        SCOPED_TRACE (c.name);
        const auto r = parseRelayOptions (c.args, c.env, "relay");
        if (c.exitStatus < 0)
        {
            // An ASSERT leaves the whole test, so the rows after a failing one are not run; the
            // EXPECT checks below let the loop go on.
            ASSERT_FALSE (r.exitStatus.has_value()) << r.output;
            EXPECT_EQ (r.options.addr, c.addr);
            EXPECT_EQ (r.options.publicURL, c.publicURL);
            EXPECT_EQ (r.options.noTunnel, c.noTunnel);
            EXPECT_EQ (r.rest, c.rest);
        }
        else
        {
            // Must hold before the next check, which dereferences the optional.
            ASSERT_TRUE (r.exitStatus.has_value());
            EXPECT_EQ (*r.exitStatus, c.exitStatus);
            // Takes the text up to the first newline, or the whole output if there is none. For
            // help that line is the usage heading itself; for an error it is the message, with the
            // usage after it.
            EXPECT_EQ (r.output.substr (0, r.output.find ('\n')), c.firstLine);
            // Errors and help both list every option.
            EXPECT_NE (r.output.find ("Usage of relay:\n"), std::string::npos);
        }
    }
}

TEST (RelayOptions, UsageListsOptionsWithTheirDefaults)
{
    const auto plain = parseRelayOptions ({ "-help" }, {}, "relay");
    // Compared as a whole, so order, indentation and wording are all fixed here. An option whose
    // default is empty or false shows no default.
    EXPECT_EQ (plain.output,
               "Usage of relay:\n"
               "  -addr string\n"
               "    \tHTTP/WebSocket listen address (default \":18420\")\n"
               "  -no-tunnel\n"
               "    \tDisable embedded Cloudflare Tunnel supervisor\n"
               "  -public-url string\n"
               "    \tExplicit public listener base URL\n");

    // Defaults that the environment set are shown as such.
    const auto preset = parseRelayOptions ({ "-h" }, { "[::1]:5", "https://a\"b", "1" }, "relay");
    EXPECT_NE (preset.output.find ("listen address (default \"[::1]:5\")\n"), std::string::npos);
    EXPECT_NE (preset.output.find ("supervisor (default true)\n"), std::string::npos);
    EXPECT_NE (preset.output.find ("base URL (default \"https://a\\\"b\")\n"), std::string::npos);
}

} // namespace
