// An in-process V4L2 device for tests (no /dev/video* and no kernel modules here): the ioctls the
// camera capture uses, capture nodes and others, colour bars in NV12, YUYV or MJPEG at a steady
// rate, refused opens, formats it does not have, and an unplug.
#pragma once

#include "VideoTestPictures.h"

#include <V4l2Device.h>

#include <linux/videodev2.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace video_test {

// Plays a camera driver in memory: tests add cameras by node name, and open() copies one into a
// record of its own that ioctl, mmap and poll then work on. The capture sets a format, requests
// and maps buffers, queues them and starts streaming; poll then waits for the next frame time and
// fills one queued buffer, which VIDIOC_DQBUF hands out until it is queued again. Errors from
// open, ioctl and poll are negative errno values. One mutex guards the cameras, the open
// descriptors and the counters, and the private helpers run with it held.
struct FakeCamera
{
    std::string node, card, busInfo;
    // Must not be empty: open() starts with the first entry.
    std::vector<uint32_t> formats { V4L2_PIX_FMT_YUYV };
    // Must not be empty: the first entry is the size after open(), the last is what a request for
    // an unlisted size gets.
    std::vector<std::pair<int, int>> sizes { { 1280, 720 }, { 640, 480 } };
    // False changes only the VIDIOC_QUERYCAP answer, to a metadata node without video capture or
    // streaming.
    bool captureNode = true;
    // A positive errno that open() returns negated; 0 lets the open succeed.
    int openError = 0; // EACCES, ENODEV, ...
    // Must be above zero, because poll() divides by it: 30 gives a frame every 33333 microseconds.
    int fps = 30;
};

// The mutex is not recursive, so the public methods must not call one another.
class FakeV4l2 : public V4l2Backend
{
public:
    void add (FakeCamera c)
    {
        std::lock_guard<std::mutex> g (lock);
        // std::move is only a cast here, so c.node is still intact as the key; the assignment does
        // the move. A camera already under that node is replaced, while open descriptors keep
        // their own copy.
        cameras[c.node] = std::move (c);
    }
    void unplug (const std::string& node)
    {
        std::lock_guard<std::mutex> g (lock);
        cameras.erase (node);
        // Descriptors stay in the map, marked, so that ioctl and poll answer -ENODEV until the
        // owner closes them. Adding the node again does not revive them.
        for (auto& [fd, o] : open_)
            if (o.node == node)
                o.unplugged = true;
    }
    int framesDelivered() const
    {
        std::lock_guard<std::mutex> g (lock);
        return delivered;
    }
    int openCount() const
    {
        std::lock_guard<std::mutex> g (lock);
        // Unplugged descriptors count until they are closed, so a leaked one shows here.
        return (int) open_.size();
    }

    std::vector<std::string> listNodes() override
    {
        std::lock_guard<std::mutex> g (lock);
        std::vector<std::string> out;
        for (const auto& [n, c] : cameras)
            out.push_back (n);
        return out;
    }

    int open (const std::string& path) override
    {
        std::lock_guard<std::mutex> g (lock);
        const auto it = cameras.find (path);
        if (it == cameras.end())
            return -ENOENT;
        if (it->second.openError != 0)
            return -it->second.openError;
        // Opening a node twice gives two descriptors with separate formats, buffers and streaming
        // state.
        const int fd = nextFd++;
        Open o;
        o.node = path;
        o.camera = it->second;
        o.width = o.camera.sizes.front().first;
        o.height = o.camera.sizes.front().second;
        o.format = o.camera.formats.front();
        open_[fd] = std::move (o);
        return fd;
    }

    void close (int fd) override
    {
        std::lock_guard<std::mutex> g (lock);
        // This frees the buffers too, so pointers from mmap end with the descriptor. An unknown
        // descriptor is ignored.
        open_.erase (fd);
    }

