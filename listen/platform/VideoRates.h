// The rate table both capture paths share: the box, frame rate and bitrate of a track picked by
// how many tracks are active, and the frame size scaled into that box.
#pragma once

#include <cstdint>

namespace video_rates {

struct Rate
{
    int boxWidth = 0, boxHeight = 0, fps = 0, bitrate = 0;
};

// n counts the set bits of the active mask (bits 0-4), an empty mask as 1.
int activeTrackCount (uint32_t activeMask);
Rate dawRate (uint32_t activeMask, bool audioHighBitrate);
Rate cameraRate (uint32_t activeMask, bool audioHighBitrate);

struct Size
{
    int width = 0, height = 0;
};

// Scaled into the box (never enlarged), rounded half away from zero, made even, at least 320 x 240.
Size fitIntoBox (int width, int height, int boxWidth, int boxHeight);

} // namespace video_rates
