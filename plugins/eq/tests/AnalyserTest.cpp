// The spectrum analyser on its own thread: calibration, resolution and the top of the band.
#include "EqTestUtil.h"

#include "dsp/SpectrumAnalyser.h"

#include <algorithm>
#include <thread>
#include <vector>

using namespace eqtest;

namespace {
// Sends one sine to both the before and the after pair, scaled per channel, in blocks of up to 512
// samples. Call prepare first: the inner wait has no time limit and ends only once the analyser
// has published. With a hop of 800 it can begin past sample 23,200; after the first publication
// only the short sleep per block paces the feed.
void feed (SpectrumAnalyser& a, double rate, double freq, float ampL, float ampR, int n)
{
    std::vector<float> l ((size_t) n), r ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const float s = (float) std::sin (2.0 * M_PI * freq * i / rate);
        l[(size_t) i] = ampL * s;
        r[(size_t) i] = ampR * s;
    }
    for (int start = 0; start < n; start += 512)
    {
        const int k = std::min (512, n - start);
        a.push (l.data() + start, r.data() + start, l.data() + start, r.data() + start, k);
        // Paced like an audio device so the FIFO never overflows.
        while (a.getPublicationCount() == 0 && start > 4 * a.getHopSize() + 20000)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
}

// Gives up after 4,000 sleeps of 1 ms, so a stalled analyser fails the test instead of hanging it.
// The count is a running total, not publications since the call: 48,000 samples at a hop of 800
// hold at most 60 hops.
bool waitFor (SpectrumAnalyser& a, juce::uint64 count)
{
    for (int k = 0; k < 4000 && a.getPublicationCount() < count; ++k)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    return a.getPublicationCount() >= count;
}

// Takes the highest display point within 0.02 octave (about 1.4 %) of freq, as no point need fall
// exactly on it. If none is that near, the result is -200, below the analyser's floor of -150.
float peakNear (SpectrumAnalyser& a, double freq, bool after = true)
{
    float best = -200.0f;
    for (int i = 0; i < SpectrumAnalyser::numPoints; ++i)
        if (std::abs (std::log2 (SpectrumAnalyser::pointFrequency (i) / freq)) < 0.02)
            best = std::max (best, after ? a.getAfter (i) : a.getBefore (i));
    return best;
}
} // namespace

TEST (EqAnalyser, StartsAtFloor)
{
    SpectrumAnalyser a;
    a.prepare (48000);
    EXPECT_EQ (a.getPublicationCount(), 0u);
    for (int i = 0; i < SpectrumAnalyser::numPoints; i += 50)
        EXPECT_EQ (a.getAfter (i), -150.0f);
    // 48000 / 60 gives 800 samples. At 8 kHz the same division gives 133, so the minimum of 256
    // applies.
    EXPECT_EQ (a.getHopSize(), 800);
    a.prepare (8000);
    EXPECT_EQ (a.getHopSize(), 256);
}

TEST (EqAnalyser, FullScaleBinCentredSineReadsZeroDb)
{
    // Bin 100 of the 2048-point transform (and bin 400 of the 8192-point one) at 48 kHz.
    const double rate = 48000, f = 100.0 * rate / 2048.0;
    struct Row
    {
        float l, r, expect;
    };
    // With a window of mean 1, a full-scale sine on a bin centre has magnitude M/2. Both channels
    // give 2 * (1/4 + 1/4) = 1, or 0 dB; one channel alone gives 0.5, or -3.01 dB.
    const Row table[] = { { 1.0f, 1.0f, 0.0f }, { 1.0f, 0.0f, -3.01f } };
    for (const auto& row : table)
    {
        SpectrumAnalyser a;
        a.prepare (rate);
        feed (a, rate, f, row.l, row.r, 48000);
        ASSERT_TRUE (waitFor (a, 40));
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        EXPECT_NEAR (peakNear (a, f), row.expect, 0.05) << row.l << "/" << row.r;
        EXPECT_NEAR (peakNear (a, f, false), row.expect, 0.05);
        EXPECT_LT (peakNear (a, 200), -60.0f); // a Hann window keeps leakage far down an octave away
    }
}

