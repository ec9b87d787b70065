// The linear-phase engines driven directly: the partitioned matrix convolver, the
// standard engine and the precision engine, with an analogue bell as the design sampler.
#include "dsp/LinearPhaseEq.h"
#include "dsp/PartitionedMatrix.h"
#include "dsp/PrecisionLinearEq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {
// Analogue bell magnitude (centre fc, gain g dB, Q) on both direct paths.
struct Bell
{
    double fc = 1000.0, gainDb = 6.0, q = 1.0;
    // At the centre x is 1 and re is 0, so the ratio is num / den = A * A, which is 10^(gainDb /
    // 20): 6 dB gives about 1.995. A uses gainDb / 40 because it enters twice, once in num and
    // once in den. With gainDb 0, A is 1, num equals den and the result is exactly 1.
    double magnitude (double f) const
    {
        const double A = std::pow (10.0, gainDb / 40.0), x = f / fc;
        const double re = 1.0 - x * x, num = x * A / q, den = x / (A * q);
        return std::sqrt ((re * re + num * num) / (re * re + den * den));
    }
};

// Fills the four path gains in the order left from left, left from right, right from left, right
// from right. The cross paths stay 0, so the channels do not mix. The context must point at a Bell
// that lives until the design has finished.
void bellSampler (float f, double, float* out, void* context)
{
    const float m = (float) static_cast<const Bell*> (context)->magnitude (f);
    out[0] = m;
    out[1] = 0.0f;
    out[2] = 0.0f;
    out[3] = m;
}

// The context goes unread, which is why the caller can pass nullptr. Three outputs are not finite;
// the fourth is finite, but its square would overflow a float.
void nanSampler (float, double, float* out, void*)
{
    out[0] = std::numeric_limits<float>::quiet_NaN();
    out[1] = std::numeric_limits<float>::infinity();
    out[2] = -std::numeric_limits<float>::infinity();
    out[3] = 1e30f;
}

// Magnitude of an impulse response at frequency f by direct evaluation of its transform.
double responseDb (const std::vector<float>& h, double rate, double f)
{
    // Summed in double over the whole response, so h has to contain the full tail. A pure delay
    // turns only the phase, so the engine's latency leaves the result unchanged.
    double re = 0.0, im = 0.0;
    for (size_t n = 0; n < h.size(); ++n)
    {
        const double ph = 2.0 * M_PI * f * (double) n / rate;
        re += h[n] * std::cos (ph);
        im -= h[n] * std::sin (ph);
    }
    // The sum re² + im² is already a power, hence 10 and not 20 in front of the logarithm.
    return 10.0 * std::log10 (re * re + im * im);
}

// Runs a whole design between two process calls by stepping until none is pending. The new
// response is not heard in full on return: the engine glides to it during the audio that follows,
// so tests that measure the final response stream silence first.
void runStandardDesign (LinearPhaseEq& eq, Bell& bell, double rate)
{
    float gains[24] {};
    eq.startDesign (&bellSampler, &bell, rate, gains);
    while (eq.isDesigning())
        eq.designStep();
}

// Streams n samples of left-channel input through the standard engine in chunks of 64.
std::vector<float> runStandard (LinearPhaseEq& eq, const std::vector<float>& in)
{
    // The engine works in place, so the input is copied, and the right channel is fed silence and
    // dropped. Engine state carries over between calls: a second call continues the same stream
    // unless reset comes in between.
    std::vector<float> l = in, r (in.size(), 0.0f);
    for (size_t s = 0; s < in.size(); s += 64)
    {
        float* ch[2] = { l.data() + s, r.data() + s };
        eq.process (ch, 2, (int) std::min<size_t> (64, in.size() - s));
    }
    return l;
}
} // namespace

TEST (PartitionedMatrix, PartitionCounts)
{
    // The count is the length divided by 64, rounded up: 1025 taps fill 16 partitions and leave
    // one tap for a 17th, while 64 fits in one and 65 needs two.
    for (auto [len, parts] : std::vector<std::pair<int, int>> { { 1025, 17 }, { 4097, 65 }, { 8193, 129 }, { 64, 1 }, { 65, 2 } })
        EXPECT_EQ (PartitionedMatrix (len, 48000.0).getNumPartitions(), parts) << len;
}

