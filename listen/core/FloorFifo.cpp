/*
 * Passes interleaved float frames from a writer to a reader through a ring, and lets a flush drop
 * what is queued without moving the read position itself. The writer keeps a running count of
 * frames written; flush raises a floor to that count, and applyFloor on the reading side later
 * skips up to it. The reader works from a cached count and its own index, and slots go back to the
 * writer only at commit.
 */
#include "FloorFifo.h"

#include <algorithm>
#include <cstring>

namespace listen_hub {

FloorFifo::FloorFifo (int capacityFrames, int channels)
    : fifo (capacityFrames),
      buffer ((size_t) capacityFrames * (size_t) channels, 0.0f),
      numChannels (channels),
      ringSize (capacityFrames)
{
}

int FloorFifo::write (const float* interleaved, int frames) noexcept
{
    // Takes only what fits: the return value can be below frames, and the remainder is not stored.
    if (interleaved == nullptr || frames <= 0)
        return 0;

    int s1 = 0, n1 = 0, s2 = 0, n2 = 0;
    fifo.prepareToWrite (frames, s1, n1, s2, n2);

    auto copyRun = [this] (const float* src, int start, int count) {
        auto* dst = buffer.data() + (size_t) start * (size_t) numChannels;
        const int values = count * numChannels;
        for (int i = 0; i < values; ++i)
            dst[i] = finiteOrZero (src[i]);
    };

    copyRun (interleaved, s1, n1);
    copyRun (interleaved + (size_t) n1 * (size_t) numChannels, s2, n2);

    const int total = n1 + n2;
    if (total > 0)
    {
        // Published before it is counted, so a flush landing between the two does not cover these
        // frames.
        fifo.finishedWrite (total);
        writtenFrames.fetch_add ((uint64_t) total);
    }
    return total;
}

// Hands out the free space as up to two runs for writing in place. Nothing is visible to the
// reader until finishWrite, and samples written this way skip the finiteOrZero filter that write
// applies.
FloorFifo::WriteRegion FloorFifo::beginWrite (int frames) noexcept
{
    WriteRegion r;
    r.channels = numChannels;
    if (frames <= 0)
        return r;

    int s1 = 0, n1 = 0, s2 = 0, n2 = 0;
    fifo.prepareToWrite (frames, s1, n1, s2, n2);
    r.first = buffer.data() + (size_t) s1 * (size_t) numChannels;
    r.firstFrames = n1;
    r.second = buffer.data() + (size_t) s2 * (size_t) numChannels;
    r.secondFrames = n2;
    return r;
}

void FloorFifo::finishWrite (int frames) noexcept
{
    if (frames <= 0)
        return;
    fifo.finishedWrite (frames);
    writtenFrames.fetch_add ((uint64_t) frames);
}

void FloorFifo::flush() noexcept
{
    // Sequentially consistent with the producer's count, so a writer that re-checks a
    // gate after counting its frames and a flusher that closes the gate before reading
    // the count cannot both miss each other.
    raiseAtomic (floorFrames, writtenFrames.load());
}

int FloorFifo::getNumLive() const noexcept
{
    // A snapshot of three counters: exact while no other thread moves them, close otherwise.
    const auto ready = (uint64_t) fifo.getNumReady();
    const auto written = writtenFrames.load();
    const auto floor = floorFrames.load();
    // With 100 written, 30 ready and a floor of 80, 70 are consumed, 10 are stale and 20 are live.
    // The guards stop the unsigned subtractions wrapping when the counters are caught mid-change.
    const auto consumed = written >= ready ? written - ready : 0;
    const auto stale = floor > consumed ? floor - consumed : 0;
    return ready > stale ? (int) (ready - stale) : 0;
}

bool FloorFifo::hasPendingFlush() const noexcept
{
    return getConsumedFrames() < floorFrames.load (std::memory_order_acquire);
}

bool FloorFifo::applyFloor() noexcept
{
    const auto floor = floorFrames.load (std::memory_order_acquire);
    const auto consumed = getConsumedFrames();
    if (consumed >= floor)
        return false;

    refresh();
    // The minimum is taken in 64 bits, so a large gap cannot overflow the int.
    const auto stale = (int) std::min<uint64_t> (floor - consumed, (uint64_t) cachedAvailable);
    discard (stale);
    commit();
    return true;
}

void FloorFifo::refresh() noexcept
{
    // Popped but uncommitted frames still count as ready in the fifo: 10 ready with 4 pending
    // leaves 6.
    cachedAvailable = std::max (0, fifo.getNumReady() - pendingRead);
}

bool FloorFifo::pop (float* frame) noexcept
{
    // The shared count is read again only when the cached one runs out. Popped slots stay occupied
    // for the writer until commit.
    if (cachedAvailable <= 0)
    {
        refresh();
        if (cachedAvailable <= 0)
            return false;
    }

    const float* src = buffer.data() + (size_t) readIndex * (size_t) numChannels;
    for (int c = 0; c < numChannels; ++c)
        frame[c] = src[c];

    if (++readIndex == ringSize)
        readIndex = 0;
    --cachedAvailable;
    ++pendingRead;
    return true;
}

void FloorFifo::discard (int frames) noexcept
{
    frames = std::min (frames, cachedAvailable);
    if (frames <= 0)
        return;
    // On a ring of 8, index 6 plus 5 frames wraps to 3.
    readIndex = (int) (((int64_t) readIndex + frames) % ringSize);
    cachedAvailable -= frames;
    pendingRead += frames;
}

int FloorFifo::discardAll() noexcept
{
    refresh();
    const int n = cachedAvailable;
    discard (n);
    commit();
    return n;
}

int FloorFifo::read (float* out, int maxFrames) noexcept
{
    if (out == nullptr || maxFrames <= 0)
        return 0;

    refresh();
    const int n = std::min (maxFrames, cachedAvailable);
    const int firstRun = std::min (n, ringSize - readIndex);
    const size_t ch = (size_t) numChannels;

    std::memcpy (out, buffer.data() + (size_t) readIndex * ch, (size_t) firstRun * ch * sizeof (float));
    if (n > firstRun)
        std::memcpy (out + (size_t) firstRun * ch, buffer.data(), (size_t) (n - firstRun) * ch * sizeof (float));

    // The commit also releases frames taken by earlier pops.
    discard (n);
    commit();
    return n;
}

void FloorFifo::commit() noexcept
{
    if (pendingRead <= 0)
        return;
    fifo.finishedRead (pendingRead);
    consumedFrames += (uint64_t) pendingRead;
    pendingRead = 0;
}

} // namespace listen_hub
