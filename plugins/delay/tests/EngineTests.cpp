// The engines driven directly, frame by frame, without a host.
#include "DelayProcessor.h"
#include "FastMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

using namespace dsp_engines;

namespace {

std::unique_ptr<DelayEngine> makeEngine (int index)
{
    switch (index)
    {
        case 1: return std::make_unique<TapeEngine>();
        case 2: return std::make_unique<BbdEngine>();
        case 3: return std::make_unique<DiffusedEngine>();
        default: return std::make_unique<ModernEngine>();
    }
}

const char* engineName (int index)
{
    static const char* names[] = { "Modern", "Tape", "BBD", "Diffused" };
    return names[index];
}

EngineProcessContext neutralContext (double rate, float delay)
{
    EngineProcessContext c;
    c.delayL = c.delayR = delay;
    c.feedback = 0.0f;
    c.topology = 0;
    c.lowCut = 1.0f;
    c.highCut = (float) (0.49 * rate);
    return c;
}

struct Run
{
    std::vector<float> l, r;
};

Run runImpulse (DelayEngine& e, const EngineProcessContext& c, int frames, bool left = true, bool right = false)
{
    Run out { std::vector<float> ((size_t) frames), std::vector<float> ((size_t) frames) };
    for (int n = 0; n < frames; ++n)
    {
        const float in = n == 0 ? 1.0f : 0.0f;
        float oL = 0.0f, oR = 0.0f;
        e.processStereoSample (left ? in : 0.0f, right ? in : 0.0f, oL, oR, c);
        out.l[(size_t) n] = oL;
        out.r[(size_t) n] = oR;
    }
    return out;
}

int firstNonZero (const std::vector<float>& x, float threshold = 1e-9f)
{
    for (int i = 0; i < (int) x.size(); ++i)
        if (std::fabs (x[(size_t) i]) > threshold)
            return i;
    return -1;
}

} // namespace

TEST (DelayEngines, LineLengthsFollowTheRate)
{
    struct Case
    {
        double rate;
        int length;
        double effectiveRate;
    };
    const Case cases[] = { { 44100, 262144, 44100 }, { 48000, 262144, 48000 }, { 96000, 524288, 96000 }, { 192000, 1048576, 192000 }, { 0, 262144, 48000 }, { -1, 262144, 48000 }, { std::nan (""), 262144, 48000 } };
    for (int engine = 0; engine < 4; ++engine)
        for (const auto& c : cases)
        {
            auto e = makeEngine (engine);
            e->prepare (c.rate, 512);
            EXPECT_EQ (e->getLeftLine().length(), c.length) << engineName (engine) << " at " << c.rate;
            EXPECT_EQ (e->getRightLine().length(), c.length);
            EXPECT_EQ (e->getSampleRate(), c.effectiveRate);
            // The longest echo plus the cubic read's older taps fits without wrapping.
            EXPECT_GE (c.length, (int) (c.effectiveRate * 5.0) + 80);
        }
}

TEST (DelayEngines, ImpulseLeavesExactlyAtTheEchoTime)
{
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    const float delays[] = { 2.0f, 3.0f, 100.0f, 4800.0f };
    for (int engine = 0; engine < 4; ++engine)
        for (double rate : rates)
            for (float d : delays)
            {
                auto e = makeEngine (engine);
                e->prepare (rate, 512);
                auto c = neutralContext (rate, d);
                c.engineValue1 = 0.0f; // no drive, warmth or diffusion
                const auto out = runImpulse (*e, c, (int) d + 64, true, true);
                EXPECT_EQ (firstNonZero (out.l), (int) d) << engineName (engine) << " rate " << rate << " delay " << d;
                EXPECT_EQ (firstNonZero (out.r), (int) d);
            }
}

