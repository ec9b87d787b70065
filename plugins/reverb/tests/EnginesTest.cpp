// Room, hall and chamber engines: their tables (line lengths, seeded diffusers), decay
// against the setting, fixed predelay, stability, silence and the corners of every value.
#include "ChamberEngine.h"
#include "EngineTestUtil.h"
#include "HallBlocks.h"
#include "HallEngine.h"
#include "PlateEngine.h"
#include "RoomEngine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <memory>

using dsp_engines::ReverbParameters;
using namespace reverb_test;

namespace {

// The factory returns an engine that is not yet prepared, so each test chooses the rate and block
// size before processing.
struct EngineKind
{
    const char* name;
    int category;
    std::function<std::unique_ptr<dsp_engines::ReverbEngine>()> make;
};

// The order matters: the tables in the decay and equivalent-mode tests pick an engine by its
// position here, so a kind of 2 means the hall. New engines belong at the end.
const EngineKind kinds[] = {
    { "plate", 0, [] { return std::make_unique<dsp_engines::PlateEngine>(); } },
    { "room", 1, [] { return std::make_unique<dsp_engines::RoomEngine>(); } },
    { "hall", 2, [] { return std::make_unique<dsp_engines::HallEngine>(); } },
    { "chamber", 3, [] { return std::make_unique<dsp_engines::ChamberEngine>(); } },
};

// Returns the concrete type rather than the base class, so that tests can read the line tables
// through accessors such as concert() and field().
template <typename E>
std::unique_ptr<E> prepared (double rate = 48000.0)
{
    auto e = std::make_unique<E>();
    e->prepare (rate, 512);
    return e;
}

// Everything but the category and mode stays at the record's defaults, which the expected line
// lengths below depend on where a test sets no size.
ReverbParameters styled (int category, int mode)
{
    ReverbParameters p;
    p.category = category;
    p.mode = mode;
    return p;
}

} // namespace

TEST (HallBlocks, ScatteringForms)
{
    // The pair is a cosine and a sine. At angle 0 the plain form must return its input exactly.
    tovel_hall::Scattering identity { 1.0f, 0.0f };
    float v[16], w[16];
    for (int i = 0; i < 16; ++i)
        v[i] = w[i] = (float) (i + 1);
    identity.process (v, false);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (v[i], w[i]);
    identity.process (w, true);
    for (int i = 0; i < 16; ++i)
    {
        // The reflecting form at angle 0 only flips signs, at the indices with an odd number of
        // set bits: 7 (0111) is negated, 3 (0011) is not.
        const bool negated = i == 1 || i == 2 || i == 4 || i == 7 || i == 8 || i == 11 || i == 13 || i == 14;
        EXPECT_EQ (w[i], negated ? -(float) (i + 1) : (float) (i + 1)) << i;
    }

    // At 45 degrees sixteen equal inputs gather in the first output. Their energy is 16 and must
    // be kept, so that output is 4 and the others are 0.
    tovel_hall::Scattering half { 0.70710677f, 0.70710677f };
    float ones[16];
    std::fill (ones, ones + 16, 1.0f);
    half.process (ones, false);
    EXPECT_NEAR (ones[0], 4.0f, 1e-5f);
    for (int i = 1; i < 16; ++i)
        EXPECT_NEAR (ones[i], 0.0f, 1e-5f);

    for (bool reflect : { false, true })
    {
        // Any angle has to keep the sum of squares, with or without reflection, since a gain here
        // would be repeated on each pass through a feedback loop. The tolerance is relative
        // because the inputs are summed in float.
        tovel_hall::Scattering any { std::cos (0.3f), std::sin (0.3f) };
        float x[16];
        double before = 0.0, after = 0.0;
        for (int i = 0; i < 16; ++i)
        {
            x[i] = std::sin (1.7f * i) + 0.1f * i;
            before += x[i] * x[i];
        }
        any.process (x, reflect);
        for (float y : x)
            after += y * y;
        EXPECT_NEAR (after, before, before * 1e-5);
    }
}

