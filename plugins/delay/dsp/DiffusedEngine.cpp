/*
 * Prepares and clears the diffused engine, which adds eight allpass buffers to the shared lines
 * and filters. Its prepare does the base class's steps itself, then calls reset once all buffers
 * exist.
 */
#include "DiffusedEngine.h"

#include <algorithm>
#include <cmath>

namespace dsp_engines {


void DiffusedEngine::prepare (double rate, int blockSize)
{
    if (! (rate > 0.0))
        rate = 48000.0;
    sampleRate = rate;
    const auto needed = (int64_t) (rate * 5.0) + 80;
    left.allocate (needed);
    right.allocate (needed);

    const auto scale = (float) (rate / 48000.0);
    const auto apNeeded = (int64_t) (4000.0f * scale) + 96;
    int64_t length = 16;
    // The power-of-two length lets the mask wrap indexes: 48 kHz needs 4096 and gets 4096, 96 kHz
    // needs 8096 and gets 8192.
    while (length < apNeeded)
        length *= 2;
    for (int i = 0; i < 8; ++i)
    {
        auto& ap = allpasses[i];
        ap.buffer.assign ((size_t) length, 0.0f);
        ap.mask = (int32_t) (length - 1);
        ap.writeIndex = 0;
        ap.gain = 0.5f;
        ap.delay = std::fmax (baseLengths[i] * scale, 1.0f);
    }
    for (auto& f : filters)
    {
        f.sampleRate = rate;
        f.update();
    }
    (void) blockSize;
    reset();
}

void DiffusedEngine::reset()
{
    resetCommon();
    for (auto& ap : allpasses)
    {
        std::fill (ap.buffer.begin(), ap.buffer.end(), 0.0f);
        ap.writeIndex = 0;
    }
}


} // namespace dsp_engines
