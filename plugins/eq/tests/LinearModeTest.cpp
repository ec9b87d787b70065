// Linear-phase mode through the plug-in processor: latency per quality and rate, the
// impulse at the reported latency, a Bell's level in every quality, host block sizes,
// mode and quality switches and the host's bad input.
#include "EqTestUtil.h"

#include <random>

using namespace eqtest;

namespace {
// Counts only the change reports that carry the latency flag. Parameter changes and reports about
// anything else leave the count alone, so a test can demand an exact number of latency reports.
struct LatencyCounter : juce::AudioProcessorListener
{
    int latencyReports = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override
    {
        if (d.latencyChanged)
            ++latencyReports;
    }
};

// Quality and mode are both set before prepareToPlay, so the preparation already sees them. That
// is why the tests can read getLatencySamples() straight after this call, before a block has run.
void linear (Eq& eq, int quality)
{
    eq.proc->setLinearQuality (quality);
    eq.set ("eq_mode", 1);
    eq.proc->setRateAndBufferSizeDetails (eq.rate, eq.block);
    eq.proc->prepareToPlay (eq.rate, eq.block);
}

// The right channel carries half the level with the sign turned, so the two channels can be told
// apart in the output. The position has to lie within 0 to n - 1.
juce::AudioBuffer<float> impulse (int n, int at = 0)
{
    juce::AudioBuffer<float> b (2, n);
    b.clear();
    b.setSample (0, at, 1.0f);
    b.setSample (1, at, -0.5f);
    return b;
}
} // namespace

TEST (EqLinearMode, LatencyTablePerQualityAndRate)
{
    struct Row
    {
        double rate;
        // The capacity stands once per rate because it must not depend on the quality. In each row
        // it is larger than the longest latency: 1048576 against 544418 at 48 kHz.
        int q0, q1, q2, capacity;
    };
    // In the two precision columns each step up, in quality or from 48 to 96 to 192 kHz, gives
    // twice the latency plus 94 samples: 2 * 272162 + 94 = 544418. The standard quality stays at
    // 5120 at every rate in the table.
    const Row rows[] = {
        { 44100.0, 5120, 272162, 544418, 1048576 },
        { 48000.0, 5120, 272162, 544418, 1048576 },
        { 96000.0, 5120, 544418, 1088930, 2097152 },
        { 192000.0, 5120, 1088930, 2177954, 4194304 },
    };
    for (const auto& r : rows)
    {
        // One instance goes through all three qualities and then back to mode 0, so preparing
        // again over an earlier setup is tested as well.
        Eq eq (r.rate, 512);
        const int want[3] = { r.q0, r.q1, r.q2 };
        for (int q = 0; q < 3; ++q)
        {
            linear (eq, q);
            EXPECT_EQ (eq.proc->getLatencySamples(), want[q]) << r.rate << " q" << q;
            EXPECT_EQ (eq.proc->getEngine().getDryDelayCapacity(), r.capacity) << r.rate;
            // Only qualities 1 and 2 are looked up as precision engines. The standard quality is
            // reached through getStandardEngine().
            if (q > 0)
            {
                EXPECT_EQ (eq.proc->getEngine().getPrecisionEngine (q)->getLatency(), want[q]);
            }
        }
        // Zero latency reports the oversampler, whatever the quality.
        eq.set ("eq_mode", 0);
        eq.proc->prepareToPlay (r.rate, 512);
        EXPECT_EQ (eq.proc->getLatencySamples(), eq.proc->getEngine().getOversamplerLatency());
    }
}

TEST (EqLinearMode, NoActiveBandGivesTheInputAtTheLatency)
{
    for (int q : { 0, 1, 2 })
    {
        Eq eq (48000.0, 512);
        linear (eq, q);
        // Read after linear(), because the latency belongs to the quality just prepared.
        const int L = eq.proc->getLatencySamples();
        // Random input, bit for bit in the precision qualities.
        std::mt19937 rng (11);
        std::uniform_real_distribution<float> u (-1.0f, 1.0f);
        // The output has to hold the whole silent lead and then 4096 samples that can be compared.
        // With quality 0 that makes 5120 + 4096 = 9216 samples.
        const int n = L + 4096;
        juce::AudioBuffer<float> in (2, n);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                in.setSample (c, i, u (rng));
        // run() works in place, so the input is kept apart for the comparison.
        auto out = in;
        eq.run (out);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
            {
                // With quality 0 the output at 5119 must still be zero and the output at 5120 must
                // equal input sample 0. The lead is compared too, so anything that comes out early
                // fails.
                const float want = i >= L ? in.getSample (c, i - L) : 0.0f;
                if (q == 0)
                    ASSERT_NEAR (out.getSample (c, i), want, 2e-5f) << i;
                else
                    ASSERT_EQ (out.getSample (c, i), want) << "q" << q << " c" << c << " i" << i;
            }
    }
}