TEST (HallBlocks, SeededDiffuserTables)
{
    struct Row
    {
        uint32_t seed;
        float stageMs;
        float lengths[16];
        const char* signs;
    };
    // Each row fixes the lengths in samples and the signs of the first stage for one seed. The
    // stage time bounds the lengths: 3.7 ms at 48 kHz is 177.6 samples and the longest line is
    // 171.
    const Row rows[] = {
        { 1911686571u, 3.7f, { 2, 59, 113, 171, 46, 102, 161, 38, 91, 150, 29, 83, 135, 15, 69, 129 }, "----+-+----+++--" },
        { 1631038505u, 5.1f, { 2, 81, 162, 239, 68, 150, 220, 49, 134, 204, 36, 115, 194, 21, 101, 178 }, "---+-+-----+++--" },
        { 900502129u, 7.0f, { 8, 118, 225, 326, 92, 195, 298, 72, 184, 286, 52, 160, 261, 25, 140, 236 }, "-++--+++-+-+--+-" },
    };
    for (const auto& r : rows)
    {
        auto d = std::make_unique<tovel_hall::Diffuser>();
        // Only the first stage time differs between rows; the other five fill the argument and are
        // not checked in this loop.
        const float stages[6] = { r.stageMs, 5.9f, 9.3f, 14.9f, 23.1f, 36.7f };
        d->prepare (48000.0, r.seed, stages);
        for (int m = 0; m < 16; ++m)
        {
            EXPECT_EQ (d->lengths[0][m], r.lengths[m]) << r.seed << " line " << m;
            EXPECT_EQ (d->signs[0][m], r.signs[m] == '+' ? 1.0f : -1.0f) << r.seed << " line " << m;
            // The capacity leaves room for 2.5 times the length plus 8 samples, cut to a whole
            // number: a line of 171 gives 435.5, so 435.
            EXPECT_EQ (d->lines[0][m].maximumDelay, std::max (1, (int) (r.lengths[m] * 2.5f + 8.0f)));
        }
    }
    auto d = std::make_unique<tovel_hall::Diffuser>();
    const float concert[6] = { 3.7f, 5.9f, 9.3f, 14.9f, 23.1f, 36.7f };
    d->prepare (48000.0, 1911686571u, concert);
    // The last stage is checked too, so that a change reaching only the later stages is caught.
    // Its 36.7 ms are 1761.6 samples, above the longest length of 1701.
    const float stage5[16] = { 1701, 477, 1046, 1571, 413, 924, 1500, 312, 842, 1339, 139, 720, 1273, 39, 641, 1154 };
    for (int m = 0; m < 16; ++m)
        EXPECT_EQ (d->lengths[5][m], stage5[m]) << m;
}

TEST (HallEngine, LineLengthsAndFixedPredelay)
{
    const float concert[16] = { 1429, 2203, 1667, 2903, 1879, 3253, 2081, 2477, 1559, 2683, 1787, 3089, 2357, 3469, 1999, 3691 };
    const float cathedral[16] = { 2909, 4211, 3571, 5059, 3911, 6211, 4517, 6971, 3251, 5471, 3821, 7517, 4933, 8291, 5801, 9049 };
    auto e = prepared<dsp_engines::HallEngine>();
    auto p = styled (2, 0);
    p.size = 100.0f;
    // The parameters reach the engine only through process, so a short run must come before the
    // lengths are read.
    impulseResponse (*e, p, 64);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (e->concert().lineLength[i], concert[i]) << i;
    auto g = prepared<dsp_engines::HallEngine>(); // a fresh engine: no glide from size 100
    p.mode = 2;
    p.size = 40.0f;
    impulseResponse (*g, p, 64);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (g->cathedralField().lineLength[i], cathedral[i]) << i;
    auto f = prepared<dsp_engines::HallEngine>();
    p.size = 100.0f;
    impulseResponse (*f, p, 64);
    // The cathedral table holds the lengths at size 40. Size 100 scales them by 1.6 and rounds to
    // whole samples: 2909 becomes 4654.4, so 4654.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (f->cathedralField().lineLength[i], std::round (cathedral[i] * 1.6f)) << i;

    // predelay 0 still delays by 2 ms: with early_diff below 100 the first output is at 96.
    for (int mode : { 0, 2 })
    {
        auto h = prepared<dsp_engines::HallEngine>();
        auto q = styled (2, mode);
        q.predelay = 0.0f;
        q.early_diff = 50.0f;
        const auto ir = impulseResponse (*h, q, 400);
        // 2 ms at 48 kHz is 96 samples. Zeros up to 95 and a value at 96 pin the delay from both
        // sides, so it can be neither shorter nor longer.
        for (int i = 0; i < 96; ++i)
            ASSERT_EQ (ir.left[(size_t) i], 0.0f) << i;
        EXPECT_NE (ir.left[96], 0.0f) << mode;
    }
}

