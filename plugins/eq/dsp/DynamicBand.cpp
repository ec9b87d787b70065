#include "DynamicBand.h"

#include "CpuClones.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {
double sectionCutoff (double freq, double rate) { return freq < 1.0 ? 1.0 : std::min (freq, 0.49 * rate); }
} // namespace

void DynamicBand::prepare (double rate)
{
    sampleRate = rate;
    lastType = -1;
    lastFreq = lastQ = -1.0f;
    for (auto* s : { &detector[0], &detector[1], &dynFilter[0], &dynFilter[1] })
    {
        s->sampleRate = rate;
        s->update();
    }
    attack[0] = std::exp (-1.0f / (0.01f * (float) rate));
    attack[1] = std::exp (-1.0f / (0.15f * (float) rate));
    follow = std::exp (-1.0f / (1.5f * (float) rate));
    thresholdSmoothing = std::exp (-1.0f / (0.04f * (float) rate));
    decimationFactor = std::max (1, (int) (rate / 3000.0));
    resetState();
}

void DynamicBand::resetState() noexcept
{
    for (auto* s : { &detector[0], &detector[1], &dynFilter[0], &dynFilter[1] })
        s->reset();
    for (auto& f : dynFilter)
    {
        f.A = 1.0;
        f.update();
    }
    filterGainDb = std::numeric_limits<float>::quiet_NaN();
    envelope = gainChangeDb = 0.0f;
    decimationCounter = 0;
    learnedLevelDb = -120.0f;
    smoothedThresholdDb = thresholdDb;
    learnCount = 0;
    publishedGainChangeDb.store (0.0f, std::memory_order_relaxed);
    publishedLevelDb.store (-120.0f, std::memory_order_relaxed);
    publishedThresholdDb.store (thresholdDb, std::memory_order_relaxed);
    publishedReady.store (false, std::memory_order_relaxed);
}

bool DynamicBand::isStateFinite() const noexcept
{
    return detector[0].isStateFinite() && detector[1].isStateFinite() && dynFilter[0].isStateFinite()
           && dynFilter[1].isStateFinite() && std::isfinite (envelope) && std::isfinite (gainChangeDb)
           && std::isfinite (learnedLevelDb) && std::isfinite (smoothedThresholdDb);
}

void DynamicBand::configure (int type, float freq, float q, bool isActive, float range, float threshold, bool autoT, bool up)
{
    if (autoT != autoThreshold || (isActive && ! active))
        resetLearning();
    autoThreshold = autoT;
    upward = up;
    active = isActive && type < 3;
    if (type >= 3)
    {
        resetState();
        return;
    }
    rangeDb = std::clamp (range, 0.0f, 24.0f);
    thresholdDb = std::clamp (threshold, -60.0f, 0.0f);
    if (type == lastType && std::abs (freq - lastFreq) < 0.001f && std::abs (q - lastQ) < 1e-5f)
        return;
    if (type != lastType)
        resetLearning();
    lastType = type;
    lastFreq = freq;
    lastQ = q;
    setSections();
}

void DynamicBand::setSections()
{
    int detType = TptSvf::bandPass, filtType = TptSvf::bell;
    double detQ = lastQ, filtQ = lastQ;
    detectorScale = 1.0f / std::max (lastQ, 0.01f);
    if (lastType == 1)
    {
        detType = TptSvf::lowPass;
        filtType = TptSvf::lowShelf;
        detQ = 0.70710677f;
        filtQ = lastQ * 0.70710677f;
        detectorScale = 1.0f;
    }
    else if (lastType == 2)
    {
        detType = TptSvf::highPass;
        filtType = TptSvf::highShelf;
        detQ = 0.70710677f;
        filtQ = lastQ * 0.70710677f;
        detectorScale = 1.0f;
    }
    const double fc = sectionCutoff (lastFreq, sampleRate);
    for (auto& d : detector)
    {
        d.type = detType;
        d.cutoff = fc;
        d.Q = std::max (detQ, 0.01);
        d.A = 1.0;
        d.update();
    }
    for (auto& f : dynFilter)
    {
        f.type = filtType;
        f.cutoff = fc;
        f.Q = std::max (filtQ, 0.01);
    }
    setFilterGains();
}

void DynamicBand::setFilterGains() noexcept
{
    // Both sections have the same settings: the second takes the first's coefficients.
    dynFilter[0].A = gainChangeDb < 60.0f ? std::pow (10.0, -gainChangeDb / 20.0) : 0.0;
    dynFilter[0].update();
    dynFilter[1].setCoefficientsFrom (dynFilter[0]);
    filterGainDb = gainChangeDb;
}