TEST (EqLinearMode, StandardImpulsePeaksAt5120SymmetricWithABell)
{
    Eq eq (48000.0, 512);
    eq.band (1, 0, 1000.0f, 6.0f, 1.0f);
    linear (eq, 0);
    ASSERT_EQ (eq.proc->getLatencySamples(), 5120);
    juce::AudioBuffer<float> warm (2, 48000);
    warm.clear();
    eq.run (warm); // design and glide on silence
    // The symmetry check reads up to 5120 + 4096 = 9216, which 12288 samples cover with room to
    // spare.
    auto b = impulse (12288);
    eq.run (b);
    // The strict comparison keeps the earliest of several equal maxima, so a flat top that began
    // before 5120 would fail the check below.
    int peak = 0;
    for (int i = 0; i < b.getNumSamples(); ++i)
        if (std::abs (b.getSample (0, i)) > std::abs (b.getSample (0, peak)))
            peak = i;
    EXPECT_EQ (peak, 5120);
    // A linear-phase response mirrors around its peak. Samples 1024 and 9216 are the outermost
    // pair compared, and the peak itself needs no partner.
    for (int k = 1; k <= 4096; ++k)
        ASSERT_NEAR (b.getSample (0, 5120 - k), b.getSample (0, 5120 + k), 2e-6f) << k;
}

TEST (EqLinearMode, BellCentreWithinATenthOfADecibelInEveryQuality)
{
    for (int q : { 0, 1, 2 })
    {
        Eq eq (48000.0, 512);
        eq.band (1, 0, 1000.0f, 6.0f, 1.0f);
        linear (eq, q);
        const int L = eq.proc->getLatencySamples();
        // One second follows the latency and only its last 24000 samples are measured. The half
        // second before them lets the start of the tone pass, and the window holds exactly 500
        // cycles of 1 kHz.
        const int n = L + 48000;
        auto b = sine (eq.rate, 1000.0, 0.25f, n);
        eq.run (b);
        const int len = 24000;
        // Dividing by the input amplitude turns the reading into a gain: 6 dB on 0.25 means a
        // measured amplitude of about 0.499.
        for (int c = 0; c < 2; ++c)
            EXPECT_NEAR (db (toneAmplitude (b.getReadPointer (c), n - len, len, eq.rate, 1000.0) / 0.25), 6.0, 0.1) << "q" << q;
    }
}

TEST (EqLinearMode, HostBlockSizesDoNotChangeTheOutput)
{
    for (int q : { 0, 1 })
    {
        // Each call builds a fresh instance and seeds the generator with the same number, so the
        // two renders differ only in how the 60000 samples are cut into blocks.
        auto render = [q] (bool randomBlocks) {
            Eq eq (8000.0, 777); // a low rate keeps the precision latency short
            eq.band (1, 0, 700.0f, -8.0f, 2.0f);
            eq.band (2, 1, 150.0f, 5.0f, 1.0f, 0, 3);
            linear (eq, q);
            std::mt19937 rng (4);
            std::uniform_real_distribution<float> u (-0.5f, 0.5f);
            juce::AudioBuffer<float> b (2, 60000);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < b.getNumSamples(); ++i)
                    b.setSample (c, i, u (rng));
            juce::MidiBuffer midi;
            if (! randomBlocks)
            {
                // One long block: more than prepared, so the engine splits it itself.
                eq.proc->processBlock (b, midi);
                return b;
            }
            // The sizes come from the same generator, but only after the noise has been drawn.
            // Drawing them earlier would give the two renders different input.
            std::uniform_int_distribution<int> size (1, 777);
            for (int s = 0; s < b.getNumSamples();)
            {
                // The last block is cut to what is left. A size is never 0, so the loop always
                // moves on.
                const int n = std::min (size (rng), b.getNumSamples() - s);
                // The view points into b and owns no samples, so processing it writes the result
                // straight into the buffer that is returned.
                juce::AudioBuffer<float> view (b.getArrayOfWritePointers(), 2, s, n);
                eq.proc->processBlock (view, midi);
                s += n;
            }
            return b;
        };
        const auto a = render (false), r = render (true);
        // Exact equality, not a tolerance: the cutting into blocks may not change even the
        // rounding.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < a.getNumSamples(); ++i)
                ASSERT_EQ (a.getSample (c, i), r.getSample (c, i)) << "q" << q << " c" << c << " i" << i;
    }
}

