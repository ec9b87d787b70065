// Sixteen lanes of a network as one value held in registers through a run: a Pack of the widest
// vectors the processor has (B bytes: one AVX-512 register, two AVX ones or four SSE ones a
// pack), so the lanes' filter states and line positions never make a trip through memory
// between samples. Every operation is the lane's own scalar one (no fused multiply-add, no
// reordering), so a lane computes exactly what the scalar building blocks compute, whatever B.
#pragma once

#include "PlateBlocks.h"

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__GNUC__) && defined(__x86_64__) && ! defined(__EMSCRIPTEN__)
#define TOVEL_LANES_X86 1
#define TOVEL_TARGET_AVX512 __attribute__ ((target ("avx512f")))
#define TOVEL_TARGET_AVX2 __attribute__ ((target ("avx2")))
#else
#define TOVEL_TARGET_AVX512
#define TOVEL_TARGET_AVX2
#endif

namespace tovel_lanes {

// The vector width the lane loops run at: the widest the processor has, or the one a test pins.
inline int& pinnedLaneBytes() noexcept
{
    static int bytes = 0;
    return bytes;
}

inline int laneBytes() noexcept
{
    if (pinnedLaneBytes() != 0)
        return pinnedLaneBytes();
#if TOVEL_LANES_X86
    static const int widest = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx512f") ? 64 : (__builtin_cpu_supports ("avx2") ? 32 : 16);
    }();
    return widest;
#else
    return 16;
#endif
}

// A kernel template `name<B>` with its three builds (AVX-512, AVX2 and the baseline, each at
// its own vector width) and name##AtLaneWidth, which runs the one for the width in use.
#define TOVEL_LANE_KERNEL(name, params, args)                   \
    TOVEL_TARGET_AVX512 void name##64 params { name<64> args; } \
    TOVEL_TARGET_AVX2 void name##32 params { name<32> args; }   \
    void name##16 params { name<16> args; }                     \
    void name##AtLaneWidth params                               \
    {                                                           \
        switch (tovel_lanes::laneBytes())                       \
        {                                                       \
            case 64: name##64 args; break;                      \
            case 32: name##32 args; break;                      \
            default: name##16 args; break;                      \
        }                                                       \
    }

// stmt once for every part of a pack of type P (the part's number as the constant i): written
// out, not looped, so each part stays a register of its own.
#define TOVEL_EACH_PART(P, ...)                       \
    do                                                \
    {                                                 \
        {                                             \
            [[maybe_unused]] constexpr int i = 0;     \
            __VA_ARGS__;                              \
        }                                             \
        if constexpr (P::parts > 1)                   \
        {                                             \
            [[maybe_unused]] constexpr int i = 1;     \
            __VA_ARGS__;                              \
        }                                             \
        if constexpr (P::parts > 2)                   \
        {                                             \
            {                                         \
                [[maybe_unused]] constexpr int i = 2; \
                __VA_ARGS__;                          \
            }                                         \
            {                                         \
                [[maybe_unused]] constexpr int i = 3; \
                __VA_ARGS__;                          \
            }                                         \
        }                                             \
    } while (false)

#define TOVEL_LANE_INLINE [[gnu::always_inline]] inline

template <typename T, int L, int B>
struct Pack
{
    static constexpr int width = B / (int) sizeof (T);
    static constexpr int parts = L / width;
    static_assert ((parts == 1 || parts == 2 || parts == 4) && parts * width == L);
    typedef T Native __attribute__ ((vector_size (B)));
    // Named parts, not an array: the compiler keeps each in a register (parts past `parts` unused).
    Native p0, p1, p2, p3;

    template <int I>
    TOVEL_LANE_INLINE Native& part() noexcept
    {
        if constexpr (I == 0)
            return p0;
        else if constexpr (I == 1)
            return p1;
        else if constexpr (I == 2)
            return p2;
        else
            return p3;
    }
    template <int I>
    TOVEL_LANE_INLINE const Native& part() const noexcept
    {
        return const_cast<Pack*> (this)->template part<I>();
    }

