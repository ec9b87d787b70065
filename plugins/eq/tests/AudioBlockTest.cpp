// The audio block end to end: bypass and auto-gain ramps, gains and their glides, polarity, meters,
// channel layouts, solo, character, latency and the host's bad inputs.
#include "EqTestUtil.h"

#include <SecondDifference.h>

using namespace eqtest;

namespace {
juce::AudioBuffer<float> noise (int channels, int n, float amp, int seed = 7)
{
    juce::Random r (seed);
    juce::AudioBuffer<float> b (channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, amp * (r.nextFloat() * 2.0f - 1.0f));
    return b;
}
} // namespace

TEST (EqAudioBlock, ReportsTheOversamplerLatency)
{
    Eq eq;
    const int L = eq.proc->getEngine().getOversamplerLatency();
    EXPECT_GT (L, 0);
    EXPECT_EQ (eq.proc->getLatencySamples(), L);
    EXPECT_EQ (eq.proc->getTailLengthSeconds(), 0.0);

    // An impulse through a neutral EQ comes out at the reported latency, not before.
    juce::AudioBuffer<float> b (2, 512);
    b.clear();
    b.setSample (0, 0, 1.0f);
    b.setSample (1, 0, 1.0f);
    eq.run (b);
    int peakAt = 0;
    for (int i = 1; i < 512; ++i)
        if (std::abs (b.getSample (0, i)) > std::abs (b.getSample (0, peakAt)))
            peakAt = i;
    EXPECT_NEAR (peakAt, L, 1);
}

TEST (EqAudioBlock, BypassGivesTheAlignedInputWithGainsAndPolarity)
{
    Eq eq;
    eq.band (2, 0, 1000, 12, 1);
    eq.set ("input_gain_l", 6);
    eq.set ("output_gain_l", -3);
    eq.set ("output_gain_r", -9);
    eq.set ("auto_gain", 1);
    eq.set ("phase_invert", 1);
    auto warm = noise (2, 9600, 0.3f);
    eq.run (warm);
    eq.set ("global_bypass", 1);
    const int n = 9600;
    auto in = noise (2, n, 0.3f, 11);
    auto out = in;
    eq.run (out);

    const int L = eq.proc->getEngine().getOversamplerLatency();
    const int settled = (int) (0.08 * eq.rate) + 512; // the auto-gain ramp back to unity is the longer one
    const float gl = std::pow (10.0f, 3.0f / 20.0f), gr = std::pow (10.0f, -9.0f / 20.0f);
    for (int i = settled; i < n; ++i)
    {
        ASSERT_NEAR (out.getSample (0, i), -in.getSample (0, i - L) * gl, 1e-5f) << i;
        ASSERT_NEAR (out.getSample (1, i), -in.getSample (1, i - L) * gr, 1e-5f) << i;
    }
    EXPECT_NEAR (eq.proc->getEngine().getAutoGainRampValue(), 1.0f, 1e-6f);
    for (auto& r : eq.proc->getEngine().dynamicReadouts)
        EXPECT_EQ (r.load(), 0.0f);
}

// The dry line runs a ring only as long as the latency in force needs: through long runs that
// wrap it many times, and through mode changes that clear it and pick another length, the
// bypassed output stays the input at the reported latency, bit for bit.
TEST (EqAudioBlock, BypassedOutputIsTheInputAtTheLatencyThroughLongRunsAndModeChanges)
{
    Eq eq;
    eq.band (2, 0, 1000, 12, 1);
    eq.set ("global_bypass", 1);
    auto before = noise (2, 4800, 0.3f, 3);
    auto settle = before;
    eq.run (settle);
    for (int mode : { 0, 1, 0 })
    {
        // A change of mode clears the line: the first L samples are silence.
        const bool cleared = mode != eq.proc->getEngine().getProcessingMode();
        eq.set ("eq_mode", (float) mode);
        const int n = 3 * (int) eq.rate;
        auto in = noise (2, n, 0.3f, 20 + mode);
        auto out = in;
        eq.run (out);
        const int L = eq.proc->getEngine().getReportedLatency();
        ASSERT_EQ (L, mode == 1 ? 5120 : eq.proc->getEngine().getOversamplerLatency());
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
            {
                const float expected = i >= L ? in.getSample (c, i - L) : cleared ? 0.0f
                                                                                  : before.getSample (c, before.getNumSamples() - L + i);
                ASSERT_EQ (out.getSample (c, i), expected) << "mode " << mode << " channel " << c << " at " << i;
            }
        before = in;
    }
}

