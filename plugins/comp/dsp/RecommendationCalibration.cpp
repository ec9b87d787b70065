// Offline calibration of a recommendation: private engines run over the capture until the
// body gain reduction meets the target, then the output control matches the input level.
#include "AcousticFeatureExtractor.h"
#include "FetEngine.h"
#include "OptoEngine.h"
#include "VcaEngine.h"
#include "VoxEngine.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ai {
// The capture made ready once by calibrateCapture and then only read by simulate, run after run.
// The prefix sums turn the active energy of frames lo to hi - 1 into one subtraction,
// activeEnergy[hi] - activeEnergy[lo].
struct AcousticFeatureExtractor::CalibrationSignal
{
    std::vector<float> left, right;
    std::vector<char> activeBlock; // per 20 ms block
    std::vector<double> activeEnergy; // prefix sums of L^2 + R^2 over active frames, N + 1 entries
    std::int64_t frames = 0;
    std::int64_t blockFrames = 1;
    // Counts both channels, so that an energy sum of L^2 + R^2 divided by it is a mean square per
    // sample. calibrateCapture returns early when it is zero, which is what lets simulate divide
    // by it.
    double activeSamples = 0.0; // 2 per active frame
    double sampleRate = 48000.0;
    int simulationBlock = 96;
};

namespace {
// A null flag means that the run cannot be cancelled. Relaxed order is enough to notice the
// request, but it orders no other memory.
bool cancelled (const std::atomic<bool>* flag) { return flag != nullptr && flag->load (std::memory_order_relaxed); }

// Values up to 0.000001 give the floor of -120 dB instead of the logarithm of zero. A NaN fails
// the comparison too and also ends at -120.
double toDb (double v) { return v > 0.000001 ? 20.0 * std::log10 (v) : -120.0; }

float roundToTenth (double v) { return (float) (std::round (v * 10.0) / 10.0); }

// The bisection meets a boundary only to within its resolution: a value that far below a
// tenth counts as that tenth.
float floorToTenth (double v) { return (float) (std::floor (v * 10.0 + 1.0e-4) / 10.0); }

// Upper end of the depth search, on the positive scale that storeDepth takes. The index is not
// checked here: calibrateCapture has already turned away engines outside 0 to 3.
double depthTop (int engine)
{
    static constexpr double tops[] = { 36.0, 60.0, 48.0, 100.0 };
    return tops[engine];
}

// The search counts depth upwards from 0. Engines 0 and 1 hold it as a negative value, so a depth
// of 18 is stored as -18; the other two take it as it is.
void storeDepth (CompressorPresetRecommendation& rec, float v)
{
    switch (rec.engine)
    {
        case 0: rec.vox_comp = -v; break;
        case 1: rec.vca_threshold = -v; break;
        case 2: rec.fet_input = v; break;
        default: rec.opto_peak_reduction = v; break;
    }
}

// Range of an engine's output control and the position at which the depth is searched. Neutral
// need not mean 0 dB, so the level step works with differences from the law at neutral.
struct OutputControl
{
    double low, high, neutral;
};

OutputControl outputControl (int engine)
{
    static constexpr OutputControl controls[] = { { -36.0, 0.0, 0.0 }, { -24.0, 24.0, 0.0 }, { 0.0, 48.0, 24.0 }, { 0.0, 100.0, 40.0 } };
    return controls[engine];
}

// Control value to dB of output gain.
double outputLaw (int engine, double x)
{
    if (engine == 2)
        return dsp_engines::FetEngine::outputLevelDb ((float) x);
    if (engine == 3)
        return dsp_engines::OptoEngine::gainDb (x);
    return x;
}

// Returns a reference, so that calibrateCapture writes the control and hands the stored value to
// the last simulation through the same choice of field.
float& outputField (CompressorPresetRecommendation& rec)
{
    switch (rec.engine)
    {
        case 0: return rec.vox_gain;
        case 1: return rec.vca_makeup;
        case 2: return rec.fet_output;
        default: return rec.opto_gain;
    }
}

// A fresh engine of each kind, set from the recommendation and reset, behind one call.
struct EngineRun
{
    dsp_engines::VoxEngine vox;
    dsp_engines::VcaEngine vca;
    dsp_engines::FetEngine fet;
    dsp_engines::OptoEngine opto;
    int engine = 0;

