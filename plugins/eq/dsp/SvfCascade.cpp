#include "SvfCascade.h"

#include <algorithm>
#include <atomic>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace svf_cascade {
namespace {

typedef double Pair __attribute__ ((vector_size (16)));
typedef float PairF __attribute__ ((vector_size (8)));

// One section's coefficients and states, per lane (V = double or a channel pair).
template <typename V>
struct Lanes
{
    V dx, e1, e2, a1x, a11, a12, a2x, a21, a22, s1, s2;
};

// TptSvf::process, term for term.
template <typename V>
inline V step (Lanes<V>& s, V x) noexcept
{
    const V y = s.dx * x + s.e1 * s.s1 + s.e2 * s.s2;
    const V n1 = s.a1x * x + s.a11 * s.s1 + s.a12 * s.s2;
    const V n2 = s.a2x * x + s.a21 * s.s1 + s.a22 * s.s2;
    s.s1 = n1;
    s.s2 = n2;
    return y;
}

struct SingleIo
{
    float* x;
    using V = double;
    static Lanes<V> load (const TptSvf& a, const TptSvf*) noexcept
    {
        return { a.dx, a.e1, a.e2, a.a1x, a.a11, a.a12, a.a2x, a.a21, a.a22, a.s1, a.s2 };
    }
    static void save (const Lanes<V>& l, TptSvf& a, TptSvf*) noexcept
    {
        a.s1 = l.s1;
        a.s2 = l.s2;
    }
    V read (int i) const noexcept { return (double) x[i]; }
    void write (int i, V v) const noexcept { x[i] = (float) v; }
    static V toFloat (V v) noexcept { return (double) (float) v; }
};

struct PairIo
{
    float* L;
    float* R;
    using V = Pair;
    static Lanes<V> load (const TptSvf& a, const TptSvf* b) noexcept
    {
        return { Pair { a.dx, b->dx }, Pair { a.e1, b->e1 }, Pair { a.e2, b->e2 },
                 Pair { a.a1x, b->a1x }, Pair { a.a11, b->a11 }, Pair { a.a12, b->a12 },
                 Pair { a.a2x, b->a2x }, Pair { a.a21, b->a21 }, Pair { a.a22, b->a22 },
                 Pair { a.s1, b->s1 }, Pair { a.s2, b->s2 } };
    }
    static void save (const Lanes<V>& l, TptSvf& a, TptSvf* b) noexcept
    {
        a.s1 = l.s1[0];
        a.s2 = l.s2[0];
        b->s1 = l.s1[1];
        b->s2 = l.s2[1];
    }
    V read (int i) const noexcept { return __builtin_convertvector((PairF { L[i], R[i] }), Pair); }
    void write (int i, V v) const noexcept
    {
        const PairF f = __builtin_convertvector(v, PairF);
        L[i] = f[0];
        R[i] = f[1];
    }
    static V toFloat (V v) noexcept { return __builtin_convertvector(__builtin_convertvector(v, PairF), Pair); }
};

// K sections over n samples. At step t section k filters sample t - k; carry[k] holds
// section k's last output (already rounded to float), the next section's input.
template <int K, typename Io>
void runSkewed (TptSvf* const* a, TptSvf* const* b, Io io, int n) noexcept
{
    using V = typename Io::V;
    Lanes<V> s[K];
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k)
        s[k] = Io::load (*a[k], b != nullptr ? b[k] : nullptr);
    V carry[K] {};

    // Ramp-up and ramp-down steps, where some sections have no sample to work on.
    auto edgeStep = [&] (int t) {
#pragma GCC unroll 8
        for (int k = K - 1; k >= 0; --k)
        {
            const int i = t - k;
            if (i < 0 || i >= n)
                continue;
            carry[k] = Io::toFloat (step (s[k], k == 0 ? io.read (i) : carry[k - 1]));
            if (k == K - 1)
                io.write (i, carry[k]);
        }
    };

