#pragma once

#include <juce_events/juce_events.h>

#include <functional>

// The framework's JACK device reads which of its ports are connected right after making the
// connections, and again only when a connection changes. JACK shows new connections from its
// next cycle on, so on a busy machine (late cycles) both reads can come too early: the device
// then reports no active channels, and never plays, though it is connected. The owner keeps
// such a device and opens it again at each tick until its channels show, within a bounded
// wait; one that never connects (its client on its way out) is given up after that.
// Message thread only, like the device handling that owns it.
class DeviceConnectionWait : private juce::Timer
{
public:
    static constexpr int waitMs = 2000;
    static constexpr int tickMs = 200;

    explicit DeviceConnectionWait (std::function<void()> tick) : onTick (std::move (tick)) {}
    ~DeviceConnectionWait() override { stopTimer(); }

    void begin()
    {
        waiting = true;
        deadlineMs = juce::Time::getMillisecondCounterHiRes() + waitMs;
        startTimer (tickMs);
    }

    void end()
    {
        waiting = false;
        stopTimer();
    }

    bool isWaiting() const { return waiting; }
    bool hasPassed() const { return juce::Time::getMillisecondCounterHiRes() >= deadlineMs; }
    // Still waiting, with no channel shown, and within the wait.
    bool stillWithin (const juce::BigInteger& activeChannels) const
    {
        return waiting && activeChannels.isZero() && ! hasPassed();
    }

    // One tick's work: the wait ends once the device shows channels (`active`), and the device
    // is given up once the wait has passed or opening fails (`giveUp` with the open error, or
    // with nothing); otherwise it is opened again (`reopen`, answering the open error).
    template <typename Active, typename Reopen, typename GiveUp>
    void retry (Active&& active, Reopen&& reopen, GiveUp&& giveUp)
    {
        if (! active().isZero())
        {
            end();
            return;
        }
        juce::String error;
        if (hasPassed() || (error = reopen()).isNotEmpty())
        {
            end();
            giveUp (error);
            return;
        }
        if (! active().isZero())
            end();
    }

private:
    void timerCallback() override
    {
        if (waiting && onTick)
            onTick();
    }

    std::function<void()> onTick;
    bool waiting = false;
    double deadlineMs = 0.0;
};