    // Only the selected engine is configured. Its fields are set before reset because
    // VoxEngine::reset, for one, takes its glides and crossfade from them: set afterwards, the run
    // would start with a glide that colours the measurement.
    EngineRun (const CompressorPresetRecommendation& rec, float gain, double sr, int block) : engine (rec.engine)
    {
        const juce::dsp::ProcessSpec spec { sr, (juce::uint32) block, 2 };
        switch (engine)
        {
            case 0:
                vox.gateDb = rec.vox_gate;
                vox.comp = rec.vox_comp;
                vox.gainDb = gain;
                vox.mixPercent = rec.vox_mix;
                vox.smooth = rec.vox_smooth;
                vox.prepare (spec);
                vox.reset();
                break;
            case 1:
                vca.thresholdDb = rec.vca_threshold;
                vca.ratio = rec.vca_ratio;
                vca.attackMs = rec.vca_attack;
                // A release of zero or less becomes 2000 ms, which lies above the 1200 ms from
                // which VcaEngine uses its program-dependent release.
                vca.releaseMs = rec.vca_release <= 0.0f ? 2000.0f : rec.vca_release;
                vca.makeupDb = gain;
                vca.sidechainHpHz = rec.vca_sidechain_hp;
                vca.mixPercent = rec.vca_mix;
                vca.outputTrimDb = 0.0f;
                vca.stereoLinkPercent = 100.0f;
                vca.prepare (spec);
                vca.reset();
                break;
            case 2:
                fet.inputLevel = rec.fet_input;
                fet.ratioIndex = rec.fet_ratio;
                fet.attackStep = rec.fet_attack;
                fet.releaseStep = rec.fet_release;
                fet.outputLevel = gain;
                fet.sidechainHpHz = rec.fet_sidechain_hp;
                fet.mixPercent = rec.fet_mix;
                fet.headroomDb = 16.0f;
                fet.outputTrimDb = 0.0f;
                fet.stereoLinkPercent = 100.0f;
                fet.prepare (spec);
                fet.reset(); // takes both levels from the maps at once: no glide at the start
                break;
            default:
                opto.peakReduction = rec.opto_peak_reduction;
                opto.limitMode = rec.opto_is_limit;
                opto.gain = gain;
                opto.sidechainHpHz = rec.opto_sidechain_hp;
                opto.mixPercent = rec.opto_mix;
                opto.outputTrimDb = 0.0f;
                opto.stereoLinkPercent = 100.0f;
                opto.prepare (spec);
                opto.reset();
                break;
        }
    }

    // Works in place and returns the reduction as it stands after the block's last sample, so
    // short blocks are needed to follow its movement.
    float process (juce::AudioBuffer<float>& block)
    {
        switch (engine)
        {
            case 0: vox.process (block, false); return vox.currentGrDb.load (std::memory_order_relaxed);
            case 1: vca.process (block); return vca.getCurrentGrDb();
            case 2: fet.process (block); return fet.getCurrentGrDb();
            default: opto.process (block); return opto.getCurrentGrDb();
        }
    }
};
} // namespace

