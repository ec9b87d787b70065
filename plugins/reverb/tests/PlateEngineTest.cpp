// The plate engine measured from impulse responses, its sanitising and ramps, and a
// corner table that runs every extreme setting (under the address sanitizer in CI), and the
// engine against a sample-by-sample reference of its network with exact LFO sines.
#include "ControlRamps.h"
#include "EngineTestUtil.h"
#include "PlateEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

using dsp_engines::PlateEngine;
using dsp_engines::ReverbParameters;
using namespace reverb_test;

namespace {

// Both sit at namespace scope with static storage, so the captureless lambdas in the sanitising
// table can use them and still convert to plain function pointers.
constexpr float qnan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Hands out a fresh engine on each call, so two runs that are to be compared share no tail, ramp
// position or LFO phase. Where one test runs an engine twice, the carried-over state is the thing
// under test.
std::unique_ptr<PlateEngine> preparedPlate (double rate = 48000.0, int block = 512)
{
    auto e = std::make_unique<PlateEngine>();
    e->prepare (rate, block);
    return e;
}

// Compares with exact float equality, with no tolerance. Vectors of different length count as
// different, and so does a NaN anywhere, since NaN is unequal even to itself.
bool sameResponse (const Response& a, const Response& b)
{
    return a.left == b.left && a.right == b.right;
}

} // namespace

TEST (PlateEngine, DecayTimeFollowsSettingForBothNetworks)
{
    struct Row
    {
        int mode;
        float decay;
    };
    const Row rows[] = { { 0, 2.0f }, { 0, 0.8f }, { 0, 5.0f }, { 1, 2.0f }, { 1, 0.8f }, { 1, 5.0f } };
    for (const auto& r : rows)
    {
        auto e = preparedPlate();
        // The render lasts 1.6 times the decay setting, so the measured slope has enough tail at
        // each setting: 2 s gives 48000 * 2 * 1.6 = 153600 samples.
        const auto ir = impulseResponse (*e, flatParameters (0, r.mode, r.decay), (int) (48000 * r.decay * 1.6));
        // Stops here on a non-finite sample, because a decay time fitted to such a response would
        // mean nothing.
        ASSERT_TRUE (allFinite (ir));
        const double t = t30 (ir, 48000.0);
        std::printf ("plate mode %d decay %.2f s: T30 %.3f s\n", r.mode, r.decay, t);
        // The tolerance scales with the setting: 5 % allows 0.1 s either way at 2 s, but 0.04 s at
        // 0.8 s.
        EXPECT_NEAR (t, r.decay, r.decay * 0.05) << "mode " << r.mode << " decay " << r.decay;
    }
}

TEST (PlateEngine, DampingShortensHighsAndBassMultiplierLengthensLows)
{
    for (int mode : { 0, 1 })
    {
        auto flat = flatParameters (0, mode, 2.0f);
        // The dark record is a copy of the flat one with a single field changed, so a difference
        // between the two responses can come from high_shelf alone.
        auto dark = flat;
        dark.high_shelf = -24.0f;
        auto e1 = preparedPlate(), e2 = preparedPlate();
        const auto a = impulseResponse (*e1, flat, 96000);
        const auto b = impulseResponse (*e2, dark, 96000);
        EXPECT_LT (t30 (b, 48000.0), t30 (a, 48000.0) * 0.95) << mode;
        EXPECT_LT (energy (b, 48000), energy (a, 48000)) << mode;
    }
}

TEST (PlateEngine, StereoTailFromOneInputIsWideAndBalanced)
{
    for (int mode : { 0, 1 })
    {
        auto e = preparedPlate();
        const auto ir = impulseResponse (*e, flatParameters (0, mode, 2.0f), 48000, 512, true, false);
        // Pairs the left channel with a silent one of equal length, so the stereo energy helper
        // yields the energy of that side alone. The next line does the same for the right.
        const double l = energy ({ ir.left, std::vector<float> (ir.left.size()) }, 4800);
        const double r = energy ({ std::vector<float> (ir.right.size()), ir.right }, 4800);
        // The two checks together bound the balance from both ends: neither side may hold less
        // than 0.3 of the other's energy.
        EXPECT_GT (r, l * 0.3) << mode;
        EXPECT_GT (l, r * 0.3) << mode;
        // The absolute value matters: a tail whose sides are inverted copies of each other is as
        // tightly bound as a mono one, and would give a correlation near -1.
        EXPECT_LT (std::abs (correlation (ir, 4800, 48000)), 0.5) << mode;
    }
}