inline void DynamicBand::learnStep (float L, int N, float& learned, int& count, float& smoothed, bool& ready) const noexcept
{
    if (L > -85.0f)
    {
        if (count < N)
        {
            learned = std::max (learned, L);
            ++count;
        }
        else
        {
            learned = L + (learned - L) * follow;
        }
    }
    const float T = std::clamp (learned + (upward ? 2.0f : 1.0f), -84.0f, 6.0f);
    ready = count >= N;
    smoothed = ready ? T + (smoothed - T) * thresholdSmoothing : T;
}

inline float DynamicBand::targetFor (float L, float thresholdUsed, float slope, bool ready) const noexcept
{
    const float o = upward ? thresholdUsed - L : L - thresholdUsed;
    float g = 0.0f;
    if (o <= -3.0f)
        g = 0.0f;
    else if (o < 3.0f)
        g = slope * (o + 3.0f) * (o + 3.0f) / 12.0f;
    else
        g = slope * o;

    const float limit = autoThreshold ? std::min (0.35f * rangeDb, 3.0f) : rangeDb;
    const float fade = upward ? std::clamp ((L + 80.0f) / 20.0f, 0.0f, 1.0f) : 1.0f;
    float target = active ? std::min (g, limit) * fade : 0.0f;
    if (! ready || (autoThreshold && L <= -85.0f))
        target = 0.0f;
    return upward ? -target : target;
}

template <typename OnUpdate>
void DynamicBand::applyLevels (const float* levels, int n, OnUpdate&& onUpdate) noexcept
{
    const int N = learnLength();
    // The recursions run on locals; the members are brought up to date before each filter
    // update (which reads them) and at the end.
    float gain = gainChangeDb, smoothed = smoothedThresholdDb, learned = learnedLevelDb;
    int count = learnCount, countdown = decimationCounter;
    auto store = [&] {
        gainChangeDb = gain;
        smoothedThresholdDb = smoothed;
        learnedLevelDb = learned;
        learnCount = count;
        decimationCounter = countdown;
    };

    for (int i = 0; i < n; ++i)
    {
        const float L = levels[i];
        float target;
        bool ready = true;
        if (autoThreshold)
        {
            learnStep (L, N, learned, count, smoothed, ready);
            target = targetFor (L, smoothed, 1.0f / 3.0f, ready);
        }
        else
        {
            // Only published (and then as the setting): the threshold used is the setting.
            smoothed = thresholdDb + (smoothed - thresholdDb) * thresholdSmoothing;
            target = targetFor (L, thresholdDb, 0.75f, true);
        }
        gain = smoothGain (gain, target);

        if (countdown-- > 1)
            continue;
        countdown = decimationFactor;
        store();
        // A gain that has settled (at its limit, or back at 0) gives the same coefficients.
        const bool moved = gain != filterGainDb;
        if (moved)
            setFilterGains();
        publish (gain, L, autoThreshold ? smoothed : thresholdDb, ready);
        if (moved)
            onUpdate (i);
    }
    store();
}

