// Building blocks shared by both plate networks: delay line, damped segment, damped
// allpass, the zero-delay one-pole and the output tone stage.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ZeroPageArena.h"

#include <ZeroPageStore.h>

namespace tovel_plate {

constexpr double twoPi = 6.283185307179586;

// Trapezoidal one-pole coefficient; corners are kept below 0.45 x rate.
inline float onePoleCoefficient (double frequency, double sampleRate) noexcept
{
    const double f = std::min (frequency, 0.45 * sampleRate);
    const double t = std::tan (3.141592653589793 * f / sampleRate);
    return (float) (t / (1.0 + t));
}

inline float userCoefficient (double frequency, double sampleRate) noexcept
{
    return onePoleCoefficient (std::max (frequency, 1.0), sampleRate);
}

inline float lowPass (float x, float g, float& s) noexcept
{
    const float v = (x - s) * g;
    const float y = v + s;
    s = y + v;
    return y;
}

inline float highPass (float x, float g, float& s) noexcept { return x - lowPass (x, g, s); }

// Maximum delays: truncated, anything below 2 becomes 1.
inline int32_t maximumDelayFor (double samples) noexcept
{
    const auto m = (int32_t) samples;
    return m < 2 ? 1 : m;
}

struct DelayLine
{
    static constexpr int pieceRoom = 32;

    // Storage; the line itself starts at `data`. A line's pages become resident as it is
    // written, so an engine that never runs costs no memory, and one that is clear is not
    // written again to clear it.
    tovel_memory::ZeroPageStore buffer;
    float* storage = nullptr;
    size_t storageSize = 0;
    bool written = false;
    float* data = nullptr;
    uint64_t mask = 0;
    uint64_t writeIndex = 0;
    int32_t maximumDelay = 1;

    DelayLine() = default;
    DelayLine (const DelayLine&) = delete;
    DelayLine& operator= (const DelayLine&) = delete;

    void allocate (int32_t maxDelay)
    {
        maximumDelay = std::max (maxDelay, 1);
        // Room for a whole piece beyond the longest delay: a piece can be stored before it is read.
        size_t size = 1;
        while (size < (size_t) maximumDelay + 4 + pieceRoom)
            size <<= 1;
        // Power-of-two lines that all write at the same index would share cache sets;
        // each line starts at its own 64-byte offset within a 4 KB span instead.
        static uint32_t lineCounter = 0;
        const size_t offset = (size_t) ((lineCounter++ * 37u) % 64u) * 16u;
        if (auto* arena = dsp_engines::ZeroPageArena::current)
        {
            buffer.release();
            storage = arena->take (size + offset);
        }
        else
        {
            buffer.allocate (size + offset);
            storage = buffer.data();
        }
        storageSize = size + offset;
        written = false;
        data = storage + offset;
        mask = size - 1;
        writeIndex = 0;
    }

    void clear() noexcept
    {
        if (written)
            std::fill (storage, storage + storageSize, 0.0f);
        written = false;
        writeIndex = 0;
    }

    void write (float x) noexcept
    {
        written = true;
        data[writeIndex] = x;
        writeIndex = (writeIndex + 1) & mask;
    }

    // A read position worked out once for several reads at the same delay.
    struct Tap
    {
        int32_t whole = 0;
        float fraction = 0.0f;
    };

    Tap tap (float d) const noexcept
    {
        if (! (d > 0.0f))
            d = 0.0f;
        if (d > (float) maximumDelay)
            d = (float) maximumDelay;
        // d is at most the maximum delay (well below 2^31): the 32-bit conversion is exact
        // and much cheaper than the unsigned 64-bit one.
        const auto i = (int32_t) d;
        return { i, d - (float) i };
    }

    float read (Tap t) const noexcept
    {
        const uint64_t newest = writeIndex - 1 - (uint64_t) t.whole;
        const float y0 = data[newest & mask];
        const float y1 = data[(newest - 1) & mask];
        return y0 + t.fraction * (y1 - y0);
    }

    // d samples behind the newest stored sample, linearly interpolated, kept inside the line.
    float read (float d) const noexcept { return read (tap (d)); }

