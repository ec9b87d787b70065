// The block path: bypass, chunking, engine switching, latency, meters, channels, bad input.
#include "CompTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace comp_test;

namespace {
// Compares bytes instead of using ==, so 0.0 and -0.0 count as different and two NaNs with the
// same bits as equal. The sizes are checked first, which keeps memcmp inside both buffers.
bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}
} // namespace

TEST (CompProcessor, BypassIsBitExactForVcaFetOptoAndDelayedForSmoothVox)
{
    for (int mode : { 1, 2, 3 })
        for (bool host : { false, true })
        {
            Proc proc;
            proc.set ("mode", (float) mode);
            // Noise this loud lies far above -40, so an unbypassed VCA would alter it.
            proc.set ("vca_threshold", -40);
            if (! host)
                proc.set ("global_bypass", 1);
            auto in = noise (2, 5000, 0.9f);
            auto out = in;
            // 5000 samples in blocks of 700 make seven full blocks and one of 100, so a short last
            // block is covered as well.
            proc.run (out, 700, host);
            EXPECT_TRUE (identical (in, out)) << "mode " << mode << (host ? " host" : " global");
            EXPECT_EQ (proc.takeGr(), 0.0f);
        }

    // VOX without smoothing: its own bypassed output is the input itself.
    Proc vox;
    vox.set ("mode", 0);
    vox.set ("vox_comp", -30);
    auto in = noise (2, 5000, 0.9f);
    auto out = in;
    vox.run (out, 512, true);
    EXPECT_TRUE (identical (in, out));

    // With smoothing the bypassed output is the input L samples late, as the latency says.
    for (double sr : { 44100.0, 48000.0, 96000.0 })
    {
        Proc smooth (sr, 512);
        smooth.set ("mode", 0);
        smooth.set ("vox_smooth", 1);
        // Prepared again after the settings change, so that the latency read next already includes
        // smoothing.
        smooth.p->prepareToPlay (sr, 512);
        const int L = smooth.p->getLatencySamples();
        auto x = noise (2, 6000, 0.9f, 3);
        auto y = x;
        smooth.run (y, 512, true);
        // At 48000 Hz L is 576, so output sample 576 must equal input sample 0. The first L
        // outputs have no input to match and are skipped.
        for (int i = L; i < 6000; ++i)
            ASSERT_EQ (y.getSample (0, i), x.getSample (0, i - L)) << sr << " " << i;
    }
}

TEST (CompProcessor, LatencyFollowsModeAndSmoothAtEachRate)
{
    struct Case
    {
        double sr;
        int expected;
    };
    // The latency is 12 ms in whole samples: 44100 * 0.012 = 529.2 gives 529, and 48000 * 0.012
    // gives 576. A rate of 0 must yield the 48000 Hz figure.
    for (const auto c : { Case { 44100, 529 }, Case { 48000, 576 }, Case { 96000, 1152 }, Case { 0, 576 } })
    {
        Proc proc (48000, 512);
        proc.set ("mode", 0);
        proc.set ("vox_smooth", 1);
        proc.p->prepareToPlay (c.sr, 512);
        EXPECT_EQ (proc.p->getLatencySamples(), c.expected) << c.sr;
    }

    Proc proc (48000, 512);
    // One silent block. Nothing is prepared again from here on, so the latency has to follow the
    // parameters during processing.
    auto block = [&] { juce::AudioBuffer<float> b (2, 256); b.clear(); proc.run (b, 256); };
    proc.set ("mode", 0);
    block();
    EXPECT_EQ (proc.p->getLatencySamples(), 0);
    proc.set ("vox_smooth", 1);
    block();
    EXPECT_EQ (proc.p->getLatencySamples(), 576);
    // Smoothing is still switched on, but it belongs to VOX, so leaving that mode must bring the
    // latency back to 0.
    proc.set ("mode", 1);
    block();
    EXPECT_EQ (proc.p->getLatencySamples(), 0);
}

// One processor gets blocks of 1300 samples, the other the same audio cut into 512, 512 and 276.
// The outputs must match bit for bit, so a long host block may not sound different from its
// pieces.
TEST (CompProcessor, OneLongBlockEqualsItsChunksForEveryEngine)
{
    for (int mode : { 0, 1, 2, 3 })
    {
        Proc whole, parts;
        for (auto* p : { &whole, &parts })
        {
            p->set ("mode", (float) mode);
            p->set ("vca_threshold", -30);
            p->set ("vox_comp", -20);
            p->set ("vox_smooth", 1);
        }
        auto a = noise (2, 1300 * 4, 0.8f);
        auto b = a;
        whole.run (a, 1300);
        juce::MidiBuffer midi;
        int start = 0;
        // The end is tested once per round of three chunks. That holds because the buffer is
        // exactly four rounds long; another length would carry the views past its end.
        while (start < b.getNumSamples())
            for (int len : { 512, 512, 276 })
            {
                // The view points into b and owns no samples, so each chunk is processed in place
                // and b ends up holding the whole output.
                float* ptrs[2] = { b.getWritePointer (0) + start, b.getWritePointer (1) + start };
                juce::AudioBuffer<float> view (ptrs, 2, len);
                parts.p->processBlock (view, midi);
                start += len;
            }
        EXPECT_TRUE (identical (a, b)) << "mode " << mode;
    }
}