    TOVEL_LANE_INLINE static Pack splat (T x) noexcept
    {
        Pack r;
        TOVEL_EACH_PART (Pack, r.template part<i>() = Native {} + x);
        return r;
    }
    TOVEL_LANE_INLINE static Pack zero() noexcept { return splat (T {}); }
    TOVEL_LANE_INLINE static Pack load (const T* a) noexcept
    {
        Pack r;
        TOVEL_EACH_PART (Pack, std::memcpy (&r.template part<i>(), a + i * width, sizeof (Native)));
        return r;
    }
    TOVEL_LANE_INLINE void store (T* a) const noexcept
    {
        TOVEL_EACH_PART (Pack, std::memcpy (a + i * width, &part<i>(), sizeof (Native)));
    }
    TOVEL_LANE_INLINE T get (int l) const noexcept
    {
        if (parts == 1 || l < width)
            return p0[l % width];
        if (parts == 2 || l < 2 * width)
            return p1[l % width];
        return l < 3 * width ? p2[l % width] : p3[l % width];
    }
    TOVEL_LANE_INLINE void set (int l, T v) noexcept
    {
        if (parts == 1 || l < width)
            p0[l % width] = v;
        else if (parts == 2 || l < 2 * width)
            p1[l % width] = v;
        else if (l < 3 * width)
            p2[l % width] = v;
        else
            p3[l % width] = v;
    }
};

template <typename T>
using MaskLane = std::conditional_t<sizeof (T) == 8, int64_t, int32_t>;

#define TOVEL_PACK_OPERATOR(op)                                                                              \
    template <typename T, int L, int B>                                                                      \
    TOVEL_LANE_INLINE Pack<T, L, B> operator op (const Pack<T, L, B>& a, const Pack<T, L, B>& b) noexcept    \
    {                                                                                                        \
        using P = Pack<T, L, B>;                                                                             \
        P r;                                                                                                 \
        TOVEL_EACH_PART (P, r.template part<i>() = a.template part<i>() op b.template part<i>());            \
        return r;                                                                                            \
    }                                                                                                        \
    template <typename T, int L, int B>                                                                      \
    TOVEL_LANE_INLINE Pack<T, L, B> operator op (const Pack<T, L, B>& a, std::type_identity_t<T> b) noexcept \
    {                                                                                                        \
        using P = Pack<T, L, B>;                                                                             \
        P r;                                                                                                 \
        TOVEL_EACH_PART (P, r.template part<i>() = a.template part<i>() op b);                               \
        return r;                                                                                            \
    }                                                                                                        \
    template <typename T, int L, int B>                                                                      \
    TOVEL_LANE_INLINE Pack<T, L, B> operator op (std::type_identity_t<T> a, const Pack<T, L, B>& b) noexcept \
    {                                                                                                        \
        using P = Pack<T, L, B>;                                                                             \
        P r;                                                                                                 \
        TOVEL_EACH_PART (P, r.template part<i>() = a op b.template part<i>());                               \
        return r;                                                                                            \
    }

TOVEL_PACK_OPERATOR (+)
TOVEL_PACK_OPERATOR (-)
TOVEL_PACK_OPERATOR (*)
TOVEL_PACK_OPERATOR (&)
#undef TOVEL_PACK_OPERATOR

#define TOVEL_PACK_COMPARISON(name, op)                                                                      \
    template <typename T, int L, int B>                                                                      \
    TOVEL_LANE_INLINE Pack<MaskLane<T>, L, B> name (const Pack<T, L, B>& a, const Pack<T, L, B>& b) noexcept \
    {                                                                                                        \
        using P = Pack<T, L, B>;                                                                             \
        Pack<MaskLane<T>, L, B> r;                                                                           \
        TOVEL_EACH_PART (P, r.template part<i>() = a.template part<i>() op b.template part<i>());            \
        return r;                                                                                            \
    }

TOVEL_PACK_COMPARISON (greater, >)
TOVEL_PACK_COMPARISON (atLeast, >=)
#undef TOVEL_PACK_COMPARISON

template <typename M, typename T, int L, int B>
TOVEL_LANE_INLINE Pack<T, L, B> select (const Pack<M, L, B>& m, const Pack<T, L, B>& a, const Pack<T, L, B>& b) noexcept
{
    using P = Pack<T, L, B>;
    P r;
    TOVEL_EACH_PART (P, r.template part<i>() = m.template part<i>() ? a.template part<i>() : b.template part<i>());
    return r;
}

