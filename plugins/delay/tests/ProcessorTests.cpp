// The processor measured as a host drives it: parameters in, audio through processBlock.
#include "DelayTestRig.h"

#include <SecondDifference.h>

#include <cmath>
#include <cstring>
#include <random>

using namespace delay_test;
namespace ids = Params::IDs;

// The static initialiser registers the environment before main runs, so GoogleTest sets it up
// ahead of the first test. GoogleTest takes ownership of the pointer, so it must never be deleted
// here.
static auto* const juceEnvironment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment());

// Row i is checked against parameter i, so the table pins the position as well as the ID, name and
// default. Moving, renaming or inserting a parameter has to be matched here. The defaults are
// plain values as getParam returns them: feedback is 35, not 0.35.
TEST (DelayParameters, HostSees28InTableOrderWithDefaults)
{
    TovelDelayAudioProcessor p;
    struct Row
    {
        const char* id;
        const char* name;
        float def;
    };
    const Row rows[] = {
        { "engine", "Engine", 0 },
        { "sync_mode", "Sync Mode", 1 },
        { "manual_bpm", "BPM", 120 },
        { "division", "Note L", 5 },
        { "division_r", "Note R", 5 },
        { "time_l", "Time L", 500 },
        { "time_r", "Time R", 500 },
        { "time_link", "Link L/R", 1 },
        { "feedback", "Feedback", 35 },
        { "topology", "Topology", 0 },
        { "damp_lowcut", "Low Cut", 20 },
        { "damp_highcut", "High Cut", 14000 },
        { "mix", "Mix", 30 },
        { "output_gain", "Output Gain", 0 },
        { "freeze", "Freeze", 0 },
        { "global_bypass", "Global Bypass", 0 },
        { "duck_enable", "Duck Enable", 0 },
        { "duck_source", "Duck Source", 0 },
        { "duck_threshold", "Duck Threshold", -24 },
        { "duck_amount", "Duck Amount", 60 },
        { "duck_release", "Duck Release", 300 },
        { "mod_rate", "Mod Rate", 1 },
        { "mod_depth", "Mod Depth", 0 },
        { "tape_drive", "Tape Drive", 30 },
        { "tape_wow", "Tape Wow", 20 },
        { "bbd_warmth", "BBD Warmth", 50 },
        { "diffusion_amount", "Diffusion", 60 },
        { "theme", "Theme", 0 },
    };
    const auto& params = p.getParameters();
    // An assert, not an expect: the loop below indexes 28 entries in both lists and must not run
    // with a different count.
    ASSERT_EQ (params.size(), 28);
    for (int i = 0; i < 28; ++i)
    {
        // getParameters() hands out base-class pointers that carry no ID, hence the cast to the
        // ranged type.
        auto* withId = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getParameterID(), rows[i].id) << i;
        EXPECT_EQ (withId->getName (100), rows[i].name);
        EXPECT_FLOAT_EQ (getParam (p, rows[i].id), rows[i].def) << rows[i].id;
        // JUCE uses the version hint to order parameters in Audio Unit builds, so a changed hint
        // can change the order a host sees there.
        EXPECT_EQ (withId->getVersionHint(), 0);
    }
}

// Each case converts a normalised knob position to a plain value. The ends of time_l must be exact
// (1 and 2000 ms, tolerance 0), while mid-travel shows the skew: 276.9 is 1 + 1999 * 0.5^(1/0.35),
// where a linear range would give 1000.5.
TEST (DelayParameters, SkewsPutTheStatedValuesMidTravel)
{
    TovelDelayAudioProcessor p;
    struct Case
    {
        const char* id;
        float normalised;
        float plain;
        float tolerance;
    };
    const Case cases[] = { { "damp_highcut", 0.5f, 10000.0f, 1.0f }, { "damp_lowcut", 0.5f, 500.0f, 1.0f }, { "time_l", 0.0f, 1.0f, 0.0f }, { "time_l", 1.0f, 2000.0f, 0.0f }, { "time_l", 0.5f, 276.9f, 0.05f }, { "duck_release", 0.5f, 319.0f, 1.0f }, { "mod_rate", 0.5f, 1.85f, 0.01f } };
    for (const auto& c : cases)
    {
        auto* param = p.parameters.getParameter (c.id);
        EXPECT_NEAR (param->convertFrom0to1 (c.normalised), c.plain, c.tolerance) << c.id << " at " << c.normalised;
    }
    // time values snap to 0.1 ms
    auto* t = p.parameters.getParameter ("time_l");
    // An arbitrary position, so an unsnapped value would hardly land on the grid. Ten times a
    // value in steps of 0.1 must be a whole number, up to float rounding.
    const float v = t->convertFrom0to1 (0.4321f);
    EXPECT_NEAR (v * 10.0f, std::round (v * 10.0f), 1e-3f);
    auto* div = p.parameters.getParameter ("division");
    // getText takes a normalised value, so the choice index is converted first. The index order
    // matters beyond the labels, because the timing cases below pick their notes by number.
    EXPECT_EQ (div->getText (div->convertTo0to1 (5.0f), 100), "1/4");
    EXPECT_EQ (div->getText (div->convertTo0to1 (13.0f), 100), "1/32");
}

