/*
 * Lists V4L2 capture devices and streams frames from one of them. Starting negotiates a size and
 * pixel format, maps the driver's buffers, queues them and launches a capture thread. That thread
 * waits for filled buffers, converts the newest into a frame of its own and passes it to the
 * handler, then gives the buffer back to the driver. Device access goes through a backend whose
 * calls report errors as negative errno values. The descriptor and the mapped buffers are shared
 * with the thread, so they may be released only after it has been joined.
 */
#include "V4l2Camera.h"

#include "V4l2Device.h"

#include <linux/videodev2.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace v4l2_camera {

namespace {
std::string fixedText (const uint8_t* text, size_t size)
{
    // The driver's text fields have a fixed size, so the length is bounded here rather than
    // trusting a terminator to be present.
    return std::string (reinterpret_cast<const char*> (text), strnlen (reinterpret_cast<const char*> (text), size));
}

bool isCaptureNode (const v4l2_capability& cap)
{
    // `capabilities` describes the whole physical device, `device_caps` just this node. Without
    // the distinction, a camera's metadata node could pass for a capture node.
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? cap.device_caps : cap.capabilities;
    return (caps & V4L2_CAP_VIDEO_CAPTURE) != 0 && (caps & V4L2_CAP_STREAMING) != 0;
}
} // namespace

void sortDevices (std::vector<CameraDevice>& devices)
{
    std::stable_sort (devices.begin(), devices.end(), [] (const CameraDevice& a, const CameraDevice& b) {
        const bool fa = a.name.find ("FaceTime") != std::string::npos;
        const bool fb = b.name.find ("FaceTime") != std::string::npos;
        // Puts names containing "FaceTime" last: "Webcam" sorts before "FaceTime HD" despite the
        // alphabet. Name and then id settle the rest, so the order does not depend on how the
        // nodes were enumerated unless both are equal.
        if (fa != fb)
            return fb;
        if (a.name != b.name)
            return a.name < b.name;
        return a.uniqueId < b.uniqueId;
    });
}

std::vector<CameraDevice> listDevices()
{
    auto backend = v4l2Backend();
    std::vector<CameraDevice> devices;
    for (const auto& node : backend->listNodes())
    {
        const int fd = backend->open (node);
        // A node that cannot be opened right now is left out of the list; the others are still
        // examined.
        if (fd < 0)
            continue;
        v4l2_capability cap {};
        if (backend->ioctl (fd, VIDIOC_QUERYCAP, &cap) == 0 && isCaptureNode (cap))
            devices.push_back ({ node, fixedText (cap.bus_info, sizeof cap.bus_info), fixedText (cap.card, sizeof cap.card) });
        backend->close (fd);
    }
    sortDevices (devices);
    return devices;
}

CameraStream::CameraStream (CameraDevice d, Handlers h) : device (std::move (d)), handlers (std::move (h)) {}

CameraStream::~CameraStream()
{
    // The capture thread uses the decompressor, so it must have ended before the handle is
    // destroyed.
    stop();
    if (jpeg != nullptr)
        tjDestroy (jpeg);
}

