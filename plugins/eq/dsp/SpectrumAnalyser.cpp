/*
 * Turns four sample streams, left and right before and after, into two smoothed level curves and a
 * peak curve for a display. push copies audio into a lock-free FIFO; the thread in run drains it
 * through consume into rings and calls analyse once per hop. analyse takes a long and a short
 * transform of the newest samples, blends them into dB points, has follow smooth them and
 * publishes the result through atomics. push and consume each write one FIFO position, so there
 * may be just one producer. The display arrays belong to the thread while it runs.
 */
#include "SpectrumAnalyser.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
std::vector<float> hann (int n)
{
    std::vector<float> w ((size_t) n);
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        w[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * M_PI * i / (n - 1)));
        sum += w[(size_t) i];
    }
    // Scaled to sum to n, so a full-scale bin-centred sine in both channels reads 0 dB.
    for (auto& v : w)
        v = (float) (v * n / sum);
    return w;
}
// Four long sizes, 2048 to 16384 points, and the fixed 2048-point short one, each with its window.
struct SharedTransforms
{
    std::unique_ptr<Fft> ffts[4], shortFft;
    std::vector<float> windows[4], shortWindow;
};

// Built on the first call and then shared by the process's analysers, which keep raw pointers into
// it. Input and output buffers belong to each analyser.
const SharedTransforms& sharedTransforms()
{
    static const SharedTransforms shared = [] {
        SharedTransforms t;
        for (int p = 0; p < 4; ++p)
        {
            t.ffts[p] = std::make_unique<Fft> (11 + p);
            t.windows[p] = hann (1 << (11 + p));
        }
        t.shortFft = std::make_unique<Fft> (11);
        t.shortWindow = hann (2048);
        return t;
    }();
    return shared;
}
} // namespace

SpectrumAnalyser::SpectrumAnalyser() : juce::Thread ("Tovel EQ spectrum")
{
    // Windowed samples, then the bins (out of place: FFTW's faster form), each part page-aligned.
    // (In floats; the bins of N points take N + 2.)
    constexpr size_t page = 1024, longIns = ringSize, longOuts = ringSize + page, shortIns = 2048, shortOuts = 2048 + page;
    transformStore.allocate (longIns + longOuts + shortIns + shortOuts);
    longIn = transformStore.data();
    longOut = reinterpret_cast<Fft::Complex*> (longIn + longIns);
    shortIn = longIn + longIns + longOuts;
    shortOut = reinterpret_cast<Fft::Complex*> (shortIn + shortIns);
    for (int p = 0; p < 4; ++p)
    {
        fifo[p] = std::make_unique<float[]> (fifoSize);
        rings[p] = std::make_unique<float[]> (ringSize);
        std::fill (rings[p].get(), rings[p].get() + ringSize, 0.0f);
        ffts[p] = sharedTransforms().ffts[p].get();
        windows[p] = sharedTransforms().windows[p].data();
    }
    shortFft = sharedTransforms().shortFft.get();
    powerLong = std::make_unique<float[]> (ringSize / 2 + 1);
    powerShort = std::make_unique<float[]> (2048 / 2 + 1);
    shortWindow = sharedTransforms().shortWindow.data();
    resetDisplay();
    for (auto& arr : published)
        for (auto& v : arr)
            v.store (-150.0f);
}

SpectrumAnalyser::~SpectrumAnalyser()
{
    // Waits without a time limit: run uses the members, so it must have returned before they are
    // destroyed.
    stopThread (-1);
}

// The thread is stopped first because this rewrites the state it works on. push must not run
// meanwhile either, as both FIFO positions go back to 0.
void SpectrumAnalyser::prepare (double rate)
{
    stopThread (-1);
    sampleRate = rate > 0.0 ? rate : 48000.0;
    // The mapping from points to bins depends on the sample rate; -1 makes the next analyse
    // rebuild it.
    pointsFor = -1;
    // About 60 analyses a second: 800 samples at 48000, 735 at 44100. At low rates the floor of
    // 256 takes over.
    hopSize = std::max (256, (int) std::lround (sampleRate / 60.0));
    readPos.store (0);
    writePos.store (0);
    for (auto& r : rings)
        std::fill (r.get(), r.get() + ringSize, 0.0f);
    ringWrite = hopCounter = 0;
    resetDisplay();
    publishAll();
    counter.store (0);
    resetRequested.store (false);
    startThread();
}

