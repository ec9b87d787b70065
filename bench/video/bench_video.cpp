// Studio video per 1080p frame, beside ffmpeg doing the same work in the same run:
// - capture of a changing window on Xvfb plus libx264 encoding (our X11 stream and track
//   encoder) against `ffmpeg -f x11grab ... -c:v libx264` with the same x264 settings and threads;
// - decoding of one 1080p stream plus JPEG (our decoder) against ffmpeg decoding it to JPEG with
//   the same threads, and our JPEG step alone against `cjpeg -quality 88`.
// CPU (all threads of the process, or of ffmpeg) and wall time per frame, and their ratios
// (ours / peer, target at most 1.2); grab_ms is the window read's share of ours. ffmpeg's
// start-up is taken out by a one-frame run.
#include <benchmark/benchmark.h> // before Xlib, whose macros would break it

#include "XTestDisplay.h"

#include <H264Payload.h>
#include <H264TrackEncoder.h>
#include <JpegPicture.h>
#include <MacVideoDecoder.h>
#include <X11ScreenCapture.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

using namespace video_test;

namespace {
constexpr int frames = 120;
constexpr int threads = 4; // the encoder's and decoder's bound

// User plus system time in seconds. For the process itself it covers all threads; for children it
// covers only those that have ended and been waited for.
double cpuSeconds (int who)
{
    rusage u {};
    getrusage (who, &u);
    return (double) u.ru_utime.tv_sec + 1e-6 * (double) u.ru_utime.tv_usec + (double) u.ru_stime.tv_sec
           + 1e-6 * (double) u.ru_stime.tv_usec;
}

// A monotonic clock with an arbitrary starting point, so only the difference between two readings
// means anything.
double wallSeconds()
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Cost
{
    double cpu = 0, wall = 0;
};

// One shell command's CPU (its children) and wall time.
Cost runPeer (const std::string& command)
{
    // std::system waits for the shell, which has waited for its program, so the CPU of both is in
    // the children's total by the second reading.
    const double c0 = cpuSeconds (RUSAGE_CHILDREN), w0 = wallSeconds();
    const int rc = std::system (command.c_str());
    Cost c { cpuSeconds (RUSAGE_CHILDREN) - c0, wallSeconds() - w0 };
    // A failed command, including one that is not installed, is marked with -1, which no real cost
    // can be.
    if (rc != 0)
        c.cpu = c.wall = -1;
    return c;
}

// The peer per frame: an n-frame run less a one-frame run (process start, probing).
Cost peerPerFrame (const std::string& nFrames, const std::string& oneFrame, int n)
{
    // Start-up and the first frame are in both runs, so the difference covers n - 1 frames. If 120
    // frames take 2.51 s and one takes 0.13 s, that is 2.38 / 119 = 0.02 s per frame. n must be
    // above 1.
    const Cost a = runPeer (nFrames), b = runPeer (oneFrame);
    if (a.cpu < 0 || b.cpu < 0)
        return { -1, -1 };
    return { (a.cpu - b.cpu) / (n - 1), (a.wall - b.wall) / (n - 1) };
}

void report (benchmark::State& state, const Cost& ours, const Cost& peer)
{
    state.counters["ours_cpu_ms"] = ours.cpu * 1e3;
    state.counters["peer_cpu_ms"] = peer.cpu * 1e3;
    // A peer cost of zero or below gives a ratio of 0 instead of a division; a failed peer then
    // also marks the run as an error.
    state.counters["cpu_ratio"] = peer.cpu > 0 ? ours.cpu / peer.cpu : 0;
    state.counters["ours_wall_ms"] = ours.wall * 1e3;
    state.counters["peer_wall_ms"] = peer.wall * 1e3;
    state.counters["wall_ratio"] = peer.wall > 0 ? ours.wall / peer.wall : 0;
    if (peer.cpu < 0)
        state.SkipWithError ("the peer program failed (is ffmpeg installed?)");
}

// A window whose content keeps changing: a block moving over the bars.
struct ChangingWindow
{
    // Holds a reference to the client, which must outlive the window. The thread starts in the
    // constructor body, when the other members are already set up.
    explicit ChangingWindow (XTestClient& c) : client (c)
    {
        // The window carries this process's id, the same id that the capture stream is given.
        win = client.makeWindow (0, 0, 1920, 1080, (long) getpid(), "TovelHost");
        changer = std::thread ([this] {
            // The thread opens its own connection, so it shares no Xlib connection with the client
            // on the main thread.
            Display* d = XOpenDisplay (nullptr);
            GC gc = XCreateGC (d, win, 0, nullptr);
            for (int i = 0; running; ++i)
            {
                // Clears the previous block before the next one is drawn. In the first round x is
                // -24, partly outside the window, which X simply clips.
                XClearArea (d, win, ((i - 1) * 24) % 1700, 200, 220, 220, False);
                XSetForeground (d, gc, (unsigned long) (i * 2654435761u) & 0xFFFFFF);
                // The left edge stays below 1700, so the block ends at 1919 at most and fits the
                // 1920 pixels.
                XFillRectangle (d, win, gc, (i * 24) % 1700, 200, 220, 220);
                XFlush (d);
                std::this_thread::sleep_for (std::chrono::milliseconds (4));
            }
            XFreeGC (d, gc);
            XCloseDisplay (d);
        });
    }
    ~ChangingWindow()
    {
        // The flag ends the loop, and the join must follow before the members the thread uses are
        // destroyed.
        running = false;
        changer.join();
    }
    XTestClient& client;
    Window win = 0;
    std::atomic<bool> running { true };
    std::thread changer;
};

// The peer's encoder settings: a keyframe at least every three seconds (45 frames at 15 fps), and
// a rate buffer the size of our encoder's largest frame, converted from bytes to kilobits. A limit
// of 100000 bytes would give 800k.
std::string x264Options (int fps)
{
    return " -c:v libx264 -preset veryfast -tune zerolatency -profile:v high -coder cabac -bf 0 -g "
           + std::to_string (3 * fps) + " -b:v 2200k -maxrate 3300k -bufsize "
           + std::to_string (H264TrackEncoder::maxFrameBytes * 8 / 1000)
           + "k -threads " + std::to_string (threads)
           + " -forced-idr 1 -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv";
}
} // namespace