    const int total = n + K - 1;
    int t = 0;
    for (; t < K - 1 && t < total; ++t)
        edgeStep (t);
    for (; t < n; ++t)
    {
#pragma GCC unroll 8
        for (int k = K - 1; k > 0; --k)
            carry[k] = Io::toFloat (step (s[k], carry[k - 1]));
        carry[0] = Io::toFloat (step (s[0], io.read (t)));
        io.write (t - (K - 1), carry[K - 1]);
    }
    for (; t < total; ++t)
        edgeStep (t);

#pragma GCC unroll 8
    for (int k = 0; k < K; ++k)
        Io::save (s[k], *a[k], b != nullptr ? b[k] : nullptr);
}

// One signal, two sections per 128-bit vector (section 2j in lane 0, 2j + 1 in lane 1),
// skewed two samples apart as in the wide pair form below, so that a vector's wait on its
// own last result spans two steps.
template <int KV>
void runSingleInPairs (TptSvf* const* a, float* x, int n) noexcept
{
    typedef long long Mask __attribute__ ((vector_size (16)));
    constexpr int K = 2 * KV;
    Lanes<Pair> q[KV];
#pragma GCC unroll 8
    for (int j = 0; j < KV; ++j)
        q[j] = PairIo::load (*a[2 * j], a[2 * j + 1]);
    Pair carry[KV] {}, prev[KV] {};

    auto stepAll = [&] (int t, auto edge) {
        Pair in[KV];
        in[0] = Pair { edge.value && t >= n ? 0.0 : (double) x[t], prev[0][0] };
#pragma GCC unroll 8
        for (int j = 1; j < KV; ++j)
            in[j] = Pair { prev[j - 1][1], prev[j][0] };
#pragma GCC unroll 8
        for (int j = 0; j < KV; ++j)
        {
            const Pair s1 = q[j].s1, s2 = q[j].s2;
            const Pair y = step (q[j], in[j]);
            if constexpr (edge.value)
            {
                // Sections with no sample at this step keep their states.
                const int i0 = t - 4 * j, i1 = i0 - 2;
                const Mask on { i0 >= 0 && i0 < n ? -1 : 0, i1 >= 0 && i1 < n ? -1 : 0 };
                q[j].s1 = on ? q[j].s1 : s1;
                q[j].s2 = on ? q[j].s2 : s2;
            }
            prev[j] = carry[j];
            carry[j] = PairIo::toFloat (y);
        }
        const int i = t - 2 * (K - 1);
        if (! edge.value || (i >= 0 && i < n))
            x[i] = (float) carry[KV - 1][1];
    };

    const int lag = 2 * (K - 1);
    const int total = n + lag;
    int t = 0;
    for (; t < lag && t < total; ++t)
        stepAll (t, std::true_type {});
    for (; t < n; ++t)
        stepAll (t, std::false_type {});
    for (; t < total; ++t)
        stepAll (t, std::true_type {});

#pragma GCC unroll 8
    for (int j = 0; j < KV; ++j)
        PairIo::save (q[j], *a[2 * j], a[2 * j + 1]);
}

#if defined(__x86_64__) || defined(__i386__)
#define TOVEL_EQ_AVX 1
// The channel-pair cascade on 256-bit vectors: each vector holds two consecutive sections
// (both channels of section 2j in the low half, of section 2j+1 in the high half). Packed
// so, a vector waits on its own last result; skewing the sections two samples apart (section
// m on sample t - 2m) gives that wait two steps. Only for processors with AVX; the same
// arithmetic lane by lane (AVX alone contracts no multiply-add).
std::atomic<bool> wideAllowed { true };

bool hasAvx() noexcept
{
    static const bool avx = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx") != 0;
    }();
    return avx && wideAllowed.load (std::memory_order_relaxed);
}

struct Quad
{
    __m256d dx, e1, e2, a1x, a11, a12, a2x, a21, a22, s1, s2;
};

