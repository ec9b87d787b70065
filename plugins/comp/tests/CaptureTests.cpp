// The listening recorder fed by the processor, and the measurements of a capture.
#include "CompTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace comp_test;
using ai::AcousticFeatureExtractor;

namespace {
// Feeds one block at a fixed 120 bpm in 4/4, for cases where tempo and metre do not matter.
void push (AcousticFeatureExtractor& x, const juce::AudioBuffer<float>& b) { x.pushBlock (b, 120.0, 4, 4); }

// Builds a capture straight from a buffer, so the measurements can be checked without the
// recorder. A mono buffer uses channel 0 for both sides, which makes side 0. A left-only sample of
// 0.5 gives mid 0.25 and side 0.25.
ai::ListenCapture captureOf (const juce::AudioBuffer<float>& lr, double sr)
{
    ai::ListenCapture c;
    c.sampleRate = sr;
    for (int i = 0; i < lr.getNumSamples(); ++i)
    {
        const float l = lr.getSample (0, i), r = lr.getSample (lr.getNumChannels() > 1 ? 1 : 0, i);
        c.mid.push_back (0.5f * l + 0.5f * r);
        c.side.push_back (0.5f * l - 0.5f * r);
    }
    return c;
}
} // namespace

TEST (CompCapture, RecordsFromTheFirstAudibleSampleAndIgnoresBadSamples)
{
    // JUCE timers need the message manager, and this object provides it. It is declared before the
    // extractor so that it is destroyed after it.
    juce::ScopedJuceInitialiser_GUI gui;
    AcousticFeatureExtractor x;
    // Room for 1000 frames, while the blocks below record 1 + 256 + 64 = 321, so the capture stays
    // open throughout.
    x.arm (1000);
    juce::AudioBuffer<float> b (2, 256);
    b.clear();
    push (x, b);
    EXPECT_TRUE (x.waitingForSignal.load());
    EXPECT_EQ (x.written.load(), 0);

    // Neither bad value may count as sound. If one did, recording would start at frame 10 or 20
    // and written would be far above 1.
    b.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    b.setSample (1, 20, std::numeric_limits<float>::infinity());
    b.setSample (0, 255, 0.5f); // the only audible sample: its last one
    push (x, b);
    EXPECT_FALSE (x.waitingForSignal.load());
    EXPECT_EQ (x.written.load(), 1);

    b.clear();
    // Once recording runs, a bad sample keeps its place as a zero, so the timing of what follows
    // does not shift. This block starts at index 1 of the capture, which puts its frames 3 and 4
    // at 4 and 5.
    b.setSample (0, 3, std::numeric_limits<float>::quiet_NaN());
    b.setSample (0, 4, 0.8f);
    b.setSample (1, 4, 0.2f);
    push (x, b);
    const auto c = x.copyCapture();
    // One frame from the second block and 256 from the third. ASSERT, because the lines below
    // index into the vectors.
    ASSERT_EQ (c.mid.size(), 257u);
    EXPECT_FLOAT_EQ (c.mid[0], 0.25f);
    EXPECT_FLOAT_EQ (c.side[0], 0.25f);
    EXPECT_EQ (c.mid[4], 0.0f); // NaN recorded as 0
    EXPECT_FLOAT_EQ (c.mid[5], 0.5f);
    EXPECT_FLOAT_EQ (c.side[5], 0.3f);

    // Mono blocks record side 0.
    juce::AudioBuffer<float> mono (1, 64);
    mono.clear();
    mono.setSample (0, 0, 0.6f);
    push (x, mono);
    // The recording continues across the change of channel count: the mono block begins at index
    // 257, right after the stereo frames.
    const auto m = x.copyCapture();
    EXPECT_FLOAT_EQ (m.mid[257], 0.6f);
    EXPECT_EQ (m.side[257], 0.0f);
}

