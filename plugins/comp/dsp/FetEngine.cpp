/*
 * Compresses one or two channels by peak level, solving the reduction against the level that
 * remains after it. process picks the one- or two-channel form of run, which reads the settings
 * once per block and works in slices: detector levels first, then the gain-reduction chain, then
 * the output gains. The reduction in dB and its linear envelope are two forms of one state and
 * have to change together. prepare ends in reset, which puts the level glides on the current
 * settings.
 */
#include "FetEngine.h"

namespace dsp_engines {
namespace {
struct RatioRow
{
    double ratio, baseThresholdDb, kneeDb;
};
// The last two rows share the ratio 20; the fifth starts 2.5 dB lower and has a 4 dB knee.
constexpr RatioRow ratioTable[] = {
    { 4.0, -20.0, 1.0 },
    { 8.0, -21.0, 1.0 },
    { 12.0, -22.0, 1.0 },
    { 20.0, -23.5, 1.0 },
    { 20.0, -26.0, 4.0 },
};

// Maps steps 1 to 7 onto 0 to 1 and holds at both ends, so step 4 gives 0.5.
double stepPosition (float v) { return v < 1.0f ? 0.0 : (std::min (7.0f, v) - 1.0) / 6.0; }
} // namespace

FetEngine::FetEngine() { reset(); }

float FetEngine::inputLevelDb (float k)
{
    if (k <= 0.2f)
        return -80.0f;
    // The ramp reaches -17 dB at k = 1, the value of the line below, so the curve has no jump. 18
    // is unity and 48 is +30 dB.
    if (k < 1.0f)
        return (k - 0.2f) * 63.0f / 0.8f - 80.0f;
    return k - 18.0f;
}

float FetEngine::outputLevelDb (float k)
{
    if (k <= 0.2f)
        return -80.0f;
    // Meets the line below at -23 dB for k = 1; 30 gives +6 dB.
    if (k < 1.0f)
        return (k - 0.2f) * 57.0f / 0.8f - 80.0f;
    return k - 24.0f;
}

void FetEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = usableSampleRate (spec.sampleRate);
    reset();
}

void FetEngine::reset()
{
    std::fill (std::begin (filterState), std::end (filterState), 0.0f);
    grState[0] = grState[1] = 0.0;
    envelope[0] = envelope[1] = 1.0;
    // The glides start on their settings, so the first block after a reset does not fade in.
    smoothedInDb = inputLevelDb (inputLevel);
    smoothedOutDb = outputLevelDb (outputLevel);
    currentGrDb = 0.0f;
    trimPrimed = false;
}

void FetEngine::process (juce::AudioBuffer<float>& buffer)
{
    const int channels = std::min (2, buffer.getNumChannels());
    const int n = buffer.getNumSamples();
    if (channels < 1 || n < 1)
        return;
    // With one channel both pointers name channel 0, and run<1> uses only the first. Channels
    // beyond the second stay untouched.
    float* ch[2] = { buffer.getWritePointer (0), buffer.getWritePointer (channels > 1 ? 1 : 0) };
    if (channels == 2)
        run<2> (ch, n);
    else
        run<1> (ch, n);
    // The meter shows the reduction at the block's last sample, as a positive number of dB and
    // from the more reduced channel.
    currentGrDb = (float) (channels > 1 ? std::max (grState[0], grState[1]) : grState[0]);
}