// Neither locks nor waits; samples that do not fit are dropped from the end of the block.
void SpectrumAnalyser::push (const float* bl, const float* br, const float* al, const float* ar, int n) noexcept
{
    const int w = writePos.load (std::memory_order_relaxed);
    const int r = readPos.load (std::memory_order_acquire);
    // One slot stays empty, so equal positions can only mean an empty FIFO: r == w gives fifoSize
    // - 1 free.
    const int freeSpace = (r - w - 1 + fifoSize) % fifoSize;
    const int count = std::min (n, freeSpace);
    // Splits the copy at the FIFO's end; the second part starts at slot 0 and is empty when
    // nothing wraps.
    const int first = std::min (count, fifoSize - w);
    const float* src[4] = { bl, br, al, ar };
    for (int p = 0; p < 4; ++p)
    {
        std::copy (src[p], src[p] + first, fifo[p].get() + w);
        std::copy (src[p] + first, src[p] + count, fifo[p].get());
    }
    // Release pairs with the acquire in consume, so the thread sees the samples before the new
    // position. The four channels share that position and stay in step.
    writePos.store ((w + count) % fifoSize, std::memory_order_release);
}

// From 20 Hz at i = 0 to 20000 Hz at i = 499 in equal ratios, about 1.39 % per step.
float SpectrumAnalyser::pointFrequency (int i) noexcept
{
    return (float) (20.0 * std::pow (1000.0, i / 499.0));
}

// Changes the thread's private curves; readers see it after publishAll.
void SpectrumAnalyser::resetDisplay()
{
    before.fill (-150.0f);
    after.fill (-150.0f);
    peak.fill (-150.0f);
    holdTime.fill (0.0f);
}

// The stores are relaxed and go point by point, so a reader may catch new points beside old ones.
void SpectrumAnalyser::publishAll()
{
    for (int i = 0; i < numPoints; ++i)
    {
        published[0][(size_t) i].store (before[(size_t) i], std::memory_order_relaxed);
        published[1][(size_t) i].store (after[(size_t) i], std::memory_order_relaxed);
        published[2][(size_t) i].store (peak[(size_t) i], std::memory_order_relaxed);
    }
}

void SpectrumAnalyser::run()
{
    // The system keeps a thread name of at most 15 characters and refuses a longer one (the
    // framework passes the whole name): its first 15, so tools can tell the thread.
    juce::Thread::setCurrentThreadName (getThreadName().substring (0, 15));
    while (! threadShouldExit())
    {
        // A reset arrives as a flag because the state it clears belongs to this thread. Moving
        // readPos up to writePos skips the audio not yet read.
        if (resetRequested.exchange (false))
        {
            readPos.store (writePos.load());
            for (auto& r : rings)
                std::fill (r.get(), r.get() + ringSize, 0.0f);
            ringWrite = hopCounter = 0;
            resetDisplay();
            publishAll();
            counter.store (0);
        }

        const int available = consume();

        const double now = juce::Time::getMillisecondCounterHiRes();
        if (available > 0)
        {
            // Both times move on, so the first fall is measured from the last data.
            lastDataMs = lastDecayMs = now;
        }
        else if (counter.load() != 0 && now - lastDataMs > 80.0 && now - lastDecayMs >= 16.0)
        {
            // Audio stopped: let the display fall instead of freezing.
            const float dt = (float) ((now - lastDecayMs) / 1000.0);
            for (int i = 0; i < numPoints; ++i)
            {
                // 90 dB per second: 16 ms takes off 1.44 dB, and the first fall, which covers the
                // gap of more than 80 ms, at least 7.2 dB.
                before[(size_t) i] = std::max (before[(size_t) i] - 90.0f * dt, -150.0f);
                after[(size_t) i] = std::max (after[(size_t) i] - 90.0f * dt, -150.0f);
                if (holdTime[(size_t) i] > 0.0f)
                    holdTime[(size_t) i] -= dt;
                else
                    peak[(size_t) i] = std::max (peak[(size_t) i] - 18.0f * dt, -150.0f);
            }
            publishAll();
            lastDecayMs = now;
        }
        // Sleeps when the FIFO was empty; after a busy pass it looks again at once, since more may
        // have come in during the transforms.
        if (available == 0)
            wait (3);
    }
}

