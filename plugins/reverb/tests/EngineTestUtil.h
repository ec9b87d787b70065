// Impulse responses and their measurements, shared by the engine tests.
#pragma once

#include "ReverbEngine.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace reverb_test {

// Both channels must have the same length. The measurements below loop to left.size() and read
// right at the same index, so a shorter right channel would be read past its end.
struct Response
{
    std::vector<float> left, right;
};

// Runs the engine on a unit impulse (on the chosen inputs) in blocks of `block` samples.
inline Response impulseResponse (dsp_engines::ReverbEngine& engine, const dsp_engines::ReverbParameters& p,
                                 int length, int block = 512, bool leftIn = true, bool rightIn = true)
{
    // The length must be at least 1 when an input is on, because the impulse is written to element
    // 0. The engine is not reset here, so sound left from an earlier run would mix into the
    // response.
    std::vector<float> inL ((size_t) length, 0.0f), inR ((size_t) length, 0.0f);
    if (leftIn)
        inL[0] = 1.0f;
    if (rightIn)
        inR[0] = 1.0f;
    Response r { std::vector<float> ((size_t) length), std::vector<float> ((size_t) length) };
    for (int pos = 0; pos < length; pos += block)
    {
        // The last block takes what is left: 6000 samples at 512 are 11 full blocks and one of
        // 368.
        const int n = std::min (block, length - pos);
        engine.process (inL.data() + pos, inR.data() + pos, r.left.data() + pos, r.right.data() + pos, n, p);
    }
    return r;
}

inline bool allFinite (const Response& r)
{
    for (size_t i = 0; i < r.left.size(); ++i)
        if (! std::isfinite (r.left[i]) || ! std::isfinite (r.right[i]))
            return false;
    return true;
}

inline double energy (const Response& r, size_t from = 0, size_t to = SIZE_MAX)
{
    double e = 0.0;
    // Clamping the end lets the default mean "to the end". A start past the end gives 0.
    for (size_t i = from; i < std::min (to, r.left.size()); ++i)
        e += (double) r.left[i] * r.left[i] + (double) r.right[i] * r.right[i];
    return e;
}

// Reverberation time from the Schroeder backward integral, fitted between -5 and -35 dB.
inline double t30 (const Response& r, double sampleRate)
{
    const size_t n = r.left.size();
    std::vector<double> edc (n + 1, 0.0);
    // edc[i] becomes the energy from sample i to the end, with the extra last element as the zero
    // to start from. Testing before the decrement lets the unsigned index stop at 0.
    for (size_t i = n; i-- > 0;)
        edc[i] = edc[i + 1] + (double) r.left[i] * r.left[i] + (double) r.right[i] * r.right[i];
    const double total = edc[0];
    // Written as a negation so that a NaN total returns here as well as a silent one.
    if (! (total > 0.0))
        return 0.0;
    double t5 = -1.0, t35 = -1.0;
    for (size_t i = 0; i < n; ++i)
    {
        // The tiny term keeps the logarithm finite where no energy is left.
        const double db = 10.0 * std::log10 (edc[i] / total + 1e-300);
        if (t5 < 0.0 && db <= -5.0)
            t5 = (double) i / sampleRate;
        if (db <= -35.0)
        {
            t35 = (double) i / sampleRate;
            break;
        }
    }
    // The curve never fell far enough to measure; -1 sets this apart from the 0 for silence.
    if (t5 < 0.0 || t35 < 0.0)
        return -1.0;
    // The two crossings span 30 dB, so twice their distance is the time for 60 dB: 0.17 s and 1.17
    // s give 2.0 s.
    return 2.0 * (t35 - t5);
}

inline double correlation (const Response& r, size_t from, size_t to)
{
    double lr = 0.0, ll = 0.0, rr = 0.0;
    for (size_t i = from; i < std::min (to, r.left.size()); ++i)
    {
        lr += (double) r.left[i] * r.right[i];
        ll += (double) r.left[i] * r.left[i];
        rr += (double) r.right[i] * r.right[i];
    }
    // With a silent channel the small term avoids 0/0 and the result is 0.
    return lr / std::sqrt (ll * rr + 1e-30);
}

// A neutral record: flat damping, no modulation, wide filters.
inline dsp_engines::ReverbParameters flatParameters (int category, int mode, float decay)
{
    // Values not set here keep the defaults of the record.
    dsp_engines::ReverbParameters p;
    p.category = category;
    p.mode = mode;
    p.decay = decay;
    p.predelay = 0.0f;
    p.high_shelf = 0.0f;
    p.bass_mult = 1.0f;
    p.mod_depth = 0.0f;
    p.low_cut = 10.0f;
    p.high_cut = 20000.0f;
    p.attack = 0.0f;
    return p;
}

} // namespace reverb_test