TEST (CompProcessor, SwitchingModesStartsTheNewEngineFromReset)
{
    Proc proc;
    proc.set ("vca_threshold", -40);
    proc.set ("vca_ratio", 10);
    proc.set ("vca_release", 2000);
    auto loud = sine (2, 24000, 48000, 1000, 1.0f);
    proc.run (loud, 512);
    // Proves the VCA was compressing hard before the switch; otherwise the zero at the end would
    // show nothing.
    EXPECT_GT (proc.takeGr(), 10.0f);

    juce::AudioBuffer<float> quiet (2, 512);
    quiet.clear();
    // The mode is read while processing, so a block has to run in FET before VCA is chosen again.
    // The two quiet blocks last about 21 ms, far less than the 2000 ms release, so reduction that
    // survived would still be visible.
    proc.set ("mode", 2);
    proc.run (quiet, 512);
    proc.set ("mode", 1);
    // Reads and drops the earlier figure, so the last check covers just the VCA block that
    // follows.
    proc.takeGr();
    proc.run (quiet, 512);
    EXPECT_EQ (proc.takeGr(), 0.0f); // VCA came back reset, not still holding ~30 dB
}

TEST (CompProcessor, NonFiniteInputIsTreatedAsZero)
{
    for (int mode : { 0, 1, 2, 3 })
    {
        Proc withBad, withZero;
        for (auto* p : { &withBad, &withZero })
            p->set ("mode", (float) mode);
        auto a = sine (2, 2048, 48000, 300, 0.7f);
        auto b = a;
        // The three samples fall in different 512-sample blocks: 100 in the first, 900 in the
        // second, 1500 in the third. The twin buffer has plain zeros there, and the outputs must
        // be identical.
        a.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
        a.setSample (1, 900, std::numeric_limits<float>::infinity());
        a.setSample (0, 1500, -std::numeric_limits<float>::infinity());
        b.setSample (0, 100, 0);
        b.setSample (1, 900, 0);
        b.setSample (0, 1500, 0);
        withBad.run (a, 512);
        withZero.run (b, 512);
        EXPECT_TRUE (identical (a, b)) << mode;
        // The meter must not pick up the bad samples either. A held infinity would stay as the
        // peak.
        EXPECT_TRUE (std::isfinite (withBad.p->inputPeakHoldDb.load()));
    }
}

TEST (CompProcessor, MetersAndSilence)
{
    Proc proc;
    juce::AudioBuffer<float> silent (2, 512);
    silent.clear();
    proc.run (silent, 512);
    // Silence reads as the floor of -100 and not as minus infinity. The exchange puts -INFINITY
    // back, so the next reading starts a new hold.
    EXPECT_EQ (proc.p->inputPeakHoldDb.exchange (-INFINITY), -100.0f);
    EXPECT_EQ (proc.p->outputPeakHoldDb.exchange (-INFINITY), -100.0f);
    EXPECT_NEAR (proc.p->blockDurationMs.load(), 512 * 1000.0 / 48000.0, 1e-4);

    // An amplitude of 0.5 is 20 * log10(0.5) = -6.02 dB. Blocks of 480 samples hold ten full
    // cycles at 1000 Hz, so each one contains the peak.
    auto half = sine (2, 4800, 48000, 1000, 0.5f);
    proc.run (half, 480);
    EXPECT_NEAR (proc.p->inputPeakHoldDb.exchange (-INFINITY), -6.02f, 0.05f);
}

