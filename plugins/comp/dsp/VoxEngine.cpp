/*
 * Gates the signal, drives it, levels it and holds its peaks, in place on one or two channels.
 * process picks a version of run for the channel count and bypass. In run the gate and drive feed
 * a level estimate, that sets the leveler's reduction, and a peak gain joins it; sigma then fades
 * between a direct path and one delayed by the look-ahead, whose gain is smoothed ahead of time.
 * prepare sizes the rings and envelopes for the sample rate, and reset clears them and snaps the
 * glides to the current settings.
 */
#include "VoxEngine.h"
#include "CompressorEngine.h"

namespace dsp_engines {
// Allocates, so it belongs in prepare; refill restores the same start state without allocating.
void SmoothEnvelope::setWindow (int windowSamples)
{
    window = std::max (1, windowSamples);
    inverseWindow = 1.0 / window;
    values.assign ((size_t) window, 0.0);
    suffix.assign ((size_t) window + 1, std::numeric_limits<double>::infinity());
    average.assign ((size_t) window, 1.0);
    refill();
}

void SmoothEnvelope::refill()
{
    std::fill (average.begin(), average.end(), 1.0);
    // No block before the first: its suffix minima are +inf.
    std::fill (suffix.begin(), suffix.end(), std::numeric_limits<double>::infinity());
    // Must equal the total of the average entries, which are all 1 here: a fresh envelope stands
    // at unity gain.
    sum = (double) window;
    pos = 0;
    prefixMin = 0.0;
}

int VoxEngine::lookAheadFor (double sr) { return std::max (1, (int) std::lround (0.012 * sr)); }

// Negates the control, limits it to 0 to 36 dB and adds a bulge that vanishes at both ends: -18
// gives 18 + 2.25 = 20.25 dB, while 0 and -36 give 0 and 36.
double VoxEngine::compAmountDb (float c)
{
    const double a = c > 0.0f ? 0.0 : std::min (36.0, -(double) c);
    return std::min (36.0, a + 0.25 * a * (1.0 - a / 36.0));
}

// Prepares at once, so that the rings have a length even before a caller sets its own sample rate.
VoxEngine::VoxEngine() { prepare ({ 48000.0, 512, 2 }); }

void VoxEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = usableSampleRate (spec.sampleRate);
    lookAhead = lookAheadFor (sampleRate);
    for (int c = 0; c < 2; ++c)
    {
        delayedDriven[c].assign ((size_t) lookAhead, 0.0);
        delayedDry[c].assign ((size_t) lookAhead, 0.0f);
    }
    delayedGate.assign ((size_t) lookAhead, 0.0);
    // One longer than the ring: the window spans the sample entering the delay and the one leaving
    // it lookAhead samples later.
    levelerEnvelope.setWindow (lookAhead + 1);
    ceilingEnvelope.setWindow (lookAhead + 1);
    reset();
}

void VoxEngine::reset()
{
    peakGain = 1.0;
    levelerEnvelope.refill();
    ceilingEnvelope.refill();
    for (int c = 0; c < 2; ++c)
    {
        std::fill (delayedDriven[c].begin(), delayedDriven[c].end(), 0.0);
        std::fill (delayedDry[c].begin(), delayedDry[c].end(), 0.0f);
        inputPower[c] = gatedPower[c] = 0.0;
    }
    std::fill (delayedGate.begin(), delayedGate.end(), 0.0);
    writeIndex = 0;
    sigma = smooth ? 1.0 : 0.0;
    gate = fast = slow = 0.0;
    // The same formulas as the targets in run. If they differed, the first block after a reset
    // would begin with a glide.
    smoothedComp = compAmountDb (comp);
    smoothedGainDb = juce::jlimit (-36.0, 0.0, (double) gainDb);
    smoothedMix = juce::jlimit (0.0, 1.0, mixPercent / 100.0);
    currentGrDb.store (0.0f);
}