TEST (PlateEngine, PredelayShiftsTheResponseByExactlyItsSamples)
{
    for (int mode : { 0, 1 })
        for (float ms : { 10.0f, 125.0f, 250.0f })
        {
            auto a = preparedPlate(), b = preparedPlate();
            auto p = flatParameters (0, mode, 1.0f);
            const auto dry = impulseResponse (*a, p, 30000);
            // Changed after the first render, so both runs use the same record apart from the
            // predelay.
            p.predelay = ms;
            const auto late = impulseResponse (*b, p, 30000);
            // At 48 samples per millisecond the three settings give shifts of 480, 6000 and 12000
            // samples.
            const int shift = (int) std::lround (ms * 48.0);
            // Exact zero is required up to the shift: no early leakage is allowed past the
            // predelay line, not even at rounding level.
            for (int i = 0; i < shift; ++i)
                ASSERT_EQ (late.left[(size_t) i], 0.0f) << i;
            // Stops where the late response runs out of samples. At 250 ms that leaves 30000 -
            // 12000 = 18000 pairs to compare.
            for (int i = 0; i + shift < 30000; ++i)
            {
                ASSERT_NEAR (late.left[(size_t) (i + shift)], dry.left[(size_t) i], 1e-7f) << mode << " " << ms << " " << i;
                ASSERT_NEAR (late.right[(size_t) (i + shift)], dry.right[(size_t) i], 1e-7f);
            }
        }
}

TEST (PlateEngine, RecordValuesAreSanitisedAsTheEngineFallbacks)
{
    struct Row
    {
        const char* what;
        void (*bad) (ReverbParameters&);
        void (*good) (ReverbParameters&);
    };
    // Each row sets one field to an unusable value and names the value it must act like. Finite
    // numbers out of range go to the nearest limit, as 50 to 20 for decay, while NaN and
    // infinities go to the fallback: an infinite shelf becomes -18 and is not clamped to an end of
    // its range. Unknown modes become 0.
    const Row rows[] = {
        { "NaN decay", [] (ReverbParameters& p) { p.decay = qnan; }, [] (ReverbParameters& p) { p.decay = 2.39f; } },
        { "decay 50", [] (ReverbParameters& p) { p.decay = 50.0f; }, [] (ReverbParameters& p) { p.decay = 20.0f; } },
        { "size 150", [] (ReverbParameters& p) { p.size = 150.0f; }, [] (ReverbParameters& p) { p.size = 100.0f; } },
        { "low cut 5", [] (ReverbParameters& p) { p.low_cut = 5.0f; }, [] (ReverbParameters& p) { p.low_cut = 10.0f; } },
        { "inf shelf", [] (ReverbParameters& p) { p.high_shelf = inf; }, [] (ReverbParameters& p) { p.high_shelf = -18.0f; } },
        { "-inf rate", [] (ReverbParameters& p) { p.mod_rate = -inf; }, [] (ReverbParameters& p) { p.mod_rate = 0.8f; } },
        { "mix ignored", [] (ReverbParameters& p) { p.mix = 0.0f; }, [] (ReverbParameters& p) { p.mix = 100.0f; } },
        { "category ignored", [] (ReverbParameters& p) { p.category = 3; }, [] (ReverbParameters& p) { p.category = 0; } },
        { "mode 2 is Modern Silk", [] (ReverbParameters& p) { p.mode = 2; }, [] (ReverbParameters& p) { p.mode = 0; } },
        { "mode -7 is Modern Silk", [] (ReverbParameters& p) { p.mode = -7; }, [] (ReverbParameters& p) { p.mode = 0; } },
    };
    for (const auto& r : rows)
    {
        // Both records start from the same defaults, so after the two setters they differ at most
        // in the field of the row.
        ReverbParameters a, b;
        r.bad (a);
        r.good (b);
        auto e1 = preparedPlate(), e2 = preparedPlate();
        EXPECT_TRUE (sameResponse (impulseResponse (*e1, a, 9000), impulseResponse (*e2, b, 9000))) << r.what;
    }
}

