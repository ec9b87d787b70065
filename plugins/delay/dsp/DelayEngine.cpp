/*
 * Sets up and clears the state the engines share: prepare sizes the lines and updates the filters
 * for the rate, then ends in the engine's own reset, which can call resetCommon.
 */
#include "DelayEngine.h"

#include <cmath>

namespace dsp_engines {

DelayEngine::DelayEngine (int32_t mode0, int32_t mode1, int32_t mode2, int32_t mode3) noexcept
{
    filters[0].mode = mode0;
    filters[1].mode = mode1;
    filters[2].mode = mode2;
    filters[3].mode = mode3;
}

void DelayEngine::prepare (double rate, int)
{
    if (! (rate > 0.0)) // also catches NaN
        rate = 48000.0;
    sampleRate = rate;
    const auto needed = (int64_t) (rate * 5.0) + 80;
    left.allocate (needed);
    right.allocate (needed);
    for (auto& f : filters)
    {
        f.sampleRate = rate;
        f.update();
    }
    reset();
}

void DelayEngine::resetCommon() noexcept
{
    left.clear();
    right.clear();
    for (auto& f : filters)
        f.resetState();
    // A cut-off of 20 differs from -1 by 21, beyond trackCorner's threshold, forcing a recompute.
    lastLowCut = -1.0f;
    lastHighCut = -1.0f;
}

} // namespace dsp_engines
