#include "MacVideoStreamer.h"

#include <algorithm>

struct MacVideoStreamer::Impl
{
};

MacVideoStreamer::MacVideoStreamer() = default;
MacVideoStreamer::~MacVideoStreamer() = default;

void MacVideoStreamer::setActiveTracks (uint32_t mask)
{
    std::lock_guard<std::mutex> g (lock);
    activeTracks = mask & 0x1Fu; // bit 0 the DAW window, bits 1-4 camera slots 0-3
}

uint32_t MacVideoStreamer::getActiveTracks() const
{
    std::lock_guard<std::mutex> g (lock);
    return activeTracks;
}

void MacVideoStreamer::setEncryptionKey (const uint8_t* key32)
{
    std::lock_guard<std::mutex> g (lock);
    keySet = key32 != nullptr;
    if (keySet)
        std::copy (key32, key32 + 32, key.begin());
    else
        key.fill (0);
}

void MacVideoStreamer::setAudioHighBitrate (bool) {}

uint64_t MacVideoStreamer::popEncodedFragments (std::deque<Fragment>&, uint64_t)
{
    return 0; // nothing is encoded without a capture backend
}

void MacVideoStreamer::requestKeyframe (uint8_t) {}
void MacVideoStreamer::cycleDisplay() {}
void MacVideoStreamer::cycleCamera() {}

std::vector<StudioCameraInfo> MacVideoStreamer::getCameraList() const
{
    return {};
}

void MacVideoStreamer::setCameraLabel (int, const std::string&) {}
void MacVideoStreamer::refreshCameras() {}
