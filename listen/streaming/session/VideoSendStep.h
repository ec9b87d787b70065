// The publisher's video step of a connected pass: up to 12 encoded "KVXV" fragments from the
// capture pipeline, each as a UDP media envelope whose kind is its track id while UDP is
// send-ready, otherwise (or when the datagram write failed) as one binary WebSocket message.
// A failed WebSocket write ends the step; the rest of the pass's fragments are dropped, and the
// next keyframe request from a listener repairs their pictures.
//
// One instance belongs to the streaming thread.
#pragma once

#include "MediaSink.h"
#include "SendPath.h"

#include <MacVideoStreamer.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

struct VideoSendResult
{
    int fragments = 0; // sent, either way
    int udpFragments = 0; // of those, as datagrams
    uint64_t bytes = 0; // fragment bytes sent (envelopes not counted)
    std::string failure; // set when a WebSocket write failed: close and show "reconnecting"
};

class PublisherVideoSendStep
{
public:
    static constexpr uint64_t maxFragmentsPerPass = 12;
    static constexpr int udpBurst = 4; // datagrams between two short pauses

    // Moves up to the count of the oldest encoded fragments to the back of the queue; gives how many.
    using FragmentSource = std::function<uint64_t (std::deque<MacVideoStreamer::Fragment>&, uint64_t)>;

    // Fragments come from the streamer's encoders unless another source is set.
    PublisherVideoSendStep (MediaSink& sink, MacVideoStreamer& streamer);

    void setFragmentSource (FragmentSource source) { popFragments = std::move (source); }

    // Call while the connection is open and the session's video mask is non-zero. Uses the
    // context's quality code, playing flag, UDP readiness and token.
    VideoSendResult run (const SendPassContext& ctx);

private:
    MediaSink& sink;
    MacVideoStreamer& streamer;
    FragmentSource popFragments;
    std::deque<MacVideoStreamer::Fragment> videoOutQueue;
    std::vector<uint8_t> envelopeBytes;
};
