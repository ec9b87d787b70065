// Sixteen lanes of a network as one vector value: held in registers through a run (the
// compiler splits it into what the processor has: one AVX-512 register, two AVX or four SSE
// ones), so the lanes' filter states and line positions never make a trip through memory
// between samples. Every operation is the lane's own scalar one (no fused multiply-add, no
// reordering), so a lane computes exactly what the scalar building blocks compute.
#pragma once

#include "PlateBlocks.h"

#include <cstdint>
#include <cstring>

namespace tovel_lanes {

typedef float F16 __attribute__ ((vector_size (64)));
typedef int32_t I16 __attribute__ ((vector_size (64)));
typedef uint32_t U16 __attribute__ ((vector_size (64)));
typedef float F8 __attribute__ ((vector_size (32)));
typedef int32_t I8 __attribute__ ((vector_size (32)));
typedef double D8 __attribute__ ((vector_size (64)));

template <typename V, typename T>
inline V load (const T* p) noexcept
{
    V v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

template <typename V, typename T>
inline void store (T* p, const V& v) noexcept
{
    std::memcpy (p, &v, sizeof v);
}

inline F16 splat (float x) noexcept { return F16 {} + x; }

// tovel_plate::lowPass, lane by lane.
inline F16 lowPass (const F16& x, const F16& g, F16& s) noexcept
{
    const F16 v = (x - s) * g;
    const F16 y = v + s;
    s = y + v;
    return y;
}

// tovel_plate::Damping of each lane; the differences the scalar chain forms every sample
// (k1 - 1, b - a, 1 - c) are formed once, with the same rounding.
struct Damping16
{
    F16 g260, k1MinusOne, low, high, a, bMinusA, oneMinusC, c;
    F16 shelfState, lowState, highState;

    template <int N>
    void take (const tovel_plate::DampingLanes<N>& d, int first = 0) noexcept
    {
        float k1m[16] {}, bma[16] {}, omc[16] {};
        float g[16] {}, lo[16] {}, hi[16] {}, aa[16] {}, cc[16] {}, s1[16] {}, s2[16] {}, s3[16] {};
        for (int l = 0; l < 16 && first + l < N; ++l)
        {
            const int i = first + l;
            g[l] = d.g260[i];
            k1m[l] = d.k1[i] - 1.0f;
            lo[l] = d.lowCoefficient[i];
            hi[l] = d.highCoefficient[i];
            aa[l] = d.a[i];
            bma[l] = d.b[i] - d.a[i];
            omc[l] = 1.0f - d.c[i];
            cc[l] = d.c[i];
            s1[l] = d.shelfState[i];
            s2[l] = d.lowState[i];
            s3[l] = d.highState[i];
        }
        g260 = load<F16> (g);
        k1MinusOne = load<F16> (k1m);
        low = load<F16> (lo);
        high = load<F16> (hi);
        a = load<F16> (aa);
        bMinusA = load<F16> (bma);
        oneMinusC = load<F16> (omc);
        c = load<F16> (cc);
        shelfState = load<F16> (s1);
        lowState = load<F16> (s2);
        highState = load<F16> (s3);
    }

    template <int N>
    void give (tovel_plate::DampingLanes<N>& d, int first = 0) const noexcept
    {
        for (int l = 0; l < 16 && first + l < N; ++l)
        {
            d.shelfState[first + l] = shelfState[l];
            d.lowState[first + l] = lowState[l];
            d.highState[first + l] = highState[l];
        }
    }

    F16 apply (const F16& r) noexcept
    {
        const F16 l1 = lowPass (r, g260, shelfState);
        const F16 x1 = r + k1MinusOne * l1;
        const F16 l2 = lowPass (x1, low, lowState);
        const F16 x2 = a * x1 + bMinusA * l2;
        const F16 l3 = lowPass (x2, high, highState);
        return oneMinusC * l3 + c * x2;
    }
};

// The two-band losses of sixteen lines (tovel_plate::LossLanes): coefficients and states as
// vectors; each engine's own Loss arithmetic runs on them.
struct Losses16
{
    F16 bass, high, gM, gL, q, oneMinusQ;
    F16 bassState, highState;

    template <typename Loss>
    void take (const tovel_plate::LossLanes<Loss, 16>& l) noexcept
    {
        bass = load<F16> (l.bassCoefficient);
        high = load<F16> (l.highCoefficient);
        gM = load<F16> (l.gM);
        gL = load<F16> (l.gL);
        q = load<F16> (l.q);
        oneMinusQ = 1.0f - q;
        bassState = load<F16> (l.bassState);
        highState = load<F16> (l.highState);
    }

    template <typename Loss>
    void give (tovel_plate::LossLanes<Loss, 16>& l) const noexcept
    {
        store (l.bassState, bassState);
        store (l.highState, highState);
    }
};

// Sixteen rows of sixteen transposed in place: four rounds of interleaving row i with row
// i + 8 (a perfect shuffle each), only moves.
[[gnu::always_inline]] inline void transpose (F16 (&r)[16]) noexcept
{
    for (int round = 0; round < 4; ++round)
    {
        F16 n[16];
        for (int i = 0; i < 8; ++i)
        {
            n[2 * i] = __builtin_shufflevector (r[i], r[i + 8], 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
            n[2 * i + 1] = __builtin_shufflevector (r[i], r[i + 8], 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        }
        for (int i = 0; i < 16; ++i)
            r[i] = n[i];
    }
}

// Lane-major runs (a row of `Length` samples a lane) to sample-major ones (sixteen lanes a
// sample) and back, sixteen samples at a time.
template <int Length>
[[gnu::always_inline]] inline void lanesToSamples (const float (&lanes)[16][Length], float (&samples)[Length][16], int count) noexcept
{
    for (int b = 0; b < count; b += 16)
    {
        F16 r[16];
        for (int l = 0; l < 16; ++l)
            r[l] = load<F16> (lanes[l] + b);
        transpose (r);
        for (int k = 0; k < 16; ++k)
            store (samples[b + k], r[k]);
    }
}

template <int Length>
[[gnu::always_inline]] inline void samplesToLanes (const float (&samples)[Length][16], float (&lanes)[16][Length], int count) noexcept
{
    for (int b = 0; b < count; b += 16)
    {
        F16 r[16];
        for (int k = 0; k < 16; ++k)
            r[k] = load<F16> (samples[b + k]);
        transpose (r);
        for (int l = 0; l < 16; ++l)
            store (lanes[l] + b, r[l]);
    }
}

// DelayLine::readRun into row[0 .. count) (count at most 32), sixteen reads at a time when the
// run's samples lie straight in the buffer; the same interpolation, read for read.
[[gnu::always_inline]] inline void readRunInto (const tovel_plate::DelayLine& line, uint64_t first, float fraction,
                                                int count, float* row) noexcept
{
    if (first + 32 <= line.mask)
    {
        const float* y = line.data + first;
        const F16 f = splat (fraction);
        for (int n = 0; n < count; n += 16)
        {
            const F16 older = load<F16> (y + n), newer = load<F16> (y + n + 1);
            store (row + n, newer + f * (older - newer));
        }
        return;
    }
    line.readRun (first, fraction, count, [row] (int n, float v) { row[n] = v; });
}

// DelayLine::readAhead and DelayLine::readPiece the same way.
[[gnu::always_inline]] inline void readAheadInto (const tovel_plate::DelayLine& line, tovel_plate::DelayLine::Tap t,
                                                  int count, float* row) noexcept
{
    readRunInto (line, (line.writeIndex - 2 - (uint64_t) t.whole) & line.mask, t.fraction, count, row);
}

[[gnu::always_inline]] inline void readPieceInto (const tovel_plate::DelayLine& line, tovel_plate::DelayLine::Tap t,
                                                  int count, float* row) noexcept
{
    readRunInto (line, (line.writeIndex - (uint64_t) count - 1 - (uint64_t) t.whole) & line.mask, t.fraction, count, row);
}

// Sixteen delay lines' positions for a run: reads at per-lane delays interpolated as
// DelayLine::read does, and one write per lane and sample.
struct Lines16
{
    float* data[16];
    U16 mask, index;
    F16 maximum;

    template <typename LineAt>
    explicit Lines16 (LineAt&& lineAt) noexcept
    {
        uint32_t m[16], ix[16];
        float mx[16];
        for (int l = 0; l < 16; ++l)
        {
            const tovel_plate::DelayLine& line = lineAt (l);
            data[l] = line.data;
            m[l] = (uint32_t) line.mask;
            ix[l] = (uint32_t) line.writeIndex;
            mx[l] = (float) line.maximumDelay;
        }
        mask = load<U16> (m);
        index = load<U16> (ix);
        maximum = load<F16> (mx);
    }

    // DelayLine::tap and DelayLine::read, lane by lane.
    F16 read (const F16& d) const noexcept
    {
        F16 v = d > F16 {} ? d : F16 {};
        v = v > maximum ? maximum : v;
        const I16 whole = __builtin_convertvector(v, I16);
        return readAt ((U16) whole, v - __builtin_convertvector(whole, F16));
    }

    // DelayLine::read at a tap taken before.
    F16 readAt (const U16& whole, const F16& fraction) const noexcept
    {
        const U16 newest = index - 1u - whole;
        const U16 i0 = newest & mask, i1 = (newest - 1u) & mask;
        F16 y0, y1;
        for (int l = 0; l < 16; ++l)
        {
            y0[l] = data[l][i0[l]];
            y1[l] = data[l][i1[l]];
        }
        return y0 + fraction * (y1 - y0);
    }

    // A sample's writes left to the caller (made after the run): the positions move on alone.
    void skip() noexcept { index = (index + 1u) & mask; }

    void write (const F16& x) noexcept
    {
        for (int l = 0; l < 16; ++l)
            data[l][index[l]] = x[l];
        index = (index + 1u) & mask;
    }

    template <typename LineAt>
    void finish (LineAt&& lineAt) const noexcept
    {
        for (int l = 0; l < 16; ++l)
        {
            tovel_plate::DelayLine& line = lineAt (l);
            line.written = true;
            line.writeIndex = index[l];
        }
    }
};

} // namespace tovel_lanes
