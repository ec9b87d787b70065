// The listening assistant through the real engines: source types, calibration (also checked
// against the processor), limits, the decision and summary, bad input and the task.
#include "AssistantFixtures.h"
#include "CompTestSupport.h"
#include "ListenAssistant.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace comp_test;
using ai::AcousticFeatureExtractor;
using ai::AcousticSourceType;
using ai::ListenAssistant;

namespace {
// The explicit UTF-8 pointer is needed because juce::String's plain const char* constructor
// expects ASCII, so the Chinese texts compared below would not survive it.
juce::String utf8 (const char* t) { return juce::String (juce::CharPointer_UTF8 (t)); }

// Shortcut to the engine under test that fixes the source hint at unknown and moves the arguments
// into the order the tests need. Callers write the options as a braced pair, target reduction in
// dB and then engine index, so { 4.0f, 1 } asks for 4 dB from the VCA. Empty braces leave both
// choices automatic.
ai::ListenResult analyse (const ai::ListenCapture& c, ai::ListenOptions o, bool smooth = false, const std::atomic<bool>* cancel = nullptr)
{
    return ListenAssistant::analyse (c, smooth, AcousticSourceType::unknown, cancel, o);
}

// RMS in dB of `out` over the frames whose 20 ms block of the input lies within 40 dB of the
// input's peak, output frame j + latency against input frame j.
float activeRmsDb (const ai::ListenCapture& in, const juce::AudioBuffer<float>& out, int latency)
{
    const auto n = (int) in.mid.size();
    // 20 ms in frames, 960 at 48 kHz. Rounding keeps a product that lands just under a whole
    // number from losing a frame.
    const int w = (int) std::lround (0.02 * in.sampleRate);
    // The peak is taken over the decoded channels, left = mid + side and right = mid - side. Mid
    // alone would read too low for a signal that sits on one side.
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
        peak = std::max ({ peak, std::abs (in.mid[(size_t) i] + in.side[(size_t) i]), std::abs (in.mid[(size_t) i] - in.side[(size_t) i]) });
    double energy = 0.0, count = 0.0;
    for (int start = 0; start < n; start += w)
    {
        // The last block may be shorter than w. Dividing by its real length k keeps its mean power
        // comparable with that of the full blocks.
        const int k = std::min (w, n - start);
        double e = 0.0;
        for (int i = start; i < start + k; ++i)
        {
            const double l = in.mid[(size_t) i] + in.side[(size_t) i], r = in.mid[(size_t) i] - in.side[(size_t) i];
            e += l * l + r * r;
        }
        // Mean power per sample over both channels against the squared peak: 1.0e-4 is -40 dB as a
        // power ratio. With a peak of 0.5 the limit is 0.000025, an RMS of 0.005. The choice
        // depends on the input alone, so a compressor that lifts quiet passages cannot change
        // which blocks are measured.
        if (e / (2.0 * k) < (double) peak * peak * 1.0e-4)
            continue;
        // Reads the output up to frame n - 1 + latency, so the caller must supply at least n +
        // latency frames in two channels.
        for (int i = start; i < start + k; ++i)
            energy += (double) out.getSample (0, i + latency) * out.getSample (0, i + latency)
                      + (double) out.getSample (1, i + latency) * out.getSample (1, i + latency);
        count += 2.0 * k;
    }
    // The block holding the peak keeps count above zero: at 48 kHz a single peak sample among 1920
    // already gives 1/1920, about 5.2e-4 of the peak power, which passes the 1.0e-4 limit. An
    // empty capture would divide zero by zero, so callers pass real audio.
    return (float) (20.0 * std::log10 (std::sqrt (energy / count)));
}

// The recommendation's settings in a fresh processor, run over the capture in 512-frame blocks.
float processorRmsDb (const ai::ListenCapture& c, const ai::CompressorPresetRecommendation& r)
{
    // A new processor for each call, so envelopes and parameters from an earlier engine cannot
    // colour this measurement.
    Proc proc (c.sampleRate, 512);
    // Values are handed over as the recommendation holds them, with integers and switches turned
    // into floats and no scaling to 0..1 here. The settings of all four engines are written,
    // although mode selects one, so a new recommendation field that affects the sound has to be
    // added to this list as well.
    proc.set ("mode", (float) r.engine);
    proc.set ("vox_comp", r.vox_comp);
    proc.set ("vox_gate", r.vox_gate);
    proc.set ("vox_gain", r.vox_gain);
    proc.set ("vox_mix", r.vox_mix);
    proc.set ("vox_smooth", r.vox_smooth ? 1.0f : 0.0f);
    proc.set ("vca_threshold", r.vca_threshold);
    proc.set ("vca_ratio", r.vca_ratio);
    proc.set ("vca_attack", r.vca_attack);
    proc.set ("vca_release", r.vca_release);
    proc.set ("vca_makeup", r.vca_makeup);
    proc.set ("vca_sidechain_hp", r.vca_sidechain_hp);
    proc.set ("vca_mix", r.vca_mix);
    proc.set ("fet_input", r.fet_input);
    proc.set ("fet_ratio", (float) r.fet_ratio);
    proc.set ("fet_attack", r.fet_attack);
    proc.set ("fet_release", r.fet_release);
    proc.set ("fet_output", r.fet_output);
    proc.set ("fet_sidechain_hp", r.fet_sidechain_hp);
    proc.set ("fet_mix", r.fet_mix);
    proc.set ("opto_peak_reduction", r.opto_peak_reduction);
    proc.set ("opto_gain", r.opto_gain);
    proc.set ("opto_is_limit", r.opto_is_limit ? 1.0f : 0.0f);
    proc.set ("opto_mix", r.opto_mix);
    proc.set ("opto_sidechain_hp", r.opto_sidechain_hp);

    // One silent block first lets the processor report the latency of these settings.
    juce::AudioBuffer<float> first (2, 512);
    first.clear();
    proc.run (first, 512);
    const int latency = proc.p->getLatencySamples();
    // Clears what the silent block left in the processor and prepares it again, so the measured
    // pass starts from a fresh state with the parameters kept. This must come after the latency is
    // read and before the audio runs.
    proc.p->reset();
    proc.p->prepareToPlay (c.sampleRate, 512);

    const auto n = (int) c.mid.size();
    // The extra latency frames are silence that pushes the delayed end of the capture out. Without
    // them activeRmsDb would read past the end of the buffer.
    juce::AudioBuffer<float> audio (2, n + latency);
    audio.clear();
    for (int i = 0; i < n; ++i)
    {
        // Mid and side were stored at half scale, (l + r) / 2 and (l - r) / 2, so their plain sum
        // and difference give back the original channels without another factor.
        audio.setSample (0, i, c.mid[(size_t) i] + c.side[(size_t) i]);
        audio.setSample (1, i, c.mid[(size_t) i] - c.side[(size_t) i]);
    }
    // Processing is in place: afterwards audio holds the output, while the capture still holds the
    // input it is compared with.
    proc.run (audio, 512);
    return activeRmsDb (c, audio, latency);
}
} // namespace

