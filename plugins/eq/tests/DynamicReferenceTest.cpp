// 24 moving dynamic bands of every kind against the recorded output of the engine before its
// dynamics were rewritten for speed: the output and the per-band readouts stay within a
// tight tolerance (on the machine that recorded them they were identical bit for bit), in both
// vector forms of the two-channel pass.
// TOVEL_EQ_RECORD_REFERENCE=1 writes the files again instead of comparing.
#include "EqTestUtil.h"
#include "RecordedReference.h"
#include "dsp/DynamicBand.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace eqtest;

namespace {
struct Case
{
    const char* name;
    double rate;
    int mode; // eq_mode
    bool stereo; // every band on both channels (consecutive bands then share their signal)
};

// Every type with dynamics, every placement, own and external detection, upward, auto
// threshold, and ranges and thresholds that keep the gains moving.
void setup (Eq& eq, int mode, bool stereo)
{
    for (int n = 1; n <= 24; ++n)
    {
        const int type = n % 3; // bell, low shelf, high shelf
        const float freq = (float) (60.0 * std::pow (250.0, (n - 1) / 23.0));
        eq.band (n, type, freq, (n % 4) * 1.5f - 2.0f, 0.6f + 0.15f * (float) (n % 5), 0, stereo ? 0 : n % 5);
        const auto b = "band" + juce::String (n);
        eq.set (b + "_dynamic", 1);
        eq.set (b + "_dyn_range", 3.0f + (float) (n % 7) * 3.0f);
        eq.set (b + "_dyn_threshold", -45.0f + (float) (n % 6) * 5.0f);
        eq.set (b + "_dyn_auto", n % 4 == 1 ? 1.0f : 0.0f);
        eq.set (b + "_dyn_upward", n % 6 == 2 ? 1.0f : 0.0f);
        eq.set (b + "_dyn_ext", n % 7 == 3 ? 1.0f : 0.0f);
    }
    eq.set ("eq_mode", (float) mode);
}

// The case's 0.75 s of audio through the processor in host blocks of the given length; every
// block's 24 readouts go to readouts when given.
juce::AudioBuffer<float> renderAudio (const Case& c, int hostBlock, std::vector<float>* readouts)
{
    Eq eq (c.rate, 512);
    EXPECT_TRUE (eq.layout (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo()));
    setup (eq, c.mode, c.stereo);
    const int n = (int) (0.75 * c.rate);
    juce::Random r (11);
    juce::AudioBuffer<float> b (4, n);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / c.rate;
        // Loud and quiet stretches, different on the side chain, so the gains move both ways.
        const float env = (int) (t * 9.0) % 2 ? 0.03f : 0.5f;
        const float scEnv = (int) (t * 5.0) % 2 ? 0.4f : 0.005f;
        for (int ch = 0; ch < 4; ++ch)
        {
            const float e = ch < 2 ? env : scEnv;
            const float tone = (float) std::sin (2.0 * M_PI * (90.0 + 1700.0 * ch) * t) + 0.5f * (float) std::sin (2.0 * M_PI * 5200.0 * t);
            b.setSample (ch, i, e * tone + 0.1f * e * (r.nextFloat() - 0.5f));
        }
    }
    juce::MidiBuffer midi;
    for (int start = 0; start < n; start += hostBlock)
    {
        const int len = std::min (hostBlock, n - start);
        juce::AudioBuffer<float> view (b.getArrayOfWritePointers(), 4, start, len);
        eq.proc->processBlock (view, midi);
        if (readouts != nullptr)
            for (const auto& readout : eq.proc->getEngine().dynamicReadouts)
                readouts->push_back (readout.load());
    }
    return b;
}

// Every block's 24 readouts, then output samples (every 16th of each channel, zero-latency cases).
std::vector<float> render (const Case& c)
{
    std::vector<float> out;
    const auto b = renderAudio (c, 512, &out);
    if (c.mode == 0)
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < b.getNumSamples(); i += 16)
                out.push_back (b.getSample (ch, i));
    return out;
}

std::string referencePath (const Case& c) { return std::string (TOVEL_EQ_TEST_DATA) + "/dynamic-reference-" + c.name + ".f32"; }
} // namespace

TEST (EqDynamics, MovingBandsMatchTheRecordedOutput)
{
    const Case cases[] = { { "48k-zero-latency", 48000.0, 0, false },
                           { "48k-stereo-zero-latency", 48000.0, 0, true },
                           { "96k-zero-latency", 96000.0, 0, false },
                           { "44k1-linear", 44100.0, 1, false } };
    const bool record = recordingReferences();
    // Both forms of the two-channel pass: eight lanes (AVX-512) and four plus two.
    for (const bool wide : { true, false })
        for (const auto& c : cases)
        {
            DynamicBand::setWideVectors (wide);
            const auto got = render (c);
            const auto path = referencePath (c);
            if (record)
            {
                writeReference (path, got);
                continue;
            }
            const auto want = readReference (path, got.size());
            ASSERT_EQ (want.size(), got.size()) << path << " is missing or of another length";

            const int numBlocks = (int) (((int) (0.75 * c.rate) + 511) / 512);
            const size_t numReadouts = (size_t) numBlocks * 24;
            float worstReadout = 0.0f, worstSample = 0.0f, largestReadout = 0.0f;
            size_t identical = 0;
            for (size_t i = 0; i < got.size(); ++i)
            {
                const float d = std::abs (got[i] - want[i]);
                identical += std::memcmp (&got[i], &want[i], sizeof (float)) == 0;
                if (i < numReadouts)
                {
                    worstReadout = std::max (worstReadout, d);
                    largestReadout = std::max (largestReadout, std::abs (want[i]));
                }
                else
                {
                    worstSample = std::max (worstSample, d);
                }
            }
            EXPECT_LT (worstReadout, 1e-4f) << c.name << (wide ? "" : " narrow") << ": dB";
            EXPECT_LT (worstSample, 1e-6f) << c.name << (wide ? "" : " narrow");
            EXPECT_GT (largestReadout, 2.0f) << c.name << ": the dynamics never moved, so this compares little";
            std::printf ("%s%s: %zu of %zu values identical, worst readout %g dB, worst sample %g\n", c.name, wide ? "" : " (narrow)", identical, got.size(),
                         (double) worstReadout, (double) worstSample);
        }
    DynamicBand::setWideVectors (true);
}

TEST (EqDynamics, BandsOnBothChannelsIgnoreHostBlocksAndVectorWidth)
{
    // The two-channel pass over chunks of every length down to one sample (host blocks of 37
    // and 3 cut the up-sampled stream into uneven chunks), in both vector forms: bit for bit
    // the output of 512-sample blocks.
    const Case c { "48k-stereo-zero-latency", 48000.0, 0, true };
    const auto whole = renderAudio (c, 512, nullptr);
    for (const bool wide : { true, false })
        for (const int hostBlock : { 512, 37, 3 })
        {
            DynamicBand::setWideVectors (wide);
            const auto cut = renderAudio (c, hostBlock, nullptr);
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_EQ (0, std::memcmp (whole.getReadPointer (ch), cut.getReadPointer (ch), sizeof (float) * (size_t) whole.getNumSamples()))
                    << "host block " << hostBlock << (wide ? "" : " narrow") << " channel " << ch;
        }
    DynamicBand::setWideVectors (true);
}