    int ioctl (int fd, unsigned long request, void* arg) override
    {
        std::lock_guard<std::mutex> g (lock);
        const auto it = open_.find (fd);
        if (it == open_.end())
            return -EBADF;
        auto& o = it->second;
        if (o.unplugged)
            return -ENODEV;
        switch (request)
        {
            case VIDIOC_QUERYCAP:
            {
                auto* cap = static_cast<v4l2_capability*> (arg);
                *cap = {};
                std::snprintf ((char*) cap->driver, sizeof cap->driver, "fake");
                std::snprintf ((char*) cap->card, sizeof cap->card, "%s", o.camera.card.c_str());
                std::snprintf ((char*) cap->bus_info, sizeof cap->bus_info, "%s", o.camera.busInfo.c_str());
                const uint32_t caps = o.camera.captureNode ? (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING) : V4L2_CAP_META_CAPTURE;
                // V4L2_CAP_DEVICE_CAPS tells the caller that device_caps is filled in as well.
                cap->capabilities = caps | V4L2_CAP_DEVICE_CAPS;
                cap->device_caps = caps;
                return 0;
            }
            case VIDIOC_G_FMT:
                fill (o, *static_cast<v4l2_format*> (arg));
                return 0;
            case VIDIOC_S_FMT:
            {
                auto* f = static_cast<v4l2_format*> (arg);
                // The format cannot change under a running stream, whose buffers were sized for
                // the old one.
                if (o.streaming)
                    return -EBUSY;
                // Like drivers: an unknown format or size becomes one the device has.
                if (std::find (o.camera.formats.begin(), o.camera.formats.end(), f->fmt.pix.pixelformat) != o.camera.formats.end())
                    o.format = f->fmt.pix.pixelformat;
                const std::pair<int, int> want { (int) f->fmt.pix.width, (int) f->fmt.pix.height };
                const auto s = std::find (o.camera.sizes.begin(), o.camera.sizes.end(), want);
                // With the default sizes, 1280x720 is kept and 1920x1080 becomes 640x480. An
                // unlisted pixel format leaves the current one in place.
                const auto size = s != o.camera.sizes.end() ? *s : o.camera.sizes.back();
                o.width = size.first;
                o.height = size.second;
                // The result goes back in the caller's struct, which is how it learns of a
                // substitution.
                fill (o, *f);
                return 0;
            }
            case VIDIOC_REQBUFS:
            {
                auto* r = static_cast<v4l2_requestbuffers*> (arg);
                // At most four buffers are granted: a request for 10 comes back as 4, and 0 frees
                // them all.
                r->count = std::min<uint32_t> (r->count, 4);
                o.buffers.assign (r->count, {});
                // Sizes follow the current format, so VIDIOC_S_FMT has to come before this
                // request. The old buffers are dropped, and pointers mapped to them with them.
                for (auto& b : o.buffers)
                    b.bytes.resize (imageSize (o));
                return 0;
            }
            case VIDIOC_QUERYBUF:
            {
                auto* b = static_cast<v4l2_buffer*> (arg);
                if (b->index >= o.buffers.size())
                    return -EINVAL;
                b->length = (uint32_t) o.buffers[b->index].bytes.size();
                // The offset is only a token that mmap() divides back into an index: buffer 2 gets
                // 0x2000000, and 0x2000000 / 0x1000000 is 2 again.
                b->m.offset = b->index * 0x1000000u;
                return 0;
            }
            case VIDIOC_QBUF:
            {
                auto* b = static_cast<v4l2_buffer*> (arg);
                if (b->index >= o.buffers.size())
                    return -EINVAL;
                o.buffers[b->index].queued = true;
                return 0;
            }
            case VIDIOC_DQBUF:
            {
                auto* b = static_cast<v4l2_buffer*> (arg);
                // Never blocks: without a filled buffer the caller is sent back to poll().
                if (! o.streaming || o.filled.empty())
                    return -EAGAIN;
                const uint32_t i = o.filled.front();
                o.filled.erase (o.filled.begin());
                // From here the buffer belongs to the caller, and poll() will not write to it
                // until VIDIOC_QBUF returns it.
                o.buffers[i].queued = false;
                b->index = i;
                b->bytesused = (uint32_t) o.buffers[i].used;
                b->flags = 0;
                ++delivered;
                return 0;
            }
            case VIDIOC_STREAMON:
                o.streaming = true;
                // The first frame is due at once, not one interval later.
                o.nextFrame = std::chrono::steady_clock::now();
                return 0;
            case VIDIOC_STREAMOFF:
                o.streaming = false;
                o.filled.clear();
                return 0;
            default:
                // The kernel's own answer to an ioctl that a device does not know.
                return -ENOTTY;
        }
    }