TEST (DelayEngines, CornerTrackingLimitsAndThresholds)
{
    ModernEngine e;
    e.prepare (32000.0, 512);
    auto c = neutralContext (32000.0, 10.0f);
    float l = 0, r = 0;
    c.lowCut = 0.5f;
    c.highCut = 20000.0f;
    e.processStereoSample (0, 0, l, r, c);
    EXPECT_DOUBLE_EQ (e.getFilter (0).cutoff, 1.0);
    EXPECT_DOUBLE_EQ (e.getFilter (1).cutoff, 1.0);
    EXPECT_DOUBLE_EQ (e.getFilter (2).cutoff, 15680.0);
    EXPECT_DOUBLE_EQ (e.getFilter (3).cutoff, 15680.0);

    struct Step
    {
        float lowCut;
        double expected;
    };
    const Step steps[] = { { 100.0f, 100.0 }, { 100.05f, 100.0 }, { 100.2f, 100.2f } };
    for (const auto& s : steps)
    {
        c.lowCut = s.lowCut;
        e.processStereoSample (0, 0, l, r, c);
        EXPECT_NEAR (e.getFilter (0).cutoff, s.expected, 1e-4) << s.lowCut;
    }

    // After reset the first frame recomputes, even with unchanged values.
    e.reset();
    auto& hp = const_cast<dsp_primitives::TptSvf&> (e.getFilter (0));
    hp.cutoff = 5.0;
    e.processStereoSample (0, 0, l, r, c);
    EXPECT_NEAR (e.getFilter (0).cutoff, 100.2, 1e-4);
}

TEST (DelayEngines, TapeAndBbdHighCutLimits)
{
    struct Case
    {
        double rate;
        float highCut;
        double applied;
    };
    const Case cases[] = { { 48000, 500.0f, 1000.0 }, { 48000, 22000.0f, 20000.0 }, { 32000, 22000.0f, 15680.0 } };
    for (const auto& c : cases)
    {
        TapeEngine tape;
        BbdEngine bbd;
        tape.prepare (c.rate, 512);
        bbd.prepare (c.rate, 512);
        auto ctx = neutralContext (c.rate, 10.0f);
        ctx.highCut = c.highCut;
        float l, r;
        tape.processStereoSample (0, 0, l, r, ctx);
        bbd.processStereoSample (0, 0, l, r, ctx);
        EXPECT_DOUBLE_EQ (tape.getFilter (2).cutoff, c.applied) << c.highCut; // tape: high cuts last
        EXPECT_DOUBLE_EQ (bbd.getFilter (0).cutoff, c.applied) << c.highCut; // BBD: high cuts first
    }

    // BBD tracks its high cut in 0.5 Hz steps.
    BbdEngine bbd;
    bbd.prepare (48000, 512);
    auto ctx = neutralContext (48000, 10.0f);
    float l, r;
    for (auto [value, expected] : { std::pair { 8000.0f, 8000.0 }, { 8000.4f, 8000.0 }, { 8000.6f, 8000.6f } })
    {
        ctx.highCut = value;
        bbd.processStereoSample (0, 0, l, r, ctx);
        EXPECT_NEAR (bbd.getFilter (0).cutoff, expected, 1e-3) << value;
    }
}

TEST (DelayEngines, PingPongGivesTwoEchoesWithoutFeedback)
{
    ModernEngine e;
    e.prepare (48000, 512);
    auto c = neutralContext (48000, 0.0f);
    c.delayL = 300.0f;
    c.delayR = 500.0f;
    c.topology = 1;
    const auto out = runImpulse (e, c, 3000);
    EXPECT_EQ (firstNonZero (out.l), 300);
    EXPECT_EQ (firstNonZero (out.r), 800);
    // Left: the mono sum, half of what the same impulse gives in Independent; nothing after
    // the right-hand bounce.
    ModernEngine ref;
    ref.prepare (48000, 512);
    auto ci = c;
    ci.topology = 0;
    const auto independent = runImpulse (ref, ci, 3000);
    for (int i = 0; i < 800; ++i)
        ASSERT_NEAR (out.l[(size_t) i], 0.5f * independent.l[(size_t) i], 1e-7f) << i;
    // After the bounce only the 1 Hz high-pass tails remain, no third echo.
    float late = 0;
    for (int i = 1300; i < 3000; ++i)
        late = std::max ({ late, std::fabs (out.l[(size_t) i]), std::fabs (out.r[(size_t) i]) });
    EXPECT_LT (late, 1e-3f);
}

