/*
 * Measures the level of one or two channels, derives a reduction in dB from it and applies that in
 * place with saturation, makeup, mix and trim. process turns the settings into coefficients once
 * per block and hands them to run, which carries the detector and ballistics states from block to
 * block through the members. Makeup, mix and trim ramp over the block from where the last one
 * ended. prepare must set the sample rate first; after a reset the first block takes its gains
 * without a ramp.
 */
#include "VcaEngine.h"

namespace dsp_engines {
void VcaEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = usableSampleRate (spec.sampleRate);
    reset();
}

void VcaEngine::reset()
{
    std::fill (std::begin (filterState), std::end (filterState), 0.0f);
    for (int c = 0; c < 2; ++c)
        meanSquare[c] = fast[c] = slow[c] = 0.0f;
    currentGrDb = 0.0f;
    gainsPrimed = false;
}

void VcaEngine::process (juce::AudioBuffer<float>& buffer)
{
    // Channels beyond the second are left untouched.
    const int channels = std::min (2, buffer.getNumChannels());
    const int n = buffer.getNumSamples();
    if (channels < 1 || n < 1)
        return;

    const double sr = usableSampleRate (sampleRate);
    const float outGain = dbToGainOrZero (outputTrimDb);
    const float makeupGain = dbToGainOrZero (makeupDb);
    const float mix = mixPercent / 100.0f;
    const float link = stereoLinkPercent / 100.0f;

    // Low ratios raise the threshold and high ones lower it: ratio 2 gives +0.75 dB, 4 gives 0,
    // and 20 or more gives -1.5 dB.
    float offset = 0.0f;
    if (ratio <= 2.5f)
        offset = 1.5f * (2.5f - ratio);
    else if (ratio >= 8.0f)
        offset = -1.5f * std::min (1.0f, (ratio - 8.0f) / 12.0f);
    const float threshold = thresholdDb + offset;

    const float cRms = (float) onePoleCoefficient (0.010, sr);
    const double aS = std::max (0.01f, attackMs) * 0.001;
    const float cA = (float) onePoleCoefficient (aS, sr);
    // From 1200 ms upwards the release value is only a switch: the fast stage then falls with 80
    // ms and the slow one with 1.2 s.
    const bool programDependent = releaseMs >= 1200.0f;
    const float cFastRelease = (float) onePoleCoefficient (programDependent ? 0.08 : std::max (0.001, releaseMs * 0.001), sr);
    // The slow stage rises 14.5 times slower than the attack, 145 ms for 10 ms, so a short peak
    // hardly charges it and recovers quickly.
    const float cSlowAttack = (float) onePoleCoefficient (14.5 * aS, sr);
    const float cSlowRelease = (float) onePoleCoefficient (1.2, sr);

    SidechainHighPass<float> hp;
    hp.setCutoff (sidechainHpHz, sr);
    const bool filterOn = sidechainHpHz > 10.0f || sidechainEnabled;
    // Share of the overshoot that is removed: ratio 4 gives 0.75, so 10 dB over becomes 7.5 dB of
    // reduction. Ratios below 1 count as 1 and reduce nothing.
    const float slope = 1.0f - 1.0f / std::max (1.0f, ratio);

    // With no earlier block to glide from, the ramps start at their targets and the steps below
    // come out as 0.
    if (! gainsPrimed)
    {
        lastMakeupGain = makeupGain;
        lastMix = mix;
        lastOutGain = outGain;
        gainsPrimed = true;
    }
    Settings k { threshold, slope, cRms, cA, cFastRelease, cSlowAttack, cSlowRelease, link, lastMakeupGain, lastMix, lastOutGain, programDependent, filterOn };
    k.makeupStep = (makeupGain - lastMakeupGain) / (float) n;
    k.mixStep = (mix - lastMix) / (float) n;
    k.outStep = (outGain - lastOutGain) / (float) n;
    lastMakeupGain = makeupGain;
    lastMix = mix;
    lastOutGain = outGain;

    float* ch[2] = { buffer.getWritePointer (0), buffer.getWritePointer (channels > 1 ? 1 : 0) };
    if (channels == 2)
        run<2> (ch, n, k, hp);
    else
        run<1> (ch, n, k, hp);
    // The deepest stage at the end of the block. The second channel counts only when it was
    // processed, since in mono its state is left over from before.
    currentGrDb = std::max (fast[0], slow[0]);
    if (channels > 1)
        currentGrDb = std::max (currentGrDb, std::max (fast[1], slow[1]));
}

