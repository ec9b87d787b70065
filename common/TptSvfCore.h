// The trapezoidal (topology-preserving) state-variable filter's arithmetic, in double
// precision: the section design, the six responses' output mixes and the integrator step.
// The equaliser's and the delay's filter sections are built on it.
#pragma once

#include <cmath>

namespace tovel::tpt {

enum Response : int
{
    lowPass = 0,
    bandPass = 1,
    highPass = 2,
    bell = 3,
    lowShelf = 4,
    highShelf = 5
};

struct Design
{
    double g, k, h;
};

// g, k and h of a section from tan (pi cutoff / rate), its Q and its linear gain.
inline Design design (int response, double tangent, double q, double gain) noexcept
{
    double Q = std::fmax (q, 0.01);
    const double A = std::fmax (gain, 1e-6);
    double g = tangent;
    switch (response)
    {
        case bell: Q *= std::sqrt (A); break;
        case lowShelf: g = tangent / std::pow (A, 0.25); break;
        case highShelf: g = tangent * std::pow (A, 0.25); break;
        default: break;
    }
    const double k = 1.0 / Q;
    return { g, k, 1.0 / (1.0 + k * g + g * g) };
}

// A response as a mix: output = x * x + bp * bandPass + lp * lowPass + hp * highPass.
struct Mix
{
    double x, bp, lp, hp;
};

inline Mix mix (int response, double k, double gain) noexcept
{
    const double sA = std::sqrt (std::fmax (gain, 1e-6));
    switch (response)
    {
        case lowPass: return { 0.0, 0.0, 1.0, 0.0 };
        case bandPass: return { 0.0, 1.0, 0.0, 0.0 };
        case highPass: return { 0.0, 0.0, 0.0, 1.0 };
        case bell: return { 1.0, k * (gain - 1.0), 0.0, 0.0 };
        case lowShelf: return { 1.0, k * (sA - 1.0), gain - 1.0, 0.0 };
        case highShelf: return { 1.0, k * (sA - 1.0), 0.0, gain - 1.0 };
        default: return { 0.0, 0.0, 0.0, 0.0 };
    }
}

struct Outputs
{
    double hp, bp, lp;
};

// One sample through the integrator pair; s1 and s2 are the section's states.
inline Outputs step (double x, double g, double k, double h, double& s1, double& s2) noexcept
{
    const double hp = (x - (g + k) * s1 - s2) * h;
    const double bp = g * hp + s1;
    const double lp = g * bp + s2;
    s1 = bp + g * hp;
    s2 = lp + g * bp;
    return { hp, bp, lp };
}

} // namespace tovel::tpt