    // What read (d) gave `ago` writes before now (ago below pieceRoom).
    float readBefore (float d, int ago) const noexcept
    {
        const Tap t = tap (d);
        const uint64_t newest = writeIndex - 1 - (uint64_t) ago - (uint64_t) t.whole;
        const float y0 = data[newest & mask];
        const float y1 = data[(newest - 1) & mask];
        return y0 + t.fraction * (y1 - y0);
    }

    // After a piece of count (at most pieceRoom) samples was written: use (j, what read (t) gave
    // right after the j-th of them).
    template <typename Use>
    void readPiece (Tap t, int count, Use&& use) const noexcept
    {
        readRun ((writeIndex - (uint64_t) count - 1 - (uint64_t) t.whole) & mask, t.fraction, count, use);
    }

    // Before a piece of count writes: use (j, what read (t) will give just before the j-th of
    // them). Only for reads that reach none of the piece's samples (t.whole at least count - 1).
    template <typename Use>
    void readAhead (Tap t, int count, Use&& use) const noexcept
    {
        readRun ((writeIndex - 2 - (uint64_t) t.whole) & mask, t.fraction, count, use);
    }

    void writePiece (const float* in, int count) noexcept
    {
        // In at most two runs: up to the end of the buffer, then from its start.
        written = true;
        const auto first = (int) std::min ((uint64_t) count, mask + 1 - writeIndex);
        std::copy (in, in + first, data + writeIndex);
        std::copy (in + first, in + count, data);
        writeIndex = (writeIndex + (uint64_t) count) & mask;
    }

    // Reads j = 0 .. count-1 interpolate between data[first + j + 1] and data[first + j] (masked).
    // A run that wraps is read in two straight parts and the one read that straddles the end.
    template <typename Use>
    void readRun (uint64_t first, float f, int count, Use&& use) const noexcept
    {
        const int straight = (int) std::min ((uint64_t) count, mask - first);
        const float* y = data + first;
        for (int j = 0; j < straight; ++j)
            use (j, y[j + 1] + f * (y[j] - y[j + 1]));
        if (straight == count)
            return;
        use (straight, data[0] + f * (data[mask] - data[0]));
        for (int j = straight + 1, k = 0; j < count; ++j, ++k)
            use (j, data[k + 1] + f * (data[k] - data[k + 1]));
    }

    // out[j] = what read (t) gives right after write (in[j]), for j < count; out may be in.
    void writeThenRead (const float* in, float* out, int count, Tap t) noexcept
    {
        writeThenRead (in, out, count, t, [] (float y) { return y; });
    }

    // The same with each read passed through `shape` (a gain, say) on its way out.
    template <typename Shape>
    void writeThenRead (const float* in, float* out, int count, Tap t, Shape&& shape) noexcept
    {
        const uint64_t size = mask + 1;
        const uint64_t first = (writeIndex - 1 - (uint64_t) t.whole) & mask; // y1 of the first read
        if ((uint64_t) t.whole + (uint64_t) count < size)
        {
            // The whole piece can be stored first: no read needs a slot this piece overwrites.
            writePiece (in, count);
            readRun (first, t.fraction, count, [out, &shape] (int j, float y) { out[j] = shape (y); });
            return;
        }
        for (int j = 0; j < count; ++j)
        {
            write (in[j]);
            out[j] = shape (read (t));
        }
    }
};

// N lines stepped together sample by sample (a run between refreshes), their positions held
// here: kept in the lines, every sample write could alias them and each read would wait for
// the positions to be loaded again.
template <int N>
struct LineLanes
{
    static_assert (N % 4 == 0);
    float* data[N];
    uint32_t mask[N], index[N];
    float maximum[N];

    template <typename LineAt>
    explicit LineLanes (LineAt&& lineAt) noexcept
    {
        for (int l = 0; l < N; ++l)
        {
            const DelayLine& line = lineAt (l);
            data[l] = line.data;
            mask[l] = (uint32_t) line.mask;
            index[l] = (uint32_t) line.writeIndex;
            maximum[l] = (float) line.maximumDelay;
        }
    }