namespace {
std::atomic<bool> exactLevels { false };

// ln (1 + f) - f for f in [sqrt(0.5) - 1, sqrt(2) - 1): the single-precision minimax
// polynomial of the usual float logarithm, within two ulps of it. The same float operations
// for one value or four, so both forms give the same level.
template <typename F>
__attribute__ ((always_inline)) inline F logTail (F f, F e) noexcept
{
    const F z = f * f;
    F y = (F) (f * 7.0376836292e-2f - 1.1514610310e-1f);
    y = y * f + 1.1676998740e-1f;
    y = y * f - 1.2420140846e-1f;
    y = y * f + 1.4249322787e-1f;
    y = y * f - 1.6668057665e-1f;
    y = y * f + 2.0000714765e-1f;
    y = y * f - 2.4999993993e-1f;
    y = y * f + 3.3333331174e-1f;
    y = y * f * z;
    y = y + e * -2.12194440e-4f;
    y = y - z * 0.5f;
    return f + y + e * 0.693359375f;
}

// 20 log10 (env) in dB with the -120 dB floor; env > 0 is a normal float or the floor wins.
inline float fastLevelDb (float env) noexcept
{
    if (! (env > 1e-6f)) // below -120 dB, zero and denormals
        return -120.0f;
    std::uint32_t u;
    std::memcpy (&u, &env, sizeof u);
    float e = (float) ((int) (u >> 23) - 127);
    u = (u & 0x007fffffu) | 0x3f800000u;
    float m;
    std::memcpy (&m, &u, sizeof m);
    const float big = m > 1.41421356f ? 1.0f : 0.0f;
    m = m * (1.0f - 0.5f * big);
    e = e + big;
    return std::max (8.6858896381f * logTail (m - 1.0f, e), -120.0f);
}

// Eight at a time (one vector with AVX2, else two).
TOVEL_CPU_CLONES ("arch=x86-64-v4", "avx2", "default")
void fastLevelsDb (float* a, int n) noexcept
{
    typedef float FV __attribute__ ((vector_size (32)));
    typedef std::int32_t IV __attribute__ ((vector_size (32)));
    constexpr int W = (int) (sizeof (FV) / sizeof (float));
    int i = 0;
    for (; i + W <= n; i += W)
    {
        FV x;
        std::memcpy (&x, a + i, sizeof x);
        IV u;
        std::memcpy (&u, &x, sizeof u);
        FV e = __builtin_convertvector(((u >> 23) & 0xff) - 127, FV);
        const IV mu = (u & 0x007fffff) | 0x3f800000;
        FV m;
        std::memcpy (&m, &mu, sizeof m);
        const FV zero {};
        const FV one = zero + 1.0f;
        const FV big = m > 1.41421356f ? one : zero;
        m = m * (one - 0.5f * big);
        e = e + big;
        FV db = 8.6858896381f * logTail (m - one, e);
        db = db > -120.0f ? db : zero - 120.0f;
        db = x > 1e-6f ? db : zero - 120.0f;
        std::memcpy (a + i, &db, sizeof db);
    }
    for (; i < n; ++i)
        a[i] = fastLevelDb (a[i]);
}

// DynamicBand::targetFor over a block with the threshold setting (auto threshold off, so
// ready), while active: the same operations lane by lane, eight at a time.
TOVEL_CPU_CLONES ("arch=x86-64-v4", "avx2", "default")
void fixedThresholdTargets (const float* level, float* target, int n, float threshold, float limit, bool upward) noexcept
{
    typedef float FV __attribute__ ((vector_size (32)));
    constexpr int W = (int) (sizeof (FV) / sizeof (float));
    constexpr float slope = 0.75f;
    int i = 0;
    for (; i + W <= n; i += W)
    {
        FV L;
        std::memcpy (&L, level + i, sizeof L);
        const FV zero {};
        const FV o = upward ? threshold - L : L - threshold;
        const FV knee = slope * (o + 3.0f) * (o + 3.0f) / 12.0f;
        const FV g = o <= -3.0f ? zero : (o < 3.0f ? knee : slope * o);
        FV t = limit < g ? zero + limit : g;
        if (upward)
        {
            const FV v = (L + 80.0f) / 20.0f;
            const FV fade = v < 0.0f ? zero : (1.0f < v ? zero + 1.0f : v);
            t = -(t * fade);
        }
        std::memcpy (target + i, &t, sizeof t);
    }
    for (; i < n; ++i)
    {
        const float L = level[i];
        const float o = upward ? threshold - L : L - threshold;
        float g = 0.0f;
        if (o <= -3.0f)
            g = 0.0f;
        else if (o < 3.0f)
            g = slope * (o + 3.0f) * (o + 3.0f) / 12.0f;
        else
            g = slope * o;
        const float t = std::min (g, limit);
        target[i] = upward ? -(t * std::clamp ((L + 80.0f) / 20.0f, 0.0f, 1.0f)) : t;
    }
}
} // namespace

void DynamicBand::setExactLevels (bool exact) noexcept { exactLevels.store (exact, std::memory_order_relaxed); }

float DynamicBand::levelDb (float env) noexcept
{
    if (! exactLevels.load (std::memory_order_relaxed))
        return fastLevelDb (env);
    return env > 0.0f ? std::max (20.0f * std::log10 (env), -120.0f) : -120.0f;
}

void DynamicBand::processControl (float x0, float x1, int mode) noexcept
{
    if (! active && std::abs (gainChangeDb) < 1e-4f)
    {
        publishedGainChangeDb.store (0.0f, std::memory_order_relaxed);
        publishedLevelDb.store (-120.0f, std::memory_order_relaxed);
        publishedReady.store (false, std::memory_order_relaxed);
        return;
    }

    float level = std::abs (detector[0].process (x0) * detectorScale);
    if (mode == 2)
        level = std::max (level, std::abs (detector[1].process (x1) * detectorScale));
    followLevel (level);
    const float L = levelDb (envelope);
    applyLevels (&L, 1, [] (int) {});
}