// In slices, stage by stage: the level's log2 and the gain's exp2 run in loops of their
// own around the ballistics. Each sample's arithmetic is unchanged.
template <int channels>
void VcaEngine::run (float* const* ch, int n, const Settings& k, const SidechainHighPass<float>& hp)
{
    constexpr double kBase = 0.057;
    constexpr int slice = 64;
    float levels[2][slice], linked[slice], reductions[2][slice];
    float meanSquare_[2] = { meanSquare[0], meanSquare[1] };
    float fast_[2] = { fast[0], fast[1] }, slow_[2] = { slow[0], slow[1] };
    float filterState_[4] = { filterState[0], filterState[1], filterState[2], filterState[3] };
    const bool linking = channels == 2 && k.link > 0.0f;

    for (int start = 0; start < n; start += slice)
    {
        const int count = std::min (slice, n - start);
        for (int j = 0; j < count; ++j)
        {
            for (int c = 0; c < channels; ++c)
            {
                const float x = ch[c][start + j];
                const float d = k.filterOn ? hp.run (x, filterState_ + 2 * c) : x;
                meanSquare_[c] += (d * d - meanSquare_[c]) * (1.0f - k.cRms);
                levels[c][j] = std::max (meanSquare_[c], 1.0e-12f);
            }
            // The mean of the powers, not of the dB values: 1 and 0 give 0.5, about 3 dB below the
            // louder channel.
            if (linking)
                linked[j] = (meanSquare_[0] + meanSquare_[1]) / 2.0f;
        }
        // 20*log10 of the root is 10*log10 of the mean square.
        for (int c = 0; c < channels; ++c)
            for (int j = 0; j < count; ++j)
                levels[c][j] = 0.5f * gainToDb (levels[c][j]);
        if (linking)
            for (int j = 0; j < count; ++j)
                linked[j] = linked[j] > 1.0e-14f ? 0.5f * gainToDb (linked[j]) : -140.0f;

        for (int j = 0; j < count; ++j)
        {
            for (int c = 0; c < channels; ++c)
            {
                float level = levels[c][j];
                // At full link both channels get the same level and so the same target, which
                // keeps the stereo image still; at 0.5 each moves halfway in dB.
                if (linking)
                    level += (linked[j] - level) * k.link;
                const float over = level - k.threshold;
                float target;
                // The knee meets both neighbours without a step: it gives 0 at -2 dB, half the
                // slope at 0, and twice the slope at +2 dB, just as the straight line does.
                if (over <= -2.0f)
                    target = 0.0f;
                else if (over >= 2.0f)
                    target = over * k.slope;
                else
                    target = (over + 2.0f) * (over + 2.0f) * k.slope / 8.0f;

                float& f = fast_[c];
                float& s = slow_[c];
                if (k.programDependent)
                {
                    f += (target - f) * (1.0f - (f < target ? k.cA : k.cFastRelease));
                    s += (target - s) * (1.0f - (s < target ? k.cSlowAttack : k.cSlowRelease));
                }
                else
                {
                    f += (target - f) * (1.0f - (f < target ? k.cA : k.cFastRelease));
                    // Keeping the slow stage equal to the fast one lets a later switch to the
                    // program-dependent release start from the present reduction.
                    s = f;
                }
                // The larger stage wins, so after long compression the slow stage takes over the
                // end of the release.
                reductions[c][j] = std::max (f, s);
            }
        }

        for (int c = 0; c < channels; ++c)
        {
            float gains[slice];
            for (int j = 0; j < count; ++j)
            {
                const float gr = reductions[c][j];
                gains[j] = gr <= 0.0f ? 1.0f : gr < 140.0f ? dbToGain (-gr)
                                                           : 0.0f;
            }
            for (int j = 0; j < count; ++j)
            {
                float& out = ch[c][start + j];
                const float gr = reductions[c][j];
                const double v = (double) gains[j] * (double) out;
                // The factor runs from 0.057 to 0.065 at 10 dB of reduction and beyond. The curve
                // levels off at 1 / sqrt(kSat), about 4.2 down to 3.9.
                const double kSat = kBase + 0.008 * juce::jlimit (0.0, 1.0, (double) gr / 10.0);
                const double sat = v / std::sqrt (kSat * v * v + 1.0);
                // Counted from 1, so the block's last sample reaches the target and the next block
                // continues from there.
                const auto at = (float) (start + j + 1);
                const float makeup = k.makeupGain + k.makeupStep * at, mix = k.mix + k.mixStep * at, trim = k.outGain + k.outStep * at;
                // Makeup acts on the wet part alone, trim on both. The dry part is the input
                // sample, still in out until this assignment.
                out = ((float) sat * makeup * mix + out * (1.0f - mix)) * trim;
            }
        }
    }
    for (int c = 0; c < 2; ++c)
    {
        meanSquare[c] = meanSquare_[c];
        fast[c] = fast_[c];
        slow[c] = slow_[c];
    }
    for (int c = 0; c < 4; ++c)
        filterState[c] = filterState_[c];
}
} // namespace dsp_engines
