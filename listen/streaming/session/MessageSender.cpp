/*
 * Each send method first drains the comment queue, then turns pending flags into JSON text on the
 * sink. The atomic dirty flags are cleared before a write and set again if it fails, while the
 * timestamps kept here space out transport and keyframe messages. The first reported failure ends
 * the call, so later steps keep their flags for the next one.
 */
#include "MessageSender.h"

#include <StreamSender.h>

#include <nlohmann/json.hpp>

void MessageSender::resetForConnection()
{
    // An empty position and zero times stand for "nothing sent yet", so the limits of the previous
    // connection do not hold back the first messages of the new one.
    lastTransportBarBeat.clear();
    lastTransportMs = 0.0;
    lastPliMs.fill (0.0);
}

bool MessageSender::flushOutboundComments (StreamSessionState& state, std::string& failure)
{
    std::string message;
    while (state.popOutgoingComment (message))
    {
        if (! sink.sendText (message))
        {
            failure = "Comment send failed";
            return false;
        }
    }
    return true;
}

bool MessageSender::sendPublisherMessages (StreamSessionState& state, std::atomic<bool>& pluginStateDirty,
                                           const PublisherStateSnapshot& snapshot,
                                           std::atomic<bool>& videoSourcesDirty, const std::string& barBeat,
                                           double nowMs, std::string& failure)
{
    if (! flushOutboundComments (state, failure))
        return false;
    // The flag is cleared before the state is serialized, so a change flagged during the write
    // stays flagged and goes out on the next call.
    if (pluginStateDirty.exchange (false) && ! sink.sendText (state.serializePublisherState (snapshot)))
    {
        pluginStateDirty.store (true);
        failure = "State sync write failed";
        return false;
    }
    if (videoSourcesDirty.exchange (false) && ! sink.sendText (state.serializeVideoSources()))
    {
        videoSourcesDirty.store (true);
        failure = "Video sources sync write failed";
        return false;
    }
    // The newest position goes out at most every 100 ms; a change inside the window waits.
    if (barBeat != lastTransportBarBeat && nowMs - lastTransportMs >= transportIntervalMs)
    {
        lastTransportBarBeat = barBeat;
        lastTransportMs = nowMs;
        nlohmann::ordered_json o;
        o["type"] = "transport";
        o["barBeat"] = barBeat;
        (void) sink.sendText (o.dump());
    }
    return true;
}

bool MessageSender::sendListenerMessages (StreamSessionState& state, std::atomic<uint32_t>& pliRequestBits,
                                          double nowMs, std::string& failure)
{
    if (! flushOutboundComments (state, failure))
        return false;
    if (state.videoSubDirty.exchange (false))
    {
        const int mask = state.receiveVideoMask.load() & 31;
        nlohmann::ordered_json o;
        o["type"] = "video_sub";
        o["mask"] = mask;
        if (! sink.sendText (o.dump()))
        {
            state.videoSubDirty.store (true);
            failure = "Video sub send failed";
            return false;
        }
        if (mask != 0)
            (void) sink.sendText (R"({"type":"video_pli","track":0})");
    }
    // Taking the bits in one exchange empties the request set; 0b101 asks for tracks 0 and 2.
    const uint32_t bits = pliRequestBits.exchange (0);
    for (int track = 0; track < 16; ++track)
    {
        if ((bits & (1u << track)) == 0)
            continue;
        auto& last = lastPliMs[(size_t) track];
        // A request sent at 1000 ms blocks its track until 1400: one at 1300 is dropped without
        // moving the window, one at 1400 goes out.
        if (last > 0.0 && nowMs - last < keyframeRequestIntervalMs)
            continue; // dropped, not repeated later
        last = nowMs;
        nlohmann::ordered_json o;
        o["type"] = "video_pli";
        o["track"] = track;
        (void) sink.sendText (o.dump());
    }
    return true;
}