TEST (EqAudioBlock, BypassRampsOverTwentyMilliseconds)
{
    Eq eq (48000, 64);
    eq.band (2, 0, 1000, 12, 1);
    auto warm = sine (eq.rate, 1000, 0.1f, 9600);
    eq.run (warm);
    eq.set ("global_bypass", 1);
    auto b = sine (eq.rate, 1000, 0.1f, 64);
    eq.run (b);
    const float mid = eq.proc->getEngine().getBypassRampValue();
    EXPECT_GT (mid, 0.0f);
    EXPECT_LT (mid, 0.1f); // 64 of 960 samples
    for (int k = 0; k < 14; ++k)
        eq.run (b);
    EXPECT_EQ (eq.proc->getEngine().getBypassRampValue(), 1.0f);
}

TEST (EqAudioBlock, AutoGainCompensatesAverageBoostOrCut)
{
    struct Row
    {
        float gain;
        int bands;
        float lo, hi;
    };
    const Row table[] = {
        { 6.0f, 1, -3.0f, -0.3f }, // boost: negative auto gain
        { -6.0f, 1, 0.3f, 3.0f }, // cut: positive
        { 24.0f, 24, -18.0f, -17.99f }, // clamped
        { -24.0f, 24, 6.0f, 12.01f }, // never past the -12 dB power floor
    };
    for (const auto& r : table)
    {
        Eq eq;
        for (int n = 1; n <= r.bands; ++n)
            eq.band (n, 0, 1000, r.gain, 1);
        eq.set ("auto_gain", 1);
        auto b = sine (eq.rate, 100, 0.01f, 9600);
        eq.run (b);
        const float dbAuto = 20.0f * std::log10 (eq.proc->getEngine().getAutoGainLinear());
        EXPECT_GE (dbAuto, r.lo) << r.gain << " x " << r.bands;
        EXPECT_LE (dbAuto, r.hi) << r.gain << " x " << r.bands;
        EXPECT_NEAR (eq.proc->getEngine().getAutoGainRampValue(), eq.proc->getEngine().getAutoGainLinear(), 1e-6f);
    }
    // +6 and -6 compensate by similar amounts.
    Eq up, down;
    up.band (1, 0, 1000, 6, 1);
    down.band (1, 0, 1000, -6, 1);
    for (auto* e : { &up, &down })
    {
        e->set ("auto_gain", 1);
        auto b = sine (48000, 100, 0.01f, 1024);
        e->run (b);
    }
    const float a = 20.0f * std::log10 (up.proc->getEngine().getAutoGainLinear());
    const float c = 20.0f * std::log10 (down.proc->getEngine().getAutoGainLinear());
    EXPECT_LT (a, 0.0f);
    EXPECT_GT (c, 0.0f);
    EXPECT_NEAR (a, -c, 1.0f);

    // Turning it off ramps back to unity over 80 ms.
    up.set ("auto_gain", 0);
    auto b = sine (48000, 100, 0.01f, 1024);
    up.run (b);
    EXPECT_GT (std::abs (up.proc->getEngine().getAutoGainRampValue() - 1.0f), 1e-3f);
    auto rest = sine (48000, 100, 0.01f, 4096);
    up.run (rest);
    EXPECT_EQ (up.proc->getEngine().getAutoGainRampValue(), 1.0f);
}

// Turning Input or Output glides over the next block, and a polarity change fades through zero
// over it: no step in a steady sine (measured as the largest second difference, which a step
// makes jump).
TEST (EqAudioBlock, GainChangesGlideWithoutAStep)
{
    struct Case
    {
        const char* id;
        float to;
    };
    for (const Case c : { Case { "output_gain_l", 12 }, Case { "output_gain_l", -24 }, Case { "input_gain_l", 12 }, Case { "input_gain_l", -12 }, Case { "phase_invert", 1 } })
    {
        SCOPED_TRACE (juce::String (c.id) + " to " + juce::String (c.to));
        Eq eq;
        const int n = 9600;
        juce::AudioBuffer<float> before (2, n), after (2, n);
        for (int i = 0; i < 2 * n; ++i)
        {
            const float v = 0.25f * std::sin (juce::MathConstants<float>::twoPi * 1000.0f * (float) i / 48000.0f);
            (i < n ? before : after).setSample (0, i % n, v);
            (i < n ? before : after).setSample (1, i % n, v);
        }
        eq.run (before);
        eq.set (c.id, c.to);
        eq.run (after);
        std::vector<float> whole;
        for (auto* b : { &before, &after })
            for (int i = 0; i < n; ++i)
                whole.push_back (b->getSample (0, i));
        auto roughness = [&] (int from, int to) { return tovel_signal::largestSecondDifference (whole.data(), from, to); };
        const float steady = std::max (roughness (n - 4000, n), roughness (2 * n - 4000, 2 * n));
        EXPECT_LT (roughness (n, n + 2 * eq.block), 1.5f * steady);
    }
}