TEST (PartitionedMatrix, ZeroKernelsGiveExactSilenceAndAUnitTapDelaysBySixtyFour)
{
    PartitionedMatrix zero (256, 48000.0);
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    // 1000 frames span 15 whole blocks of 64, so the output is taken well past the first block,
    // where it would be silent with any kernel.
    for (int i = 0; i < 1000; ++i)
    {
        float l, r;
        zero.process (u (rng), u (rng), l, r);
        ASSERT_EQ (l, 0.0f);
        ASSERT_EQ (r, 0.0f);
    }

    // Unit impulse at tap 0 of path 0 (left from left): every bin is 1.
    PartitionedMatrix m (256, 48000.0);
    for (int k = 0; k < PartitionedMatrix::numBins; ++k)
        m.staging (0, 0)[k] = { 1.0f, 0.0f };
    m.swapStagingAndTarget();
    // Let the glide finish on silence.
    for (int i = 0; i < 48000 && m.isGliding(); ++i)
    {
        float l, r;
        m.process (0.0f, 0.0f, l, r);
    }
    ASSERT_FALSE (m.isGliding());
    EXPECT_EQ (m.currentSpectrum (0, 0)[5], RealFft::Bin (1.0f, 0.0f)); // reached the target exactly
    // Clears the audio history and restarts the 64-frame block, but keeps the kernels, so frame 0
    // below is the first of a block.
    m.resetAudio();
    std::vector<float> in (500), outL (500), outR (500);
    for (auto& v : in)
        v = u (rng);
    for (int i = 0; i < 500; ++i)
        m.process (in[(size_t) i], in[(size_t) i] * 0.5f, outL[(size_t) i], outR[(size_t) i]);
    for (int i = 0; i < 500; ++i)
    {
        // A block of 64 has to be full before it can be transformed, so input frame 0 comes out at
        // frame 64.
        EXPECT_NEAR (outL[(size_t) i], i >= 64 ? in[(size_t) i - 64] : 0.0f, 1e-6f) << i;
        // Both inputs carry signal but only path 0 has a kernel, so the right output must be
        // exactly 0, not just small.
        EXPECT_EQ (outR[(size_t) i], 0.0f) << i;
    }
}