// One step of all KV vectors: vector j's low half filters sample t - 4j, its high half
// sample t - 4j - 2, each taking the output its predecessor made two steps before (prev).
// Edge steps (ramp-up and ramp-down) leave idle sections' states alone.
template <int KV, bool edge>
__attribute__ ((target ("avx"), always_inline)) inline void stepAvx (Quad* q, __m256d* carry, __m256d* prev, float* L, float* R, int t,
                                                                     int n) noexcept
{
    constexpr int K = 2 * KV;
    __m128d x = _mm_setzero_pd();
    if (! edge || t < n)
        x = _mm_cvtps_pd (_mm_setr_ps (L[t], R[t], 0.0f, 0.0f));
    __m256d in[KV];
    in[0] = _mm256_insertf128_pd (_mm256_castpd128_pd256 (x), _mm256_castpd256_pd128 (prev[0]), 1);
#pragma GCC unroll 8
    for (int j = 1; j < KV; ++j)
        in[j] = _mm256_permute2f128_pd (prev[j - 1], prev[j], 0x21);
#pragma GCC unroll 8
    for (int j = 0; j < KV; ++j)
    {
        auto& c = q[j];
        const __m256d v = in[j];
        const __m256d y = _mm256_add_pd (_mm256_add_pd (_mm256_mul_pd (c.dx, v), _mm256_mul_pd (c.e1, c.s1)), _mm256_mul_pd (c.e2, c.s2));
        const __m256d n1 = _mm256_add_pd (_mm256_add_pd (_mm256_mul_pd (c.a1x, v), _mm256_mul_pd (c.a11, c.s1)), _mm256_mul_pd (c.a12, c.s2));
        const __m256d n2 = _mm256_add_pd (_mm256_add_pd (_mm256_mul_pd (c.a2x, v), _mm256_mul_pd (c.a21, c.s1)), _mm256_mul_pd (c.a22, c.s2));
        if constexpr (edge)
        {
            const int i0 = t - 4 * j, i1 = i0 - 2;
            const long long on0 = i0 >= 0 && i0 < n ? -1 : 0, on1 = i1 >= 0 && i1 < n ? -1 : 0;
            const __m256d m = _mm256_castsi256_pd (_mm256_set_epi64x (on1, on1, on0, on0));
            c.s1 = _mm256_blendv_pd (c.s1, n1, m);
            c.s2 = _mm256_blendv_pd (c.s2, n2, m);
        }
        else
        {
            c.s1 = n1;
            c.s2 = n2;
        }
        prev[j] = carry[j];
        carry[j] = _mm256_cvtps_pd (_mm256_cvtpd_ps (y));
    }
    const int i = t - 2 * (K - 1);
    if (! edge || (i >= 0 && i < n))
    {
        const __m128 f = _mm_cvtpd_ps (_mm256_extractf128_pd (carry[KV - 1], 1));
        L[i] = _mm_cvtss_f32 (f);
        R[i] = _mm_cvtss_f32 (_mm_shuffle_ps (f, f, 1));
    }
}

template <int KV>
__attribute__ ((target ("avx"))) void runPairAvx (TptSvf* const* a, TptSvf* const* b, float* L, float* R, int n) noexcept
{
    constexpr int K = 2 * KV; // sections
    Quad q[KV];
#pragma GCC unroll 8
    for (int j = 0; j < KV; ++j)
    {
        const TptSvf& l0 = *a[2 * j];
        const TptSvf& r0 = *b[2 * j];
        const TptSvf& l1 = *a[2 * j + 1];
        const TptSvf& r1 = *b[2 * j + 1];
#define TOVEL_LANES(f) _mm256_set_pd (r1.f, l1.f, r0.f, l0.f)
        q[j] = { TOVEL_LANES (dx), TOVEL_LANES (e1), TOVEL_LANES (e2), TOVEL_LANES (a1x), TOVEL_LANES (a11), TOVEL_LANES (a12),
                 TOVEL_LANES (a2x), TOVEL_LANES (a21), TOVEL_LANES (a22), TOVEL_LANES (s1), TOVEL_LANES (s2) };
#undef TOVEL_LANES
    }
    __m256d carry[KV], prev[KV];
#pragma GCC unroll 8
    for (int j = 0; j < KV; ++j)
        carry[j] = prev[j] = _mm256_setzero_pd();

    const int lag = 2 * (K - 1);
    const int total = n + lag;
    int t = 0;
    for (; t < lag && t < total; ++t)
        stepAvx<KV, true> (q, carry, prev, L, R, t, n);
    for (; t < n; ++t)
        stepAvx<KV, false> (q, carry, prev, L, R, t, n);
    for (; t < total; ++t)
        stepAvx<KV, true> (q, carry, prev, L, R, t, n);

    alignas (32) double s1[4], s2[4];
#pragma GCC unroll 8
    for (int j = 0; j < KV; ++j)
    {
        _mm256_store_pd (s1, q[j].s1);
        _mm256_store_pd (s2, q[j].s2);
        a[2 * j]->s1 = s1[0];
        b[2 * j]->s1 = s1[1];
        a[2 * j + 1]->s1 = s1[2];
        b[2 * j + 1]->s1 = s1[3];
        a[2 * j]->s2 = s2[0];
        b[2 * j]->s2 = s2[1];
        a[2 * j + 1]->s2 = s2[2];
        b[2 * j + 1]->s2 = s2[3];
    }
}

