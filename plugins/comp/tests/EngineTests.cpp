// Each engine measured through the processor: worked gain-reduction cases, release,
// ceiling, and a table of corner settings that must stay finite.
#include "CompTestSupport.h"
#include "CleanEngine.h"
#include "FetEngine.h"
#include "OptoEngine.h"
#include "VcaEngine.h"
#include "VoxEngine.h"

#include <SecondDifference.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace comp_test;

namespace {
// Settles on two seconds of the signal, then reads the gain reduction of the last block.
float settledGr (Proc& proc, juce::AudioBuffer<float> signal)
{
    // The signal must be longer than 512 samples, since the last 512 are split off as the measured
    // block.
    const int n = signal.getNumSamples();
    juce::AudioBuffer<float> head (signal.getNumChannels(), n - 512);
    for (int c = 0; c < signal.getNumChannels(); ++c)
        head.copyFrom (c, 0, signal, c, 0, n - 512);
    proc.run (head, 512);
    juce::AudioBuffer<float> tail (signal.getNumChannels(), 512);
    for (int c = 0; c < signal.getNumChannels(); ++c)
        tail.copyFrom (c, 0, signal, c, n - 512, 512);
    // takeGr empties the hold as it reads it. Dropping the value here removes the reduction
    // reached while the engine was settling, so the second call reports the tail alone.
    proc.takeGr();
    proc.run (tail, 512);
    return proc.takeGr();
}

// One row of the table: settings in plain units applied over the defaults, and the reduction
// expected once settled. The modes are 0 for VOX, 1 for VCA, 2 for FET and 3 for Opto.
struct GrCase
{
    const char* what;
    int mode;
    std::vector<std::pair<const char*, float>> settings;
    float expectedDb;
    float tolerance;
};
} // namespace

TEST (CompEngines, WorkedGainReductionTable)
{
    // At 4:1 three quarters of the overshoot are removed: 14.99 x 0.75 = 11.24 dB. The Opto figure
    // solves its equation for itself: with gr = 12.6, u is 13.69 and 2 x 13.69^2 / 29.69 is again
    // 12.6. Rows expecting 0 dB with a 1e-4 tolerance check that the engine does nothing at all
    // there.
    const GrCase cases[] = {
        // RMS -3 dBFS, 15 dB over a -18 dB threshold at 4:1.
        { "VCA -18 dB 4:1", 1, { { "vca_threshold", -18 }, { "vca_ratio", 4 } }, 11.24f, 0.25f },
        // Ratio 2 adds 0.75 dB to the threshold: (15 - 0.75) / 2.
        { "VCA -18 dB 2:1", 1, { { "vca_threshold", -18 }, { "vca_ratio", 2 } }, 7.13f, 0.25f },
        { "VCA ratio 1", 1, { { "vca_threshold", -60 }, { "vca_ratio", 1 } }, 0.0f, 1e-4f },
        { "VCA below threshold", 1, { { "vca_threshold", 0 }, { "vca_ratio", 20 } }, 0.0f, 0.05f },
        // Feedback equilibrium s = (R - 1)(over - W/2)/R at 20 dB over the -20 dB threshold.
        { "FET defaults", 2, {}, 14.63f, 0.3f },
        { "FET headroom 28", 2, { { "headroom", 28 } }, 5.63f, 0.3f },
        { "FET All", 2, { { "fet_ratio", 4 } }, 22.8f, 0.4f },
        { "FET input at the floor", 2, { { "fet_input", 0.2f } }, 0.0f, 1e-4f },
        // Feedback detector: gr = 2u^2/(16 + u) with u = 26.29 - gr.
        { "Opto defaults", 3, {}, 12.6f, 0.8f },
        { "Opto peak reduction 0", 3, { { "opto_peak_reduction", 0 } }, 0.0f, 1e-4f },
    };
    // Every case gets a new processor, so no envelope or setting carries over from the one before.
    for (const auto& c : cases)
    {
        Proc proc;
        proc.set ("mode", (float) c.mode);
        for (const auto& [id, v] : c.settings)
            proc.set (id, v);
        // A full-scale sine has an RMS of -3.01 dBFS, the level the VCA figures are built on.
        const float gr = settledGr (proc, sine (2, 96000, 48000, 1000, 1.0f));
        EXPECT_NEAR (gr, c.expectedDb, c.tolerance) << c.what;
    }
}

