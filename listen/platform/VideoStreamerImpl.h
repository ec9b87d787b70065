// Inside MacVideoStreamer: the two serial queues, the shared outbound queue, the five encoders
// and the capture state of the DAW window and the camera slots.
#pragma once

#include "H264TrackEncoder.h"
#include "MacVideoStreamer.h"
#include "OutboundQueue.h"
#include "ScreenContent.h"
#include "SerialQueue.h"
#include "V4l2Camera.h"
#include "X11ScreenCapture.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct MacVideoStreamer::Impl
{
    struct CameraSlot
    {
        int slotIndex = 0;
        uint8_t trackId = 0;
        uint32_t maskBit = 0;
        std::unique_ptr<H264TrackEncoder> encoder;
        std::atomic<bool> running { false };
        std::unique_ptr<v4l2_camera::CameraStream> captureSession;
        std::atomic<int> framesWaiting { 0 };
        uint64_t sessionGeneration = 0; // counts capture sessions, on the stream queue
    };

    Impl();

    void applyMask (uint32_t mask);
    void startDaw();
    void continueDaw (bool ok, const ShareableContent& content, int cycle);
    void stopDaw();
    void dawFrame (const VideoFramePtr& frame);
    void restartDaw (uint64_t stoppedGeneration);
    void startCamera (int slot);
    void stopCamera (int slot);
    void cameraFrame (int slot, const VideoFramePtr& frame);
    void rebuildCatalog();
    H264TrackEncoder* encoderOf (uint8_t track);

    OutboundQueue outbound;
    H264TrackEncoder dawEncoder { 2, &outbound };
    std::array<CameraSlot, 4> cameraSlots;
    mutable std::mutex catalogLock; // the catalog and the custom labels
    std::vector<StudioCameraInfo> catalog;
    std::array<std::string, 4> customLabels;

    // Written by callers, read on the queues.
    std::atomic<bool> shuttingDown { false };
    std::atomic<uint32_t> activeMask { 0 };
    std::atomic<int> displayCycle { 0 }, cameraCycle { 0 };
    std::atomic<bool> audioHighBitrate { false };

    // The DAW capture, on the stream queue only.
    bool dawRunning = false, dawStartPending = false;
    std::unique_ptr<x11_screen::ScreenStream> dawStream;
    uint64_t dawStreamGeneration = 0;
    std::atomic<int> dawFramesWaiting { 0 };

    // What the running DAW stream shows, for status and tests.
    std::atomic<int> dawStreamsCreated { 0 };
    std::atomic<int> dawStreamWidth { 0 }, dawStreamHeight { 0 }, dawStreamFps { 0 }, dawPid { 0 };
    std::atomic<uint32_t> dawDisplayId { 0 };

    // Stream queue: capture start and stop, every frame's encoding. Sample queue: the screen's
    // content is read there, off the stream queue. Both are ended by the streamer's destructor.
    std::unique_ptr<SerialQueue> streamQueue, sampleQueue;
};