TEST (EqLinearMode, ModeSwitchReportsItsLatencyOnce)
{
    juce::ScopedJuceInitialiser_GUI messages; // the latency report travels as an async update
    Eq eq (48000.0, 512);
    LatencyCounter counter;
    eq.proc->addListener (&counter);
    eq.proc->setLinearQuality (1);
    juce::AudioBuffer<float> b (2, 512);
    // handleUpdateNowIfNeeded() delivers a pending report on the spot, with no message loop
    // running. It is called after each block, so a report repeated in later blocks would be
    // counted again and not merged into one.
    auto blocks = [&] (int count) {
        for (int i = 0; i < count; ++i)
        {
            b.clear();
            eq.run (b);
            eq.proc->handleUpdateNowIfNeeded();
        }
    };
    // The quality was changed while the mode was still zero latency, so the reported latency stays
    // as it was and no report may come.
    blocks (3);
    EXPECT_EQ (counter.latencyReports, 0);
    eq.set ("eq_mode", 1);
    blocks (5);
    EXPECT_EQ (counter.latencyReports, 1);
    EXPECT_EQ (eq.proc->getLatencySamples(), 272162);
    // A quality change with the linear mode on does move the latency, from 272162 to 544418, and
    // so counts as one more report.
    eq.proc->setLinearQuality (2);
    blocks (3);
    EXPECT_EQ (counter.latencyReports, 2);
    EXPECT_EQ (eq.proc->getLatencySamples(), 544418);
    eq.set ("eq_mode", 0);
    blocks (3);
    EXPECT_EQ (counter.latencyReports, 3);
    EXPECT_EQ (eq.proc->getLatencySamples(), eq.proc->getEngine().getOversamplerLatency());
    // The counter is declared after eq and is destroyed before it, so it has to be taken off the
    // processor while both still exist.
    eq.proc->removeListener (&counter);

    // Any value but 1 selects zero latency; repeating the mode leaves filters alone.
    auto& engine = eq.proc->getEngine();
    for (int m : { 2, -1, 0 })
    {
        // Each round starts from mode 1. Without this the 0 read below could simply be left over
        // from the round before.
        engine.setProcessingMode (1);
        engine.setProcessingMode (m);
        EXPECT_EQ (engine.getProcessingMode(), 0) << m;
    }
    // A quality outside 0 to 2 goes to the nearest end: 7 becomes 2 and -3 becomes 0.
    engine.setLinearQuality (7);
    EXPECT_EQ (engine.getLinearQuality(), 2);
    engine.setLinearQuality (-3);
    EXPECT_EQ (engine.getLinearQuality(), 0);
}