// Handles what was there on entry; samples pushed meanwhile wait for the next call. run uses the
// returned count to notice that audio has stopped.
int SpectrumAnalyser::consume() noexcept
{
    const int w = writePos.load (std::memory_order_acquire);
    const int r = readPos.load (std::memory_order_relaxed);
    const int available = (w - r + fifoSize) % fifoSize;
    // In runs that end at the FIFO's end, the rings' end or the next hop, whichever is first.
    for (int done = 0; done < available;)
    {
        const int from = (r + done) % fifoSize;
        // Both counters stay below their limits, so n is at least 1 and the loop ends. With a hop
        // of 800, 700 already counted and 300 available, it copies 100, analyses, then copies 200,
        // if no buffer end comes first.
        const int n = std::min ({ available - done, fifoSize - from, ringSize - ringWrite, hopSize - hopCounter });
        for (int p = 0; p < 4; ++p)
            std::copy (fifo[p].get() + from, fifo[p].get() + from + n, rings[p].get() + ringWrite);
        ringWrite = (ringWrite + n) % ringSize;
        done += n;
        if ((hopCounter += n) >= hopSize)
        {
            hopCounter = 0;
            analyse();
        }
    }
    // push gets the space back here, after the transforms as well as the copies, so the FIFO has
    // to hold what arrives during them.
    readPos.store ((r + available) % fifoSize, std::memory_order_release);
    return available;
}

// Maps a point at fractional bin h to two neighbours for interpolation and, where points are wide,
// a range of bins. At 48000 with M = 2048, 1000 Hz is h = 42.67: bins 42 and 43, no range. 10000
// Hz is h = 426.67 with u = 2.97: range 424 to 429.
SpectrumAnalyser::PointBins SpectrumAnalyser::pointBins (int M, double h) noexcept
{
    PointBins b;
    const int half = M / 2;
    if (h >= half)
        return b;
    b.j = (int) h;
    b.frac = h - b.j;
    // Half the step between two points, so the ranges of neighbouring points meet and no bin
    // between them is missed.
    const double u = 0.00695 * h;
    if (u >= 0.5)
    {
        b.lo = std::max ((int) std::ceil (h - u), 0);
        b.hi = std::min ((int) std::floor (h + u), half);
    }
    b.jNext = std::min (b.j + 1, half);
    return b;
}

// First half of the sum: overwrites P with the left channel's squared magnitudes, unscaled.
// addRightPower must follow with the same M.
void SpectrumAnalyser::leftPower (const Fft::Complex* l, int M, float* P) noexcept
{
    const int bins = M / 2 + 1;
    const auto* x = reinterpret_cast<const float*> (l);
    int b = 0;
#if defined(__SSE2__)
    for (; b + 4 <= bins; b += 4)
    {
        const __m128 a = _mm_loadu_ps (x + 2 * b), c = _mm_loadu_ps (x + 2 * b + 4);
        // Sorts four interleaved bins into real and imaginary parts. M / 2 + 1 is one more than a
        // multiple of four, so the last bin falls to the scalar loop.
        const __m128 re = _mm_shuffle_ps (a, c, _MM_SHUFFLE (2, 0, 2, 0)), im = _mm_shuffle_ps (a, c, _MM_SHUFFLE (3, 1, 3, 1));
        _mm_storeu_ps (P + b, _mm_add_ps (_mm_mul_ps (re, re), _mm_mul_ps (im, im)));
    }
#endif
    for (; b < bins; ++b)
        P[b] = x[2 * b] * x[2 * b] + x[2 * b + 1] * x[2 * b + 1];
}

