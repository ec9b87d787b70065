// The two-slot DSP host: crossfade tables and style changes, mix and bypass ramps,
// chunking, channel handling, input guarding, meters and reset.
#include "EngineTestUtil.h"
#include "PlateEngine.h"
#include "ReverbProcessor.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using dsp_engines::RawReverbValues;
using dsp_engines::ReverbMeterFrame;
using dsp_engines::ReverbProcessor;

namespace {

// Drives the two-slot reverb host with repeatable noise and compares the result with untouched
// input, with engines run directly or with a second host. Signals built with the same scale start
// out identical, so one is processed in place while its twin stays as the reference. A host
// carries its fade, ramps and engine tails from call to call, so the order and lengths of the runs
// within a test are part of what it checks. Many sample positions assume 48 kHz, where a style
// fade lasts 2400 samples and a mix or bypass ramp 960.
struct Stereo
{
    std::vector<float> l, r;
    explicit Stereo (int n, float seedScale = 1.0f) : l ((size_t) n), r ((size_t) n)
    {
        // The fixed seed gives the same samples in each instance, and a shorter signal equals the
        // start of a longer one. Unsigned overflow wraps, which the generator relies on.
        uint32_t s = 12345;
        for (int i = 0; i < n; ++i)
        {
            s = s * 1664525u + 1013904223u;
            // The upper 24 bits fit a float exactly and map to -1 up to just below 1 before
            // scaling: 0 gives -1, 8388608 gives 0 and 16777215 gives about 0.9999999.
            l[(size_t) i] = seedScale * ((float) (s >> 8) / 8388608.0f - 1.0f);
            s = s * 1664525u + 1013904223u;
            r[(size_t) i] = seedScale * ((float) (s >> 8) / 8388608.0f - 1.0f);
        }
    }
    float* ch[2];
    float* const* channels()
    {
        ch[0] = l.data();
        ch[1] = r.data();
        return ch;
    }
};

// Overwrites the signal with the host's output. A negative n means everything from the offset to
// the end: 4096 samples with from at 6 leave 4090. The caller keeps from + n inside the buffers.
void run (ReverbProcessor& p, Stereo& s, const RawReverbValues& v, bool bypassed = false, int from = 0, int n = -1)
{
    if (n < 0)
        n = (int) s.l.size() - from;
    float* ch[2] = { s.l.data() + from, s.r.data() + from };
    p.process (ch, 2, n, v, bypassed);
}

// Mix defaults to 100 so that a test hears the engine alone unless it asks for dry signal. Fields
// not set here keep the defaults of RawReverbValues.
RawReverbValues values (float category = 0, float mode = 0, float mix = 100)
{
    RawReverbValues v;
    v.category = category;
    v.mode = mode;
    v.mix = mix;
    return v;
}

} // namespace

TEST (ReverbHostDsp, CrossfadeTablesAreEqualPowerAndEndExactly)
{
    for (double rate : { 44100.0, 48000.0, 96000.0, 3000.0 })
    {
        ReverbProcessor p;
        p.prepare (rate, 512);
        // 50 ms truncated to whole samples: 2205, 2400, 4800 and 150 for the four rates. The lower
        // bound of 2 leaves room for a distinct first and last gain.
        const int expected = std::max ((int) (0.05 * rate), 2);
        ASSERT_EQ (p.getFadeLength(), expected) << rate;
        const auto& out = p.getFadeOutGains();
        const auto& in = p.getFadeInGains();
        for (int i = 0; i < expected; ++i)
            ASSERT_NEAR ((double) out[(size_t) i] * out[(size_t) i] + (double) in[(size_t) i] * in[(size_t) i], 1.0, 1e-6) << i;
        // The ends are compared exactly, not within a tolerance: the last fade sample is already
        // the new engine alone, so dropping the old one after it causes no step.
        EXPECT_EQ (out.back(), 0.0f);
        EXPECT_EQ (in.front(), 0.0f);
        EXPECT_EQ (out.front(), 1.0f);
        EXPECT_EQ (in.back(), 1.0f);
    }
}