namespace {
typedef double D2 __attribute__ ((vector_size (16)));
typedef float F2 __attribute__ ((vector_size (8)));

// One section per channel in the lanes of a vector: TptSvf::process, term for term.
struct PairSection
{
    D2 dx, e1, e2, a1x, a11, a12, a2x, a21, a22, s1, s2;

    void loadCoefficients (const TptSvf& p, const TptSvf& q) noexcept
    {
        dx = D2 { p.dx, q.dx };
        e1 = D2 { p.e1, q.e1 };
        e2 = D2 { p.e2, q.e2 };
        a1x = D2 { p.a1x, q.a1x };
        a11 = D2 { p.a11, q.a11 };
        a12 = D2 { p.a12, q.a12 };
        a2x = D2 { p.a2x, q.a2x };
        a21 = D2 { p.a21, q.a21 };
        a22 = D2 { p.a22, q.a22 };
    }
    void load (const TptSvf& p, const TptSvf& q) noexcept
    {
        loadCoefficients (p, q);
        s1 = D2 { p.s1, q.s1 };
        s2 = D2 { p.s2, q.s2 };
    }
    void save (TptSvf& p, TptSvf& q) const noexcept
    {
        p.s1 = s1[0];
        p.s2 = s2[0];
        q.s1 = s1[1];
        q.s2 = s2[1];
    }
    D2 process (D2 x) noexcept
    {
        const D2 y = dx * x + e1 * s1 + e2 * s2;
        const D2 n1 = a1x * x + a11 * s1 + a12 * s2;
        const D2 n2 = a2x * x + a21 * s1 + a22 * s2;
        s1 = n1;
        s2 = n2;
        return y;
    }
};

inline F2 toFloat (D2 v) noexcept { return __builtin_convertvector(v, F2); }
inline D2 toDouble (F2 v) noexcept { return __builtin_convertvector(v, D2); }

typedef double D4 __attribute__ ((vector_size (32)));
typedef float F4 __attribute__ ((vector_size (16)));
inline D4 join (D2 lo, D2 hi) noexcept { return __builtin_shufflevector (lo, hi, 0, 1, 2, 3); }
inline F4 toFloat (D4 v) noexcept { return __builtin_convertvector(v, F4); }
inline D4 toDouble (F4 v) noexcept { return __builtin_convertvector(v, D4); }
inline D2 low (D4 v) noexcept { return __builtin_shufflevector (v, v, 0, 1); }
inline D2 high (D4 v) noexcept { return __builtin_shufflevector (v, v, 2, 3); }

// A float in lane 0 of a vector, the other lanes unused.
inline F4 lane0 (float x) noexcept { return F4 { x, 0.0f, 0.0f, 0.0f }; }
inline F4 abs4 (F4 v) noexcept
{
    typedef std::int32_t I4 __attribute__ ((vector_size (16)));
    I4 u;
    std::memcpy (&u, &v, sizeof u);
    u &= 0x7fffffff;
    std::memcpy (&v, &u, sizeof v);
    return v;
}
// x > y ? a : b, lane by lane.
inline F4 pickGreater (F4 x, F4 y, F4 a, F4 b) noexcept { return x > y ? a : b; }

// Two channel pairs of sections in four lanes: lanes 0 and 1 one pair, lanes 2 and 3 the
// other, the same operations lane by lane as PairSection (and TptSvf::process).
struct QuadSection
{
    D4 dx, e1, e2, a1x, a11, a12, a2x, a21, a22, s1, s2;

