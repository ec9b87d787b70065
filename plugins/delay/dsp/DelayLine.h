// Power-of-two circular buffer with a four-point cubic (Catmull-Rom) read.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace dsp_engines {

struct DelayLine
{
    std::vector<float> buffer;
    int32_t mask = 0;
    int32_t writeIndex = 0;

    // Smallest power of two, from 16, that holds `needed` samples. Allocates: prepare only.
    void allocate (int64_t needed)
    {
        int64_t length = 16;
        while (length < needed)
            length *= 2;
        buffer.assign ((size_t) length, 0.0f);
        mask = (int32_t) (length - 1);
        writeIndex = 0;
    }

    void clear() noexcept
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        writeIndex = 0;
    }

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
    }
};

} // namespace dsp_engines