static void BM_CaptureEncode1080p (benchmark::State& state)
{
    quietCodecLog();
    XvfbDisplay xvfb (1920, 1080);
    XTestClient client;
    if (! xvfb.running() || ! client.ok())
    {
        state.SkipWithError ("no Xvfb");
        return;
    }
    for (auto _ : state)
    {
        Cost ours, peer;
        {
            // Each half has its own changing window, closed before the other half begins. The
            // drawing thread belongs to this process, so its CPU counts in our figure and not in
            // the children's.
            ChangingWindow window (client);
            x11_screen::ScreenStream stream ({ { 0, 0, 0, 1920, 1080 }, (int) getpid(), 15 }, {});
            if (! stream.connect())
            {
                state.SkipWithError ("no capture");
                return;
            }
            stream.refreshWindows();
            OutboundQueue queue;
            H264TrackEncoder encoder (2, &queue);
            double clock = 1000;
            // The encoder reads a simulated clock that advances 66.7 ms per frame, so it sees a
            // steady 15 fps while the loop runs as fast as it can.
            encoder.clockMs = [&] { return clock; };
            std::deque<OutboundQueue::Fragment> sink;
            double grabWall = 0;
            const double c0 = cpuSeconds (RUSAGE_SELF), w0 = wallSeconds();
            for (int i = 0; i < frames; ++i)
            {
                bool dirty = false;
                const double g0 = wallSeconds();
                auto frame = stream.grabFrame (dirty);
                grabWall += wallSeconds() - g0;
                // A dirty grab means the window information is read again before the next one;
                // that cost is in our total but not in grab_ms.
                if (dirty)
                    stream.refreshWindows();
                encoder.encodePixelBuffer (frame.get(), 1920, 1080, 15, 2200000);
                clock += 1000.0 / 15;
                sink.clear();
                // Emptied after each frame, so encoded data does not pile up in the queue over the
                // run.
                queue.pop (sink, 1u << 20);
            }
            ours = { (cpuSeconds (RUSAGE_SELF) - c0) / frames, (wallSeconds() - w0) / frames };
            state.counters["grab_ms"] = grabWall * 1e3 / frames;
        }
        {
            ChangingWindow window (client);
            auto command = [&] (int n) {
                // The high input rate keeps ffmpeg from waiting between grabs, and setpts then
                // restamps frame N to N/15 s, so its encoder also sees 15 fps. The null output
                // throws the result away.
                return "ffmpeg -nostdin -hide_banner -loglevel error -f x11grab -draw_mouse 1 -framerate 1000 -video_size 1920x1080 -i "
                       + xvfb.displayName() + "+0,0 -frames:v " + std::to_string (n)
                       + " -vf setpts=N/15/TB -r 15 -pix_fmt yuv420p" + x264Options (15) + " -f null -";
            };
            peer = peerPerFrame (command (frames), command (1), frames);
        }
        report (state, ours, peer);
    }
}
BENCHMARK (BM_CaptureEncode1080p)->Iterations (1)->Unit (benchmark::kMillisecond);

