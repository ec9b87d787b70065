/*
 * Each pass empties the fragment source into a reused queue and sends the fragments in order,
 * counting only those that went out. The queue is cleared at both ends, so nothing carries over to
 * a later pass.
 */
#include "VideoSendStep.h"

#include <StreamProtocol.h>
#include <UdpEnvelope.h>

#include <chrono>
#include <thread>

using namespace stream_protocol;

PublisherVideoSendStep::PublisherVideoSendStep (MediaSink& s, MacVideoStreamer& v) : sink (s), streamer (v)
{
    popFragments = [this] (std::deque<MacVideoStreamer::Fragment>& out, uint64_t max) {
        return streamer.popEncodedFragments (out, max);
    };
}

VideoSendResult PublisherVideoSendStep::run (const SendPassContext& ctx)
{
    VideoSendResult result;
    // Uncompressed programme audio leaves the encoders less room.
    streamer.setAudioHighBitrate (ctx.qualityCode != kCodecOpus && ctx.hostPlaying);

    videoOutQueue.clear();
    popFragments (videoOutQueue, maxFragmentsPerPass);
    for (const auto& [track, fragment] : videoOutQueue)
    {
        bool sent = false;
        if (ctx.udpSendReady)
        {
            wrapKvxuEnvelope (kKvxuTypeMedia, track, ctx.udpToken, fragment.data(), fragment.size(), envelopeBytes);
            sent = sink.sendDatagram (envelopeBytes.data(), envelopeBytes.size());
            // Only successful datagrams are counted here, so the pause follows the 4th, 8th and
            // 12th of a pass; fragments that fell back to the WebSocket do not advance it.
            if (sent && ++result.udpFragments % udpBurst == 0)
                std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
        // Runs both when UDP is not ready and when the datagram failed.
        if (! sent && ! sink.sendBinary (fragment.data(), fragment.size()))
        {
            result.failure = "Video stream write failed";
            break;
        }
        ++result.fragments;
        result.bytes += fragment.size();
    }
    videoOutQueue.clear();
    return result;
}