TEST (EqLinearMode, SwitchingEveryBlockAndNonFiniteInputStayClean)
{
    Eq eq (48000.0, 256);
    eq.band (1, 0, 1000.0f, 6.0f, 1.0f);
    auto b = sine (eq.rate, 440.0, 0.5f, 256);
    juce::MidiBuffer midi;
    // The mode flips with every block and the quality moves on every second one, so each quality
    // gets one block in each mode: blocks 0 and 1 use quality 0, blocks 2 and 3 quality 1, blocks
    // 4 and 5 quality 2. Nothing is prepared in between.
    for (int i = 0; i < 200; ++i)
    {
        eq.set ("eq_mode", (float) (i & 1));
        eq.proc->setLinearQuality ((i / 2) % 3);
        auto x = b;
        // Block 50 is even and runs in zero latency, so the NaN meets that mode in the left
        // channel. Block 51 is linear with quality 1 and gets the infinity in the right channel.
        if (i == 50)
            x.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
        if (i == 51)
            x.setSample (1, 10, std::numeric_limits<float>::infinity());
        eq.proc->processBlock (x, midi);
        // The check goes on for the 148 blocks after the infinity, so a bad value that stayed in
        // some filter state would show up later.
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < 256; ++s)
                ASSERT_TRUE (std::isfinite (x.getSample (c, s))) << i;
    }
    // A NaN in linear mode leaves no trace: the output after it is the clean signal.
    Eq clean (48000.0, 256), dirty (48000.0, 256);
    for (auto* e : { &clean, &dirty })
    {
        e->band (1, 0, 1000.0f, 6.0f, 1.0f);
        linear (*e, 0);
    }
    auto x = sine (48000.0, 440.0, 0.5f, 48000);
    auto y = x;
    y.setSample (0, 1000, std::numeric_limits<float>::quiet_NaN());
    // The clean input gets a zero at the place of the NaN. Equal outputs therefore mean that the
    // NaN was treated as one silent sample.
    x.setSample (0, 1000, 0.0f);
    clean.run (x);
    dirty.run (y);
    for (int i = 0; i < 48000; ++i)
        ASSERT_EQ (x.getSample (0, i), y.getSample (0, i)) << i;
}

TEST (EqLinearMode, DynamicBandRedesignsTheKernelsAndReadsOut)
{
    // Threshold -24, tone at -12: the 6 dB range is reached; the kernels follow the detector.
    for (int q : { 0, 1 })
    {
        // The precision quality runs at 8 kHz to keep its latency, and with it the render, short.
        Eq eq (q == 0 ? 48000.0 : 8000.0, 512);
        // The static gain is 0 dB, so the whole cut measured below comes from the dynamics.
        eq.band (2, 0, 1000.0f, 0.0f, 1.0f);
        eq.set ("band2_dynamic", 1);
        eq.set ("band2_dyn_range", 6);
        eq.set ("band2_dyn_threshold", -24);
        eq.set ("band2_dyn_auto", 0);
        linear (eq, q);
        const int L = eq.proc->getLatencySamples();
        const float amp = std::pow (10.0f, -12.0f / 20.0f);
        // Two seconds follow the latency and the last quarter of a second is measured, when the
        // gain has had time to settle.
        const int n = L + (int) (2.0 * eq.rate);
        auto b = sine (eq.rate, 1000.0, amp, n);
        eq.run (b);
        const int len = (int) (eq.rate / 4);
        EXPECT_NEAR (db (toneAmplitude (b.getReadPointer (0), n - len, len, eq.rate, 1000.0) / amp), -6.0, 0.2) << "q" << q;
        // Index 1 is band 2, since the readouts count from 0. The readout is positive where the
        // measured level falls: 6 for a cut of 6 dB.
        EXPECT_NEAR (eq.proc->getEngine().dynamicReadouts[1].load(), 6.0f, 0.1f) << "q" << q;
        // Steady gain: no further designs once the gain holds within 0.001 dB.
        juce::AudioBuffer<float> more = sine (eq.rate, 1000.0, amp, 4096);
        eq.run (more);
        EXPECT_FALSE (eq.proc->getEngine().isRedesignRequested()) << "q" << q;
    }
}

TEST (EqLinearMode, ParameterChangeDuringADesignReachesTheNextDesign)
{
    Eq eq (48000.0, 128);
    eq.band (1, 0, 1000.0f, 6.0f, 1.0f);
    linear (eq, 0);
    juce::AudioBuffer<float> b (2, 256);
    b.clear();
    eq.run (b); // the first design is under way (it takes 21 control ticks)
    // An assertion that stops the test: with the design already finished, the change below would
    // no longer fall into a running one and the result would prove nothing.
    ASSERT_TRUE (eq.proc->getEngine().getStandardEngine()->isDesigning());
    // The new gain has the opposite sign, so a change that got lost would measure +6 dB and miss
    // the expected -6 by far.
    eq.set ("band1_gain", -6.0f);
    const int n = 5120 + 48000;
    auto s = sine (eq.rate, 1000.0, 0.25f, n);
    eq.run (s);
    EXPECT_FALSE (eq.proc->getEngine().isLinearSettling());
    EXPECT_NEAR (db (toneAmplitude (s.getReadPointer (0), n - 24000, 24000, eq.rate, 1000.0) / 0.25), -6.0, 0.1);
}
