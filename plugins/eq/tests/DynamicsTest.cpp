// Dynamic bands on steady tones through the real processor: they reach their range limits.
#include "EqTestUtil.h"
#include "dsp/DynamicBand.h"

#include <vector>

using namespace eqtest;

namespace {
void dynamicBell (Eq& eq, int n, float freq, float range, float threshold, bool autoT, bool upward)
{
    eq.band (n, 0, freq, 0.0f, 1.0f);
    const auto b = "band" + juce::String (n);
    eq.set (b + "_dynamic", 1);
    eq.set (b + "_dyn_range", range);
    eq.set (b + "_dyn_threshold", threshold);
    eq.set (b + "_dyn_auto", autoT ? 1.0f : 0.0f);
    eq.set (b + "_dyn_upward", upward ? 1.0f : 0.0f);
}

// Gain in dB at freq over the last 0.25 s of a tone of the given peak level, run for seconds.
double steadyGainDb (Eq& eq, double freq, float peakDb, double seconds)
{
    const float amp = std::pow (10.0f, peakDb / 20.0f);
    const int n = (int) (seconds * eq.rate);
    auto b = sine (eq.rate, freq, amp, n);
    eq.run (b);
    const int len = std::min ((int) (eq.rate / 4), n);
    return db (toneAmplitude (b.getReadPointer (0), n - len, len, eq.rate, freq) / amp);
}
} // namespace

TEST (EqDynamics, DownwardCutReachesItsRange)
{
    // Threshold -24, tone at -12: about 9 dB of wanted cut, limited to the 6 dB range.
    Eq eq;
    dynamicBell (eq, 2, 1000, 6, -24, false, false);
    EXPECT_NEAR (steadyGainDb (eq, 1000, -12, 1.5), -6.0, 0.15);
    EXPECT_NEAR (eq.proc->getEngine().dynamicReadouts[1].load(), 6.0f, 0.1f);
    EXPECT_NEAR (eq.proc->getEngine().getBand (1).getDynamic().publishedLevelDb.load(), -12.0f, 1.5f); // rectified-sine envelope ripple

    // Below threshold - 3 dB nothing moves.
    Eq quiet;
    dynamicBell (quiet, 2, 1000, 6, -24, false, false);
    EXPECT_NEAR (steadyGainDb (quiet, 1000, -30, 1.0), 0.0, 0.05);
}

TEST (EqDynamics, AutoThresholdNeverCutsMoreThanThreeDb)
{
    Eq eq;
    dynamicBell (eq, 3, 1000, 24, -24, true, false);
    // Learn on a quiet passage, then jump 34 dB: the learned level trails, the cut is capped at 3 dB.
    steadyGainDb (eq, 1000, -40, 0.5);
    float most = 0.0f;
    for (int k = 0; k < 8; ++k)
    {
        steadyGainDb (eq, 1000, -6, 0.1);
        most = std::max (most, eq.proc->getEngine().dynamicReadouts[2].load());
    }
    EXPECT_LE (most, 3.0f + 1e-3f);
    EXPECT_GT (most, 2.5f);
}

TEST (EqDynamics, UpwardBoostsQuietTonesAndFadesTowardsSilence)
{
    Eq eq;
    dynamicBell (eq, 4, 500, 6, -24, false, true);
    EXPECT_NEAR (steadyGainDb (eq, 500, -40, 1.5), 6.0, 0.15);
    Eq silent;
    dynamicBell (silent, 4, 500, 6, -24, false, true);
    EXPECT_NEAR (steadyGainDb (silent, 500, -90, 1.0), 0.0, 0.05);
}

TEST (EqDynamics, CutBandsHaveNoDynamics)
{
    Eq eq;
    eq.band (5, 3, 200, 0, 1, 1);
    eq.set ("band5_dynamic", 1);
    eq.set ("band5_dyn_auto", 0);
    eq.set ("band5_dyn_threshold", -60);
    steadyGainDb (eq, 1000, -6, 0.5);
    EXPECT_EQ (eq.proc->getEngine().dynamicReadouts[4].load(), 0.0f);
    EXPECT_EQ (eq.proc->getEngine().getBand (4).getDynamic().publishedLevelDb.load(), -120.0f);
}