TEST (DelayEngines, UnknownTopologyActsAsIndependent)
{
    ModernEngine a, b;
    a.prepare (48000, 512);
    b.prepare (48000, 512);
    auto c = neutralContext (48000, 50.0f);
    c.feedback = 0.7f;
    auto c5 = c;
    c5.topology = 5;
    const auto x = runImpulse (a, c, 400, true, false);
    const auto y = runImpulse (b, c5, 400, true, false);
    EXPECT_EQ (x.l, y.l);
    EXPECT_EQ (x.r, y.r);
}

TEST (DelayEngines, FreezeHoldsTheLoopAndIgnoresInput)
{
    for (int engine = 0; engine < 4; ++engine)
    {
        auto e = makeEngine (engine);
        e->prepare (48000, 512);
        auto c = neutralContext (48000, 100.0f);
        c.engineValue1 = 0.0f;
        float l, r;
        // Fill the line with a burst, then freeze and feed loud new input.
        for (int n = 0; n < 100; ++n)
            e->processStereoSample (0.5f * std::sin (0.2f * (float) n), 0.0f, l, r, c);
        c.freeze = true;
        double early = 0, late = 0;
        for (int n = 0; n < 4000; ++n)
        {
            e->processStereoSample (0.9f, 0.9f, l, r, c);
            if (n < 400) early += std::fabs (l);
            if (n >= 3600) late += std::fabs (l);
            ASSERT_TRUE (std::isfinite (l) && std::isfinite (r));
            ASSERT_LT (std::fabs (r), 1e-3f) << engineName (engine) << ": new input reached the loop";
        }
        EXPECT_GT (early, 1.0) << engineName (engine);
        EXPECT_GT (late, 0.05 * early) << engineName (engine) << ": a frozen echo decays only slowly";
    }
}

TEST (DelayEngines, TapeWowPhasesAdvanceBeforeUse)
{
    TapeEngine e;
    e.prepare (48000, 512);
    auto c = neutralContext (48000, 100.0f);
    float l, r;
    e.processStereoSample (0, 0, l, r, c);
    EXPECT_FLOAT_EQ (e.getWowPhase(), 5.6548667f / 48000.0f);
    EXPECT_FLOAT_EQ (e.getFlutterPhase(), 33.300884f / 48000.0f);
    e.reset();
    EXPECT_EQ (e.getWowPhase(), 0.0f);
}

TEST (DelayEngines, BbdWarmthCurve)
{
    EXPECT_NEAR (BbdEngine::shape (1.0f, 0.0f), 1.0f / 1.4f, 1e-6f);
    EXPECT_NEAR (BbdEngine::shape (0.0f, 1.0f), -0.008f / 1.0032f, 1e-6f);
    EXPECT_GT (BbdEngine::shape (0.5f, 1.0f), -BbdEngine::shape (-0.5f, 1.0f)); // asymmetric
    EXPECT_LE (BbdEngine::shape (1e6f, 1.0f), 2.5f); // bounded
}

TEST (DelayEngines, DiffusedAllpassLengths)
{
    DiffusedEngine e;
    e.prepare (44100, 512);
    const float expected44[] = { 618.31873f, 1147.51868f, 1718.9812f, 2336.3811f };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NEAR (e.getAllpass (i).delay, expected44[i], 1e-3f);
        EXPECT_EQ ((int) e.getAllpass (i).buffer.size(), 4096);
    }
    for (auto [rate, length] : { std::pair { 48000.0, 4096 }, { 96000.0, 8192 }, { 192000.0, 16384 } })
    {
        e.prepare (rate, 512);
        for (int i = 0; i < 8; ++i)
        {
            EXPECT_EQ ((int) e.getAllpass (i).buffer.size(), length);
            EXPECT_FLOAT_EQ (e.getAllpass (i).delay, DiffusedEngine::baseLengths[i] * (float) (rate / 48000.0));
        }
    }
}

