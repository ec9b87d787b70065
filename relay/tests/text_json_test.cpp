// Text rules the endpoints and the log depend on: trimming, room ids, quoting, listen
// addresses and the JSON form.
#include "http_request.h"
#include "relay_json.h"
#include "relay_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

TEST (RelayText, RoomIdRule)
{
    struct row
    {
        std::string in, out;
    };
    const row rows[] = {
        { "abc", "abc" },
        { "  abc\t", "abc" },
        { "\xC2\xA0"
          "abc"
          "\xE3\x80\x80",
          "abc" }, // NBSP and ideographic space are blanks too
        { "ab", "" },
        { " ab ", "" },
        { std::string (32, 'x'), std::string (32, 'x') },
        { std::string (33, 'x'), "" },
        { "A-Z_a-z_0-9", "A-Z_a-z_0-9" },
        { "ab c", "" },
        { "abc.", "" },
        { "房间号", "" },
        { "", "" },
    };
    for (const auto& r : rows) EXPECT_EQ (relay::sanitizeRoom (r.in), r.out) << '"' << r.in << '"';
}

TEST (RelayText, QuoteLikeTheLog)
{
    EXPECT_EQ (relay::quoteText (""), "\"\"");
    EXPECT_EQ (relay::quoteText ("https://x.example"), "\"https://x.example\"");
    EXPECT_EQ (relay::quoteText ("a\"b\\c\n\t\x01"), "\"a\\\"b\\\\c\\n\\t\\x01\"");
    EXPECT_EQ (relay::quoteText ("房间"), "\"房间\"");
    EXPECT_EQ (relay::quoteText ("\xff"), "\"\\xff\"");
}

TEST (RelayText, ListenAddresses)
{
    struct row
    {
        std::string addr;
        bool splits;
        std::string host, port, listenPort;
    };
    const row rows[] = {
        { ":18420", true, "", "18420", "18420" },
        { "127.0.0.1:80", true, "127.0.0.1", "80", "80" },
        { "[::1]:9000", true, "::1", "9000", "9000" },
        { "localhost:", true, "localhost", "", "18420" },
        { "18420", false, "", "", "18420" },
        { ":", true, "", "", "18420" },
        { "", false, "", "", "18420" },
        { "::1:80", false, "", "", ":1:80" },
        { "  :7  ", true, "  ", "7  ", "7" },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.addr);
        const auto hp = relay::splitHostPort (r.addr);
        EXPECT_EQ (hp.has_value(), r.splits);
        if (hp && r.splits)
        {
            EXPECT_EQ (hp->host, r.host);
            EXPECT_EQ (hp->port, r.port);
        }
        EXPECT_EQ (relay::extractListenPort (r.addr), r.listenPort);
    }
}

TEST (RelayJson, SortedCompactAndEscaped)
{
    const nlohmann::json v = { { "zeta", 1 }, { "Alpha", "<a & b>" }, { "alpha", true }, { "mid", nlohmann::json::array ({ 1, 2 }) } };
    EXPECT_EQ (relay::encodeJSON (v), R"({"Alpha":"\u003ca \u0026 b\u003e","alpha":true,"mid":[1,2],"zeta":1})");
    // Invalid UTF-8 must not make encoding fail (a name or comment from a client can hold it).
    const nlohmann::json bad = { { "name", std::string ("a\xff"
                                                        "b") } };
    EXPECT_EQ (relay::encodeJSON (bad), "{\"name\":\"a\xEF\xBF\xBD"
                                        "b\"}");
    EXPECT_EQ (relay::encodeJSON (nlohmann::json { { "t", "房间" } }), "{\"t\":\"房间\"}");
}

TEST (RelayHttpRequest, QueryFirstValueAndDecoding)
{
    relay::httpRequest r;
    r.rawQuery = "room=%20abc+&room=second&bad=%zz&x;y=1&key=a%2Bb&flag";
    EXPECT_EQ (r.queryValue ("room"), " abc ");
    EXPECT_EQ (r.queryValue ("key"), "a+b");
    EXPECT_EQ (r.queryValue ("bad"), "");
    EXPECT_EQ (r.queryValue ("x;y"), "");
    EXPECT_EQ (r.queryValue ("flag"), "");
    EXPECT_EQ (relay::parseQuery (r.rawQuery).size(), 4u);
}

TEST (RelayHttpRequest, ConnectionTokens)
{
    relay::httpRequest r;
    r.headers = { { "Connection", "keep-alive" }, { "connection", " foo , Upgrade " } };
    EXPECT_TRUE (relay::headerContainsToken (r, "Connection", "upgrade"));
    r.headers = { { "Connection", "keep-alive, upgraded" } };
    EXPECT_FALSE (relay::headerContainsToken (r, "Connection", "upgrade"));
}

} // namespace
