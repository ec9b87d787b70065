/*
 * Compresses up to two channels in place, sample by sample: a detector level, optionally
 * high-passed and linked, becomes a gain reduction in positive dB that is smoothed and applied to
 * the unfiltered input. Filter memory and smoothed reduction carry over between blocks, so prepare
 * comes first and reset only where the audio breaks off.
 */
#include "CleanEngine.h"

namespace dsp_engines {
void CleanEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = usableSampleRate (spec.sampleRate);
    reset();
}

void CleanEngine::reset()
{
    std::fill (std::begin (filterState), std::end (filterState), 0.0f);
    grState[0] = grState[1] = 0.0f;
    currentGrDb = 0.0f;
}

void CleanEngine::process (juce::AudioBuffer<float>& buffer)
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
    // The share of the remaining distance left after one sample: 10 ms at 48 kHz gives exp(-1/480)
    // = 0.998.
    const float cA = std::exp (-1.0f / (std::max (0.01f, attackMs) * 0.001f * (float) sr));
    const float cR = std::exp (-1.0f / (std::max (1.0f, releaseMs) * 0.001f * (float) sr));

    SidechainHighPass<float> hp;
    hp.setCutoff (sidechainHpHz, sr);
    const bool filterOn = sidechainHpHz > 10.0f || sidechainEnabled;
    // Ratio 4 gives 0.75, so 12 dB over the threshold asks for 9 dB of reduction.
    const float slope = 1.0f - 1.0f / std::max (1.0f, ratio);
    const float half = kneeDb / 2.0f;
    const float kneeDen = 2.0f * std::max (0.001f, kneeDb);

    float* ch[2] = { buffer.getWritePointer (0), buffer.getWritePointer (channels > 1 ? 1 : 0) };
    for (int i = 0; i < n; ++i)
    {
        const float x[2] = { ch[0][i], ch[1][i] };
        float level[2];
        for (int c = 0; c < channels; ++c)
        {
            const float d = filterOn ? hp.run (x[c], filterState + 2 * c) : x[c];
            const float mag = std::abs (d);
            level[c] = mag > 1.0e-7f ? gainToDb (mag) : -140.0f;
        }
        if (channels == 2 && link > 0.0f)
        {
            const float m = std::max (level[0], level[1]);
            // At half link, levels of -10 and -20 dB become -10 and -15.
            for (auto& l : level)
                l += (m - l) * link;
        }
        for (int c = 0; c < channels; ++c)
        {
            const float over = level[c] - thresholdDb;
            float target;
            if (over <= -half)
                target = 0.0f;
            else if (over >= half)
                target = over * slope;
            else
                target = (over + half) * (over + half) * slope / kneeDen;

            float& g = grState[c];
            g += (target - g) * (1.0f - (g < target ? cA : cR));
            const float gain = g < 140.0f ? dbToGain (-g) : 0.0f;
            // Makeup gain affects only the compressed share, the output trim both.
            ch[c][i] = (gain * makeupGain * x[c] * mix + x[c] * (1.0f - mix)) * outGain;
        }
    }
    currentGrDb = channels > 1 ? std::max (grState[0], grState[1]) : grState[0];
}
} // namespace dsp_engines