// The same on 512-bit vectors where the processor has them: each vector holds four
// consecutive sections, both channels of each (section 4j + p in lanes 2p and 2p + 1), and
// every section works lagD samples behind the one before it. The file is compiled
// without multiply-add contraction, so the lanes round exactly as TptSvf::process does.
// GCC 12 takes the intrinsics' deliberately undefined vectors for uninitialised ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
bool hasAvx512() noexcept
{
    static const bool avx512 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq");
    }();
    return avx512 && wideAllowed.load (std::memory_order_relaxed);
}

struct Oct
{
    __m512d dx, e1, e2, a1x, a11, a12, a2x, a21, a22, s1, s2;
};

// The steps between the edges read their input pair from xin (doubles) and leave the last
// section's output pair in xout (floats): the channels are converted and interleaved a run
// at a time outside the loop, not one sample at a time inside it.
#ifndef LAGD
#define LAGD 4
#endif
constexpr int lagD = LAGD;
template <int KV, bool edge, bool buffered = false>
__attribute__ ((target ("avx512f,avx512dq"), always_inline)) inline void stepAvx512 (Oct* q, __m256* carry, __m256 (*prev)[KV], __m512d* oldest, float* L, float* R,
                                                                                     int t, int n, const double* xin = nullptr,
                                                                                     float* xout = nullptr) noexcept
{
    constexpr int K = 4 * KV;
    __m512d in[KV];
    // Lanes 0-1 take the new sample, lanes 2-7 the outputs of the three sections before.
    if constexpr (buffered)
    {
        in[0] = _mm512_castsi512_pd (_mm512_alignr_epi64 (_mm512_castpd_si512 (oldest[0]),
                                                          _mm512_castpd_si512 (_mm512_broadcast_f64x2 (_mm_load_pd (xin))), 6));
    }
    else
    {
        __m128d x = _mm_setzero_pd();
        if (! edge || t < n)
            x = _mm_cvtps_pd (_mm_setr_ps (L[t], R[t], 0.0f, 0.0f));
        in[0] = _mm512_castsi512_pd (_mm512_alignr_epi64 (_mm512_castpd_si512 (oldest[0]), _mm512_castpd_si512 (_mm512_broadcast_f64x2 (x)), 6));
    }
#pragma GCC unroll 8
    for (int j = 1; j < KV; ++j)
        in[j] = _mm512_castsi512_pd (_mm512_alignr_epi64 (_mm512_castpd_si512 (oldest[j]), _mm512_castpd_si512 (oldest[j - 1]), 6));
#pragma GCC unroll 8
    for (int j = 0; j < KV; ++j)
    {
        auto& c = q[j];
        const __m512d v = in[j];
        const __m512d y = _mm512_add_pd (_mm512_add_pd (_mm512_mul_pd (c.dx, v), _mm512_mul_pd (c.e1, c.s1)), _mm512_mul_pd (c.e2, c.s2));
        const __m512d n1 = _mm512_add_pd (_mm512_add_pd (_mm512_mul_pd (c.a1x, v), _mm512_mul_pd (c.a11, c.s1)), _mm512_mul_pd (c.a12, c.s2));
        const __m512d n2 = _mm512_add_pd (_mm512_add_pd (_mm512_mul_pd (c.a2x, v), _mm512_mul_pd (c.a21, c.s1)), _mm512_mul_pd (c.a22, c.s2));
        if constexpr (edge)
        {
            unsigned on = 0;
            for (int p = 0; p < 4; ++p)
            {
                const int i = t - lagD * (4 * j + p);
                if (i >= 0 && i < n)
                    on |= 3u << (2 * p);
            }
            c.s1 = _mm512_mask_mov_pd (c.s1, (__mmask8) on, n1);
            c.s2 = _mm512_mask_mov_pd (c.s2, (__mmask8) on, n2);
        }
        else
        {
            c.s1 = n1;
            c.s2 = n2;
        }
        // Outputs wait as floats and are widened once, when they become the next inputs.
        oldest[j] = _mm512_cvtps_pd (prev[lagD - 3][j]);
        for (int d = lagD - 3; d > 0; --d)
            prev[d][j] = prev[d - 1][j];
        prev[0][j] = carry[j];
        const __m256 yf = _mm512_cvtpd_ps (y);
        carry[j] = yf;
        if constexpr (buffered)
            if (j == KV - 1)
                _mm_storeh_pi ((__m64*) xout, _mm256_extractf128_ps (yf, 1));
    }
    const int i = t - lagD * (K - 1);
    if (! buffered && (! edge || (i >= 0 && i < n)))
    {
        const __m128 f = _mm256_extractf128_ps (carry[KV - 1], 1);
        L[i] = _mm_cvtss_f32 (_mm_shuffle_ps (f, f, 2));
        R[i] = _mm_cvtss_f32 (_mm_shuffle_ps (f, f, 3));
    }
}