TEST (CompEngines, LimitModeAndPeakReductionPushHarder)
{
    auto opto = [] (float peak, bool limit) {
        Proc proc;
        proc.set ("mode", 3);
        proc.set ("opto_peak_reduction", peak);
        proc.set ("opto_is_limit", limit ? 1.0f : 0.0f);
        return settledGr (proc, sine (2, 96000, 48000, 1000, 1.0f));
    };
    // The exact amounts are left open; only the order counts. Limit mode must add more than 1 dB
    // at the same setting, and full peak reduction more than 5 dB, within the 60 dB cap.
    const float soft = opto (50, false), limit = opto (50, true), hard = opto (100, false);
    EXPECT_GT (limit, soft + 1.0f);
    EXPECT_GT (hard, soft + 5.0f);
    EXPECT_LE (hard, 60.0f);
}

TEST (CompEngines, ReleaseFollowsItsTimeConstant)
{
    // VCA: once the detector has let go, the reduction decays as e^(-t/150 ms).
    Proc vca;
    vca.set ("vca_threshold", -30);
    vca.set ("vca_ratio", 10);
    vca.set ("vca_attack", 1);
    auto loud = sine (2, 48000, 48000, 1000, 1.0f);
    vca.run (loud, 480);
    // Confirms there is reduction to release, and empties the hold before the silence starts.
    EXPECT_GT (vca.takeGr(), 20.0f);
    // Runs the given stretch of silence and returns the reduction of its last 10 ms block.
    auto grAfterQuiet = [&] (int blocks) {
        juce::AudioBuffer<float> quiet (2, 480);
        quiet.clear();
        for (int k = 0; k < blocks; ++k)
        {
            // Emptied before each block, so the value returned belongs to the last block and not
            // to the louder ones before it.
            vca.takeGr();
            vca.run (quiet, 480);
        }
        return vca.takeGr();
    };
    // The two calls continue the same silence: 10 blocks of 10 ms, then 15 more, so the second
    // reading is at 250 ms. The readings lie 150 ms apart, one time constant, and their ratio
    // should be e^-1 = 0.368. Comparing a ratio leaves out the moment at which the detector let
    // go.
    const float at100ms = grAfterQuiet (10);
    const float at250ms = grAfterQuiet (15);
    // Also keeps the division below away from a value near zero.
    EXPECT_GT (at100ms, 1.0f);
    EXPECT_NEAR (at250ms / at100ms, std::exp (-150.0f / 150.0f), 0.02f);

    // FET: step 7 (50 ms) lets go far sooner than step 1 (1.1 s).
    auto fetAfter = [] (float step) {
        Proc fet;
        fet.set ("mode", 2);
        fet.set ("fet_input", 40);
        fet.set ("fet_release", step);
        auto l = sine (2, 48000, 48000, 1000, 1.0f);
        fet.run (l, 512);
        // Ten time constants at 50 ms, so almost nothing is left; less than half of one at 1.1 s,
        // so most of the reduction remains.
        juce::AudioBuffer<float> q (2, 24000); // 500 ms
        q.clear();
        fet.run (q, 512);
        // Drops the high value held since the loud part; only the short block after it is
        // measured.
        fet.takeGr();
        juce::AudioBuffer<float> t (2, 512);
        t.clear();
        fet.run (t, 512);
        return fet.takeGr();
    };
    const float slow = fetAfter (1), fast = fetAfter (7);
    EXPECT_GT (slow, 20.0f);
    EXPECT_LT (fast, 0.2f);
}