TEST (EqAnalyser, LowFrequenciesUseTheLongTransformAndNyquistReadsFloor)
{
    // 117.2 Hz is bin 20 of 8192 (resolution 2) and bin 40 of 16384 (resolution 3).
    for (int res : { 2, 3 })
    {
        // Below 250 Hz only the long transform counts. The 40 publications awaited span 32,000
        // samples, enough to fill even the 16384-sample window.
        const double rate = 48000, f = 20.0 * rate / 8192.0;
        SpectrumAnalyser a;
        a.setResolution (res);
        a.prepare (rate);
        feed (a, rate, f, 1.0f, 1.0f, 72000);
        ASSERT_TRUE (waitFor (a, 40));
        // The nearest display point sits a tenth of a bin off the centre here, hence the wider margin.
        EXPECT_NEAR (peakNear (a, f), 0.0f, 0.8f) << "resolution " << res;
    }
    // Above half the sample rate nothing can show.
    SpectrumAnalyser a;
    // Half of this rate is 11,025 Hz, and the check needs the last display point to lie above it.
    // The hop is 368 here, so one second holds 59 hops.
    a.prepare (22050);
    feed (a, 22050, 1000, 1.0f, 1.0f, 22050);
    ASSERT_TRUE (waitFor (a, 10));
    EXPECT_EQ (a.getAfter (SpectrumAnalyser::numPoints - 1), -150.0f);
}