TEST (RoomAndChamber, LateLineLengths)
{
    const float studio[16] = { 398, 466, 542, 629, 715, 802, 898, 1003, 1118, 1234, 1349, 1474, 1589, 1723, 1838, 1982 };
    auto r = prepared<dsp_engines::RoomEngine>();
    impulseResponse (*r, styled (1, 0), 64);
    for (int j = 0; j < 16; ++j)
        EXPECT_EQ (r->field().lateBase[j], studio[j]) << j;
    auto live = prepared<dsp_engines::RoomEngine>();
    impulseResponse (*live, styled (1, 2), 64); // any non-zero mode is Live Room
    EXPECT_EQ (live->style(), 1);
    EXPECT_EQ (live->field().lateBase[0], 658.0f);
    EXPECT_EQ (live->field().lateBase[15], 3134.0f);

    auto c = prepared<dsp_engines::ChamberEngine>();
    impulseResponse (*c, styled (3, 2), 64); // mode 2 is Velvet
    // Modes 0 and 2 of the chamber share style 0, which the equivalent-mode test below also checks
    // by sound.
    EXPECT_EQ (c->style(), 0);
    EXPECT_EQ (c->field().lateBase[0].current, 926.0f);
    EXPECT_EQ (c->field().lateBase[11].current, 3221.0f);
    auto stone = prepared<dsp_engines::ChamberEngine>();
    impulseResponse (*stone, styled (3, 1), 64);
    EXPECT_EQ (stone->field().lateBase[0].current, 658.0f);
    EXPECT_EQ (stone->field().lateBase[11].current, 4238.0f);
    // The longest Stone line must fit its buffer with 4 samples to spare; a longer table entry
    // needs a larger buffer as well.
    EXPECT_LE (4238 + 4, stone->field().late[11].maximumDelay);
}

TEST (Engines, DecayTimeFollowsTheSetting)
{
    struct Row
    {
        int kind, mode;
        float decay;
    };
    // The first number is a position in kinds, the second the mode and the third the decay in
    // seconds.
    const Row rows[] = { { 1, 0, 1.0f }, { 1, 1, 2.0f }, { 2, 0, 2.0f }, { 2, 2, 4.0f }, { 3, 0, 2.0f }, { 3, 1, 1.5f } };
    for (const auto& r : rows)
    {
        auto e = kinds[r.kind].make();
        e->prepare (48000.0, 512);
        // Flat damping and no modulation make all frequencies decay alike, so that one broadband
        // figure can be held against the setting.
        auto p = flatParameters (kinds[r.kind].category, r.mode, r.decay);
        // At 60 dB per decay time, 1.6 times the decay covers about 96 dB. The -35 dB point then
        // lies far from the cut end, which would otherwise bend the backward integral.
        const auto ir = impulseResponse (*e, p, (int) (48000 * r.decay * 1.6));
        ASSERT_TRUE (allFinite (ir));
        const double t = t30 (ir, 48000.0);
        std::printf ("%s mode %d decay %.2f s: T30 %.3f s\n", kinds[r.kind].name, r.mode, r.decay, t);
        // The allowance is 5 percent, so 2 s may measure 1.9 to 2.1 s. The 0 and -1 that t30
        // returns for an unusable response fail here too.
        EXPECT_NEAR (t, r.decay, r.decay * 0.05) << kinds[r.kind].name << " mode " << r.mode << " decay " << r.decay << " measured " << t;
    }
}

TEST (Engines, SilenceAfterResetAndEquivalentModes)
{
    for (const auto& k : kinds)
    {
        auto e = k.make();
        e->prepare (48000.0, 512);
        // Fills the delay lines and filters first; without this run the reset would have nothing
        // to clear and the test would prove little.
        impulseResponse (*e, styled (k.category, 0), 3000);
        e->reset();
        std::vector<float> z (3000, 0.0f), l (3000), r (3000);
        e->process (z.data(), z.data(), l.data(), r.data(), 3000, styled (k.category, 0));
        // Compared with exact zero, not a small limit, so that even a faint remnant in any line or
        // filter shows.
        for (int i = 0; i < 3000; ++i)
            ASSERT_TRUE (l[(size_t) i] == 0.0f && r[(size_t) i] == 0.0f) << k.name << " " << i;
    }
    struct Same
    {
        int kind, a, b;
    };
    // Each entry names an engine and two modes that must sound identical, such as modes 0 and 1 of
    // the hall. Separate engines are used so that neither run starts with the other's tail.
    for (const auto& s : { Same { 2, 0, 1 }, Same { 1, 1, 2 }, Same { 3, 0, 2 }, Same { 0, 0, 2 } })
    {
        auto e1 = kinds[s.kind].make(), e2 = kinds[s.kind].make();
        e1->prepare (48000.0, 512);
        e2->prepare (48000.0, 512);
        const auto x = impulseResponse (*e1, styled (kinds[s.kind].category, s.a), 6000);
        const auto y = impulseResponse (*e2, styled (kinds[s.kind].category, s.b), 6000);
        EXPECT_EQ (x.left, y.left) << kinds[s.kind].name;
    }
}