// Plays the whole capture through a fresh engine, so that no state leaks from one trial into the
// next. A cancelled run returns a default result, which callers must tell apart by checking the
// flag again.
AcousticFeatureExtractor::SimulationResult AcousticFeatureExtractor::simulate (const CalibrationSignal& sig,
                                                                               const CompressorPresetRecommendation& rec,
                                                                               float gain, const std::atomic<bool>* cancel)
{
    const SimulationResult stopped;
    if (cancelled (cancel))
        return stopped;

    const double sr = sig.sampleRate > 0.0 ? sig.sampleRate : 48000.0;
    const int b = sig.simulationBlock;
    EngineRun run (rec, gain, sr, b);

    // The look-ahead delays the output: each output sample is compared with the input d earlier.
    const std::int64_t N = sig.frames;
    // The same formula as VoxEngine::lookAheadFor, for example 576 samples at 48 kHz; the two must
    // stay equal or output and input are compared out of step.
    const std::int64_t d = rec.engine == 0 && rec.vox_smooth ? std::max<std::int64_t> (1, std::llround (0.012 * sr)) : 0;
    // The extra d frames of silence push the end of the capture out of the delay.
    const std::int64_t total = N + d;
    const std::int64_t w = sig.blockFrames;

    juce::AudioBuffer<float> block (2, b);
    double weighted = 0.0, inputTotal = 0.0, outputEnergy = 0.0, maxPeak = 0.0;
    float maxGr = 0.0f;
    for (std::int64_t s = 0; s < total; s += b)
    {
        if (cancelled (cancel))
            return stopped;
        const int n = (int) std::min<std::int64_t> (b, total - s);
        const int fromCapture = (int) std::clamp<std::int64_t> (N - s, 0, n);
        float* ch[2] = { block.getWritePointer (0), block.getWritePointer (1) };
        const float* src[2] = { sig.left.data(), sig.right.data() };
        for (int c = 0; c < 2; ++c)
        {
            if (fromCapture > 0)
                juce::FloatVectorOperations::copy (ch[c], src[c] + s, fromCapture);
            // The block still holds the previous output, so what the capture no longer fills must
            // be cleared.
            if (fromCapture < n)
                juce::FloatVectorOperations::clear (ch[c] + fromCapture, n - fromCapture);
        }
        // The view shares the block's memory with the true length of the last, shorter block.
        // After the call ch holds the output.
        juce::AudioBuffer<float> view (ch, 2, n);
        float g = run.process (view);
        // A reading that is not finite counts as no reduction, since it would otherwise spoil the
        // weighted sum for the whole run.
        if (! std::isfinite (g))
            g = 0.0f;

        double peak = 0.0;
        for (int c = 0; c < 2; ++c)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax (ch[c], n);
            peak = std::max ({ peak, (double) std::abs (range.getStart()), (double) std::abs (range.getEnd()) });
        }

        // Output sample i belongs to input frame j = s + i - d.
        const std::int64_t lo = std::max<std::int64_t> (0, s - d), hi = std::min<std::int64_t> (N, s + n - d);
        double blockInput = 0.0;
        // With d = 576 and blocks of 96, the blocks starting at 0 to 480 give hi <= 0 and are
        // skipped: no input has come out of the delay yet.
        if (hi > lo)
        {
            blockInput = sig.activeEnergy[(size_t) hi] - sig.activeEnergy[(size_t) lo];
            for (std::int64_t j = lo; j < hi;)
            {
                const std::int64_t index = j / w;
                // The range is cut where activity may change. At 44.1 kHz w is 882 and a block 88,
                // so frames 880 to 967 split into 880 to 881 and 882 to 967.
                const std::int64_t end = std::min (hi, (index + 1) * w);
                if (sig.activeBlock[(size_t) index] != 0)
                {
                    const int offset = (int) (j - (s - d));
                    double e = 0.0;
                    for (int i = offset; i < offset + (int) (end - j); ++i)
                        e += (double) ch[0][i] * ch[0][i] + (double) ch[1][i] * ch[1][i];
                    outputEnergy += e;
                }
                j = end;
            }
        }
        // Weighting by active input energy lets loud passages decide and gives pauses no say: 6 dB
        // at energy 3 and 2 dB at energy 1 average to 5 dB.
        weighted += (double) g * blockInput;
        inputTotal += blockInput;
        maxGr = std::max (maxGr, g);
        maxPeak = std::max (maxPeak, peak);
    }

    SimulationResult out;
    out.outputRmsDb = (float) toDb (std::sqrt (outputEnergy / sig.activeSamples));
    out.outputPeakDb = (float) toDb (maxPeak);
    out.bodyGrDb = (float) (weighted / std::max (1.0e-30, inputTotal));
    out.maxGrDb = maxGr;
    return out;
}