// Lane for lane conversions between 32-bit lanes: truncation to int, int to float, int bits as unsigned.
template <typename To, typename From, int L, int B>
TOVEL_LANE_INLINE Pack<To, L, B> convert (const Pack<From, L, B>& a) noexcept
{
    static_assert (sizeof (To) == sizeof (From));
    using P = Pack<To, L, B>;
    using N = typename P::Native;
    P r;
    if constexpr (std::is_floating_point_v<To> != std::is_floating_point_v<From>)
        TOVEL_EACH_PART (P, r.template part<i>() = __builtin_convertvector(a.template part<i>(), N));
    else
        TOVEL_EACH_PART (P, r.template part<i>() = (N) a.template part<i>());
    return r;
}

// Doubles rounded to floats, lane for lane, into out[0 .. L).
template <int L, int B>
TOVEL_LANE_INLINE void narrow (const Pack<double, L, B>& a, float* out) noexcept
{
    typedef float Half __attribute__ ((vector_size (B / 2)));
    using P = Pack<double, L, B>;
    constexpr int width = P::width;
    TOVEL_EACH_PART (P, const Half h = __builtin_convertvector(a.template part<i>(), Half);
                     std::memcpy (out + i * width, &h, sizeof h));
}

namespace detail {
template <typename N, int Flip, size_t... J>
TOVEL_LANE_INLINE N flipped (const N& v, std::index_sequence<J...>) noexcept
{
    return __builtin_shufflevector (v, v, (int) (J ^ Flip)...);
}
template <typename N, int W, size_t... J>
TOVEL_LANE_INLINE N shiftedIn (const N& before, const N& v, std::index_sequence<J...>) noexcept
{
    return __builtin_shufflevector (before, v, (int) (W - 1 + J)...);
}
template <typename N, int W, int O, size_t... J>
TOVEL_LANE_INLINE N zipped (const N& a, const N& b, std::index_sequence<J...>) noexcept
{
    return __builtin_shufflevector (a, b, (int) ((J % 2) ? W : 0) + O + (int) (J / 2)...);
}
} // namespace detail

// Lane i takes lane i ^ H.
template <int H, typename T, int L, int B>
TOVEL_LANE_INLINE Pack<T, L, B> partner (const Pack<T, L, B>& v) noexcept
{
    using P = Pack<T, L, B>;
    using N = typename P::Native;
    P r;
    if constexpr (H >= P::width)
        TOVEL_EACH_PART (P, r.template part<i>() = v.template part<(i ^ (H / P::width))>());
    else
        TOVEL_EACH_PART (P, r.template part<i>() = detail::flipped<N, H> (v.template part<i>(), std::make_index_sequence<P::width> {}));
    return r;
}

// Lane i takes lane i - 1; lane 0 takes 0.
template <typename T, int L, int B>
TOVEL_LANE_INLINE Pack<T, L, B> shiftUp (const Pack<T, L, B>& v) noexcept
{
    using P = Pack<T, L, B>;
    using N = typename P::Native;
    P r;
    r.p0 = detail::shiftedIn<N, P::width> (N {}, v.p0, std::make_index_sequence<P::width> {});
    if constexpr (P::parts > 1)
        r.p1 = detail::shiftedIn<N, P::width> (v.p0, v.p1, std::make_index_sequence<P::width> {});
    if constexpr (P::parts > 2)
    {
        r.p2 = detail::shiftedIn<N, P::width> (v.p1, v.p2, std::make_index_sequence<P::width> {});
        r.p3 = detail::shiftedIn<N, P::width> (v.p2, v.p3, std::make_index_sequence<P::width> {});
    }
    return r;
}

// Lanes 2j and 2j + 1 take lane Base + j of a and of b (Base 0 or L / 2).
template <int Base, typename T, int L, int B>
TOVEL_LANE_INLINE Pack<T, L, B> zip (const Pack<T, L, B>& a, const Pack<T, L, B>& b) noexcept
{
    using P = Pack<T, L, B>;
    using N = typename P::Native;
    P r;
    TOVEL_EACH_PART (P, constexpr int first = Base + i * P::width / 2;
                     r.template part<i>() = detail::zipped<N, P::width, first % P::width> (
                         a.template part<first / P::width>(), b.template part<first / P::width>(),
                         std::make_index_sequence<P::width> {}));
    return r;
}

// Sixteen rows of sixteen transposed in place: four rounds of interleaving row i with row
// i + 8 (a perfect shuffle each), only moves.
template <int B>
[[gnu::always_inline]] inline void transpose (Pack<float, 16, B> (&r)[16]) noexcept
{
    for (int round = 0; round < 4; ++round)
    {
        Pack<float, 16, B> n[16];
        for (int i = 0; i < 8; ++i)
        {
            n[2 * i] = zip<0> (r[i], r[i + 8]);
            n[2 * i + 1] = zip<8> (r[i], r[i + 8]);
        }
        for (int i = 0; i < 16; ++i)
            r[i] = n[i];
    }
}