template <int channels>
void FetEngine::run (float* const* ch, int n)
{
    const double sr = usableSampleRate (sampleRate);
    const auto& row = ratioTable[juce::jlimit (0, 4, ratioIndex)];
    const double R = row.ratio;
    const double W = ratioIndex >= 4 ? 4.0 : row.kneeDb;
    // A headroom of 16 leaves the table's threshold as it is; each dB more raises it by one.
    const double T = row.baseThresholdDb + headroomDb - 16.0;

    // Higher steps are faster, on a geometric scale: attack runs from 0.8 ms to 0.02 ms, release
    // from 1.1 s to 50 ms.
    const double aT = 0.0008 * std::pow (0.025, stepPosition (attackStep));
    const double rT = 1.1 * std::pow (1.0 / 22.0, stepPosition (releaseStep));
    // The feedback loop speeds the attack up by R. Dividing by R cancels that: above the knee R *
    // c + 1 equals exp(1/(aT*sr)), so the reduction settles with time constant aT at every ratio.
    const double c = (std::exp (1.0 / (aT * sr)) - 1.0) / R;
    const double cR = std::exp (-1.0 / (rT * sr));
    const float cLevel = (float) onePoleCoefficient (0.005, sr);

    const float inTarget = inputLevelDb (juce::jlimit (0.0f, 48.0f, inputLevel));
    const float outTarget = outputLevelDb (juce::jlimit (0.0f, 48.0f, outputLevel));
    const float trimTarget = std::pow (10.0f, outputTrimDb / 20.0f);
    // After a reset there is no earlier trim to glide from, so the first block starts on its
    // target.
    const float trimFrom = trimPrimed ? lastTrimGain : trimTarget;
    const float trimStep = (trimTarget - trimFrom) / (float) n;
    lastTrimGain = trimTarget;
    trimPrimed = true;
    const float mix = juce::jlimit (0.0f, 1.0f, mixPercent / 100.0f);
    const float link = juce::jlimit (0.0f, 1.0f, stereoLinkPercent / 100.0f);

    SidechainHighPass<float> hp;
    hp.setCutoff (sidechainHpHz, sr);
    const bool filterOn = sidechainHpHz > 10.0f || sidechainEnabled;
    // With this K the envelope is the linear overshoot that the reduction answers: at 4:1 K is
    // about 6.51, and 15 dB of reduction gives e = 10, an input 20 dB over.
    const double K = 20.0 * (1.0 - 1.0 / R) / std::log (10.0);
    for (int k = 0; k < 2; ++k) // K follows the ratio, which may have changed
        envelope[k] = std::exp (grState[k] / K);

    // g(o): the static curve of the compressed output level.
    const auto curve = [R, W] (double o) {
        if (o <= 0.0)
            return 0.0;
        if (o < W)
            return (R - 1.0) * o * o / (2.0 * W);
        return (R - 1.0) * (o - W / 2.0);
    };

    // The level gains only change while the levels glide.
    float lastInDb = std::nanf (""), lastOutDb = std::nanf ("");
    float inGain = 1.0f, outGain = 1.0f;

    // States in locals for the block, out of the per-sample chain through memory.
    double grState_[2] = { grState[0], grState[1] }, envelope_[2] = { envelope[0], envelope[1] };
    float filterState_[4] = { filterState[0], filterState[1], filterState[2], filterState[3] };
    float smoothedInDb_ = smoothedInDb, smoothedOutDb_ = smoothedOutDb;
    bool settled = false; // both level glides no longer move

    // In slices, stage by stage: the detector's log2 and the output's exp2 run in loops of
    // their own, around the gain-reduction chain. Each sample's arithmetic is unchanged.
    constexpr int slice = 64;
    double overs[2][slice], reductions[2][slice];
    float inGains[slice], outGains[slice];
    for (int start = 0; start < n; start += slice)
    {
        const int count = std::min (slice, n - start);
        for (int j = 0; j < count; ++j)
        {
            const int i = start + j;
            if (! settled)
            {
                const float in0 = smoothedInDb_, out0 = smoothedOutDb_;
                smoothedInDb_ += (inTarget - smoothedInDb_) * (1.0f - cLevel);
                smoothedOutDb_ += (outTarget - smoothedOutDb_) * (1.0f - cLevel);
                settled = in0 == smoothedInDb_ && out0 == smoothedOutDb_;
                // The NaN start compares unequal to everything, so the first sample of a block
                // computes the gain.
                if (smoothedInDb_ != lastInDb)
                {
                    lastInDb = smoothedInDb_;
                    inGain = dbToGain (smoothedInDb_);
                }
                if (smoothedOutDb_ != lastOutDb)
                {
                    lastOutDb = smoothedOutDb_;
                    outGain = dbToGain (smoothedOutDb_);
                }
            }
            inGains[j] = inGain;
            outGains[j] = outGain;

            float d[2];
            for (int k = 0; k < channels; ++k)
            {
                const float u = ch[k][i] * inGain;
                d[k] = std::abs (filterOn ? hp.run (u, filterState_ + 2 * k) : u);
            }
            if constexpr (channels == 2)
            {
                // Lifts the quieter channel toward the louder one: 0.8 and 0.2 at half link become
                // 0.8 and 0.5.
                const float m = std::max (d[0], d[1]);
                for (auto& v : d)
                    v += (m - v) * link;
            }
            // The floor keeps silence from reaching log2 as zero, which would give minus infinity.
            for (int k = 0; k < channels; ++k)
                overs[k][j] = std::max ((double) d[k], 1.0e-12);
        }
        for (int k = 0; k < channels; ++k)
            for (int j = 0; j < count; ++j)
                overs[k][j] = gainToDb (overs[k][j]) - T;

        for (int j = 0; j < count; ++j)
        {
            for (int k = 0; k < channels; ++k)
            {
                double& s = grState_[k];
                double& e = envelope_[k];
                // The release lets the linear envelope e = exp(s/K) decay toward 1 with cR, which is
                // s + K*ln(cR + (1 - cR)*exp(-s/K)) without the exponential.
                if (s > 0.0)
                {
                    e = cR * e + (1.0 - cR);
                    s = K * std::log (e);
                }
                const double over = overs[k][j];
                // over - s is the output level above threshold under the present reduction. The
                // attack runs only when the curve asks for more than s already gives.
                if (s < curve (over - s))
                {
                    // Solves cand = s + c * (g(over - cand) - cand) for the new reduction
                    // directly, on the straight part of g, so the feedback needs no one-sample
                    // delay. At 4:1 with a 1 dB knee, 20.5 dB over settles at 15 dB.
                    double cand = ((over - W / 2.0) * (R - 1.0) * c + s) / (R * c + 1.0);
                    if (over - cand < W)
                    {
                        // Inside the knee the same equation is a quadratic A*o*o + B*o - C = 0 in
                        // the output level o. The root is written as 2C over a sum, which stays
                        // accurate when A is tiny.
                        const double A = c * (R - 1.0) / (2.0 * W);
                        const double B = c + 1.0;
                        const double C = (c + 1.0) * over - s;
                        cand = over - 2.0 * C / (B + std::sqrt (B * B + 4.0 * A * C));
                    }
                    if (cand >= s)
                    {
                        s = std::min (60.0, cand);
                        // The release continues from e, so it has to follow each attack step.
                        e = std::exp (s / K);
                    }
                }
                reductions[k][j] = s;
            }
        }

        for (int k = 0; k < channels; ++k)
        {
            for (int j = 0; j < count; ++j)
            {
                const double s = reductions[k][j];
                reductions[k][j] = s > 0.0 ? (double) (float) dbToGain (-s) : 1.0;
            }
            for (int j = 0; j < count; ++j)
            {
                const float x = ch[k][start + j];
                const float wet = x * inGains[j] * (float) reductions[k][j] * outGains[j];
                // The dry part is the sample before the input gain. The trim scales dry and wet
                // alike and arrives at its target exactly on the block's last sample.
                ch[k][start + j] = (wet * mix + x * (1.0f - mix)) * (trimFrom + trimStep * (float) (start + j + 1));
            }
        }
    }
    for (int k = 0; k < 2; ++k)
    {
        grState[k] = grState_[k];
        envelope[k] = envelope_[k];
    }
    for (int k = 0; k < 4; ++k)
        filterState[k] = filterState_[k];
    smoothedInDb = smoothedInDb_;
    smoothedOutDb = smoothedOutDb_;
}
} // namespace dsp_engines
