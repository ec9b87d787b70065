#pragma once

#include "FloorFifo.h"

#include <atomic>

// One remote talker's queue and player: its own rate, start threshold,
// drift-corrected resampler and fades. Producer: the streaming thread.
// Consumer: the audio thread, which brackets its per-sample calls with
// beginBlock() and endBlock().
class TalkbackSlot
{
public:
    // Room for the 420 ms trim level at 48 kHz (20160 frames): a smaller ring would fill
    // first and drop the talker's newest words instead of trimming the oldest.
    static constexpr int fifoSize = 32768;

    TalkbackSlot();

    // Streaming thread.
    int push (const float* interleaved, int frames, double rate) noexcept;
    // Any thread: everything queued so far is dropped unread.
    void reset() noexcept;

    int getBufferedFrames() const noexcept { return fifo.getNumLive(); }
    bool isActive() const noexcept { return active.load (std::memory_order_relaxed); }
    double getSampleRate() const noexcept { return sampleRate.load (std::memory_order_relaxed); }

    // Audio thread.
    // Applies a pending flush and takes a fresh view of the queue; true when the
    // slot has anything to render in this block.
    bool beginBlock() noexcept;
    void endBlock() noexcept { fifo.commit(); }
    void renderSample (double hostRate, float& l, float& r, bool enabled) noexcept;
    bool popOne (float& l, float& r) noexcept;
    void drain() noexcept;
    float getFade() const noexcept { return fade; }
    // Clears the player state; only while no audio runs (prepare, reset).
    void clearPlayer() noexcept;

private:
    void restartPlayer() noexcept;

    listen_hub::FloorFifo fifo { fifoSize, 2 };
    std::atomic<double> sampleRate { 48000.0 };
    std::atomic<bool> active { false };

    double phase = 0.0;
    double drift = 0.0;
    float prev[2] {};
    float next[2] {};
    float fade = 0.0f;
    bool primed = false;
    bool started = false;

    // Per-block thresholds, in source frames.
    double blockRate = 48000.0;
    int startFrames = 0;
    int highFrames = 0;
    int trimFrames = 0;
    double stepHostRate = 0.0;
    float fadeStep = 1.0f / 240.0f;
    double ratio = 1.0;
};