bool CameraStream::start()
{
    backend = v4l2Backend();
    fd = backend->open (device.node);
    if (fd < 0) // EACCES, ENODEV, ...: the slot stays stopped
    {
        fd = -1;
        return false;
    }
    v4l2_capability cap {};
    if (backend->ioctl (fd, VIDIOC_QUERYCAP, &cap) != 0 || ! isCaptureNode (cap))
    {
        closeDevice();
        return false;
    }

    // 1280 x 720, else 640 x 480, else whatever the device keeps; in the first format it takes.
    static const uint32_t formats[] = { V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG };
    static const int sizes[][2] = { { 1280, 720 }, { 640, 480 }, { 0, 0 } };
    bool chosen = false;
    // Size is the outer loop, so it outranks format: a camera with 1280 x 720 in MJPEG alone and
    // 640 x 480 in NV12 runs at 1280 x 720 MJPEG.
    for (const auto& size : sizes)
    {
        for (const uint32_t f : formats)
        {
            v4l2_format fmt {};
            fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            // In the 0 x 0 round the current format is read first, so the request below keeps the
            // device's size and changes just the pixel format and field order.
            if (size[0] == 0 && backend->ioctl (fd, VIDIOC_G_FMT, &fmt) != 0)
                continue;
            fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (size[0] != 0)
            {
                fmt.fmt.pix.width = (uint32_t) size[0];
                fmt.fmt.pix.height = (uint32_t) size[1];
            }
            fmt.fmt.pix.pixelformat = f;
            fmt.fmt.pix.field = V4L2_FIELD_NONE;
            // A driver may accept the call yet adjust the values, so success alone proves nothing:
            // the returned format, and below it the size, are compared with the request.
            if (backend->ioctl (fd, VIDIOC_S_FMT, &fmt) != 0 || fmt.fmt.pix.pixelformat != f)
                continue;
            if (size[0] != 0 && ((int) fmt.fmt.pix.width != size[0] || (int) fmt.fmt.pix.height != size[1]))
                continue;
            if (fmt.fmt.pix.width < 2 || fmt.fmt.pix.height < 2 || fmt.fmt.pix.width > 8192 || fmt.fmt.pix.height > 8192)
                continue;
            frameWidth = (int) fmt.fmt.pix.width;
            frameHeight = (int) fmt.fmt.pix.height;
            bytesPerLine = (int) fmt.fmt.pix.bytesperline;
            fourcc = f;
            chosen = true;
            break;
        }
        if (chosen)
            break;
    }
    if (! chosen)
    {
        closeDevice();
        return false;
    }

    v4l2_requestbuffers req {};
    req.count = 4;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    // The driver writes back how many buffers it granted, which may differ from 4. At least two
    // are required, so one can be filled while another is being converted.
    if (backend->ioctl (fd, VIDIOC_REQBUFS, &req) != 0 || req.count < 2)
    {
        closeDevice();
        return false;
    }
    for (uint32_t i = 0; i < req.count; ++i)
    {
        v4l2_buffer b {};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = i;
        if (backend->ioctl (fd, VIDIOC_QUERYBUF, &b) != 0)
        {
            closeDevice();
            return false;
        }
        void* at = backend->mmap (b.length, fd, (off_t) b.m.offset);
        if (at == nullptr)
        {
            closeDevice();
            return false;
        }
        // Recorded before it is queued, so that closeDevice() also unmaps this buffer if queueing
        // fails.
        buffers.push_back ({ at, b.length });
        if (backend->ioctl (fd, VIDIOC_QBUF, &b) != 0)
        {
            closeDevice();
            return false;
        }
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (backend->ioctl (fd, VIDIOC_STREAMON, &type) != 0)
    {
        closeDevice();
        return false;
    }
    // Must be cleared before the thread starts: after an earlier stop() it is still true, and
    // run() would return at once.
    stopping = false;
    thread = std::thread ([this] { run(); });
    return true;
}

void CameraStream::closeDevice()
{
    if (fd >= 0)
    {
        // Streaming ends before the buffers are unmapped, because the driver may be filling them
        // until then. Failed starts come through here too, with however many buffers were mapped
        // so far; fd = -1 makes a repeated call do nothing.
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        backend->ioctl (fd, VIDIOC_STREAMOFF, &type);
        for (auto& b : buffers)
            backend->munmap (b.address, b.length);
        buffers.clear();
        backend->close (fd);
    }
    fd = -1;
}

void CameraStream::stop()
{
    stopping = true;
    // Joining comes before closing because run() uses the descriptor and the buffers. The onLost
    // and onFrame callbacks run on that thread, so they must not call stop(): a thread cannot join
    // itself.
    if (thread.joinable())
        thread.join();
    closeDevice();
}

bool CameraStream::convert (const Buffer& b, size_t used, VideoFrame& out)
{
    const auto* src = static_cast<const uint8_t*> (b.address);
    used = std::min (used, b.length);
    const int w = frameWidth, h = frameHeight;
    if (fourcc == V4L2_PIX_FMT_MJPEG)
    {
        if (jpeg == nullptr)
            jpeg = tjInitDecompress();
        int jw = 0, jh = 0, sub = 0, cs = 0;
        // The size in the JPEG header must equal the negotiated one, since the output is allocated
        // for w x h; a mismatch or a damaged header drops the frame.
        if (jpeg == nullptr || used == 0 || tjDecompressHeader3 (jpeg, src, (unsigned long) used, &jw, &jh, &sub, &cs) != 0
            || jw != w || jh != h)
            return false;
        out.allocate (VideoFrame::Format::Bgrx, w, h);
        return tjDecompress2 (jpeg, src, (unsigned long) used, out.plane (0), w, out.stride[0], h, TJPF_BGRX, 0) == 0;
    }
    if (fourcc == V4L2_PIX_FMT_YUYV)
    {
        // Two pixels share 4 bytes, so an odd width rounds up: 641 pixels need 321 * 4 = 1284
        // bytes. The maximum also covers a driver that reports a line length of 0.
        const size_t line = std::max ((size_t) bytesPerLine, (size_t) (w + 1) / 2 * 4);
        if (used < line * (size_t) h)
            return false;
        out.allocate (VideoFrame::Format::Yuyv, w, h);
        for (int y = 0; y < h; ++y)
            std::memcpy (out.plane (0) + (size_t) y * (size_t) out.stride[0], src + (size_t) y * line, (size_t) out.stride[0]);
        return true;
    }
    // NV12: the chroma plane follows the luma plane at the same line length.
    const size_t line = std::max ((size_t) bytesPerLine, (size_t) w);
    // Chroma has half the rows, rounded up. At 1280 x 720 without padding the buffer must hold
    // 1280 * (720 + 360) = 1382400 bytes, and a shorter one is rejected before anything is copied.
    const size_t ch = (size_t) (h + 1) / 2;
    if (used < line * ((size_t) h + ch))
        return false;
    out.allocate (VideoFrame::Format::Nv12, w, h);
    for (int y = 0; y < h; ++y)
        std::memcpy (out.plane (0) + (size_t) y * (size_t) w, src + (size_t) y * line, (size_t) w);
    for (size_t y = 0; y < ch; ++y)
        std::memcpy (out.plane (1) + y * (size_t) out.stride[1], src + line * (size_t) h + y * line, (size_t) out.stride[1]);
    return true;
}

void CameraStream::run()
{
    while (! stopping)
    {
        // The wait is bounded so that the loop regularly looks at `stopping` even when the camera
        // delivers nothing.
        const int ready = backend->poll (fd, 100);
        if (ready < 0)
        {
            if (onLost)
                onLost();
            return;
        }
        if (ready == 0)
            continue;
        // Take every filled buffer, keep the newest, hand the older ones straight back.
        v4l2_buffer newest {};
        bool have = false;
        for (;;)
        {
            v4l2_buffer b {};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            const int r = backend->ioctl (fd, VIDIOC_DQBUF, &b);
            // No more filled buffers. The drain relies on a non-blocking descriptor; a blocking
            // one would wait here for the next frame.
            if (r == -EAGAIN)
                break;
            if (r != 0)
            {
                // The kept buffer goes back to the driver before leaving. ENODEV and EIO end the
                // thread through onLost; after other errors this round's frame is dropped and
                // polling goes on.
                if (have)
                    backend->ioctl (fd, VIDIOC_QBUF, &newest);
                if (r == -ENODEV || r == -EIO)
                {
                    if (onLost)
                        onLost();
                    return;
                }
                have = false;
                break;
            }
            if (b.index >= buffers.size())
                continue;
            // If three buffers are ready, the first two are requeued unconverted and the third is
            // kept, so a slow consumer gets recent pictures instead of a growing delay.
            if (have)
                backend->ioctl (fd, VIDIOC_QBUF, &newest);
            newest = b;
            have = true;
        }
        if (! have)
            continue;
        // Checked before converting, so a frame the consumer has no room for costs no decoding or
        // copying. Without a framesWaiting handler there is no limit.
        const bool room = ! handlers.framesWaiting || handlers.framesWaiting() < maxFramesWaiting;
        if (room && (newest.flags & V4L2_BUF_FLAG_ERROR) == 0)
        {
            const auto layout = fourcc == V4L2_PIX_FMT_MJPEG  ? VideoFrame::Format::Bgrx
                                : fourcc == V4L2_PIX_FMT_YUYV ? VideoFrame::Format::Yuyv
                                                              : VideoFrame::Format::Nv12;
            // This layout must agree with the one convert() allocates for the same fourcc.
            auto frame = pool.take (layout, frameWidth, frameHeight);
            if (convert (buffers[newest.index], newest.bytesused, *frame) && handlers.onFrame)
                handlers.onFrame (frame);
        }
        // Requeued whether the frame was delivered, skipped or failed to convert; otherwise the
        // driver would run out of buffers. It comes after convert() because the driver may
        // overwrite the memory from here on.
        backend->ioctl (fd, VIDIOC_QBUF, &newest);
    }
}

} // namespace v4l2_camera
