// Power-of-two circular buffer with a four-point cubic (Catmull-Rom) read. Its storage is
// untouched zero pages until written, and a clear zeroes only what was written since the
// last one, so a line of an engine that never runs costs no resident memory.
#pragma once

#include "ZeroPageStore.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <xmmintrin.h>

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

    // readCubicSplit for a run of frames reading at consecutive write indexes from `writeIndex`
    // on: four frames at a time where none of their four taps wraps (each frame's taps in one
    // load, turned into a tap per vector), the same operations lane by lane, so the same values.
    static void readCubicRun (const float* buf, int32_t mask, int32_t writeIndex, const int32_t* whole, const float* frac,
                              float* out, int32_t count) noexcept
    {
        int32_t j = 0;
        for (; j + 4 <= count; j += 4)
        {
            int32_t base[4];
            bool inside = true;
            for (int32_t m = 0; m < 4; ++m)
            {
                base[m] = (writeIndex + j + m - 1 - whole[j + m]) & mask;
                inside = inside && base[m] >= 2 && base[m] < mask;
            }
            if (! inside) [[unlikely]]
            {
                for (int32_t m = 0; m < 4; ++m)
                    out[j + m] = readCubicSplit (buf, mask, (writeIndex + j + m) & mask, whole[j + m], frac[j + m]);
                continue;
            }
            __m128 x2 = _mm_loadu_ps (buf + base[0] - 2), x1 = _mm_loadu_ps (buf + base[1] - 2);
            __m128 x0 = _mm_loadu_ps (buf + base[2] - 2), xn = _mm_loadu_ps (buf + base[3] - 2);
            _MM_TRANSPOSE4_PS (x2, x1, x0, xn); // rows were frames, now each is one tap of four frames
            const __m128 f = _mm_loadu_ps (frac + j);
            const __m128 half = _mm_set1_ps (0.5f);
            const __m128 c1 = _mm_mul_ps (half, _mm_sub_ps (x1, xn));
            const __m128 c2 = _mm_sub_ps (_mm_add_ps (_mm_sub_ps (xn, _mm_mul_ps (_mm_set1_ps (2.5f), x0)), _mm_mul_ps (_mm_set1_ps (2.0f), x1)),
                                          _mm_mul_ps (half, x2));
            const __m128 c3 = _mm_add_ps (_mm_mul_ps (half, _mm_sub_ps (x2, xn)), _mm_mul_ps (_mm_set1_ps (1.5f), _mm_sub_ps (x0, x1)));
            const __m128 curve = _mm_add_ps (x0, _mm_mul_ps (f, _mm_add_ps (c1, _mm_mul_ps (f, _mm_add_ps (c2, _mm_mul_ps (f, c3))))));
            // No fraction: x0 itself, as the single read gives it.
            const __m128 none = _mm_cmpeq_ps (f, _mm_setzero_ps());
            _mm_storeu_ps (out + j, _mm_or_ps (_mm_and_ps (none, x0), _mm_andnot_ps (none, curve)));
        }
        for (; j < count; ++j)
            out[j] = readCubicSplit (buf, mask, (writeIndex + j) & mask, whole[j], frac[j]);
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