TEST (CompCapture, ProcessorTapHearsTheInputAlsoWhileBypassedAndPrepareDiscards)
{
    Proc proc;
    // Set before any audio runs, so the whole capture is taken while the processor is bypassed.
    proc.set ("global_bypass", 1);
    auto& x = proc.p->getFeatureExtractor();
    ai::ListenCapture got;
    int handed = 0;
    x.onCapture = [&] (ai::ListenCapture c) { got = std::move (c); ++handed; };
    // 4800 of the 6000 frames supplied, so the recording completes within the run even though it
    // starts late.
    x.arm (4800);
    auto s = sine (2, 6000, 48000, 440, 0.5f);
    // The processor works in place, so the comparison below needs an untouched copy.
    const auto original = s;
    proc.run (s, 512);
    EXPECT_TRUE (x.isCaptureComplete());
    EXPECT_FALSE (x.capturing.load());
    // Called by hand instead of waiting for the message loop. The recorder is already complete at
    // this point, but the capture is handed out by this call. A second call must not deliver it
    // again.
    x.timerCallback();
    ASSERT_EQ (handed, 1);
    ASSERT_EQ (got.mid.size(), 4800u);
    // The first audible sample of the sine is its second (sin 0 = 0).
    EXPECT_FLOAT_EQ (got.mid[0], original.getSample (0, 1));
    EXPECT_EQ (got.sampleRate, 48000.0);
    x.timerCallback();
    EXPECT_EQ (handed, 1);

    // Asks for far more than the 2048 frames supplied, so the prepare below meets a recording in
    // progress and has something to discard.
    x.arm (48000);
    auto more = sine (2, 2048, 48000, 440, 0.5f);
    proc.run (more, 512);
    EXPECT_GT (x.written.load(), 0);
    proc.p->prepareToPlay (96000, 512);
    EXPECT_FALSE (x.capturing.load());
    EXPECT_EQ (x.written.load(), 0);
    EXPECT_EQ (x.sampleRate.load(), 96000.0);
    // A host rate of 0 must not reach later divisions by the rate; 48000 takes its place.
    proc.p->prepareToPlay (0, 512);
    EXPECT_EQ (x.sampleRate.load(), 48000.0);
}

TEST (CompCapture, StopEarlyHandsOutWhatWasRecorded)
{
    Proc proc;
    auto& x = proc.p->getFeatureExtractor();
    ai::AcousticFeatures features;
    x.onFeatures = [&] (ai::AcousticFeatures f) { features = f; };
    // Armed for 5 s at 48 kHz but given 1 s, so the stop has to end an unfinished recording.
    x.arm (240000);
    auto s = sine (2, 48000, 48000, 1000, 0.5f);
    proc.run (s, 512);
    x.stopListeningAndCompute();
    EXPECT_FALSE (x.capturing.load());
    // The sine's first sample is silent, so 47999 frames are recorded; the tolerance covers that.
    // features is read right after the stop, so the callback must run before that call returns.
    EXPECT_NEAR (features.durationSeconds, 1.0f, 0.001f);
    EXPECT_NEAR (x.getLastFeatures().peakDb, -6.02f, 0.05f);
}

TEST (CompCapture, MeasuresLevelsSpectrumAndWidth)
{
    const double sr = 48000;
    auto tone = captureOf (sine (2, 96000, sr, 1000, 0.5f), sr);
    const auto f = AcousticFeatureExtractor::analyseCapture (tone, true);
    // For a sine of amplitude 0.5 the peak is 20 log10 0.5 = -6.02 dB and the RMS is 0.3536 or
    // -9.03 dB. The crest is the difference, 3.01 dB.
    EXPECT_NEAR (f.peakDb, -6.02f, 0.05f);
    EXPECT_NEAR (f.rmsDb, -9.03f, 0.1f);
    EXPECT_NEAR (f.crestDb, 3.01f, 0.1f);
    EXPECT_NEAR (f.centroidHz, 1000.0f, 30.0f);
    EXPECT_GT (f.midPercent, 99.0f);
    EXPECT_NEAR (f.activePercent, 100.0f, 0.01f);
    EXPECT_NEAR (f.stereoWidth, 0.0f, 1e-6);
    EXPECT_NEAR (f.dynamicRangeDb, 0.0f, 0.2f);
    EXPECT_NEAR (f.durationSeconds, 2.0f, 1e-4);
    EXPECT_EQ (f.decayingTransients, 0);
    EXPECT_LT (f.flatness, 0.1f);
    EXPECT_TRUE (f.hint.isEmpty());

    // Left only: side equals mid, so the width is 1.
    auto left = sine (2, 48000, sr, 500, 0.5f);
    left.clear (1, 0, 48000);
    // With the right channel empty, mid and side are both half of the left one, and their ratio is
    // 1.
    EXPECT_NEAR (AcousticFeatureExtractor::analyseCapture (captureOf (left, sr), false).stereoWidth, 1.0f, 1e-3);

    // White noise is spectrally flat and bright.
    const auto n = AcousticFeatureExtractor::analyseCapture (captureOf (noise (2, 96000, 0.5f), sr), false);
    EXPECT_GT (n.flatness, 0.4f);
    // White noise has equal power per hertz, so its centre lies near half of the 24 kHz bandwidth
    // and the top band, being the widest in hertz, holds most of the energy.
    EXPECT_GT (n.centroidHz, 8000.0f);
    EXPECT_GT (n.airPercent, 50.0f);
}