TEST (EqAnalyser, ProcessorFeedsBeforeAndAfter)
{
    // A +12 dB bell shows in "after" and not in "before".
    Eq eq;
    eq.band (2, 0, 2343.75f, 12, 1);
    auto& an = eq.proc->getEngine().getAnalyser();
    for (int k = 0; k < 60; ++k)
    {
        // Each block restarts the sine, but 1024 samples at 48 kHz hold exactly 50 cycles, so the
        // blocks join without a step. Amplitude 0.1 is -20 dB, and the bell lifts it to -8 dB.
        auto b = sine (eq.rate, 2343.75, 0.1f, 1024);
        eq.run (b);
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    ASSERT_TRUE (waitFor (an, 20));
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    EXPECT_NEAR (peakNear (an, 2343.75, false), -20.0f, 0.5f);
    EXPECT_NEAR (peakNear (an, 2343.75, true), -8.0f, 0.5f);
    // Release asks for a reset: the spectra go back to the floor.
    eq.proc->releaseResources();
    // The reset is not immediate, so this polls for about four seconds; a count of 0 shows that it
    // has happened.
    for (int k = 0; k < 2000 && an.getPublicationCount() != 0; ++k)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    EXPECT_EQ (an.getPublicationCount(), 0u);
    EXPECT_EQ (an.getAfter (250), -150.0f);
}

namespace {
// The analysis written out plainly, plane by plane, as the analyser's own arithmetic has it:
// the analyser must publish exactly these bits.
struct ReferenceAnalyser
{
    // Symmetric Hann window, zero at both ends, scaled so that the weights sum to n. Levels then
    // do not depend on the transform length.
    static std::vector<float> hann (int n)
    {
        std::vector<float> w ((size_t) n);
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
        {
            w[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * M_PI * i / (n - 1)));
            sum += w[(size_t) i];
        }
        for (auto& v : w)
            v = (float) (v * n / sum);
        return w;
    }

    // Reads the power at fractional bin h: 20.25 gives 0.75 of bin 20 plus 0.25 of bin 21. From
    // about h = 72 it also takes the largest bin within 0.00695 * h, so that narrow peaks between
    // display points still show: h = 400 covers bins 398 to 402. At or above half the sample rate
    // it returns 0.
    static float value (const std::vector<float>& P, int M, double h)
    {
        const int half = M / 2;
        if (h >= half)
            return 0.0f;
        const int j = (int) h;
        const double frac = h - j;
        float v = (float) (P[(size_t) std::min (j + 1, half)] * frac + P[(size_t) j] * (1.0 - frac));
        const double u = 0.00695 * h;
        if (u >= 0.5)
            for (int b = std::max ((int) std::ceil (h - u), 0); b <= std::min ((int) std::floor (h + u), half); ++b)
                v = std::max (v, P[(size_t) b]);
        return v;
    }

    explicit ReferenceAnalyser (double r) : rate (r), hop (std::max (256, (int) std::lround (r / 60.0)))
    {
        for (auto& ring : rings)
            ring.assign (16384, 0.0f);
        reset();
    }

    // Clears only the displayed values. The rings, the write position and the hop counter carry
    // on, so the next analysis still sees the earlier audio.
    void reset()
    {
        before.assign (500, -150.0f);
        after.assign (500, -150.0f);
        peak.assign (500, -150.0f);
        hold.assign (500, 0.0f);
    }

    // Works sample by sample, so hops fall at the same places however the input is cut into
    // blocks. The analysis runs after the write and includes the newest sample.
    void push (const std::vector<std::vector<float>>& planes, int from, int n, int res)
    {
        for (int i = from; i < from + n; ++i)
        {
            for (int p = 0; p < 4; ++p)
                rings[(size_t) p][(size_t) write] = planes[(size_t) p][(size_t) i];
            write = (write + 1) % 16384;
            if (++counter >= hop)
            {
                counter = 0;
                analyse (res);
            }
        }
    }

    void analyse (int res)
    {
        // The reset comes before the new analysis, so the first spectrum at a new resolution rises
        // from the floor.
        if (res != lastRes)
        {
            reset();
            lastRes = res;
        }
        const int N = 1 << (11 + res);
        const Fft& longFft = res == 0 ? fft11 : res == 1 ? fft12
                                            : res == 2   ? fft13
                                                         : fft14;
        const auto longWindow = hann (N), shortWindow = hann (2048);
        std::vector<std::vector<float>> longPower (2, std::vector<float> ((size_t) N / 2 + 1)),
            shortPower (2, std::vector<float> (1025));
        // Both buffers fit the largest transform: 16386 floats hold the 8193 complex bins of 16384
        // samples.
        float* in = Fft::allocate (16384);
        auto* out = reinterpret_cast<Fft::Complex*> (Fft::allocate (16386));
        std::vector<Fft::Complex> longBins[4], shortBins[4];
        for (int p = 0; p < 4; ++p)
        {
            std::vector<float> recent ((size_t) N);
            // Copies the last N samples, oldest first. Adding 16384 keeps the index from going
            // negative: write = 100 and N = 8192 start at 8292.
            for (int i = 0; i < N; ++i)
                recent[(size_t) i] = rings[(size_t) p][(size_t) ((write - N + i + 16384) % 16384)];
            for (int i = 0; i < N; ++i)
                in[i] = recent[(size_t) i] * longWindow[(size_t) i];
            longFft.forward (in, out);
            longBins[p].assign (out, out + N / 2 + 1);
            // The short transform takes the newest 2048 samples, so both transforms end at the
            // same moment.
            for (int i = 0; i < 2048; ++i)
                in[i] = recent[(size_t) (N - 2048 + i)] * shortWindow[(size_t) i];
            fft11.forward (in, out);
            shortBins[p].assign (out, out + 1025);
        }
        Fft::release (in);
        Fft::release (reinterpret_cast<float*> (out));
        // Deriving the smoothing from the hop's duration keeps its speed alike at different rates.
        // At 48 kHz dt is 16.7 ms, so a rise closes about 67 % of the gap per analysis and a fall
        // about 9 %.
        const float dt = (float) (hop / rate);
        const float rise = 1.0f - std::exp (-dt / 0.015f), fall = 1.0f - std::exp (-dt / 0.18f);
        for (int pair = 0; pair < 2; ++pair)
        {
            auto power = [] (const std::vector<Fft::Complex>& l, const std::vector<Fft::Complex>& r, int M, std::vector<float>& P) {
                const float scale = 1.0f / ((float) M * (float) M);
                for (int b = 0; b <= M / 2; ++b)
                {
                    const float lr = l[(size_t) b].real(), li = l[(size_t) b].imag(), rr = r[(size_t) b].real(), ri = r[(size_t) b].imag();
                    P[(size_t) b] = 2.0f * (lr * lr + li * li + rr * rr + ri * ri) * scale;
                }
            };
            power (longBins[2 * pair], longBins[2 * pair + 1], N, longPower[(size_t) pair]);
            power (shortBins[2 * pair], shortBins[2 * pair + 1], 2048, shortPower[(size_t) pair]);
            for (int i = 0; i < 500; ++i)
            {
                const double f = SpectrumAnalyser::pointFrequency (i);
                // Weight of the short transform: 0 up to 250 Hz, 0.5 at 500 Hz, 1 from 1 kHz. The
                // blend is made on power, before the conversion to dB.
                const float w = (float) std::clamp (0.5 * std::log2 (f / 250.0), 0.0, 1.0);
                const float lv = value (longPower[(size_t) pair], N, f * N / rate);
                const float sv = value (shortPower[(size_t) pair], 2048, f * 2048 / rate);
                const float v = lv * (1.0f - w) + sv * w;
                const float db = std::clamp (10.0f * std::log10 (std::max (v, 1e-15f)), -150.0f, 20.0f);
                float& stored = pair == 0 ? before[(size_t) i] : after[(size_t) i];
                stored += (db - stored) * (db > stored ? rise : fall);
                if (pair == 1)
                {
                    // Only the after pair has a peak trace. A peak holds for 0.35 s, then drops 18
                    // dB per second (0.3 dB per analysis at 48 kHz), but not below the smoothed
                    // level.
                    if (stored >= peak[(size_t) i])
                    {
                        peak[(size_t) i] = stored;
                        hold[(size_t) i] = 0.35f;
                    }
                    else if (hold[(size_t) i] > 0.0f)
                        hold[(size_t) i] -= dt;
                    else
                        peak[(size_t) i] = std::max (peak[(size_t) i] - 18.0f * dt, stored);
                }
            }
        }
        ++analyses;
    }

    double rate;
    int hop, write = 0, counter = 0, lastRes = 2, analyses = 0;
    std::vector<float> rings[4];
    std::vector<float> before, after, peak, hold;
    Fft fft11 { 11 }, fft12 { 12 }, fft13 { 13 }, fft14 { 14 };
};

// Four different signals: a sine sweep and noise in varied proportions, loud and very quiet.
std::vector<std::vector<float>> testPlanes (int n, double rate)
{
    std::vector<std::vector<float>> planes (4, std::vector<float> ((size_t) n));
    // The fixed seed makes the planes the same on each run, so a mismatch can be reproduced.
    juce::Random random (39);
    double phase = 0.0;
    for (int i = 0; i < n; ++i)
    {
        // Summing the phase keeps the sweep continuous while its frequency climbs from 40 Hz
        // towards 18,040 Hz.
        phase += 2.0 * M_PI * (40.0 + 18000.0 * i / n) / rate;
        const float sweep = (float) std::sin (phase), noise = random.nextFloat() * 2.0f - 1.0f;
        planes[0][(size_t) i] = 0.5f * sweep + 0.1f * noise;
        planes[1][(size_t) i] = 0.3f * noise;
        planes[2][(size_t) i] = 1e-4f * sweep;
        // 4,000 silent samples alternate with 8,000 sounding ones, which exercises both the rise
        // and the fall.
        planes[3][(size_t) i] = (i / 4000) % 3 == 0 ? 0.0f : 0.8f * noise * sweep;
    }
    return planes;
}
} // namespace