TEST (ReverbHostDsp, StyleChangeCrossfadesBetweenSlotsThenResetsTheOldEngine)
{
    ReverbProcessor p;
    p.prepare (48000.0, 512);
    Stereo s (48000);
    run (p, s, values (0, 0), false, 0, 4800);
    EXPECT_EQ (p.getActiveSlot(), 0);
    EXPECT_FALSE (p.isFading()); // the first block adopts the style without a fade

    // Modern Silk to Classic Steel: the family's engine in the other slot fades in over 2400 samples.
    run (p, s, values (0, 1), false, 4800, 1000);
    EXPECT_TRUE (p.isFading());
    EXPECT_EQ (p.getActiveSlot(), 1);
    EXPECT_EQ (p.getActiveMode(), 1);

    // A change during the fade waits for the fade to end.
    run (p, s, values (2, 0), false, 5800, 1000);
    EXPECT_EQ (p.getActiveCategory(), 0);
    // 1000 + 1000 + 400 makes 2400. The waiting style is not taken up within this call, because no
    // samples are left after the fade, so mode 1 is still active below.
    run (p, s, values (2, 0), false, 6800, 400); // fade ends exactly here (2400 samples)
    EXPECT_FALSE (p.isFading());
    EXPECT_EQ (p.getActiveMode(), 1);

    // The faded-out engine was reset: silence in gives silence out.
    auto* old = dynamic_cast<dsp_engines::PlateEngine*> (p.engine (0, 0));
    // The cast gives null if that slot holds another engine class, so this must stop the test
    // before the pointer is used.
    ASSERT_NE (old, nullptr);
    EXPECT_EQ (old->activeNetwork(), -1);

    // The next call has samples to process and starts the delayed change. It returns to slot 0,
    // the one just vacated, which is why the old engine has to be cleared by then.
    run (p, s, values (2, 0), false, 7200, 512);
    EXPECT_TRUE (p.isFading());
    EXPECT_EQ (p.getActiveCategory(), 2);
    EXPECT_EQ (p.getActiveSlot(), 0);
}

TEST (ReverbHostDsp, CrossfadeOutputIsTheGainWeightedSumOfBothEngines)
{
    // Reproduce the host's crossfade with two engines driven directly, within a family
    // (two slots of one engine class) and across families.
    struct Change
    {
        int fromCategory, fromMode, toCategory, toMode;
    };
    // The first change stays within category 0 and the other three cross categories.
    for (const auto& c : { Change { 0, 0, 0, 1 }, Change { 0, 1, 2, 2 }, Change { 1, 0, 3, 1 }, Change { 2, 0, 1, 1 } })
    {
        // The reference engines get the same rate and block size as the host, and sanitised
        // values, so that the outputs can be compared bit for bit.
        ReverbProcessor p;
        p.prepare (48000.0, 256);
        auto a = ReverbProcessor::createEngine (c.fromCategory);
        auto b = ReverbProcessor::createEngine (c.toCategory);
        a->prepare (48000.0, 256);
        b->prepare (48000.0, 256);
        const auto from = ReverbProcessor::sanitise (values ((float) c.fromCategory, (float) c.fromMode));
        const auto to = ReverbProcessor::sanitise (values ((float) c.toCategory, (float) c.toMode));

        // The host overwrites s, so the reference engines read the identical noise from in.
        Stereo s (6000), in (6000);
        run (p, s, values ((float) c.fromCategory, (float) c.fromMode), false, 0, 1000);
        run (p, s, values ((float) c.toCategory, (float) c.toMode), false, 1000, 5000);

        std::vector<float> al (6000), ar (6000), bl (6000), br (6000);
        for (int pos = 0; pos < 1000; pos += 256)
        {
            const int n = std::min (256, 1000 - pos);
            a->process (in.l.data() + pos, in.r.data() + pos, al.data() + pos, ar.data() + pos, n, from);
        }
        // Splits the blocks where the fade ends: nine blocks of 256 cover 2304 samples, one of 96
        // completes the 2400, and blocks of 256 follow. The old engine is fed only up to that
        // point, while the new one starts from its fresh state at sample 1000.
        for (int pos = 1000; pos < 6000;)
        {
            const int fadeLeft = 2400 - (pos - 1000);
            int n = std::min (256, 6000 - pos);
            if (fadeLeft > 0)
                n = std::min (n, fadeLeft);
            if (fadeLeft > 0)
                a->process (in.l.data() + pos, in.r.data() + pos, al.data() + pos, ar.data() + pos, n, from);
            b->process (in.l.data() + pos, in.r.data() + pos, bl.data() + pos, br.data() + pos, n, to);
            pos += n;
        }
        const auto& gout = p.getFadeOutGains();
        const auto& gin = p.getFadeInGains();
        for (int i = 1000; i < 6000; ++i)
        {
            const int k = i - 1000;
            // At mix 100 no dry signal enters the sum. From k = 2400 on, the new engine must stand
            // alone.
            const float expected = k < 2400 ? bl[(size_t) i] * gin[(size_t) k] + al[(size_t) i] * gout[(size_t) k] : bl[(size_t) i];
            ASSERT_EQ (s.l[(size_t) i], expected) << c.fromCategory << "->" << c.toCategory << " at " << i;
        }
        EXPECT_FALSE (p.isFading());
    }
}