TEST (CompEngines, CleanEngineSettlesOnItsWorkedCase)
{
    dsp_engines::CleanEngine clean;
    // A sample rate of 0 must fall back to 48000, as the next check shows.
    clean.prepare ({ 0.0, 512, 2 });
    EXPECT_EQ (clean.sampleRate, 48000.0);
    clean.sidechainHpHz = 10;
    juce::AudioBuffer<float> b (2, 512);
    // 200 blocks of 512 are a little over two seconds. The buffer is refilled each time because
    // process overwrites it with the compressed signal.
    for (int k = 0; k < 200; ++k)
    {
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (b.getWritePointer (c), 1.0f, 512);
        clean.process (b);
    }
    EXPECT_NEAR (clean.getCurrentGrDb(), 13.5f, 1e-3);
    // 13.5 dB of reduction turns 1.0 into about 0.211, so the audio must agree with the reported
    // figure.
    EXPECT_NEAR (b.getSample (1, 511), std::pow (10.0f, -13.5f / 20.0f), 1e-4);

    // A block without samples must leave the reported reduction as it was.
    juce::AudioBuffer<float> empty (2, 0);
    clean.process (empty);
    EXPECT_NEAR (clean.getCurrentGrDb(), 13.5f, 1e-3);
    // At this trim the output is required to be exactly zero, not just very small.
    clean.outputTrimDb = -140;
    clean.process (b);
    EXPECT_EQ (peakOf (b), 0.0f);
}

TEST (CompEngines, VoxCeilingHoldsPeaksBelow0999)
{
    Proc proc;
    proc.set ("mode", 0);
    auto loud = sine (2, 48000, 48000, 440, 1.2f);
    proc.run (loud, 512);
    EXPECT_LE (peakOf (loud, 0, 48000), 0.999f + 1e-6f);
    // Guards against holding the ceiling by turning down too far: once settled, the peaks must
    // still come close to it.
    EXPECT_GT (peakOf (loud, 24000, 48000), 0.99f);
    // Bringing 1.2 down to 0.999 takes about 1.6 dB.
    EXPECT_GT (proc.takeGr(), 1.0f);

    // Quiet input passes unchanged.
    Proc plain;
    plain.set ("mode", 0);
    auto soft = sine (2, 4800, 48000, 440, 0.5f);
    // run works in place, so the input has to be copied for the comparison.
    auto copy = soft;
    plain.run (soft, 512);
    for (int i = 0; i < 4800; ++i)
        ASSERT_NEAR (soft.getSample (0, i), copy.getSample (0, i), 1e-6) << i;
}

TEST (CompEngines, VoxLookAheadKeepsTheDelayedStepUnderTheCeiling)
{
    Proc proc;
    proc.set ("mode", 0);
    proc.set ("vox_smooth", 1);
    proc.set ("vox_gain", -3);
    // The Proc constructor prepared the processor with default settings; preparing again lets the
    // run begin with the ones just written.
    proc.p->prepareToPlay (48000, 512);
    // The look-ahead of 12 ms at 48 kHz. The test relies on the output being late by exactly this
    // many samples.
    const int L = 576;
    juce::AudioBuffer<float> step (2, 24000);
    step.clear();
    for (int i = 4800; i < 24000; ++i)
        for (int c = 0; c < 2; ++c)
            step.setSample (c, i, 1.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / 48000.0));
    proc.run (step, 512);
    // 0.999 lowered by 3 dB is about 0.707, well below the step's peak of 1.5.
    const float ceiling = 0.999f * std::pow (10.0f, -3.0f / 20.0f);
    EXPECT_LE (peakOf (step), ceiling * 1.0001f);
    // Exact zeros up to sample 5376: neither the step nor any trace of the gain change may come
    // out early.
    EXPECT_EQ (peakOf (step, 0, 4800 + L), 0.0f); // the step arrives L samples late
    // Shows that the step does arrive within the next 100 samples, so the silence above is a delay
    // and not a dead output.
    EXPECT_GT (peakOf (step, 4800 + L, 4800 + L + 100), 0.1f);
}