TEST (EqAnalyser, PublishesExactlyThePlainAnalysis)
{
    // Odd block sizes that cross the FIFO's and the rings' ends and many hops, a resolution
    // change at every stage, and a rate whose hop is not 800.
    for (double rate : { 48000.0, 44100.0 })
    {
        SpectrumAnalyser a;
        a.prepare (rate);
        // With the thread stopped, the test calls consume() itself and knows exactly which samples
        // have been analysed before it compares.
        a.stopThread (-1);
        ReferenceAnalyser ref (rate);
        const int total = 150000;
        const auto planes = testPlanes (total, rate);
        const int resolutions[] = { 2, 3, 0, 1, 3, 2 };
        int pos = 0, blockSize = 317, stage = 0;
        while (pos < total)
        {
            const int res = resolutions[(size_t) (stage++ % 6)];
            a.setResolution (res);
            for (int k = 0; k < 9 && pos < total; ++k)
            {
                const int n = std::min ({ blockSize, total - pos, 16000 });
                a.push (planes[0].data() + pos, planes[1].data() + pos, planes[2].data() + pos, planes[3].data() + pos, n);
                // All n samples must be taken at once, or the two analysers would no longer have
                // seen the same input.
                ASSERT_EQ (a.consume(), n);
                ref.push (planes, pos, n, res);
                pos += n;
                blockSize = blockSize * 7 % 9001 + 64;
            }
            // The floats are compared without tolerance, so the order of operations and the float
            // and double conversions in the reference are part of the test.
            for (int i = 0; i < SpectrumAnalyser::numPoints; ++i)
            {
                ASSERT_EQ (a.getBefore (i), ref.before[(size_t) i]) << "point " << i << ", resolution " << res << ", rate " << rate;
                ASSERT_EQ (a.getAfter (i), ref.after[(size_t) i]) << "point " << i << ", resolution " << res;
                ASSERT_EQ (a.getPeak (i), ref.peak[(size_t) i]) << "point " << i << ", resolution " << res;
            }
        }
        // Guards against comparing untouched floors: 150,000 samples give 187 hops at 48 kHz and
        // 204 at 44.1 kHz.
        EXPECT_GT (ref.analyses, 150);
    }
}