TEST (CompCapture, CountsDecayingOnsets)
{
    const double sr = 48000;
    // A steady quiet tone keeps the whole capture active; seven noise hits decay over it.
    auto hits = sine (2, 96000, sr, 220, 0.1f);
    // A fixed seed keeps the hits the same on every run, so the exact count below is repeatable.
    juce::Random r (7);
    // Onsets lie at 4800, 16800 and so on up to 76800. The next one, 88800, fails the condition
    // because 100800 exceeds the buffer, which makes seven.
    for (int onset = 4800; onset + 12000 < 96000; onset += 12000) // 7 hits, 250 ms apart
        for (int i = 0; i < 9600; ++i)
        {
            // The decay constant is 1200 frames or 25 ms. After 9600 frames the level has fallen
            // to 0.9 * e^-8, about 0.0003, so cutting the hit off there adds no step that could
            // pass for another onset.
            const float v = 0.9f * std::exp (-(float) i / 1200.0f) * (2.0f * r.nextFloat() - 1.0f);
            hits.addSample (0, onset + i, v);
            hits.addSample (1, onset + i, v);
        }
    const auto f = AcousticFeatureExtractor::analyseCapture (captureOf (hits, sr), false);
    EXPECT_EQ (f.decayingTransients, 7);
    EXPECT_FLOAT_EQ (f.decayRatio, 1.0f);
    EXPECT_GT (f.dynamicRangeDb, 10.0f);
}

TEST (CompCapture, DegenerateCaptures)
{
    ai::ListenCapture bad;
    bad.sampleRate = 0;
    bad.mid = { 0.5f, 0.5f };
    bad.side = { 0.0f, 0.0f };
    const ai::AcousticFeatures defaults;
    // An invalid capture must come back as default-constructed features. Exact comparison works
    // because nothing was calculated.
    auto same = [&] (const ai::AcousticFeatures& f) {
        return f.peakDb == defaults.peakDb && f.rmsDb == defaults.rmsDb && f.centroidHz == defaults.centroidHz
               && f.durationSeconds == 0.0f;
    };
    EXPECT_TRUE (same (AcousticFeatureExtractor::analyseCapture (bad, true)));
    bad.sampleRate = 48000;
    // The rate is valid now, so the refusal rests on the lengths alone: two mid samples against
    // one side sample.
    bad.side = { 0.0f };
    EXPECT_TRUE (same (AcousticFeatureExtractor::analyseCapture (bad, true)));

    // 60 ms of tone: no transients, no spectrum frame, and too short to judge.
    auto shortTone = captureOf (sine (2, 2880, 48000, 1000, 0.5f), 48000);
    const auto s = AcousticFeatureExtractor::analyseCapture (shortTone, true);
    EXPECT_EQ (s.decayingTransients, 0);
    EXPECT_EQ (s.bandVariation, 0.0f);
    EXPECT_EQ (s.flatness, 0.0f);
    // Without a spectrum frame this value is not measured from the tone, although the tone has the
    // same frequency.
    EXPECT_EQ (s.centroidHz, 1000.0f);
    EXPECT_EQ (s.sourceLabel, juce::String (juce::CharPointer_UTF8 ("\xe6\x9c\x89\xe6\x95\x88\xe9\x9f\xb3\xe9\xa2\x91\xe4\xb8\x8d\xe8\xb6\xb3")));
    EXPECT_TRUE (s.hint.isNotEmpty());
    // The hint belongs to the classification; with that switched off even a capture this short
    // gets none.
    EXPECT_TRUE (AcousticFeatureExtractor::analyseCapture (shortTone, false).hint.isEmpty());

    // Silence: no active block.
    ai::ListenCapture silent;
    silent.mid.assign (48000, 0.0f);
    silent.side.assign (48000, 0.0f);
    const auto q = AcousticFeatureExtractor::analyseCapture (silent, true);
    EXPECT_EQ (q.peakDb, -120.0f);
    EXPECT_EQ (q.rmsDb, -120.0f); // with a zero peak every block counts as active
    EXPECT_EQ (q.activePercent, 100.0f);
}

