#include "DynamicBand.h"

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

template <typename OnUpdate>
void DynamicBand::applyLevels (const float* levels, int n, OnUpdate&& onUpdate) noexcept
{
    const int N = (int) (0.1 * sampleRate);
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
        float thresholdUsed, slope;
        bool ready;
        if (autoThreshold)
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
            thresholdUsed = smoothed;
            slope = 1.0f / 3.0f;
        }
        else
        {
            smoothed = thresholdDb + (smoothed - thresholdDb) * thresholdSmoothing;
            thresholdUsed = thresholdDb;
            ready = true;
            slope = 0.75f;
        }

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
        if (upward)
            target = -target;

        gain = std::abs (target) > std::abs (gain) ? target + (gain - target) * attack[0] : target + (gain - target) * attack[1];

        if (countdown-- > 1)
            continue;
        countdown = decimationFactor;
        store();
        // A gain that has settled (at its limit, or back at 0) gives the same coefficients.
        const bool moved = gain != filterGainDb;
        if (moved)
            setFilterGains();
        publishedGainChangeDb.store (gain, std::memory_order_relaxed);
        publishedLevelDb.store (L, std::memory_order_relaxed);
        publishedThresholdDb.store (autoThreshold ? smoothed : thresholdDb, std::memory_order_relaxed);
        publishedReady.store (ready, std::memory_order_relaxed);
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
inline F logTail (F f, F e) noexcept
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

void fastLevelsDb (float* a, int n) noexcept
{
    typedef float F4 __attribute__ ((vector_size (16)));
    typedef std::int32_t I4 __attribute__ ((vector_size (16)));
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        F4 x;
        std::memcpy (&x, a + i, sizeof x);
        I4 u;
        std::memcpy (&u, &x, sizeof u);
        F4 e = __builtin_convertvector(((u >> 23) & 0xff) - 127, F4);
        const I4 mu = (u & 0x007fffff) | 0x3f800000;
        F4 m;
        std::memcpy (&m, &mu, sizeof m);
        const F4 one = { 1.0f, 1.0f, 1.0f, 1.0f };
        const F4 zero {};
        const F4 big = m > 1.41421356f ? one : zero;
        m = m * (one - 0.5f * big);
        e = e + big;
        F4 db = 8.6858896381f * logTail (m - one, e);
        db = db > -120.0f ? db : zero - 120.0f;
        db = x > 1e-6f ? db : zero - 120.0f;
        std::memcpy (a + i, &db, sizeof db);
    }
    for (; i < n; ++i)
        a[i] = fastLevelDb (a[i]);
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

bool DynamicBand::processControlBlock (const float* x0, const float* x1, int mode, int n, FilterSchedule& schedule) noexcept
{
    // Slots: the set in force at the start, then one per update (one every decimation-factor samples).
    if (! active || n <= 0 || n > maxControlBlock || (maxControlBlock - 1) / decimationFactor + 2 > FilterSchedule::capacity)
        return false;

    // Detector and envelope in one loop, on local copies: the two recursions overlap, and
    // no store to the block can be taken for a store to a member.
    float a[maxControlBlock];
    TptSvf d0 = detector[0], d1 = detector[1];
    const float scale = detectorScale, att = attack[0], rel = attack[1];
    float env = envelope;
    auto follow = [&] (float level) { env = followed (env, level, att, rel); };
    if (mode == 2)
    {
        for (int i = 0; i < n; ++i)
        {
            const float l0 = std::abs (d0.process (x0[i]) * scale);
            follow (std::max (l0, std::abs (d1.process (x1[i]) * scale)));
            a[i] = env;
        }
        detector[1].s1 = d1.s1;
        detector[1].s2 = d1.s2;
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            follow (std::abs (d0.process (x0[i]) * scale));
            a[i] = env;
        }
    }
    detector[0].s1 = d0.s1;
    detector[0].s2 = d0.s2;
    envelope = env;
    // Independent of each other: the logs overlap instead of waiting on the gain computer.
    if (exactLevels.load (std::memory_order_relaxed))
        for (int i = 0; i < n; ++i)
            a[i] = levelDb (a[i]);
    else
        fastLevelsDb (a, n);

    schedule.count = 1;
    schedule.at[0] = 0;
    schedule.sections[0][0] = dynFilter[0];
    schedule.sections[0][1] = dynFilter[1];
    applyLevels (a, n, [&] (int i) {
        const int j = schedule.at[schedule.count - 1] == i ? schedule.count - 1 : schedule.count++;
        schedule.at[j] = i;
        schedule.sections[j][0] = dynFilter[0];
        schedule.sections[j][1] = dynFilter[1];
    });
    return true;
}
