/*
 * Plays a talker's queued audio at the host's rate: frames wait in the FIFO until about 85 ms are
 * queued, then are read by linear interpolation at a speed nudged to hold about 125 ms. beginBlock
 * sets the thresholds renderSample relies on, so it has to come first in a block. primed means
 * prev and next hold a loaded pair, started that the queue has reached the start level; playback
 * advances only while both are true.
 */
#include "TalkbackSlot.h"

#include "ListenProcessor.h"

#include <algorithm>
#include <cmath>

TalkbackSlot::TalkbackSlot() = default;

int TalkbackSlot::push (const float* interleaved, int frames, double rate) noexcept
{
    if (interleaved == nullptr || frames < 1)
        return 0;
    if (ListenProcessor::isUsableSampleRate (rate))
        sampleRate.store (rate, std::memory_order_relaxed);
    return fifo.write (interleaved, frames);
}

void TalkbackSlot::reset() noexcept
{
    fifo.flush();
    active.store (false, std::memory_order_relaxed);
}

void TalkbackSlot::clearPlayer() noexcept
{
    phase = drift = 0.0;
    prev[0] = prev[1] = next[0] = next[1] = 0.0f;
    fade = 0.0f;
    primed = started = false;
    active.store (false, std::memory_order_relaxed);
}

void TalkbackSlot::restartPlayer() noexcept
{
    // prev and fade stay, so a talker cut off mid-word fades out instead of clicking.
    phase = drift = 0.0;
    primed = started = false;
    active.store (false, std::memory_order_relaxed);
}

bool TalkbackSlot::beginBlock() noexcept
{
    if (fifo.applyFloor())
        restartPlayer();
    fifo.refresh();

    // At 48 kHz this gives 4080 frames to start, 20160 as the upper limit and 6000 as the level
    // trimmed back to.
    blockRate = std::max (sampleRate.load (std::memory_order_relaxed), 8000.0);
    startFrames = std::max (64, (int) std::lround (0.085 * blockRate));
    highFrames = std::max ((int) std::lround (0.42 * blockRate), 2 * startFrames);
    trimFrames = (int) std::lround (0.125 * blockRate);
    stepHostRate = 0.0; // recomputed on the first sample

    // A fade above zero counts too, so the tail after an underrun is still rendered when the queue
    // is empty.
    return fifo.available() > 0 || primed || fade > 0.0f;
}

bool TalkbackSlot::popOne (float& l, float& r) noexcept
{
    float f[2];
    if (! fifo.pop (f))
        return false;
    l = f[0];
    r = f[1];
    return true;
}

void TalkbackSlot::drain() noexcept
{
    fifo.discardAll();
    primed = started = false;
    fade = 0.0f;
    active.store (false, std::memory_order_relaxed);
}

void TalkbackSlot::renderSample (double hostRate, float& l, float& r, bool enabled) noexcept
{
    l = r = 0.0f;
    if (! enabled)
        return;

    const double S = blockRate;
    int fill = fifo.available();

    // Dropping the oldest frames leaves a gap, so primed is cleared and the pair is reloaded from
    // the new front.
    if (fill > highFrames)
    {
        fifo.discard (fill - trimFrames);
        fill = fifo.available();
        primed = false;
    }

    if (fill >= startFrames)
        started = true;

    if (! primed && started && fill >= 2)
    {
        float a[2], b[2];
        fifo.pop (a);
        fifo.pop (b);
        prev[0] = a[0];
        prev[1] = a[1];
        next[0] = b[0];
        next[1] = b[1];
        phase = 0.0;
        primed = true;
        fill = fifo.available();
    }

    if (hostRate != stepHostRate)
    {
        stepHostRate = hostRate;
        fadeStep = 1.0f / (float) std::max (16.0, 0.005 * hostRate);
        ratio = S / hostRate;
    }

    if (started && primed)
    {
        // Slow average of the buffered frames minus the 125 ms goal. At 48 kHz a drift of 1720
        // exceeds the 720-frame band by 1000, so the factor becomes 1.0008 and the surplus drains
        // gradually.
        drift += ((std::max (0.0, 1.0 - phase) + fill - 0.125 * S) - drift) * 0.004;
        const double band = 0.015 * S;
        double correction = 0.0;
        if (drift > band)
            correction = (drift - band) * 8e-7;
        else if (drift < -band)
            correction = (drift + band) * 8e-7;
        const double factor = std::clamp (1.0 + correction, 0.997, 1.003);

        phase += ratio * factor;
        while (phase >= 1.0)
        {
            float f[2];
            if (! fifo.pop (f))
            {
                // After an underrun the talker waits for the full start level again instead of
                // stuttering on single frames.
                primed = started = false;
                phase = 0.0;
                break;
            }
            prev[0] = next[0];
            prev[1] = next[1];
            next[0] = f[0];
            next[1] = f[1];
            phase -= 1.0;
        }
    }

    if (started && primed)
    {
        fade = std::min (1.0f, fade + fadeStep);
        const float t = (float) std::clamp (phase, 0.0, 1.0);
        l = fade * (prev[0] + t * (next[0] - prev[0]));
        r = fade * (prev[1] + t * (next[1] - prev[1]));
        active.store (true, std::memory_order_relaxed);
    }
    else if (fade > 0.0f)
    {
        // Holds the last frame while the fade runs out, about 5 ms from full level.
        fade = std::max (0.0f, fade - fadeStep);
        l = fade * prev[0];
        r = fade * prev[1];
        active.store (fade > 0.01f, std::memory_order_relaxed);
    }
    else
    {
        active.store (false, std::memory_order_relaxed);
    }
}