template <int KV>
__attribute__ ((target ("avx512f,avx512dq"))) void runPairAvx512 (TptSvf* const* a, TptSvf* const* b, float* L, float* R, int n) noexcept
{
    constexpr int K = 4 * KV;
    Oct q[KV];
#pragma GCC unroll 8
    for (int j = 0; j < KV; ++j)
    {
        const TptSvf& l0 = *a[4 * j];
        const TptSvf& r0 = *b[4 * j];
        const TptSvf& l1 = *a[4 * j + 1];
        const TptSvf& r1 = *b[4 * j + 1];
        const TptSvf& l2 = *a[4 * j + 2];
        const TptSvf& r2 = *b[4 * j + 2];
        const TptSvf& l3 = *a[4 * j + 3];
        const TptSvf& r3 = *b[4 * j + 3];
#define TOVEL_LANES(f) _mm512_set_pd (r3.f, l3.f, r2.f, l2.f, r1.f, l1.f, r0.f, l0.f)
        q[j] = { TOVEL_LANES (dx), TOVEL_LANES (e1), TOVEL_LANES (e2), TOVEL_LANES (a1x), TOVEL_LANES (a11), TOVEL_LANES (a12),
                 TOVEL_LANES (a2x), TOVEL_LANES (a21), TOVEL_LANES (a22), TOVEL_LANES (s1), TOVEL_LANES (s2) };
#undef TOVEL_LANES
    }
    __m256 carry[KV], prev[lagD - 2][KV];
    __m512d oldest[KV];
#pragma GCC unroll 8
    for (int j = 0; j < KV; ++j)
    {
        carry[j] = _mm256_setzero_ps();
        oldest[j] = _mm512_setzero_pd();
        for (int d = 0; d < lagD - 2; ++d)
            prev[d][j] = _mm256_setzero_ps();
    }

    const int lag = lagD * (K - 1);
    const int total = n + lag;
    int t = 0;
    for (; t < lag && t < total; ++t)
        stepAvx512<KV, true> (q, carry, prev, oldest, L, R, t, n);
    constexpr int run = 128;
    alignas (64) double xin[2 * run];
    alignas (64) float xout[2 * run];
    while (t < n)
    {
        const int len = std::min (run, n - t);
        // The inputs of the run before the outputs overwrite them (outputs lag 2 (K - 1)).
        for (int k = 0; k < len; ++k)
        {
            xin[2 * k] = (double) L[t + k];
            xin[2 * k + 1] = (double) R[t + k];
        }
        for (int k = 0; k < len; ++k)
            stepAvx512<KV, false, true> (q, carry, prev, oldest, L, R, t + k, n, xin + 2 * k, xout + 2 * k);
        float* l = L + t - lag;
        float* r = R + t - lag;
        for (int k = 0; k < len; ++k)
        {
            l[k] = xout[2 * k];
            r[k] = xout[2 * k + 1];
        }
        t += len;
    }
    for (; t < total; ++t)
        stepAvx512<KV, true> (q, carry, prev, oldest, L, R, t, n);

    alignas (64) double s1[8], s2[8];
#pragma GCC unroll 8
    for (int j = 0; j < KV; ++j)
    {
        _mm512_store_pd (s1, q[j].s1);
        _mm512_store_pd (s2, q[j].s2);
        for (int p = 0; p < 4; ++p)
        {
            a[4 * j + p]->s1 = s1[2 * p];
            b[4 * j + p]->s1 = s1[2 * p + 1];
            a[4 * j + p]->s2 = s2[2 * p];
            b[4 * j + p]->s2 = s2[2 * p + 1];
        }
    }
}
#pragma GCC diagnostic pop

