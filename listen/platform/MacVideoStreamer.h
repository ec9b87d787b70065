// The publisher's video source: the DAW window (track 2, X11) and four studio cameras (tracks
// 3, 6, 7, 8, V4L2), each encoded to H.264 and cut into KVXV fragments that wait in one
// outbound queue for the streaming thread. Tracks start and stop through the active mask;
// capture start and stop and every frame's encoding run on one serial queue of the streamer.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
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

    MacVideoStreamer (const MacVideoStreamer&) = delete;
    MacVideoStreamer& operator= (const MacVideoStreamer&) = delete;

    // Bit 0x01 the DAW window, 0x02-0x10 camera slots 0-3; 0 stops everything.
    void setActiveTracks (uint32_t mask);
    uint32_t getActiveTracks() const;
    void setEncryptionKey (const uint8_t* key32); // null: none
    void setAudioHighBitrate (bool high);
    // Up to maxCount of the oldest fragments appended to `out`; gives how many.
    uint64_t popEncodedFragments (std::deque<Fragment>& out, uint64_t maxCount);
    // 0 all tracks, else 2, 3, 6, 7 or 8; others do nothing.
    void requestKeyframe (uint8_t track);
    void cycleDisplay();
    void cycleCamera();
    std::vector<StudioCameraInfo> getCameraList() const;
    void setCameraLabel (int slot, const std::string& label);
    void refreshCameras();

    struct Impl;
    Impl* implementation() { return impl.get(); } // for tests that watch the tracks

private:
    std::unique_ptr<Impl> impl;
};