// Changes the depth and output controls of the recommendation and fills in its measurements; the
// other engine settings stay as given. A cancel during the depth search leaves the last trial
// depth stored.
void AcousticFeatureExtractor::calibrateCapture (const ListenCapture& capture, CompressorPresetRecommendation& rec,
                                                 const std::atomic<bool>* cancel)
{
    // Written before the first check, so that an early return leaves a result that is not
    // accepted.
    rec.outputPeakDb = rec.levelCeilingDb = rec.inputRmsDb = rec.outputRmsDb = -120.0f;
    rec.peakLimited = rec.levelMatched = rec.accepted = false;
    rec.measuredGrDb = rec.maxGrDb = 0.0f;

    CalibrationSignal sig;
    sig.frames = (std::int64_t) std::min (capture.mid.size(), capture.side.size());
    sig.sampleRate = capture.sampleRate;
    const double sr = sig.sampleRate;
    // The negated comparison also catches a NaN rate. The engine check protects the table lookups
    // in depthTop and outputControl.
    if (sig.frames < 512 || ! (sr > 0.0) || ! std::isfinite (sr) || rec.engine < 0 || rec.engine > 3 || cancelled (cancel))
        return;

    // Stereo from mid and side; samples that are not finite count as silence.
    const auto N = (size_t) sig.frames;
    sig.left.resize (N);
    sig.right.resize (N);
    juce::FloatVectorOperations::add (sig.left.data(), capture.mid.data(), capture.side.data(), (int) N);
    juce::FloatVectorOperations::subtract (sig.right.data(), capture.mid.data(), capture.side.data(), (int) N);
    double P = 0.0;
    for (size_t i = 0; i < N; ++i)
    {
        // Both channels are silenced together. A NaN let through would stay in the recursive
        // detectors of an engine for the rest of the run.
        if (! std::isfinite (sig.left[i]) || ! std::isfinite (sig.right[i]))
            sig.left[i] = sig.right[i] = 0.0f;
        P = std::max ({ P, (double) std::abs (sig.left[i]), (double) std::abs (sig.right[i]) });
    }
    if (P < 0.000001)
        return;

    // 20 ms activity: a block within 40 dB of the peak.
    sig.blockFrames = std::max<std::int64_t> (1, std::llround (0.02 * sr));
    const auto w = (size_t) sig.blockFrames;
    // Rounded up, so that a partial last block has an entry: 1000 frames in blocks of 960 need
    // two.
    sig.activeBlock.assign ((N + w - 1) / w, 0);
    sig.activeEnergy.assign (N + 1, 0.0);
    double running = 0.0;
    for (size_t start = 0, index = 0; start < N; start += w, ++index)
    {
        const size_t k = std::min (w, N - start);
        double e = 0.0;
        for (size_t i = start; i < start + k; ++i)
            e += (double) sig.left[i] * sig.left[i] + (double) sig.right[i] * sig.right[i];
        // The bound is on the mean square: with P = 0.5 it is 0.000025, an RMS of 0.005.
        const bool active = e / (2.0 * (double) k) >= P * P * 0.0001;
        sig.activeBlock[index] = active ? 1 : 0;
        for (size_t i = start; i < start + k; ++i)
        {
            if (active)
                running += (double) sig.left[i] * sig.left[i] + (double) sig.right[i] * sig.right[i];
            // Entry i + 1 covers frames 0 to i and entry 0 stays 0. Across inactive blocks the sum
            // stands still, so their difference is zero.
            sig.activeEnergy[i + 1] = running;
        }
        if (active)
            sig.activeSamples += 2.0 * (double) k;
    }
    if (sig.activeSamples <= 0.0)
        return;
    // Taken over the same frames and with the same divisor as the output RMS in simulate, so the
    // two levels can be compared directly.
    rec.inputRmsDb = (float) toDb (std::sqrt (running / sig.activeSamples));
    sig.simulationBlock = (int) std::max<long> (16, std::lround (0.002 * sr));

    const auto control = outputControl (rec.engine);
    const auto neutral = (float) control.neutral;

    // Depth: nine bisection steps towards the target body reduction.
    const double t = rec.targetGrDb;
    // Without a positive target the depth stays as recommended and only the level is set.
    if (t > 0.0)
    {
        double lo = 0.0, hi = depthTop (rec.engine), best = 0.0, bestError = 1000.0;
        // Nine halvings narrow the range to 1/512, about 0.09 for a top of 48, which is close to
        // the tenth the control is rounded to.
        for (int step = 0; step < 9; ++step)
        {
            const double mid = 0.5 * (lo + hi);
            // The trial uses the rounded value that would be stored, while the bisection goes on
            // from the unrounded one.
            storeDepth (rec, roundToTenth (mid));
            if (cancelled (cancel))
                return;
            const double gr = simulate (sig, rec, neutral, cancel).bodyGrDb;
            if (cancelled (cancel))
                return;
            const double error = std::abs (gr - t);
            // The closest trial is kept, since the last one need not be it: for a target of 4 dB,
            // a trial at 4.1 beats a later one at 3.7.
            if (error < bestError)
            {
                best = mid;
                bestError = error;
            }
            (gr < t ? lo : hi) = mid;
        }
        storeDepth (rec, roundToTenth (best));
    }

    // Level: the largest output change that keeps the RMS at most 0.2 dB above the input
    // and the peak at or below -0.1 dBFS.
    const auto atNeutral = simulate (sig, rec, neutral, cancel);
    if (cancelled (cancel))
        return;
    // The tighter of two margins. With an input RMS of -20 dB and a neutral run at -24 dB RMS and
    // -3 dB peak, they are 4.2 and 2.9 dB, so 2.9 is allowed.
    const double allowed = std::min ((rec.inputRmsDb + 0.2) - atNeutral.outputRmsDb, -0.1 - atNeutral.outputPeakDb);
    const double neutralDb = outputLaw (rec.engine, control.neutral);
    double lo = control.low, hi = control.high;
    // Only the output law is evaluated here, without a simulation. The search relies on the law
    // rising with the control; lo moves only to positions within the allowance, or stays at the
    // low end if none is found.
    for (int step = 0; step < 24; ++step)
    {
        const double x = 0.5 * (lo + hi);
        (outputLaw (rec.engine, x) - neutralDb > allowed ? hi : lo) = x;
    }
    // Rounding down from lo keeps the control on the permitted side of the boundary.
    outputField (rec) = std::clamp (floorToTenth (lo), (float) control.low, (float) control.high);

    // The stored control is run once more, so the figures below are measured and not predicted
    // from the law.
    const auto measured = simulate (sig, rec, outputField (rec), cancel);
    if (cancelled (cancel))
        return;
    rec.outputPeakDb = measured.outputPeakDb;
    rec.outputRmsDb = measured.outputRmsDb;
    rec.measuredGrDb = measured.bodyGrDb;
    rec.maxGrDb = measured.maxGrDb;
    rec.levelCeilingDb = rec.inputRmsDb + 0.2f;
    // Relative to the input RMS this accepts about -0.15 to +0.55 dB, as the ceiling already lies
    // 0.2 dB above it.
    rec.levelMatched = std::abs (rec.outputRmsDb - rec.levelCeilingDb) <= 0.35f && rec.outputPeakDb <= 0.0f;
    rec.peakLimited = ! rec.levelMatched && rec.outputPeakDb > -0.5f;
    // Wider than the level match: a result held 1 dB short by its peak is not matched but can
    // still be accepted.
    rec.accepted = std::isfinite (rec.outputPeakDb) && std::isfinite (rec.outputRmsDb) && rec.outputPeakDb <= 0.0f
                   && std::abs (rec.outputRmsDb - rec.inputRmsDb) <= 1.2f;
}
} // namespace ai
