// One captured picture in the layout its source delivers; shared between the capture thread
// that fills it and the stream queue that encodes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct VideoFrame
{
    enum class Format
    {
        Bgrx, // 4 bytes a pixel, blue first (X11 24/32-bit visuals)
        Nv12, // Y plane, then interleaved Cb Cr at half size
        Yuyv, // 4:2:2 packed Y0 Cb Y1 Cr
        I420, // Y, Cb, Cr planes
    };

    Format format = Format::Bgrx;
    int width = 0, height = 0;
    int stride[3] {};
    size_t offset[3] {};
    std::vector<uint8_t> data;

    const uint8_t* plane (int i) const { return data.data() + offset[i]; }
    uint8_t* plane (int i) { return data.data() + offset[i]; }

    // Sizes `data` and fills strides and offsets for a tightly packed picture.
    void allocate (Format f, int w, int h);
};

using VideoFramePtr = std::shared_ptr<VideoFrame>;

// Frames a capture thread fills again once the encoder lets go of them. A frame comes back
// through its owner's release under the pool's lock, so its next writer sees every read before.
class VideoFramePool
{
public:
    explicit VideoFramePool (size_t keep);
    // A frame laid out for that format and size; its old content is whatever it held.
    VideoFramePtr take (VideoFrame::Format format, int width, int height);

private:
    struct Shared;
    std::shared_ptr<Shared> shared;
};
