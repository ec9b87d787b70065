/*
 * Decodes one track's H.264 payloads with libavcodec and hands the pictures on as JPEG. A
 * keyframe's parameter sets either match the open session, which then continues, or replace it;
 * delta frames are accepted only while a session stands. A sample passes a check of its length
 * fields, then the decoder, then the thinning by time, and last the JPEG writer. A decoding error
 * ends the session, after one retry for a keyframe, and from then on delta frames are refused
 * until a keyframe opens a new one.
 */
#include "MacVideoDecoder.h"

#include "H264Payload.h"
#include "H264TrackEncoder.h"
#include "JpegPicture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {
constexpr size_t maxJpegBytes = 1048576;
constexpr double deltaSpacingMs = 55.0;

double steadyMs()
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

struct MacVideoDecoder::Impl
{
    AVCodecContext* session = nullptr;
    std::vector<uint8_t> format; // avcC of the session's parameter sets
    std::vector<uint8_t> sps, pps;
    // False only while a session is open: teardown sets it, and ensureSession clears it as its
    // last step.
    bool needsKeyframe = true;
    AVFrame* decoded = nullptr;
    int callbackStatus = 0;
    double lastJpegMs = 0;
    int64_t frameCounter = 0;

    std::function<double()> clockMs;
    AVPacket* packet = nullptr;
    std::vector<uint8_t> sample; // padded as the decoder wants its input
    JpegPictureWriter jpeg;

    Impl() : decoded (av_frame_alloc()), packet (av_packet_alloc()) {}
    ~Impl()
    {
        teardown();
        av_frame_free (&decoded);
        av_packet_free (&packet);
    }

    // Works with or without an open session. avcodec_free_context also frees the extradata and
    // sets the pointer to null, and clearing the parameter sets keeps a later keyframe from
    // matching a session that is gone.
    void teardown()
    {
        avcodec_free_context (&session);
        format.clear();
        sps.clear();
        pps.clear();
        needsKeyframe = true;
    }

    // The parameter sets passed in must not be this object's own sps and pps, because teardown
    // clears those before they are read again.
    bool ensureSession (const uint8_t* s, size_t sn, const uint8_t* p, size_t pn)
    {
        if (session != nullptr && sps.size() == sn && pps.size() == pn && std::memcmp (sps.data(), s, sn) == 0
            && std::memcmp (pps.data(), p, pn) == 0)
            return true;
        teardown();
        std::vector<uint8_t> avcC;
        if (! h264_payload::buildAvcC (s, sn, p, pn, avcC))
            return false;
        const AVCodec* h264 = avcodec_find_decoder (AV_CODEC_ID_H264);
        if (h264 == nullptr)
            return false;
        AVCodecContext* ctx = avcodec_alloc_context3 (h264);
        if (ctx == nullptr)
            return false;
        // libavcodec wants zeroed padding after the extradata and frees it with the context, so it
        // comes from av_mallocz and not from a vector.
        ctx->extradata = (uint8_t*) av_mallocz (avcC.size() + AV_INPUT_BUFFER_PADDING_SIZE);
        if (ctx->extradata == nullptr)
        {
            avcodec_free_context (&ctx);
            return false;
        }
        std::memcpy (ctx->extradata, avcC.data(), avcC.size());
        ctx->extradata_size = (int) avcC.size();
        ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
        // Slice threads only: frame threads would hold pictures back, one call must give one.
        ctx->thread_type = FF_THREAD_SLICE;
        // hardware_concurrency may return 0 when the count is unknown; the clamp makes that one
        // thread.
        ctx->thread_count = (int) std::clamp (std::thread::hardware_concurrency(), 1u, 4u);
        if (avcodec_open2 (ctx, h264, nullptr) < 0)
        {
            avcodec_free_context (&ctx);
            return false;
        }
        session = ctx;
        format = std::move (avcC);
        sps.assign (s, s + sn);
        pps.assign (p, p + pn);
        needsKeyframe = false;
        return true;
    }

