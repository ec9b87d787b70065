// The H.264 encoder of one video track (libx264 through libavcodec): High profile, CABAC, no
// B-frames, one frame in and one out, keyframes at most three seconds apart, BT.709 video
// range. Each encoded frame becomes a KVXV frame payload (parameter sets in the keyframe
// header, AVCC sample), enciphered when a media key is set, cut into fragments and pushed into
// the streamer's outbound queue. A new size, frame rate or bitrate builds a new session that
// starts with a keyframe.
#pragma once

#include "H264Payload.h"
#include "OutboundQueue.h"
#include "VideoFrame.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// libavcodec stays quiet, set once per process: failures are handled where they happen, and its
// per-session statistics and per-slice complaints about damaged input would flood the log.
void quietCodecLog();

class H264TrackEncoder
{
public:
    // The largest frame a payload may take, with room for the parameter sets and the cipher tag.
    static constexpr int maxFrameBytes = 253440 - 1024;

    H264TrackEncoder (uint8_t trackId, OutboundQueue* queue);
    ~H264TrackEncoder();

    H264TrackEncoder (const H264TrackEncoder&) = delete;
    H264TrackEncoder& operator= (const H264TrackEncoder&) = delete;

    // On the stream queue, for every captured frame, with the size and rates of the rate table.
    void encodePixelBuffer (const VideoFrame* frame, int width, int height, int fps, int bitrate);
    // Drops the session (its size forgotten); the next frame builds a new one.
    void teardown();
    void setEncryptionKey (const uint8_t* key32); // null: none

    std::atomic<bool> forceKeyframe { false };

    uint8_t trackId() const { return track; }
    int sessionWidth() const { return width; }
    int sessionHeight() const { return height; }
    int sessionFps() const { return fps; }
    int sessionBitrate() const { return bitrate; }
    int sessionBufferBits() const;
    uint16_t nextSequence() const { return seq; }

    // Milliseconds of a monotonic clock; replaceable so frame spacing can be driven by hand.
    std::function<double()> clockMs;

private:
    bool openSession (int w, int h, int f, int b);
    bool convert (const VideoFrame& frame);
    void emit (const uint8_t* data, size_t size, bool keyframe);

    struct Codec;
    const uint8_t track;
    OutboundQueue* const queue;
    std::unique_ptr<Codec> codec;
    int width = 0, height = 0, fps = 0, bitrate = 0;
    uint16_t seq = 0;
    int64_t frameCount = 0;
    double lastEncodeMs = 0, lastKeyframeMs = 0;

    std::mutex keyLock;
    bool hasKey = false;
    std::array<uint8_t, 32> key {};

    h264_payload::AnnexBSplit split;
    std::vector<uint8_t> payload, sealed;
    std::vector<std::vector<uint8_t>> fragments;
};