TEST (PlateEngine, UnusableSampleRatesRunAt48k)
{
    auto reference = preparedPlate (48000.0);
    const auto ir = impulseResponse (*reference, ReverbParameters {}, 6000);
    // Infinity belongs in the list because a plain lower-bound test would let it through, and NaN
    // because its comparisons are false in either direction.
    for (double rate : { 0.0, 4000.0, 7999.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        auto e = preparedPlate (rate);
        EXPECT_EQ (e->silk().sampleRate, 48000.0) << rate;
        // Checks the sound as well as the stored rate: delay lengths and filter coefficients must
        // come out as in an engine prepared at 48000 to match sample for sample.
        EXPECT_TRUE (sameResponse (impulseResponse (*e, ReverbParameters {}, 6000), ir)) << rate;
    }
}

TEST (PlateEngine, NonFiniteInputIsSilence)
{
    for (int mode : { 0, 1 })
    {
        ReverbParameters p;
        p.mode = mode;
        auto a = preparedPlate(), b = preparedPlate();
        std::vector<float> in (4000, 0.0f), bad (4000, 0.0f), l (4000), r (4000), l2 (4000), r2 (4000);
        // The same impulse goes into both buffers, so a tail is already running when the bad
        // samples arrive. The clean buffer holds 0 at 100, 200 and 300, so equal outputs mean that
        // each bad sample was taken as 0 and left nothing behind in the network.
        in[0] = bad[0] = 1.0f;
        bad[100] = qnan;
        bad[200] = inf;
        bad[300] = -inf;
        // One call carries 4000 samples although the engine was prepared with a block of 512, so
        // process has to cope with calls longer than that.
        a->process (in.data(), in.data(), l.data(), r.data(), 4000, p);
        b->process (bad.data(), bad.data(), l2.data(), r2.data(), 4000, p);
        EXPECT_EQ (l, l2);
        EXPECT_EQ (r, r2);
    }
}

TEST (PlateEngine, SwitchingNetworkStartsTheNewOneFromSilence)
{
    auto e = preparedPlate();
    ReverbParameters steel;
    steel.mode = 1;
    ReverbParameters silk;
    silk.mode = 0;
    // Puts a tail into the steel network first. Without it the silent run after the switch back
    // would prove nothing.
    impulseResponse (*e, steel, 4000);
    EXPECT_EQ (e->activeNetwork(), 1);
    impulseResponse (*e, silk, 4000);
    EXPECT_EQ (e->activeNetwork(), 0);
    std::vector<float> zero (2000, 0.0f), l (2000), r (2000);
    // Returning to steel with silent input: a sample left over in its lines from the first run
    // would show up as a non-zero output.
    e->process (zero.data(), zero.data(), l.data(), r.data(), 2000, steel);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ (l[(size_t) i], 0.0f) << i;

    // reset() leaves no tail either.
    impulseResponse (*e, steel, 4000);
    // The mode stays at steel from the impulse to the silent run, so no network switch clears the
    // lines here and the silence has to come from reset itself.
    e->reset();
    e->process (zero.data(), zero.data(), l.data(), r.data(), 2000, steel);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ (r[(size_t) i], 0.0f) << i;
}

TEST (PlateEngine, CoefficientLaws)
{
    // Flat damping: no shelves; bass multiplier 1 with any cut gives the +1.5 dB bass shelf.
    float v[14] = { 2, 0, 6000, 0, 300, 1, 100, 0, 100, 100, 0.5f, 20, 20, 10000 };
    tovel_plate::PlateLaws flat;
    flat.compute (v, 48000.0);
    EXPECT_EQ (flat.g1, 0.0f);
    EXPECT_EQ (flat.g2, 0.0f);
    EXPECT_EQ (flat.times.low, flat.times.mid);
    EXPECT_EQ (flat.times.high, flat.times.mid);
    // The array follows the order of the ramp values, the same as the field table of the corner
    // test: 0 is decay, 3 is high_shelf, 5 is bass_mult, 6 is size and 9 is late_diff.
    v[3] = -6.0f;
    tovel_plate::PlateLaws cut;
    cut.compute (v, 48000.0);
    // 1.5 dB as an amplitude factor is about 1.1885, so g1 is about 0.1885.
    EXPECT_NEAR (cut.g1, std::pow (10.0, 1.5 / 20.0) - 1.0, 1e-6);
    // The exponent has half the size of the one for the decay time below. With -6 the factor is
    // about 0.7305, so g2 is about -0.2695, and 0.7305 squared gives the 0.534 by which the high
    // decay time shrinks.
    EXPECT_NEAR (cut.g2, std::pow (10.0, -6.0 / 44.0) - 1.0, 1e-6);
    // The mid decay is 2 s, so the highs get about 2 * 0.534 = 1.07 s.
    EXPECT_NEAR (cut.times.high, 2.0 * std::pow (10.0, -6.0 / 22.0), 1e-9);

    // Late diffusion 0: tank allpass gains +-0.03 / +-0.02 at 0.55 x S of their table lengths.
    auto e = preparedPlate();
    ReverbParameters p;
    p.late_diff = 0.0f;
    p.size = 0.0f;
    // The run is there for its side effect: the network works out its coefficients while
    // processing. A fresh engine takes its first record without a glide, so 64 samples are enough
    // to see the final values.
    impulseResponse (*e, p, 64);
    const auto& silk = e->silk();
    EXPECT_FLOAT_EQ (silk.tankAllpass[0][0].g, -0.03f);
    EXPECT_FLOAT_EQ (silk.tankAllpass[0][1].g, 0.02f);
    EXPECT_FLOAT_EQ (silk.tankAllpass[2][1].g, -0.02f);
    // The factor 0.55 appears twice, once for size 0 and once for late diffusion 0: 9.7 ms shrinks
    // to about 2.934 ms, or 140.8 samples, rounded to 141. The plain delay in the next check is
    // scaled by size alone and comes to 1423 samples.
    EXPECT_EQ (silk.tankAllpass[0][0].segment.damping.nominal, std::round (9.7 * 0.001 * 0.55 * 0.55 * 48000.0));
    EXPECT_EQ (silk.tankDelay[2][0].damping.nominal, std::round (53.9 * 0.001 * 0.55 * 48000.0));

    // Classic Steel at size 0: S0 is 22.715 ms; at size 100 1.1 x; diffusers 0.24 x with gain 0.1.
    auto s = preparedPlate();
    // The record still carries size 0 and late_diff 0 from the silk half above, and the steel
    // lengths below depend on that size.
    p.mode = 1;
    p.early_diff = 0.0f;
    p.attack = 0.0f;
    impulseResponse (*s, p, 64);
    // 22.715 ms is the table length of 41.3 ms times 0.55, which gives 1090.3 samples, rounded to
    // 1090.
    EXPECT_EQ (s->steel().tankDelay[0].damping.nominal, std::round (0.022715 * 48000.0));
    EXPECT_FLOAT_EQ (s->steel().diffusers[0][5].g, 0.1f);
    EXPECT_EQ (s->steel().diffusers[0][5].segment.damping.nominal, std::round (9.71 * 0.001 * 0.24 * 48000.0));
    // A new engine is needed because the previous one has primed ramps: a changed size would glide
    // there, and 64 samples would end long before it arrived.
    auto big = preparedPlate();
    p.size = 100.0f;
    impulseResponse (*big, p, 64);
    // 41.3 ms times 1.1 is 45.43 ms, or 2180.6 samples, rounded to 2181.
    EXPECT_EQ (big->steel().tankDelay[0].damping.nominal, std::round (41.3 * 0.001 * 1.1 * 48000.0));
}

TEST (ControlRamps, GlidesLandExactlyAndRestartFromWhereTheyStand)
{
    dsp_engines::ControlRamps ramps (PlateEngine::fallbacks);
    // The length counts calls of advance, one per sample. 2400 steps are 50 ms at 48 kHz.
    ramps.setLength (2400);
    ReverbParameters p;
    ramps.take (p); // unprimed: snaps
    ramps.advance();
    EXPECT_EQ (ramps.values[6], 100.0f);

    p.size = 0.0f;
    ramps.take (p);
    for (int i = 0; i < 1199; ++i)
        ramps.advance();
    const float half = ramps.values[6];
    // After 1199 of 2400 steps from 100 to 0 the value is about 50.04. The tolerance covers the
    // step still to go and the rounding of repeated float additions.
    EXPECT_NEAR (half, 50.0f, 0.1f);
    ramps.advance();
    for (int i = 1200; i < 2400; ++i)
        ramps.advance();
    // Exact equality means the glide has to finish on the target itself, since a sum of 2400
    // rounded increments need not reach it.
    EXPECT_EQ (ramps.values[6], 0.0f); // exactly on the last step
    ramps.advance();
    EXPECT_EQ (ramps.values[6], 0.0f);

    // A second change in mid-glide: a fresh full-length glide from the value reached.
    p.size = 100.0f;
    ramps.take (p);
    for (int i = 0; i < 1200; ++i)
        ramps.advance();
    const float reached = ramps.values[6];
    p.size = 20.0f;
    ramps.take (p);
    // The count starts again at the full length and does not go on from the 1200 steps left of the
    // interrupted glide.
    EXPECT_EQ (ramps.ramp (6).remaining, 2400);
    // The value reached is about 50, so the new increment is about (20 - 50) / 2400 = -0.0125 per
    // step.
    EXPECT_NEAR (ramps.ramp (6).increment, (20.0f - reached) / 2400.0f, 1e-6f);

    // Below float resolution: no new glide.
    const int before = ramps.ramp (6).remaining;
    ReverbParameters q = p;
    q.size = std::nextafter (20.0f, 21.0f);
    ramps.take (q);
    EXPECT_EQ (ramps.ramp (6).remaining, before);

    // Unprimed again: everything jumps.
    ramps.unprime();
    // decay changes while the ramps are unprimed, so take has to place it at 9 at once, leaving no
    // steps to run.
    p.decay = 9.0f;
    ramps.take (p);
    ramps.advance();
    EXPECT_EQ (ramps.values[0], 9.0f);
    EXPECT_EQ (ramps.ramp (0).remaining, 0);
}

TEST (PlateEngine, EmptyCallStillPrimesTheRamps)
{
    auto e = preparedPlate();
    ReverbParameters p;
    // Null buffers are allowed here because there are no samples to touch. The record must still
    // be taken as the starting point of later glides.
    e->process (nullptr, nullptr, nullptr, nullptr, 0, p);
    EXPECT_TRUE (e->controls().isPrimed());
    p.decay = 10.0f;
    std::vector<float> z (16, 0.0f), l (16), r (16);
    // Had the empty call left the ramps unprimed, this record would snap decay to 10 and leave
    // nothing remaining. 16 samples are far too few for the glide to end.
    e->process (z.data(), z.data(), l.data(), r.data(), 16, p);
    EXPECT_EQ (e->controls().ramp (0).target, 10.0f);
    EXPECT_GT (e->controls().ramp (0).remaining, 0); // gliding, not jumped
}

// Every extreme of every value (and their mixtures), at several rates, stays finite and
// inside its buffers; the address sanitizer checks the second half.
TEST (PlateEngine, CornerTableStaysFiniteAndInBounds)
{
    const float lo[14] = { 0.2f, 0, 1000, -24, 100, 0.25f, 0, 0, 0, 0, 0.1f, 0, 10, 1000 };
    const float hi[14] = { 20, 250, 20000, 0, 10000, 4, 100, 100, 100, 100, 10, 100, 1500, 20000 };
    // Pointers to members let one loop set a field by number. Their order must match the two limit
    // tables above, or a limit would land on the wrong field.
    float ReverbParameters::*fields[14] = { &ReverbParameters::decay, &ReverbParameters::predelay,
                                            &ReverbParameters::high_freq, &ReverbParameters::high_shelf,
                                            &ReverbParameters::bass_freq, &ReverbParameters::bass_mult,
                                            &ReverbParameters::size, &ReverbParameters::attack,
                                            &ReverbParameters::early_diff, &ReverbParameters::late_diff,
                                            &ReverbParameters::mod_rate, &ReverbParameters::mod_depth,
                                            &ReverbParameters::low_cut, &ReverbParameters::high_cut };
    std::vector<ReverbParameters> corners;
    ReverbParameters allLo, allHi;
    for (int i = 0; i < 14; ++i)
    {
        allLo.*fields[i] = lo[i];
        allHi.*fields[i] = hi[i];
        // Five values per field: one below the range, one at ten times the upper limit, and the
        // three non-finite ones. For high_shelf the second stays at its limit, since ten times 0
        // is 0. With the two full extremes added after the loop, this makes 14 * 5 + 2 = 72
        // corners.
        for (float v : { lo[i] - 1000.0f, hi[i] * 10.0f, qnan, inf, -inf })
        {
            // allHi is still being filled at this point, so the corners of field i hold fields 0
            // to i - 1 at their upper limits and the later fields at their defaults.
            ReverbParameters p = allHi;
            p.*fields[i] = v;
            corners.push_back (p);
        }
    }
    corners.push_back (allLo);
    corners.push_back (allHi);


    std::vector<float> noiseL (1024), noiseR (1024);
    uint32_t seed = 1;
    for (size_t i = 0; i < noiseL.size(); ++i)
    {
        // The unsigned product wraps at 32 bits by definition, so the noise is the same on each
        // run and a failing corner can be repeated.
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly. Divided by 2 to the 23rd they span 0 to just
        // under 2, and the subtraction centres them on 0.
        noiseL[i] = (float) (seed >> 8) / 8388608.0f - 1.0f;
        noiseR[i] = -noiseL[i];
    }

    for (double rate : { 8000.0, 44100.0, 192000.0 })
        for (int mode : { 0, 1 })
        {
            // One engine runs the whole list of corners for its rate and mode, so a value that
            // upsets the network state can still show up in a later corner.
            auto e = preparedPlate (rate, 256);
            std::vector<float> l (256), r (256);
            for (size_t c = 0; c < corners.size(); ++c)
            {
                auto p = corners[c];
                p.mode = mode;
                // Alternate with the opposite extreme so the ramps sweep the whole range.
                for (int b = 0; b < 4; ++b)
                {
                    // Blocks 0 and 2 run the corner itself. Blocks 1 and 3 run allLo when the
                    // corner index is odd and allHi when it is even.
                    const auto& use = (b & 1) ? (c % 2 ? allLo : allHi) : p;
                    auto q = use;
                    // allLo and allHi carry a mode of their own. The copy gets the mode of the
                    // loop, so each block stays on the same network and the ramps and tail run on
                    // without a switch.
                    q.mode = mode;
                    e->process (noiseL.data() + b * 256, noiseR.data() + b * 256, l.data(), r.data(), 256, q);
                    for (int i = 0; i < 256; ++i)
                        ASSERT_TRUE (std::isfinite (l[(size_t) i]) && std::isfinite (r[(size_t) i]))
                            << "rate " << rate << " mode " << mode << " corner " << c;
                }
            }
        }
}

namespace {

// Both plate networks' input, sample by sample: predelay, input high- and low-pass, diffusers.
template <typename Field>
void inputSection (Field& f, float (&d)[2])
{
    // Overwrites d with the diffused pair. The template fits both networks because their field
    // types share these member names.
    for (int c = 0; c < 2; ++c)
    {
        // The write has to come before the read: the other way round, the same read distance would
        // reach a sample one step older.
        f.predelay[c].write (d[c]);
        float x = f.predelay[c].read (f.predelaySamples);
        x = tovel_plate::highPass (x, f.inputHighPass[c].g, f.inputHighPass[c].s);
        x = tovel_plate::lowPass (x, f.inputLowPass[c].g, f.inputLowPass[c].s);
        for (auto& a : f.diffusers[c])
            x = a.process (x);
        d[c] = x;
    }
}

// Modern Silk sample by sample as its signal flow reads: the scalar building blocks, an exact
// sine per LFO and sample, coefficients from the network's own update every 32 samples. The
// engine runs pieces of lanes with rotated sines; it must stay this network.
struct SilkReference
{
    tovel_plate::Field f;
    dsp_engines::ControlRamps ramps { PlateEngine::fallbacks };
    // The start phases, like the factors in process, have to agree with those of the engine, or
    // the modulated delays drift apart and the comparison fails.
    double phase[8] = { 0.0, 1.31, 2.51, 4.09, 0.71, 2.09, 3.61, 5.33 };
    int counter = 0;

    SilkReference()
    {
        f.allocate (48000.0);
        f.reset();
        // The glide length has to equal that of the engine at this rate. Otherwise the two would
        // agree while settings rest and part at the first change.
        ramps.setLength (2400);
    }

    void process (const float* inL, const float* inR, float* outL, float* outR, int n, const ReverbParameters& p)
    {
        static constexpr double lfoFactor[8] = { 0.83, 1.07, 0.67, 1.31, 0.93, 1.17, 0.73, 1.43 };
        static constexpr float tapFraction[2][8] = { { 0.071f, 0.066f, 0.35f, 0.44f, 0.29f, 0.37f, 0.17f, 0.23f },
                                                     { 0.41f, 0.67f, 0.29f, 0.53f, 0.31f, 0.59f, 0.71f, 0.47f } };
        static constexpr float tapLeft[2][8] = { { 1, 1, 1, 1, -1, -1, 1, 1 }, { 1, 1, -1, -1, 1, 1, -1, -1 } };
        static constexpr float tapRight[2][8] = { { 1, 1, -1, -1, 1, 1, 1, 1 }, { 1, 1, 1, 1, -1, -1, -1, -1 } };
        ramps.take (p);
        for (int i = 0; i < n; ++i)
        {
            ramps.advance();
            // The counter lives across calls, so coefficients refresh at samples 0, 32, 64 of the
            // whole run, wherever the blocks begin. After a first block of 37 samples the next one
            // starts with the counter at 5. The ramps advance first, so the update sees the values
            // of this very sample.
            if (counter == 0)
                f.update (ramps.values);
            counter = (counter + 1) & 31;
            float d[2] = { inL[i], inR[i] };
            inputSection (f, d);
            float a[8], b[8];
            for (int k = 0; k < 8; ++k)
            {
                // Both outputs of the eight lines are read before anything is written, so the
                // feedback below works on one consistent moment.
                a[k] = f.tankDelay[k][0].readDamped();
                b[k] = f.tankDelay[k][1].readDamped();
            }
            for (int k = 0; k < 8; ++k)
            {
                float sum = 0.0f;
                // Mixes the eight outputs with a Hadamard matrix: the sign is negative when k and
                // j share an odd number of set bits. For k = 3 and j = 5 they share one bit,
                // giving minus; for k = 3 and j = 3 they share two, giving plus. The factor after
                // the loop is 1 / sqrt(8), which makes the mix keep the energy of its input.
                for (int j = 0; j < 8; ++j)
                    sum += (__builtin_popcount (k & j) & 1 ? -1.0f : 1.0f) * b[j];
                const float ck = sum * 0.35355339f;
                // The phase moves before the sine is taken, so the first sample uses the start
                // phase plus one step. A step is far below a full turn, so one subtraction is
                // enough to wrap it.
                phase[k] += tovel_plate::twoPi * f.rate * lfoFactor[k] / f.sampleRate;
                if (phase[k] >= tovel_plate::twoPi)
                    phase[k] -= tovel_plate::twoPi;
                const float m = (float) std::sin (phase[k]) * f.depthSamples;
                // Even lines take the left input and odd lines the right. The mixed outputs of the
                // second delays feed the first ones, and the first feed the second, which closes
                // the loop. The second allpass swings the opposite way at 0.71 of the depth.
                f.tankDelay[k][0].write (f.tankAllpass[k][0].process (0.5f * d[k & 1] + ck, m));
                f.tankDelay[k][1].write (f.tankAllpass[k][1].process (a[k], -0.71f * m));
            }
            float sum[2] = {};
            for (int w = 0; w < 2; ++w)
                for (int k = 0; k < 8; ++k)
                {
                    // Taps are read after the writes of this sample, at a fraction of each line's
                    // length, so they move along with size. Both outputs use the same 16 taps; in
                    // each row the left and right signs agree four times and differ four times, so
                    // their products sum to zero.
                    const float y = 0.4f * f.tankDelay[k][w].tap (tapFraction[w][k]);
                    sum[0] += tapLeft[w][k] * y;
                    sum[1] += tapRight[w][k] * y;
                }
            float* out[2] = { outL, outR };
            for (int c = 0; c < 2; ++c)
            {
                const float t = f.tone[c].process (sum[c]);
                const float h = tovel_plate::highPass (t, f.outputLowCut[c].g, f.outputLowCut[c].s);
                out[c][i] = tovel_plate::lowPass (h, f.outputHighCut[c].g, f.outputHighCut[c].s);
            }
        }
    }
};

// Classic Steel the same way: its figure-eight tank sample by sample with exact sines.
struct SteelReference
{
    tovel_steel::Field f;
    dsp_engines::ControlRamps ramps { PlateEngine::fallbacks };
    double phase[2] = { 0.0, 1.31 };
    int counter = 0;

    SteelReference()
    {
        f.allocate (48000.0);
        f.reset();
        ramps.setLength (2400);
    }

    void process (const float* inL, const float* inR, float* outL, float* outR, int n, const ReverbParameters& p)
    {
        static constexpr double lfoFactor[2] = { 0.83, 1.07 };
        ramps.take (p);
        for (int i = 0; i < n; ++i)
        {
            ramps.advance();
            if (counter == 0)
                f.update (ramps.values);
            counter = (counter + 1) & 31;
            float d[2] = { inL[i], inR[i] };
            inputSection (f, d);
            float y[4];
            for (int k = 0; k < 4; ++k)
                y[k] = f.tankDelay[k].readDamped();
            // Branch b: its allpasses 2b and 2b + 1, fed by the other branch's second line.
            for (int b = 0; b < 2; ++b)
            {
                phase[b] += tovel_plate::twoPi * f.rate * lfoFactor[b] / f.sampleRate;
                if (phase[b] >= tovel_plate::twoPi)
                    phase[b] -= tovel_plate::twoPi;
                const float m = (float) std::sin (phase[b]) * f.depthSamples;
                const int first = 2 * b, other = b == 0 ? 3 : 1;
                f.tankDelay[first].write (f.tankAllpass[first].process (d[b] + y[other], m));
                f.tankDelay[first + 1].write (f.tankAllpass[first + 1].process (y[first], -0.71f * m));
            }
            const tovel_plate::Segment* line[7] = { &f.tankDelay[0], &f.tankDelay[2], &f.tankDelay[0], &f.tankDelay[2],
                                                    &f.tankDelay[1], &f.tankAllpass[3].segment, &f.tankDelay[3] };
            static constexpr float fraction[7] = { 0.071f, 0.066f, 0.317f, 0.419f, 0.237f, 0.613f, 0.733f };
            static constexpr float left[7] = { 1, 1, 1, -1, 1, -1, 1 }, right[7] = { 1, 1, -1, 1, 1, 1, -1 };
            float sum[2] = {};
            for (int t = 0; t < 7; ++t)
            {
                const float v = 0.30237159f * line[t]->tap (fraction[t]);
                sum[0] += left[t] * v;
                sum[1] += right[t] * v;
            }
            float* out[2] = { outL, outR };
            for (int c = 0; c < 2; ++c)
            {
                const float t = f.tone[c].process (sum[c]);
                const float h = tovel_plate::highPass (t, f.outputLowCut[c].g, f.outputLowCut[c].s);
                out[c][i] = tovel_plate::lowPass (h, f.outputHighCut[c].g, f.outputHighCut[c].s);
            }
        }
    }
};

// Seconds of noise with deep, fast modulation and glides of size, decay, damping, predelay and
// modulation, in blocks that split the 32-sample refresh interval unevenly: the engine in the
// given mode against the reference of that network.
template <typename Reference>
void expectEngineMatchesReference (int mode)
{
    auto engine = preparedPlate();
    auto reference = std::make_unique<Reference>();
    // 37 and 32 have no common factor, so over the run block borders fall on each position within
    // the refresh interval. The total is not a multiple of 37 either: the last block has 33
    // samples.
    const int total = 48000 * 3, block = 37;
    std::vector<float> inL ((size_t) total), inR ((size_t) total);
    uint32_t seed = 11;
    for (int i = 0; i < total; ++i)
    {
        // The generator runs once per channel, so left and right get different noise and a mix-up
        // of the sides would be noticed.
        seed = seed * 1664525u + 1013904223u;
        inL[(size_t) i] = 0.3f * ((float) (seed >> 8) / 8388608.0f - 1.0f);
        seed = seed * 1664525u + 1013904223u;
        inR[(size_t) i] = 0.3f * ((float) (seed >> 8) / 8388608.0f - 1.0f);
    }
    std::vector<float> eL ((size_t) total), eR ((size_t) total), rL ((size_t) total), rR ((size_t) total);
    ReverbParameters p;
    p.mode = mode;
    p.mod_depth = 100.0f;
    p.mod_rate = 6.0f;
    p.decay = 3.0f;
    for (int pos = 0; pos < total; pos += block)
    {
        // The window is one block wide, so exactly one block start falls into it: position 48026
        // here and 96015 for the second set of changes.
        if (pos >= 48000 && pos < 48000 + block)
        {
            p.size = 55.0f;
            p.decay = 7.0f;
            p.high_freq = 3500.0f;
            p.bass_mult = 1.8f;
            p.predelay = 60.0f;
            p.mod_rate = 9.5f;
        }
        if (pos >= 96000 && pos < 96000 + block)
        {
            p.late_diff = 40.0f;
            p.early_diff = 30.0f;
            p.attack = 80.0f;
            p.mod_depth = 35.0f;
        }
        const int n = std::min (block, total - pos);
        const size_t o = (size_t) pos;
        // Both sides get the same block length and record, so their glides begin on the same
        // sample.
        engine->process (inL.data() + o, inR.data() + o, eL.data() + o, eR.data() + o, n, p);
        reference->process (inL.data() + o, inR.data() + o, rL.data() + o, rR.data() + o, n, p);
    }
    double worst = 0.0, power = 0.0;
    for (size_t i = 0; i < (size_t) total; ++i)
    {
        worst = std::max ({ worst, (double) std::abs (eL[i] - rL[i]), (double) std::abs (eR[i] - rR[i]) });
        power += (double) rL[i] * rL[i] + (double) rR[i] * rR[i];
    }
    const double rms = std::sqrt (power / (2.0 * total));
    // Guards the relative limit below, which would say little about a network that is almost
    // silent.
    ASSERT_GT (rms, 0.01);
    // The largest single difference must stay 100 dB below the level of the reference: at an rms
    // of 0.05 the limit is 5e-7.
    EXPECT_LT (worst, 1e-5 * rms) << "rms " << rms;
}

} // namespace

TEST (PlateEngine, ModernSilkMatchesASampleBySampleReference)
{
    // The number has to name the network that the reference type models: 0 goes with silk and 1
    // with steel.
    expectEngineMatchesReference<SilkReference> (0);
}

TEST (PlateEngine, ClassicSteelMatchesASampleBySampleReference)
{
    expectEngineMatchesReference<SteelReference> (1);
}

// The LFO sines of the plate and hall tanks are rotated through a piece from an exact start:
// against the exact sine of the same stepped phase, for the fastest and slowest rates, across
// many pieces and the wrap at 2 pi.
TEST (SineLanes, RotationStaysOnTheExactSine)
{
    const double rate = 48000.0;
    // The first lane is the fastest at 14.3 Hz, about 0.00187 radians per sample, and the second
    // the slowest at 0.031 Hz, about 0.000004.
    const double steps[4] = { tovel_plate::twoPi * 10.0 * 1.43 / rate, tovel_plate::twoPi * 0.1 * 0.31 / rate,
                              tovel_plate::twoPi * 2.53 * 1.285 / rate, tovel_plate::twoPi * 7.0 / rate };
    // The last lane starts just below a full turn and passes it on its fourth step, inside the
    // first piece, so the rotation has to carry on smoothly while the stepped phase jumps back.
    double phases[4] = { 0.0, 1.31, 5.33, 6.28 };
    dsp_engines::SineLanes<4> lanes;
    double worst = 0.0;
    for (int piece = 0; piece < 3000; ++piece)
        for (int j = 0; j < 32; ++j)
        {
            for (int k = 0; k < 4; ++k)
            {
                phases[k] += steps[k];
                if (phases[k] >= tovel_plate::twoPi)
                    phases[k] -= tovel_plate::twoPi;
            }
            // The phase has already been stepped, so a piece starts on the sine of its own first
            // sample. The other 31 samples come from rotation, and the exact restart keeps
            // rounding from building up over the 96000 samples.
            if (j == 0)
                lanes.start (phases, steps);
            else
                lanes.rotate();
            for (int k = 0; k < 4; ++k)
                worst = std::max (worst, std::abs (lanes.s[k] - std::sin (phases[k])));
        }
    EXPECT_LT (worst, 1e-13);
}
