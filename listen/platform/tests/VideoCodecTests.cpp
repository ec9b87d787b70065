// The H.264 track encoder and the decoder to JPEG, through their real libraries: payload
// layout, session rules, fragments with and without a media key, pictures that survive the
// round trip in colour, what ffprobe says of the stream, and malformed input.
#include "VideoTestPictures.h"

#include <E2ee.h>
#include <H264Payload.h>
#include <H264TrackEncoder.h>
#include <JpegPicture.h>
#include <MacVideoDecoder.h>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <functional>
#include <fstream>
#include <random>
#include <unistd.h>

using namespace video_test;

namespace {
// An encoder with a hand-driven clock: every call advances it by one frame of `fps`.
struct ClockedEncoder
{
    explicit ClockedEncoder (uint8_t track = 2) : encoder (track, &queue)
    {
        // The lambda captures `this` and the encoder was given the queue's address, so a
        // ClockedEncoder must not be copied or moved once built.
        encoder.clockMs = [this] { return nowMs; };
    }
    void encode (const VideoFrame& f, int w, int h, int fps, int bitrate, double stepMs = -1)
    {
        encoder.encodePixelBuffer (&f, w, h, fps, bitrate);
        // The clock moves after the frame is encoded, so `stepMs` sets the gap to the next frame,
        // not the one before. A negative value means one frame period, such as 66.7 ms at 15 fps;
        // 0 is a real gap of nothing.
        nowMs += stepMs >= 0 ? stepMs : 1000.0 / fps;
    }
    // Stands before the encoder because members are destroyed in reverse order: the encoder, which
    // points at the queue, has to go first.
    OutboundQueue queue;
    double nowMs = 1000.0;
    H264TrackEncoder encoder;
};

// The Annex-B stream a sequence of plain payloads stands for, as a file ffprobe can read.
std::string writeAnnexB (const std::vector<QueuedFrame>& frames, const std::string& name)
{
    // The process id keeps test processes running side by side from writing the same file.
    // Removing the file is left to the caller.
    const std::string path = ::testing::TempDir() + name + "-" + std::to_string (getpid()) + ".h264";
    std::ofstream out (path, std::ios::binary);
    const uint8_t code[4] = { 0, 0, 0, 1 };
    for (const auto& f : frames)
    {
        const uint8_t* p = f.data.data();
        size_t n = f.data.size();
        if (f.header.flags & stream_protocol::kVideoFlagKeyframe)
        {
            h264_payload::KeyframeParts parts;
            if (! h264_payload::readKeyframeParts (p, n, parts))
                continue;
            // In a payload the parameter sets sit in a header of their own. A raw stream has no
            // such place, so they go out as ordinary NAL units ahead of the slices that refer to
            // them.
            out.write ((const char*) code, 4);
            out.write ((const char*) parts.sps, (std::streamsize) parts.spsSize);
            out.write ((const char*) code, 4);
            out.write ((const char*) parts.pps, (std::streamsize) parts.ppsSize);
            p = parts.sample;
            n = parts.sampleSize;
        }
        // Swaps each 4-byte big-endian length for a start code. The bytes 0, 0, 0, 3, 65, 88, 84
        // (hex) come out as 0, 0, 0, 1, 65, 88, 84, and `at` moves from 0 to 7, the next length
        // field.
        for (size_t at = 0; at + 4 <= n;)
        {
            const size_t len = ((size_t) p[at] << 24) | ((size_t) p[at + 1] << 16) | ((size_t) p[at + 2] << 8) | p[at + 3];
            out.write ((const char*) code, 4);
            out.write ((const char*) p + at + 4, (std::streamsize) len);
            at += 4 + len;
        }
    }
    return path;
}

// Stands in the output buffer before a decode that should fail. A JPEG starts with FF D8, so
// finding AB CD afterwards shows that nothing was written.
std::vector<uint8_t> sentinel() { return { 0xAB, 0xCD }; }

// A keyframe and the deltas after it of a small moving picture, as plain payloads.
std::vector<QueuedFrame> smallStream (int deltas)
{
    ClockedEncoder e;
    for (int i = 0; i <= deltas; ++i)
    {
        // The bars are drawn afresh each time, so frame i differs from plain bars only in pixel i
        // of the top row: the change wanders instead of piling up.
        auto f = colourBars (320, 240);
        f.plane (0)[(size_t) i * 4] ^= 0xFF; // something changes every frame
        // At 10 fps the frames are 100 ms apart, clear of the 85 ms minimum spacing, so none is
        // skipped. With a keyframe due every 30 frames at this rate, only the first is one as long
        // as `deltas` stays below 30.
        e.encode (f, 320, 240, 10, 480000);
    }
    return drainFrames (e.queue);
}

// One keyframe payload from libx264 directly, of a picture `fill` paints, tagged with `space`.
std::vector<uint8_t> keyframeOf (int w, int h, const std::function<void (AVFrame*)>& fill, AVColorSpace space,
                                 const char* crf)
{
    std::vector<uint8_t> payload;
    const AVCodec* x264 = avcodec_find_encoder_by_name ("libx264");
    AVCodecContext* ctx = avcodec_alloc_context3 (x264);
    ctx->width = w;
    ctx->height = h;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = { 1, 10 };
    // The tag only labels the stream and converts nothing; `fill` has to paint samples in the
    // matrix that the test wants decoded.
    ctx->colorspace = space;
    av_opt_set (ctx->priv_data, "preset", "ultrafast", 0);
    // Without this x264 may hold frames back for lookahead, and the single receive call below
    // would find no packet after a single frame.
    av_opt_set (ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set (ctx->priv_data, "crf", crf, 0);
    AVFrame* f = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    if (avcodec_open2 (ctx, x264, nullptr) == 0)
    {
        // Format and size have to be set before av_frame_get_buffer, which works out the plane
        // sizes from them.
        f->format = AV_PIX_FMT_YUV420P;
        f->width = w;
        f->height = h;
        av_frame_get_buffer (f, 0);
        fill (f);
        f->pts = 0;
        if (avcodec_send_frame (ctx, f) == 0 && avcodec_receive_packet (ctx, pkt) == 0)
        {
            // No global-header flag is set on the context, so x264 writes SPS and PPS into the
            // packet itself and the split finds all three parts there.
            h264_payload::AnnexBSplit split;
            h264_payload::splitAnnexB (pkt->data, (size_t) pkt->size, split);
            // Built by hand: the sample may be longer than a sent one may be, and the decoder takes it.
            payload = { (uint8_t) split.sps.size(), (uint8_t) (split.sps.size() >> 8) };
            payload.insert (payload.end(), split.sps.begin(), split.sps.end());
            // The parameter set lengths are two bytes, low byte first, unlike the big-endian
            // four-byte lengths inside the sample.
            payload.push_back ((uint8_t) split.pps.size());
            payload.push_back ((uint8_t) (split.pps.size() >> 8));
            payload.insert (payload.end(), split.pps.begin(), split.pps.end());
            payload.insert (payload.end(), split.sample.begin(), split.sample.end());
        }
    }
    // Reached on failure as well. The payload is then still empty, so a caller sees a failed
    // encode as a payload of size 0.
    av_packet_free (&pkt);
    av_frame_free (&f);
    avcodec_free_context (&ctx);
    return payload;
}

// Pure noise coded losslessly: its picture cannot make a small JPEG.
std::vector<uint8_t> losslessNoiseKeyframe (int w, int h)
{
    return keyframeOf (
        w, h, [] (AVFrame* f) {
            // A fixed seed, so the noise and the size of its payload do not change from run to
            // run.
            std::mt19937 rng (9);
            // Plane 0 is luma at full size, planes 1 and 2 are chroma at half size each way. Rows
            // are found through linesize because they may be padded, and 16 + 0..219 keeps the
            // samples within 16 to 235.
            for (int p = 0; p < 3; ++p)
                for (int y = 0; y < (p == 0 ? f->height : f->height / 2); ++y)
                    for (int x = 0; x < (p == 0 ? f->width : f->width / 2); ++x)
                        f->data[p][y * f->linesize[p] + x] = (uint8_t) (16 + rng() % 220);
        },
        AVCOL_SPC_BT709, "0");
}

// Colour bars turned into video-range YUV with one matrix's coefficients.
void fillBars (AVFrame* f, int swsMatrix)
{
    const auto bars = colourBars (f->width, f->height);
    // Source and target have the same size, so this context changes only the pixel format and the
    // colours.
    SwsContext* s = sws_getContext (f->width, f->height, AV_PIX_FMT_BGR0, f->width, f->height, AV_PIX_FMT_YUV420P,
                                    SWS_BILINEAR, nullptr, nullptr, nullptr);
    const int* m = sws_getCoefficients (swsMatrix);
    // The 1 marks the RGB side as full range and the 0 the YUV side as video range; 1 << 16 is a
    // contrast and saturation of 1.0 in fixed point. Without this call swscale would use its
    // default BT.601 coefficients for every matrix asked for.
    sws_setColorspaceDetails (s, m, 1, m, 0, 0, 1 << 16, 1 << 16);
    const uint8_t* src[1] = { bars.plane (0) };
    sws_scale (s, src, bars.stride, 0, f->height, f->data, f->linesize);
    sws_freeContext (s);
}

std::string probe (const std::string& args, const std::string& path)
{
    // Error output is folded into the result, so when ffprobe fails or cannot be started its
    // message shows up in the text that the failed expectations print.
    return runCommand ("ffprobe -v error " + args + " '" + path + "' 2>&1");
}
} // namespace

TEST (H264Payload, KeyframeHeaderCarriesBothParameterSetsBeforeTheSample)
{
    std::vector<uint8_t> sps (25, 0x67), pps (4, 0x68), sample (10000, 0x11);
    std::vector<uint8_t> out;
    ASSERT_TRUE (h264_payload::buildKeyframePayload (sps, pps, sample.data(), sample.size(), out));
    // 2 length bytes + 25 SPS + 2 length bytes + 4 PPS + 10000 sample = 10033. The PPS length
    // therefore sits at 2 + 25 = 27 and the sample starts at 29 + 4 = 33.
    ASSERT_EQ (out.size(), 10033u);
    EXPECT_EQ (out[0], 0x19);
    EXPECT_EQ (out[1], 0x00);
    EXPECT_EQ (out[27], 0x04);
    EXPECT_EQ (out[28], 0x00);
    h264_payload::KeyframeParts parts;
    ASSERT_TRUE (h264_payload::readKeyframeParts (out.data(), out.size(), parts));
    EXPECT_EQ (parts.spsSize, 25u);
    EXPECT_EQ (parts.ppsSize, 4u);
    EXPECT_EQ (parts.sampleSize, 10000u);
    // The parts point into the payload instead of holding copies, so they are good only as long as
    // that buffer lives and is not changed.
    EXPECT_EQ (parts.sample, out.data() + 33);

    // An oversized SPS and an empty PPS are both refused when building: a decoder needs both sets
    // to start from a keyframe.
    EXPECT_FALSE (h264_payload::buildKeyframePayload (std::vector<uint8_t> (4097, 0x67), pps, sample.data(), 1, out));
    EXPECT_FALSE (h264_payload::buildKeyframePayload (sps, {}, sample.data(), 1, out));
}

TEST (H264Payload, AnnexBBecomesAvccWithParameterSetsTakenOut)
{
    // AUD, SPS and PPS behind 4-byte codes, then two slices behind 3-byte codes, trailing zeros.
    const std::vector<uint8_t> annexB { 0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67, 0x64, 0x00, 0x28, 0xAC,
                                        0, 0, 0, 1, 0x68, 0xEE, 0x3C, 0x80, 0, 0, 1, 0x65, 0x88, 0x84, 0, 0,
                                        1, 0x65, 0x01, 0, 0 };
    h264_payload::AnnexBSplit split;
    h264_payload::splitAnnexB (annexB.data(), annexB.size(), split);
    EXPECT_EQ (split.sps, (std::vector<uint8_t> { 0x67, 0x64, 0x00, 0x28, 0xAC }));
    EXPECT_EQ (split.pps, (std::vector<uint8_t> { 0x68, 0xEE, 0x3C, 0x80 }));
    // The AUD (09) is left out and the two slices get lengths 3 and 2. The zeros at the very end
    // belong to no NAL unit; if they were kept, the second length would be 4.
    EXPECT_EQ (split.sample, (std::vector<uint8_t> { 0, 0, 0, 3, 0x65, 0x88, 0x84, 0, 0, 0, 2, 0x65, 0x01 }));
    EXPECT_TRUE (h264_payload::isWellFormedAvcc (split.sample.data(), split.sample.size()));

    // A delta keeps the parameter sets of the keyframe before it.
    const std::vector<uint8_t> delta { 0, 0, 0, 1, 0x41, 0x9A, 0x02 };
    // The same `split` goes in again. Its sample is replaced rather than added to, while the 5 SPS
    // bytes from the first call stay, since this stream brings none of its own.
    h264_payload::splitAnnexB (delta.data(), delta.size(), split);
    EXPECT_EQ (split.sps.size(), 5u);
    EXPECT_EQ (split.sample, (std::vector<uint8_t> { 0, 0, 0, 3, 0x41, 0x9A, 0x02 }));
}

TEST (H264Payload, AvccLengthsMustTileTheSample)
{
    struct Case
    {
        std::vector<uint8_t> bytes;
        bool ok;
    };
    // Each length plus its 4-byte field must land exactly on the next field or on the end: the
    // second case is (4 + 1) + (4 + 2) = 11 bytes. The case with four FF bytes guards the
    // arithmetic, as that length plus 4 would wrap round to 3 in 32 bits.
    const Case cases[] = {
        { { 0, 0, 0, 1, 0x65 }, true },
        { { 0, 0, 0, 1, 0x65, 0, 0, 0, 2, 0x41, 0x00 }, true },
        { { 0, 0, 0, 2, 0x65 }, false }, // longer than what is left
        { { 0, 0, 0, 0, 0x65 }, false }, // an empty NAL unit
        { { 0, 0, 0, 1, 0x65, 0, 0 }, false }, // a cut length field
        { { 0xFF, 0xFF, 0xFF, 0xFF, 0x65 }, false },
        { { 0, 0, 1 }, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (h264_payload::isWellFormedAvcc (c.bytes.data(), c.bytes.size()), c.ok);
}

TEST (H264TrackEncoder, SessionSizeFollowsTheRequestRoundedUpToEvenAndAtLeast160By120)
{
    const auto bars = colourBars (640, 360);
    struct Case
    {
        int w, h, sw, sh;
    };
    for (const auto& c : { Case { 1001, 563, 1002, 564 }, Case { 100, 100, 160, 120 }, Case { 640, 360, 640, 360 } })
    {
        // A new encoder for every case, so each size is met by a first session and not by a change
        // of size within one.
        ClockedEncoder e;
        e.encode (bars, c.w, c.h, 15, 950000);
        EXPECT_EQ (e.encoder.sessionWidth(), c.sw);
        EXPECT_EQ (e.encoder.sessionHeight(), c.sh);
        const auto frames = drainFrames (e.queue);
        ASSERT_EQ (frames.size(), 1u);
        EXPECT_EQ (frames[0].header.width, c.sw);
        EXPECT_EQ (frames[0].header.height, c.sh);
        EXPECT_TRUE (frames[0].header.flags & stream_protocol::kVideoFlagKeyframe) << "a new session starts with a keyframe";
    }
}

TEST (H264TrackEncoder, FramesFasterThanTheRateAreSkippedBeforeAnyWork)
{
    const auto bars = colourBars (320, 240);
    struct Case
    {
        int fps;
        double gapMs;
        bool accepted;
    };
    // Minimum spacing: 0.85 x 1000 / fps, at least 25 ms.
    for (const auto& c : { Case { 24, 30.0, false }, Case { 24, 36.0, true }, Case { 10, 84.0, false },
                           Case { 10, 86.0, true }, Case { 60, 24.0, false }, Case { 60, 26.0, true } })
    {
        // At 24 fps the limit is 35.4 ms, so 30 is skipped and 36 passes; at 10 fps it is 85 ms.
        // At 60 fps the formula gives 14.2 ms and the floor of 25 ms takes over, so 24 is skipped.
        ClockedEncoder e;
        e.encode (bars, 320, 240, c.fps, 480000, c.gapMs);
        e.encode (bars, 320, 240, c.fps, 480000);
        EXPECT_EQ (drainFrames (e.queue).size(), c.accepted ? 2u : 1u) << c.fps << " fps, " << c.gapMs << " ms";
    }
}

TEST (H264TrackEncoder, KeyframesComeAtThreeSecondsOfFramesAndOnEveryRateChange)
{
    const auto bars = colourBars (320, 240);
    for (const auto& [fps, interval] : { std::pair { 5, 15 }, std::pair { 24, 72 } })
    {
        ClockedEncoder e;
        // Runs one frame past the interval: at 5 fps, frames 0 to 15, where 0 opens the session
        // and 15 is the first periodic keyframe.
        for (int i = 0; i <= interval; ++i)
            e.encode (bars, 320, 240, fps, 480000);
        const auto frames = drainFrames (e.queue);
        ASSERT_EQ (frames.size(), (size_t) interval + 1);
        for (int i = 0; i <= interval; ++i)
            EXPECT_EQ ((frames[(size_t) i].header.flags & 1) != 0, i == 0 || i == interval) << fps << " fps, frame " << i;
    }

    // One to two active tracks: the DAW goes from 15 to 12 fps, and its next frame is a keyframe.
    ClockedEncoder e;
    // The steps are 100 ms because the frame at 12 fps needs a gap of at least 70.8 ms. The usual
    // 66.7 ms step of 15 fps would fall short of that.
    e.encode (bars, 320, 240, 15, 2200000, 100);
    e.encode (bars, 320, 240, 15, 2200000, 100);
    e.encode (bars, 320, 240, 12, 1450000);
    const auto frames = drainFrames (e.queue);
    ASSERT_EQ (frames.size(), 3u);
    EXPECT_EQ (frames[1].header.flags & 1, 0);
    EXPECT_EQ (frames[2].header.flags & 1, 1);
    EXPECT_EQ (frames[2].header.frameSequence, 2) << "sequence numbers run on across sessions";
    EXPECT_EQ (e.encoder.sessionFps(), 12);

    // A forced keyframe is an IDR on the next frame only.
    e.encoder.forceKeyframe = true;
    // The first call uses the request up. If the flag stayed set, the second frame would be a
    // keyframe too.
    e.encode (bars, 320, 240, 12, 1450000);
    e.encode (bars, 320, 240, 12, 1450000);
    const auto more = drainFrames (e.queue);
    ASSERT_EQ (more.size(), 2u);
    EXPECT_EQ (more[0].header.flags & 1, 1);
    EXPECT_EQ (more[1].header.flags & 1, 0);
}

TEST (H264TrackEncoder, FragmentFlagsFollowTheMediaKey)
{
    const auto bars = colourBars (640, 360);
    ClockedEncoder e (3);
    stream_protocol::e2ee::MediaKey key {};
    key.fill (7);
    e.encoder.setEncryptionKey (key.data());
    e.encode (bars, 640, 360, 24, 1400000);
    e.encode (bars, 640, 360, 24, 1400000);
    // A null key switches back to plain payloads within the same session; the frame that follows
    // is still a delta.
    e.encoder.setEncryptionKey (nullptr);
    e.encode (bars, 640, 360, 24, 1400000);
    e.encoder.forceKeyframe = true;
    e.encode (bars, 640, 360, 24, 1400000);

    // Looks at the raw fragments instead of whole frames, since the flags are checked here at
    // their place on the wire: byte 5 holds the flags and byte 6 the fragment index.
    std::deque<OutboundQueue::Fragment> all;
    e.queue.pop (all, 1000);
    std::vector<int> flagsPerFrame;
    for (const auto& [track, bytes] : all)
    {
        EXPECT_EQ (track, 3);
        if (bytes[6] == 0) // first fragment of a frame
            flagsPerFrame.push_back (bytes[5]);
    }
    // Bit 0 is keyframe and bit 1 encrypted: an enciphered keyframe, an enciphered delta, a plain
    // delta, and a plain forced keyframe. The third value shows that dropping the key does not
    // bring on a keyframe by itself.
    EXPECT_EQ (flagsPerFrame, (std::vector<int> { 0x03, 0x02, 0x00, 0x01 }));
}

TEST (VideoRoundTrip, ColourBarsSurviveEncodeDecodeAndJpegWithAndWithoutAKey)
{
    const auto bars = colourBars (1920, 1080);
    for (const bool keyed : { false, true })
    {
        SCOPED_TRACE (keyed ? "enciphered" : "plain");
        ClockedEncoder e;
        stream_protocol::e2ee::MediaKey key {};
        key.fill (0x5A);
        if (keyed)
            e.encoder.setEncryptionKey (key.data());
        for (int i = 0; i < 3; ++i)
            e.encode (bars, 1920, 1080, 15, 2200000);
        // The decoder's lambda refers to this variable, so it is declared first and outlives the
        // decoder.
        double clock = 0;
        MacVideoDecoder decoder ([&] { return clock; });
        int decoded = 0;
        for (const auto& f : drainFrames (e.queue))
        {
            std::vector<uint8_t> plain = f.data;
            const bool keyframe = f.header.flags & 1;
            if (keyed)
            {
                ASSERT_TRUE (f.header.flags & stream_protocol::kVideoFlagEncrypted);
                // Track 2 is the default of ClockedEncoder. The other values come from the header
                // that travelled with the payload, just as a receiver would have them.
                ASSERT_TRUE (stream_protocol::e2ee::decryptVideoPayload (key, 2, keyframe, f.header.frameSequence,
                                                                         f.header.width, f.header.timestampMs,
                                                                         f.data.data(), f.data.size(), plain));
            }
            // 100 ms per frame keeps the two deltas clear of the 55 ms thinning, so all three
            // frames must give a picture.
            clock += 100;
            std::vector<uint8_t> jpeg;
            int w = 0, h = 0;
            ASSERT_TRUE (decoder.decodeH264Frame (keyframe, plain.data(), plain.size(), jpeg, w, h));
            ++decoded;
            EXPECT_EQ (w, 1920);
            EXPECT_EQ (h, 1080);
            RgbImage img;
            ASSERT_TRUE (decodeJpeg (jpeg, img));
            EXPECT_EQ (img.width, 1920);
            EXPECT_LE (worstBarError (img), 8);
            if (! keyed && decoded == 1)
            {
                // Leaves the first plain picture in the temporary directory. The name is fixed, so
                // a later run overwrites it.
                std::ofstream (::testing::TempDir() + "tovel-bars.jpg", std::ios::binary)
                    .write ((const char*) jpeg.data(), (std::streamsize) jpeg.size());
            }
        }
        EXPECT_EQ (decoded, 3);
    }
}

TEST (MacVideoDecoder, PicturesWithoutColourInformationCountAsBt709)
{
    struct Case
    {
        const char* what;
        int matrix;
        AVColorSpace tag;
    };
    // The first two cases hold the same samples and differ only in the tag, so a missing tag must
    // be read as BT.709. The third shows that a BT.601 tag is followed and not overruled by that
    // default.
    for (const auto& c : { Case { "no colour information", SWS_CS_ITU709, AVCOL_SPC_UNSPECIFIED },
                           Case { "BT.709", SWS_CS_ITU709, AVCOL_SPC_BT709 },
                           Case { "BT.601", SWS_CS_ITU601, AVCOL_SPC_BT470BG } })
    {
        // A low crf keeps the coding loss small, so an error beyond the tolerance points to the
        // colour matrix and not to compression.
        const auto key = keyframeOf (
            640, 360, [&] (AVFrame* f) { fillBars (f, c.matrix); }, c.tag, "10");
        MacVideoDecoder decoder;
        std::vector<uint8_t> jpeg;
        int w = 0, h = 0;
        ASSERT_TRUE (decoder.decodeH264Frame (true, key.data(), key.size(), jpeg, w, h)) << c.what;
        RgbImage img;
        ASSERT_TRUE (decodeJpeg (jpeg, img));
        EXPECT_LE (worstBarError (img), 8) << c.what;
    }
}

TEST (JpegPicture, VideoRangeBt709BecomesFullRangeBt601)
{
    struct Case
    {
        YuvPicture kind;
        std::array<int, 3> in, out;
    };
    YuvPicture v709, f601, v601;
    v709.bt709 = true;
    v709.fullRange = false;
    f601.bt709 = false;
    f601.fullRange = true;
    v601.bt709 = false;
    v601.fullRange = false;
    // Values are Y, Cb, Cr. Video range is stretched by 255/219 for luma and 255/224 for chroma:
    // in the last case (81 - 16) x 255 / 219 is 75.7, and (90 - 128) x 255 / 224 + 128 is 84.7.
    // The tolerance of 1 below leaves room for rounding.
    const Case cases[] = {
        { v709, { 16, 128, 128 }, { 0, 128, 128 } }, // black
        { v709, { 235, 128, 128 }, { 255, 128, 128 } }, // white
        // BT.709 video-range red (Y 63, Cb 102, Cr 240) is JFIF (76, 85, 255).
        { v709, { 63, 102, 240 }, { 76, 85, 255 } },
        // BT.709 green (173, 42, 26) is JFIF (150, 44, 21).
        { v709, { 173, 42, 26 }, { 150, 44, 21 } },
        { f601, { 76, 85, 255 }, { 76, 85, 255 } }, // already JFIF
        { v601, { 81, 90, 240 }, { 76, 84, 255 } }, // range only
    };
    for (const auto& c : cases)
    {
        uint8_t y = 0, cb = 0, cr = 0;
        JpegPictureWriter::convertSample (c.kind, (uint8_t) c.in[0], (uint8_t) c.in[1], (uint8_t) c.in[2], y, cb, cr);
        EXPECT_NEAR (y, c.out[0], 1) << c.in[0] << "," << c.in[1] << "," << c.in[2];
        EXPECT_NEAR (cb, c.out[1], 1);
        EXPECT_NEAR (cr, c.out[2], 1);
    }
}

TEST (MacVideoDecoder, MalformedPayloadsAreRefusedWithTheOutputUntouched)
{
    const auto stream = smallStream (1);
    ASSERT_EQ (stream.size(), 2u);
    const auto& key = stream[0].data;
    h264_payload::KeyframeParts parts;
    ASSERT_TRUE (h264_payload::readKeyframeParts (key.data(), key.size(), parts));
    // All the damage below is aimed with these two sizes: SPS length at 0, SPS at 2, PPS length at
    // s + 2, PPS at s + 4, sample at s + p + 4.
    const size_t s = parts.spsSize, p = parts.ppsSize;

    // Takes the payload by value, so `key` stays whole for the other cases.
    auto withSpsLength = [] (std::vector<uint8_t> b, size_t n) {
        b[0] = (uint8_t) n;
        b[1] = (uint8_t) (n >> 8);
        return b;
    };
    std::vector<uint8_t> spsSaysHundred (90, 0);
    spsSaysHundred[0] = 100;
    // Cut right after the SPS, then given a PPS length of 0 and a few bytes in the place of a
    // sample.
    std::vector<uint8_t> noPps (key.begin(), key.begin() + (long) (s + 2));
    noPps.insert (noPps.end(), { 0, 0, 0x65, 0x88, 0x84, 0x00, 0x10 });
    std::vector<uint8_t> headerOnly (key.begin(), key.begin() + (long) (s + p + 4));
    std::vector<uint8_t> fourByteSample = headerOnly;
    fourByteSample.insert (fourByteSample.end(), { 0, 0, 0, 0 });
    std::vector<uint8_t> badLengths = key;
    // This is the high byte of a big-endian length, so the claim grows to about two thousand
    // million bytes.
    badLengths[s + p + 4] = 0x7F; // the first NAL unit claims far more than there is
    std::vector<uint8_t> garbage = headerOnly;
    std::mt19937 rng (5);
    // The length says 0x0FFC = 4092 and exactly that many bytes follow, so the lengths tile the
    // sample. Checking the layout cannot catch this one; decoding has to fail.
    garbage.insert (garbage.end(), { 0, 0, 0x0F, 0xFC });
    for (int i = 0; i < 0x0FFC; ++i)
        garbage.push_back ((uint8_t) rng());
    // Only the length is changed, so the SPS bytes after the first two are then read as the PPS
    // length and whatever follows it.
    std::vector<uint8_t> badSps = withSpsLength (key, 2); // too short to describe a stream

    struct Case
    {
        const char* what;
        bool keyframe;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        { "short", true, { 0, 1, 0 } },
        { "SPS length past the end", true, spsSaysHundred },
        { "SPS length 0", true, withSpsLength (key, 0) },
        { "PPS length 0", true, noPps },
        { "nothing after the parameter sets", true, headerOnly },
        { "four-byte sample", true, fourByteSample },
        { "sample lengths past the end", true, badLengths },
        { "garbage after valid parameter sets", true, garbage },
        { "wrong parameter sets", true, badSps },
        { "delta before any keyframe", false, stream[1].data },
    };
    for (const auto& c : cases)
    {
        // A decoder per case, so no session from an earlier case can help or hinder the next.
        MacVideoDecoder decoder;
        auto out = sentinel();
        int w = -1, h = -1;
        EXPECT_FALSE (decoder.decodeH264Frame (c.keyframe, c.bytes.data(), c.bytes.size(), out, w, h)) << c.what;
        EXPECT_EQ (out, sentinel()) << c.what;
    }
}

TEST (MacVideoDecoder, KeyframeStateAndDeltaThinning)
{
    const auto stream = smallStream (4);
    ASSERT_EQ (stream.size(), 5u);
    double clock = 1000;
    MacVideoDecoder decoder ([&] { return clock; });
    std::vector<uint8_t> jpeg;
    int w = 0, h = 0;
    auto decode = [&] (const QueuedFrame& f) {
        return decoder.decodeH264Frame (f.header.flags & 1, f.data.data(), f.data.size(), jpeg, w, h);
    };

    std::vector<uint8_t> spsSaysHundred (90, 0);
    spsSaysHundred[0] = 100;
    EXPECT_FALSE (decoder.decodeH264Frame (true, spsSaysHundred.data(), spsSaysHundred.size(), jpeg, w, h));
    EXPECT_TRUE (decoder.needsKeyframe()) << "a refused header changes nothing";
    // A well-formed delta, refused only because no keyframe has built a session yet.
    EXPECT_FALSE (decode (stream[1]));
    EXPECT_TRUE (decoder.needsKeyframe());

    ASSERT_TRUE (decode (stream[0]));
    EXPECT_FALSE (decoder.needsKeyframe());
    EXPECT_EQ (w, 320);
    EXPECT_EQ (h, 240);
    EXPECT_FALSE (decoder.decodeH264Frame (true, spsSaysHundred.data(), spsSaysHundred.size(), jpeg, w, h));
    EXPECT_FALSE (decoder.needsKeyframe()) << "a refused header leaves the session alone";

    // The clock stood at 1000 for the keyframe. The first delta comes at 1100 and is shown; the
    // next comes at 1130, only 30 ms later, and gives no picture.
    clock += 100;
    EXPECT_TRUE (decode (stream[1]));
    clock += 30;
    EXPECT_FALSE (decode (stream[2])) << "delta pictures at most one per 55 ms";
    clock += 30;
    EXPECT_TRUE (decode (stream[0])) << "keyframes are never thinned";

    decoder.reset();
    EXPECT_TRUE (decoder.needsKeyframe());
    // Moves well past the thinning gap, so the refusal that follows can only come from the missing
    // session.
    clock += 100;
    EXPECT_FALSE (decode (stream[1]));
    EXPECT_TRUE (decode (stream[0]));
    EXPECT_FALSE (decoder.needsKeyframe());

    // A keyframe whose sample is too short still builds the session from its parameter sets.
    MacVideoDecoder fresh;
    h264_payload::KeyframeParts parts;
    ASSERT_TRUE (h264_payload::readKeyframeParts (stream[0].data.data(), stream[0].data.size(), parts));
    // The 8 is the 4 bytes of the two header lengths plus 4 bytes of sample: a lone length field
    // with no NAL unit behind it. A false result therefore does not by itself mean that a keyframe
    // is needed.
    std::vector<uint8_t> shortSample (stream[0].data.begin(), stream[0].data.begin() + (long) (parts.spsSize + parts.ppsSize + 8));
    EXPECT_FALSE (fresh.decodeH264Frame (true, shortSample.data(), shortSample.size(), jpeg, w, h));
    EXPECT_FALSE (fresh.needsKeyframe());
}

// A malformed sample is a decode failure: the session goes, so the receiver asks for a keyframe
// instead of keeping a stale picture.
TEST (MacVideoDecoder, SampleLengthsThatDoNotTileCostTheSession)
{
    const auto stream = smallStream (2);
    ASSERT_EQ (stream.size(), 3u);
    const auto& key = stream[0].data;
    const auto& delta = stream[1].data;
    h264_payload::KeyframeParts parts;
    ASSERT_TRUE (h264_payload::readKeyframeParts (key.data(), key.size(), parts));
    // Offset of the first length field inside the keyframe payload. A delta has no parameter set
    // header, so its first length is at 0.
    const size_t keySample = parts.spsSize + parts.ppsSize + 4;

    // Writes `n` as four big-endian bytes over the length field at `at`, in a copy of the payload.
    auto withLength = [] (std::vector<uint8_t> b, size_t at, size_t n) {
        for (int i = 0; i < 4; ++i)
            b[at + (size_t) i] = (uint8_t) (n >> (24 - 8 * i));
        return b;
    };
    auto grown = [] (std::vector<uint8_t> b, std::initializer_list<uint8_t> tail) {
        b.insert (b.end(), tail);
        return b;
    };
    struct Case
    {
        const char* what;
        bool keyframe;
        std::vector<uint8_t> bytes;
    };
    // The room behind the first length field of a delta is its size - 4, so size - 3 overshoots by
    // a single byte. In the third and fourth cases one NAL unit is fine and the other is not: one
    // bad length spoils the whole sample.
    const Case cases[] = {
        { "delta, first length past the end", false, withLength (delta, 0, 0x7F000000) },
        { "delta, first length one past the end", false, withLength (delta, 0, delta.size() - 3) },
        { "delta, first length 0", false, grown ({ 0, 0, 0, 0 }, { 0, 0, 0, 1, 0x41 }) },
        { "delta, a trailing length past the end", false, grown (delta, { 0, 0, 0, 9, 0x41 }) },
        { "delta, a trailing partial length", false, grown (delta, { 0, 0 }) },
        { "keyframe, first length past the end", true, withLength (key, keySample, key.size()) },
    };
    for (const auto& c : cases)
    {
        MacVideoDecoder decoder;
        std::vector<uint8_t> jpeg;
        int w = 0, h = 0;
        // A good keyframe first, so there is a session to lose.
        ASSERT_TRUE (decoder.decodeH264Frame (true, key.data(), key.size(), jpeg, w, h)) << c.what;
        ASSERT_FALSE (decoder.needsKeyframe()) << c.what;

        auto out = sentinel();
        EXPECT_FALSE (decoder.decodeH264Frame (c.keyframe, c.bytes.data(), c.bytes.size(), out, w, h)) << c.what;
        EXPECT_EQ (out, sentinel()) << c.what;
        // A false result alone could also come from a thinned delta; this is the check that shows
        // the session has gone.
        EXPECT_TRUE (decoder.needsKeyframe()) << c.what;
        EXPECT_FALSE (decoder.decodeH264Frame (false, stream[2].data.data(), stream[2].data.size(), out, w, h))
            << c.what << ": deltas wait for the next keyframe";
        // The same decoder recovers with the unharmed keyframe, so no reset() is needed after a
        // failure.
        EXPECT_TRUE (decoder.decodeH264Frame (true, key.data(), key.size(), out, w, h)) << c.what;
        EXPECT_FALSE (decoder.needsKeyframe()) << c.what;
    }
}

TEST (MacVideoDecoder, AJpegOverOneMebibyteIsNotDeliveredButTheSizeIs)
{
    const auto key = losslessNoiseKeyframe (2560, 1440);
    // Makes sure the noise came out as large as the test relies on. An encode that failed would
    // give size 0 and stop here.
    ASSERT_GT (key.size(), 1000000u);
    MacVideoDecoder decoder;
    auto out = sentinel();
    int w = 0, h = 0;
    EXPECT_FALSE (decoder.decodeH264Frame (true, key.data(), key.size(), out, w, h));
    EXPECT_EQ (out, sentinel());
    // Width and height are filled in although the call returned false, so a receiver can learn the
    // size of a picture it does not get.
    EXPECT_EQ (w, 2560);
    EXPECT_EQ (h, 1440);
    EXPECT_FALSE (decoder.needsKeyframe()) << "the picture decoded; only its JPEG was too large";
}

TEST (MacVideoDecoder, FuzzedPayloadsNeverCrashAndNeverHalfWrite)
{
    const auto stream = smallStream (3);
    // The fixed seed makes every run use the same 3000 payloads, so a failure can be repeated.
    std::mt19937 rng (23);
    // One decoder for all rounds: whatever state a damaged payload leaves behind meets the next
    // one.
    MacVideoDecoder decoder;
    for (int i = 0; i < 3000; ++i)
    {
        const auto& f = stream[(size_t) rng() % stream.size()];
        auto bytes = f.data;
        switch (rng() % 4)
        {
            case 0: // flip a few bytes anywhere, the headers included
                // The bound is drawn again on every pass, so short runs are the likelier ones. The
                // mask is 1 to 255 and never 0, so every hit changes its byte.
                for (int k = 0; k < 1 + (int) (rng() % 4); ++k)
                    bytes[rng() % bytes.size()] ^= (uint8_t) (1 + rng() % 255);
                break;
            case 1:
                // The remainder is always below the old size, so the payload really gets shorter,
                // and it may end up empty.
                bytes.resize (rng() % bytes.size());
                break;
            case 2:
                for (int k = 0; k < (int) (rng() % 64); ++k)
                    bytes.push_back ((uint8_t) rng());
                break;
            default: // a length field at a random place made huge or small
            {
                const size_t at = rng() % bytes.size();
                bytes[at] = (uint8_t) (rng() % 2 ? 0xFF : 0x00);
                break;
            }
        }
        auto out = sentinel();
        int w = 0, h = 0;
        // Seven times in eight the frame keeps its true kind. Otherwise the flag is a coin toss,
        // which also sends deltas down the keyframe path and keyframes down the delta path.
        const bool keyframe = rng() % 8 != 0 ? (f.header.flags & 1) != 0 : (rng() % 2) == 0;
        if (! decoder.decodeH264Frame (keyframe, bytes.data(), bytes.size(), out, w, h))
            ASSERT_EQ (out, sentinel());
        else
            ASSERT_GT (out.size(), 100u);
        if (i % 50 == 0) // real frames in between keep a session alive to be hit
            decoder.decodeH264Frame (true, stream[0].data.data(), stream[0].data.size(), out, w, h);
    }
}

TEST (H264Stream, FfprobeSeesHighProfileNoBFramesBt709TvRangeAndKeyframesWithinThreeSeconds)
{
    ClockedEncoder e;
    for (int i = 0; i < 100; ++i) // 6.7 s at 15 fps of a picture that moves
    {
        // A grey square of 64 x 64 pixels in rows 500 to 563 moves 16 pixels to the right per
        // frame. The stride counts bytes, so the row is found before the cast to 32-bit pixels.
        // The last frame reaches column 99 x 16 + 63 = 1647, short of the wrap at 1920.
        auto f = colourBars (1920, 1080);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                reinterpret_cast<uint32_t*> (f.plane (0) + (size_t) (y + 500) * (size_t) f.stride[0])[(i * 16 + x) % 1920] = 0x808080;
        e.encode (f, 1920, 1080, 15, 2200000);
    }
    const auto frames = drainFrames (e.queue);
    ASSERT_EQ (frames.size(), 100u);
    const auto path = writeAnnexB (frames, "tovel-probe");
    // This output format gives plain key=value lines without section marks, so each expectation
    // can look for its text wherever it stands.
    const auto stream = probe ("-select_streams v -show_entries stream=profile,has_b_frames,color_range,color_space,color_transfer,color_primaries,width,height -of default=nw=1", path);
    EXPECT_NE (stream.find ("profile=High"), std::string::npos) << stream;
    EXPECT_NE (stream.find ("has_b_frames=0"), std::string::npos) << stream;
    EXPECT_NE (stream.find ("color_range=tv"), std::string::npos) << stream;
    EXPECT_NE (stream.find ("color_space=bt709"), std::string::npos) << stream;
    EXPECT_NE (stream.find ("color_primaries=bt709"), std::string::npos) << stream;
    EXPECT_NE (stream.find ("width=1920"), std::string::npos) << stream;

    // Frame types in decode order: keyframes no more than 45 frames (3 s at 15 fps) apart, no B.
    const auto types = probe ("-select_streams v -show_entries frame=pict_type,key_frame -of csv=p=0", path);
    std::vector<int> keyAt;
    int index = 0;
    for (size_t at = 0; at < types.size();)
    {
        const size_t end = types.find ('\n', at);
        // For a last line without a newline `end` is npos, and substr stops at the end of the
        // text; the step at the bottom of the loop then ends it.
        const auto line = types.substr (at, end - at);
        if (! line.empty())
        {
            EXPECT_EQ (line.find ('B'), std::string::npos) << line;
            if (line[0] == '1')
                keyAt.push_back (index);
            ++index;
        }
        at = end == std::string::npos ? types.size() : end + 1;
    }
    // Every non-empty line is counted, so error text mixed into the output would throw this off as
    // well as a lost frame.
    EXPECT_EQ (index, 100);
    // An interval of 45 in 100 frames puts keyframes at 0, 45 and 90.
    ASSERT_GE (keyAt.size(), 3u);
    EXPECT_EQ (keyAt[0], 0);
    for (size_t k = 1; k < keyAt.size(); ++k)
        EXPECT_LE (keyAt[k] - keyAt[k - 1], 45);
    // The loop compares only neighbours, so the stretch after the last keyframe is checked apart.
    EXPECT_LE (100 - keyAt.back(), 45);
    std::remove (path.c_str());
}

TEST (H264Stream, ABusy1080pScreenKeepsEveryFrameWithinTheFrameLimit)
{
    // With a buffer of a second at 1.5 x 2.2 Mbit/s a keyframe of this could reach 412,500 bytes.
    ClockedEncoder e;
    size_t largest = 0;
    int keyframes = 0, frames = 0;
    for (int i = 0; i < 12; ++i)
    {
        // Forces frames 0, 4 and 8, which makes the three keyframes expected below; twelve frames
        // are too few for the periodic one at 45.
        if (i % 4 == 0)
            e.encoder.forceKeyframe = true;
        e.encode (busyPicture (1920, 1080, (uint32_t) i), 1920, 1080, 15, 2200000);
        // Drained after each encode, so frames do not pile up in the queue while the test runs.
        for (const auto& f : drainFrames (e.queue))
        {
            ++frames;
            keyframes += f.header.flags & 1;
            largest = std::max (largest, f.data.size());
        }
    }
    EXPECT_EQ (frames, 12) << "no frame lost to the fragment limit";
    EXPECT_EQ (keyframes, 3);
    EXPECT_LE (largest, stream_protocol::kMaxVideoFrameSendBytes);
    // The getter counts bits, hence the 8: at most 2,027,520 bits, against the 3,300,000 of a full
    // second at 1.5 x 2.2 Mbit/s. Rate control lets no frame take more than the buffer holds, so
    // this size is what bounds a keyframe.
    EXPECT_LE (e.encoder.sessionBufferBits(), 253440 * 8);
}