TEST (CompEngines, EveryEngineStaysFiniteAtEveryCorner)
{
    struct Corner
    {
        const char* what;
        int mode;
        std::vector<std::pair<const char*, float>> settings;
    };
    // Extreme settings per engine, all at their minimum, all at their maximum, and combinations
    // that push the gain hardest. Each runs against all four signals, which makes 44 runs.
    const Corner corners[] = {
        { "VCA min", 1, { { "vca_threshold", -60 }, { "vca_ratio", 1 }, { "vca_attack", 0.01f }, { "vca_release", 1 }, { "vca_makeup", -24 }, { "vca_sidechain_hp", 0 }, { "vca_mix", 0 }, { "vca_output_trim", -18 }, { "vca_stereo_link", 0 } } },
        { "VCA max", 1, { { "vca_threshold", 0 }, { "vca_ratio", 20 }, { "vca_attack", 300 }, { "vca_release", 2000 }, { "vca_makeup", 24 }, { "vca_sidechain_hp", 1000 }, { "vca_mix", 100 }, { "vca_output_trim", 18 }, { "vca_stereo_link", 100 } } },
        { "VCA hard", 1, { { "vca_threshold", -60 }, { "vca_ratio", 20 }, { "vca_attack", 0.01f }, { "vca_makeup", 24 } } },
        { "FET min", 2, { { "fet_input", 0 }, { "fet_ratio", 0 }, { "fet_attack", 1 }, { "fet_release", 1 }, { "fet_output", 0 }, { "headroom", 4 }, { "fet_mix", 0 }, { "fet_sidechain_hp", 0 }, { "fet_output_trim", -18 }, { "fet_stereo_link", 0 } } },
        { "FET max", 2, { { "fet_input", 48 }, { "fet_ratio", 4 }, { "fet_attack", 7 }, { "fet_release", 7 }, { "fet_output", 48 }, { "headroom", 28 }, { "fet_mix", 100 }, { "fet_sidechain_hp", 1000 }, { "fet_output_trim", 18 }, { "fet_stereo_link", 100 } } },
        { "FET drive", 2, { { "fet_input", 48 }, { "headroom", 4 }, { "fet_ratio", 3 } } },
        { "Opto min", 3, { { "opto_peak_reduction", 0 }, { "opto_gain", 0 }, { "opto_mix", 0 }, { "opto_sidechain_hp", 0 }, { "opto_output_trim", -18 }, { "opto_stereo_link", 0 } } },
        { "Opto max", 3, { { "opto_peak_reduction", 100 }, { "opto_gain", 100 }, { "opto_is_limit", 1 }, { "opto_mix", 100 }, { "opto_sidechain_hp", 1000 }, { "opto_output_trim", 18 }, { "opto_stereo_link", 100 } } },
        { "VOX min", 0, { { "vox_gate", -80 }, { "vox_comp", 0 }, { "vox_gain", -36 }, { "vox_mix", 0 }, { "vox_smooth", 0 } } },
        { "VOX max", 0, { { "vox_gate", 0 }, { "vox_comp", -36 }, { "vox_gain", 0 }, { "vox_mix", 100 }, { "vox_smooth", 1 } } },
        { "VOX level", 0, { { "vox_gate", -80 }, { "vox_comp", -36 }, { "vox_smooth", 1 } } },
    };
    struct Signal
    {
        const char* what;
        // A function rather than a buffer, because run overwrites its input and each corner needs
        // the untouched signal.
        std::function<juce::AudioBuffer<float>()> make;
    };
    const Signal signals[] = {
        { "silence", [] { juce::AudioBuffer<float> b (2, 24000); b.clear(); return b; } },
        { "full-scale noise", [] { return noise (2, 24000, 1.0f); } },
        { "sine", [] { return sine (2, 24000, 48000, 997, 1.0f); } },
        { "silence after noise", [] { auto b = noise (2, 24000, 1.0f); b.clear (0, 12000, 12000); b.clear (1, 12000, 12000); return b; } },
    };
    for (const auto& corner : corners)
        for (const auto& signal : signals)
        {
            Proc proc;
            proc.set ("mode", (float) corner.mode);
            for (const auto& [id, v] : corner.settings)
                proc.set (id, v);
            proc.p->prepareToPlay (48000, 512);
            auto b = signal.make();
            proc.run (b, 512);
            EXPECT_TRUE (allFinite (b)) << corner.what << " / " << signal.what;
            // The hold is not emptied beforehand, so the bound applies to what was held over the
            // run, not just to the end.
            const float gr = proc.takeGr();
            EXPECT_TRUE (std::isfinite (gr)) << corner.what << " / " << signal.what;
            EXPECT_LE (gr, 61.0f + 80.0f) << corner.what << " / " << signal.what; // gate share included
            EXPECT_LT (peakOf (b), 1.0e4f) << corner.what << " / " << signal.what;
        }
}

