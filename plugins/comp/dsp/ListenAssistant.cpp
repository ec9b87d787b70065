/*
 * Chooses compressor settings for a captured passage by trying engines on it and scoring what was
 * measured. analyse checks the options, extracts features, lets planFor set the target depth and
 * the engine preferences, then has each candidate from startingPoint calibrated and keeps the
 * lowest score. An automatic target that yields nothing acceptable gets a second pass at a smaller
 * depth. summaryOf words the outcome, and start runs the whole chain as an asynchronous task.
 */
#include "ListenAssistant.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace ai {
namespace {
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

// One decimal; never "nan" and never "-0.0".
juce::String oneDecimal (double v)
{
    if (! std::isfinite (v))
        v = 0.0;
    // A small negative such as -0.04 rounds to negative zero; that compares equal to 0.0 and is
    // replaced by the positive one.
    v = std::round (v * 10.0) / 10.0;
    if (v == 0.0)
        v = 0.0;
    char text[48];
    std::snprintf (text, sizeof (text), "%.1f", v);
    return text;
}

const char* engineName (int engine)
{
    static constexpr const char* names[] = { "LEV", "VCA", "FET", "Opto" };
    return engine >= 0 && engine <= 3 ? names[engine] : "";
}

// A null flag means that the run cannot be cancelled.
bool isSet (const std::atomic<bool>* flag) { return flag != nullptr && flag->load(); }

// What the features and options decide before any engine is tried. weights is indexed by engine
// number and added to the score, so the engine with 0 is preferred.
struct Plan
{
    bool manual = false, fixedManual = false;
    bool percussive = false, vocal = false, mixBus = false, choir = false, uncertain = false;
    std::array<float, 4> weights {};
    float target = 0.0f;
};

Plan planFor (const AcousticFeatures& f, const ListenOptions& options)
{
    Plan plan;
    plan.manual = options.targetGrDb > 0.0f;
    // With both depth and engine given, the source type has no say: the flags below stay false and
    // the general weights apply.
    plan.fixedManual = plan.manual && options.engine >= 0;
    const auto type = f.sourceType;
    if (! plan.fixedManual)
    {
        plan.percussive = type == AcousticSourceType::lowPercussion || type == AcousticSourceType::percussion;
        plan.vocal = type == AcousticSourceType::vocalLead;
        plan.mixBus = type == AcousticSourceType::mixBus;
        plan.choir = type == AcousticSourceType::choir;
        // Only with a free engine choice; analyse then tries the VCA alone.
        plan.uncertain = options.engine < 0 && (type == AcousticSourceType::instrument || type == AcousticSourceType::choir);
    }

    const float dr = f.dynamicRangeDb;
    float automatic = 0.0f;
    if (plan.percussive)
    {
        plan.weights = { 2.8f, 0.55f, 0.0f, 2.2f };
        // The depth grows with the dynamic range within limits: 20 dB of range gives 0.08 * 20 +
        // 2.5 = 4.1 dB.
        automatic = juce::jlimit (3.0f, 4.5f, 0.08f * dr + 2.5f);
    }
    else if (plan.vocal)
    {
        plan.weights = { 0.0f, 2.0f, 1.3f, 0.65f };
        automatic = juce::jlimit (3.5f, 5.5f, 0.12f * dr + 3.0f);
    }
    else if (plan.choir)
    {
        plan.weights = { 1.4f, 0.0f, 0.95f, 0.45f };
        automatic = juce::jlimit (2.0f, 3.5f, 0.1f * dr + 1.7f);
    }
    else if (plan.mixBus)
    {
        plan.weights = { 2.0f, 0.0f, 2.5f, 1.6f };
        // The one automatic depth that does not depend on the dynamic range.
        automatic = 1.8f;
    }
    else
    {
        plan.weights = { 2.2f, 0.0f, 1.35f, 0.45f };
        automatic = juce::jlimit (2.0f, 3.5f, 0.1f * dr + 1.7f);
    }
    plan.target = plan.manual ? options.targetGrDb : automatic;
    return plan;
}

// Builds the uncalibrated settings for one engine. The measurements start at their empty values
// and accepted at false, so only the calibration can turn it true.
CompressorPresetRecommendation startingPoint (int engine, float target, const AcousticFeatures& f, const Plan& plan, bool voxSmooth)
{
    CompressorPresetRecommendation c;
    c.engine = engine;
    c.name = juce::String (engineName (engine)) + utf8 (" · 动态起点");
    c.label = plan.fixedManual ? utf8 ("手动目标") : f.sourceLabel;

    const float low = f.subPercent + f.bassPercent;
    // Material with more than 60 percent of its energy share in the low bands keeps more of them
    // in the detector.
    const float detectorHp = low > 60.0f ? 20.0f : 60.0f;
    switch (engine)
    {
        case 0:
            c.vox_comp = -11.3f;
            c.vox_gate = -80.0f;
            c.vox_gain = 0.0f;
            c.vox_mix = 100.0f;
            c.vox_smooth = voxSmooth;
            break;
        case 1:
        {
            // An eighth note at the host tempo; a tempo the host could not give counts as 120.
            const double bpm = std::isfinite (f.bpm) && f.bpm > 0.0 ? f.bpm : 120.0;
            c.vca_threshold = -20.0f;
            c.vca_ratio = plan.percussive ? 4.0f : 2.0f;
            c.vca_attack = f.crestDb > 10.0f ? 30.0f : 10.0f;
            // 30000 / bpm is the eighth note in ms: 120 bpm gives 250, while 100 bpm or slower
            // ends at the upper limit of 300.
            c.vca_release = (float) juce::jlimit (120.0, 300.0, 30000.0 / std::max (40.0, bpm));
            c.vca_makeup = 0.0f;
            c.vca_sidechain_hp = plan.mixBus ? 70.0f : low > 60.0f ? 20.0f
                                                                   : 60.0f;
            c.vca_mix = 100.0f;
            break;
        }
        case 2:
            c.fet_input = 18.0f;
            c.fet_ratio = 0;
            c.fet_attack = 3.0f;
            c.fet_release = 4.5f;
            c.fet_output = 30.0f;
            c.fet_sidechain_hp = detectorHp;
            c.fet_mix = 100.0f;
            break;
        default:
            c.opto_peak_reduction = 40.0f;
            c.opto_gain = 40.0f;
            c.opto_is_limit = false;
            c.opto_mix = 100.0f;
            c.opto_sidechain_hp = detectorHp;
            break;
    }
    c.outputPeakDb = c.levelCeilingDb = c.inputRmsDb = c.outputRmsDb = -120.0f;
    c.peakLimited = c.levelMatched = c.accepted = false;
    c.targetGrDb = target;
    c.measuredGrDb = c.maxGrDb = 0.0f;
    return c;
}

juce::String summaryOf (const CompressorPresetRecommendation& r, const Plan& plan, const ListenOptions& options)
{
    const juce::String eng = engineName (r.engine);
    juce::String s = plan.fixedManual ? eng + utf8 (" / 手动目标") : r.label + " / " + eng;
    if (plan.uncertain)
        s << utf8 ("\n声源判定不明确，采用 VCA 通用起点。");
    if (plan.manual)
        s << utf8 ("\n目标主体压缩 ") << oneDecimal (plan.target) << " dB";
    // The closing sentences differ by accepted, so the text has to be built after the pass has
    // settled that flag.
    if (options.engine >= 0)
        s << utf8 ("（固定当前引擎）");
    s << utf8 ("\n实测主体压缩约 ") << oneDecimal (r.measuredGrDb) << utf8 (" dB，最大约 ") << oneDecimal (r.maxGrDb)
      << utf8 (" dB\n输出与输入电平差 ") << oneDecimal ((double) r.outputRmsDb - (double) r.inputRmsDb) << " dB";
    if (r.accepted)
    {
        s << utf8 ("\n这是可微调的起点；可重新测算或撤销。");
    }
    else
    {
        s << utf8 ("\n当前片段未得到合理起点，尚未应用。请更换片段或调整目标压缩量。");
        if (plan.manual)
            s << utf8 ("\n当前引擎／素材未同时满足目标和电平要求。目标未降低，参数未应用。");
    }
    return s;
}
} // namespace