TEST (CompProcessor, MonoInStereoOutAndSurplusChannels)
{
    // Built by hand because the bus layout has to be set before preparing. The initialiser is
    // declared first so that JUCE outlives the processor.
    juce::ScopedJuceInitialiser_GUI gui;
    TovelCompAudioProcessor p;
    juce::AudioProcessor::BusesLayout monoStereo, stereoMono, monoMono;
    monoStereo.inputBuses.add (juce::AudioChannelSet::mono());
    monoStereo.outputBuses.add (juce::AudioChannelSet::stereo());
    stereoMono.inputBuses.add (juce::AudioChannelSet::stereo());
    stereoMono.outputBuses.add (juce::AudioChannelSet::mono());
    monoMono.inputBuses.add (juce::AudioChannelSet::mono());
    monoMono.outputBuses.add (juce::AudioChannelSet::mono());
    EXPECT_TRUE (p.checkBusesLayoutSupported (monoStereo));
    EXPECT_TRUE (p.checkBusesLayoutSupported (monoMono));
    EXPECT_FALSE (p.checkBusesLayoutSupported (stereoMono));

    ASSERT_TRUE (p.setBusesLayout (monoStereo));
    p.setRateAndBufferSizeDetails (48000, 512);
    p.prepareToPlay (48000, 512);
    // With the channels unlinked, a silent right side would not follow the left. Equal outputs
    // therefore mean the mono input feeds both.
    p.parameters.getParameter ("vca_stereo_link")->setValueNotifyingHost (0.0f);
    auto b = sine (2, 4096, 48000, 700, 0.9f);
    // The buffer has two channels because the output is stereo, but just the first one carries
    // input.
    b.clear (1, 0, 4096);
    juce::MidiBuffer midi;
    p.processBlock (b, midi);
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ (b.getSample (0, i), b.getSample (1, i)) << i;

    // Channels past the second pass as they came, apart from non-finite samples.
    Proc proc;
    proc.set ("vca_threshold", -40);
    auto four = noise (4, 2048, 0.9f);
    // Even in a channel that is otherwise passed through, this sample must come out as 0, while
    // its neighbours stay unchanged.
    four.setSample (3, 10, std::numeric_limits<float>::quiet_NaN());
    auto copy = four;
    juce::MidiBuffer m;
    proc.p->processBlock (four, m);
    for (int c = 2; c < 4; ++c)
        for (int i = 0; i < 2048; ++i)
            ASSERT_EQ (four.getSample (c, i), c == 3 && i == 10 ? 0.0f : copy.getSample (c, i));
    // Shows that the first two channels were processed, so the match above isn't the result of a
    // bypass.
    EXPECT_NE (four.getSample (0, 2000), copy.getSample (0, 2000));
}

// Every mode's output through the processor, bit for bit as recorded once from the build
// before the engines and the processor were compiled for vectorised loops: loud and quiet
// stretches of noise, blocks of odd sizes, a bypassed stretch and a mix change on the way.
TEST (CompProcessor, EveryModeGivesTheRecordedBits)
{
    struct Case
    {
        float mode;
        bool smooth;
        // Hash of the rendered output. It changes with any difference in settings, block sizes or
        // noise seeds, so those must stay as they are.
        uint64_t recorded;
    };
    const Case cases[] = { { 0, false, 0x84d5f5d620676932ull },
                           { 0, true, 0x6c67c9afa3c8cbcfull },
                           { 1, false, 0xcb8a448eab4d9a5aull },
                           { 2, false, 0xf4804fd55fabb914ull },
                           { 3, false, 0x7b33591a67dd97e2ull } };
    for (const auto& k : cases)
    {
        Proc proc (44100, 512);
        proc.set ("mode", k.mode);
        proc.set ("vox_smooth", k.smooth ? 1.0f : 0.0f);
        proc.set ("vox_comp", -12);
        auto audio = noise (2, 30000, 0.9f, 3);
        // In every 10000 samples the last 3999 drop by about 34 dB, which makes the engines both
        // attack and release.
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (i % 10000 > 6000) // quiet stretches between the loud ones
                for (int c = 0; c < 2; ++c)
                    audio.setSample (c, i, 0.02f * audio.getSample (c, i));
        // The starting value, the multiplier and the order of samples are all part of the recorded
        // numbers. Changing one of them makes every entry useless.
        uint64_t hash = 1469598103934665603ull;
        auto add = [&hash] (const juce::AudioBuffer<float>& b) {
            for (int i = 0; i < b.getNumSamples(); ++i)
                for (int c = 0; c < b.getNumChannels(); ++c)
                {
                    const float v = b.getSample (c, i);
                    uint32_t bits;
                    // Copies the float's raw bits, so even a change in the last bit or in the sign
                    // of zero alters the hash.
                    std::memcpy (&bits, &v, sizeof bits);
                    hash = (hash ^ bits) * 1099511628211ull;
                }
        };
        proc.run (audio, 301);
        add (audio);
        auto second = noise (2, 9000, 0.7f, 4);
        // The bypassed stretch is not hashed itself. It matters through what it leaves behind in
        // the processor for the third stretch.
        proc.set ("global_bypass", 1);
        proc.run (second, 512);
        proc.set ("global_bypass", 0);
        // All four mixes are set so that the loop needs no case per mode.
        proc.set ("vca_mix", 60);
        proc.set ("fet_mix", 60);
        proc.set ("opto_mix", 60);
        proc.set ("vox_mix", 60);
        auto third = noise (2, 9000, 0.7f, 5);
        proc.run (third, 77);
        add (third);
        EXPECT_EQ (hash, k.recorded) << "mode " << k.mode << (k.smooth ? " smooth" : "");
    }
}
