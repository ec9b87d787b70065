#include "VcaEngine.h"

namespace dsp_engines
{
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
}

void VcaEngine::process (juce::AudioBuffer<float>& buffer)
{
    const int channels = std::min (2, buffer.getNumChannels());
    const int n = buffer.getNumSamples();
    if (channels < 1 || n < 1)
        return;

    const double sr = usableSampleRate (sampleRate);
    const float outGain = dbToGainOrZero (outputTrimDb);
    const float makeupGain = dbToGainOrZero (makeupDb);
    const float mix = mixPercent / 100.0f;
    const float link = stereoLinkPercent / 100.0f;

    float offset = 0.0f;
    if (ratio <= 2.5f)
        offset = 1.5f * (2.5f - ratio);
    else if (ratio >= 8.0f)
        offset = -1.5f * std::min (1.0f, (ratio - 8.0f) / 12.0f);
    const float threshold = thresholdDb + offset;

    const float cRms = (float) onePoleCoefficient (0.010, sr);
    const double aS = std::max (0.01f, attackMs) * 0.001;
    const float cA = (float) onePoleCoefficient (aS, sr);
    const bool programDependent = releaseMs >= 1200.0f;
    const float cFastRelease = (float) onePoleCoefficient (programDependent ? 0.08 : std::max (0.001, releaseMs * 0.001), sr);
    const float cSlowAttack = (float) onePoleCoefficient (14.5 * aS, sr);
    const float cSlowRelease = (float) onePoleCoefficient (1.2, sr);

    SidechainHighPass<float> hp;
    hp.setCutoff (sidechainHpHz, sr);
    const bool filterOn = sidechainHpHz > 10.0f || sidechainEnabled;
    const float slope = 1.0f - 1.0f / std::max (1.0f, ratio);
    const double kBase = 0.057;

    float* ch[2] = { buffer.getWritePointer (0), buffer.getWritePointer (channels > 1 ? 1 : 0) };
    for (int i = 0; i < n; ++i)
    {
        float level[2];
        for (int c = 0; c < channels; ++c)
        {
            const float d = filterOn ? hp.run (ch[c][i], filterState + 2 * c) : ch[c][i];
            meanSquare[c] += (d * d - meanSquare[c]) * (1.0f - cRms);
            // 20*log10 of the root is 10*log10 of the mean square.
            level[c] = 0.5f * gainToDb (std::max (meanSquare[c], 1.0e-12f));
        }
        if (channels == 2 && link > 0.0f)
        {
            const float ms = (meanSquare[0] + meanSquare[1]) / 2.0f;
            const float la = ms > 1.0e-14f ? 0.5f * gainToDb (ms) : -140.0f;
            for (auto& l : level)
                l += (la - l) * link;
        }
        for (int c = 0; c < channels; ++c)
        {
            const float over = level[c] - threshold;
            float target;
            if (over <= -2.0f)
                target = 0.0f;
            else if (over >= 2.0f)
                target = over * slope;
            else
                target = (over + 2.0f) * (over + 2.0f) * slope / 8.0f;

            float& f = fast[c];
            float& s = slow[c];
            if (programDependent)
            {
                f += (target - f) * (1.0f - (f < target ? cA : cFastRelease));
                s += (target - s) * (1.0f - (s < target ? cSlowAttack : cSlowRelease));
            }
            else
            {
                f += (target - f) * (1.0f - (f < target ? cA : cFastRelease));
                s = f;
            }

            const float gr = std::max (f, s);
            const float g = gr <= 0.0f ? 1.0f : gr < 140.0f ? dbToGain (-gr) : 0.0f;
            const double v = (double) g * (double) ch[c][i];
            const double k = kBase + 0.008 * juce::jlimit (0.0, 1.0, (double) gr / 10.0);
            const double sat = v / std::sqrt (k * v * v + 1.0);
            ch[c][i] = ((float) sat * makeupGain * mix + ch[c][i] * (1.0f - mix)) * outGain;
        }
    }
    currentGrDb = std::max (fast[0], slow[0]);
    if (channels > 1)
        currentGrDb = std::max (currentGrDb, std::max (fast[1], slow[1]));
}
} // namespace dsp_engines
