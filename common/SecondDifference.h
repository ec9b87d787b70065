// How much a signal steps: the largest second difference |x[i] - 2 x[i-1] + x[i-2]| over
// [from, to), from >= 2. A click at a parameter change makes it jump against steady playback of
// a smooth signal; the plug-ins' tests of their gain glides compare the two.
#pragma once

#include <algorithm>
#include <cmath>

namespace tovel_signal {

inline float largestSecondDifference (const float* x, int from, int to)
{
    float most = 0.0f;
    for (int i = std::max (from, 2); i < to; ++i)
        most = std::max (most, std::fabs (x[i] - 2.0f * x[i - 1] + x[i - 2]));
    return most;
}

} // namespace tovel_signal