TEST (Engines, LongRunsDoNotGrow)
{
    for (const auto& k : kinds)
        for (int mode : { 0, 1, 2 })
        {
            auto e = k.make();
            e->prepare (48000.0, 512);
            auto p = styled (k.category, mode);
            // Long decay, raised bass and full, fast modulation bring the feedback closest to
            // growing.
            p.decay = 20.0f;
            p.bass_mult = 4.0f;
            p.high_shelf = 0.0f;
            p.mod_depth = 100.0f;
            p.mod_rate = 10.0f;
            std::vector<float> in (512), l (512), r (512);
            uint32_t seed = 7;
            double first = 0.0, last = 0.0;
            // Eight seconds make 750 blocks. Noise enters during the first 10, about 0.1 s, and
            // the rest is tail.
            const int blocks = 48000 * 8 / 512;
            for (int b = 0; b < blocks; ++b)
            {
                for (auto& x : in)
                {
                    // The unsigned product wraps by definition, so the noise is the same on each
                    // run. The upper 24 bits fit a float exactly and are scaled to -1 up to just
                    // under 1.
                    seed = seed * 1664525u + 1013904223u;
                    x = b < 10 ? (float) (seed >> 8) / 8388608.0f - 1.0f : 0.0f;
                }
                e->process (in.data(), in.data(), l.data(), r.data(), 512, p);
                double en = 0.0;
                for (int i = 0; i < 512; ++i)
                {
                    ASSERT_TRUE (std::isfinite (l[(size_t) i]) && std::isfinite (r[(size_t) i])) << k.name;
                    en += (double) l[(size_t) i] * l[(size_t) i] + (double) r[(size_t) i] * r[(size_t) i];
                }
                // Both windows are 20 blocks long, so their sums compare directly. The first
                // starts at block 20, after the input has stopped; the last covers blocks 730 to
                // 749.
                if (b >= 20 && b < 40)
                    first += en;
                if (b >= blocks - 20)
                    last += en;
            }
            EXPECT_LT (last, first) << k.name << " mode " << mode;
            EXPECT_GT (last, 0.0) << k.name << " mode " << mode; // a 20 s tail is still ringing
        }
}

