// The zero-latency path with a low cut, six bells and a high cut against its recorded output:
// steady stretches, gain glides, a bypass fade out and back, polarity, auto gain and a NaN
// in the input, in host blocks of 512 and of odd lengths. The samples and the meters are
// compared; on the machine that recorded them they are identical bit for bit.
// TOVEL_EQ_RECORD_REFERENCE=1 writes the file again instead of comparing.
#include "EqTestUtil.h"
#include "RecordedReference.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace eqtest;

namespace {
void bandSet (Eq& eq)
{
    const float bells[6] = { 120, 300, 800, 2000, 5000, 10000 };
    for (int i = 0; i < 6; ++i)
        eq.band (i + 1, 0, bells[i], i % 2 ? -4.0f : 4.0f, 1.0f + 0.3f * (float) i);
    eq.band (7, 3, 40.0f, 0.0f, 1.0f, 1);
    eq.band (8, 4, 16000.0f, 0.0f, 1.0f, 2);
}

// Per block: the output samples, then in and out peak and rms of both channels.
std::vector<float> render()
{
    Eq eq (48000.0, 512);
    bandSet (eq);
    std::vector<float> out;
    juce::Random r (21);
    juce::MidiBuffer midi;
    const int lengths[] = { 512, 512, 300, 1, 511, 64, 512, 77 };
    auto& e = eq.proc->getEngine();
    for (int k = 0; k < 160; ++k)
    {
        const int n = lengths[k % 8];
        // What the user does while it plays.
        switch (k)
        {
            case 20: eq.set ("input_gain_l", -6.0f); break;
            case 30: eq.set ("output_gain_r", 3.0f); break;
            case 45: eq.set ("global_bypass", 1.0f); break;
            case 60: eq.set ("global_bypass", 0.0f); break;
            case 75: eq.set ("phase_invert", 1.0f); break;
            case 90: eq.set ("auto_gain", 1.0f); break;
            case 110: eq.set ("band3_gain", -9.0f); break;
            default: break;
        }
        juce::AudioBuffer<float> b (2, n);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                b.setSample (c, i, (k / 12) % 2 ? 0.6f * (r.nextFloat() - 0.5f) : 0.02f * (r.nextFloat() - 0.5f));
        if (k == 130)
            b.setSample (1, 5, std::numeric_limits<float>::quiet_NaN());
        eq.proc->processBlock (b, midi);
        for (int c = 0; c < 2; ++c)
            out.insert (out.end(), b.getReadPointer (c), b.getReadPointer (c) + n);
        for (int c = 0; c < 2; ++c)
            for (float v : { e.meters.inPeak[c].load(), e.meters.inRms[c].load(), e.meters.outPeak[c].load(), e.meters.outRms[c].load() })
                out.push_back (v);
    }
    return out;
}
} // namespace

TEST (EqZeroLatency, BandSetMatchesTheRecordedOutput)
{
    const auto got = render();
    const std::string path = std::string (TOVEL_EQ_TEST_DATA) + "/zero-latency-reference-48k.f32";
    if (recordingReferences())
    {
        writeReference (path, got);
        return;
    }
    const auto want = readReference (path, got.size());
    ASSERT_EQ (want.size(), got.size()) << path << " is missing or of another length";
    size_t identical = 0;
    float worst = 0.0f;
    for (size_t i = 0; i < got.size(); ++i)
    {
        identical += std::memcmp (&got[i], &want[i], sizeof (float)) == 0;
        worst = std::max (worst, std::abs (got[i] - want[i]));
    }
    EXPECT_LT (worst, 1e-6f);
    std::printf ("%zu of %zu values identical, worst difference %g\n", identical, got.size(), (double) worst);
}