TEST (EqAudioBlock, PhaseInvertNegatesButMetersReadTheSignal)
{
    Eq eq;
    eq.set ("phase_invert", 1);
    const int n = 24000;
    auto in = sine (eq.rate, 375, 0.5f, n); // whole cycles per 512-sample block
    auto out = in;
    eq.run (out);
    const int L = eq.proc->getEngine().getOversamplerLatency();
    for (int i = 4800; i < n; ++i)
        ASSERT_NEAR (out.getSample (0, i), -in.getSample (0, i - L), 2e-3f) << i;
    auto& m = eq.proc->getEngine().meters;
    EXPECT_NEAR (m.inPeak[0].load(), -6.02f, 0.05f);
    EXPECT_NEAR (m.inRms[0].load(), -9.03f, 0.1f);
    EXPECT_NEAR (m.outPeak[1].load(), -6.02f, 0.05f);
}

TEST (EqAudioBlock, BusLayouts)
{
    using CS = juce::AudioChannelSet;
    TovelXe7AudioProcessor p;
    struct Row
    {
        CS in, out, sc;
        bool ok;
    };
    const Row table[] = {
        { CS::mono(), CS::mono(), CS::disabled(), true },
        { CS::stereo(), CS::stereo(), CS::disabled(), true },
        { CS::mono(), CS::stereo(), CS::mono(), true },
        { CS::stereo(), CS::mono(), CS::disabled(), false },
        { CS::disabled(), CS::stereo(), CS::disabled(), false },
        { CS::stereo(), CS::stereo(), CS::stereo(), true },
        { CS::stereo(), CS::stereo(), CS::createLCR(), false },
    };
    for (const auto& r : table)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (r.in);
        l.inputBuses.add (r.sc);
        l.outputBuses.add (r.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (l), r.ok) << r.in.getDescription() << " -> " << r.out.getDescription();
    }
    juce::AudioProcessor::BusesLayout three;
    three.inputBuses.add (CS::stereo());
    three.inputBuses.add (CS::stereo());
    three.inputBuses.add (CS::stereo());
    three.outputBuses.add (CS::stereo());
    EXPECT_FALSE (p.checkBusesLayoutSupported (three));
    juce::AudioProcessor::BusesLayout noOut;
    noOut.inputBuses.add (CS::stereo());
    EXPECT_FALSE (p.checkBusesLayoutSupported (noOut));
}

TEST (EqAudioBlock, MonoInStereoOutCopiesThenProcesses)
{
    Eq eq;
    ASSERT_TRUE (eq.layout (juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo()));
    eq.band (2, 0, 1000, 6, 1, 0, 2); // Right only
    const int n = 48000;
    juce::AudioBuffer<float> b (2, n);
    b.clear();
    for (int i = 0; i < n; ++i)
        b.setSample (0, i, 0.25f * (float) std::sin (2.0 * M_PI * 1000.0 * i / eq.rate));
    b.copyFrom (1, 0, noise (1, n, 0.9f), 0, 0, n); // junk where the host left channel 2
    eq.run (b);
    EXPECT_NEAR (db (toneAmplitude (b.getReadPointer (0), n / 2, n / 2, eq.rate, 1000) / 0.25), 0.0, 0.05);
    EXPECT_NEAR (db (toneAmplitude (b.getReadPointer (1), n / 2, n / 2, eq.rate, 1000) / 0.25), 6.0, 0.1);
}

TEST (EqAudioBlock, SoloPlaysTheBandRegionAtUnitGain)
{
    // A soloed 48 dB/oct high cut at 2 kHz plays a band-pass at its corner.
    struct Row
    {
        double f;
        double expect, tol;
    };
    const Row table[] = { { 2000, 0.0, 0.1 }, { 200, -20.0, 1.0 }, { 8000, -12.3, 1.0 } };
    for (const auto& r : table)
    {
        Eq eq;
        eq.band (6, 4, 2000, 0, 1, 3);
        eq.set ("band6_solo", 1);
        EXPECT_NEAR (measureGainDb (eq, r.f), r.expect, r.tol) << r.f;
    }
    // Audition a present band even when it is disabled and not soloed.
    Eq eq;
    eq.band (4, 0, 500, 9, 2);
    eq.set ("band4_enabled", 0);
    eq.proc->getEngine().auditionBand.store (3);
    EXPECT_NEAR (measureGainDb (eq, 500), 0.0, 0.1);
    EXPECT_LT (measureGainDb (eq, 5000), -15.0);
}