TEST (DelayEngines, DiffusedAtZeroEqualsModern)
{
    ModernEngine m;
    DiffusedEngine d;
    m.prepare (48000, 512);
    d.prepare (48000, 512);
    auto c = neutralContext (48000, 700.0f);
    c.feedback = 0.5f;
    c.lowCut = 80.0f;
    c.highCut = 9000.0f;
    c.engineValue1 = 0.0f;
    const auto a = runImpulse (m, c, 5000, true, true);
    const auto b = runImpulse (d, c, 5000, true, true);
    EXPECT_EQ (a.l, b.l);
    EXPECT_EQ (a.r, b.r);
}

// At full diffusion the plain repeat is absent: until the first allpass echo the output
// is the Modern output scaled by the four direct terms. The first deviation shows the
// first stage's length (a whole-number delay D answers D + 1 frames later).
TEST (DelayEngines, DiffusedFirstAllpassEchoArrivesAfterItsLength)
{
    for (auto [rate, firstStage] : { std::pair { 48000.0, 674 }, { 96000.0, 1347 } })
    {
        ModernEngine m;
        DiffusedEngine d;
        m.prepare (rate, 512);
        d.prepare (rate, 512);
        auto c = neutralContext (rate, 2.0f);
        c.engineValue1 = 100.0f;
        const auto a = runImpulse (m, c, 3000, true, false);
        const auto b = runImpulse (d, c, 3000, true, false);
        const double gains[] = { 0.75, 0.72, 0.69, 0.66 };
        double product = 1.0;
        for (double g : gains)
            product *= -g;
        EXPECT_EQ (firstNonZero (b.l), 2);
        EXPECT_NEAR (b.l[2], product * a.l[2], 1e-6);
        int deviation = -1;
        for (int i = 0; i < 3000 && deviation < 0; ++i)
            if (std::fabs (b.l[(size_t) i] - product * a.l[(size_t) i]) > 1e-6)
                deviation = i;
        EXPECT_EQ (deviation, 2 + firstStage) << rate;
    }
}

TEST (DelayEngines, ResetSilencesEveryEngine)
{
    for (int engine = 0; engine < 4; ++engine)
    {
        auto e = makeEngine (engine);
        e->prepare (48000, 512);
        auto c = neutralContext (48000, 50.0f);
        c.feedback = 0.9f;
        c.engineValue1 = 0.0f;
        float l, r;
        for (int n = 0; n < 2000; ++n)
            e->processStereoSample (std::sin ((float) n), std::cos ((float) n), l, r, c);
        e->reset();
        double energy = 0;
        for (int n = 0; n < 6000; ++n)
        {
            e->processStereoSample (0, 0, l, r, c);
            energy += std::fabs (l) + std::fabs (r);
        }
        EXPECT_LT (energy, 1e-9) << engineName (engine);
    }
}