// Output = input, bit for bit (the state terms add -0, which leaves every value and the sign
// of a zero as it is; the states stay +0).
void makePassThrough (TptSvf& s) noexcept
{
    s.dx = 1.0;
    s.e1 = s.e2 = -0.0;
    s.a1x = s.a12 = s.a2x = s.a21 = 0.0;
    s.a11 = s.a22 = 1.0;
    s.s1 = s.s2 = 0.0;
}
#endif

template <typename Io>
void runAll (TptSvf* const* a, TptSvf* const* b, int count, Io io, int n) noexcept
{
    if (n <= 0)
        return;
    int first = 0;
#if TOVEL_EQ_AVX
    if constexpr (std::is_same_v<Io, PairIo>)
    {
        if (hasAvx512())
        {
            for (; count - first >= 8; first += 8)
                runPairAvx512<2> (a + first, b + first, io.L, io.R, n);
            // Five to seven sections left: one full pass costs less than a pass of four and
            // then the rest, so pass-through sections fill it up.
            const int left = count - first;
            if (left >= 5)
            {
                TptSvf pass[2][3];
                TptSvf* pa[8];
                TptSvf* pb[8];
                for (int k = 0; k < 8; ++k)
                {
                    pa[k] = k < left ? a[first + k] : &pass[0][k - left];
                    pb[k] = k < left ? b[first + k] : &pass[1][k - left];
                    if (k >= left)
                        makePassThrough (*pa[k]), makePassThrough (*pb[k]);
                }
                runPairAvx512<2> (pa, pb, io.L, io.R, n);
                first = count;
            }
            else if (left == 4)
            {
                runPairAvx512<1> (a + first, b + first, io.L, io.R, n);
                first += 4;
            }
        }
        if (hasAvx())
        {
            for (; count - first >= 4; first += 4)
                runPairAvx<2> (a + first, b + first, io.L, io.R, n);
            if (count - first >= 2)
            {
                runPairAvx<1> (a + first, b + first, io.L, io.R, n);
                first += 2;
            }
        }
    }
#endif
    if constexpr (std::is_same_v<Io, SingleIo>)
    {
        for (; count - first >= 4; first += 4)
            runSingleInPairs<2> (a + first, io.x, n);
        if (count - first >= 2)
        {
            runSingleInPairs<1> (a + first, io.x, n);
            first += 2;
        }
    }
    for (; first < count; first += sectionsPerPass)
    {
        TptSvf* const* pa = a + first;
        TptSvf* const* pb = b != nullptr ? b + first : nullptr;
        switch (std::min (sectionsPerPass, count - first))
        {
            case 1: runSkewed<1> (pa, pb, io, n); break;
            case 2: runSkewed<2> (pa, pb, io, n); break;
            case 3: runSkewed<3> (pa, pb, io, n); break;
            default: runSkewed<4> (pa, pb, io, n); break;
        }
    }
}

} // namespace

void setWideVectors (bool allowed) noexcept
{
#if TOVEL_EQ_AVX
    wideAllowed.store (allowed, std::memory_order_relaxed);
#else
    (void) allowed;
#endif
}

void runSingle (TptSvf* const* sections, int count, float* x, int n) noexcept
{
    runAll (sections, nullptr, count, SingleIo { x }, n);
}

void runPair (TptSvf* const* left, TptSvf* const* right, int count, float* L, float* R, int n) noexcept
{
    runAll (left, right, count, PairIo { L, R }, n);
}

} // namespace svf_cascade