// Each row checks the resulting class and also the measured features that should lead to it. When
// a fixture or a measurement changes, the failing feature shows why the class moved. Several
// limits appear from both sides: flatness 0.12 and decay ratio 0.65 have the drums above and other
// sounds below, and stereo width 0.18 has the mix above and the drone below.
TEST (CompAssistant, SortsCapturesIntoSourceTypes)
{
    struct Row
    {
        const char* name;
        ai::ListenCapture capture;
        AcousticSourceType type;
        const char* label;
        const char* character;
        // A std::function, because the lambdas in the table have different types and most of them
        // capture the two helpers below by reference.
        std::function<void (const ai::AcousticFeatures&)> decidingFeatures;
    };
    // Share of the spectrum in the two lowest bands, in percent. Together with the next helper it
    // lets the rows state limits on band pairs instead of single bands.
    const auto low = [] (const ai::AcousticFeatures& f) { return f.subPercent + f.bassPercent; };
    const auto high = [] (const ai::AcousticFeatures& f) { return f.presencePercent + f.airPercent; };
    const std::vector<Row> rows {
        { "decaying noise bursts", drumBursts(), AcousticSourceType::percussion, "推测打击乐", "快起衰减型瞬态",
          [] (const ai::AcousticFeatures& f) {
              EXPECT_GE (f.decayingTransients, 2);
              EXPECT_GE (f.decayRatio, 0.65f);
              EXPECT_GE (f.flatness, 0.12f);
          } },
        { "deep low thumps", lowThumps(), AcousticSourceType::lowPercussion, "推测低频打击乐", "快起衰减型瞬态",
          [&] (const ai::AcousticFeatures& f) {
              EXPECT_GT (low (f), 75.0f);
              EXPECT_LT (f.centroidHz, 300.0f);
              // Thumps leave gaps, so less than 55 % of the time is active. The drone is just as
              // bass-heavy but lies above the same 55 %, which keeps the two apart.
              EXPECT_LT (f.activePercent, 55.0f);
          } },
        { "wide steady mix", wideMix(), AcousticSourceType::mixBus, "推测混音或总线", "持续宽频复合动态",
          [&] (const ai::AcousticFeatures& f) {
              EXPECT_GT (f.stereoWidth, 0.18f);
              EXPECT_GT (f.activePercent, 70.0f);
              EXPECT_GT (low (f), 8.0f);
              EXPECT_GT (f.midPercent, 15.0f);
              EXPECT_GT (high (f), 8.0f);
              EXPECT_GT (f.flatness, 0.035f);
              // The mix has noise-like content as the drums do, but its onsets must not count as
              // mostly decaying. The drum row requires at least this value.
              EXPECT_LT (f.decayRatio, 0.65f);
          } },
        { "harmonic voice with moving timbre", movingVoice(), AcousticSourceType::vocalLead, "推测人声或旋律主奏", "谐波发声伴随音色变化",
          [&] (const ai::AcousticFeatures& f) {
              EXPECT_LT (low (f), 50.0f);
              EXPECT_GE (f.midPercent, 40.0f);
              EXPECT_LT (f.flatness, 0.12f);
              EXPECT_GT (f.centroidVariation, 0.35f);
              EXPECT_GT (f.bandVariation, 0.8f);
          } },
        { "steady mid-band chord", midChord(), AcousticSourceType::choir, "合唱或持续旋律（待确认）", "中频集中持续织体",
          [&] (const ai::AcousticFeatures& f) {
              EXPECT_LT (low (f), 15.0f);
              EXPECT_GT (f.midPercent, 90.0f); // too narrow for the vocal rule
              EXPECT_GT (f.flatness, 0.001f);
              EXPECT_LT (f.flatness, 0.12f);
          } },
        { "steady low drone", lowDrone(), AcousticSourceType::instrument, "推测乐器或持续音色", "音色与动态混合特征",
          [&] (const ai::AcousticFeatures& f) {
              // More than half of the energy is low, on the other side of the 50 % limit that the
              // voice row stays under.
              EXPECT_GT (low (f), 50.0f);
              EXPECT_GT (f.activePercent, 55.0f);
              EXPECT_LT (f.stereoWidth, 0.18f);
          } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto f = AcousticFeatureExtractor::analyseCapture (row.capture, true);
        EXPECT_EQ (f.sourceType, row.type);
        EXPECT_EQ (f.sourceLabel, utf8 (row.label));
        EXPECT_EQ (f.character, utf8 (row.character));
        // Runs after the class checks, and those are EXPECT, so the features are still reported
        // when the class is wrong.
        row.decidingFeatures (f);
        // Without classification the type stays unknown with no texts.
        const auto plain = AcousticFeatureExtractor::analyseCapture (row.capture, false);
        EXPECT_EQ (plain.sourceType, AcousticSourceType::unknown);
        EXPECT_TRUE (plain.sourceLabel.isEmpty() && plain.character.isEmpty());
    }
}

TEST (CompAssistant, CalibratesEachEngineToTheTargetWithTheLevelMatched)
{
    // Both captures are named locals because Row keeps a reference to them. They have to outlive
    // the loop.
    const auto drums = drumBursts();
    const auto gated = gatedBursts();
    struct Row
    {
        const char* name;
        int engine;
        bool smooth;
        const ai::ListenCapture& capture;
    };
    for (const auto& row : { Row { "VOX", 0, false, drums }, Row { "VOX smoothed", 0, true, drums }, Row { "VCA", 1, false, drums },
                             Row { "FET", 2, false, drums }, Row { "Opto", 3, false, drums },
                             Row { "VOX smoothed, gated bursts", 0, true, gated } })
    {
        SCOPED_TRACE (row.name);
        // Target and engine are both fixed, so exactly one candidate is calibrated and it becomes
        // the recommendation.
        const auto result = analyse (row.capture, { 4.0f, row.engine }, row.smooth);
        ASSERT_EQ (result.candidates.size(), 1u);
        const auto& r = result.recommendation;
        EXPECT_EQ (r.engine, row.engine);
        // The smoothing switch comes from the caller and must pass through unchanged, since
        // processorRmsDb sets the real parameter from it.
        EXPECT_EQ (r.vox_smooth, row.smooth);
        // At a target of 4 dB this accepts 3.52 to 4.48 dB of measured reduction.
        EXPECT_NEAR (r.measuredGrDb, 4.0f, 0.48f);
        // Level matching: the output may differ from the input by at most 1.2 dB RMS, so a
        // comparison with the bypassed sound is not decided by loudness.
        EXPECT_NEAR (r.outputRmsDb, r.inputRmsDb, 1.2f);
        EXPECT_LE (r.outputPeakDb, 0.0f);
        EXPECT_TRUE (r.accepted);
        EXPECT_TRUE (result.ok);
        // Ties the calibration's own figure to the plug-in itself. The settings are played through
        // a real processor and measured independently, so a parameter that means one thing to the
        // calibration and another to the processor shows up here.
        EXPECT_NEAR (processorRmsDb (row.capture, r), r.outputRmsDb, 0.2f);
    }
}

TEST (CompAssistant, CalibrationLimits)
{
    // 20 dB is out of reach at -40 dBFS: every step moves up, the depth ends just below the top.
    const auto quiet = makeCapture (2.0, 48000, [] (int i, float& l, float& r) { l = r = 0.01f * (float) std::sin (twoPi * 500.0 * i / 48000.0); });
    // Target 20 dB with the VCA fixed. A fixed target is not reduced for a second try, hence the
    // single candidate below.
    const auto deep = analyse (quiet, { 20.0f, 1 });
    ASSERT_EQ (deep.candidates.size(), 1u);
    // The end point of the search is compared as an exact value, so a change to its range or its
    // steps shows up here even if the outcome stays a refusal.
    EXPECT_FLOAT_EQ (deep.recommendation.vca_threshold, -59.9f);
    // The reduction must miss the target by more than 0.75 dB, staying below 19.25 dB, which makes
    // the refusal below a clear case rather than a borderline one.
    EXPECT_LT (deep.recommendation.measuredGrDb, 20.0f - 0.75f);
    EXPECT_FALSE (deep.recommendation.accepted);
    EXPECT_FALSE (deep.ok);
    EXPECT_TRUE (deep.summary.contains (utf8 ("当前引擎／素材未同时满足目标和电平要求。目标未降低，参数未应用。")));

    // A full-scale sine is already hot at the neutral output: the output goes below neutral.
    const auto hot = makeCapture (2.0, 48000, [] (int i, float& l, float& r) { l = r = (float) std::sin (twoPi * 500.0 * i / 48000.0); });
    struct Row
    {
        const char* name;
        int engine;
        float neutral;
        // Pointer to member: the engines keep their output gain in different fields with different
        // neutral values, 0 for VOX and 40 for Opto, and this lets one loop body read the right
        // one.
        float ai::CompressorPresetRecommendation::*output;
    };
    for (const auto& row : { Row { "VOX", 0, 0.0f, &ai::CompressorPresetRecommendation::vox_gain },
                             Row { "Opto", 3, 40.0f, &ai::CompressorPresetRecommendation::opto_gain } })
    {
        SCOPED_TRACE (row.name);
        ai::CompressorPresetRecommendation r;
        r.engine = row.engine;
        // Both engines start from zero depth. Each row uses its own fields and the others have no
        // bearing on it.
        r.vox_comp = 0.0f;
        r.vox_gate = -80.0f;
        r.opto_peak_reduction = 0.0f;
        // Calls the calibration directly, without the listening decision around it. It works on r
        // in place and writes both the settings and the measurements.
        AcousticFeatureExtractor::calibrateCapture (hot, r, nullptr);
        EXPECT_LT (r.*(row.output), row.neutral);
        // The sine peaks at 0 dBFS, so the calibrated output has to end a little below full scale
        // and not merely at it.
        EXPECT_LE (r.outputPeakDb, -0.09f);
        EXPECT_TRUE (r.accepted);
    }
}

TEST (CompAssistant, UnmeasurableCapturesLeaveTheMeasurementsEmpty)
{
    // The length is given in seconds, and 511 / 48000 yields 511 frames. The level of 0.5 is loud
    // on purpose, so the length is the one reason to refuse it.
    const auto tiny = makeCapture (511.0 / 48000.0, 48000, [] (int, float& l, float& r) { l = r = 0.5f; });
    const auto silent = makeCapture (2.0, 48000, [] (int, float& l, float& r) { l = r = 0.0f; });
    const auto loud = drumBursts();
    std::atomic<bool> set { true };
    struct Row
    {
        const char* name;
        const ai::ListenCapture& capture;
        const std::atomic<bool>* cancel;
    };
    for (const auto& row : { Row { "511 frames", tiny, nullptr }, Row { "silence", silent, nullptr }, Row { "flag set before", loud, &set } })
    {
        SCOPED_TRACE (row.name);
        ai::CompressorPresetRecommendation r;
        r.engine = 1;
        r.targetGrDb = 4.0f;
        // Preset to true so that the EXPECT_FALSE below proves the calibration overwrote it. A
        // function that simply returned early would leave a stale acceptance behind.
        r.accepted = true;
        AcousticFeatureExtractor::calibrateCapture (row.capture, r, row.cancel);
        // Exact comparison is right here: these are the fixed values for "nothing measured", not
        // results of a calculation. The row with the flag set has loud drums and must still report
        // them.
        EXPECT_EQ (r.inputRmsDb, -120.0f);
        EXPECT_EQ (r.outputRmsDb, -120.0f);
        EXPECT_EQ (r.outputPeakDb, -120.0f);
        EXPECT_EQ (r.measuredGrDb, 0.0f);
        EXPECT_EQ (r.maxGrDb, 0.0f);
        EXPECT_FALSE (r.accepted);
    }
}

TEST (CompAssistant, DecidesAndExplains)
{
    const auto drums = drumBursts();

    // Fixed engine, manual target: one candidate and the summary's fixed opening.
    const auto fixed = analyse (drums, { 4.0f, 1 });
    ASSERT_EQ (fixed.candidates.size(), 1u);
    EXPECT_EQ (fixed.recommendation.label, utf8 ("手动目标"));
    EXPECT_EQ (fixed.recommendation.name, utf8 ("VCA · 动态起点"));
    // The fixed part ends just before the measured reduction, since that number comes from the
    // calibration and is not pinned here.
    EXPECT_TRUE (fixed.summary.startsWith (utf8 ("VCA / 手动目标\n目标主体压缩 4.0 dB（固定当前引擎）\n实测主体压缩约 ")));
    EXPECT_TRUE (fixed.summary.endsWith (utf8 ("\n这是可微调的起点；可重新测算或撤销。")));
    // The recommendation carries its own copy of the text, and both must stay the same.
    EXPECT_EQ (fixed.recommendation.summary, fixed.summary);

    // Automatic: all four engines in order at the class's target; the best wins.
    const auto automatic = analyse (drums, {});
    ASSERT_EQ (automatic.candidates.size(), 4u);
    // The index doubles as the engine number: 0 VOX, 1 VCA, 2 FET, 3 Opto.
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (automatic.candidates[(size_t) k].engine, k);
    const float t = automatic.candidates[0].targetGrDb;
    // The target follows the dynamic range: 20 dB gives 0.08 * 20 + 2.5 = 4.1 dB. Ranges up to
    // 6.25 dB are held at 3 dB and ranges from 25 dB at 4.5 dB.
    EXPECT_NEAR (t, juce::jlimit (3.0f, 4.5f, 0.08f * automatic.features.dynamicRangeDb + 2.5f), 1e-5);
    EXPECT_TRUE (automatic.ok);
    // With an automatic target the summary opens with the source label, where a fixed one says
    // that the target was set by hand.
    EXPECT_TRUE (automatic.summary.startsWith (utf8 ("推测打击乐 / ")));

    // Nothing accepted at -60 dBFS: the second pass at 0.65 of the target, eight candidates.
    const auto faint = analyse (drumBursts (3.0, 48000, 0.001f), {});
    ASSERT_EQ (faint.candidates.size(), 8u);
    for (size_t i = 0; i < 8; ++i)
    {
        // The second pass repeats the order of the first, so candidates 4 to 7 are engines 0 to 3
        // again.
        EXPECT_EQ (faint.candidates[i].engine, (int) (i % 4));
        // t comes from the louder drums and still applies, because scaling a signal leaves its
        // range in dB unchanged. With t = 4.0 the second pass would aim at 2.6 dB.
        EXPECT_NEAR (faint.candidates[i].targetGrDb, i < 4 ? t : 0.65f * t, 1e-4);
        EXPECT_FALSE (faint.candidates[i].accepted);
    }
    EXPECT_FALSE (faint.ok);
    EXPECT_TRUE (faint.summary.endsWith (utf8 ("\n当前片段未得到合理起点，尚未应用。请更换片段或调整目标压缩量。")));

    // A sound no class fits, with the engine left to choose, gets the VCA alone.
    const auto drone = analyse (lowDrone(), {});
    // At least one rather than exactly one: if the first attempt is not accepted, a second pass
    // may add another candidate.
    ASSERT_GE (drone.candidates.size(), 1u);
    EXPECT_EQ (drone.candidates[0].engine, 1);
    EXPECT_TRUE (drone.summary.contains (utf8 ("\n声源判定不明确，采用 VCA 通用起点。")));

    // Same input twice, any hint: the same result.
    const auto again = ListenAssistant::analyse (drums, false, AcousticSourceType::choir, nullptr, {});
    // Compared with the automatic run above, which was given the hint unknown. The choir hint must
    // not show in the text or in the numbers.
    EXPECT_EQ (again.summary, automatic.summary);
    ASSERT_EQ (again.candidates.size(), automatic.candidates.size());
    for (size_t i = 0; i < again.candidates.size(); ++i)
    {
        // Compared bit for bit, so the analysis may not depend on timing, random numbers or state
        // kept between calls.
        EXPECT_EQ (again.candidates[i].measuredGrDb, automatic.candidates[i].measuredGrDb);
        EXPECT_EQ (again.candidates[i].outputRmsDb, automatic.candidates[i].outputRmsDb);
    }
    EXPECT_EQ (again.recommendation.engine, automatic.recommendation.engine);
}

TEST (CompAssistant, RefusesBadOptionsAndShortAudio)
{
    const auto drums = drumBursts();
    const auto optionsError = utf8 ("目标压缩量需为 0.5～24 dB，或选择自动深度。");
    // Targets just under and well over the permitted 0.5 to 24 dB, and engines -2 and 4 on either
    // side of -1 to 3. NaN has its own case because every ordered comparison with it is false, so
    // a check written as "below the minimum or above the maximum" would let it through.
    for (const ai::ListenOptions o : { ai::ListenOptions { -1.0f, 1 }, ai::ListenOptions { 0.4f, 1 }, ai::ListenOptions { 30.0f, -1 },
                                       ai::ListenOptions { std::numeric_limits<float>::quiet_NaN(), 1 },
                                       ai::ListenOptions { std::numeric_limits<float>::infinity(), 1 }, ai::ListenOptions { 4.0f, -2 },
                                       ai::ListenOptions { 4.0f, 4 } })
    {
        SCOPED_TRACE (juce::String (o.targetGrDb) + " / " + juce::String (o.engine));
        // The drums are a usable capture, so the refusal can come from the options alone.
        const auto r = analyse (drums, o);
        EXPECT_EQ (r.summary, optionsError);
        EXPECT_FALSE (r.ok);
        EXPECT_TRUE (r.candidates.empty());
    }

    const auto insufficient = utf8 ("有效音频不足，请播放代表性段落后重新监听。");
    auto noRate = drums;
    // Good audio with one broken precondition: the rate must be positive here, and mid and side
    // must have equal length in the copy below.
    noRate.sampleRate = 0.0;
    auto uneven = drums;
    uneven.side.pop_back();
    struct Row
    {
        const char* name;
        ai::ListenCapture capture;
    };
    // The rows vary length, level, active time and validity one at a time: 0.9 s at full level is
    // loud but short, and 2400 frames at 48 kHz are 50 ms of sound inside a capture that is long
    // enough. Both a fixed and an automatic request must refuse them before any candidate is made.
    for (const auto& row : { Row { "0.9 s, loud", drumBursts (0.9, 48000, 1.0f) },
                             Row { "-95 dBFS", drumBursts (3.0, 48000, 0.0000178f) },
                             Row { "50 ms of sound in 2 s", makeCapture (2.0, 48000, [] (int i, float&l, float&r) { l = r = i < 2400 ? 0.5f : 0.0f; }) },
                             Row { "silence", makeCapture (2.0, 48000, [] (int, float&l, float&r) { l = r = 0.0f; }) },
                             Row { "sample rate 0", noRate }, Row { "mid and side differ", uneven } })
        for (const ai::ListenOptions o : { ai::ListenOptions { 4.0f, 1 }, ai::ListenOptions {} })
        {
            SCOPED_TRACE (juce::String (row.name) + ", engine " + juce::String (o.engine));
            const auto r = analyse (row.capture, o);
            EXPECT_EQ (r.summary, insufficient);
            EXPECT_FALSE (r.ok);
            EXPECT_TRUE (r.candidates.empty());
        }
}

TEST (CompAssistant, NonFiniteSamplesAndTempoGiveFiniteResults)
{
    auto drums = drumBursts();
    // Left and right are the sum and difference of mid and side, so one bad value in either array
    // would reach both channels and from there every running sum.
    drums.mid[1000] = std::numeric_limits<float>::quiet_NaN();
    drums.side[2000] = std::numeric_limits<float>::infinity();
    drums.mid[3000] = -std::numeric_limits<float>::infinity();
    // None of these tempos can give a note length: zero would divide by zero and a negative one
    // would give a negative time. Each is replaced by 120, as the features show below.
    for (const double bpm : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 0.0, -90.0 })
        for (const ai::ListenOptions o : { ai::ListenOptions { 4.0f, 1 }, ai::ListenOptions {} })
        {
            SCOPED_TRACE (juce::String (bpm) + ", engine " + juce::String (o.engine));
            drums.bpm = bpm;
            const auto r = analyse (drums, o);
            // Three bad samples must not cost the user the whole recording; the rest is still
            // enough for an accepted result.
            EXPECT_TRUE (r.ok);
            EXPECT_EQ (r.features.bpm, 120.0);
            EXPECT_TRUE (std::isfinite (r.features.peakDb) && std::isfinite (r.features.rmsDb) && std::isfinite (r.features.flatness));
            for (const auto& c : r.candidates)
            {
                EXPECT_TRUE (std::isfinite (c.outputRmsDb) && std::isfinite (c.measuredGrDb) && std::isfinite (c.maxGrDb));
                if (c.engine == 1)
                {
                    // 60000 / 120 is 500 ms per beat, and half of that is 250 ms.
                    EXPECT_FLOAT_EQ (c.vca_release, 250.0f); // an eighth note at 120
                }
            }
            // The texts are built from the numbers, so a non-finite value that slipped past the
            // checks above would appear here as a word.
            EXPECT_FALSE (r.summary.containsIgnoreCase ("nan"));
            EXPECT_FALSE (r.summary.containsIgnoreCase ("inf"));
        }
}