    // DelayLine::read (d[l]) of every lane.
    void read (const float* d, float* out) const noexcept
    {
        int32_t whole[N];
        float fraction[N];
#if defined(__SSE2__)
        // max (d, 0) gives 0 for NaN and -0 and min (d, maximum) the maximum above it, as
        // DelayLine::tap's comparisons do.
        for (int l = 0; l < N; l += 4)
        {
            const __m128 v = _mm_min_ps (_mm_max_ps (_mm_loadu_ps (d + l), _mm_setzero_ps()), _mm_loadu_ps (maximum + l));
            const __m128i i = _mm_cvttps_epi32 (v);
            _mm_storeu_si128 ((__m128i*) (whole + l), i);
            _mm_storeu_ps (fraction + l, _mm_sub_ps (v, _mm_cvtepi32_ps (i)));
        }
#else
        for (int l = 0; l < N; ++l)
        {
            float v = d[l] > 0.0f ? d[l] : 0.0f;
            v = v > maximum[l] ? maximum[l] : v;
            whole[l] = (int32_t) v;
            fraction[l] = v - (float) whole[l];
        }
#endif
        for (int l = 0; l < N; ++l)
            out[l] = read (l, whole[l], fraction[l]);
    }

    float read (int l, int32_t whole, float fraction) const noexcept
    {
        const uint32_t newest = index[l] - 1u - (uint32_t) whole;
        const float y0 = data[l][newest & mask[l]];
        const float y1 = data[l][(newest - 1u) & mask[l]];
        return y0 + fraction * (y1 - y0);
    }

    void write (const float* x) noexcept
    {
        for (int l = 0; l < N; ++l)
            data[l][index[l]] = x[l];
        for (int l = 0; l < N; ++l)
            index[l] = (index[l] + 1u) & mask[l];
    }

    template <typename LineAt>
    void finish (LineAt&& lineAt) const noexcept
    {
        for (int l = 0; l < N; ++l)
        {
            DelayLine& line = lineAt (l);
            line.written = true;
            line.writeIndex = index[l];
        }
    }
};

// Three-band damping: below 260 Hz scaled by k1, gain b below bass_freq and a above,
// the part above high_freq scaled by c.
struct Damping
{
    float g260 = 0.0f, shelfState = 0.0f, k1 = 1.0f;
    float lowCoefficient = 0.0f, lowState = 0.0f;
    float highCoefficient = 0.0f, highState = 0.0f;
    float a = 0.0f, b = 0.0f, c = 0.0f;
    float nominal = 1.0f;

    static float apply (float r, float g260, float& shelfState, float k1, float lowCoefficient, float& lowState,
                        float highCoefficient, float& highState, float a, float b, float c) noexcept
    {
        const float l1 = lowPass (r, g260, shelfState);
        const float x1 = r + (k1 - 1.0f) * l1;
        const float l2 = lowPass (x1, lowCoefficient, lowState);
        const float x2 = a * x1 + (b - a) * l2;
        const float l3 = lowPass (x2, highCoefficient, highState);
        return (1.0f - c) * l3 + c * x2;
    }

    float apply (float r) noexcept
    {
        return apply (r, g260, shelfState, k1, lowCoefficient, lowState, highCoefficient, highState, a, b, c);
    }

    void clearState() noexcept { shelfState = lowState = highState = 0.0f; }
};

// N dampings side by side (their coefficients copied from Damping records), so one pass runs
// all lanes of a sample together.
template <int N>
struct DampingLanes
{
    float g260[N] {}, shelfState[N] {}, k1[N] {}, lowCoefficient[N] {}, lowState[N] {};
    float highCoefficient[N] {}, highState[N] {}, a[N] {}, b[N] {}, c[N] {};

    void take (int lane, const Damping& d) noexcept
    {
        g260[lane] = d.g260;
        k1[lane] = d.k1;
        lowCoefficient[lane] = d.lowCoefficient;
        highCoefficient[lane] = d.highCoefficient;
        a[lane] = d.a;
        b[lane] = d.b;
        c[lane] = d.c;
    }

    void apply (float* r) noexcept
    {
        for (int l = 0; l < N; ++l)
            r[l] = Damping::apply (r[l], g260[l], shelfState[l], k1[l], lowCoefficient[l], lowState[l],
                                   highCoefficient[l], highState[l], a[l], b[l], c[l]);
    }