// The convolver against the plain form (complex products of the library, every partition
// taken), over random kernels with some partitions and paths zero and an input with silent
// stretches, which the convolver leaves out: the outputs agree to float rounding.
TEST (PartitionedMatrix, MatchesThePlainComplexFormWithSilentInputAndZeroPartitions)
{
    using Bin = RealFft::Bin;
    constexpr int taps = 4097, bins = PartitionedMatrix::numBins;
    PartitionedMatrix m (taps, 48000.0);
    const int P = m.getNumPartitions();
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    // Partitions 3, 10, 17 and so on up to 59 stay zero on all four paths, and path 1 also lacks
    // its first 20. The random bins do not describe 64-tap kernels with zero padding, so the
    // output is no true linear convolution; the comparison still holds because the reference
    // multiplies by the very same bins. The scale falls with p to keep the sum moderate.
    for (int path = 0; path < 4; ++path)
        for (int p = 0; p < P; ++p)
            if (p % 7 != 3 && ! (path == 1 && p < 20)) // every seventh partition zero on all paths
                for (int k = 0; k < bins; ++k)
                    m.staging (path, p)[k] = Bin (u (rng), u (rng)) * (0.05f / (1.0f + (float) p));
    m.swapStagingAndTarget();
    for (int i = 0; i < 48000 * 2 && m.isGliding(); ++i)
    {
        float l, r;
        m.process (0.0f, 0.0f, l, r);
    }
    ASSERT_FALSE (m.isGliding());
    m.resetAudio();

    // Order 7 is 128 points: the previous block of 64 followed by the current one.
    RealFft fft (7);
    // A ring of the last P input spectra for each channel, with pos as the slot of the newest.
    std::vector<std::vector<Bin>> hist[2];
    for (auto& h : hist)
        h.assign ((size_t) P, std::vector<Bin> ((size_t) bins));
    std::vector<float> prev[2] = { std::vector<float> (64), std::vector<float> (64) };
    std::vector<float> cur[2] = { std::vector<float> (64), std::vector<float> (64) };
    std::vector<float> expected[2] = { std::vector<float> (64), std::vector<float> (64) };
    int pos = 0;
    double worst = 0.0, peak = 0.0;
    for (int n = 0; n < 64 * 400; ++n)
    {
        // Silent stretches of a few blocks on one or both channels.
        const int block = n / 64;
        // Left is silent in blocks 0 to 2, 11 to 13 and so on, right in blocks 0 to 4, 13 to 17
        // and so on. Blocks 0 to 2 and 13 are silent on both, the others on one channel or
        // neither.
        const float xl = (block % 11) < 3 ? 0.0f : u (rng);
        const float xr = (block % 13) < 5 ? 0.0f : u (rng);
        float yl, yr;
        m.process (xl, xr, yl, yr);
        const int j = n % 64;
        // The comparison comes before the reference is updated, so expected still holds the result
        // of the block before. That gives the reference the convolver's delay of 64 frames; during
        // the first block it is all zeros.
        worst = std::max ({ worst, (double) std::abs (yl - expected[0][(size_t) j]), (double) std::abs (yr - expected[1][(size_t) j]) });
        peak = std::max ({ peak, (double) std::abs (yl), (double) std::abs (yr) });
        cur[0][(size_t) j] = xl;
        cur[1][(size_t) j] = xr;
        if (j < 63)
            continue;
        for (int c = 0; c < 2; ++c)
        {
            std::vector<float> t (128);
            std::copy (prev[c].begin(), prev[c].end(), t.begin());
            std::copy (cur[c].begin(), cur[c].end(), t.begin() + 64);
            prev[c] = cur[c];
            fft.forward (t.data(), hist[c][(size_t) pos].data());
        }
        for (int c = 0; c < 2; ++c)
        {
            std::vector<Bin> acc ((size_t) bins);
            for (int i = 0; i < P; ++i)
            {
                // Partition i meets the input from i blocks ago. Adding P keeps the index from
                // going negative: with P = 65, pos = 2 and i = 5 it is 62.
                const auto& xlh = hist[0][(size_t) ((P + pos - i) % P)];
                const auto& xrh = hist[1][(size_t) ((P + pos - i) % P)];
                // Output c takes path 2c from the left input and 2c + 1 from the right, so the
                // right output uses paths 2 and 3.
                const Bin* k0 = m.currentSpectrum (2 * c, i);
                const Bin* k1 = m.currentSpectrum (2 * c + 1, i);
                for (int k = 0; k < bins; ++k)
                    acc[(size_t) k] += xlh[(size_t) k] * k0[k] + xrh[(size_t) k] * k1[k];
            }
            // Only the last 64 of the 128 samples are kept, since the first 64 hold the
            // wrap-around of the circular convolution.
            fft.inverseRange (acc.data(), expected[c].data(), 64, 64);
        }
        pos = (pos + 1) % P;
    }
    // Guards against a match between two silent outputs, and gives the relative bound below a real
    // level to scale with.
    EXPECT_GT (peak, 0.1);
    EXPECT_LE (worst, 1e-6 * peak);
}