namespace {
// Drives an engine directly, without the processor, and returns the reduction after the last
// block. A remainder shorter than 512 samples is not processed. out, when given, must be at least
// as long as the signal.
float settleEngine (dsp_engines::CompressorEngine& e, const juce::AudioBuffer<float>& signal, juce::AudioBuffer<float>* out = nullptr)
{
    for (int start = 0; start + 512 <= signal.getNumSamples(); start += 512)
    {
        // A fresh copy, because process writes in place and the signal is const.
        juce::AudioBuffer<float> block (signal.getNumChannels(), 512);
        for (int c = 0; c < signal.getNumChannels(); ++c)
            block.copyFrom (c, 0, signal, c, start, 512);
        e.process (block);
        if (out != nullptr)
            for (int c = 0; c < signal.getNumChannels(); ++c)
                out->copyFrom (c, start, block, c, 0, 512);
    }
    return e.getCurrentGrDb();
}

juce::AudioBuffer<float> constant (int samples, float v)
{
    juce::AudioBuffer<float> b (2, samples);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), v, samples);
    return b;
}
} // namespace

TEST (CompEngineDetails, VcaSidechainFilterEngagesAbove10HzAndLinkCouplesChannels)
{
    // A constant level: unfiltered it compresses, through an 11 Hz high-pass it vanishes.
    for (const auto& [hz, compresses] : { std::pair { 10.0f, true }, std::pair { 11.0f, false } })
    {
        dsp_engines::VcaEngine vca;
        vca.prepare ({ 48000, 512, 2 });
        vca.thresholdDb = -18;
        vca.ratio = 4;
        vca.sidechainHpHz = hz;
        // 0.5 is -6 dBFS, 12 dB over the threshold, which at 4:1 calls for around 9 dB. A constant
        // is pure DC, so with the high-pass active the detector sees nothing once the filter has
        // settled.
        const float gr = settleEngine (vca, constant (48000, 0.5f));
        if (compresses)
            EXPECT_GT (gr, 5.0f) << hz;
        else
            EXPECT_LT (gr, 0.01f) << hz;
    }

    // Loud left, silent right: linked, the right channel is turned down as well.
    for (const float link : { 100.0f, 0.0f })
    {
        dsp_engines::VcaEngine vca;
        vca.prepare ({ 48000, 512, 2 });
        vca.thresholdDb = -30;
        vca.ratio = 8;
        vca.stereoLinkPercent = link;
        auto in = sine (2, 48000, 48000, 1000, 1.0f);
        // Puts the right channel at -60 dB, far below the threshold of -30: on its own it would
        // not be compressed.
        for (int i = 0; i < 48000; ++i)
            in.setSample (1, i, 0.001f * in.getSample (1, i));
        juce::AudioBuffer<float> out (2, 48000);
        out.clear(); // settleEngine fills whole blocks only: the last 384 samples stay as they are
        settleEngine (vca, in, &out);
        float rightPeak = 0.0f;
        for (int i = 40000; i < 48000; ++i)
            rightPeak = std::max (rightPeak, std::abs (out.getSample (1, i)));
        // The gain is measured against the right channel's input peak of 0.001, so 0 dB means
        // untouched.
        const float rightGainDb = 20.0f * std::log10 (rightPeak / 0.001f);
        if (link > 0)
            EXPECT_LT (rightGainDb, -10.0f);
        else
            EXPECT_NEAR (rightGainDb, 0.0f, 0.1f);
    }
}

