// Studio cameras through V4L2: the sorted list of capture devices, and one capture of a device
// in 1280 x 720 (else 640 x 480) as NV12, YUYV or MJPEG, mmap streaming, newest frame kept.
#pragma once

#include "VideoFrame.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class V4l2Backend;

struct CameraDevice
{
    std::string node; // "/dev/video0"
    std::string uniqueId; // bus info, empty when the driver gives none
    std::string name; // card name, empty when the driver gives none
};

namespace v4l2_camera {

// Capture nodes only; those whose name contains "FaceTime" last, then by name, then unique id.
std::vector<CameraDevice> listDevices();
void sortDevices (std::vector<CameraDevice>& devices);

class CameraStream
{
public:
    struct Handlers
    {
        std::function<void (VideoFramePtr)> onFrame; // on the stream's thread
        std::function<int()> framesWaiting;
    };
    static constexpr int maxFramesWaiting = 3;

    CameraStream (CameraDevice device, Handlers handlers);
    ~CameraStream();

    // The device went away: called once on the stream's thread, which then ends.
    void setLostHandler (std::function<void()> h) { onLost = std::move (h); }

    // Opens the device, picks a format and starts streaming; false (and nothing open) when the
    // device refuses, is gone or offers none of the formats.
    bool start();
    void stop();

    int width() const { return frameWidth; }
    int height() const { return frameHeight; }
    uint32_t pixelFormat() const { return fourcc; }

private:
    struct Buffer
    {
        void* address = nullptr;
        size_t length = 0;
    };
    void run();
    bool convert (const Buffer& b, size_t used, VideoFrame& out);
    void closeDevice();

    CameraDevice device;
    Handlers handlers;
    std::function<void()> onLost;
    std::shared_ptr<V4l2Backend> backend;
    int fd = -1;
    int frameWidth = 0, frameHeight = 0, bytesPerLine = 0;
    uint32_t fourcc = 0;
    std::vector<Buffer> buffers;
    VideoFramePool pool { maxFramesWaiting + 2 };
    void* jpeg = nullptr;
    std::atomic<bool> stopping { false };
    std::thread thread;
};

} // namespace v4l2_camera
