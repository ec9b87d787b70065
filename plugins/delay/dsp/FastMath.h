// Sine and hyperbolic tangent for the Tape engine's per-frame modulation and drive, a few
// times cheaper than the C library's and written once for a float and for four floats in a
// vector: the frame form and the block form then give the same bits.
// Measured against the double-precision functions (see the engine tests): sine within
// 1.4e-7 for |x| <= 8, tanh within 4.2e-7 everywhere.
#pragma once

#include <type_traits>

namespace dsp_primitives {

using Float4 = float __attribute__ ((vector_size (16)));
// Eight lanes, for code built for AVX (the same operations, so the same bits).
using Float8 = float __attribute__ ((vector_size (32)));

namespace fast_math_detail {
template <typename F>
inline F splat (float v) noexcept
{
    return F {} + v;
}
inline float pick (bool c, float a, float b) noexcept { return c ? a : b; }
template <typename M, typename V>
inline V pick (M c, V a, V b) noexcept
{
    return c ? a : b;
}
} // namespace fast_math_detail

// sin(x) for |x| up to a few turns (whole turns off, folded into [-pi/2, pi/2], then the odd
// series to x^13). Rounding to the nearest turn by the 1.5 * 2^23 trick: exact for |x| < 2^21.
template <typename F>
inline F fastSin (F x) noexcept
{
    using namespace fast_math_detail;
    const F shifter = splat<F> (12582912.0f);
    const F turns = (x * 0.15915494f + shifter) - shifter;
    F r = (x - turns * 6.28125f) - turns * 0.0019353072f; // 2 pi in two parts: the first exact
    const F piHi = splat<F> (3.1415927f), piLo = splat<F> (-8.742278e-8f), halfPi = splat<F> (1.5707964f);
    r = pick (r > halfPi, (piHi - r) + piLo, r);
    r = pick (r < -halfPi, (-piHi - r) - piLo, r);
    const F r2 = r * r;
    return r + r * r2 * (-1.6666667e-1f + r2 * (8.3333333e-3f + r2 * (-1.9841270e-4f + r2 * (2.7557319e-6f + r2 * (-2.5052108e-8f + r2 * 1.6059044e-10f)))));
}

// tanh(x) as an odd rational function of degree 13 over 6, the input held to +-7.9053 where
// it reaches 1 in single precision.
template <typename F>
inline F fastTanh (F x) noexcept
{
    using namespace fast_math_detail;
    const F limit = splat<F> (7.90531110763549805f);
    x = pick (x > limit, limit, x);
    x = pick (x < -limit, -limit, x);
    const F x2 = x * x;
    F p = x2 * -2.76076847742355e-16f + 2.00018790482477e-13f;
    p = x2 * p + -8.60467152213735e-11f;
    p = x2 * p + 5.12229709037114e-08f;
    p = x2 * p + 1.48572235717979e-05f;
    p = x2 * p + 6.37261928875436e-04f;
    p = x2 * p + 4.89352455891786e-03f;
    p = x * p;
    F q = x2 * 1.19825839466702e-06f + 1.18534705686654e-04f;
    q = x2 * q + 2.26843463243900e-03f;
    q = x2 * q + 4.89352518554385e-03f;
    return p / q;
}

// f over n floats in place, Lanes at a time (4 or 8); the last few through the scalar form.
template <int Lanes = 4, typename Function>
inline void applyInPlace (float* v, int n, Function f) noexcept
{
    using Vector = std::conditional_t<Lanes == 8, Float8, Float4>;
    int i = 0;
    for (; i + Lanes <= n; i += Lanes)
    {
        Vector x;
        __builtin_memcpy (&x, v + i, sizeof (x));
        x = f (x);
        __builtin_memcpy (v + i, &x, sizeof (x));
    }
    for (; i < n; ++i)
        v[i] = f (v[i]);
}

} // namespace dsp_primitives
