#include "VoxEngine.h"
#include "CompressorEngine.h"

namespace dsp_engines
{
void SmoothEnvelope::setWindow (int windowSamples)
{
    window = std::max (1, windowSamples);
    inverseWindow = 1.0 / window;
    entries.assign ((size_t) window + 1, Entry { 0, 0.0 });
    average.assign ((size_t) window, 1.0);
    refill();
}

void SmoothEnvelope::refill()
{
    std::fill (average.begin(), average.end(), 1.0);
    sum = (double) window;
    front = count = pos = 0;
    counter = 0;
}

double SmoothEnvelope::push (double v)
{
    // Ring positions wrap by comparison: an integer modulo per access costs more than the rest.
    const int capacity = (int) entries.size();
    const auto at = [capacity] (int i) { return (size_t) (i >= capacity ? i - capacity : i); };
    while (count > 0 && counter - entries[(size_t) front].n >= (std::uint64_t) window)
    {
        front = front + 1 == capacity ? 0 : front + 1;
        --count;
    }
    while (count > 0 && entries[at (front + count - 1)].value >= v)
        --count;
    entries[at (front + count)] = { counter, v };
    ++count;
    ++counter;

    const double m = entries[(size_t) front].value;
    sum += m - average[(size_t) pos];
    average[(size_t) pos] = m;
    pos = pos + 1 == window ? 0 : pos + 1;
    return juce::jlimit (0.0, 1.0, sum * inverseWindow);
}

int VoxEngine::lookAheadFor (double sr) { return std::max (1, (int) std::lround (0.012 * sr)); }

double VoxEngine::compAmountDb (float c)
{
    const double a = c > 0.0f ? 0.0 : std::min (36.0, -(double) c);
    return std::min (36.0, a + 0.25 * a * (1.0 - a / 36.0));
}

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
    smoothedComp = compAmountDb (comp);
    smoothedGainDb = juce::jlimit (-36.0, 0.0, (double) gainDb);
    smoothedMix = juce::jlimit (0.0, 1.0, mixPercent / 100.0);
    currentGrDb.store (0.0f);
}