    void load (const PairSection& a, const PairSection& b) noexcept
    {
        dx = join (a.dx, b.dx);
        e1 = join (a.e1, b.e1);
        e2 = join (a.e2, b.e2);
        a1x = join (a.a1x, b.a1x);
        a11 = join (a.a11, b.a11);
        a12 = join (a.a12, b.a12);
        a2x = join (a.a2x, b.a2x);
        a21 = join (a.a21, b.a21);
        a22 = join (a.a22, b.a22);
        s1 = join (a.s1, b.s1);
        s2 = join (a.s2, b.s2);
    }
    // New coefficients for lanes 0 and 1.
    void loadDynamic (const TptSvf& p, const TptSvf& q) noexcept
    {
        dx = D4 { p.dx, q.dx, dx[2], dx[3] };
        e1 = D4 { p.e1, q.e1, e1[2], e1[3] };
        e2 = D4 { p.e2, q.e2, e2[2], e2[3] };
        a1x = D4 { p.a1x, q.a1x, a1x[2], a1x[3] };
        a11 = D4 { p.a11, q.a11, a11[2], a11[3] };
        a12 = D4 { p.a12, q.a12, a12[2], a12[3] };
        a2x = D4 { p.a2x, q.a2x, a2x[2], a2x[3] };
        a21 = D4 { p.a21, q.a21, a21[2], a21[3] };
        a22 = D4 { p.a22, q.a22, a22[2], a22[3] };
    }
    void save (TptSvf& p0, TptSvf& q0, TptSvf& p1, TptSvf& q1) const noexcept
    {
        p0.s1 = s1[0];
        p0.s2 = s2[0];
        q0.s1 = s1[1];
        q0.s2 = s2[1];
        p1.s1 = s1[2];
        p1.s2 = s2[2];
        q1.s1 = s1[3];
        q1.s2 = s2[3];
    }
    D4 process (D4 x) noexcept
    {
        const D4 y = dx * x + e1 * s1 + e2 * s2;
        const D4 n1 = a1x * x + a11 * s1 + a12 * s2;
        const D4 n2 = a2x * x + a21 * s1 + a22 * s2;
        s1 = n1;
        s2 = n2;
        return y;
    }
    // Lanes 0 and 1 alone (the others keep their states), or lanes 2 and 3 alone.
    D2 processLow (D2 x) noexcept
    {
        const D4 k1 = s1, k2 = s2;
        const D4 y = process (join (x, D2 {}));
        s1 = D4 { s1[0], s1[1], k1[2], k1[3] };
        s2 = D4 { s2[0], s2[1], k2[2], k2[3] };
        return D2 { y[0], y[1] };
    }
    D2 processHigh (D2 x) noexcept
    {
        const D4 k1 = s1, k2 = s2;
        const D4 y = process (join (D2 {}, x));
        s1 = D4 { k1[0], k1[1], s1[2], s1[3] };
        s2 = D4 { k2[0], k2[1], s2[2], s2[3] };
        return D2 { y[2], y[3] };
    }
};

// The detector pair's level: the larger unit-peak magnitude of the two channels.
inline float pairLevel (D2 y, float scale) noexcept
{
    const F2 f = toFloat (y);
    const float l0 = std::abs (f[0] * scale);
    return std::max (l0, std::abs (f[1] * scale));
}
} // namespace

void DynamicBand::levelsDb (float* a, int n) noexcept
{
    // Independent of each other: the logs overlap instead of waiting on the gain computer.
    if (exactLevels.load (std::memory_order_relaxed))
        for (int i = 0; i < n; ++i)
            a[i] = levelDb (a[i]);
    else
        fastLevelsDb (a, n);
}

void DynamicBand::detectBlock (const float* x0, const float* x1, int mode, int n, ControlBlock& c) noexcept
{
    // Detector and envelope in one loop, on local copies: the two recursions overlap, and
    // no store to the block can be taken for a store to a member. Both detectors run in one
    // vector, and the envelope picks its coefficient instead of branching on a comparison
    // that noise makes unpredictable.
    const float scale = detectorScale, att = attack[0], rel = attack[1];
    float env = envelope;
    if (mode == 2)
    {
        PairSection d;
        d.load (detector[0], detector[1]);
        for (int i = 0; i < n; ++i)
        {
            env = followed (env, pairLevel (d.process (D2 { (double) x0[i], (double) x1[i] }), scale), att, rel);
            c.level[i] = env;
        }
        d.save (detector[0], detector[1]);
    }
    else
    {
        TptSvf d0 = detector[0];
        for (int i = 0; i < n; ++i)
        {
            env = followed (env, std::abs (d0.process (x0[i]) * scale), att, rel);
            c.level[i] = env;
        }
        detector[0].s1 = d0.s1;
        detector[0].s2 = d0.s2;
    }
    envelope = env;
}

void DynamicBand::computeTargets (int n, ControlBlock& c) noexcept
{
    levelsDb (c.level, n);
    if (autoThreshold)
    {
        const int N = learnLength();
        float smoothed = smoothedThresholdDb, learned = learnedLevelDb;
        int count = learnCount;
        for (int i = 0; i < n; ++i)
        {
            bool ready;
            learnStep (c.level[i], N, learned, count, smoothed, ready);
            c.threshold[i] = smoothed;
            c.ready[i] = ready;
            c.target[i] = targetFor (c.level[i], smoothed, 1.0f / 3.0f, ready);
        }
        smoothedThresholdDb = smoothed;
        learnedLevelDb = learned;
        learnCount = count;
    }
    else
    {
        // No recursion here (filterPair runs the published-only smoothed threshold).
        fixedThresholdTargets (c.level, c.target, n, thresholdDb, rangeDb, upward);
    }
}