TEST (EqDynamics, ExternalSidechainDrivesTheBand)
{
    // Without a side-chain bus the detector hears silence and nothing moves.
    Eq none;
    dynamicBell (none, 2, 1000, 6, -24, false, false);
    none.set ("band2_dyn_ext", 1);
    EXPECT_NEAR (steadyGainDb (none, 1000, -6, 1.0), 0.0, 0.05);

    // With one, a loud key ducks a quiet programme.
    Eq eq;
    ASSERT_TRUE (eq.layout (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo()));
    dynamicBell (eq, 2, 1000, 6, -24, false, false);
    eq.set ("band2_dyn_ext", 1);
    const int n = 72000;
    juce::AudioBuffer<float> b (4, n);
    const float amp = 0.01f;
    for (int i = 0; i < n; ++i)
    {
        const float s = (float) std::sin (2.0 * M_PI * 1000.0 * i / eq.rate);
        b.setSample (0, i, amp * s);
        b.setSample (1, i, amp * s);
        b.setSample (2, i, 0.5f * s);
        b.setSample (3, i, 0.5f * s);
    }
    eq.run (b);
    const double g = db (toneAmplitude (b.getReadPointer (0), n - 12000, 12000, eq.rate, 1000) / amp);
    EXPECT_NEAR (g, -6.0, 0.2);
}

TEST (EqDynamics, PolynomialLevelsMatchTheExactLogarithm)
{
    // Levels from 1e-7 (below the floor) to +40 dB, exact powers of two and the values
    // around the polynomial's split at sqrt(2) included.
    std::vector<float> envs;
    for (int i = 0; i <= 20000; ++i)
        envs.push_back ((float) std::pow (10.0, -7.0 + 9.0 * i / 20000.0));
    for (int e = -19; e <= 6; ++e)
        for (float m : { 1.0f, 1.41421354f, 1.41421358f, 1.9999999f })
            envs.push_back (std::ldexp (m, e));
    envs.push_back (0.0f);
    double worst = 0.0;
    for (float v : envs)
    {
        const double exact = v > 0.0f ? std::max (20.0 * std::log10 ((double) v), -120.0) : -120.0;
        worst = std::max (worst, std::abs ((double) DynamicBand::levelDb (v) - exact));
    }
    EXPECT_LT (worst, 5e-5) << "dB";
}

TEST (EqDynamics, PolynomialLevelsLeaveTheSoundAsTheExactOnes)
{
    // Moving dynamics of every kind (stereo and single-channel detection, upward, auto
    // threshold, shelves) in both modes: the block form's four-at-a-time levels and the
    // per-sample ones against the exact logarithm, within -120 dB of full scale.
    const int n = 48000;
    juce::Random r (5);
    juce::AudioBuffer<float> input (2, n);
    for (int i = 0; i < n; ++i)
    {
        const float env = (i / 4000) % 2 ? 0.03f : 0.6f;
        for (int c = 0; c < 2; ++c)
            input.setSample (c, i, env * (float) std::sin (2.0 * M_PI * (400.0 + 900.0 * c) * i / 48000.0) + 0.05f * (r.nextFloat() - 0.5f));
    }
    for (int mode : { 0, 1 })
    {
        auto render = [&] (bool exact) {
            DynamicBand::setExactLevels (exact);
            Eq eq;
            dynamicBell (eq, 1, 400, 12, -30, false, false);
            dynamicBell (eq, 2, 1300, 9, -20, true, false);
            dynamicBell (eq, 3, 800, 6, -40, false, true);
            eq.set ("band2_placement", 1);
            eq.set ("band3_placement", 3);
            eq.band (4, 1, 150, 2, 1.0f);
            eq.set ("band4_dynamic", 1);
            eq.set ("band4_dyn_auto", 0);
            eq.set ("band4_dyn_threshold", -35);
            eq.set ("band4_dyn_range", 10);
            eq.set ("eq_mode", (float) mode);
            juce::AudioBuffer<float> b;
            b.makeCopyOf (input);
            eq.run (b);
            EXPECT_GT (std::abs (eq.proc->getEngine().dynamicReadouts[0].load()), 0.5f);
            return b;
        };
        const auto fast = render (false), exact = render (true);
        DynamicBand::setExactLevels (false);
        float worst = 0.0f, differing = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
            {
                const float d = std::abs (fast.getSample (c, i) - exact.getSample (c, i));
                worst = std::max (worst, d);
                differing = std::max (differing, d > 0.0f ? 1.0f : 0.0f);
            }
        EXPECT_LT (worst, 1e-6f) << "mode " << mode;
        EXPECT_EQ (differing, 1.0f) << "mode " << mode << ": the two forms never differed, so this compares nothing";
    }
}