TEST (PartitionedMatrix, GlideCrossfadesAndARedirectedGlideContinuesFromWhereItStands)
{
    PartitionedMatrix m (128, 48000.0);
    // Path 3 is right from right, and equal bins make a single tap of 2 at time 0. A constant
    // input of 1 therefore shows the current kernel gain directly as the right output.
    for (int k = 0; k < PartitionedMatrix::numBins; ++k)
        m.staging (3, 0)[k] = { 2.0f, 0.0f };
    m.swapStagingAndTarget();
    // Constant input: right output rises smoothly towards 2, never jumps to it.
    float prev = 0.0f, l = 0.0f, r = 0.0f;
    // 20 blocks are long enough for the output to pass 0.5 and too short for the glide to end, so
    // the next swap lands in the middle of it.
    for (int i = 0; i < 64 * 20; ++i)
    {
        m.process (0.0f, 1.0f, l, r);
        EXPECT_LE (std::abs (r - prev), 0.2f) << i;
        prev = r;
    }
    EXPECT_GT (r, 0.5f);
    EXPECT_LT (r, 1.99f);
    // A new design during the glide: the glide turns towards the new target.
    for (int k = 0; k < PartitionedMatrix::numBins; ++k)
        m.staging (3, 0)[k] = { 0.5f, 0.0f };
    m.swapStagingAndTarget();
    for (int i = 0; i < 48000 * 2 && m.isGliding(); ++i)
        m.process (0.0f, 1.0f, l, r);
    EXPECT_FALSE (m.isGliding());
    EXPECT_EQ (m.currentSpectrum (3, 0)[0], RealFft::Bin (0.5f, 0.0f));
    // Four more blocks let the last outputs made during the glide drain before the level is read.
    for (int i = 0; i < 256; ++i)
        m.process (0.0f, 1.0f, l, r);
    EXPECT_NEAR (r, 0.5f, 1e-5f);
}

