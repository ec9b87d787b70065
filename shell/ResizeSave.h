#pragma once

// A host resizes a window in a run of steps: the scale it leaves goes to the preferences
// file once the window has rested for 180 ms, not at every step, and at once when the
// editor closes.

namespace tovel::shell {

class ResizeSave
{
public:
    static constexpr double delayMs = 180.0;

    // A step: the save waits 180 ms from now (milliseconds of the editor's clock).
    void schedule (double nowMs) noexcept { dueMs = nowMs + delayMs; }
    bool isPending() const noexcept { return dueMs > 0.0; }

    // A save is pending and its time has come (the editor's timer asks).
    bool isDue (double nowMs) const noexcept { return dueMs > 0.0 && nowMs >= dueMs; }

    // True, once, when a save is pending: the editor closing saves it at once.
    bool take() noexcept
    {
        if (dueMs <= 0.0)
            return false;
        dueMs = 0.0;
        return true;
    }

private:
    double dueMs = 0.0;
};

} // namespace tovel::shell
