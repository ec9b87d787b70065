// Pictures and helpers the video tests share: eight colour bars, a busy picture, the frames an
// encoder queued put back together, and JPEG pixels read back.
#pragma once

#include <OutboundQueue.h>
#include <VideoFrame.h>
#include <VideoFragments.h>

#include <turbojpeg.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace video_test {

using Rgb = std::array<int, 3>;

// White, yellow, cyan, green, magenta, red, blue, black at full strength.
inline const std::array<Rgb, 8>& barColours()
{
    static const std::array<Rgb, 8> c { { { 255, 255, 255 },
                                          { 255, 255, 0 },
                                          { 0, 255, 255 },
                                          { 0, 255, 0 },
                                          { 255, 0, 255 },
                                          { 255, 0, 0 },
                                          { 0, 0, 255 },
                                          { 0, 0, 0 } } };
    return c;
}

inline uint32_t barPixel (int x, int width)
{
    const auto& c = barColours()[(size_t) std::min (7, x * 8 / width)];
    return (uint32_t) c[2] | ((uint32_t) c[1] << 8) | ((uint32_t) c[0] << 16);
}

inline VideoFrame colourBars (int w, int h)
{
    VideoFrame f;
    f.allocate (VideoFrame::Format::Bgrx, w, h);
    for (int y = 0; y < h; ++y)
    {
        auto* row = reinterpret_cast<uint32_t*> (f.plane (0) + (size_t) y * (size_t) f.stride[0]);
        for (int x = 0; x < w; ++x)
            row[x] = barPixel (x, w);
    }
    return f;
}

// Text-like detail everywhere, different every frame: the hardest kind of screen to compress.
inline VideoFrame busyPicture (int w, int h, uint32_t seed)
{
    VideoFrame f;
    f.allocate (VideoFrame::Format::Bgrx, w, h);
    uint32_t s = seed * 2654435761u + 1;
    for (int y = 0; y < h; ++y)
    {
        auto* row = reinterpret_cast<uint32_t*> (f.plane (0) + (size_t) y * (size_t) f.stride[0]);
        for (int x = 0; x < w; ++x)
        {
            s = s * 1664525u + 1013904223u;
            row[x] = (s >> 8) & 0xFFFFFF;
        }
    }
    return f;
}

struct QueuedFrame
{
    stream_protocol::VideoFragmentHeader header;
    std::vector<uint8_t> data; // the frame's bytes as sent (enciphered when flagged)
};

// Every whole frame in the queue, in order; the queue is emptied.
inline std::vector<QueuedFrame> drainFrames (OutboundQueue& queue)
{
    std::deque<OutboundQueue::Fragment> all;
    queue.pop (all, 1u << 30);
    std::vector<QueuedFrame> frames;
    for (const auto& [track, bytes] : all)
    {
        stream_protocol::VideoFragmentHeader h;
        if (! stream_protocol::readVideoFragmentHeader (bytes.data(), bytes.size(), h))
            continue;
        if (h.fragmentIndex == 0)
            frames.push_back ({ h, {} });
        if (frames.empty())
            continue;
        frames.back().data.insert (frames.back().data.end(), bytes.begin() + 24, bytes.begin() + 24 + h.fragmentLength);
    }
    return frames;
}

struct RgbImage
{
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    Rgb at (int x, int y) const
    {
        const auto* p = &pixels[((size_t) y * (size_t) width + (size_t) x) * 3];
        return { p[0], p[1], p[2] };
    }
};

inline bool decodeJpeg (const std::vector<uint8_t>& jpeg, RgbImage& out)
{
    tjhandle h = tjInitDecompress();
    int w = 0, hgt = 0, sub = 0, cs = 0;
    bool ok = tjDecompressHeader3 (h, jpeg.data(), jpeg.size(), &w, &hgt, &sub, &cs) == 0;
    if (ok)
    {
        out.width = w;
        out.height = hgt;
        out.pixels.resize ((size_t) w * (size_t) hgt * 3);
        ok = tjDecompress2 (h, jpeg.data(), jpeg.size(), out.pixels.data(), w, 0, hgt, TJPF_RGB, 0) == 0;
    }
    tjDestroy (h);
    return ok;
}

// The largest channel difference between a bar's centre and its colour, over the eight bars.
inline int worstBarError (const RgbImage& img, int top = 0, int bottom = -1)
{
    if (bottom < 0)
        bottom = img.height;
    int worst = 0;
    for (int b = 0; b < 8; ++b)
    {
        const int x = (2 * b + 1) * img.width / 16, y = (top + bottom) / 2;
        const auto got = img.at (x, y);
        for (int c = 0; c < 3; ++c)
            worst = std::max (worst, std::abs (got[(size_t) c] - barColours()[(size_t) b][(size_t) c]));
    }
    return worst;
}

inline std::string runCommand (const std::string& command)
{
    std::string out;
    if (FILE* p = popen (command.c_str(), "r"))
    {
        char buf[4096];
        size_t n = 0;
        while ((n = fread (buf, 1, sizeof buf, p)) > 0)
            out.append (buf, n);
        pclose (p);
    }
    return out;
}

} // namespace video_test
