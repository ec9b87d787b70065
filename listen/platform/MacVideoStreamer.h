// The publisher's screen and camera capture with its H.264 encoders. The capture backend is
// not part of this build yet: without it nothing starts, no fragment is queued and the
// camera list is empty, while the track mask and key are still kept for when it exists.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct StudioCameraInfo
{
    int slot = 0;
    int trackId = 0;
    int maskBit = 0;
    std::string uniqueId, hardwareName, customLabel;
    bool active = false;
};

class MacVideoStreamer
{
public:
    using Fragment = std::pair<uint8_t, std::vector<uint8_t>>;

    MacVideoStreamer();
    ~MacVideoStreamer();

    void setActiveTracks (uint32_t mask);
    uint32_t getActiveTracks() const;
    void setEncryptionKey (const uint8_t* key32);
    void setAudioHighBitrate (bool high);
    uint64_t popEncodedFragments (std::deque<Fragment>& out, uint64_t maxCount);
    void requestKeyframe (uint8_t track);
    void cycleDisplay();
    void cycleCamera();
    std::vector<StudioCameraInfo> getCameraList() const;
    void setCameraLabel (int slot, const std::string& label);
    void refreshCameras();

    struct Impl;

private:
    mutable std::mutex lock;
    uint32_t activeTracks = 0;
    bool keySet = false;
    std::array<uint8_t, 32> key {};
    std::unique_ptr<Impl> impl; // the capture backend; absent in this build
};