static void BM_DecodeJpeg1080p (benchmark::State& state)
{
    quietCodecLog();
    // One 1080p stream of a moving picture, as payloads and as an Annex-B file for ffmpeg.
    OutboundQueue queue;
    H264TrackEncoder encoder (2, &queue);
    double clock = 1000;
    encoder.clockMs = [&] { return clock; };
    std::vector<std::pair<bool, std::vector<uint8_t>>> payloads;
    // The process id keeps runs at the same time from sharing a file.
    const std::string path = "/tmp/tovel-bench-video-" + std::to_string (getpid()) + ".h264";
    {
        // The stream lives in this inner scope, so the file is flushed and closed before ffmpeg
        // opens it.
        std::ofstream file (path, std::ios::binary);
        const uint8_t code[4] = { 0, 0, 0, 1 };
        for (int i = 0; i < frames; ++i)
        {
            auto f = colourBars (1920, 1080);
            // Draws a 220 by 220 block that moves 24 pixels per frame and wraps at the right edge,
            // so frame 80 starts at column 0 again. The stride is in bytes, so the row offset is
            // added before the cast to pixels.
            for (int y = 200; y < 420; ++y)
                for (int x = 0; x < 220; ++x)
                    reinterpret_cast<uint32_t*> (f.plane (0) + (size_t) y * (size_t) f.stride[0])[(i * 24 + x) % 1920] = (uint32_t) (i * 2654435761u + (uint32_t) x * 40503u) & 0xFFFFFF;
            encoder.encodePixelBuffer (&f, 1920, 1080, 15, 2200000);
            clock += 1000.0 / 15;
            std::deque<OutboundQueue::Fragment> out;
            queue.pop (out, 1u << 20);
            std::vector<uint8_t> payload;
            bool key = false;
            for (const auto& [t, b] : out)
            {
                // The fragments are joined in queue order without their first 24 bytes; bit 0 of
                // byte 5 tells whether the frame is a keyframe.
                key = (b[5] & 1) != 0;
                payload.insert (payload.end(), b.begin() + 24, b.end());
            }
            const uint8_t* p = payload.data();
            size_t n = payload.size();
            // A keyframe's payload carries the parameter sets ahead of the sample. In an Annex-B
            // stream they are units of their own and must come before the picture that uses them.
            if (key)
            {
                h264_payload::KeyframeParts parts;
                h264_payload::readKeyframeParts (p, n, parts);
                file.write ((const char*) code, 4);
                file.write ((const char*) parts.sps, (std::streamsize) parts.spsSize);
                file.write ((const char*) code, 4);
                file.write ((const char*) parts.pps, (std::streamsize) parts.ppsSize);
                p = parts.sample;
                n = parts.sampleSize;
            }
            for (size_t at = 0; at + 4 <= n;)
            {
                // Each unit has a four-byte big-endian length, which the file replaces with a
                // start code. The bytes 0, 0, 1, 2 mean 258, so the next unit begins 262 bytes
                // further on.
                const size_t len = ((size_t) p[at] << 24) | ((size_t) p[at + 1] << 16) | ((size_t) p[at + 2] << 8) | p[at + 3];
                file.write ((const char*) code, 4);
                file.write ((const char*) p + at + 4, (std::streamsize) len);
                at += 4 + len;
            }
            // Our decoder gets the payload whole. The move comes last because p and the keyframe
            // parts may point into it.
            payloads.emplace_back (key, std::move (payload));
        }
    }
    for (auto _ : state)
    {
        double t = 0;
        // The decoder's clock advances by 100 at each query, independent of real time.
        MacVideoDecoder decoder ([&] { return t += 100; });
        std::vector<uint8_t> jpeg;
        int w = 0, h = 0, made = 0;
        const double c0 = cpuSeconds (RUSAGE_SELF), w0 = wallSeconds();
        for (const auto& [key, p] : payloads)
            made += decoder.decodeH264Frame (key, p.data(), p.size(), jpeg, w, h) ? 1 : 0;
        const Cost ours { (cpuSeconds (RUSAGE_SELF) - c0) / frames, (wallSeconds() - w0) / frames };
        auto command = [&] (int n) {
            // Slice threading shares the work within a frame instead of decoding several frames at
            // once.
            return "ffmpeg -nostdin -hide_banner -loglevel error -threads " + std::to_string (threads) + " -thread_type slice -i "
                   + path + " -frames:v " + std::to_string (n) + " -pix_fmt yuvj420p -c:v mjpeg -q:v 3 -f null -";
        };
        const Cost peer = peerPerFrame (command (frames), command (1), frames);
        report (state, ours, peer);
        state.counters["jpeg_bytes"] = (double) jpeg.size();
        // Every frame must give a picture, or the per-frame cost would be divided by too many
        // frames.
        if (made != frames)
            state.SkipWithError ("a frame did not decode");
    }
    std::remove (path.c_str());
}
BENCHMARK (BM_DecodeJpeg1080p)->Iterations (1)->Unit (benchmark::kMillisecond);

