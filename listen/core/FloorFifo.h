#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

namespace listen_hub {

// Raises `target` to `value` and never lowers it (unsigned compare).
inline void raiseAtomic (std::atomic<uint64_t>& target, uint64_t value) noexcept
{
    auto current = target.load();
    while (current < value && ! target.compare_exchange_weak (current, value))
    {
    }
}

inline float finiteOrZero (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }

// A single-producer single-consumer ring of interleaved frames (1 or 2 channels)
// with the hub's floor pattern: the producer counts what it wrote, any thread may
// ask for a flush by raising the floor to that count, and only the consumer moves
// the read index. A flush therefore never touches the indices from the wrong thread.
//
// The consumer keeps a cached view of what is readable and publishes its reads with
// commit(); the audio thread reads a whole block against one view and commits once.
class FloorFifo
{
public:
    FloorFifo (int capacityFrames, int channels);

    FloorFifo (const FloorFifo&) = delete;
    FloorFifo& operator= (const FloorFifo&) = delete;

    int getChannels() const noexcept { return numChannels; }
    int getCapacity() const noexcept { return fifo.getTotalSize() - 1; }

    // Producer. Non-finite samples become 0; frames beyond the free space are dropped,
    // so a full ring keeps its oldest data. Returns the frames taken.
    int write (const float* interleaved, int frames) noexcept;

    // Producer, writing in place: up to two runs of at most `frames` frames.
    struct WriteRegion
    {
        float* first = nullptr;
        int firstFrames = 0;
        float* second = nullptr;
        int secondFrames = 0;
        int channels = 2;

        int total() const noexcept { return firstFrames + secondFrames; }
        float* frame (int i) const noexcept
        {
            return i < firstFrames ? first + i * channels : second + (i - firstFrames) * channels;
        }
    };
    WriteRegion beginWrite (int frames) noexcept;
    void finishWrite (int frames) noexcept;

    // Any thread.
    void flush() noexcept;
    uint64_t getWrittenFrames() const noexcept { return writtenFrames.load (std::memory_order_acquire); }
    uint64_t getFloorFrames() const noexcept { return floorFrames.load (std::memory_order_acquire); }
    int getNumReady() const noexcept { return fifo.getNumReady(); }
    // Ready frames not below the floor: what the consumer will actually get.
    int getNumLive() const noexcept;
    int getFreeSpace() const noexcept { return fifo.getFreeSpace(); }

    // Consumer only.
    bool hasPendingFlush() const noexcept;
    // Discards the frames below the floor; true when a flush was pending.
    bool applyFloor() noexcept;
    // Re-reads what the producer has published since the last refresh.
    void refresh() noexcept;
    int available() const noexcept { return cachedAvailable; }
    bool pop (float* frame) noexcept;
    void discard (int frames) noexcept;
    int discardAll() noexcept;
    // Copies up to maxFrames in at most two runs and commits them.
    int read (float* out, int maxFrames) noexcept;
    void commit() noexcept;
    uint64_t getConsumedFrames() const noexcept { return consumedFrames + pendingRead; }

private:
    juce::AbstractFifo fifo;
    std::vector<float> buffer;
    const int numChannels;
    const int ringSize;

    std::atomic<uint64_t> writtenFrames { 0 };
    std::atomic<uint64_t> floorFrames { 0 };

    // Consumer state.
    uint64_t consumedFrames = 0;
    int readIndex = 0;
    int cachedAvailable = 0;
    int pendingRead = 0;
};

} // namespace listen_hub
