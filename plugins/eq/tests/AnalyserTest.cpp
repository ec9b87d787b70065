// The spectrum analyser on its own thread: calibration, resolution and the top of the band.
#include "EqTestUtil.h"

#include "dsp/SpectrumAnalyser.h"

#include <thread>

using namespace eqtest;

namespace {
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

bool waitFor (SpectrumAnalyser& a, juce::uint64 count)
{
    for (int k = 0; k < 4000 && a.getPublicationCount() < count; ++k)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    return a.getPublicationCount() >= count;
}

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
    for (int k = 0; k < 2000 && an.getPublicationCount() != 0; ++k)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    EXPECT_EQ (an.getPublicationCount(), 0u);
    EXPECT_EQ (an.getAfter (250), -150.0f);
}
