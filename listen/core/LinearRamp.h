#pragma once

namespace listen_hub {

// A gain that glides linearly to its target over a fixed number of samples.
class LinearRamp
{
public:
    LinearRamp (float initial, int steps) noexcept : current (initial), target (initial), stepCount (steps) {}

    void setStepCount (int steps) noexcept { stepCount = steps; }
    int getStepCount() const noexcept { return stepCount; }

    void setTarget (float v) noexcept;
    void jumpTo (float v) noexcept;
    float next() noexcept;
    // Advances n samples at once, as n calls of next() would.
    void skip (int n) noexcept;

    float getCurrent() const noexcept { return current; }
    float getTarget() const noexcept { return target; }
    bool isMoving() const noexcept { return remaining > 0; }

private:
    float current;
    float target;
    float step = 0.0f;
    int remaining = 0;
    int stepCount;
};

} // namespace listen_hub