TEST (ReverbHostDsp, MixEndsAreExactAndChangesMoveWithin20ms)
{
    // mix 0: bit-exact dry; mix 100: exactly the engine's output.
    ReverbProcessor p;
    p.prepare (48000.0, 512);
    Stereo s (8192), dry (8192);
    // Equality from sample 0 also requires the first block to take its mix at once; a ramp from
    // another value would show at the start.
    run (p, s, values (0, 0, 0));
    EXPECT_EQ (s.l, dry.l);
    EXPECT_EQ (s.r, dry.r);

    ReverbProcessor q;
    q.prepare (48000.0, 512);
    dsp_engines::PlateEngine e;
    e.prepare (48000.0, 512);
    Stereo w (4096), in (4096);
    run (q, w, values (0, 0, 100));
    std::vector<float> el (4096), er (4096);
    const auto rec = ReverbProcessor::sanitise (values (0, 0, 100));
    for (int pos = 0; pos < 4096; pos += 512)
        e.process (in.l.data() + pos, in.r.data() + pos, el.data() + pos, er.data() + pos, 512, rec);
    EXPECT_EQ (w.l, el);
    EXPECT_EQ (w.r, er);

    // 0 -> 100 %: after 960 samples the output is the pure wet signal of the same engine.
    ReverbProcessor m;
    // With a maximum block of 4096, the runs of 1000 and 3096 samples need no splitting and match
    // the two direct engine calls below.
    m.prepare (48000.0, 4096);
    dsp_engines::PlateEngine e2;
    e2.prepare (48000.0, 4096);
    Stereo a (4096), inA (4096);
    run (m, a, values (0, 0, 0), false, 0, 1000);
    run (m, a, values (0, 0, 100), false, 1000, 3096);
    std::vector<float> wl (4096), wr (4096);
    // The reference runs at mix 100 even where the host is at 0. The match therefore depends on
    // the engine ignoring the mix and running on while it is inaudible.
    e2.process (inA.l.data(), inA.r.data(), wl.data(), wr.data(), 1000, rec);
    e2.process (inA.l.data() + 1000, inA.r.data() + 1000, wl.data() + 1000, wr.data() + 1000, 3096, rec);
    // 20 ms at 48 kHz is 960 samples, counted from the change at 1000.
    for (int i = 1000 + 960; i < 4096; ++i)
        ASSERT_EQ (a.l[(size_t) i], wl[(size_t) i]) << i;
    // Half way the gains are near cos/sin of 45 degrees: neither end.
    EXPECT_NE (a.l[1480], wl[1480]);
    EXPECT_NE (a.l[1480], inA.l[1480]);
}

TEST (ReverbHostDsp, BypassRampsToExactDryIn20msAndBack)
{
    ReverbProcessor p;
    p.prepare (48000.0, 512);
    Stereo s (10000), dry (10000);
    run (p, s, values(), false, 0, 2000);
    run (p, s, values(), true, 2000, 4000);
    for (int i = 2000 + 961; i < 6000; ++i)
        ASSERT_EQ (s.l[(size_t) i], dry.l[(size_t) i]) << i;
    // 400 samples in, the ramp is not yet finished, so some processed sound must remain.
    EXPECT_NE (s.l[2000 + 400], dry.l[2000 + 400]);
    run (p, s, values(), false, 6000, 4000);
    // Engines ran on while bypassed: the processed sound returns at once, no longer dry.
    EXPECT_NE (s.l[6000 + 500], dry.l[6000 + 500]);
    int exactDry = 0;
    for (int i = 6000 + 961; i < 10000; ++i)
        exactDry += s.l[(size_t) i] == dry.l[(size_t) i];
    // A processed sample may happen to equal the dry one, so a few matches among the 3039 samples
    // are tolerated.
    EXPECT_LT (exactDry, 10);
}