// The gain computer's smoothing over a block (the targets computed), with the dynamic
// filter's updates and the published values where they fall due. The gain in lane 0 of a
// vector: its comparison and select stay in vector registers, off the recursion's path.
struct DynamicBand::GainRun
{
    DynamicBand& d;
    const ControlBlock& c;
    F4 gain, att, rel;
    float smoothed;
    int countdown;

    GainRun (DynamicBand& band, const ControlBlock& block) noexcept
        : d (band), c (block), gain (lane0 (band.gainChangeDb)), att (lane0 (band.attack[0])), rel (lane0 (band.attack[1])),
          smoothed (band.smoothedThresholdDb), countdown (band.decimationCounter)
    {
    }
    // Sample i; true when the dynamic filter took new coefficients.
    __attribute__ ((always_inline)) bool step (int i) noexcept
    {
        const F4 t = lane0 (c.target[i]);
        gain = t + (gain - t) * pickGreater (abs4 (t), abs4 (gain), att, rel);
        if (! d.autoThreshold)
            smoothed = d.thresholdDb + (smoothed - d.thresholdDb) * d.thresholdSmoothing;
        if (countdown-- > 1)
            return false;
        countdown = d.decimationFactor;
        d.gainChangeDb = gain[0];
        // A gain that has settled (at its limit, or back at 0) gives the same coefficients.
        const bool moved = d.gainChangeDb != d.filterGainDb;
        if (moved)
            d.setFilterGains();
        if (d.autoThreshold)
            d.publish (d.gainChangeDb, c.level[i], c.threshold[i], c.ready[i]);
        else
            d.publish (d.gainChangeDb, c.level[i], d.thresholdDb, true);
        return moved;
    }
    void finish() noexcept
    {
        d.gainChangeDb = gain[0];
        d.decimationCounter = countdown;
        if (! d.autoThreshold)
            d.smoothedThresholdDb = smoothed;
    }
};

namespace {
std::atomic<bool> wideAllowed { true };

bool hasWideVectors() noexcept
{
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__)
    static const bool wide = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl") && __builtin_cpu_supports ("avx512bw")
               && __builtin_cpu_supports ("avx512dq") && __builtin_cpu_supports ("avx512cd");
    }();
    return wide && wideAllowed.load (std::memory_order_relaxed);
#else
    return false;
#endif
}
} // namespace

void DynamicBand::setWideVectors (bool allowed) noexcept { wideAllowed.store (allowed, std::memory_order_relaxed); }

void DynamicBand::filterPair (float* L, float* R, int n, const ControlBlock& c, TptSvf& mainL, TptSvf& mainR, DynamicBand* next,
                              ControlBlock* nextBlock) noexcept
{
    if (n <= 0)
        return;
    if (hasWideVectors())
        filterPairWide (L, R, n, c, mainL, mainR, next, nextBlock);
    else
        filterPairQuad (L, R, n, c, mainL, mainR, next, nextBlock);
}

#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__)
#define TOVEL_EQ_WIDE_TARGET __attribute__ ((target ("arch=x86-64-v4")))
#else
#define TOVEL_EQ_WIDE_TARGET
#endif