// Echo times through the processor: an impulse leaves exactly after the set time.
TEST (DelayTiming, ImpulseArrivesAtTheSetTime)
{
    // One timing setup with its expected arrival in samples for each side. With sync 1 the time
    // comes from bpm and the note indices, with sync 2 from msL and msR. In either mode a link
    // makes the right side use the left's setting.
    struct Case
    {
        const char* what;
        int sync;
        float bpm;
        int division;
        int divisionR;
        bool link;
        // Zero means that the time parameters are left alone, as in the note-based cases.
        float msL;
        float msR;
        double rate;
        int expectL;
        int expectR;
    };
    // A note lasts 60 / bpm seconds per quarter, times its length in quarters, times the rate.
    // 1/4T at 120 is 0.5 s * 2/3 = 16000 samples, and 1/2D at 150 is 0.4 s * 3 = 57600. Two cases
    // reach the limits: 1/1 at 40 would last 6 s and is held at 5 s, and 1 ms at 1000 Hz would be
    // one sample and is raised to 2.
    const Case cases[] = {
        { "1/4 at 120", 1, 120, 5, 5, true, 0, 0, 48000, 24000, 24000 },
        { "1/4 at 120, 44.1k", 1, 120, 5, 5, true, 0, 0, 44100, 22050, 22050 },
        { "1/4 at 120, 96k", 1, 120, 5, 5, true, 0, 0, 96000, 48000, 48000 },
        { "1/8 right, unlinked", 1, 120, 5, 8, false, 0, 0, 48000, 24000, 12000 },
        { "1/8 right, linked", 1, 120, 5, 8, true, 0, 0, 48000, 24000, 24000 },
        { "1/4T at 120", 1, 120, 6, 6, true, 0, 0, 48000, 16000, 16000 },
        { "1/8T at 100", 1, 100, 9, 9, true, 0, 0, 48000, 9600, 9600 },
        { "1/16T at 150", 1, 150, 12, 12, true, 0, 0, 48000, 3200, 3200 },
        { "1/8D at 90", 1, 90, 7, 7, true, 0, 0, 48000, 24000, 24000 },
        { "1/16D at 120", 1, 120, 10, 10, true, 0, 0, 48000, 9000, 9000 },
        { "1/32 at 240", 1, 240, 13, 13, true, 0, 0, 48000, 1500, 1500 },
        { "1/2D at 150", 1, 150, 1, 1, true, 0, 0, 48000, 57600, 57600 },
        { "1/1 at 40 is cut to 5 s", 1, 40, 0, 0, true, 0, 0, 48000, 240000, 240000 },
        { "free 1 ms", 2, 120, 5, 5, true, 1, 1, 48000, 48, 48 },
        { "free 250/125 unlinked", 2, 120, 5, 5, false, 250, 125, 48000, 12000, 6000 },
        { "free linked right follows left", 2, 120, 5, 5, true, 250, 125, 48000, 12000, 12000 },
        { "free below 2 samples", 2, 120, 5, 5, true, 1, 1, 1000, 2, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig rig;
        // neutral() comes before the case's own settings, so nothing it sets can replace them.
        rig.neutral();
        rig.set (ids::SYNC_MODE, (float) c.sync);
        rig.set (ids::MANUAL_BPM, c.bpm);
        rig.set (ids::DIVISION, (float) c.division);
        rig.set (ids::DIVISION_R, (float) c.divisionR);
        rig.set (ids::TIME_LINK, c.link ? 1.0f : 0.0f);
        if (c.msL > 0)
        {
            rig.set (ids::TIME_L, c.msL);
            rig.set (ids::TIME_R, c.msR);
        }
        // Preparing after the parameters are set lets the first block start at the target delay. A
        // glide from another time would move the arrival.
        rig.prepare (c.rate);
        // The 200 extra samples leave room for a late echo to be found and reported with its real
        // position.
        auto s = impulse (std::max (c.expectL, c.expectR) + 200);
        rig.run (s);
        // The search starts at sample 1 so that the impulse itself, at sample 0, cannot be taken
        // for the echo.
        EXPECT_EQ (firstAbove (s.l, 1e-4f, 1), c.expectL);
        EXPECT_EQ (firstAbove (s.r, 1e-4f, 1), c.expectR);
    }
}

TEST (DelayTiming, SyncFollowsTheHostTempoWithinLimits)
{
    Rig rig;
    rig.neutral();
    rig.set (ids::SYNC_MODE, 0);
    TempoPlayHead head;
    rig.proc->setPlayHead (&head);
    rig.prepare (48000);

    // Preparing on each call makes a new tempo apply from the first sample instead of gliding in.
    // It also means that the remembered tempo has to survive a prepare, which the later checks
    // rely on.
    auto echoAt = [&rig] {
        rig.prepare (48000);
        auto s = impulse (70000);
        rig.run (s);
        return firstAbove (s.l, 1e-4f, 1);
    };

    EXPECT_EQ (echoAt(), 24000) << "no tempo yet: 120 BPM";
    head.bpm = 90.0;
    // 60 / 90 s is 0.6667 s, or 32000 samples at 48 kHz. The 70000-sample impulse signal leaves
    // ample room for it.
    EXPECT_EQ (echoAt(), 32000);
    EXPECT_DOUBLE_EQ (rig.proc->hostBpm.load(), 90.0);
    // Missing, boundary, absurd and non-finite tempi keep the last accepted one.
    for (double bad : { 20.0, 999.0, 0.0, -120.0, 1e9, std::nan (""), std::numeric_limits<double>::infinity() })
    {
        head.bpm = bad;
        EXPECT_EQ (echoAt(), 32000) << bad;
    }
    // An empty optional is a play head that is present but reports no tempo, unlike the null play
    // head further down.
    head.bpm.reset();
    EXPECT_EQ (echoAt(), 32000);
    head.bpm = 180.0;
    EXPECT_EQ (echoAt(), 16000);
    // Clearing the pointer also matters for lifetime: head is declared after rig and so is
    // destroyed first, while the processor would still point to it.
    rig.proc->setPlayHead (nullptr);
    EXPECT_EQ (echoAt(), 16000) << "no play head keeps the last tempo";
}

TEST (DelayTiming, FirstBlockStartsAtTargetThenGlides)
{
    Rig rig;
    rig.neutral();
    rig.set (ids::SYNC_MODE, 2);
    rig.set (ids::TIME_L, 100.0f);
    rig.prepare (48000, 480);
    Signal s (480);
    rig.run (s);
    // 100 ms at 48 kHz. A delay that glided from an earlier or zero value would not have reached
    // exactly 4800 within this single block.
    EXPECT_FLOAT_EQ (rig.proc->smoothedDelayL, 4800.0f);
    rig.set (ids::TIME_L, 200.0f);
    Signal glide (1920); // 40 ms: one time constant
    rig.run (glide);
    // After one time constant the distance left is 1/e of the step: 9600 - 4800 * 0.3679 is about
    // 7834 samples. The tolerance of 2 samples covers how the glide is stepped.
    EXPECT_NEAR (rig.proc->smoothedDelayL, 9600.0f - 4800.0f * std::exp (-1.0f), 2.0f);
}

TEST (DelayModulation, DepthAndRateMoveTheEchoTime)
{
    Rig off;
    off.neutral();
    off.prepare (48000);
    Signal s (4800);
    off.run (s);
    // The phase is compared exactly, since at zero depth the oscillator must not advance at all.
    EXPECT_EQ (off.proc->lfoPhase, 0.0f) << "no depth, no movement";

    Rig rig;
    rig.neutral();
    rig.set (ids::SYNC_MODE, 2);
    rig.set (ids::TIME_L, 50.0f);
    rig.set (ids::MOD_DEPTH, 100.0f);
    rig.set (ids::MOD_RATE, 1.0f);
    rig.prepare (48000);
    // Clicks every 10 ms; each echo's arrival shows the delay at that moment.
    Signal clicks (48000 + 4800);
    // Clicks are 960 frames apart, and the extra 4800 frames after the last one let its echo come
    // out.
    for (int i = 0; i < 48000; i += 960)
        clicks.l[(size_t) i] = clicks.r[(size_t) i] = 1.0f;
    rig.run (clicks);
    double minL = 1e9, maxL = -1e9, minR = 1e9, maxR = -1e9;
    // The search for click i opens at i + 1800. The previous click's latest echo falls at i - 960
    // + 2640 = i + 1680, so it is already past, and the earliest echo of click i, at i + 2160, is
    // still ahead. A different spacing, time or depth needs this offset worked out again.
    for (int i = 960; i < 48000; i += 960)
    {
        const double l = firstAbove (clicks.l, 0.05f, i + 1800) - i;
        const double r = firstAbove (clicks.r, 0.05f, i + 1800) - i;
        minL = std::min (minL, l);
        maxL = std::max (maxL, l);
        minR = std::min (minR, r);
        maxR = std::max (maxR, r);
    }
    // 100 % depth is +-5 ms = +-240 samples around 2400.
    EXPECT_NEAR (minL, 2400 - 240, 3);
    EXPECT_NEAR (maxL, 2400 + 240, 3);
    EXPECT_NEAR (minR, 2400 - 240, 3);
    EXPECT_NEAR (maxR, 2400 + 240, 3);
    // The phase counts cycles from 0 to 1. At 1 Hz, 52800 frames are 1.1 cycles, which leaves 0.1.
    EXPECT_NEAR (rig.proc->lfoPhase, std::fmod ((48000.0 + 4800.0) / 48000.0, 1.0), 5e-3);
}

// The dry gain follows cos(mix * pi / 2): 1 at 0 %, about 0.707 at 50 % and practically 0 at 100
// %. The output gain then multiplies it.
TEST (DelayMix, EqualPowerLawAndOutputGain)
{
    struct Case
    {
        float mix;
        float gainDb;
        float dry;
    };
    // The last case computes the cosine of a float half pi rather than writing 0. The result is a
    // tiny non-zero number, and the relative comparison below would not accept an exact zero in
    // its place.
    const Case cases[] = { { 0, 6, 1.0f }, { 50, 0, std::cos (juce::MathConstants<float>::pi / 4) }, { 100, -6, std::cos (juce::MathConstants<float>::halfPi) } };
    for (const auto& c : cases)
    {
        Rig rig;
        rig.neutral();
        rig.set (ids::MIX, c.mix);
        rig.set (ids::OUTPUT_GAIN, c.gainDb);
        rig.prepare (48000);
        Signal s (1000);
        for (int i = 0; i < 1000; ++i)
            s.l[(size_t) i] = s.r[(size_t) i] = 0.5f * std::sin (0.01f * (float) i);
        // run() replaces the signal with the output, so the input is kept for the comparison.
        const auto in = s.l;
        rig.run (s); // the 0.5 s echo has not arrived yet: only the dry part
        // Decibels to a linear factor: 6 dB is 10^0.3, about 1.995. The gain is read back from the
        // processor, so the expectation uses the value the parameter really holds.
        const float G = std::pow (10.0f, getParam (*rig.proc, ids::OUTPUT_GAIN) * 0.05f);
        for (int i = 0; i < 1000; ++i)
            ASSERT_FLOAT_EQ (s.l[(size_t) i], in[(size_t) i] * c.dry * G) << c.mix << " " << i;
    }
}

// A gain or mix change between blocks glides over the next block: no step in the output
// (measured as the largest second difference of a steady sine, which a step makes jump).
TEST (DelayMix, GainAndMixChangesGlideWithoutAStep)
{
    // A parameter and the two plain values it jumps between. Gain and mix are each moved both up
    // and down.
    struct Case
    {
        const char* id;
        float from, to;
    };
    const Case cases[] = { { ids::OUTPUT_GAIN, 0, 12 }, { ids::OUTPUT_GAIN, 0, -24 }, { ids::MIX, 0, 100 }, { ids::MIX, 100, 0 } };
    // Returns the rougher of the two channels, so a step on one side alone is enough to fail.
    const auto roughness = [] (const Signal& s, int from, int to) {
        return std::max (tovel_signal::largestSecondDifference (s.l.data(), from, to),
                         tovel_signal::largestSecondDifference (s.r.data(), from, to));
    };
    for (const auto& c : cases)
    {
        Rig rig;
        rig.neutral();
        // Echoes a quarter cycle off the dry sine, so a mix step shows.
        rig.set (ids::SYNC_MODE, 2);
        // 250.25 ms is 250 and a quarter cycles of the 1 kHz sine.
        rig.set (ids::TIME_L, 250.25f);
        rig.set (c.id, c.from);
        rig.prepare (48000);
        // 1 s of a 1 kHz sine (echoes of 0.5 s included), the change, then 0.5 s more.
        const int total = 72000, change = 48000;
        Signal whole (total);
        for (int i = 0; i < total; ++i)
            whole.l[(size_t) i] = whole.r[(size_t) i] = 0.25f * std::sin (juce::MathConstants<float>::twoPi * 1000.0f * (float) i / 48000.0f);
        // The parameter can only change between two run() calls, so the sine is cut at that point.
        // The outputs are then joined again in whole, because a step at the seam shows only when
        // the second difference is taken across it.
        Signal first (change), second (total - change);
        std::copy (whole.l.begin(), whole.l.begin() + change, first.l.begin());
        std::copy (whole.r.begin(), whole.r.begin() + change, first.r.begin());
        std::copy (whole.l.begin() + change, whole.l.end(), second.l.begin());
        std::copy (whole.r.begin() + change, whole.r.end(), second.r.begin());
        rig.run (first);
        rig.set (c.id, c.to);
        rig.run (second);
        std::copy (first.l.begin(), first.l.end(), whole.l.begin());
        std::copy (first.r.begin(), first.r.end(), whole.r.begin());
        std::copy (second.l.begin(), second.l.end(), whole.l.begin() + change);
        std::copy (second.r.begin(), second.r.end(), whole.r.begin() + change);
        // The reference is the larger roughness of the stretches before and after the change,
        // since the second difference grows with the level: at +12 dB the finished signal is about
        // four times as rough as the starting one.
        const float steady = std::max (roughness (whole, change - 12000, change), roughness (whole, total - 12000, total));
        // Two blocks from the change cover the gliding block and the one after it, where a glide
        // that stopped short would jump.
        EXPECT_LT (roughness (whole, change, change + 2 * rig.blockSize), 1.5f * steady) << c.id << " " << c.from << " -> " << c.to;
    }
}

TEST (DelayFeedback, EchoesDecayByTheFeedbackAmount)
{
    for (float fb : { 50.0f, 100.0f })
    {
        Rig rig;
        rig.neutral();
        rig.set (ids::SYNC_MODE, 2);
        rig.set (ids::TIME_L, 50.0f); // 2400 samples
        rig.set (ids::FEEDBACK, fb);
        rig.prepare (48000);
        Signal s (2400 * 6);
        addBurst (s.l, 0, 48000, 0.5f);
        addBurst (s.r, 0, 48000, 0.5f);
        rig.run (s);
        // A pass through the loop scales by the feedback times 0.985: 0.4925 at 50 %, and 0.985 at
        // 100 %, so echoes still die away at the top setting.
        const float loop = fb * 0.01f * 0.985f;
        // The first echo has not been through the feedback path yet, so it keeps the burst's level
        // of 0.5 and serves as the base for the ratios.
        float previous = peakIn (s.l, 2400, 4800);
        EXPECT_NEAR (previous, 0.5f, 0.005f);
        // Window k holds echo k alone, which requires the burst to be shorter than the 2400-sample
        // delay.
        for (int k = 2; k < 6; ++k)
        {
            const float echo = peakIn (s.l, 2400 * k, 2400 * (k + 1));
            EXPECT_NEAR (echo / previous, loop, 0.005f) << "feedback " << fb << " echo " << k;
            previous = echo;
        }
    }
}

TEST (DelayFeedback, MaximumFeedbackStaysBoundedInEveryEngineAndTopology)
{
    for (int engine = 0; engine < 4; ++engine)
        for (int topology = 0; topology < 3; ++topology)
        {
            // A new rig for each of the 12 combinations, so no energy from one can reach the next.
            Rig rig;
            rig.neutral();
            rig.set (ids::ENGINE, (float) engine);
            rig.set (ids::TOPOLOGY, (float) topology);
            rig.set (ids::FEEDBACK, 100.0f);
            rig.set (ids::TAPE_DRIVE, 100.0f);
            rig.set (ids::BBD_WARMTH, 100.0f);
            rig.set (ids::DIFFUSION_AMOUNT, 100.0f);
            rig.set (ids::SYNC_MODE, 2);
            rig.set (ids::TIME_L, 20.0f);
            rig.prepare (48000);
            // Noise fills the first 0.1 s and the loop then feeds itself. With a 20 ms delay that
            // is close to 200 passes in 4 s, enough for a loop gain slightly above one to build up
            // visibly.
            Signal s (48000 * 4);
            // A fixed seed keeps the noise the same in each run and combination.
            juce::Random random (7);
            for (int i = 0; i < 4800; ++i)
            {
                s.l[(size_t) i] = random.nextFloat() * 2.0f - 1.0f;
                s.r[(size_t) i] = random.nextFloat() * 2.0f - 1.0f;
            }
            rig.run (s);
            float peak = 0.0f;
            for (int i = 0; i < s.size(); ++i)
            {
                // This has to be checked per sample: std::max can pass over a NaN, so the peak
                // alone might hide one.
                ASSERT_TRUE (std::isfinite (s.l[(size_t) i]) && std::isfinite (s.r[(size_t) i]));
                peak = std::max ({ peak, std::fabs (s.l[(size_t) i]), std::fabs (s.r[(size_t) i]) });
            }
            EXPECT_LT (peak, 4.0f) << "engine " << engine << " topology " << topology;
        }
}

TEST (DelayTopology, PingPongEchoLevels)
{
    Rig rig;
    rig.neutral();
    rig.set (ids::TOPOLOGY, 1);
    rig.set (ids::SYNC_MODE, 2);
    // Unlinked, as the right side would otherwise take the left's 2400 samples instead of its own
    // 4800.
    rig.set (ids::TIME_LINK, 0);
    rig.set (ids::TIME_L, 50.0f); // 2400
    rig.set (ids::TIME_R, 100.0f); // 4800
    rig.prepare (48000);
    Signal s (12000);
    addBurst (s.l, 0, 48000, 0.8f);
    rig.run (s);
    // Only the left input carries the burst, so the mono sum is (0.8 + 0) / 2 = 0.4. It leaves the
    // left line at 2400, crosses to the right line at a gain of 0.85 and leaves that one at 2400 +
    // 4800 = 7200. The three checks further down require silence around those two echoes.
    EXPECT_NEAR (peakIn (s.l, 2000, 4000), 0.4f, 0.004f); // mono sum into the left line
    EXPECT_NEAR (peakIn (s.r, 7000, 7800), 0.85f * 0.4f, 0.004f); // bounced once to the right
    EXPECT_LT (peakIn (s.r, 0, 7000), 1e-4f);
    EXPECT_LT (peakIn (s.l, 4000, 12000), 1e-4f);
    EXPECT_LT (peakIn (s.r, 7800, 12000), 1e-4f);

    // With feedback the right echo returns to the left, and the bounce gain grows.
    Rig fb;
    fb.neutral();
    fb.set (ids::TOPOLOGY, 1);
    fb.set (ids::FEEDBACK, 100.0f);
    fb.set (ids::SYNC_MODE, 2);
    fb.set (ids::TIME_L, 50.0f);
    fb.prepare (48000);
    Signal t (2400 * 5);
    addBurst (t.l, 0, 48000, 0.8f);
    fb.run (t);
    const float left1 = peakIn (t.l, 2000, 3000);
    const float right1 = peakIn (t.r, 4600, 5400);
    const float left2 = peakIn (t.l, 7000, 7800);
    // At full feedback the bounce gain is 0.85 + 0.135 * 0.985, about 0.983. Both sides are at
    // 2400 samples here, so the echoes alternate at 2400 (left), 4800 (right) and 7200 (left).
    EXPECT_NEAR (right1 / left1, 0.85f + 0.135f * 0.985f, 0.005f);
    EXPECT_NEAR (left2 / right1, 0.985f, 0.005f);
}

// Clicks every 5 ms through the Tape engine; the arrival of each echo traces the
// read delay, whose 0.9 Hz wow and 5.3 Hz flutter are then measured by projection.
TEST (DelayTape, WowAndFlutterRatesAndDepth)
{
    // The wow setting in percent and the amplitudes, in samples, by which the slow and the fast
    // movement should shift the read delay.
    struct Case
    {
        float wow;
        double wowAmp;
        double flutterAmp;
    };
    // Both amplitudes scale linearly with the setting: half the wow gives half of 45 and half of
    // 15.75.
    const Case cases[] = { { 100.0f, 45.0, 15.75 }, { 50.0f, 22.5, 7.875 }, { 0.0f, 0.0, 0.0 } };
    for (const auto& c : cases)
    {
        Rig rig;
        rig.neutral();
        rig.set (ids::ENGINE, 1);
        rig.set (ids::TAPE_DRIVE, 0.0f);
        rig.set (ids::TAPE_WOW, c.wow);
        rig.set (ids::SYNC_MODE, 2);
        rig.set (ids::TIME_L, 20.0f); // 960 samples
        rig.prepare (48000);
        // Ten seconds hold 9 whole cycles at 0.9 Hz and 53 at 5.3 Hz. Over whole cycles the two
        // movements and the constant 960 do not leak into each other's sums, so another length
        // should keep both counts whole.
        const int seconds = 10, spacing = 240, total = 48000 * seconds;
        Signal s (total + 2000);
        for (int i = 0; i < total; i += spacing)
            s.l[(size_t) i] = s.r[(size_t) i] = 0.2f;
        rig.run (s);

        double a09 = 0, b09 = 0, a53 = 0, b53 = 0, aR = 0, bR = 0, mean = 0;
        int count = 0;
        for (int i = 0; i < total; i += spacing)
        {
            // Peak with parabolic refinement inside the echo's window.
            int best = i + 960 - 80;
            // The largest shift is 45 + 15.75 = 60.75 samples, so 80 either side always contains
            // the echo. The neighbouring clicks' echoes stay at least 240 - 60.75 samples from the
            // nominal time and so remain outside.
            for (int k = best; k < i + 960 + 80; ++k)
                if (s.l[(size_t) k] > s.l[(size_t) best]) best = k;
            const double y0 = s.l[(size_t) best - 1], y1 = s.l[(size_t) best], y2 = s.l[(size_t) best + 1];
            const double denom = y0 - 2 * y1 + y2;
            // The vertex of the parabola through the three samples gives the arrival to a fraction
            // of a sample. A flat top makes the denominator zero, and the whole-sample position is
            // then used.
            const double delay = best + (denom != 0 ? 0.5 * (y0 - y2) / denom : 0.0) - i;
            // For the right side whole samples are enough, as only the phase of its wow is taken
            // from them.
            int bestR = i + 960 - 80;
            for (int k = bestR; k < i + 960 + 80; ++k)
                if (s.r[(size_t) k] > s.r[(size_t) bestR]) bestR = k;
            // The nominal arrival time of the echo in seconds. The read delay is sampled when the
            // echo comes out, not when the click goes in.
            const double t = (i + 960.0) / 48000.0;
            a09 += delay * std::sin (2 * M_PI * 0.9 * t);
            b09 += delay * std::cos (2 * M_PI * 0.9 * t);
            a53 += delay * std::sin (2 * M_PI * 5.3 * t);
            b53 += delay * std::cos (2 * M_PI * 5.3 * t);
            aR += (bestR - i) * std::sin (2 * M_PI * 0.9 * t);
            bR += (bestR - i) * std::cos (2 * M_PI * 0.9 * t);
            mean += delay;
            ++count;
        }
        // Over whole cycles, a sine of amplitude A adds up to A / 2 * count, split between the
        // sine and cosine sums by its phase. The hypotenuse removes the phase and the factor 2 /
        // count recovers A.
        const double wowAmp = 2.0 * std::hypot (a09, b09) / count;
        const double flutterAmp = 2.0 * std::hypot (a53, b53) / count;
        // The echo time moves opposite to the read delay's phase convention only in sign.
        EXPECT_NEAR (wowAmp, c.wowAmp, 0.05 * c.wowAmp + 0.5) << "wow " << c.wow;
        EXPECT_NEAR (flutterAmp, c.flutterAmp, 0.05 * c.flutterAmp + 0.5) << "wow " << c.wow;
        EXPECT_NEAR (mean / count, 960.0, 1.0);
        if (c.wow > 0)
        {
            // The right side's wow leads the left's by 0.785 rad.
            const double lead = std::atan2 (bR, aR) - std::atan2 (b09, a09);
            // The remainder folds the difference into -pi to pi, since two atan2 results can
            // differ by a full turn.
            EXPECT_NEAR (std::remainder (lead, 2 * M_PI), 0.785, 0.1);
        }
    }
}

// Sends a sine through the BBD engine and compares its settled crests with the engine's own
// shaping function at the same amplitude. The test therefore ties the signal path to shape(); it
// does not check shape() by itself.
TEST (DelayBbd, WarmthTransferOnASine)
{
    for (float warmth : { 0.0f, 50.0f, 100.0f })
        for (float amplitude : { 0.25f, 0.8f })
        {
            Rig rig;
            rig.neutral();
            rig.set (ids::ENGINE, 2);
            rig.set (ids::BBD_WARMTH, warmth);
            rig.set (ids::SYNC_MODE, 2);
            rig.set (ids::TIME_L, 10.0f);
            rig.prepare (48000);
            Signal s (9600);
            for (int i = 0; i < 9600; ++i)
                s.l[(size_t) i] = s.r[(size_t) i] = amplitude * (float) std::sin (2 * M_PI * 1000.0 * i / 48000.0);
            rig.run (s);
            // Both crests are tracked because positive and negative halves may be shaped
            // differently. At 48 samples per cycle the sine is sampled exactly on its crests, so
            // the extremes need no interpolation.
            float hi = -10.0f, lo = 10.0f;
            for (int i = 4800; i < 9600; ++i)
            {
                hi = std::max (hi, s.l[(size_t) i]);
                lo = std::min (lo, s.l[(size_t) i]);
            }
            const float w = warmth * 0.01f;
            EXPECT_NEAR (hi, dsp_engines::BbdEngine::shape (amplitude, w), 0.01f) << warmth << " " << amplitude;
            EXPECT_NEAR (lo, dsp_engines::BbdEngine::shape (-amplitude, w), 0.01f) << warmth << " " << amplitude;
        }
}

namespace {

// A constant level has no zero crossings, so a level detector settles on it instead of rippling.
Signal constantInput (int n, float value)
{
    Signal s (n);
    std::fill (s.l.begin(), s.l.end(), value);
    std::fill (s.r.begin(), s.r.end(), value);
    return s;
}

} // namespace

TEST (DelayDucking, DepthFollowsThresholdAndAmount)
{
    struct Case
    {
        float threshold;
        float amount;
        float input;
        float expected;
    };
    // The cases follow min(2 * over, 24) * A, where over is the level above T in dB and A the
    // amount from 0 to 1. With the parameter at -24 the working T is -30 dB: an input of 0.1 is
    // -20 dB, 10 dB over, giving 20 dB.
    const Case cases[] = {
        { -24, 100, 1.0f, 24.0f }, // 30 dB over T, capped at 24 x A
        { -24, 50, 1.0f, 12.0f },
        { -24, 100, 0.1f, 20.0f }, // -20 dB: 10 dB over T, times 2 x A
        { -24, 0.001f, 1.0f, 0.0f }, // amount this small is off
        { -24, 100, 0.01f, 0.0f }, // -40 dB: under T = -30 dB
    };
    for (const auto& c : cases)
    {
        Rig rig;
        rig.neutral();
        rig.set (ids::DUCK_ENABLE, 1);
        rig.set (ids::DUCK_THRESHOLD, c.threshold);
        rig.set (ids::DUCK_AMOUNT, c.amount);
        rig.prepare (48000);
        // Half a second gives the envelope time to settle before the meter is read; the meter
        // holds the state at the end of the run.
        auto s = constantInput (24000, c.input);
        rig.run (s);
        EXPECT_NEAR (rig.proc->duckGainReductionMeter.load(), c.expected, 0.05f) << c.amount << " " << c.input;
    }
}

TEST (DelayDucking, WetSignalIsScaledByTheReduction)
{
    // Returns the settled output level with ducking on or off. The first half of the run is left
    // out, so neither the delay's start nor the envelope's attack counts.
    auto wetRms = [] (bool duck) {
        Rig rig;
        rig.neutral();
        rig.set (ids::SYNC_MODE, 2);
        rig.set (ids::TIME_L, 10.0f);
        rig.set (ids::DUCK_ENABLE, duck ? 1.0f : 0.0f);
        rig.set (ids::DUCK_AMOUNT, 100.0f);
        rig.prepare (48000);
        Signal s (24000);
        for (int i = 0; i < 24000; ++i)
            s.l[(size_t) i] = s.r[(size_t) i] = (float) std::sin (2 * M_PI * 1000.0 * i / 48000.0);
        rig.run (s);
        double e = 0;
        for (int i = 12000; i < 24000; ++i)
            e += s.l[(size_t) i] * s.l[(size_t) i];
        return std::sqrt (e / 12000);
    };
    // A full-scale sine is far enough above the threshold to reach the 24 dB cap at 100 % amount,
    // so the ratio is 10^(-24/20), about 0.063. Taking a ratio cancels whatever else scales the
    // output.
    EXPECT_NEAR (wetRms (true) / wetRms (false), std::pow (10.0, -24.0 / 20.0), 0.003);
}

TEST (DelayDucking, ExternalSideChainAndItsFallbacks)
{
    // main and side are constant levels for the two inputs. nanSide replaces the side level with
    // non-finite samples.
    struct Case
    {
        const char* what;
        bool monoSide;
        float main;
        float side;
        bool nanSide;
        float expected;
    };
    const Case cases[] = {
        { "side chain drives", false, 0.0f, 1.0f, false, 24.0f },
        { "mono side chain drives both", true, 0.0f, 1.0f, false, 24.0f },
        { "silent side chain falls back to input", false, 1.0f, 0.0f, false, 24.0f },
        { "quiet input, loud side chain", false, 0.001f, 1.0f, false, 24.0f },
        { "non-finite side chain counts as silence", false, 0.0f, 0.0f, true, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig rig;
        if (c.monoSide)
        {
            // Input bus 1 is the side chain. Its layout is changed before prepare(), so the
            // processor is prepared with the channel count it will receive.
            auto layout = rig.proc->getBusesLayout();
            layout.inputBuses.getReference (1) = juce::AudioChannelSet::mono();
            ASSERT_TRUE (rig.proc->setBusesLayout (layout));
        }
        rig.neutral();
        rig.set (ids::DUCK_ENABLE, 1);
        rig.set (ids::DUCK_AMOUNT, 100);
        rig.set (ids::DUCK_SOURCE, 1);
        rig.prepare (48000);
        auto s = constantInput (24000, c.main);
        s.sideL.assign (24000, c.nanSide ? std::numeric_limits<float>::quiet_NaN() : c.side);
        // The mono case leaves sideR empty. The loop below writes to both side channels, so a case
        // may set nanSide only when monoSide is false.
        s.sideR = c.monoSide ? std::vector<float>() : s.sideL;
        // Even samples become infinity and odd ones stay NaN, so both kinds of non-finite value
        // are tried in one pass.
        if (c.nanSide)
            for (size_t i = 0; i < s.sideL.size(); i += 2)
                s.sideL[i] = s.sideR[i] = std::numeric_limits<float>::infinity();
        rig.run (s);
        EXPECT_NEAR (rig.proc->duckGainReductionMeter.load(), c.expected, 0.05f);
        // The envelope carries over from sample to sample, so one non-finite value stored in it
        // would spoil all later ducking.
        EXPECT_TRUE (std::isfinite (rig.proc->duckEnvelope));
        for (float v : s.l)
            ASSERT_TRUE (std::isfinite (v));
    }
}

TEST (DelayBypass, GlobalBypassPassesInputAndFreezesMeters)
{
    Rig rig;
    rig.neutral();
    rig.prepare (48000);
    // Gives the meter a real level first, so that a frozen meter can be told from one that was
    // reset.
    auto warm = constantInput (4800, 0.5f);
    rig.run (warm);
    const float meter = rig.proc->outputLevelL.load();
    rig.set (ids::GLOBAL_BYPASS, 1);
    Signal s (2000);
    for (int i = 0; i < 2000; ++i)
        s.l[(size_t) i] = s.r[(size_t) i] = 0.25f * std::sin (0.05f * (float) i);
    // Bypass still replaces non-finite input samples with 0. The rest of the signal has to come
    // through bit for bit, as the comparison is exact.
    s.l[10] = std::numeric_limits<float>::quiet_NaN();
    s.r[11] = -std::numeric_limits<float>::infinity();
    auto expected = s;
    expected.l[10] = 0.0f;
    expected.r[11] = 0.0f;
    rig.run (s);
    EXPECT_EQ (s.l, expected.l);
    EXPECT_EQ (s.r, expected.r);
    EXPECT_EQ (rig.proc->outputLevelL.load(), meter);
}

TEST (DelayBuses, MonoInStereoOut)
{
    Rig rig;
    juce::AudioProcessor::BusesLayout layout;
    // The mono main input takes channel 0 and the side chain channels 1 and 2, while the stereo
    // output uses 0 and 1. Channel 1 therefore arrives holding side-chain samples and must be
    // overwritten with the right output.
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (rig.proc->setBusesLayout (layout));
    rig.set (ids::MIX, 30);
    rig.prepare (48000);
    Signal s (30000);
    for (int i = 0; i < 30000; ++i)
        s.l[(size_t) i] = 0.3f * std::sin (0.01f * (float) i);
    s.sideL.assign (30000, 0.7f); // shares a buffer channel with the right output
    s.sideR.assign (30000, 0.7f);
    // Copied before the run, because run() overwrites its signal with the output.
    auto dryRun = s;
    rig.run (s);
    EXPECT_EQ (s.l, s.r) << "mono input processed as an identical stereo pair";

    // The host's bypass: the right output gets the left channel, not what the host left there.
    Rig bypassed;
    ASSERT_TRUE (bypassed.proc->setBusesLayout (layout));
    bypassed.prepare (48000);
    // The second argument asks for the host's bypass instead of the plug-in's own bypass
    // parameter.
    bypassed.run (dryRun, true);
    for (int i = 0; i < 30000; ++i)
        ASSERT_EQ (dryRun.r[(size_t) i], dryRun.l[(size_t) i]) << i;
    EXPECT_FLOAT_EQ (dryRun.l[100], 0.3f * std::sin (1.0f));
}

TEST (DelayBuses, SupportedLayouts)
{
    TovelDelayAudioProcessor p;
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo(),
               none = juce::AudioChannelSet::disabled(), lcr = juce::AudioChannelSet::createLCR(),
               two = juce::AudioChannelSet::discreteChannels (2);
    struct Case
    {
        juce::AudioChannelSet in, out, side;
        bool ok;
    };
    // Main may be mono to mono, stereo to stereo or mono to stereo, and the side chain absent,
    // mono or stereo. Two discrete channels are refused in either place although the count
    // matches, so the check goes by channel type, not by number.
    const Case cases[] = {
        { mono, mono, stereo, true },
        { stereo, stereo, stereo, true },
        { mono, stereo, mono, true },
        { stereo, mono, stereo, false },
        { none, stereo, stereo, false },
        { stereo, none, stereo, false },
        { two, two, stereo, false },
        { stereo, stereo, none, true },
        { stereo, stereo, lcr, false },
        { stereo, stereo, two, false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.inputBuses.add (c.side);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.ok)
            << c.in.getDescription() << " -> " << c.out.getDescription() << " side " << c.side.getDescription();
    }
}

TEST (DelayLifecycle, PrepareAtZeroRateAndMeters)
{
    Rig rig;
    rig.neutral();
    // A rate of zero must fall back to 48 kHz rather than give empty delay lines or a zero delay.
    rig.prepare (0.0);
    EXPECT_EQ (rig.proc->sampleRate, 48000.0);
    // 262144 is 2^18, the first power of two above the 240000 samples that the longest delay of 5
    // s takes at 48 kHz.
    EXPECT_EQ (rig.proc->delayProcessor.modern.getLeftLine().length(), 262144);
    EXPECT_FLOAT_EQ (rig.proc->smoothedDelayL, 24000.0f);

    Signal silence (1024);
    rig.run (silence);
    // Silence reads as the floor of -100 dB, not as the minus infinity a plain logarithm would
    // give.
    EXPECT_EQ (rig.proc->outputLevelL.load(), -100.0f);
    EXPECT_EQ (rig.proc->wetLevelR.load(), -100.0f);

    Rig full;
    full.set (ids::MIX, 0);
    full.prepare (48000);
    auto s = constantInput (512, 1.0f);
    full.run (s);
    EXPECT_NEAR (full.proc->outputLevelL.load(), 0.0f, 1e-4f);
    EXPECT_NEAR (full.proc->outputLevelR.load(), 0.0f, 1e-4f);
}

// The output meters show the block's largest magnitude of either sign, wherever in the block
// it falls (the first sample, the middle, the last of an odd-sized block).
TEST (DelayLifecycle, OutputMetersTakeTheBlockPeakOfEitherSign)
{
    struct Case
    {
        int at;
        float left, right;
    };
    // With 301 samples the last index is 300, so the final two cases cover the end of an odd-sized
    // block. Each case gives the sides opposite signs and different sizes, which exposes swapped
    // channels or a missing absolute value.
    const Case cases[] = { { 0, -0.5f, 0.25f }, { 150, 0.5f, -0.125f }, { 299, -0.25f, 0.5f }, { 300, 0.125f, -0.5f } };
    for (const auto& k : cases)
    {
        Rig rig;
        rig.set (ids::MIX, 0); // the dry signal alone, unscaled
        rig.prepare (48000, 301);
        // Exactly one block long: the meter shows the latest block, so a further one would replace
        // the peak under test.
        Signal s (301);
        std::fill (s.l.begin(), s.l.end(), 0.01f);
        std::fill (s.r.begin(), s.r.end(), -0.01f);
        s.l[(size_t) k.at] = k.left;
        s.r[(size_t) k.at] = k.right;
        rig.run (s);
        EXPECT_FLOAT_EQ (rig.proc->outputLevelL.load(), 20.0f * std::log10 (std::fabs (k.left))) << k.at;
        EXPECT_FLOAT_EQ (rig.proc->outputLevelR.load(), 20.0f * std::log10 (std::fabs (k.right))) << k.at;
    }
}

TEST (DelayEngineSwitch, IdleEngineKeepsItsLines)
{
    Rig rig;
    rig.neutral();
    rig.set (ids::ENGINE, 1);
    // Without wow the echo time stands still, so the replay can be expected at a fixed frame.
    rig.set (ids::TAPE_WOW, 0);
    rig.prepare (48000);
    Signal first (12000);
    addBurst (first.l, 0, 48000, 0.5f);
    rig.run (first); // the burst sits in the Tape lines, 0.5 s long
    rig.set (ids::ENGINE, 0); // Modern: empty lines
    Signal modern (6000);
    rig.run (modern);
    EXPECT_LT (peakIn (modern.l, 0, 6000), 1e-6f);
    rig.set (ids::ENGINE, 1);
    Signal back (14000);
    // The remaining wait is 24000 - 12000 = 12000 frames. The 6000 frames spent in Modern do not
    // count; had the idle lines kept running, the burst would appear at 6000.
    rig.run (back); // Tape has run 12000 frames of its 24000-frame echo
    EXPECT_LT (peakIn (back.l, 0, 11900), 1e-6f);
    EXPECT_GT (peakIn (back.l, 11900, 14000), 0.1f) << "Tape replays what it held";
}

TEST (DelayParameters, ThemeDoesNotChangeTheSound)
{
    // Renders the same burst with only the theme changed. The results are compared for exact
    // equality, so the theme may not touch even the last bit.
    auto render = [] (float theme) {
        Rig rig;
        rig.set (ids::THEME, theme);
        rig.set (ids::FEEDBACK, 60);
        rig.prepare (48000);
        Signal s (30000);
        addBurst (s.l, 0, 48000, 0.5f);
        rig.run (s);
        return s.l;
    };
    EXPECT_EQ (render (0), render (1));
}

// A reset zeroes only what each line was written since the last one: whether an engine's lines
// wrapped (6 s, past their 2^18 frames at 48 kHz) or not (0.5 s), after the host releases the
// plug-in it sounds as one freshly prepared (Tape and BBD keep their own noise running).
TEST (DelayLifecycle, ReleaseLeavesNoEchoWhetherTheLinesWrappedOrNot)
{
    for (int engine = 0; engine < 4; ++engine)
        for (const int frames : { 24000, 288000 })
        {
            SCOPED_TRACE (testing::Message() << "engine " << engine << ", " << frames << " frames");
            auto make = [engine] {
                auto rig = std::make_unique<Rig>();
                rig->neutral();
                rig->set (ids::ENGINE, (float) engine);
                rig->set (ids::TIME_L, 2000.0f);
                rig->set (ids::TAPE_WOW, 0.0f);
                rig->prepare (48000);
                return rig;
            };
            auto used = make();
            Signal loud (frames);
            juce::Random random (engine + 1);
            for (int i = 0; i < frames; ++i)
                loud.l[(size_t) i] = loud.r[(size_t) i] = 0.5f * (2.0f * random.nextFloat() - 1.0f);
            used->run (loud);
            // There is no new prepare() after this call, so the release itself has to leave the
            // lines empty.
            used->proc->releaseResources();
            Signal after (120000); // 2.5 s: past every echo the old signal could leave
            used->run (after);

            auto fresh = make();
            Signal reference (120000);
            fresh->run (reference);
            for (int i = 0; i < after.size(); ++i)
            {
                // Exact equality with the fresh instance also catches traces too quiet for a level
                // threshold, and state other than echoes, such as filter memory.
                ASSERT_EQ (after.l[(size_t) i], reference.l[(size_t) i]) << i;
                ASSERT_EQ (after.r[(size_t) i], reference.r[(size_t) i]) << i;
            }
        }
}

// The block's output, bit for bit, as the processor gave it before its loops were vectorised
// and the Tape engine got its AVX build (a hash of every output sample's bits, recorded once
// from that build): each engine with the wow, drive, modulation, ducking and a mix and gain
// glide on, in a fractional free time and in odd blocks.
TEST (DelayOutput, EveryEngineGivesTheRecordedBits)
{
    // Indexed by run, which is engine + 4 * (topology - 1): run 5 is engine 1 with topology 2. The
    // hashes depend on each setting, the seeds, the block size and the order of operations in the
    // processor, so changing any of these can alter them.
    const uint64_t recorded[] = { 0x9e103575e43830ecull, 0x0c90d4b369d43a3aull, 0x0e3867ab3d5c399eull, 0x936a49f8269e5e62ull,
                                  0xe7a0676f38b5e9aeull, 0xcecd8719aeec39aeull, 0x93c7579c32af38eaull, 0xdb50b8737cb67143ull };
    for (int run = 0; run < 8; ++run)
    {
        const int engine = run % 4;
        Rig rig;
        rig.set (ids::ENGINE, (float) engine);
        rig.set (ids::SYNC_MODE, 2.0f);
        rig.set (ids::TIME_L, 12.37f);
        rig.set (ids::TIME_R, 21.9f);
        rig.set (ids::FEEDBACK, 70.0f);
        rig.set (ids::TOPOLOGY, (float) (run / 4 + 1)); // ping-pong, then cross
        rig.set (ids::TAPE_DRIVE, 80.0f);
        rig.set (ids::TAPE_WOW, 100.0f);
        rig.set (ids::BBD_WARMTH, 60.0f);
        rig.set (ids::DIFFUSION_AMOUNT, 70.0f);
        // Modulation and ducking are on only in the first four runs, so each engine is also
        // recorded without them.
        if (run < 4)
        {
            rig.set (ids::MOD_DEPTH, 40.0f);
            rig.set (ids::DUCK_ENABLE, 1.0f);
            rig.set (ids::DUCK_AMOUNT, 60.0f);
        }
        // 4000 frames make 13 blocks of 301 and one of 87, so loops that work on several samples
        // at once have leftovers to handle.
        rig.prepare (44100, 301);
        std::mt19937 random ((unsigned) run);
        std::uniform_real_distribution<float> noise (-0.6f, 0.6f);
        uint64_t hash = 1469598103934665603ull;
        for (int part = 0; part < 3; ++part)
        {
            Signal s (4000);
            for (int i = 0; i < 1500; ++i)
            {
                s.l[(size_t) i] = noise (random);
                // Left is drawn before right from the same generator. Swapping the draws would
                // change the input and with it the hashes.
                s.r[(size_t) i] = noise (random);
            }
            rig.run (s);
            // The hash takes left then right, frame by frame, and carries on over all three parts.
            // Because each step multiplies, modulo 2^64, the order of the samples counts as well
            // as their values.
            for (int i = 0; i < s.size(); ++i)
                for (const float v : { s.l[(size_t) i], s.r[(size_t) i] })
                {
                    uint32_t bits;
                    // Copying the bytes gives the exact bit pattern, so even 0 and -0, which
                    // compare equal as floats, lead to different hashes.
                    std::memcpy (&bits, &v, sizeof bits);
                    hash = (hash ^ bits) * 1099511628211ull;
                }
            rig.set (ids::MIX, 20.0f + 30.0f * (float) part); // glides over the next block
            // Part 1 thus heads for a mix of 20 % at 0 dB, and part 2 for 50 % at -3 dB.
            rig.set (ids::OUTPUT_GAIN, -3.0f * (float) part);
        }
        EXPECT_EQ (hash, recorded[run]) << "engine " << engine << " run " << run;
    }
}