TEST (ReverbHostDsp, LongBlocksEqualSeparateChunkedCalls)
{
    // Category 0 keeps the second style within the family, and category 2 moves to another one.
    for (int category : { 0, 2 })
    {
        ReverbProcessor whole, parts;
        whole.prepare (48000.0, 512);
        parts.prepare (48000.0, 512);
        Stereo a (4096), b (4096);
        // One block of 4096 against 8 x 512, then again across a style change (chunks follow the fade).
        run (whole, a, values (0, 0, 70), false, 0, 4096);
        // Both hosts take their own first output as input here, so a difference in the first pass
        // would carry on into this one. The fade of 2400 samples ends 352 samples into the fifth
        // block of 512.
        run (whole, a, values ((float) category, 1, 70), false, 0, 4096);
        for (int pos = 0; pos < 4096; pos += 512)
            run (parts, b, values (0, 0, 70), false, pos, 512);
        for (int pos = 0; pos < 4096; pos += 512)
            run (parts, b, values ((float) category, 1, 70), false, pos, 512);
        EXPECT_EQ (a.l, b.l) << category;
        EXPECT_EQ (a.r, b.r) << category;
    }
}

TEST (ReverbHostDsp, MonoBuffersAndNonFiniteInput)
{
    // One channel: the engines get it on both inputs and the channel receives (L + R) / 2.
    ReverbProcessor p;
    p.prepare (48000.0, 512);
    std::vector<float> mono (2048, 0.25f), copy = mono;
    float* ch[1] = { mono.data() };
    // The block is four times the prepared size, so this covers splitting with one channel too. At
    // mix 0 the result is (0.25 + 0.25) / 2, which is exactly 0.25.
    p.process (ch, 1, 2048, values (0, 0, 0), false);
    EXPECT_EQ (mono, copy);

    // NaN and infinite samples reach neither the engines nor the dry path.
    ReverbProcessor a, b;
    a.prepare (48000.0, 512);
    b.prepare (48000.0, 512);
    Stereo clean (4096), dirty (4096);
    // The three positions fall in different blocks of 512. The clean signal holds 0 there, so
    // equal outputs mean that a bad sample counts as silence and leaves its neighbours and the
    // right channel alone.
    for (int i : { 10, 700, 3000 })
    {
        clean.l[(size_t) i] = 0.0f;
        dirty.l[(size_t) i] = i == 700 ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
    }
    // Mix 50 lets both the dry and the engine path reach the output. A NaN left in it would fail
    // the comparison, as NaN equals nothing.
    run (a, clean, values (0, 0, 50));
    run (b, dirty, values (0, 0, 50));
    EXPECT_EQ (clean.l, dirty.l);
    EXPECT_EQ (clean.r, dirty.r);
}

TEST (ReverbHostDsp, RawValuesAreSanitised)
{
    RawReverbValues v;
    v.category = 7.0f;
    v.mode = 2.5f; // halves to even: 2
    v.decay = std::numeric_limits<float>::quiet_NaN();
    v.mix = 150.0f;
    v.low_cut = 1.0f;
    const auto p = ReverbProcessor::sanitise (v);
    EXPECT_EQ (p.category, 3);
    EXPECT_EQ (p.mode, 2);
    // NaN cannot be clamped to a range end, so it is replaced by 2.5, whereas the out-of-range
    // values around it go to the nearest limit.
    EXPECT_EQ (p.decay, 2.5f);
    EXPECT_EQ (p.mix, 100.0f);
    EXPECT_EQ (p.low_cut, 10.0f);
    v.mode = 1.5f;
    v.category = -3.0f;
    EXPECT_EQ (ReverbProcessor::sanitise (v).mode, 2);
    EXPECT_EQ (ReverbProcessor::sanitise (v).category, 0);
    // This case separates the rounding rules: rounding halves up would give 1. The 1.5 above,
    // which gives 2, rules out truncation.
    v.mode = 0.5f;
    EXPECT_EQ (ReverbProcessor::sanitise (v).mode, 0);
}