    void clearState() noexcept
    {
        std::fill (shelfState, shelfState + N, 0.0f);
        std::fill (lowState, lowState + N, 0.0f);
        std::fill (highState, highState + N, 0.0f);
    }
};

struct Segment
{
    DelayLine line;
    Damping damping;

    float readDamped() noexcept { return damping.apply (line.read (damping.nominal - 1.0f)); }
    void write (float x) noexcept { line.write (x); }
    // Undamped tap at a fraction of the nominal length.
    float tap (float fraction) const noexcept { return line.read (fraction * damping.nominal); }
    void clear() noexcept
    {
        line.clear();
        damping.clearState();
    }
};

struct Allpass
{
    Segment segment;
    float g = 0.0f;

    float process (float x, float modulation = 0.0f) noexcept
    {
        return process (x, segment.line.tap (segment.damping.nominal + modulation - 1.0f));
    }
    // At a read position taken once for several samples.
    float process (float x, DelayLine::Tap t) noexcept
    {
        const float r = segment.line.read (t);
        const float y = segment.damping.apply (r);
        const float w = x + g * y;
        segment.line.write (w);
        return y - g * w;
    }
    void clear() noexcept { segment.clear(); }
};

// N two-band losses side by side (coefficients copied from their records, which bring the
// arithmetic): one pass runs all lanes.
template <typename Loss, int N>
struct LossLanes
{
    float bassCoefficient[N] {}, bassState[N] {}, highCoefficient[N] {}, highState[N] {};
    float gM[N] {}, gL[N] {}, q[N] {};

    void take (int lane, const Loss& l) noexcept
    {
        bassCoefficient[lane] = l.bassCoefficient;
        highCoefficient[lane] = l.highCoefficient;
        gM[lane] = l.gM;
        gL[lane] = l.gL;
        q[lane] = l.q;
    }
    void process (float* x) noexcept
    {
        for (int k = 0; k < N; ++k)
            x[k] = Loss::process (x[k], bassCoefficient[k], bassState[k], highCoefficient[k], highState[k], gM[k], gL[k], q[k]);
    }
    void clear() noexcept
    {
        std::fill (bassState, bassState + N, 0.0f);
        std::fill (highState, highState + N, 0.0f);
    }
};

// Per-line gains from the decay times: 60 dB over T_low, T_mid and T_high.
struct DecayTimes
{
    double mid = 2.0, low = 2.0, high = 2.0;
};

inline void setLineDecay (Damping& d, double lengthSamples, double sampleRate, const DecayTimes& t,
                          double kappa, float g260, float lowCoef, float highCoef) noexcept
{
    const double e = lengthSamples / sampleRate * -6.907755278982137;
    const double a = std::exp (e / t.mid);
    d.a = (float) a;
    d.b = (float) std::exp (e / t.low);
    d.c = (float) (std::exp (e / t.high) / a);
    d.k1 = (float) std::exp (kappa * e / (2.8 * t.mid));
    d.g260 = g260;
    d.lowCoefficient = lowCoef;
    d.highCoefficient = highCoef;
    d.nominal = (float) lengthSamples;
}

// Nominal lengths are whole samples, at least one.
inline double roundedLength (double samples) noexcept { return std::max (std::round (samples), 1.0); }

// Output voicing: a little low body, a dip between 550 and 1600 Hz, bass and treble shelves.
struct ToneStage
{
    float g240 = 0.0f, s240 = 0.0f, g550 = 0.0f, s550 = 0.0f, g1600 = 0.0f, s1600 = 0.0f;
    float gBass = 0.0f, sBass = 0.0f, gHigh = 0.0f, sHigh = 0.0f;
    float g1 = 0.0f, g2 = 0.0f;

    float process (float t) noexcept
    {
        const float u = t + 0.25f * lowPass (t, g240, s240);
        const float z = u - 0.2f * (lowPass (u, g1600, s1600) - lowPass (u, g550, s550));
        return z + g1 * lowPass (z, gBass, sBass) + g2 * (z - lowPass (z, gHigh, sHigh));
    }
    void clearState() noexcept { s240 = s550 = s1600 = sBass = sHigh = 0.0f; }
};

// One output filter pair per channel: low cut then high cut.
struct OnePole
{
    float g = 0.0f, s = 0.0f;
};

} // namespace tovel_plate