// The block form must be the frame form, bit for bit: every engine, topology and freeze,
// echo times shorter than a block and gliding within it, blocks of odd lengths.
TEST (DelayEngines, BlockFormEqualsFrameByFrame)
{
    struct Case
    {
        int topology;
        bool freeze;
        float delay;
        float glide;
        float value1, value2;
        double rate = 48000;
        int frames = 3000;
    };
    const Case cases[] = {
        { 0, false, 24000.0f, 0.0f, 50.0f, 50.0f },
        { 1, false, 3.0f, 0.0f, 100.0f, 100.0f }, // shorter than any block
        { 2, false, 37.5f, 0.01f, 20.0f, 80.0f }, // fractional, gliding
        { 0, true, 200.25f, -0.005f, 70.0f, 30.0f }, // frozen
        { 5, false, 2.0f, 0.002f, 0.0f, 0.0f },
        { 0, false, 3001.7f, 0.0f, 40.0f, 60.0f, 1000, 20000 }, // an 8192-sample line, read and written across its wrap
    };
    const int blockSizes[] = { 1, 7, 128, 301 };
    // The fifth run is the Tape engine's block form again, in its baseline build where the
    // processor would otherwise take its AVX build.
    struct WideAgain
    {
        ~WideAgain() { TapeEngine::allowWide (true); }
    } wideAgain;
    for (int run = 0; run < 5; ++run)
        for (const auto& k : cases)
        {
            const int engine = run == 4 ? 1 : run;
            TapeEngine::allowWide (run != 4);
            auto frameWise = makeEngine (engine);
            auto blockWise = makeEngine (engine);
            frameWise->prepare (k.rate, 512);
            blockWise->prepare (k.rate, 512);
            EngineProcessContext c;
            c.feedback = 0.9f;
            c.topology = k.topology;
            c.lowCut = 80.0f;
            c.highCut = 6000.0f;
            c.engineValue1 = k.value1;
            c.engineValue2 = k.value2;

            std::mt19937 random ((unsigned) (7 + engine));
            std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
            int frame = 0, sizeIndex = 0;
            std::vector<float> inL, inR, dL, dR, outL, outR;
            while (frame < k.frames)
            {
                const int n = blockSizes[sizeIndex++ % 4];
                inL.resize ((size_t) n);
                inR.resize ((size_t) n);
                dL.resize ((size_t) n);
                dR.resize ((size_t) n);
                outL.assign ((size_t) n, 0.0f);
                outR.assign ((size_t) n, 0.0f);
                c.freeze = k.freeze && frame >= 1000;
                c.lowCut = frame < 1500 ? 80.0f : 120.0f; // a corner move between blocks
                for (int i = 0; i < n; ++i)
                {
                    inL[(size_t) i] = noise (random);
                    inR[(size_t) i] = noise (random);
                    dL[(size_t) i] = std::max (2.0f, k.delay + k.glide * (float) (frame + i));
                    dR[(size_t) i] = std::max (2.0f, 1.5f * k.delay + k.glide * (float) (frame + i));
                }
                for (int i = 0; i < n; ++i)
                {
                    auto cf = c;
                    cf.delayL = dL[(size_t) i];
                    cf.delayR = dR[(size_t) i];
                    float l = 0.0f, r = 0.0f;
                    frameWise->processStereoSample (inL[(size_t) i], inR[(size_t) i], l, r, cf);
                    outL[(size_t) i] = l;
                    outR[(size_t) i] = r;
                }
                std::vector<float> blockL ((size_t) n), blockR ((size_t) n);
                const EngineBlock b { inL.data(), inR.data(), dL.data(), dR.data(), blockL.data(), blockR.data(), n };
                switch (engine)
                {
                    case 1: static_cast<TapeEngine&> (*blockWise).processBlock (b, c); break;
                    case 2: static_cast<BbdEngine&> (*blockWise).processBlock (b, c); break;
                    case 3: static_cast<DiffusedEngine&> (*blockWise).processBlock (b, c); break;
                    default: static_cast<ModernEngine&> (*blockWise).processBlock (b, c); break;
                }
                for (int i = 0; i < n; ++i)
                {
                    ASSERT_EQ (blockL[(size_t) i], outL[(size_t) i]) << engineName (engine) << " run " << run << " frame " << frame + i;
                    ASSERT_EQ (blockR[(size_t) i], outR[(size_t) i]) << engineName (engine) << " run " << run << " frame " << frame + i;
                }
                frame += n;
            }
        }
}

// The Tape engine's sine and tanh against the double-precision functions, over the phases
// the engine passes (0 to 2 pi plus the right side's lead, and beyond) and every drive level.
TEST (DelayEngines, FastSineAndTanhAgreeWithTheExactFunctions)
{
    double sineError = 0.0, tanhError = 0.0;
    for (double x = -8.0; x <= 8.0; x += 1.0e-5)
    {
        const auto f = (float) x;
        sineError = std::max (sineError, std::fabs ((double) dsp_primitives::fastSin (f) - std::sin ((double) f)));
    }
    for (double x = -30.0; x <= 30.0; x += 1.0e-5)
    {
        const auto f = (float) x;
        const double exact = std::tanh ((double) f);
        tanhError = std::max (tanhError, std::fabs ((double) dsp_primitives::fastTanh (f) - exact));
        // odd and within the open interval: the drive never overshoots or turns over
        ASSERT_LE (std::fabs (dsp_primitives::fastTanh (f)), 1.0f) << f;
        ASSERT_EQ (dsp_primitives::fastTanh (-f), -dsp_primitives::fastTanh (f)) << f;
    }
    EXPECT_LT (sineError, 2.0e-7);
    EXPECT_LT (tanhError, 4.5e-7);
    EXPECT_EQ (dsp_primitives::fastTanh (0.0f), 0.0f);
    EXPECT_EQ (dsp_primitives::fastSin (0.0f), 0.0f);
    EXPECT_TRUE (std::isnan (dsp_primitives::fastTanh (std::nanf ("")))); // as tanh: no silent 0 or 1

    // four lanes give the bits of four scalar calls
    const dsp_primitives::Float4 v { -5.3f, 0.2f, 3.9f, 7.06f };
    const auto s = dsp_primitives::fastSin (v), t = dsp_primitives::fastTanh (v);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (s[i], dsp_primitives::fastSin (v[i]));
        EXPECT_EQ (t[i], dsp_primitives::fastTanh (v[i]));
    }
}