    // 0 when a picture came out whole; a negative error otherwise (no picture is 1).
    int decode (const uint8_t* data, size_t size, bool keyframe)
    {
        av_frame_unref (decoded);
        callbackStatus = 0;
        sample.assign (data, data + size);
        // The decoder may read past the end of its input, so zeroed padding follows the data while
        // packet->size still gives the real length.
        sample.resize (size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        av_packet_unref (packet);
        packet->data = sample.data();
        packet->size = (int) size;
        packet->pts = frameCounter++;
        packet->flags = keyframe ? AV_PKT_FLAG_KEY : 0;
        int r = avcodec_send_packet (session, packet);
        // The packet only borrowed the vector's memory. Since it is not reference counted,
        // libavcodec has copied what it needs, and the pointer is cleared before the vector is
        // reused.
        packet->data = nullptr;
        packet->size = 0;
        if (r < 0)
            return r;
        r = avcodec_receive_frame (session, decoded);
        if (r == AVERROR (EAGAIN))
            return 1;
        if (r < 0)
            return r;
        // libavcodec can return a picture whose damaged parts were concealed and still report
        // success. Treating it as an error makes the caller drop the session, so later deltas do
        // not build on it.
        if (decoded->decode_error_flags != 0 || (decoded->flags & AV_FRAME_FLAG_CORRUPT) != 0)
        {
            av_frame_unref (decoded);
            return AVERROR_INVALIDDATA; // a damaged picture would show garbage
        }
        callbackStatus = 0;
        return 0;
    }
};

MacVideoDecoder::MacVideoDecoder (std::function<double()> clockMs) : impl (std::make_unique<Impl>())
{
    quietCodecLog();
    impl->clockMs = clockMs ? std::move (clockMs) : std::function<double()> (steadyMs);
    // If either allocation failed there is no Impl: decoding returns false, reset does nothing and
    // needsKeyframe stays true.
    if (impl->decoded == nullptr || impl->packet == nullptr)
        impl.reset();
}

MacVideoDecoder::~MacVideoDecoder() = default;

bool MacVideoDecoder::needsKeyframe() const
{
    return impl == nullptr || impl->needsKeyframe || impl->session == nullptr;
}

void MacVideoDecoder::reset()
{
    if (impl == nullptr)
        return;
    impl->teardown();
    // With zero here the spacing test is skipped, as if no JPEG had been made yet.
    impl->lastJpegMs = 0;
}

bool MacVideoDecoder::decodeH264Frame (bool keyframe, const uint8_t* frame, size_t length,
                                       std::vector<uint8_t>& jpegOut, int& widthOut, int& heightOut)
{
    if (impl == nullptr || frame == nullptr || length < 4)
        return false;
    auto& d = *impl;
    const uint8_t* sample = frame;
    size_t sampleSize = length;
    h264_payload::KeyframeParts parts;
    if (keyframe)
    {
        if (! h264_payload::readKeyframeParts (frame, length, parts))
            return false;
        // Unchanged parameter sets keep the running session, so an ordinary keyframe does not
        // reopen the decoder.
        if (! d.ensureSession (parts.sps, parts.spsSize, parts.pps, parts.ppsSize))
            return false;
        sample = parts.sample;
        sampleSize = parts.sampleSize;
        if (sampleSize < 5)
            return false;
    }
    else if (d.needsKeyframe || d.session == nullptr || length < 5)
    {
        return false;
    }
    // Lengths that do not tile the sample would make the decoder read past a NAL unit, so it
    // never sees them; such a sample still fails to decode, and a failed decode costs the session
    // (a keyframe's second try would fail the same way).
    if (! h264_payload::isWellFormedAvcc (sample, sampleSize))
    {
        d.teardown();
        return false;
    }

    int r = d.decode (sample, sampleSize, keyframe);
    // A keyframe does not depend on earlier pictures, so it gets a second try in a fresh session,
    // in case the old session's state caused the failure. A delta frame has no such chance, as its
    // reference pictures would be lost.
    if (r < 0 && keyframe)
    {
        // Copied first, because teardown empties d.sps and d.pps.
        const std::vector<uint8_t> s = d.sps, p = d.pps;
        d.teardown();
        if (! d.ensureSession (s.data(), s.size(), p.data(), p.size()))
        {
            d.teardown();
            return false;
        }
        r = d.decode (sample, sampleSize, keyframe);
    }
    if (r < 0)
    {
        d.teardown();
        return false;
    }
    // No picture came out, but nothing failed either, so the session stays open.
    if (r != 0)
        return false;

    const double now = d.clockMs();
    // Thinning comes after decoding because later deltas may refer to this picture. With the last
    // JPEG at 1000 ms, a delta at 1040 is dropped and one at 1055 passes; keyframes always pass.
    if (! keyframe && d.lastJpegMs > 0 && now - d.lastJpegMs < deltaSpacingMs)
    {
        av_frame_unref (d.decoded);
        return false;
    }
    const AVFrame* f = d.decoded;
    // Written before the JPEG is made, so the caller should use the sizes only when the result is
    // true.
    widthOut = f->width;
    heightOut = f->height;

    bool ok = false;
    // Other pixel formats give no JPEG and return false, though the session stays open.
    if (f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P)
    {
        YuvPicture p;
        for (int i = 0; i < 3; ++i)
        {
            p.plane[i] = f->data[i];
            p.stride[i] = f->linesize[i];
        }
        p.width = f->width;
        p.height = f->height;
        // No colour information counts as BT.709.
        p.bt709 = ! (f->colorspace == AVCOL_SPC_BT470BG || f->colorspace == AVCOL_SPC_SMPTE170M);
        p.fullRange = f->color_range == AVCOL_RANGE_JPEG || f->format == AV_PIX_FMT_YUVJ420P;
        ok = d.jpeg.write (p, jpegOut, maxJpegBytes);
    }
    av_frame_unref (d.decoded);
    // Only a JPEG that was really written starts a new spacing interval; after a failed one the
    // next delta may try at once.
    if (ok)
        d.lastJpegMs = now;
    return ok;
}