// Every extreme of every value at several rates, with sweeps between the extremes:
// finite output, and (under the address sanitizer) no read or write outside a buffer.
TEST (Engines, CornerTableStaysFiniteAndInBounds)
{
    // The two limit tables and the member pointers below are parallel: entry i must describe the
    // same value in all three, and a new value also needs the count of 14 raised.
    const float lo[14] = { 0.2f, 0, 1000, -24, 100, 0.25f, 0, 0, 0, 0, 0.1f, 0, 10, 1000 };
    const float hi[14] = { 20, 250, 20000, 0, 10000, 4, 100, 100, 100, 100, 10, 100, 1500, 20000 };
    float ReverbParameters::*fields[14] = { &ReverbParameters::decay, &ReverbParameters::predelay,
                                            &ReverbParameters::high_freq, &ReverbParameters::high_shelf,
                                            &ReverbParameters::bass_freq, &ReverbParameters::bass_mult,
                                            &ReverbParameters::size, &ReverbParameters::attack,
                                            &ReverbParameters::early_diff, &ReverbParameters::late_diff,
                                            &ReverbParameters::mod_rate, &ReverbParameters::mod_depth,
                                            &ReverbParameters::low_cut, &ReverbParameters::high_cut };
    ReverbParameters allLo, allHi;
    for (int i = 0; i < 14; ++i)
    {
        allLo.*fields[i] = lo[i];
        allHi.*fields[i] = hi[i];
    }
    std::vector<ReverbParameters> corners { allLo, allHi };
    // Five bad values for each of 14 fields, plus the two plain extremes, make 72 corners. For
    // decay the first two are -999.8 and 200.
    for (int i = 0; i < 14; ++i)
        for (float v : { lo[i] - 1000.0f, hi[i] * 10.0f, std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() })
        {
            // The other values sit at their high ends for odd fields and at their low ends for
            // even ones, so bad values are met in both surroundings.
            ReverbParameters p = (i % 2) ? allHi : allLo;
            p.*fields[i] = v;
            corners.push_back (p);
        }

    std::vector<float> noise (1024 + 512); // left from 0, right from 512, 4 blocks of 256 stepping by 128
    uint32_t seed = 3;
    for (auto& x : noise)
    {
        seed = seed * 1664525u + 1013904223u;
        x = (float) (seed >> 8) / 8388608.0f - 1.0f;
    }
    for (const auto& k : kinds)
    {
        if (k.category == 0)
            continue; // the plate has its own corner table
        for (double rate : { 8000.0, 44100.0, 192000.0 })
            for (int mode : { 0, 1, 2 })
            {
                // One engine runs through all corners at a rate and mode without a reset. Should a
                // NaN get into its state, the later blocks would show it as well.
                auto e = k.make();
                e->prepare (rate, 256);
                std::vector<float> l (256), r (256);
                for (size_t c = 0; c < corners.size(); ++c)
                    for (int b = 0; b < 4; ++b)
                    {
                        // Blocks 0 and 2 use the corner, 1 and 3 jump to a plain extreme. Corner
                        // 0, all low, thus alternates with all high, and corner 1 the other way
                        // round.
                        auto q = (b & 1) ? (c % 2 ? allLo : allHi) : corners[c];
                        q.mode = mode;
                        // The highest sample read is 512 + 384 + 255 = 1151, inside the 1536 of
                        // noise. More blocks or a larger step need this checked again.
                        e->process (noise.data() + b * 128, noise.data() + 512 + b * 128, l.data(), r.data(), 256, q);
                        for (int i = 0; i < 256; ++i)
                            ASSERT_TRUE (std::isfinite (l[(size_t) i]) && std::isfinite (r[(size_t) i]))
                                << k.name << " rate " << rate << " mode " << mode << " corner " << c;
                    }
            }
    }
}

// The room's sixteen line sines are rotated through a piece from an exact start: against the
// exact angle sum at the same stepped phase, at the slowest and fastest modulation and the
// lowest and highest rates, across many pieces and the wrap at 2 pi. The float results may
// differ by a rounding at most, the double sine hardly at all.
TEST (OffsetSines, RotationThroughAPieceStaysOnTheExactSines)
{
    constexpr double twoPi = 6.283185307179586;
    for (double step : { twoPi * 0.1 / 192000.0, twoPi * 10.0 / 8000.0, twoPi * 0.5 / 48000.0 })
    {
        dsp_engines::OffsetSines<16> sines;
        sines.setOffsets (2.399963);
        // Starting at 5.9, shortly below 2 pi, brings an early wrap: at 0.5 Hz and 48 kHz it comes
        // after about 5855 samples.
        double phase = 5.9, worstSine = 0.0;
        float worst = 0.0f;
        for (int piece = 0; piece < 3000; ++piece)
        {
            // Each piece starts again from the exact phase, so rounding from the rotation can
            // build up over 32 samples at most.
            sines.start (phase, step);
            for (int j = 0; j < 32; ++j)
            {
                float rotated[16], exact[16];
                // Read before next() moves on: the rotated values and the phase must belong to the
                // same sample, and both advance together at the end of the loop.
                sines.current (rotated);
                sines.at (phase, exact);
                worstSine = std::max (worstSine, std::abs (sines.sine - std::sin (phase)));
                for (int k = 0; k < 16; ++k)
                    worst = std::max (worst, std::abs (rotated[k] - exact[k]));
                sines.next();
                phase += step;
                // Only the test's phase is wrapped here. The rotation carries on through the
                // piece, and must still agree because the sine repeats after 2 pi.
                if (phase > twoPi)
                    phase -= twoPi;
            }
        }
        EXPECT_LT (worstSine, 1e-13) << "step " << step;
        // The limit lies just above 2^-23, the spacing of floats at 1.
        EXPECT_LE (worst, 1.2e-7f) << "step " << step;
    }
}
