/*
 * Pins down the exact request strings and reconnect decisions of the session rules, so a changed
 * parameter order, escape or limit shows up as a failed comparison.
 */
#include "ConnectionRules.h"

#include <E2ee.h>

#include <gtest/gtest.h>

using namespace session_rules;

TEST (ConnectionRules, RequestTargetsForBothRoles)
{
    StreamConfig c;
    c.role = 1;
    c.roomId = "studio a(1)";
    c.roomKey = "pw&x";
    const std::string token = stream_protocol::e2ee::deriveAuthToken (c.roomId, c.roomKey);
    ASSERT_EQ (token.size(), 37u);
    // The first five characters are the prefix, whose colon must be escaped as %3A; the other 32
    // need no escaping.
    const std::string sentToken = "e2ee%3A" + token.substr (5); // as a query value

    // A listener presents the token whether or not it knows the room is encrypted.
    for (bool e2ee : { false, true })
    {
        c.e2ee = e2ee;
        EXPECT_EQ (buildRequestTarget (c, "/relay", "id"),
                   "/relay/ws/listen?room=studio%20a(1)&key=" + sentToken + "&peerGen=1&peerTb=1&l24z=1&client=plugin");
    }

    c.role = 0;
    c.e2ee = false;
    // 500 comes out as 200, the upper limit, while an expiry of 0 leaves its parameter out
    // altogether.
    c.maxListeners = 500;
    c.expireMinutes = 0;
    EXPECT_EQ (buildRequestTarget (c, "", "0f1e-2d"),
               "/ws/publish?room=studio%20a(1)&key=pw%26x&peerGen=1&peerTb=1&pubId=0f1e-2d&roster=1&e2ee=0&maxListeners=200");
    c.e2ee = true;
    c.maxListeners = 0;
    // 2000 minutes are cut to 1440, and this time the listener limit of 0 is the one left out.
    c.expireMinutes = 2000;
    c.watermark = true;
    EXPECT_EQ (buildRequestTarget (c, "", "p"),
               "/ws/publish?room=studio%20a(1)&key=" + sentToken + "&peerGen=1&peerTb=1&pubId=p&roster=1&e2ee=1&expireMin=1440&wm=1");

    // Without a password there is nothing to hide and nothing to encipher.
    c.roomKey.clear();
    EXPECT_NE (buildRequestTarget (c, "", "p").find ("&key=&"), std::string::npos);
    EXPECT_NE (buildRequestTarget (c, "", "p").find ("&e2ee=0"), std::string::npos);
}

TEST (ConnectionRules, BackOffAndCloseCodes)
{
    // The delay doubles from 500 ms; the fifth value would be 8000 and is capped at 5000.
    const int expected[] = { 500, 1000, 2000, 4000, 5000, 5000, 5000 };
    for (int n = 0; n < 7; ++n)
        EXPECT_EQ (reconnectDelayMs (n), expected[n]);

    EXPECT_TRUE (closeOutcome (4003, "r").refused);
    EXPECT_EQ (closeOutcome (4005, "r").error, "房间人数已满（防泄密人数限制）");
    const auto inUse = closeOutcome (4006, "abc");
    EXPECT_TRUE (inUse.roomConflict);
    EXPECT_EQ (inUse.error, "房间号「abc」已被其他推流端占用，请更换房间号");
    // Codes without a rule of their own, 0 included, must lead to another connection attempt
    // instead of a refusal.
    for (int code : { 0, 1000, 1006, 4000 })
    {
        const auto o = closeOutcome (code, "r");
        EXPECT_FALSE (o.refused);
        EXPECT_EQ (o.state, "reconnecting");
        EXPECT_EQ (o.error, "Relay connection closed");
    }
}
