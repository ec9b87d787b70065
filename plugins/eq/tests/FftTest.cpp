// The FFTW transforms against the framework's own FFT, which the engines and the analyser
// ran before: the same bins and samples to within float rounding, at every size in use.
#include "dsp/Fft.h"
#include "dsp/RealFft.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <complex>
#include <vector>

namespace {
std::vector<float> signal (int n, int seed)
{
    juce::Random r (seed);
    std::vector<float> x ((size_t) n);
    for (auto& v : x)
        v = r.nextFloat() * 2.0f - 1.0f;
    return x;
}

// Largest difference relative to the largest magnitude of the reference.
template <typename A, typename B>
double relativeError (const A& got, const B& want, size_t count)
{
    double worst = 0.0, peak = 0.0;
    for (size_t i = 0; i < count; ++i)
    {
        worst = std::max (worst, (double) std::abs (got[i] - want[i]));
        peak = std::max (peak, (double) std::abs (want[i]));
    }
    return worst / std::max (peak, 1e-30);
}

constexpr double tolerance = 2e-6; // a few float roundings over log2(n) butterfly stages

TEST (EqFft, RealTransformsMatchTheFrameworksAtEverySizeInUse)
{
    for (int order : { 7, 11, 12, 13, 14, 15 })
    {
        SCOPED_TRACE (order);
        const int n = 1 << order;
        const auto x = signal (n, order);
        juce::dsp::FFT reference (order);

        // Forward, in place, as the analyser runs it (both output forms).
        for (bool onlyPositive : { true, false })
        {
            std::vector<float> want (2 * (size_t) n), got;
            std::copy (x.begin(), x.end(), want.begin());
            float* buf = Fft::allocate (2 * (size_t) n);
            std::copy (x.begin(), x.end(), buf);
            reference.performRealOnlyForwardTransform (want.data(), onlyPositive);
            Fft (order, true).performRealOnlyForwardTransform (buf, onlyPositive);
            got.assign (buf, buf + 2 * n);
            Fft::release (buf);
            EXPECT_LT (relativeError (got, want, onlyPositive ? (size_t) n + 2 : 2 * (size_t) n), tolerance);
        }

        // RealFft forward and inverse, as the linear engines run them.
        RealFft fft (order);
        std::vector<RealFft::Bin> bins ((size_t) n / 2 + 1);
        fft.forward (x.data(), bins.data());
        std::vector<juce::dsp::Complex<float>> in ((size_t) n), out ((size_t) n);
        for (int i = 0; i < n; ++i)
            in[(size_t) i] = { x[(size_t) i], 0.0f };
        reference.perform (in.data(), out.data(), false);
        EXPECT_LT (relativeError (bins, out, bins.size()), tolerance);

        std::vector<float> back ((size_t) n);
        fft.inverse (bins.data(), back.data());
        EXPECT_LT (relativeError (back, x, x.size()), tolerance);
        reference.perform (out.data(), in.data(), true);
        std::vector<float> backRef ((size_t) n);
        for (int i = 0; i < n; ++i)
            backRef[(size_t) i] = in[(size_t) i].real();
        EXPECT_LT (relativeError (back, backRef, x.size()), tolerance);
    }
}

TEST (EqFft, UnalignedBuffersGiveTheSameResultAsAlignedOnes)
{
    const int order = 12, n = 1 << order;
    const auto x = signal (n, 9);
    RealFft fft (order);
    std::vector<RealFft::Bin> aligned ((size_t) n / 2 + 1);
    fft.forward (x.data(), aligned.data());

    // One float off every alignment FFTW's plans accept.
    std::vector<float> shifted ((size_t) n + 1);
    std::copy (x.begin(), x.end(), shifted.begin() + 1);
    std::vector<RealFft::Bin> outShifted ((size_t) n / 2 + 2);
    fft.forward (shifted.data() + 1, reinterpret_cast<RealFft::Bin*> (reinterpret_cast<float*> (outShifted.data()) + 1));
    const auto* got = reinterpret_cast<const RealFft::Bin*> (reinterpret_cast<const float*> (outShifted.data()) + 1);
    for (int k = 0; k <= n / 2; ++k)
        ASSERT_EQ (got[k], aligned[(size_t) k]) << k;

    std::vector<float> a ((size_t) n), b ((size_t) n + 1);
    fft.inverse (aligned.data(), a.data());
    fft.inverse (aligned.data(), b.data() + 1);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ (a[(size_t) i], b[(size_t) i + 1]) << i;
}

TEST (EqFft, PlansAreMadeOncePerProcess)
{
    {
        Fft first (10, true);
    }
    const int made = Fft::planCount();
    for (int k = 0; k < 3; ++k)
    {
        Fft again (10, true);
        RealFft real (10);
    }
    EXPECT_EQ (Fft::planCount(), made);
}
} // namespace
