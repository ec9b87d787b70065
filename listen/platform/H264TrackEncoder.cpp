/*
 * Turns captured pictures into H.264 video fragments on an outbound queue. encodePixelBuffer
 * drives the path: it thins the frame rate, opens a new session when size, rate or bitrate
 * changes, converts the picture to the encoder's format and encodes it. Each packet goes to emit,
 * which repacks it, encrypts it if a key is set, fragments it and queues it. A lost session is
 * rebuilt by the next accepted frame, which is forced to be a keyframe. The key has its own lock,
 * so it can be replaced while frames are being encoded.
 */
#include "H264TrackEncoder.h"

#include <E2ee.h>
#include <VideoFragments.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <thread>

namespace {
double steadyMs()
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Seconds from 1970 to 1 January 2001, the epoch of the frame timestamps.
constexpr int64_t referenceEpochMs = 978307200000LL;

uint32_t frameTimestampMs()
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // Keeps the low 32 bits, so the timestamp wraps about every 49.7 days.
    return (uint32_t) (uint64_t) (ms - referenceEpochMs);
}

AVPixelFormat avFormat (VideoFrame::Format f)
{
    switch (f)
    {
        case VideoFrame::Format::Bgrx:
            return AV_PIX_FMT_BGR0;
        case VideoFrame::Format::Nv12:
            return AV_PIX_FMT_NV12;
        case VideoFrame::Format::Yuyv:
            return AV_PIX_FMT_YUYV422;
        case VideoFrame::Format::I420:
            return AV_PIX_FMT_YUV420P;
    }
    return AV_PIX_FMT_NONE;
}

int encoderThreads()
{
    // hardware_concurrency may return 0 when unknown, which becomes 1; 16 cores are held to 4
    // threads.
    return (int) std::clamp (std::thread::hardware_concurrency(), 1u, 4u);
}
} // namespace

// The FFmpeg objects of one session, freed together. The free calls accept null, so a session that
// failed halfway is cleaned up by the same destructor.
struct H264TrackEncoder::Codec
{
    AVCodecContext* ctx = nullptr;
    AVFrame* picture = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* source = av_frame_alloc();
    SwsContext* scaler = nullptr;
    AVPixelFormat scalerFormat = AV_PIX_FMT_NONE;
    int scalerWidth = 0, scalerHeight = 0;

    ~Codec()
    {
        sws_freeContext (scaler);
        av_frame_free (&source);
        av_packet_free (&packet);
        av_frame_free (&picture);
        avcodec_free_context (&ctx);
    }
};

H264TrackEncoder::H264TrackEncoder (uint8_t t, OutboundQueue* q) : clockMs (steadyMs), track (t), queue (q)
{
    quietCodecLog();
}

void quietCodecLog()
{
    static std::once_flag once;
    // The log level belongs to the whole process, so it is set once, whatever the number of
    // encoders.
    std::call_once (once, [] { av_log_set_level (AV_LOG_FATAL); });
}

// Defined here, where Codec is a complete type.
H264TrackEncoder::~H264TrackEncoder() = default;

// Takes 32 bytes, or null to turn encryption off and wipe the stored key. The lock keeps emit from
// copying a half-written key.
void H264TrackEncoder::setEncryptionKey (const uint8_t* key32)
{
    std::lock_guard<std::mutex> g (keyLock);
    hasKey = key32 != nullptr;
    if (hasKey)
        std::copy (key32, key32 + 32, key.begin());
    else
        key.fill (0);
}

int H264TrackEncoder::sessionBufferBits() const
{
    return codec != nullptr ? codec->ctx->rc_buffer_size : 0;
}

void H264TrackEncoder::teardown()
{
    if (codec != nullptr && codec->ctx != nullptr)
    {
        // Complete whatever the encoder still holds; with no lookahead that is nothing.
        avcodec_send_frame (codec->ctx, nullptr);
        while (avcodec_receive_packet (codec->ctx, codec->packet) == 0)
            av_packet_unref (codec->packet);
    }
    codec.reset();
    // Zeroed so that the next frame's settings differ and a new session opens.
    width = height = fps = bitrate = 0;
}