// Adds the right channel and scales by 2 / M^2. With a window that sums to M, a full-scale sine
// has magnitude M / 2, so both channels give 2 x (1/4 + 1/4) = 1, or 0 dB, and one alone gives
// 0.5, about -3 dB. Run it once per leftPower, since it rescales what P already holds.
void SpectrumAnalyser::addRightPower (const Fft::Complex* r, int M, float* P) noexcept
{
    // M is a power of two: multiplying by 1 / M^2 is exactly the division.
    const float scale = 1.0f / ((float) M * (float) M);
    const int bins = M / 2 + 1;
    const auto* x = reinterpret_cast<const float*> (r);
    int b = 0;
#if defined(__SSE2__)
    const __m128 two = _mm_set1_ps (2.0f), s = _mm_set1_ps (scale);
    for (; b + 4 <= bins; b += 4)
    {
        const __m128 a = _mm_loadu_ps (x + 2 * b), c = _mm_loadu_ps (x + 2 * b + 4);
        const __m128 re = _mm_shuffle_ps (a, c, _MM_SHUFFLE (2, 0, 2, 0)), im = _mm_shuffle_ps (a, c, _MM_SHUFFLE (3, 1, 3, 1));
        const __m128 sum = _mm_add_ps (_mm_add_ps (_mm_loadu_ps (P + b), _mm_mul_ps (re, re)), _mm_mul_ps (im, im));
        _mm_storeu_ps (P + b, _mm_mul_ps (_mm_mul_ps (two, sum), s));
    }
#endif
    for (; b < bins; ++b)
        P[b] = 2.0f * (P[b] + x[2 * b] * x[2 * b] + x[2 * b + 1] * x[2 * b + 1]) * scale;
}

// The larger of the interpolated power and the highest bin in the range: low points run smoothly
// between bins, and high ones keep a narrow peak that lies between points. A negative j gives no
// power.
float SpectrumAnalyser::bandValue (const float* P, const PointBins& b) noexcept
{
    if (b.j < 0)
        return 0.0f;
    float v = (float) (P[b.jNext] * b.frac + P[b.j] * (1.0 - b.frac));
    for (int k = b.lo; k <= b.hi; ++k)
        v = std::max (v, P[k]);
    return v;
}

// Does its work when N changes or prepare has cleared pointsFor. blend is 0 up to 250 Hz (long
// transform, finer in frequency), 0.5 at 500 Hz and 1 from 1000 Hz (short transform, quicker in
// time).
void SpectrumAnalyser::preparePoints (int N)
{
    if (pointsFor == N)
        return;
    pointsFor = N;
    for (int i = 0; i < numPoints; ++i)
    {
        const double f = pointFrequency (i);
        blend[(size_t) i] = (float) std::clamp (0.5 * std::log2 (f / 250.0), 0.0, 1.0);
        longBins[(size_t) i] = pointBins (N, f * N / sampleRate);
        shortBins[(size_t) i] = pointBins (2048, f * 2048 / sampleRate);
    }
}

// Moves stored one hop towards levels and, with withPeak, updates the peak from the smoothed
// value. The vector and scalar forms follow the same rules, so change both together.
void SpectrumAnalyser::follow (std::array<float, numPoints>& stored, bool withPeak, float riseCoef, float fallCoef, float dt) noexcept
{
    // Point by point the levels go up and down at random: selections, not branches.
    const float fallBy = 18.0f * dt;
    int i = 0;
#if defined(__SSE2__)
    // Groups of four must cover the points exactly, and the aligned loads need stored, levels,
    // peak and holdTime on 16-byte boundaries.
    static_assert (numPoints % 4 == 0);
    auto select = [] (__m128 mask, __m128 yes, __m128 no) { return _mm_or_ps (_mm_and_ps (mask, yes), _mm_andnot_ps (mask, no)); };
    const __m128 rise = _mm_set1_ps (riseCoef), fall = _mm_set1_ps (fallCoef), fallBy4 = _mm_set1_ps (fallBy);
    const __m128 dt4 = _mm_set1_ps (dt), holdFor = _mm_set1_ps (0.35f), zero = _mm_setzero_ps();
    for (; i < numPoints; i += 4)
    {
        const __m128 db = _mm_load_ps (levels.data() + i), old = _mm_load_ps (stored.data() + i);
        const __m128 s = _mm_add_ps (old, _mm_mul_ps (_mm_sub_ps (db, old), select (_mm_cmpgt_ps (db, old), rise, fall)));
        _mm_store_ps (stored.data() + i, s);
        if (! withPeak)
            continue;
        const __m128 pk = _mm_load_ps (peak.data() + i), hold = _mm_load_ps (holdTime.data() + i);
        // A level at or above the peak sets it and restarts the 0.35 s hold. Otherwise the peak
        // stays while the hold lasts and then falls, but not below the level.
        const __m128 up = _mm_cmpge_ps (s, pk), holding = _mm_cmpgt_ps (hold, zero);
        // (s > fallen ? s : fallen): std::max (fallen, s) exactly.
        const __m128 fallen = _mm_max_ps (s, _mm_sub_ps (pk, fallBy4));
        _mm_store_ps (peak.data() + i, select (up, s, select (holding, pk, fallen)));
        _mm_store_ps (holdTime.data() + i, select (up, holdFor, select (holding, _mm_sub_ps (hold, dt4), hold)));
    }
#endif
    for (; i < numPoints; ++i)
    {
        const float db = levels[(size_t) i];
        auto& s = stored[(size_t) i];
        s += (db - s) * (db > s ? riseCoef : fallCoef);
        if (! withPeak)
            continue;
        auto& pk = peak[(size_t) i];
        auto& hold = holdTime[(size_t) i];
        if (s >= pk)
        {
            pk = s;
            hold = 0.35f;
        }
        else if (hold > 0.0f)
            hold -= dt;
        else
            pk = std::max (pk - fallBy, s);
    }
}