TEST (CompEngineDetails, DryMixPassesInputTimesTrimWhileStillReporting)
{
    dsp_engines::VcaEngine vca;
    vca.prepare ({ 48000, 512, 2 });
    vca.thresholdDb = -40;
    vca.mixPercent = 0;
    vca.outputTrimDb = -6;
    // 24576 is 48 blocks of 512, so settleEngine fills all of the output.
    const auto in = sine (2, 24576, 48000, 500, 0.9f);
    juce::AudioBuffer<float> out (2, 24576);
    // The engine must report the reduction it computes even though a mix of 0 keeps it out of the
    // audio.
    EXPECT_GT (settleEngine (vca, in, &out), 10.0f);
    const float trim = std::pow (10.0f, -6.0f / 20.0f);
    // One period at 500 Hz is 96 samples, so a step of 97 moves the check on by one sample of the
    // cycle each time.
    for (int i = 0; i < 24576; i += 97)
        ASSERT_NEAR (out.getSample (0, i), in.getSample (0, i) * trim, 1e-6f) << i;
}

TEST (CompEngineDetails, ReductionNeverPassesSixtyDb)
{
    dsp_engines::FetEngine fet;
    fet.prepare ({ 48000, 512, 2 });
    fet.inputLevel = 48;
    fet.headroomDb = 4;
    fet.ratioIndex = 4;
    fet.attackStep = 7;
    // Called after the settings, so that the engine starts at them.
    fet.reset();
    EXPECT_LE (settleEngine (fet, sine (2, 48000, 48000, 1000, 1.0f)), 60.0f);
    // Shows that the settings really drive the engine up to its limit; without it the upper bound
    // would prove little.
    EXPECT_GT (fet.getCurrentGrDb(), 55.0f);

    dsp_engines::OptoEngine opto;
    opto.prepare ({ 48000, 512, 2 });
    opto.peakReduction = 100;
    opto.limitMode = true;
    EXPECT_LE (settleEngine (opto, sine (2, 96000, 48000, 1000, 1.0f)), 60.0f);
}

TEST (CompEngineDetails, OptoWetPathBlocksDc)
{
    dsp_engines::OptoEngine opto;
    opto.prepare ({ 48000, 512, 2 });
    // No compression, so the wet path differs from the input only by its filtering.
    opto.peakReduction = 0;
    opto.reset(); // the controls start at their settings, as after the processor's mode switch
    // 188 whole blocks, the first multiple of 512 that includes sample 96000.
    juce::AudioBuffer<float> out (2, 96256);
    settleEngine (opto, constant (96256, 0.5f), &out);
    EXPECT_LT (std::abs (out.getSample (0, 96000)), 1e-6f); // 2 s: gone through the 3.8 Hz high-pass
    opto.reset();
    opto.mixPercent = 50;
    settleEngine (opto, constant (96256, 0.5f), &out);
    // Half of the 0.5 input comes through the dry path, and the wet half adds nothing.
    EXPECT_NEAR (out.getSample (0, 96000), 0.25f, 1e-5f); // the dry half passes
}

TEST (CompEngineDetails, VoxGateAndLevelingAmounts)
{
    EXPECT_NEAR (dsp_engines::VoxEngine::compAmountDb (-36), 36.0, 1e-9);
    EXPECT_NEAR (dsp_engines::VoxEngine::compAmountDb (-18), 20.25, 1e-9);
    EXPECT_EQ (dsp_engines::VoxEngine::compAmountDb (0), 0.0);
    // 12 ms at 44.1 kHz are 529.2 samples, taken as 529.
    EXPECT_EQ (dsp_engines::VoxEngine::lookAheadFor (44100), 529);

    // A gate at -40 dB and a tone 10 dB below it: 1.5 x 10 = 15 dB of gating.
    Proc proc;
    proc.set ("mode", 0);
    proc.set ("vox_gate", -40);
    // The factor of sqrt(2) turns an RMS of -50 dBFS into the sine's peak.
    const float peak = std::pow (10.0f, -50.0f / 20.0f) * std::sqrt (2.0f);
    EXPECT_NEAR (settledGr (proc, sine (2, 96000, 48000, 1000, peak)), 15.0f, 0.3f);
    Proc open;
    open.set ("mode", 0);
    // The tone now lies 29 dB above the gate, so there must be no gating.
    open.set ("vox_gate", -79);
    EXPECT_NEAR (settledGr (open, sine (2, 96000, 48000, 1000, peak)), 0.0f, 1e-4f);
}