TEST (CompCapture, AudioThreadNeverWaitsWhileTheMessageThreadArmsAndCopies)
{
    juce::ScopedJuceInitialiser_GUI gui;
    AcousticFeatureExtractor x;
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&] {
        auto s = sine (2, 256, 48000, 440, 0.5f);
        while (! stop.load())
        {
            // The metre is 3/4 so that the check at the end can tell a value delivered by this
            // thread from a 4/4 setting.
            x.pushBlock (s, 120.0, 3, 4);
            blocks.fetch_add (1);
        }
    });
    size_t largest = 0;
    // Runs until both 200 rounds and 2000 blocks are reached, so a slow start of the audio thread
    // cannot leave the two sides without overlap.
    for (int round = 0; round < 200 || blocks.load() < 2000; ++round)
    {
        // The length changes from round to round between 2000 and 2199, and the copy is taken
        // while the other thread may be writing. Mid and side must match in length whatever state
        // the recorder is in.
        x.arm (2000 + round % 200);
        const auto c = x.copyCapture();
        EXPECT_EQ (c.mid.size(), c.side.size());
        largest = std::max (largest, c.mid.size());
        if (round % 3 == 0)
            x.cancel();
        x.timerCallback();
    }
    // The audio thread uses x, stop and blocks by reference, so it has to be joined before they go
    // out of scope.
    stop.store (true);
    audio.join();
    EXPECT_LE (largest, 2199u);
    EXPECT_GT (blocks.load(), 0);
    EXPECT_EQ (x.timeSigNumerator.load(), 3);
}

// The recording's pages are released by each prepare and mapped again when armed: a
// 5 s capture after a prepare holds exactly what the input gave, as the first one did,
// and measures the same.
TEST (CompCapture, FiveSecondsRecordAndMeasureTheSameAfterEveryPrepare)
{
    for (const double rate : { 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        Proc proc (rate, 512);
        auto& x = proc.p->getFeatureExtractor();
        const auto frames = (std::int64_t) (5.0 * rate);
        // The extra 4096 frames cover the quiet samples skipped at the start, so the recording can
        // still fill all 5 s.
        const auto input = noise (2, (int) frames + 4096, 0.5f, 3);

        // Both recordings get an identical copy of the input, because run overwrites its buffer.
        // ASSERT is avoided here since it cannot be used in a lambda that returns a value.
        auto record = [&] {
            x.arm (frames);
            auto audio = input;
            proc.run (audio, 512);
            EXPECT_TRUE (x.isCaptureComplete());
            return x.copyCapture();
        };
        const auto first = record();
        ASSERT_EQ ((std::int64_t) first.mid.size(), frames);
        int start = 0; // recording starts at the first audible sample
        while (std::abs (input.getSample (0, start)) < 0.001f && std::abs (input.getSample (1, start)) < 0.001f)
            ++start;
        // Steps of 997 frames check about 240 places at 48 kHz. 997 is odd and so shares no factor
        // with 512, which lets the samples fall at changing positions within the blocks.
        for (std::size_t i = 0; i < first.mid.size(); i += 997)
        {
            const float l = input.getSample (0, start + (int) i), r = input.getSample (1, start + (int) i);
            // Exact equality holds because the expression matches the recorder's arithmetic.
            // Rewriting it as 0.5f * (l + r) could round differently.
            ASSERT_EQ (first.mid[i], 0.5f * l + 0.5f * r);
            ASSERT_EQ (first.side[i], 0.5f * l - 0.5f * r);
        }
        EXPECT_EQ (first.sampleRate, rate);
        const auto measured = ai::AcousticFeatureExtractor::analyseCapture (first, true);

        proc.p->prepareToPlay (rate, 512);
        EXPECT_EQ (x.written.load(), 0);
        const auto second = record();
        // The whole vectors are compared, so a single stale or missing frame after the prepare is
        // caught, including those the stepped check passes over.
        EXPECT_EQ (second.mid, first.mid);
        EXPECT_EQ (second.side, first.side);
        const auto again = ai::AcousticFeatureExtractor::analyseCapture (second, true);
        EXPECT_EQ (again.rmsDb, measured.rmsDb);
        EXPECT_EQ (again.peakDb, measured.peakDb);
        EXPECT_EQ (again.sourceType, measured.sourceType);
    }
}
