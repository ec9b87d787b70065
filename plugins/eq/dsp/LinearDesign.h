// What the linear-phase engines share: the design's sampler signature and the
// value guard every sampled gain passes before it reaches a kernel.
#pragma once

#include <algorithm>
#include <cmath>

namespace lineardesign {

// Writes four real gains at frequency f: L<-L, L<-R, R<-L, R<-R.
using Sampler = void (*) (float f, double rate, float* out, void* context);

constexpr int numBands = 24;

inline float guard (double v) noexcept
{
    if (! std::isfinite (v))
        return 0.0f;
    return (float) std::clamp (v, -1e12, 1e12);
}

// Modified Bessel function of the first kind, order 0, by its power series.
inline double besselI0 (double x, int maxTerms, double tolerance) noexcept
{
    double sum = 1.0, term = 1.0;
    const double q = (x * 0.5) * (x * 0.5);
    for (int k = 1; k <= maxTerms; ++k)
    {
        term *= q / ((double) k * (double) k);
        sum += term;
        if (term < tolerance * sum)
            break;
    }
    return sum;
}

} // namespace lineardesign
