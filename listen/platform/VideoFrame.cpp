/*
 * Lays pictures out in one byte vector and recycles them through a pool. The pointer that take
 * returns has a deleter that puts the frame back on a free list, so large buffers are reused. A
 * mutex guards that list because frames may be released on another thread than the one that takes
 * them.
 */
#include "VideoFrame.h"

void VideoFrame::allocate (Format f, int w, int h)
{
    format = f;
    width = w;
    height = h;
    // Chroma sizes round up so an odd edge keeps its samples: 5 x 3 gives cw 3 and ch 2, and I420
    // needs 15 + 6 + 6 = 27 bytes.
    const size_t cw = (size_t) (w + 1) / 2, ch = (size_t) (h + 1) / 2;
    switch (f)
    {
        case Format::Bgrx:
            stride[0] = w * 4;
            offset[0] = 0;
            data.resize ((size_t) stride[0] * (size_t) h);
            break;
        case Format::Yuyv:
            stride[0] = (int) cw * 4;
            offset[0] = 0;
            data.resize ((size_t) stride[0] * (size_t) h);
            break;
        case Format::Nv12:
            stride[0] = w;
            stride[1] = (int) cw * 2;
            offset[0] = 0;
            offset[1] = (size_t) w * (size_t) h;
            data.resize (offset[1] + (size_t) stride[1] * ch);
            break;
        case Format::I420:
            stride[0] = w;
            stride[1] = stride[2] = (int) cw;
            offset[0] = 0;
            offset[1] = (size_t) w * (size_t) h;
            offset[2] = offset[1] + cw * ch;
            data.resize (offset[2] + cw * ch);
            break;
    }
}

struct VideoFramePool::Shared
{
    std::mutex lock;
    std::vector<std::unique_ptr<VideoFrame>> free;
    size_t keep = 0;
};

VideoFramePool::VideoFramePool (size_t keep) : shared (std::make_shared<Shared>())
{
    shared->keep = keep;
}

VideoFramePtr VideoFramePool::take (VideoFrame::Format format, int width, int height)
{
    std::unique_ptr<VideoFrame> frame;
    {
        std::lock_guard<std::mutex> g (shared->lock);
        for (auto it = shared->free.begin(); it != shared->free.end(); ++it)
        {
            // Strides and offsets were computed for one format and size, so just an exact match
            // can be handed out again.
            if ((*it)->format == format && (*it)->width == width && (*it)->height == height)
            {
                frame = std::move (*it);
                shared->free.erase (it);
                break;
            }
        }
    }
    if (frame == nullptr)
    {
        frame = std::make_unique<VideoFrame>();
        frame->allocate (format, width, height);
    }
    // The pool outlives its owner while frames are out: the release holds it.
    return VideoFramePtr (frame.release(), [pool = shared] (VideoFrame* f) {
        // Declared before the guard, so a frame that a full list turns away is deleted after the
        // lock is released.
        std::unique_ptr<VideoFrame> back (f);
        std::lock_guard<std::mutex> g (pool->lock);
        if (pool->free.size() < pool->keep)
            pool->free.push_back (std::move (back));
    });
}
