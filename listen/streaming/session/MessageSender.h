// The JSON half of the send step: queued review comments, the publisher's "plugin_state",
// "video_sources" and "transport" messages, and the listener's "video_sub" and keyframe
// requests. A resend flag taken for a message that failed to go out is set again, so nothing
// is lost across the reconnect that follows.
//
// One instance belongs to the streaming thread.
#pragma once

#include "MediaSink.h"
#include "StreamSessionState.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

struct PublisherStateSnapshot;

class MessageSender
{
public:
    static constexpr double transportIntervalMs = 100.0;
    static constexpr double keyframeRequestIntervalMs = 400.0;

    explicit MessageSender (MediaSink& sink) : sink (sink) {}

    void resetForConnection();

    // Each gives false with `failure` set when a write failed: the caller closes and shows
    // "reconnecting" with that text.
    bool flushOutboundComments (StreamSessionState& state, std::string& failure);
    bool sendPublisherMessages (StreamSessionState& state, std::atomic<bool>& pluginStateDirty,
                                const PublisherStateSnapshot& snapshot, std::atomic<bool>& videoSourcesDirty,
                                const std::string& barBeat, double nowMs, std::string& failure);
    bool sendListenerMessages (StreamSessionState& state, std::atomic<uint32_t>& pliRequestBits, double nowMs,
                               std::string& failure);

private:
    MediaSink& sink;
    std::string lastTransportBarBeat;
    double lastTransportMs = 0.0;
    std::array<double, 16> lastPliMs {};
};
