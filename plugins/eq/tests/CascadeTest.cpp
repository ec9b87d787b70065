// The block-wise band path: section cascades against the sections run one after another,
// and the whole minimum-phase path unchanged by how the host cuts the audio into blocks.
#include "EqTestUtil.h"
#include "dsp/SvfCascade.h"

#include <cstring>
#include <vector>

using namespace eqtest;

namespace {
std::vector<TptSvf> randomSections (juce::Random& r, int count)
{
    std::vector<TptSvf> s ((size_t) count);
    for (auto& x : s)
    {
        x.sampleRate = 96000.0;
        x.type = r.nextInt (6);
        x.cutoff = 20.0 * std::pow (1000.0, r.nextDouble());
        x.Q = 0.3 + 4.0 * r.nextDouble();
        x.A = std::pow (10.0, (r.nextDouble() * 36.0 - 18.0) / 20.0);
        x.update();
        x.s1 = r.nextDouble() - 0.5; // mid-stream: states carried in from an earlier block
        x.s2 = r.nextDouble() - 0.5;
    }
    return s;
}

std::vector<float> noise (juce::Random& r, int n)
{
    std::vector<float> v ((size_t) n);
    for (auto& x : v)
        x = r.nextFloat() - 0.5f;
    return v;
}

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0);
}

// Each channel through its own sections, sample by sample: what the cascade must equal.
void reference (std::vector<TptSvf>& s, std::vector<float>& x)
{
    for (auto& v : x)
        for (auto& sec : s)
            v = sec.process (v);
}

std::vector<TptSvf*> pointers (std::vector<TptSvf>& s)
{
    std::vector<TptSvf*> p;
    for (auto& x : s)
        p.push_back (&x);
    return p;
}
} // namespace

TEST (EqSectionCascade, EqualsTheSectionsRunOneAfterAnother)
{
    // Counts around the pass sizes (four per pass, pairs of two on wide vectors) and lengths
    // shorter and longer than the ramp-up of the skew and than the runs the wide pass works in.
    const int counts[] = { 1, 2, 3, 4, 5, 6, 7, 9, 13 };
    const int lengths[] = { 0, 1, 2, 3, 5, 7, 8, 33, 128, 300, 1030 };
    for (const bool wide : { true, false })
    {
        svf_cascade::setWideVectors (wide);
        for (int count : counts)
            for (int n : lengths)
            {
                SCOPED_TRACE (testing::Message() << "wide " << wide << " sections " << count << " samples " << n);
                juce::Random r (count * 1000 + n);
                auto ref = randomSections (r, count), got = ref;
                auto refR = randomSections (r, count), gotR = refR;
                auto x = noise (r, n), y = x, xr = noise (r, n), yr = xr;

                // One channel.
                auto single = got;
                auto ySingle = y;
                reference (ref, x);
                auto pSingle = pointers (single);
                svf_cascade::runSingle (pSingle.data(), count, ySingle.data(), n);
                EXPECT_TRUE (sameBits (x, ySingle));
                for (int k = 0; k < count; ++k)
                {
                    EXPECT_EQ (single[(size_t) k].s1, ref[(size_t) k].s1);
                    EXPECT_EQ (single[(size_t) k].s2, ref[(size_t) k].s2);
                }

                // A channel pair with different sections per channel.
                auto pl = pointers (got), pr = pointers (gotR);
                reference (refR, xr);
                svf_cascade::runPair (pl.data(), pr.data(), count, y.data(), yr.data(), n);
                EXPECT_TRUE (sameBits (x, y));
                EXPECT_TRUE (sameBits (xr, yr));
                for (int k = 0; k < count; ++k)
                {
                    EXPECT_EQ (got[(size_t) k].s1, ref[(size_t) k].s1);
                    EXPECT_EQ (gotR[(size_t) k].s2, refR[(size_t) k].s2);
                }
            }
    }
    svf_cascade::setWideVectors (true);
}