TEST (CompAssistant, TaskCancelsAndCarriesExceptions)
{
    // A cancel from another thread while the automatic analysis runs: early, no summary.
    auto capture = std::make_shared<const ai::ListenCapture> (drumBursts (5.0, 96000, 0.001f));
    // Shared ownership, because the flag is used by this thread, the canceller and the task. The
    // capture is long, at a high rate and too faint to be accepted, so both passes over the four
    // engines would run and the task is still busy when the flag is set after 30 ms.
    auto cancel = std::make_shared<std::atomic<bool>> (false);
    auto task = ListenAssistant::start (capture, false, AcousticSourceType::unknown, cancel, {});
    std::thread canceller ([cancel] {
        std::this_thread::sleep_for (std::chrono::milliseconds (30));
        cancel->store (true);
    });
    // Waits for the task to notice the flag. The join must follow before the thread object is
    // destroyed, because destroying a joinable std::thread ends the program.
    const auto cancelled = task.get();
    canceller.join();
    EXPECT_FALSE (cancelled.ok);
    EXPECT_TRUE (cancelled.summary.isEmpty());
    // Eight candidates would mean that both passes ran to the end in spite of the flag.
    EXPECT_LT (cancelled.candidates.size(), 8u);

    // The caller drops its capture and flag while the task runs; the task keeps its own.
    auto drums = std::make_shared<const ai::ListenCapture> (drumBursts());
    auto flag = std::make_shared<std::atomic<bool>> (false);
    auto running = ListenAssistant::start (drums, false, AcousticSourceType::unknown, flag, { 4.0f, 2 });
    // From here the task's shared pointers are the last owners. Reading the result afterwards
    // shows that start kept copies of them and not references to these locals.
    drums.reset();
    flag.reset();
    const auto done = running.get();
    EXPECT_TRUE (done.ok);
    EXPECT_EQ (done.candidates.size(), 1u);

    // A flag already set: nothing is calibrated and nothing explained.
    const std::atomic<bool> set { true };
    const auto early = analyse (*capture, { 4.0f, 1 }, false, &set);
    EXPECT_FALSE (early.ok);
    EXPECT_TRUE (early.summary.isEmpty());
    EXPECT_TRUE (early.candidates.empty());
    const auto unmeasured = AcousticFeatureExtractor::analyseCapture (*capture, true, &set);
    // The capture lasts 5 s, so a duration of 0 shows that the features were left at their
    // defaults rather than partly filled in.
    EXPECT_EQ (unmeasured.durationSeconds, 0.0f);
    EXPECT_EQ (unmeasured.sourceType, AcousticSourceType::unknown);

    // An exception inside reaches the future.
    auto broken = ListenAssistant::start (nullptr, false, AcousticSourceType::unknown, nullptr, {});
    // start stands outside the EXPECT_THROW, so it must return normally even for a null capture.
    // The exception is stored in the future and thrown again by get.
    EXPECT_THROW (broken.get(), std::invalid_argument);
}