// The look-ahead envelope: the minimum of the last W values (fewer before W have come),
// averaged over W outputs that start at 1, clamped to 0..1. Checked against that definition
// computed directly, across refills and windows from 1 to the 48 kHz look-ahead.
TEST (CompEngineDetails, SmoothEnvelopeIsTheMovingAverageOfTheSlidingMinimum)
{
    // 577 is the 576 samples of look-ahead plus the current one. A window of 1 is the edge case
    // where the output is simply the pushed value.
    for (const int window : { 1, 2, 7, 64, 577 })
    {
        dsp_engines::SmoothEnvelope envelope;
        envelope.setWindow (window);
        juce::Random random (window);
        std::vector<double> pushed, minima;
        // The second run uses the same object with other values, so anything refill leaves behind
        // from the first would show.
        for (int run = 0; run < 2; ++run)
        {
            envelope.refill();
            pushed.clear();
            // The average starts as if W outputs of 1 had gone before, so the envelope moves down
            // from 1 gradually.
            minima.assign ((size_t) window, 1.0);
            for (int i = 0; i < 5 * window + 37; ++i)
            {
                // Plateaus, steps and noise, so that the minimum both holds and moves.
                const double v = (i / 13) % 3 == 0 ? 0.25 + 0.5 * (double) random.nextFloat() : 0.6 + 0.001 * (i % 5);
                pushed.push_back (v);
                // Index of the oldest value still in the window: with a window of 7 and 10 values
                // pushed, it is 3.
                const auto first = pushed.size() > (size_t) window ? pushed.size() - (size_t) window : 0;
                const double least = *std::min_element (pushed.begin() + (long) first, pushed.end());
                // A ring of the last W minima; the newest overwrites the oldest.
                minima[(size_t) i % (size_t) window] = least;
                // Summed afresh for every push, so the reference gathers no rounding error of the
                // kind a running sum would.
                double sum = 0.0;
                for (const double m : minima)
                    sum += m;
                ASSERT_NEAR (envelope.push (v), juce::jlimit (0.0, 1.0, sum / window), 1e-12)
                    << "window " << window << " push " << i << " run " << run;
            }
        }
    }
}

// Turning the VCA's makeup, mix or trim, or the FET's trim, glides over the next block: no step
// in a steady sine (measured as the largest second difference, which a step makes jump).
TEST (CompEngineDetails, MakeupMixAndTrimChangesGlideWithoutAStep)
{
    struct Case
    {
        int mode;
        const char* id;
        float to;
    };
    // Taken by value because the list's elements are small temporaries; each case changes one
    // control from its default.
    for (const Case c : { Case { 1, "vca_makeup", 12 }, Case { 1, "vca_output_trim", -18 }, Case { 1, "vca_mix", 0 },
                          Case { 2, "fet_output_trim", 12 } })
    {
        SCOPED_TRACE (c.id);
        Proc proc;
        proc.set ("mode", (float) c.mode);
        // The sine peaks at 0.25, about -12 dBFS, so with the threshold at 0 the VCA's gain stands
        // still and only the changed control can cause a step.
        proc.set ("vca_threshold", 0);
        proc.set ("vca_release", 50);
        // 200 full periods of 48 samples, so the second sine continues the first without a jump at
        // the seam.
        const int n = 9600;
        auto before = sine (2, n, 48000, 1000, 0.25f), after = sine (2, n, 48000, 1000, 0.25f);
        proc.run (before, 512);
        proc.set (c.id, c.to);
        proc.run (after, 512);
        // Both runs are joined so that the differences also span the moment of the change.
        std::vector<float> whole;
        for (auto* b : { &before, &after })
            for (int i = 0; i < n; ++i)
                whole.push_back (b->getSample (0, i));
        auto roughness = [&] (int from, int to) { return tovel_signal::largestSecondDifference (whole.data(), from, to); };
        // The louder of the two settled stretches sets the reference, because the second
        // difference of a sine grows with its amplitude.
        const float steady = std::max (roughness (n - 4000, n), roughness (2 * n - 4000, 2 * n));
        // Covers the first two blocks after the change, where the glide takes place; a jump would
        // stand far above one and a half times the steady value.
        EXPECT_LT (roughness (n, n + 1024), 1.5f * steady);
    }
}

