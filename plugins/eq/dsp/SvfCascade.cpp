#include "SvfCascade.h"

#include <algorithm>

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
    V read (int i) const noexcept { return __builtin_convertvector ((PairF { L[i], R[i] }), Pair); }
    void write (int i, V v) const noexcept
    {
        const PairF f = __builtin_convertvector (v, PairF);
        L[i] = f[0];
        R[i] = f[1];
    }
    static V toFloat (V v) noexcept { return __builtin_convertvector (__builtin_convertvector (v, PairF), Pair); }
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

template <typename Io>
void runAll (TptSvf* const* a, TptSvf* const* b, int count, Io io, int n) noexcept
{
    if (n <= 0)
        return;
    for (int first = 0; first < count; first += sectionsPerPass)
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

void runSingle (TptSvf* const* sections, int count, float* x, int n) noexcept
{
    runAll (sections, nullptr, count, SingleIo { x }, n);
}

void runPair (TptSvf* const* left, TptSvf* const* right, int count, float* L, float* R, int n) noexcept
{
    runAll (left, right, count, PairIo { L, R }, n);
}

} // namespace svf_cascade