TEST (ReverbHostDsp, UnpreparedOrEmptyBlocksPassThrough)
{
    ReverbProcessor p;
    Stereo s (256), copy (256);
    run (p, s, values());
    EXPECT_EQ (s.l, copy.l);
    p.prepare (48000.0, 256);
    float* ch[2] = { s.l.data(), s.r.data() };
    // No samples, then no channels: neither call may touch the buffer, even on a prepared host.
    p.process (ch, 2, 0, values(), false);
    p.process (ch, 0, 256, values(), false);
    EXPECT_EQ (s.l, copy.l);
}

TEST (ReverbHostDsp, MetersOnlyWhileEnabledAndNeverStale)
{
    ReverbProcessor p;
    p.prepare (48000.0, 512);
    Stereo s (8192);
    ReverbMeterFrame f;
    run (p, s, values (0, 0, 50));
    EXPECT_FALSE (p.popFrame (f)); // no editor: no frames

    p.metersEnabled = true;
    Stereo t (4096, 0.5f);
    // 4096 samples make eight blocks of 512 with one frame each. Frames queued during the earlier
    // run with meters off would raise the count.
    run (p, t, values (0, 0, 50));
    int frames = 0;
    while (p.popFrame (f))
    {
        ++frames;
        EXPECT_NEAR (f.duration, 512.0 / 48000.0, 1e-12);
        EXPECT_GT (f.dryRms, 0.2f);
        EXPECT_LT (f.dryRms, 0.35f); // uniform noise of peak 0.5: RMS 0.289
        EXPECT_LE (f.peak, 0.5f);
        EXPECT_GE (f.correlation, -1.0f);
        EXPECT_LE (f.correlation, 1.0f);
        float bands = 0.0f;
        for (float b : f.dry)
            bands += b * b;
        EXPECT_GT (bands, 0.0f);
    }
    EXPECT_EQ (frames, 8);

    // A full ring drops new frames (127 usable slots); discarding empties it.
    Stereo longRun (512 * 200);
    run (p, longRun, values (0, 0, 50));
    frames = 0;
    while (p.popFrame (f))
        ++frames;
    EXPECT_EQ (frames, 127);
    run (p, t, values (0, 0, 50));
    p.discardFrames();
    EXPECT_FALSE (p.popFrame (f));
}

TEST (ReverbHostDsp, ResetRequestRestartsWithoutAFade)
{
    ReverbProcessor p;
    p.prepare (48000.0, 512);
    Stereo s (4096);
    run (p, s, values (0, 0), false, 0, 1024);
    run (p, s, values (0, 1), false, 1024, 512);
    EXPECT_TRUE (p.isFading());
    p.resetRequested = true;
    // The fade is only 512 samples old, and without the request category 2 would have to wait for
    // its end. The request drops the fade, adopts the style directly and returns to slot 0;
    // process clears the flag itself.
    run (p, s, values (2, 0), false, 1536, 512);
    EXPECT_FALSE (p.resetRequested.load());
    EXPECT_FALSE (p.isFading());
    EXPECT_EQ (p.getActiveCategory(), 2);
    EXPECT_EQ (p.getActiveSlot(), 0);
}

TEST (ReverbHostDsp, LowSampleRates)
{
    // The host keeps a usable positive rate for its own ramps; the engines run at 48 kHz below 8 kHz.
    ReverbProcessor p;
    p.prepare (4000.0, 64);
    EXPECT_EQ (p.getSampleRate(), 4000.0);
    // 50 ms at 4000 Hz: the fade length follows the host's rate and not the engines' 48 kHz.
    EXPECT_EQ (p.getFadeLength(), 200);
    EXPECT_EQ (dynamic_cast<dsp_engines::PlateEngine*> (p.engine (0, 0))->silk().sampleRate, 48000.0);
    ReverbProcessor q;
    // NaN fails every ordered comparison, so a plain lower limit might let it through; it must
    // become 48 kHz.
    q.prepare (std::numeric_limits<double>::quiet_NaN(), 64);
    EXPECT_EQ (q.getSampleRate(), 48000.0);
    Stereo s (1000);
    run (q, s, values());
    for (float x : s.l)
        ASSERT_TRUE (std::isfinite (x));
}