ListenResult ListenAssistant::analyse (const ListenCapture& capture, bool voxSmooth, AcousticSourceType,
                                       const std::atomic<bool>* cancel, ListenOptions options)
{
    ListenResult result;
    const float t0 = options.targetGrDb;
    // Zero asks for automatic depth and is the only value allowed outside 0.5 to 24; NaN fails
    // both tests.
    const bool targetOk = t0 == 0.0f || (std::isfinite (t0) && t0 >= 0.5f && t0 <= 24.0f);
    if (! targetOk || options.engine < -1 || options.engine > 3)
    {
        result.summary = utf8 ("目标压缩量需为 0.5～24 dB，或选择自动深度。");
        return result;
    }

    const bool fixedManual = t0 > 0.0f && options.engine >= 0;
    result.features = AcousticFeatureExtractor::analyseCapture (capture, ! fixedManual, cancel);
    if (isSet (cancel))
        return result;
    const auto& f = result.features;
    // An unknown source type is tolerated only when depth and engine are both fixed, since nothing
    // is then derived from the type.
    const bool usable = (fixedManual || f.sourceType != AcousticSourceType::unknown) && std::isfinite (f.peakDb)
                        && f.peakDb > -90.0f && f.durationSeconds >= 1.0f && f.activeSeconds >= 0.12f;
    if (! usable)
    {
        result.summary = utf8 ("有效音频不足，请播放代表性段落后重新监听。");
        return result;
    }

    const Plan plan = planFor (f, options);
    std::vector<int> engines;
    if (options.engine >= 0)
        engines = { options.engine };
    else if (plan.uncertain)
        engines = { 1 };
    else
        engines = { 0, 1, 2, 3 };

    float bestScore = std::numeric_limits<float>::max();
    bool cancelled = false;
    // Tries every listed engine at one target. Results add up over both passes in candidates,
    // bestScore and recommendation, so a second pass has to beat the first one's best.
    const auto pass = [&] (float target, bool manualTolerance) {
        for (const int k : engines)
        {
            if (isSet (cancel))
            {
                cancelled = true;
                return;
            }
            auto c = startingPoint (k, target, f, plan, voxSmooth);
            AcousticFeatureExtractor::calibrateCapture (capture, c, cancel);
            // Checked again after the calibration, so that a candidate it may have left half done
            // is not recorded.
            if (isSet (cancel))
            {
                cancelled = true;
                return;
            }
            const float err = std::abs (c.measuredGrDb - target);
            // A manual target is held more tightly: 4 dB allows 0.48 dB of error and 10 dB allows
            // 0.75, against 1.2 dB for an automatic one.
            const float tolerance = manualTolerance ? juce::jlimit (0.25f, 0.75f, 0.12f * target) : 1.2f;
            c.accepted = c.accepted && err <= tolerance && c.maxGrDb <= target + 9.0f;
            result.candidates.push_back (c);

            // Lower is better. Target 4, measured 5, levels 0.2 dB apart, weight 0.55 and a
            // maximum of 9 give 0.7 + 0.4 + 0.55 + 0.3 = 1.95. The 100 for a rejected candidate
            // ranks it behind accepted ones unless the other terms differ by as much.
            float score = 0.7f * err + 2.0f * std::abs (c.outputRmsDb - c.inputRmsDb) + plan.weights[(size_t) k]
                          + 0.15f * std::max (0.0f, c.maxGrDb - target - 3.0f) + (c.accepted ? 0.0f : 100.0f);
            if (! std::isfinite (score))
                score = std::numeric_limits<float>::max();
            // The first candidate is taken whatever its score, so a recommendation exists even
            // when its score is the maximum.
            if (score < bestScore || result.candidates.size() == 1)
            {
                bestScore = score;
                result.recommendation = c;
            }
        }
    };

    pass (plan.target, plan.manual);
    // A manual target is never lowered. An automatic 3.5 dB is retried at about 2.3 dB, with the
    // error measured against the new value.
    if (! cancelled && ! result.recommendation.accepted && ! plan.manual)
        pass (0.65f * plan.target, false);
    if (cancelled)
        return result;

    result.ok = result.recommendation.accepted;
    result.summary = summaryOf (result.recommendation, plan, options);
    result.recommendation.summary = result.summary;
    return result;
}

std::future<ListenResult> ListenAssistant::start (std::shared_ptr<const ListenCapture> capture, bool voxSmooth,
                                                  AcousticSourceType sourceHint, std::shared_ptr<const std::atomic<bool>> cancel,
                                                  ListenOptions options)
{
    // The launch policy forces a separate thread instead of deferring the work to get(). The
    // future's destructor waits for the task, so dropping it early blocks until the analysis ends;
    // setting the flag shortens that wait.
    return std::async (std::launch::async, [capture = std::move (capture), cancel = std::move (cancel), voxSmooth, sourceHint, options] {
        if (capture == nullptr)
            throw std::invalid_argument ("listening analysis without a capture");
        return analyse (*capture, voxSmooth, sourceHint, cancel.get(), options);
    });
}
} // namespace ai