TEST (EqMinimumPhase, HostBlockSizesDoNotChangeTheOutput)
{
    // Every placement, cut stages, and dynamic bands (own signal, side chain, upward) whose
    // filters move inside the block: the glide ticks and dynamic updates run on the
    // up-sampled stream, so cutting the same audio into other host blocks (and so into
    // other chunks and filter segments) gives the same output, bit for bit.
    auto setup = [] (Eq& eq) {
        eq.band (1, 0, 120, 5, 1.2f);
        eq.band (2, 3, 60, 0, 1.0f, 3, 1); // 48 dB/oct low cut, left
        eq.band (3, 2, 6000, -4, 0.8f, 0, 2); // high shelf, right
        eq.band (4, 0, 900, 0, 2.0f, 0, 3); // mid bell, dynamic
        eq.band (5, 0, 3000, 0, 1.5f, 0, 4); // side bell, dynamic from the side chain
        eq.band (6, 1, 200, 3, 1.0f); // low shelf, dynamic upward
        eq.band (7, 0, 2500, -3, 3.0f);
        eq.band (8, 4, 15000, 0, 1.0f, 1); // 24 dB/oct high cut
        for (int n : { 4, 5, 6 })
        {
            const auto b = "band" + juce::String (n);
            eq.set (b + "_dynamic", 1);
            eq.set (b + "_dyn_range", 12);
            eq.set (b + "_dyn_threshold", -30);
            eq.set (b + "_dyn_auto", n == 4 ? 1.0f : 0.0f);
        }
        eq.set ("band5_dyn_ext", 1);
        eq.set ("band6_dyn_upward", 1);
        eq.set ("character_mode", 1);
    };
    const int n = 24000;
    juce::Random r (7);
    juce::AudioBuffer<float> input (4, n);
    for (int i = 0; i < n; ++i)
    {
        // Loud and quiet stretches so the dynamics move both ways.
        const float env = (i / 3000) % 2 ? 0.02f : 0.5f;
        for (int c = 0; c < 4; ++c)
            input.setSample (c, i, env * (float) std::sin (2.0 * M_PI * (300.0 + 700.0 * c) * i / 48000.0) + 0.05f * (r.nextFloat() - 0.5f));
    }

    float moved[3] {};
    auto render = [&] (int hostBlock) {
        Eq eq (48000.0, 512);
        EXPECT_TRUE (eq.layout (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo()));
        setup (eq);
        eq.block = hostBlock;
        juce::AudioBuffer<float> b;
        b.makeCopyOf (input);
        eq.run (b);
        for (int k = 0; k < 3; ++k)
            moved[k] = eq.proc->getEngine().getBand (3 + k).getDynamic().getGainChangeDb();
        return b;
    };
    const auto whole = render (512);
    // The dynamic bands are moving when the audio ends (on the quiet stretch: the downward
    // bands release, the upward one boosts).
    for (float g : moved)
        EXPECT_GT (std::abs (g), 0.05f);
    // Not single-sample blocks: the framework's oversampler snaps its states below 1e-8 to
    // zero at the end of every block, which in the first few samples (states still that
    // small) gives one-sample blocks a different start. The input never gets that quiet.
    for (int hostBlock : { 37, 128, 300 })
    {
        const auto cut = render (hostBlock);
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (0, std::memcmp (whole.getReadPointer (c), cut.getReadPointer (c), sizeof (float) * (size_t) n))
                << "host block " << hostBlock << " channel " << c;
    }
}

TEST (EqMinimumPhase, SteadyBlocksEqualTheChunkedPath)
{
    // With nothing gliding and no dynamic filter moving, a block runs in one pass instead of
    // one 128-sample chunk after another. A band that is not in use but keeps gliding holds
    // the other render on the chunked path; it changes no sample, so both must agree bit for
    // bit (cut stages, a left and a right band, character on).
    const int n = 9000;
    juce::Random r (11);
    juce::AudioBuffer<float> input (2, n);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            input.setSample (c, i, 0.4f * (float) std::sin (2.0 * M_PI * (220.0 + 330.0 * c) * i / 48000.0) + 0.1f * (r.nextFloat() - 0.5f));

    auto render = [&] (bool hiddenGlide) {
        Eq eq (48000.0, 512);
        eq.band (1, 0, 150, 5, 1.2f);
        eq.band (2, 3, 45, 0, 1.0f, 2); // 36 dB/oct low cut
        eq.band (3, 0, 1000, -6, 2.0f, 0, 1); // left
        eq.band (4, 2, 7000, 3, 0.8f, 0, 2); // right
        eq.band (5, 0, 2500, 4, 1.0f);
        eq.band (6, 4, 17000, 0, 1.0f, 1); // 24 dB/oct high cut
        eq.set ("character_mode", 2);
        juce::MidiBuffer midi;
        auto runBlocks = [&] (juce::AudioBuffer<float>& b, bool compared) {
            for (int start = 0, k = 0; start < b.getNumSamples(); start += eq.block, ++k)
            {
                if (hiddenGlide)
                    eq.set ("band20_freq", k % 2 ? 300.0f : 12000.0f);
                juce::AudioBuffer<float> view (b.getArrayOfWritePointers(), 2, start, std::min (eq.block, b.getNumSamples() - start));
                eq.proc->processBlock (view, midi);
                for (int band = 0; band < 24 && compared; ++band)
                {
                    EXPECT_EQ (hiddenGlide && band == 19, eq.proc->getEngine().getBand (band).isSmoothing()) << band;
                }
            }
        };
        // The bands' first glides (from their defaults) end within a second.
        juce::AudioBuffer<float> settle;
        settle.makeCopyOf (input);
        for (int i = 0; i < 6; ++i)
            runBlocks (settle, false);
        juce::AudioBuffer<float> b;
        b.makeCopyOf (input);
        runBlocks (b, true);
        return b;
    };
    const auto steady = render (false), chunked = render (true);
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (0, std::memcmp (steady.getReadPointer (c), chunked.getReadPointer (c), sizeof (float) * (size_t) n)) << "channel " << c;
}