void VoxEngine::process (juce::AudioBuffer<float>& buffer, bool bypassed)
{
    const int channels = std::min (2, buffer.getNumChannels());
    const int n = buffer.getNumSamples();
    if (channels < 1 || n < 1)
        return;

    const double sr = usableSampleRate (sampleRate);
    const double compTarget = compAmountDb (comp);
    const double gainTarget = juce::jlimit (-36.0, 0.0, (double) gainDb);
    const double mixTarget = juce::jlimit (0.0, 1.0, mixPercent / 100.0);
    const double sigmaTarget = smooth ? 1.0 : 0.0;

    const auto alpha = [sr] (double tau) { return 1.0 - onePoleCoefficient (tau, sr); };
    const double a5 = alpha (0.005), a10 = alpha (0.010), aGateOpen = alpha (0.003), aGateClose = alpha (0.100);
    const double aLevAttack = alpha (0.008), aSlowAttack = alpha (0.4), aSlowRelease = alpha (0.6);
    const double aPeak = alpha (0.050), aFastRelQuick = alpha (0.06), aFastRelSlow = alpha (0.24);
    const double sigmaStep = 1.0 / (0.005 * sr);
    const bool gateOff = gateDb <= -79.0f;

    double lastComp = std::nan (""), K = 1.0;
    double lastGainDb = std::nan (""), outGain = 1.0;
    double lastGate = std::nan (""), gateGain = 1.0;
    double m = 1.0, sg = 1.0, e1 = 1.0, R = 0.0, delayedGateNow = 0.0;

    float* ch[2] = { buffer.getWritePointer (0), buffer.getWritePointer (channels > 1 ? 1 : 0) };
    for (int i = 0; i < n; ++i)
    {
        const double x[2] = { ch[0][i], ch[channels > 1 ? 1 : 0][i] };

        smoothedComp += (compTarget - smoothedComp) * a5;
        smoothedGainDb += (gainTarget - smoothedGainDb) * a5;
        smoothedMix += (mixTarget - smoothedMix) * a5;

        double pMax = 0.0;
        for (int c = 0; c < channels; ++c)
        {
            inputPower[c] += (x[c] * x[c] - inputPower[c]) * a10;
            pMax = std::max (pMax, inputPower[c]);
        }
        // The input level only feeds the gate.
        double gateTarget = 0.0;
        if (! gateOff)
        {
            const double lin = 0.5 * gainToDb (std::max (pMax, 1.0e-24));
            gateTarget = juce::jlimit (0.0, 60.0, 1.5 * (gateDb - lin));
        }
        gate += (gateTarget - gate) * (gateTarget < gate ? aGateOpen : aGateClose);
        if (gate != lastGate)
        {
            lastGate = gate;
            gateGain = dbToGain (-gate);
        }

        double qMax = 0.0;
        for (int c = 0; c < channels; ++c)
        {
            const double g = x[c] * gateGain;
            gatedPower[c] += (g * g - gatedPower[c]) * a10;
            qMax = std::max (qMax, gatedPower[c]);
        }
        const double r = std::sqrt (2.0 * qMax);

        if (smoothedComp != lastComp)
        {
            lastComp = smoothedComp;
            K = dbToGain (smoothedComp);
        }
        const double l2 = gainToDb (std::max (1.0 + (K - 1.0) * r, 1.0e-12));
        const double T = std::min (60.0, l2 + 1.0 - std::exp (-l2 / 2.0));

        double d[2] = { x[0] * gateGain * K, x[1] * gateGain * K };

        // The release choice looks at the stages as they were before this sample.
        const bool quickRelease = slow < 0.35 * std::max (1.0, fast);
        fast += (T - fast) * (fast < T ? aLevAttack : (quickRelease ? aFastRelQuick : aFastRelSlow));
        const double slowTarget = 0.35 * std::min (fast, T);
        slow += (slowTarget - slow) * (slow < slowTarget ? aSlowAttack : aSlowRelease);
        R = std::max (fast, slow);
        const double levelerGain = R > 0.0 ? dbToGain (-R) : 1.0;

        const double peak = std::max (std::abs (d[0]), std::abs (d[channels > 1 ? 1 : 0]));
        const double peakTarget = peak <= 0.999 ? 1.0 : 0.999 / peak;
        if (peakTarget < peakGain)
            peakGain = peakTarget;
        else
            peakGain += (peakTarget - peakGain) * aPeak;
        const double pg = juce::jlimit (0.0, 1.0, peakGain);

        e1 = levelerEnvelope.push (levelerGain);
        m = std::min (pg, levelerGain);
        const double e2 = ceilingEnvelope.push (m);
        sg = std::min (e1, e2);

        if (sigma < sigmaTarget)
            sigma = std::min (sigmaTarget, sigma + sigmaStep);
        else if (sigma > sigmaTarget)
            sigma = std::max (sigmaTarget, sigma - sigmaStep);

        const auto w = (size_t) writeIndex;
        delayedGateNow = delayedGate[w];
        delayedGate[w] = gate;
        if (smoothedGainDb != lastGainDb)
        {
            lastGainDb = smoothedGainDb;
            outGain = dbToGain (smoothedGainDb);
        }

        for (int c = 0; c < channels; ++c)
        {
            const double drivenLate = delayedDriven[c][w];
            const double dryLate = delayedDry[c][w];
            delayedDriven[c][w] = d[c];
            delayedDry[c][w] = (float) x[c];

            double y;
            if (bypassed)
            {
                y = (1.0 - sigma) * x[c] + sigma * dryLate;
            }
            else
            {
                const double direct = smoothedMix * d[c] * m * outGain + (1.0 - smoothedMix) * x[c];
                const double ahead = smoothedMix * drivenLate * sg * outGain + (1.0 - smoothedMix) * dryLate;
                y = (1.0 - sigma) * direct + sigma * ahead;
            }
            ch[c][i] = (float) y;
        }
        writeIndex = writeIndex + 1 == lookAhead ? 0 : writeIndex + 1;
    }

    const auto toDb = [] (double g) { return -gainToDb (std::max (g, 1.0e-12)); };
    const double total = (1.0 - sigma) * toDb (m) + sigma * toDb (sg);
    const double leveler = (1.0 - sigma) * R + sigma * toDb (e1);
    const double ceiling = std::max (0.0, total - leveler);
    const double gateShare = (1.0 - sigma) * gate + sigma * delayedGateNow;
    currentGrDb.store ((float) (gateShare + leveler + ceiling));
}
} // namespace dsp_engines