void SpectrumAnalyser::analyse()
{
    const int res = resolution.load();
    // Curves made with another transform size would mix into the new ones, so a change starts
    // again from the floor with counter at 0.
    if (res != lastResolution)
    {
        resetDisplay();
        publishAll();
        counter.store (0);
        lastResolution = res;
    }
    // A resolution of 0 .. 3 gives 2048 .. 16384 points. It also indexes ffts and windows, so it
    // must stay in that range.
    const int N = 1 << (11 + res);
    preparePoints (N);
    const float dt = (float) (hopSize / sampleRate);
    // Time constants of 15 ms up and 180 ms down, turned into a share per hop: 800 samples at
    // 48000 cover about 67 % of a rise and 9 % of a fall.
    const float riseCoef = 1.0f - std::exp (-dt / 0.015f);
    const float fallCoef = 1.0f - std::exp (-dt / 0.18f);
    for (int pair = 0; pair < 2; ++pair)
    {
        for (int side = 0; side < 2; ++side)
        {
            // The newest N ring samples, oldest first, and the newest 2048 of them, windowed as
            // they are read.
            const float* ring = rings[2 * pair + side].get();
            // ringWrite is the oldest sample's slot, so the window ends just before it and may
            // wrap. With ringWrite = 1000 and N = 2048, the first part is the ring's last 1048
            // samples and the second its first 1000.
            const int start = (ringWrite - N + ringSize) % ringSize, firstPart = std::min (N, ringSize - start);
            juce::FloatVectorOperations::multiply (longIn, ring + start, windows[res], firstPart);
            juce::FloatVectorOperations::multiply (longIn + firstPart, ring, windows[res] + firstPart, N - firstPart);
            const int shortStart = (ringWrite - 2048 + ringSize) % ringSize, shortFirst = std::min (2048, ringSize - shortStart);
            juce::FloatVectorOperations::multiply (shortIn, ring + shortStart, shortWindow, shortFirst);
            juce::FloatVectorOperations::multiply (shortIn + shortFirst, ring, shortWindow + shortFirst, 2048 - shortFirst);
            ffts[res]->forward (longIn, longOut);
            shortFft->forward (shortIn, shortOut);
            if (side == 0)
            {
                leftPower (longOut, N, powerLong.get());
                leftPower (shortOut, 2048, powerShort.get());
            }
            else
            {
                addRightPower (longOut, N, powerLong.get());
                addRightPower (shortOut, 2048, powerShort.get());
            }
        }
        for (int i = 0; i < numPoints; ++i)
        {
            const float w = blend[(size_t) i];
            const float lv = bandValue (powerLong.get(), longBins[(size_t) i]);
            const float sv = bandValue (powerShort.get(), shortBins[(size_t) i]);
            // Mixes powers, before the logarithm, so the weights apply to energy and not to
            // decibels.
            const float v = lv * (1.0f - w) + sv * w;
            // 1e-15 is -150 dB, the display's floor, and keeps zero out of the logarithm.
            levels[(size_t) i] = std::clamp (10.0f * std::log10 (std::max (v, 1e-15f)), -150.0f, 20.0f);
        }
        follow (pair == 0 ? before : after, pair == 1, riseCoef, fallCoef, dt);
    }
    publishAll();
    // Raised after the points are stored, so a reader that loads the new count with acquire sees
    // them. A non-zero count also allows the decay in run.
    counter.fetch_add (1);
}
