#include "TptSvf.h"

#include <algorithm>
#include <complex>

void TptSvf::update() noexcept
{
    // A gain change (the dynamic filter's, every few samples) keeps the cutoff: its tangent
    // is taken again only when the cutoff or the rate moves.
    if (cutoff != tanCutoff || sampleRate != tanRate)
    {
        tanCutoff = cutoff;
        tanRate = sampleRate;
        tanValue = std::tan (M_PI * cutoff / sampleRate);
    }
    const auto d = tovel::tpt::design (type, tanValue, Q, A);
    g = d.g;
    k = d.k;
    h = d.h;
    sA = std::sqrt (std::max (A, 1e-6));
    const auto m = tovel::tpt::mix (type, k, A);
    cx = m.x;
    cb = m.bp;
    cl = m.lp;
    ch = m.hp;

    // hp = h x - (g + k) h s1 - h s2; bp = g hp + s1; lp = g bp + s2;
    // s1' = bp + g hp = 2 g hp + s1; s2' = lp + g bp = 2 g bp + s2.
    const double gh = g * h, gkh = (g + k) * h;
    const double hx = h, h1 = -gkh, h2 = -h;
    const double bx = gh, b1 = 1.0 - g * gkh, b2 = -gh;
    const double lx = g * bx, l1 = g * b1, l2 = 1.0 - g * gh;
    a1x = 2.0 * g * hx;
    a11 = 2.0 * g * h1 + 1.0;
    a12 = 2.0 * g * h2;
    a2x = 2.0 * g * bx;
    a21 = 2.0 * g * b1;
    a22 = 2.0 * g * b2 + 1.0;
    dx = cx + cb * bx + cl * lx + ch * hx;
    e1 = cb * b1 + cl * l1 + ch * h1;
    e2 = cb * b2 + cl * l2 + ch * h2;
}

double TptSvf::magnitudeDb (Type t, double cutoff, double q, double gainDb, double f) noexcept
{
    const double A = (float) gainDb > -60.0f ? std::pow (10.0, gainDb / 20.0) : 0.0;
    double qq = std::max (q, 0.01);
    double w0 = 2.0 * M_PI * cutoff;
    const double w = 2.0 * M_PI * f;
    const double sA = std::sqrt (std::max (A, 1e-6));
    if (t == highShelf)
        w0 *= std::sqrt (sA);
    else if (t == lowShelf)
        w0 /= std::sqrt (sA);
    else if (t == bell)
        qq *= sA;
    const double k = 1.0 / qq;
    const std::complex<double> D (w0 * w0 - w * w, k * w0 * w);
    if (std::norm (D) < 1e-24)
        return -200.0;
    const std::complex<double> LP = w0 * w0 / D;
    const std::complex<double> BP = std::complex<double> (0.0, w0 * w) / D;
    const std::complex<double> HP = -w * w / D;
    std::complex<double> H;
    switch (t)
    {
        case lowPass: H = LP; break;
        case bandPass: H = BP; break;
        case highPass: H = HP; break;
        case bell: H = 1.0 + (A - 1.0) * k * BP; break;
        case lowShelf: H = 1.0 + k * (sA - 1.0) * BP + (A - 1.0) * LP; break;
        case highShelf: H = 1.0 + k * (sA - 1.0) * BP + (A - 1.0) * HP; break;
        default: H = 0.0; break;
    }
    return 20.0 * std::log10 (std::max (std::abs (H), 1e-10));
}