    void* mmap (size_t length, int fd, off_t offset) override
    {
        std::lock_guard<std::mutex> g (lock);
        const auto it = open_.find (fd);
        const size_t i = (size_t) offset / 0x1000000u;
        // A length beyond the buffer is refused; a shorter one is accepted. Failure is a null
        // pointer here, not MAP_FAILED.
        if (it == open_.end() || i >= it->second.buffers.size() || length > it->second.buffers[i].bytes.size())
            return nullptr;
        return it->second.buffers[i].bytes.data();
    }

    // The vectors in the descriptor's record own the memory, so there is nothing to unmap.
    void munmap (void*, size_t) override {}

    // Returns 1 when a filled buffer waits, 0 when none came in time and -ENODEV for a closed or
    // unplugged descriptor. It also produces the frames: without calls to it no buffer is filled.
    int poll (int fd, int timeoutMs) override
    {
        std::chrono::steady_clock::time_point due;
        {
            // The lock covers only this look at the due time. Held through the sleep, it would
            // block unplug(), close() and the other cameras for as long.
            std::lock_guard<std::mutex> g (lock);
            const auto it = open_.find (fd);
            if (it == open_.end() || it->second.unplugged)
                return -ENODEV;
            due = it->second.nextFrame;
        }
        const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        std::this_thread::sleep_until (std::min (due, limit));
        std::lock_guard<std::mutex> g (lock);
        // Looked up afresh, since the descriptor may have been closed or unplugged during the
        // sleep and the old iterator would then dangle.
        const auto it = open_.find (fd);
        if (it == open_.end() || it->second.unplugged)
            return -ENODEV;
        auto& o = it->second;
        if (! o.streaming || std::chrono::steady_clock::now() < o.nextFrame)
            return 0;
        // Counted from the planned time and not from now, so a late poll does not lower the
        // average rate. The step is taken even if no buffer is queued, and that frame is lost.
        o.nextFrame += std::chrono::microseconds (1000000 / o.camera.fps);
        for (uint32_t i = 0; i < o.buffers.size(); ++i)
        {
            auto& b = o.buffers[i];
            // A filled buffer keeps its queued mark until it is dequeued, so the list must be
            // searched too, or an untaken picture would be overwritten and listed twice.
            if (b.queued && std::find (o.filled.begin(), o.filled.end(), i) == o.filled.end())
            {
                // The picture is painted once per format and size, then copied into each buffer.
                if (o.picture.bytes.size() != b.bytes.size() || o.pictureFormat != o.format)
                {
                    o.picture.bytes.assign (b.bytes.size(), 0);
                    paint (o, o.picture);
                    o.pictureFormat = o.format;
                }
                std::memcpy (b.bytes.data(), o.picture.bytes.data(), o.picture.used);
                b.used = o.picture.used;
                o.filled.push_back (i);
                // One buffer per frame time, even when several are queued.
                break;
            }
        }
        return o.filled.empty() ? 0 : 1;
    }

private:
    struct Buffer
    {
        // mmap() hands out the address of these bytes, so they must not be resized while a caller
        // has them mapped.
        std::vector<uint8_t> bytes;
        // Bytes the picture really takes, reported as bytesused; for MJPEG it is usually less than
        // the buffer.
        size_t used = 0;
        bool queued = false;
    };
    struct Open
    {
        std::string node;
        FakeCamera camera;
        int width = 0, height = 0;
        uint32_t format = 0;
        bool streaming = false, unplugged = false;
        std::vector<Buffer> buffers;
        // Indices of filled buffers, oldest first, waiting for VIDIOC_DQBUF.
        std::vector<uint32_t> filled;
        std::chrono::steady_clock::time_point nextFrame;
        Buffer picture;
        uint32_t pictureFormat = 0;
    };

    static size_t imageSize (const Open& o)
    {
        const size_t w = (size_t) o.width, h = (size_t) o.height;
        if (o.format == V4L2_PIX_FMT_NV12)
            return w * h * 3 / 2;
        // A compressed picture has no fixed size, so this is a ceiling, and paint() cuts the JPEG
        // to it. For 640x480 it is 614400 bytes, against 460800 for NV12.
        if (o.format == V4L2_PIX_FMT_MJPEG)
            return w * h * 2;
        return w * h * 2;
    }