// Builds everything in a local object and takes it over at the end, so a failure on the way frees
// the parts and leaves the members alone.
bool H264TrackEncoder::openSession (int w, int h, int f, int b)
{
    const AVCodec* x264 = avcodec_find_encoder_by_name ("libx264");
    if (x264 == nullptr)
        return false;
    auto c = std::make_unique<Codec>();
    c->ctx = avcodec_alloc_context3 (x264);
    c->picture = av_frame_alloc();
    c->packet = av_packet_alloc();
    if (c->ctx == nullptr || c->picture == nullptr || c->packet == nullptr || c->source == nullptr)
        return false;

    auto* ctx = c->ctx;
    ctx->width = w;
    ctx->height = h;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick per frame, which is why pts can be a plain frame counter.
    ctx->time_base = { 1, f };
    ctx->framerate = { f, 1 };
    // Three seconds of frames, but at least 15: 30 frames a second give 90, and 4 give 15.
    ctx->gop_size = 3 * f < 16 ? 15 : 3 * f;
    ctx->max_b_frames = 0;
    ctx->bit_rate = b;
    // Computed in 64 bits, since the product could exceed an int. A bitrate of 4,000,000 gives a
    // peak of 6,000,000.
    ctx->rc_max_rate = (int64_t) b * 3 / 2;
    // A second at the peak rate would let one frame outgrow what a frame may carry.
    ctx->rc_buffer_size = (int) std::min<int64_t> ((int64_t) b * 3 / 2, (int64_t) maxFrameBytes * 8);
    ctx->thread_count = encoderThreads();
    ctx->profile = FF_PROFILE_H264_HIGH;
    ctx->color_primaries = AVCOL_PRI_BT709;
    ctx->color_trc = AVCOL_TRC_BT709;
    ctx->colorspace = AVCOL_SPC_BT709;
    ctx->color_range = AVCOL_RANGE_MPEG;
    av_opt_set (ctx->priv_data, "preset", "veryfast", 0);
    // Turns off lookahead and frame buffering, so a picture's packet comes out right after it is
    // sent.
    av_opt_set (ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set (ctx->priv_data, "profile", "high", 0);
    av_opt_set (ctx->priv_data, "coder", "cabac", 0);
    av_opt_set_int (ctx->priv_data, "forced-idr", 1, 0);
    if (avcodec_open2 (ctx, x264, nullptr) < 0)
        return false;

    c->picture->format = ctx->pix_fmt;
    c->picture->width = w;
    c->picture->height = h;
    if (av_frame_get_buffer (c->picture, 0) < 0)
        return false;

    codec = std::move (c);
    width = w;
    height = h;
    fps = f;
    bitrate = b;
    // Drops the old session's parameter sets, which do not describe the new stream.
    split = {};
    return true;
}

bool H264TrackEncoder::convert (const VideoFrame& frame)
{
    auto& c = *codec;
    const AVPixelFormat src = avFormat (frame.format);
    // The scaler is kept while the source format and size stay the same. The target size needs no
    // check, as a change of it replaces the whole Codec.
    if (c.scaler == nullptr || c.scalerFormat != src || c.scalerWidth != frame.width || c.scalerHeight != frame.height)
    {
        sws_freeContext (c.scaler);
        c.scaler = sws_alloc_context();
        if (c.scaler == nullptr)
            return false;
        // These options take effect only if set before sws_init_context.
        av_opt_set_int (c.scaler, "srcw", frame.width, 0);
        av_opt_set_int (c.scaler, "srch", frame.height, 0);
        av_opt_set_int (c.scaler, "src_format", src, 0);
        av_opt_set_int (c.scaler, "dstw", width, 0);
        av_opt_set_int (c.scaler, "dsth", height, 0);
        av_opt_set_int (c.scaler, "dst_format", AV_PIX_FMT_YUV420P, 0);
        av_opt_set_int (c.scaler, "sws_flags", SWS_BILINEAR, 0);
        // A 1080p conversion alone takes about a third of a frame's work on one core.
        av_opt_set_int (c.scaler, "threads", encoderThreads(), 0);
        if (sws_init_context (c.scaler, nullptr, nullptr) < 0)
        {
            sws_freeContext (c.scaler);
            c.scaler = nullptr;
            return false;
        }
        c.scalerFormat = src;
        c.scalerWidth = frame.width;
        c.scalerHeight = frame.height;
        // Pictures leave as BT.709 video range; RGB sources come in at full range.
        const bool rgb = frame.format == VideoFrame::Format::Bgrx;
        const int* bt709 = sws_getCoefficients (SWS_CS_ITU709);
        // The two range arguments are 1 for full and 0 for video range; 1 << 16 is 1.0 in fixed
        // point, leaving contrast and saturation unchanged.
        sws_setColorspaceDetails (c.scaler, bt709, rgb ? 1 : 0, bt709, 0, 0, 1 << 16, 1 << 16);
    }
    // The encoder may still hold a reference to the last picture's buffer; this gives a fresh one
    // if so.
    if (av_frame_make_writable (c.picture) < 0)
        return false;

    // The captured picture as a frame that borrows its bytes (the threaded scaler takes frames).
    AVFrame* in = c.source;
    av_frame_unref (in);
    in->format = src;
    in->width = frame.width;
    in->height = frame.height;
    // I420 has three planes and NV12 two; the packed formats have one.
    const int planes = frame.format == VideoFrame::Format::I420 ? 3 : frame.format == VideoFrame::Format::Nv12 ? 2
                                                                                                               : 1;
    for (int i = 0; i < planes; ++i)
    {
        in->data[i] = const_cast<uint8_t*> (frame.plane (i));
        in->linesize[i] = frame.stride[i];
    }
    // Reference counting needs a buffer object, but the bytes belong to the VideoFrame, so its
    // free function does nothing.
    in->buf[0] = av_buffer_create (
        const_cast<uint8_t*> (frame.data.data()), frame.data.size(), [] (void*, uint8_t*) {},
        nullptr, AV_BUFFER_FLAG_READONLY);
    if (in->buf[0] == nullptr)
        return false;
    const int r = sws_scale_frame (c.scaler, c.picture, in);
    // Drops the borrowed pointers before the caller can release the frame.
    av_frame_unref (in);
    return r >= 0;
}

void H264TrackEncoder::encodePixelBuffer (const VideoFrame* frame, int w, int h, int f, int b)
{
    if (frame == nullptr || frame->width < 1 || frame->height < 1 || frame->data.empty())
        return;
    const double now = clockMs();
    f = std::max (f, 1);
    // The gap is 85 percent of a frame, to tolerate capture jitter, and no less than 25 ms: 28.3
    // ms at 30 frames a second, while 60 would give 14.2 and is held to 25.
    if (lastEncodeMs > 0 && now - lastEncodeMs < std::max (0.85 * 1000.0 / f, 25.0))
        return; // capture faster than the target rate is thinned here
    lastEncodeMs = now;

    // 4:2:0 chroma needs even sizes, so these are rounded up: 1279 becomes 1280 and 1080 stays.
    w = std::max ((w + 1) & ~1, 160);
    h = std::max ((h + 1) & ~1, 120);
    if (codec == nullptr || w != width || h != height || f != fps || b != bitrate)
    {
        teardown();
        if (! openSession (w, h, f, b))
        {
            teardown();
            return;
        }
        forceKeyframe.store (true);
    }
    // A failed conversion leaves before forceKeyframe is consumed, so the request passes to the
    // next frame.
    if (! convert (*frame))
        return;

    // Keyframes at most three seconds apart even when capture runs slower than the rate.
    const bool due = lastKeyframeMs > 0 && now - lastKeyframeMs >= 3000.0 - 500.0 / f;
    // The exchange must come first. After a true due it would be skipped, and the flag left set
    // would force a second keyframe.
    const bool forced = forceKeyframe.exchange (false) || due;
    auto* picture = codec->picture;
    picture->pict_type = forced ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    picture->pts = frameCount++;
    if (avcodec_send_frame (codec->ctx, picture) < 0)
    {
        teardown();
        forceKeyframe.store (true);
        return;
    }
    for (;;)
    {
        const int r = avcodec_receive_packet (codec->ctx, codec->packet);
        // EAGAIN means the encoder wants another picture; it is the normal way out of the loop.
        if (r == AVERROR (EAGAIN) || r == AVERROR_EOF)
            break;
        if (r < 0)
        {
            teardown();
            forceKeyframe.store (true);
            return;
        }
        const bool keyframe = (codec->packet->flags & AV_PKT_FLAG_KEY) != 0;
        // Counts keyframes the encoder chose itself as well, so the three seconds run from the
        // latest one.
        if (keyframe)
            lastKeyframeMs = now;
        emit (codec->packet->data, (size_t) codec->packet->size, keyframe);
        av_packet_unref (codec->packet);
    }
}

// The data belongs to the packet and is copied by the split, so the caller may unref it
// afterwards. Frames that fail a check are dropped without a retry.
void H264TrackEncoder::emit (const uint8_t* data, size_t size, bool keyframe)
{
    if (queue == nullptr || data == nullptr)
        return;
    h264_payload::splitAnnexB (data, size, split);
    if (split.sample.empty() || split.sample.size() > h264_payload::maxSampleBytes)
        return;
    const std::vector<uint8_t>* plain = &split.sample;
    if (keyframe)
    {
        if (! h264_payload::buildKeyframePayload (split.sps, split.pps, split.sample.data(), split.sample.size(),
                                                  payload))
            return;
        plain = &payload;
    }

    const uint32_t timestamp = frameTimestampMs();
    // Taken after the size checks, so frames dropped there leave no gap; one that fails in
    // encryption or fragmenting does. It wraps from 65535 to 0.
    const uint16_t sequence = seq++;
    bool keyed = false;
    stream_protocol::e2ee::MediaKey k {};
    {
        // The key is copied so that encryption runs without the lock, with one key for the whole
        // frame.
        std::lock_guard<std::mutex> g (keyLock);
        keyed = hasKey;
        k = key;
    }
    uint8_t flags = 0;
    if (keyed)
    {
        // Track, keyframe flag, sequence, width and timestamp go both here and to
        // fragmentVideoFrame; keep the two calls in step. If encryption fails the frame is
        // dropped, not sent in the clear.
        if (! stream_protocol::e2ee::encryptVideoPayload (k, track, keyframe, sequence, (uint16_t) width, timestamp,
                                                          plain->data(), plain->size(), sealed))
            return;
        plain = &sealed;
        flags = stream_protocol::kVideoFlagEncrypted;
    }
    if (! stream_protocol::fragmentVideoFrame (track, keyframe, sequence, (uint16_t) width, (uint16_t) height,
                                               timestamp, plain->data(), plain->size(), fragments, flags))
        return; // longer than a frame may be: lost, the next keyframe repairs it
    queue->pushFragments (track, fragments, forceKeyframe);
}