static void BM_JpegStep1080p (benchmark::State& state)
{
    // A 1080p BT.709 video-range picture of bars with a noisy block, and the same as a PPM.
    const auto rgb = colourBars (1920, 1080);
    const int w = 1920, h = 1080;
    // Chroma is halved in both directions, so each chroma plane has a quarter of the luma samples:
    // 518400 against 2073600.
    std::vector<uint8_t> y ((size_t) w * h), cb ((size_t) w * h / 4), cr ((size_t) w * h / 4), ppm;
    const std::string header = "P6\n1920 1080\n255\n";
    ppm.assign (header.begin(), header.end());
    uint32_t s = 1;
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x)
        {
            uint32_t px = reinterpret_cast<const uint32_t*> (rgb.plane (0) + (size_t) row * (size_t) rgb.stride[0])[x];
            // Inside the block the bar colour is replaced by 24 bits of repeatable noise, which is
            // much harder to compress than flat bars.
            if (row > 300 && row < 700 && x > 600 && x < 1300)
                px = (s = s * 1664525u + 1013904223u) >> 8;
            const double r = ((px >> 16) & 255) / 255.0, g = ((px >> 8) & 255) / 255.0, b = (px & 255) / 255.0;
            const double yy = 0.2126 * r + 0.7152 * g + 0.0722 * b;
            // Video range puts black at 16 and white at 16 + 219 = 235.
            y[(size_t) row * w + x] = (uint8_t) std::lround (16 + 219 * yy);
            if (row % 2 == 0 && x % 2 == 0)
            {
                // Chroma comes from the top-left pixel of each 2 by 2 group, without averaging.
                // The divisors are twice 1 minus the blue and red weights, which bounds the
                // quotient to half either way: pure blue gives 0.9278 / 1.8556 = 0.5, so 128 + 112
                // = 240.
                cb[(size_t) (row / 2) * (w / 2) + x / 2] = (uint8_t) std::lround (128 + 224 * (b - yy) / 1.8556);
                cr[(size_t) (row / 2) * (w / 2) + x / 2] = (uint8_t) std::lround (128 + 224 * (r - yy) / 1.5748);
            }
            // The same pixel goes into the PPM as red, green and blue, so both encoders get the
            // same picture, noise included.
            ppm.push_back ((uint8_t) (px >> 16));
            ppm.push_back ((uint8_t) (px >> 8));
            ppm.push_back ((uint8_t) px);
        }
    const std::string path = "/tmp/tovel-bench-jpeg-" + std::to_string (getpid()) + ".ppm";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // cjpeg reads it.
    std::ofstream (path, std::ios::binary).write ((const char*) ppm.data(), (std::streamsize) ppm.size());

    for (auto _ : state)
    {
        JpegPictureWriter writer;
        YuvPicture p;
        // The picture only points at the planes, so the vectors must outlive the writes.
        p.plane[0] = y.data();
        p.plane[1] = cb.data();
        p.plane[2] = cr.data();
        p.stride[0] = w;
        p.stride[1] = p.stride[2] = w / 2;
        p.width = w;
        p.height = h;
        std::vector<uint8_t> out;
        const int n = 60;
        const double c0 = cpuSeconds (RUSAGE_SELF), w0 = wallSeconds();
        for (int i = 0; i < n; ++i)
            writer.write (p, out, 1 << 22);
        const Cost ours { (cpuSeconds (RUSAGE_SELF) - c0) / n, (wallSeconds() - w0) / n };
        // cjpeg's start-up is a small part of one picture: the plain mean of twenty runs.
        Cost peer {};
        const int runs = 20;
        for (int i = 0; i < runs; ++i)
        {
            const Cost c = runPeer ("cjpeg -quality 88 -outfile /dev/null " + path);
            if (c.cpu < 0)
            {
                // One failed run voids the whole mean, and report turns the -1 into an error.
                peer = { -1, -1 };
                break;
            }
            peer.cpu += c.cpu / runs;
            peer.wall += c.wall / runs;
        }
        report (state, ours, peer);
        state.counters["jpeg_bytes"] = (double) out.size();
    }
    std::remove (path.c_str());
}
BENCHMARK (BM_JpegStep1080p)->Iterations (1)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
