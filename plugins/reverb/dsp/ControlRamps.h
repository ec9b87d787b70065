// Per-value linear glides for the fourteen engine values, taken once per process call.
#pragma once

#include "ReverbEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dsp_engines {

struct ControlRamp
{
    float current = 0.0f;
    float target = 0.0f;
    int32_t remaining = 0;
    float increment = 0.0f;
    int32_t length = 0;

    float advance() noexcept
    {
        if (remaining < 1)
        {
            current = target;
            return target;
        }
        --remaining;
        current = (remaining == 0) ? target : current + increment;
        return current;
    }
};

// Equal within float resolution: such a change does not restart a glide.
inline bool nearlyEqualValue (float v, float t) noexcept
{
    const float d = std::abs (v - t);
    return d <= 1.1754944e-38f || d <= 1.1920929e-7f * std::max (std::abs (v), std::abs (t));
}

class ControlRamps
{
public:
    explicit ControlRamps (const float* fallbackTable) noexcept : fallbacks (fallbackTable) {}

    void setLength (int samples) noexcept
    {
        for (auto& r : ramps)
        {
            r.length = samples;
            r.current = r.target;
            r.remaining = 0;
        }
    }

    void unprime() noexcept { primed = false; }
    bool isPrimed() const noexcept { return primed; }

    // Sanitises the record and starts glides towards changed values (or snaps when unprimed).
    void take (const ReverbParameters& p) noexcept
    {
        for (int i = 0; i < numEngineValues; ++i)
        {
            const float v = sanitiseEngineValue (engineValue (p, i), i, fallbacks);
            auto& r = ramps[(size_t) i];
            if (! primed)
            {
                r.current = r.target = v;
                r.remaining = 0;
                continue;
            }
            if (nearlyEqualValue (v, r.target))
                continue;
            r.target = v;
            if (r.length < 1)
            {
                r.current = v;
                r.remaining = 0;
            }
            else
            {
                r.remaining = r.length;
                r.increment = (v - r.current) / (float) r.length;
            }
        }
        primed = true;
    }

    // One sample: every ramp steps and values[] holds this sample's controls.
    void advance() noexcept
    {
        for (int i = 0; i < numEngineValues; ++i)
            values[i] = ramps[(size_t) i].advance();
    }

    // The same as `count` calls of advance(); settled ramps are not stepped one by one.
    void advance (int count) noexcept
    {
        if (count < 1)
            return;
        for (int i = 0; i < numEngineValues; ++i)
        {
            auto& r = ramps[(size_t) i];
            int left = count;
            while (left > 0 && r.remaining > 0)
            {
                r.advance();
                --left;
            }
            if (left > 0)
                r.current = r.target;
            values[i] = r.current;
        }
    }

    const ControlRamp& ramp (int i) const noexcept { return ramps[(size_t) i]; }

    float values[numEngineValues] {};

private:
    ControlRamp ramps[numEngineValues];
    const float* fallbacks;
    bool primed = false;
};

// Derived coefficients depend only on the controls (and the rate): a refresh whose controls
// equal those of the last one would compute the same values, so it can be skipped.
struct RefreshGate
{
    float last[numEngineValues] {};
    bool valid = false;

    bool needed (const float* values) noexcept
    {
        if (valid && std::memcmp (last, values, sizeof (last)) == 0)
            return false;
        std::memcpy (last, values, sizeof (last));
        valid = true;
        return true;
    }
    void invalidate() noexcept { valid = false; }
};

} // namespace dsp_engines