// The Opto engine's output as it was before its two channels were run side by side (recorded
// once from that build): stereo in compress and limit, a partial link, the detector filter
// off, settings gliding between blocks, odd block sizes and a loud burst that makes the
// program-dependent attack work; and mono. The hash covers every output sample's bits.
TEST (CompEngineDetails, OptoGivesTheRecordedBits)
{
    struct Case
    {
        int channels;
        bool limit;
        float peak, link, sidechainHp, mix;
        uint64_t recorded;
    };
    // The hashes depend on everything below: seed, block sizes, order of the random draws and of
    // the hashing, and the changes made after block 20. Altering any of these makes the comparison
    // meaningless.
    const Case cases[] = {
        { 2, false, 50, 100, 60, 100, 0x04bf25b8988948d3ull },
        { 2, true, 85, 35, 5, 70, 0xa96fb16d47e1da31ull },
        { 2, false, 100, 0, 200, 100, 0x4c451d30802cbaedull },
        { 1, false, 70, 100, 60, 100, 0xc2cef86aebe02750ull },
    };
    for (const auto& k : cases)
    {
        dsp_engines::OptoEngine opto;
        opto.prepare ({ 44100, 512, (juce::uint32) k.channels });
        opto.limitMode = k.limit;
        opto.peakReduction = k.peak;
        opto.stereoLinkPercent = k.link;
        opto.sidechainHpHz = k.sidechainHp;
        opto.mixPercent = k.mix;
        juce::Random random (17);
        uint64_t hash = 1469598103934665603ull;
        // The five sizes add up to 1396 frames and are used eight times, 11168 frames in all. The
        // run of 7 and the odd 301 exercise blocks that are not a multiple of a larger step.
        const int sizes[] = { 512, 301, 7, 512, 64 };
        int frame = 0;
        for (int b = 0; b < 40; ++b)
        {
            const int n = sizes[b % 5];
            juce::AudioBuffer<float> buffer (k.channels, n);
            for (int c = 0; c < k.channels; ++c)
                for (int i = 0; i < n; ++i)
                {
                    // Counted in frames over the whole run, so bursts cross block borders: loud
                    // for frames 0 to 2499, and again from 9000 to the end.
                    const float level = (frame + i) % 9000 < 2500 ? 0.9f : 0.05f; // bursts and quiet
                    buffer.setSample (c, i, level * (random.nextFloat() * 2.0f - 1.0f) * (c == 0 ? 1.0f : 0.6f));
                }
            opto.process (buffer);
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < k.channels; ++c)
                {
                    const float v = buffer.getSample (c, i);
                    uint32_t bits;
                    // Copies the bit pattern rather than the value, so even 0.0 and -0.0 hash
                    // differently. This is a test for identical bits, not for close results.
                    std::memcpy (&bits, &v, sizeof bits);
                    hash = (hash ^ bits) * 1099511628211ull;
                }
            frame += n;
            // Happens after the 21st block, leaving 19 blocks for the glides and for the lower
            // peak reduction to take hold.
            if (b == 20)
            {
                opto.gain = 55; // controls glide over the next blocks
                opto.outputTrimDb = -4;
                opto.peakReduction = k.peak * 0.5f;
            }
        }
        EXPECT_EQ (hash, k.recorded) << k.channels << " channels, peak " << k.peak;
    }
}