    static void fill (const Open& o, v4l2_format& f)
    {
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        f.fmt.pix.width = (uint32_t) o.width;
        f.fmt.pix.height = (uint32_t) o.height;
        f.fmt.pix.pixelformat = o.format;
        f.fmt.pix.field = V4L2_FIELD_NONE;
        // Bytes in a line of the first plane; 0 for MJPEG, which has no lines of fixed length.
        f.fmt.pix.bytesperline = o.format == V4L2_PIX_FMT_YUYV ? (uint32_t) o.width * 2 : o.format == V4L2_PIX_FMT_NV12 ? (uint32_t) o.width
                                                                                                                        : 0;
        f.fmt.pix.sizeimage = (uint32_t) imageSize (o);
    }

    // Video-range BT.709 values of an RGB colour.
    static void bt709 (const Rgb& c, uint8_t& y, uint8_t& cb, uint8_t& cr)
    {
        const double r = c[0] / 255.0, g = c[1] / 255.0, b = c[2] / 255.0;
        const double yy = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        y = (uint8_t) std::lround (16 + 219 * yy);
        // The divisors are 2 * (1 - 0.0722) and, for cr, 2 * (1 - 0.2126), which bring the
        // differences into -0.5 to 0.5. Pure red gives y 63, cb 102, cr 240; white gives 235, 128,
        // 128.
        cb = (uint8_t) std::lround (128 + 224 * (b - yy) / 1.8556);
        cr = (uint8_t) std::lround (128 + 224 * (r - yy) / 1.5748);
    }

    // b.bytes must already have the size from imageSize(), since the raw formats write by index;
    // b.used is set here.
    static void paint (Open& o, Buffer& b)
    {
        const int w = o.width, h = o.height;
        // Eight equal vertical bars: at width 1280, x 159 is still bar 0, x 160 is bar 1 and x
        // 1279 is bar 7.
        auto colourAt = [w] (int x) { return barColours()[(size_t) std::min (7, x * 8 / w)]; };
        if (o.format == V4L2_PIX_FMT_YUYV)
        {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; x += 2)
                {
                    uint8_t yy = 0, cb = 0, cr = 0, y2 = 0, cb2 = 0, cr2 = 0;
                    bt709 (colourAt (x), yy, cb, cr);
                    bt709 (colourAt (x + 1), y2, cb2, cr2);
                    // Two pixels share four bytes and one chroma pair, taken from the left pixel.
                    // At 640 and 1280 the bars are 80 and 160 wide, so no pair straddles two
                    // colours.
                    uint8_t* p = &b.bytes[((size_t) y * (size_t) w + (size_t) x) * 2];
                    p[0] = yy;
                    p[1] = cb;
                    p[2] = y2;
                    p[3] = cr;
                }
            b.used = (size_t) w * (size_t) h * 2;
        }
        else if (o.format == V4L2_PIX_FMT_NV12)
        {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                {
                    uint8_t yy = 0, cb = 0, cr = 0;
                    bt709 (colourAt (x), yy, cb, cr);
                    b.bytes[(size_t) y * (size_t) w + (size_t) x] = yy;
                    if (y % 2 == 0 && x % 2 == 0)
                    {
                        // The chroma plane follows the w * h luma bytes, with one pair for each
                        // 2x2 block. At 640x480, pixel (2, 2) lands at 307200 + 640 + 2 = 307842.
                        uint8_t* c = &b.bytes[(size_t) w * (size_t) h + (size_t) (y / 2) * (size_t) w + (size_t) x];
                        c[0] = cb;
                        c[1] = cr;
                    }
                }
            b.used = (size_t) w * (size_t) h * 3 / 2;
        }
        else
        {
            std::vector<uint8_t> rgb ((size_t) w * (size_t) h * 3);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 3; ++c)
                        rgb[((size_t) y * (size_t) w + (size_t) x) * 3 + (size_t) c] = (uint8_t) colourAt (x)[(size_t) c];
            tjhandle t = tjInitCompress();
            unsigned char* out = nullptr;
            unsigned long size = 0;
            // With a null output pointer the library allocates the JPEG itself, so it has to be
            // released with tjFree. The pitch of 0 means tightly packed rows.
            tjCompress2 (t, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_422, 90, 0);
            const size_t n = std::min<size_t> (size, b.bytes.size());
            std::memcpy (b.bytes.data(), out, n);
            b.used = n;
            tjFree (out);
            tjDestroy (t);
        }
    }

    // Mutable so that the const counters can lock it.
    mutable std::mutex lock;
    std::map<std::string, FakeCamera> cameras;
    std::map<int, Open> open_;
    int nextFd = 100;
    int delivered = 0;
};

} // namespace video_test
