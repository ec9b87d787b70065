/*
 * Picks a row of a fixed table by the number of active tracks and a bitrate by the audio setting,
 * and scales a source size into a box.
 */
#include "VideoRates.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace video_rates {

namespace {
struct Row
{
    Rate daw, dawLow, camera, cameraLow;
};

constexpr Row rows[] = {
    { { 1920, 1080, 15, 2200000 }, { 1920, 1080, 15, 1600000 }, { 1280, 720, 24, 1400000 }, { 1280, 720, 24, 1100000 } },
    { { 1600, 900, 12, 1450000 }, { 1600, 900, 12, 1100000 }, { 960, 540, 20, 850000 }, { 960, 540, 20, 680000 } },
    { { 1280, 720, 10, 950000 }, { 1280, 720, 10, 750000 }, { 640, 360, 15, 480000 }, { 640, 360, 15, 380000 } },
};

const Row& rowFor (uint32_t mask)
{
    // Mask 0b10110 counts 3 and takes the last row, which 4 and 5 tracks share. The count is at
    // least 1, so the index stays within 0 to 2.
    return rows[std::min (activeTrackCount (mask), 3) - 1];
}

int scaledEven (double v, int minimum)
{
    int r = (int) std::lround (v);
    if (r % 2 != 0)
        ++r;
    return std::max (r, minimum);
}
} // namespace

int activeTrackCount (uint32_t activeMask)
{
    return std::max (1, std::popcount (activeMask & 0x1Fu));
}

Rate dawRate (uint32_t activeMask, bool audioHighBitrate)
{
    const auto& r = rowFor (activeMask);
    return audioHighBitrate ? r.dawLow : r.daw;
}

Rate cameraRate (uint32_t activeMask, bool audioHighBitrate)
{
    const auto& r = rowFor (activeMask);
    return audioHighBitrate ? r.cameraLow : r.camera;
}

Size fitIntoBox (int width, int height, int boxWidth, int boxHeight)
{
    const double w = std::max (width, 1), h = std::max (height, 1);
    // For 1920 x 1200 in a 1280 x 720 box the factors are 0.667 and 0.6; the smaller gives 1152 x
    // 720.
    const double scale = std::min ({ boxWidth / w, boxHeight / h, 1.0 });
    return { scaledEven (w * scale, 320), scaledEven (h * scale, 240) };
}

} // namespace video_rates