// Lane-major runs (a row of `Length` samples a lane) to sample-major ones (sixteen lanes a
// sample) and back, sixteen samples at a time.
template <int B, int Length>
[[gnu::always_inline]] inline void lanesToSamples (const float (&lanes)[16][Length], float (&samples)[Length][16],
                                                   int count) noexcept
{
    for (int b = 0; b < count; b += 16)
    {
        Pack<float, 16, B> r[16];
        for (int l = 0; l < 16; ++l)
            r[l] = Pack<float, 16, B>::load (lanes[l] + b);
        transpose (r);
        for (int k = 0; k < 16; ++k)
            r[k].store (samples[b + k]);
    }
}

template <int B, int Length>
[[gnu::always_inline]] inline void samplesToLanes (const float (&samples)[Length][16], float (&lanes)[16][Length],
                                                   int count) noexcept
{
    for (int b = 0; b < count; b += 16)
    {
        Pack<float, 16, B> r[16];
        for (int k = 0; k < 16; ++k)
            r[k] = Pack<float, 16, B>::load (samples[b + k]);
        transpose (r);
        for (int l = 0; l < 16; ++l)
            r[l].store (lanes[l] + b);
    }
}

// tovel_plate::lowPass, lane by lane.
template <int B>
TOVEL_LANE_INLINE Pack<float, 16, B> lowPass (const Pack<float, 16, B>& x, const Pack<float, 16, B>& g, Pack<float, 16, B>& s) noexcept
{
    const auto v = (x - s) * g;
    const auto y = v + s;
    s = y + v;
    return y;
}

// tovel_plate::Damping of each lane; the differences the scalar chain forms every sample
// (k1 - 1, b - a, 1 - c) are formed once, with the same rounding.
template <int B>
struct Damping16
{
    using F = Pack<float, 16, B>;
    F g260, k1MinusOne, low, high, a, bMinusA, oneMinusC, c;
    F shelfState, lowState, highState;

    template <int N>
    void take (const tovel_plate::DampingLanes<N>& d) noexcept
    {
        float k1m[16] {}, bma[16] {}, omc[16] {};
        float g[16] {}, lo[16] {}, hi[16] {}, aa[16] {}, cc[16] {}, s1[16] {}, s2[16] {}, s3[16] {};
        for (int l = 0; l < 16 && l < N; ++l)
        {
            g[l] = d.g260[l];
            k1m[l] = d.k1[l] - 1.0f;
            lo[l] = d.lowCoefficient[l];
            hi[l] = d.highCoefficient[l];
            aa[l] = d.a[l];
            bma[l] = d.b[l] - d.a[l];
            omc[l] = 1.0f - d.c[l];
            cc[l] = d.c[l];
            s1[l] = d.shelfState[l];
            s2[l] = d.lowState[l];
            s3[l] = d.highState[l];
        }
        g260 = F::load (g);
        k1MinusOne = F::load (k1m);
        low = F::load (lo);
        high = F::load (hi);
        a = F::load (aa);
        bMinusA = F::load (bma);
        oneMinusC = F::load (omc);
        c = F::load (cc);
        shelfState = F::load (s1);
        lowState = F::load (s2);
        highState = F::load (s3);
    }

    template <int N>
    void give (tovel_plate::DampingLanes<N>& d) const noexcept
    {
        for (int l = 0; l < 16 && l < N; ++l)
        {
            d.shelfState[l] = shelfState.get (l);
            d.lowState[l] = lowState.get (l);
            d.highState[l] = highState.get (l);
        }
    }

    TOVEL_LANE_INLINE F apply (const F& r) noexcept
    {
        const F l1 = lowPass (r, g260, shelfState);
        const F x1 = r + k1MinusOne * l1;
        const F l2 = lowPass (x1, low, lowState);
        const F x2 = a * x1 + bMinusA * l2;
        const F l3 = lowPass (x2, high, highState);
        return oneMinusC * l3 + c * x2;
    }
};

// The two-band losses of sixteen lines (tovel_plate::LossLanes): coefficients and states as
// packs; each engine's own Loss arithmetic runs on them.
template <int B>
struct Losses16
{
    using F = Pack<float, 16, B>;
    F bass, high, gM, gL, q, oneMinusQ;
    F bassState, highState;

