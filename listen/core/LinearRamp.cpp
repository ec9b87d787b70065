#include "LinearRamp.h"

#include <algorithm>
#include <cmath>

namespace listen_hub {

void LinearRamp::setTarget (float v) noexcept
{
    const float diff = std::abs (v - target);
    if (diff <= 1.1754944e-38f || diff <= std::max (std::abs (target), v) * 1.1920929e-7f)
        return;

    if (stepCount <= 0)
    {
        jumpTo (v);
        return;
    }

    target = v;
    remaining = stepCount;
    step = (v - current) / (float) stepCount;
}

void LinearRamp::jumpTo (float v) noexcept
{
    current = target = v;
    remaining = 0;
    step = 0.0f;
}

float LinearRamp::next() noexcept
{
    if (remaining > 0)
    {
        if (--remaining == 0)
            current = target;
        else
            current += step;
    }
    return current;
}

void LinearRamp::skip (int n) noexcept
{
    if (n <= 0 || remaining <= 0)
        return;
    if (n >= remaining)
    {
        jumpTo (target);
        return;
    }
    remaining -= n;
    current += step * (float) n;
}

} // namespace listen_hub