// The Tape engine's output, with drive and wow full and in a ping-pong that freezes, against
// what the engine gave with the C library's sine and tanh (every 8th frame, recorded once):
// the cheaper functions must not move the sound. A sine a rounding step off can move the
// read delay, a float, by its own rounding step (7.6e-6 samples near 100, 6.1e-5 near 700),
// so each case is held to about three times what that step moves a sample (measured: 2.6e-5
// and 1.5e-5; with the C library's functions the engine gives the reference exactly). The loops stay below
// unity gain: with more drive and feedback the loop runs away, and any rounding difference
// then grows without end.
TEST (DelayEngines, TapeOutputStaysOnItsExactFunctionReference)
{
    std::ifstream file (TOVEL_DELAY_FIXTURES "/tape-reference.txt");
    ASSERT_TRUE (file.good());
    std::vector<float> reference;
    for (float v; file >> v;)
        reference.push_back (v);
    ASSERT_EQ (reference.size(), 2u * 2u * 3072u);

    struct Case
    {
        int topology;
        float delayL, delayR, feedback, drive, wow;
        bool freezeLate;
        double tolerance;
    };
    const Case cases[] = { { 0, 100.3f, 180.7f, 0.25f, 100, 100, false, 8.0e-5 }, { 1, 700.5f, 700.5f, 0.5f, 0, 60, true, 1.0e-4 } };
    size_t at = 0;
    for (const auto& k : cases)
    {
        TapeEngine e;
        e.prepare (48000, 512);
        EngineProcessContext c;
        c.feedback = k.feedback;
        c.topology = k.topology;
        c.lowCut = 60;
        c.highCut = 9000;
        c.engineValue1 = k.drive;
        c.engineValue2 = k.wow;
        std::mt19937 random (5);
        std::uniform_real_distribution<float> noise (-0.7f, 0.7f);
        std::vector<float> inL (512), inR (512), dL (512, k.delayL), dR (512, k.delayR), oL (512), oR (512);
        double worst = 0.0, peak = 0.0;
        for (int frame = 0; frame < 24576; frame += 512)
        {
            for (int i = 0; i < 512; ++i)
            {
                const bool on = frame + i < 6000; // a burst, then the repeats alone
                inL[(size_t) i] = on ? noise (random) : 0.0f;
                inR[(size_t) i] = on ? noise (random) : 0.0f;
            }
            c.freeze = k.freezeLate && frame >= 16384;
            const EngineBlock b { inL.data(), inR.data(), dL.data(), dR.data(), oL.data(), oR.data(), 512 };
            e.processBlock (b, c);
            for (int i = 0; i < 512; i += 8, at += 2)
            {
                worst = std::max ({ worst, std::fabs ((double) oL[(size_t) i] - reference[at]), std::fabs ((double) oR[(size_t) i] - reference[at + 1]) });
                peak = std::max ({ peak, std::fabs ((double) reference[at]), std::fabs ((double) reference[at + 1]) });
            }
        }
        EXPECT_GT (peak, 0.3) << k.delayL; // the reference is a loud signal, not silence
        EXPECT_LT (worst, k.tolerance) << "delay " << k.delayL << ", peak " << peak;
    }
}