    template <typename Loss>
    void take (const tovel_plate::LossLanes<Loss, 16>& l) noexcept
    {
        bass = F::load (l.bassCoefficient);
        high = F::load (l.highCoefficient);
        gM = F::load (l.gM);
        gL = F::load (l.gL);
        q = F::load (l.q);
        oneMinusQ = 1.0f - q;
        bassState = F::load (l.bassState);
        highState = F::load (l.highState);
    }

    template <typename Loss>
    void give (tovel_plate::LossLanes<Loss, 16>& l) const noexcept
    {
        bassState.store (l.bassState);
        highState.store (l.highState);
    }
};

// DelayLine::readRun into row[0 .. count) (count at most 32), sixteen reads at a time when the
// run's samples lie straight in the buffer; the same interpolation, read for read.
template <int B>
[[gnu::always_inline]] inline void readRunInto (const tovel_plate::DelayLine& line, uint64_t first, float fraction,
                                                int count, float* row) noexcept
{
    using F = Pack<float, 16, B>;
    if (first + 32 <= line.mask)
    {
        const float* y = line.data + first;
        const F f = F::splat (fraction);
        for (int n = 0; n < count; n += 16)
        {
            const F older = F::load (y + n), newer = F::load (y + n + 1);
            (newer + f * (older - newer)).store (row + n);
        }
        return;
    }
    line.readRun (first, fraction, count, [row] (int n, float v) { row[n] = v; });
}

// DelayLine::readAhead and DelayLine::readPiece the same way.
template <int B>
[[gnu::always_inline]] inline void readAheadInto (const tovel_plate::DelayLine& line, tovel_plate::DelayLine::Tap t,
                                                  int count, float* row) noexcept
{
    readRunInto<B> (line, (line.writeIndex - 2 - (uint64_t) t.whole) & line.mask, t.fraction, count, row);
}

template <int B>
[[gnu::always_inline]] inline void readPieceInto (const tovel_plate::DelayLine& line, tovel_plate::DelayLine::Tap t,
                                                  int count, float* row) noexcept
{
    readRunInto<B> (line, (line.writeIndex - (uint64_t) count - 1 - (uint64_t) t.whole) & line.mask, t.fraction, count,
                    row);
}

// Sixteen delay lines' positions for a run: reads at per-lane delays interpolated as
// DelayLine::read does, and one write per lane and sample.
template <int B>
struct Lines16
{
    using F = Pack<float, 16, B>;
    using U = Pack<uint32_t, 16, B>;
    float* data[16];
    U mask, index;
    F maximum;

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
        mask = U::load (m);
        index = U::load (ix);
        maximum = F::load (mx);
    }

    // DelayLine::tap and DelayLine::read, lane by lane.
    TOVEL_LANE_INLINE F read (const F& d) const noexcept
    {
        const F zero = F::zero();
        F v = select (greater (d, zero), d, zero);
        v = select (greater (v, maximum), maximum, v);
        const auto whole = convert<int32_t> (v);
        return readAt (convert<uint32_t> (whole), v - convert<float> (whole));
    }

    // DelayLine::read at a tap taken before.
    TOVEL_LANE_INLINE F readAt (const U& whole, const F& fraction) const noexcept
    {
        const U newest = index - 1u - whole;
        const U i0 = newest & mask, i1 = (newest - 1u) & mask;
        F y0 = F::zero(), y1 = F::zero();
        for (int l = 0; l < 16; ++l)
        {
            y0.set (l, data[l][i0.get (l)]);
            y1.set (l, data[l][i1.get (l)]);
        }
        return y0 + fraction * (y1 - y0);
    }

    // A sample's writes left to the caller (made after the run): the positions move on alone.
    TOVEL_LANE_INLINE void skip() noexcept { index = (index + 1u) & mask; }

    TOVEL_LANE_INLINE void write (const F& x) noexcept
    {
        for (int l = 0; l < 16; ++l)
            data[l][index.get (l)] = x.get (l);
        index = (index + 1u) & mask;
    }

    template <typename LineAt>
    void finish (LineAt&& lineAt) const noexcept
    {
        for (int l = 0; l < 16; ++l)
        {
            tovel_plate::DelayLine& line = lineAt (l);
            line.written = true;
            line.writeIndex = index.get (l);
        }
    }
};

} // namespace tovel_lanes
