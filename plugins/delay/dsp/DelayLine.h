// Power-of-two circular buffer with a four-point cubic (Catmull-Rom) read. Its storage is
// untouched zero pages until written, and a clear zeroes only what was written since the
// last one, so a line of an engine that never runs costs no resident memory.
#pragma once

#include "ZeroPageStore.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace dsp_engines {

struct DelayLine
{
    tovel_memory::ZeroPageStore buffer;
    int32_t mask = 0;
    int32_t writeIndex = 0;
    // Frames written since the line was last zeroed, up to its length: writes start at 0
    // and go in order, so they cover [0, written).
    int32_t written = 0;

    // Smallest power of two, from 16, that holds `needed` samples. Allocates: prepare only.
    void allocate (int64_t needed)
    {
        int64_t length = 16;
        while (length < needed)
            length *= 2;
        buffer.allocate ((size_t) length);
        mask = (int32_t) (length - 1);
        writeIndex = 0;
        written = 0;
    }

    void clear() noexcept
    {
        std::fill (buffer.begin(), buffer.begin() + written, 0.0f);
        writeIndex = 0;
        written = 0;
    }

    // After a block loop that wrote `frames` frames through the bare buffer.
    void noteWritten (int32_t frames) noexcept { written = (int32_t) std::min<int64_t> ((int64_t) written + frames, length()); }

    int32_t length() const noexcept { return (int32_t) buffer.size(); }

    // Reads before this frame's write: a delay of d returns the input of d + 1 frames ago.
    float readCubic (float d) const noexcept { return readCubicAt (buffer.data(), mask, writeIndex, d); }

    // The same read on a bare buffer, for block loops that keep the cursor in registers.
    static float readCubicAt (const float* buf, int32_t mask, int32_t writeIndex, float d) noexcept
    {
        const auto i = (int32_t) d;
        return readCubicSplit (buf, mask, writeIndex, i, d - (float) i);
    }

    // The read with d already split into its whole part i and fraction f.
    static float readCubicSplit (const float* buf, int32_t mask, int32_t writeIndex, int32_t i, float f) noexcept
    {
        const int32_t base = (writeIndex - 1 - i) & mask;
        const float x0 = buf[base];
        // With no fraction the curve gives x0 itself (stored samples are finite and never -0).
        if (f == 0.0f)
            return x0;
        const float xn = buf[(base + 1) & mask];
        const float x1 = buf[(base - 1) & mask];
        const float x2 = buf[(base - 2) & mask];
        const float c1 = 0.5f * (x1 - xn);
        const float c2 = xn - 2.5f * x0 + 2.0f * x1 - 0.5f * x2;
        const float c3 = 0.5f * (x2 - xn) + 1.5f * (x0 - x1);
        return x0 + f * (c1 + f * (c2 + f * c3));
    }

    // Tiny values are stored as 0 so silent tails never become denormals.
    static float flushed (float v) noexcept { return std::fabs (v) < 1e-15f ? 0.0f : v; }

    void write (float v) noexcept
    {
        buffer[(size_t) writeIndex] = flushed (v);
        writeIndex = (writeIndex + 1) & mask;
        noteWritten (1);
    }
};

} // namespace dsp_engines
