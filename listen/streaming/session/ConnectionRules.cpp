/*
 * Works out, without keeping any state, what the connection code asks the relay for, how long it
 * pauses between attempts and how it reacts to a close code. publisherEnciphers() decides both
 * which key a publisher presents and the e2ee flag beside it, so the two agree.
 */
#include "ConnectionRules.h"

#include "StreamSessionState.h"

#include <E2ee.h>

#include <juce_core/juce_core.h>

#include <algorithm>

namespace session_rules {

namespace {
std::string escaped (const std::string& value)
{
    // Escaped as a query parameter, so that "&" or "=" inside a room name or key cannot start
    // another parameter.
    return juce::URL::addEscapeChars (juce::String::fromUTF8 (value.data(), (int) value.size()), true, true)
        .toStdString();
}
} // namespace

bool publisherEnciphers (const StreamConfig& c)
{
    return c.role == 0 && c.e2ee && ! c.roomKey.empty();
}

std::string buildRequestTarget (const StreamConfig& c, const std::string& basePath, const std::string& publisherId)
{
    const bool listener = c.role == 1;
    std::string t = basePath + (listener ? "/ws/listen?room=" : "/ws/publish?room=") + escaped (c.roomId);
    std::string key = c.roomKey;
    // A publisher that does not encipher presents its password as it is; an enciphering one sends
    // the derived token.
    if (! c.roomKey.empty() && (listener || publisherEnciphers (c)))
        key = stream_protocol::e2ee::deriveAuthToken (c.roomId, c.roomKey);
    t += "&key=" + escaped (key);
    t += "&peerGen=1&peerTb=1";
    if (listener)
        return t + "&l24z=1&client=plugin";
    t += "&pubId=" + escaped (publisherId);
    t += "&roster=1";
    t += std::string ("&e2ee=") + (publisherEnciphers (c) ? "1" : "0");
    // Values below 1 leave the parameter out; larger ones are capped, so 500 is sent as 200.
    if (c.maxListeners >= 1)
        t += "&maxListeners=" + std::to_string (std::min (c.maxListeners, 200));
    if (c.expireMinutes >= 1)
        t += "&expireMin=" + std::to_string (std::min (c.expireMinutes, 1440));
    if (c.watermark)
        t += "&wm=1";
    return t;
}

int reconnectDelayMs (int failures)
{
    // 0, 1, 2 and 3 failures give 500, 1000, 2000 and 4000 ms; from 4 on, 8000 is cut to 5000. The
    // clamp also keeps the shift within range.
    const int n = std::clamp (failures, 0, 4);
    return std::min (500 << n, 5000);
}

CloseOutcome closeOutcome (int code, const std::string& roomId)
{
    switch (code)
    {
        case 4003: return { "error", StreamSessionState::authRefusedText, true, false };
        case 4004: return { "error", StreamSessionState::expiredText, true, false };
        case 4005: return { "error", StreamSessionState::fullText, true, false };
        case 4006: return { "error", StreamSessionState::roomInUseText (roomId), true, true };
        default: return { "reconnecting", "Relay connection closed", false, false };
    }
}

} // namespace session_rules