TEST (LinearPhaseEqTest, IdentityDelaysByExactly5120AtEveryRateAndChunking)
{
    for (double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (int chunk : { 1, 17, 64 })
        {
            // No design is started, so this covers the state the engine has after construction: a
            // pure delay of 5120. The impulses differ in place, size and sign per channel, so
            // swapped or mixed channels would show: 100 comes out at 5220 and 300 at 5420.
            LinearPhaseEq eq (juce::dsp::ProcessSpec { rate, 512, 2 });
            std::vector<float> l (7000, 0.0f), r (7000, 0.0f);
            l[100] = 1.0f;
            r[300] = -0.5f;
            for (size_t s = 0; s < l.size(); s += (size_t) chunk)
            {
                float* ch[2] = { l.data() + s, r.data() + s };
                eq.process (ch, 2, (int) std::min<size_t> ((size_t) chunk, l.size() - s));
            }
            for (size_t i = 0; i < l.size(); ++i)
            {
                EXPECT_NEAR (l[i], i == 5220 ? 1.0f : 0.0f, 1e-5f) << rate << " " << chunk << " " << i;
                EXPECT_NEAR (r[i], i == 5420 ? -0.5f : 0.0f, 1e-5f) << rate << " " << chunk << " " << i;
            }
        }
}

TEST (LinearPhaseEqTest, BellDesignIsSymmetricPeaksAt5120AndMatchesTheBell)
{
    const double rate = 48000.0;
    for (Bell bell : { Bell { 1000.0, 6.0, 1.0 }, Bell { 3000.0, -9.0, 2.0 }, Bell { 8000.0, 12.0, 0.7 } })
    {
        LinearPhaseEq eq (juce::dsp::ProcessSpec { rate, 512, 2 });
        runStandardDesign (eq, bell, rate);
        // Let the glide from identity to the bell settle on silence.
        std::vector<float> silence (48000, 0.0f);
        runStandard (eq, silence);
        ASSERT_TRUE (eq.isConverged());
        // Clears the audio but keeps the design, so the impulse below enters at a known position
        // and meets the finished bell.
        eq.reset();

        // The symmetry check reaches from 1024 to 9216, so 12288 samples hold the response with
        // room to spare.
        std::vector<float> in (12288, 0.0f);
        in[0] = 1.0f;
        const auto h = runStandard (eq, in);
        size_t peak = 0;
        for (size_t i = 0; i < h.size(); ++i)
            if (std::abs (h[i]) > std::abs (h[peak]))
                peak = i;
        if (bell.gainDb > 0)
        {
            EXPECT_EQ (peak, 5120u) << bell.fc;
        }
        for (int k = 1; k <= 4096; ++k)
            ASSERT_NEAR (h[(size_t) (5120 - k)], h[(size_t) (5120 + k)], 2e-6f) << bell.fc << " " << k;
        for (size_t i = 0; i < 1024; ++i)
            EXPECT_NEAR (h[i], 0.0f, 1e-7f); // nothing before the kernel starts
        EXPECT_NEAR (responseDb (h, rate, bell.fc), bell.gainDb, 0.1) << bell.fc;
        // A second point three octaves from the centre, above it unless that would pass 20 kHz:
        // 1000 is measured at 8000, 3000 at 375 and 8000 at 1000.
        EXPECT_NEAR (responseDb (h, rate, bell.fc * 8.0 > 20000 ? bell.fc / 8.0 : bell.fc * 8.0), 20.0 * std::log10 (bell.magnitude (bell.fc * 8.0 > 20000 ? bell.fc / 8.0 : bell.fc * 8.0)), 0.1);
    }
}

TEST (LinearPhaseEqTest, ADesignGlidesOverSeveralBlocksAndMonoEngineClearsTheRight)
{
    const double rate = 48000.0;
    // The engine is prepared for one channel yet handed two. The right buffer starts at 0.25, so
    // the exact zeros expected later must have been written by the engine.
    LinearPhaseEq eq (juce::dsp::ProcessSpec { rate, 512, 1 });
    Bell bell { 1000.0, 12.0, 1.0 };
    // A steady 1 kHz tone; the design lands while it plays. Its level climbs block by block
    // to +12 dB, never at once.
    std::vector<float> l (48000 * 2), r (l.size(), 0.25f);
    for (size_t i = 0; i < l.size(); ++i)
        l[i] = (float) std::sin (2.0 * M_PI * 1000.0 * (double) i / rate);
    for (size_t s = 0; s < l.size(); s += 64)
    {
        // 24000 is 375 chunks of 64, so s hits it exactly. A chunk size that does not divide it
        // would skip the design altogether.
        if (s == 24000)
            runStandardDesign (eq, bell, rate);
        float* ch[2] = { l.data() + s, r.data() + s };
        eq.process (ch, 2, 64);
    }
    for (float v : r)
        ASSERT_EQ (v, 0.0f);
    const double target = std::pow (10.0, 12.0 / 20.0);
    std::vector<double> peaks;
    // Windows of 1024 frames hold about 21 cycles of the tone, so their peak is its level. The
    // first starts at 20480, past the latency and before the design, and the last ends at 92160,
    // inside the 96000 frames.
    for (size_t b = 20; b < 90; ++b)
    {
        float pk = 0.0f;
        for (size_t i = b * 1024; i < (b + 1) * 1024; ++i)
            pk = std::max (pk, std::abs (l[i]));
        peaks.push_back (pk);
    }
    size_t first = 0;
    while (first < peaks.size() && peaks[first] < 1.05)
        ++first;
    // Fails when the level never rose, since first then equals the size, and keeps the reads of
    // the following windows in range.
    ASSERT_LT (first + 3, peaks.size());
    EXPECT_LT (peaks[first], 0.8 * target); // the first changed block is far from the goal
    EXPECT_LT (peaks[first + 1], 0.99 * target); // and so is the next
    EXPECT_GT (peaks[first + 1], peaks[first]);
    const double prevPeak = peaks.back();
    EXPECT_NEAR (prevPeak, target, 0.05);
}

TEST (PrecisionLinearEqTest, LevelStructureAndLatency)
{
    PrecisionLinearEq e;
    e.prepare (48000.0, 1);
    ASSERT_EQ (e.getNumLevels(), 7);
    // The latencies for qualities 1 and 2 here follow 4254 * 2^(levels - 1) - 94: 7 levels give
    // 272256 - 94 = 272162, 8 give 544418 and a single level gives 4160.
    EXPECT_EQ (e.getLatency(), 272162);
    for (int d = 0; d < 7; ++d)
    {
        EXPECT_DOUBLE_EQ (e.getLevelRate (d), 48000.0 / (1 << d));
        EXPECT_EQ (e.getKernelLength (d), d < 6 ? 4097 : 8193);
        EXPECT_EQ (e.getNumPartitions (d), d < 6 ? 65 : 129);
    }
    e.prepare (48000.0, 2);
    EXPECT_EQ (e.getNumLevels(), 8);
    EXPECT_EQ (e.getLatency(), 544418);
    // At or below the split rate: one level, latency B - 94.
    e.prepare (700.0, 1);
    EXPECT_EQ (e.getNumLevels(), 1);
    EXPECT_EQ (e.getLatency(), 4160);
    e.prepare (3000.0, 0);
    EXPECT_EQ (e.getNumLevels(), 1);
    EXPECT_EQ (e.getLatency(), 576);
}

namespace {
// Takes the left input by value and returns it processed; a right buffer, if given, is input and
// output at once, otherwise right is silent. advanceReadouts follows process with the same frame
// count.
std::vector<float> runPrecision (PrecisionLinearEq& e, std::vector<float> l, std::vector<float>* right = nullptr)
{
    std::vector<float> r = right != nullptr ? *right : std::vector<float> (l.size(), 0.0f);
    for (size_t s = 0; s < l.size(); s += 64)
    {
        float* ch[2] = { l.data() + s, r.data() + s };
        const int n = (int) std::min<size_t> (64, l.size() - s);
        e.process (ch, 2, n);
        e.advanceReadouts (n);
    }
    if (right != nullptr)
        *right = r;
    return l;
}

// No rate is passed, unlike with the standard engine: the engine has it from prepare, which must
// come first.
void designPrecision (PrecisionLinearEq& e, lineardesign::Sampler s, void* ctx)
{
    float gains[24] {};
    e.startDesign (s, ctx, gains);
    while (e.isDesigning())
        e.designStep();
}
} // namespace

TEST (PrecisionLinearEqTest, NoActiveBandIsTheDelayedInputBitForBitBeforeAndAfterDesigns)
{
    // A low rate keeps the latency short; the structure is the same as at 48 kHz.
    PrecisionLinearEq e;
    e.prepare (6000.0, 1); // 4 levels
    ASSERT_EQ (e.getNumLevels(), 4);
    const int L = e.getLatency();
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> u (0.0f, 1.0f);
    // Starts from a reset engine, so the first L outputs must be 0, and draws fresh noise on each
    // call. A failed ASSERT leaves only this lambda, and the test goes on after it.
    auto check = [&] (const char* when) {
        std::vector<float> in ((size_t) L + 3000), inR (in.size());
        for (size_t i = 0; i < in.size(); ++i)
        {
            in[i] = u (rng);
            inR[i] = u (rng);
        }
        std::vector<float> outR = inR;
        e.reset();
        const auto out = runPrecision (e, in, &outR);
        for (size_t i = 0; i < in.size(); ++i)
        {
            const float wantL = i >= (size_t) L ? in[i - (size_t) L] : 0.0f;
            const float wantR = i >= (size_t) L ? inR[i - (size_t) L] : 0.0f;
            ASSERT_EQ (out[i], wantL) << when << " " << i;
            ASSERT_EQ (outR[i], wantR) << when << " " << i;
        }
    };
    check ("before");
    // At 0 dB the sampler returns exactly 1 on the direct paths, so even a completed design must
    // leave the delayed input unchanged to the last bit.
    Bell flat { 1000.0, 0.0, 1.0 };
    for (int i = 0; i < 2; ++i)
        designPrecision (e, &bellSampler, &flat);
    check ("after");
    // Non-finite and huge sampler values contribute nothing where they are not finite;
    // the clamp keeps the huge one finite.
    designPrecision (e, &nanSampler, nullptr);
    // Only the end of the design is asserted here; the output after it is not examined.
    EXPECT_FALSE (e.isDesigning());
}

TEST (PrecisionLinearEqTest, BellImpulseIsSymmetricAboutTheLatencyAndMatchesTheBell)
{
    for (int quality : { 1, 2 })
    {
        const double rate = 3000.0; // quality 1: 3 levels, quality 2: 4 levels
        PrecisionLinearEq e;
        e.prepare (rate, quality);
        const int L = e.getLatency();
        Bell bell { 200.0, 6.0, 1.0 };
        designPrecision (e, &bellSampler, &bell);
        std::vector<float> silence (30000, 0.0f);
        runPrecision (e, silence);
        ASSERT_FALSE (e.isGliding());
        e.reset();
        // The symmetry sum reads up to index 2 * L, so the response has to be longer than that.
        std::vector<float> in ((size_t) (2 * L + 64), 0.0f);
        in[0] = 1.0f;
        const auto h = runPrecision (e, in);
        size_t peak = 0;
        double energy = 0.0;
        for (size_t i = 0; i < h.size(); ++i)
        {
            energy += (double) h[i] * h[i];
            if (std::abs (h[i]) > std::abs (h[peak]))
                peak = i;
        }
        EXPECT_EQ (peak, (size_t) L) << quality;
        double asym = 0.0;
        for (int k = 1; k <= L; ++k)
            asym += std::pow ((double) h[(size_t) (L - k)] - h[(size_t) (L + k)], 2.0);
        // The squared differences are set against the total energy, so the bound is a ratio of -60
        // dB and does not depend on the bell's gain.
        EXPECT_LT (asym / energy, 1e-6) << quality;
        EXPECT_NEAR (responseDb (h, rate, bell.fc), bell.gainDb, 0.1) << quality;
        EXPECT_NEAR (responseDb (h, rate, 50.0), 20.0 * std::log10 (bell.magnitude (50.0)), 0.1) << quality;
    }
}

// The levels run a chunk at a time: any split of the input into chunks (odd sizes, single
// frames) gives the same output bit for bit, through a design and its glide.
TEST (PrecisionLinearEqTest, ChunkSizesDoNotChangeTheOutput)
{
    Bell bell { 300.0, 8.0, 2.0 };
    PrecisionLinearEq a, b;
    a.prepare (12000.0, 1);
    b.prepare (12000.0, 1);
    ASSERT_EQ (a.getNumLevels(), 5);
    // Both engines get the same design before any audio, so the glide runs during the compared
    // output.
    designPrecision (a, &bellSampler, &bell);
    designPrecision (b, &bellSampler, &bell);
    std::mt19937 rng (21);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    const size_t n = (size_t) a.getLatency() + 8000;
    std::vector<float> l (n), r (n);
    for (size_t i = 0; i < n; ++i)
    {
        l[i] = u (rng);
        // Right is silent for 700 of every 2100 frames, starting with frames 0 to 699, so silent
        // input is covered as well.
        r[i] = (i / 700) % 3 == 0 ? 0.0f : u (rng);
    }
    std::vector<float> la = l, ra = r;
    for (size_t i = 0; i < n; ++i)
    {
        const auto y = a.processFrame ({ la[i], ra[i] });
        la[i] = y.l;
        ra[i] = y.r;
    }
    // The chunks end at 37, 101, 106, 107 and so on, inside 64-frame blocks as well as across
    // their borders. None exceeds 64, and the modulus 11 below must equal the number of entries.
    const int sizes[] = { 37, 64, 5, 1, 63, 2, 24, 40, 64, 17, 3 };
    for (size_t at = 0, k = 0; at < n; ++k)
    {
        const int c = (int) std::min<size_t> ((size_t) sizes[k % 11], n - at);
        float* ch[2] = { l.data() + at, r.data() + at };
        b.process (ch, 2, c);
        at += (size_t) c;
    }
    double peak = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        ASSERT_EQ (l[i], la[i]) << i;
        ASSERT_EQ (r[i], ra[i]) << i;
        peak = std::max (peak, (double) std::abs (la[i]));
    }
    // Shows that real signal came through; two silent outputs would also have been equal.
    EXPECT_GT (peak, 0.5);
}