// All three sections in one eight-lane vector: lanes 0 and 1 the dynamic filter on sample t,
// 2 and 3 the main section on t - 2, 4 and 5 the next band's detector on t - 4 (6 and 7
// unused). Each stage takes the previous stage's output, rounded to float, of two steps
// before, so a step's wait on its own last result spans two steps.
TOVEL_EQ_WIDE_TARGET
void DynamicBand::filterPairWide (float* L, float* R, int n, const ControlBlock& c, TptSvf& mainL, TptSvf& mainR,
                                  DynamicBand* next, ControlBlock* nextBlock) noexcept
{
    typedef double D8 __attribute__ ((vector_size (64)));
    typedef float F8 __attribute__ ((vector_size (32)));
    typedef long long M8 __attribute__ ((vector_size (64)));
    TptSvf idle; // zero output and states for unused lanes
    idle.dx = idle.e1 = idle.e2 = idle.a1x = idle.a12 = idle.a2x = idle.a21 = 0.0;
    idle.a11 = idle.a22 = 1.0;
    idle.s1 = idle.s2 = 0.0;
    TptSvf* lane[8] = { &dynFilter[0], &dynFilter[1], &mainL, &mainR, next != nullptr ? &next->detector[0] : &idle,
                        next != nullptr ? &next->detector[1] : &idle, &idle, &idle };
#define TOVEL_LANES(f) D8 { lane[0]->f, lane[1]->f, lane[2]->f, lane[3]->f, lane[4]->f, lane[5]->f, lane[6]->f, lane[7]->f }
    D8 dx = TOVEL_LANES (dx), e1 = TOVEL_LANES (e1), e2 = TOVEL_LANES (e2), a1x = TOVEL_LANES (a1x), a11 = TOVEL_LANES (a11),
       a12 = TOVEL_LANES (a12), a2x = TOVEL_LANES (a2x), a21 = TOVEL_LANES (a21), a22 = TOVEL_LANES (a22), s1 = TOVEL_LANES (s1),
       s2 = TOVEL_LANES (s2);
#undef TOVEL_LANES
    auto loadDynamic = [&]() __attribute__ ((always_inline))
    {
        const TptSvf& p = dynFilter[0];
        const TptSvf& q = dynFilter[1];
        dx[0] = p.dx, dx[1] = q.dx, e1[0] = p.e1, e1[1] = q.e1, e2[0] = p.e2, e2[1] = q.e2;
        a1x[0] = p.a1x, a1x[1] = q.a1x, a11[0] = p.a11, a11[1] = q.a11, a12[0] = p.a12, a12[1] = q.a12;
        a2x[0] = p.a2x, a2x[1] = q.a2x, a21[0] = p.a21, a21[1] = q.a21, a22[0] = p.a22, a22[1] = q.a22;
    };
    F4 env = next != nullptr ? lane0 (next->envelope) : F4 {};
    const F8 scale = F8 {} + (next != nullptr ? next->detectorScale : 0.0f);
    const F4 att = lane0 (next != nullptr ? next->attack[0] : 0.0f), rel = lane0 (next != nullptr ? next->attack[1] : 0.0f);
    GainRun gain (*this, c);

    D8 back {}, front {}; // the rounded outputs of steps t - 2 and t - 1
    auto step = [&](int t, auto edge) __attribute__ ((always_inline))
    {
        D8 in {};
        if (! edge.value || t < n)
        {
            if (gain.step (t))
                loadDynamic();
            in[0] = (double) L[t];
            in[1] = (double) R[t];
        }
        const D8 x = __builtin_shufflevector (in, back, 0, 1, 8, 9, 10, 11, 6, 7);
        const D8 y = dx * x + e1 * s1 + e2 * s2;
        D8 n1 = a1x * x + a11 * s1 + a12 * s2;
        D8 n2 = a2x * x + a21 * s1 + a22 * s2;
        if constexpr (edge.value)
        {
            // Stages with no sample at this step keep their states.
            const M8 on { t < n ? -1 : 0, t < n ? -1 : 0, t >= 2 && t < n + 2 ? -1 : 0, t >= 2 && t < n + 2 ? -1 : 0,
                          t >= 4 ? -1 : 0, t >= 4 ? -1 : 0, 0, 0 };
            n1 = on ? n1 : s1;
            n2 = on ? n2 : s2;
        }
        s1 = n1;
        s2 = n2;
        const F8 yf = __builtin_convertvector(y, F8);
        back = front;
        front = __builtin_convertvector(yf, D8);
        if (! edge.value || (t >= 2 && t < n + 2))
        {
            L[t - 2] = yf[2];
            R[t - 2] = yf[3];
        }
        if (next != nullptr && (! edge.value || t >= 4))
        {
            F8 a = yf * scale;
            typedef std::int32_t I8 __attribute__ ((vector_size (32)));
            I8 u;
            std::memcpy (&u, &a, sizeof u);
            u &= 0x7fffffff;
            std::memcpy (&a, &u, sizeof a);
            const F4 h = __builtin_shufflevector (a, a, 4, 5, 6, 7);
            const F4 b = __builtin_shufflevector (h, h, 1, 0, 3, 2);
            const F4 level = h < b ? b : h; // std::max of the two channels, in lane 0
            env = level + (env - level) * pickGreater (level, env, att, rel);
            nextBlock->level[t - 4] = env[0];
        }
    };
    const int total = n + 4;
    int t = 0;
    for (; t < 4 && t < n; ++t)
        step (t, std::true_type {});
    for (; t < n; ++t)
        step (t, std::false_type {});
    for (; t < total; ++t)
        step (t, std::true_type {});

    gain.finish();
    for (int k = 0; k < 6; ++k)
    {
        lane[k]->s1 = s1[k];
        lane[k]->s2 = s2[k];
    }
    if (next != nullptr)
        next->envelope = env[0];
}