TEST (EqAudioBlock, CharacterStage)
{
    Eq silent;
    silent.set ("character_mode", 1);
    juce::AudioBuffer<float> zero (2, 4800);
    zero.clear();
    silent.run (zero);
    EXPECT_EQ (zero.getMagnitude (0, 4800), 0.0f);

    Eq tube;
    tube.set ("character_mode", 1);
    const int n = 48000;
    auto b = sine (tube.rate, 100, 0.5f, n);
    tube.run (b);
    const float* x = b.getReadPointer (0);
    const double h1 = toneAmplitude (x, n / 2, n / 2, tube.rate, 100);
    const double h2 = toneAmplitude (x, n / 2, n / 2, tube.rate, 200);
    double dc = 0;
    for (int i = n / 2; i < n; ++i)
        dc += x[i];
    dc /= n / 2;
    EXPECT_NEAR (h1, 0.5, 0.02);
    EXPECT_GT (db (h2 / h1), -60.0); // even harmonic from the biased curve
    EXPECT_LT (std::abs (dc), 1e-3);

    Eq clean;
    auto c = sine (clean.rate, 100, 0.5f, n);
    clean.run (c);
    EXPECT_LT (db (toneAmplitude (c.getReadPointer (0), n / 2, n / 2, clean.rate, 200) / 0.5), -90.0);
}

TEST (EqAudioBlock, HostBadInputs)
{
    // Sample rate 0: the buffer passes untouched and nothing divides by zero.
    {
        TovelXe7AudioProcessor p;
        p.setRateAndBufferSizeDetails (0, 512);
        p.prepareToPlay (0, 512);
        auto b = noise (2, 512, 0.5f);
        const auto copy = b;
        juce::MidiBuffer midi;
        p.processBlock (b, midi);
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (b.getSample (0, i), copy.getSample (0, i));
    }
    // A block larger than announced is split, and gives what the announced size gives.
    {
        Eq small (48000, 256), ref (48000, 256);
        for (auto* e : { &small, &ref })
            e->band (3, 0, 800, 8, 3);
        auto big = noise (2, 4096, 0.4f);
        auto chunked = big;
        juce::MidiBuffer midi;
        small.proc->processBlock (big, midi);
        ref.run (chunked);
        for (int i = 0; i < 4096; ++i)
            ASSERT_EQ (big.getSample (1, i), chunked.getSample (1, i)) << i;
    }
    // Non-finite audio never sticks in the filters.
    {
        Eq eq;
        eq.band (2, 0, 1000, 6, 1);
        eq.set ("band2_dynamic", 1);
        auto b = sine (eq.rate, 1000, 0.25f, 48000);
        for (int i = 1000; i < 1100; ++i)
            b.setSample (0, i, i % 2 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity());
        eq.run (b);
        for (int i = 0; i < 48000; ++i)
            ASSERT_TRUE (std::isfinite (b.getSample (0, i))) << i;
        EXPECT_NEAR (db (toneAmplitude (b.getReadPointer (0), 24000, 24000, eq.rate, 1000) / 0.25), 6.0, 0.5);
    }
    // Runaway levels (24 bands of +24 dB on 1e30) reset to silence instead of sticking at inf.
    {
        Eq eq;
        for (int n = 1; n <= 24; ++n)
            eq.band (n, 0, 1000, 24, 1);
        auto b = sine (eq.rate, 1000, 1e30f, 4800);
        eq.run (b);
        auto after = sine (eq.rate, 1000, 1e-6f, 4800);
        eq.run (after);
        for (int i = 0; i < 4800; ++i)
            ASSERT_TRUE (std::isfinite (after.getSample (0, i)));
    }
}

TEST (EqAudioBlock, ReleaseLeavesNoResidue)
{
    Eq eq;
    eq.band (2, 0, 60, 12, 0.5f);
    eq.set ("character_mode", 2);
    eq.set ("band2_dynamic", 1);
    auto loud = noise (2, 9600, 0.9f);
    eq.run (loud);
    eq.proc->releaseResources();
    juce::AudioBuffer<float> quiet (2, 2048);
    quiet.clear();
    eq.run (quiet);
    EXPECT_EQ (quiet.getMagnitude (0, 2048), 0.0f);
}