// An empty buffer must return here, because run reads the last entry of its final slice. Bypass
// still runs the detectors and rings, so switching back finds them up to date.
void VoxEngine::process (juce::AudioBuffer<float>& buffer, bool bypassed)
{
    const int channels = std::min (2, buffer.getNumChannels());
    const int n = buffer.getNumSamples();
    if (channels < 1 || n < 1)
        return;
    float* ch[2] = { buffer.getWritePointer (0), buffer.getWritePointer (channels > 1 ? 1 : 0) };
    if (channels == 2)
        bypassed ? run<2, true> (ch, n) : run<2, false> (ch, n);
    else
        bypassed ? run<1, true> (ch, n) : run<1, false> (ch, n);
}

template <int channels, bool bypassed>
void VoxEngine::run (float* const* ch, int n)
{
    const double sr = usableSampleRate (sampleRate);
    const double compTarget = compAmountDb (comp);
    const double gainTarget = juce::jlimit (-36.0, 0.0, (double) gainDb);
    const double mixTarget = juce::jlimit (0.0, 1.0, mixPercent / 100.0);
    const double sigmaTarget = smooth ? 1.0 : 0.0;

    // The share of the new value taken per sample, the complement of the one-pole coefficient.
    const auto alpha = [sr] (double tau) { return 1.0 - onePoleCoefficient (tau, sr); };
    const double a5 = alpha (0.005), a10 = alpha (0.010), aGateOpen = alpha (0.003), aGateClose = alpha (0.100);
    const double aLevAttack = alpha (0.008), aSlowAttack = alpha (0.4), aSlowRelease = alpha (0.6);
    const double aPeak = alpha (0.050), aFastRelQuick = alpha (0.06), aFastRelSlow = alpha (0.24);
    const double sigmaStep = 1.0 / (0.005 * sr);
    const bool gateOff = gateDb <= -79.0f;

    // NaN differs from any value, so the first sample computes each gain; after that dbToGain runs
    // only when its control has moved.
    double lastComp = std::nan (""), K = 1.0;
    double lastGainDb = std::nan (""), outGain = 1.0;
    double lastGate = std::nan (""), gateGain = 1.0;
    double m = 1.0, sg = 1.0, e1 = 1.0, R = 0.0, delayedGateNow = 0.0;

    // States in locals for the block, so that the stores of each sample do not sit in the chain.
    double inputPower_[2] = { inputPower[0], inputPower[1] }, gatedPower_[2] = { gatedPower[0], gatedPower[1] };
    double gate_ = gate, fast_ = fast, slow_ = slow, peakGain_ = peakGain, sigma_ = sigma;
    double smoothedComp_ = smoothedComp, smoothedGainDb_ = smoothedGainDb, smoothedMix_ = smoothedMix;
    // The gate stage finishes a whole slice before the audio stage starts it, so each needs its
    // own position. Both advance by n and end the block equal.
    int writeIndex_ = writeIndex, writeIndexOut = writeIndex; // the gate ring's and the audio rings'
    double* const drivenRing[2] = { delayedDriven[0].data(), delayedDriven[1].data() };
    float* const dryRing[2] = { delayedDry[0].data(), delayedDry[1].data() };
    double* const gateRing = delayedGate.data();
    bool settled = false; // the three control glides no longer move

    // In slices, stage by stage: the library calls (log2, exp, exp2) each run in a loop of
    // their own, not between the chains of every sample. Each sample's arithmetic is unchanged.
    constexpr int slice = 64;
    double levelArg[slice], leveled[slice], targetDb[slice], reduction[slice], levelerGains[slice];
    double gains[slice], mixes[slice];
    double gated[slice], Ks[slice];
    for (int start = 0; start < n; start += slice)
    {
        const int count = std::min (slice, n - start);

        // Controls, detectors and the gate.
        for (int j = 0; j < count; ++j)
        {
            const int i = start + j;
            const double x[2] = { ch[0][i], ch[channels > 1 ? 1 : 0][i] };

            if (! settled)
            {
                const double c0 = smoothedComp_, g0 = smoothedGainDb_, m0 = smoothedMix_;
                smoothedComp_ += (compTarget - smoothedComp_) * a5;
                smoothedGainDb_ += (gainTarget - smoothedGainDb_) * a5;
                smoothedMix_ += (mixTarget - smoothedMix_) * a5;
                // The targets are fixed within the block, so once a step changes none of the three
                // values, later steps would not either and can be skipped.
                settled = c0 == smoothedComp_ && g0 == smoothedGainDb_ && m0 == smoothedMix_;
            }

            double pMax = 0.0;
            for (int c = 0; c < channels; ++c)
            {
                inputPower_[c] += (x[c] * x[c] - inputPower_[c]) * a10;
                pMax = std::max (pMax, inputPower_[c]);
            }
            // The input level only feeds the gate.
            double gateTarget = 0.0;
            if (! gateOff)
            {
                // Halved because the argument is a power; the lower bound stands for -240 dB and
                // avoids the logarithm of zero.
                const double lin = 0.5 * gainToDb (std::max (pMax, 1.0e-24));
                // 1.5 dB of attenuation for each dB below the threshold, up to 60: with the gate
                // at -50 and a level of -60 it is 15 dB.
                gateTarget = juce::jlimit (0.0, 60.0, 1.5 * (gateDb - lin));
            }
            // The gate is held as attenuation in dB, so a falling target means opening, at 3 ms,
            // and a rising one closing, at 100 ms. Switching it off lets it glide open as well.
            gate_ += (gateTarget - gate_) * (gateTarget < gate_ ? aGateOpen : aGateClose);
            if (gate_ != lastGate)
            {
                lastGate = gate_;
                gateGain = dbToGain (-gate_);
            }

            double qMax = 0.0;
            for (int c = 0; c < channels; ++c)
            {
                const double g = x[c] * gateGain;
                gatedPower_[c] += (g * g - gatedPower_[c]) * a10;
                qMax = std::max (qMax, gatedPower_[c]);
            }
            // The factor 2 turns a sine's mean square into its peak: a full-scale sine has power
            // 0.5 and gives r = 1.
            const double r = std::sqrt (2.0 * qMax);

            if (smoothedComp_ != lastComp)
            {
                lastComp = smoothedComp_;
                K = dbToGain (smoothedComp_);
            }
            // Silence gives 1 and so 0 dB; r = 1 gives K, a reduction as large as the drive. In
            // between, K = 10 and r = 0.1 give 1.9, about 5.6 dB.
            levelArg[j] = std::max (1.0 + (K - 1.0) * r, 1.0e-12);
            gated[j] = gateGain;
            Ks[j] = K;
            mixes[j] = smoothedMix_;

            if (smoothedGainDb_ != lastGainDb)
            {
                lastGainDb = smoothedGainDb_;
                outGain = dbToGain (smoothedGainDb_);
            }
            gains[j] = outGain;
            // Read before the slot is overwritten, which makes the value exactly lookAhead samples
            // old.
            delayedGateNow = gateRing[(size_t) writeIndex_];
            gateRing[(size_t) writeIndex_] = gate_;
            writeIndex_ = writeIndex_ + 1 == lookAhead ? 0 : writeIndex_ + 1;
        }
        for (int j = 0; j < count; ++j)
            leveled[j] = gainToDb (levelArg[j]);
        // Adds up to nearly 1 dB, starting from nothing: 6 dB becomes 6.95.
        for (int j = 0; j < count; ++j)
            targetDb[j] = std::min (60.0, leveled[j] + 1.0 - std::exp (-leveled[j] / 2.0));

        // The leveler's two stages.
        for (int j = 0; j < count; ++j)
        {
            const double T = targetDb[j];
            // The release choice looks at the stages as they were before this sample.
            const bool quickRelease = slow_ < 0.35 * std::max (1.0, fast_);
            fast_ += (T - fast_) * (fast_ < T ? aLevAttack : (quickRelease ? aFastRelQuick : aFastRelSlow));
            // The slow stage aims at 35 percent of the smaller of the two, so it begins to let go
            // as soon as the target drops, even while the fast stage is still high.
            const double slowTarget = 0.35 * std::min (fast_, T);
            slow_ += (slowTarget - slow_) * (slow_ < slowTarget ? aSlowAttack : aSlowRelease);
            reduction[j] = std::max (fast_, slow_);
        }
        for (int j = 0; j < count; ++j)
            levelerGains[j] = reduction[j] > 0.0 ? dbToGain (-reduction[j]) : 1.0;
        R = reduction[count - 1];

        // Ceiling, envelopes, look-ahead and output.
        int w = writeIndexOut;
        for (int j = 0; j < count; ++j)
        {
            const int i = start + j;
            const double x[2] = { ch[0][i], ch[channels > 1 ? 1 : 0][i] };
            const double levelerGain = levelerGains[j];
            double d[2] = { x[0] * gated[j] * Ks[j], x[1] * gated[j] * Ks[j] };

            const double peak = std::max (std::abs (d[0]), std::abs (d[channels > 1 ? 1 : 0]));
            // A driven peak of 1.998 asks for a gain of 0.5. Lower gains are taken at once, the
            // return takes 50 ms.
            const double peakTarget = peak <= 0.999 ? 1.0 : 0.999 / peak;
            if (peakTarget < peakGain_)
                peakGain_ = peakTarget;
            else
                peakGain_ += (peakTarget - peakGain_) * aPeak;
            const double pg = juce::jlimit (0.0, 1.0, peakGain_);

            e1 = levelerEnvelope.push (levelerGain);
            // The smaller gain, not the product: the peak was measured before leveling, so a
            // leveler gain that is already low enough needs no further cut.
            m = std::min (pg, levelerGain);
            const double e2 = ceilingEnvelope.push (m);
            sg = std::min (e1, e2);

            if (sigma_ < sigmaTarget)
                sigma_ = std::min (sigmaTarget, sigma_ + sigmaStep);
            else if (sigma_ > sigmaTarget)
                sigma_ = std::max (sigmaTarget, sigma_ - sigmaStep);

            const double mix = mixes[j], outGain_ = gains[j];
            for (int c = 0; c < channels; ++c)
            {
                // The old entries are taken out before the new ones go in; in the other order the
                // delay would be lost.
                const double drivenLate = drivenRing[c][w];
                const double dryLate = dryRing[c][w];
                drivenRing[c][w] = d[c];
                dryRing[c][w] = (float) x[c];

                double y;
                if constexpr (bypassed)
                {
                    // The dry signal keeps the same mix of direct and delayed paths, so switching
                    // bypass does not shift the timing.
                    y = (1.0 - sigma_) * x[c] + sigma_ * dryLate;
                }
                else
                {
                    // The direct path applies this sample's own gain, while the delayed one
                    // applies the envelope gain that has already seen the samples still in the
                    // ring.
                    const double direct = mix * d[c] * m * outGain_ + (1.0 - mix) * x[c];
                    const double ahead = mix * drivenLate * sg * outGain_ + (1.0 - mix) * dryLate;
                    y = (1.0 - sigma_) * direct + sigma_ * ahead;
                }
                ch[c][i] = (float) y;
            }
            w = w + 1 == lookAhead ? 0 : w + 1;
        }
        writeIndexOut = w;
    }

    inputPower[0] = inputPower_[0];
    inputPower[1] = inputPower_[1];
    gatedPower[0] = gatedPower_[0];
    gatedPower[1] = gatedPower_[1];
    gate = gate_;
    fast = fast_;
    slow = slow_;
    peakGain = peakGain_;
    sigma = sigma_;
    smoothedComp = smoothedComp_;
    smoothedGainDb = smoothedGainDb_;
    smoothedMix = smoothedMix_;
    writeIndex = writeIndex_;

    // Turns a gain into a positive reduction; the bound limits it to 240 dB.
    const auto toDb = [] (double g) { return -gainToDb (std::max (g, 1.0e-12)); };
    const double total = (1.0 - sigma) * toDb (m) + sigma * toDb (sg);
    const double leveler = (1.0 - sigma) * R + sigma * toDb (e1);
    // What the peak stage took beyond the leveler, so the sum below does not count the leveler
    // twice.
    const double ceiling = std::max (0.0, total - leveler);
    // The delayed path is measured with the gate value of the audio now leaving the ring.
    const double gateShare = (1.0 - sigma) * gate + sigma * delayedGateNow;
    currentGrDb.store ((float) (gateShare + leveler + ceiling));
}
} // namespace dsp_engines