TOVEL_CPU_CLONES ("avx2", "default")
void DynamicBand::filterPairQuad (float* L, float* R, int n, const ControlBlock& c, TptSvf& mainL, TptSvf& mainR,
                                  DynamicBand* next, ControlBlock* nextBlock) noexcept
{
    if (n <= 0)
        return;
    // The dynamic filter and the main section side by side in one four-lane vector, the main
    // section behind (its input is the dynamic filter's output of an earlier step); the next
    // band's detector, when there is one, on the main section's output as it comes.
    PairSection dyn, main, det {};
    dyn.load (dynFilter[0], dynFilter[1]);
    main.load (mainL, mainR);
    QuadSection q;
    q.load (dyn, main);
    // The envelope and the gain (and their coefficients) in lane 0 of a vector: their
    // comparisons and selects stay in vector registers, off the recursions' paths.
    F4 env {}, scale {}, att {}, rel {};
    if (next != nullptr)
    {
        det.load (next->detector[0], next->detector[1]);
        env = lane0 (next->envelope);
        scale = F4 {} + next->detectorScale; // both channels
        att = lane0 (next->attack[0]);
        rel = lane0 (next->attack[1]);
    }
    GainRun gain (*this, c);
    auto control = [&](int i) __attribute__ ((always_inline)) { return gain.step (i); };
    // Sample i's output: lanes 2 and 3 of y (rounded to float, and yd, the same as doubles).
    auto output = [&](int i, F4 y, D4 yd) __attribute__ ((always_inline))
    {
        L[i] = y[2];
        R[i] = y[3];
        if (next != nullptr)
        {
            const D2 dy = det.process (high (yd));
            const F4 a = abs4 (toFloat (join (dy, dy)) * scale);
            const F4 b = __builtin_shufflevector (a, a, 1, 0, 3, 2);
            const F4 level = a < b ? b : a; // std::max of the two channels, in lane 0
            env = level + (env - level) * pickGreater (level, env, att, rel);
            nextBlock->level[i] = env[0];
        }
    };
    auto outputHigh = [&](int i, D2 y) __attribute__ ((always_inline))
    {
        const F4 f = toFloat (join (y, y));
        output (i, f, toDouble (f));
    };

    // The main section runs two samples behind, so that a step's wait on the dynamic filter's
    // output (rounded to float) spans two steps: back holds that output for sample i - 2,
    // front for sample i - 1.
    D2 back {}, front {};
    const int lead = std::min (n, 2);
    for (int i = 0; i < lead; ++i)
    {
        if (control (i))
            q.loadDynamic (dynFilter[0], dynFilter[1]);
        const D2 y = q.processLow (D2 { (double) L[i], (double) R[i] });
        back = front;
        front = low (toDouble (toFloat (join (y, y))));
    }
    for (int i = 2; i < n; ++i)
    {
        if (control (i))
            q.loadDynamic (dynFilter[0], dynFilter[1]);
        const F4 y = toFloat (q.process (join (D2 { (double) L[i], (double) R[i] }, back)));
        const D4 yd = toDouble (y);
        back = front;
        front = low (yd);
        output (i - 2, y, yd);
    }
    if (n >= 2)
        outputHigh (n - 2, q.processHigh (back));
    outputHigh (n - 1, q.processHigh (front));

    gain.finish();
    q.save (dynFilter[0], dynFilter[1], mainL, mainR);
    if (next != nullptr)
    {
        det.save (next->detector[0], next->detector[1]);
        next->envelope = env[0];
    }
}

bool DynamicBand::processControlBlock (const float* x0, const float* x1, int mode, int n, FilterSchedule& schedule) noexcept
{
    // Slots: the set in force at the start, then one per update (one every decimation-factor samples).
    if (! canRunBlock (n) || (maxControlBlock - 1) / decimationFactor + 2 > FilterSchedule::capacity)
        return false;
    ControlBlock c;
    detectBlock (x0, x1, mode, n, c);
    levelsDb (c.level, n);

    schedule.count = 1;
    schedule.at[0] = 0;
    schedule.sections[0][0] = dynFilter[0];
    schedule.sections[0][1] = dynFilter[1];
    applyLevels (c.level, n, [&] (int i) {
        const int j = schedule.at[schedule.count - 1] == i ? schedule.count - 1 : schedule.count++;
        schedule.at[j] = i;
        schedule.sections[j][0] = dynFilter[0];
        schedule.sections[j][1] = dynFilter[1];
    });
    return true;
}
