// What the compressor engines share: the abstract engine, the one-pole convention and
// the detector's high-pass filter.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>

namespace dsp_engines {
class CompressorEngine
{
public:
    virtual ~CompressorEngine() = default;
    virtual void prepare (const juce::dsp::ProcessSpec& spec) = 0;
    virtual void reset() = 0;
    virtual void process (juce::AudioBuffer<float>& buffer) = 0;
    virtual float getCurrentGrDb() const = 0;
};

// A missing or unusable rate falls back to 48 kHz.
inline double usableSampleRate (double sr) { return sr > 0.0 ? sr : 48000.0; }

// c = e^(-1/(tau*sr)); a state follows a target as v += (t - v) * (1 - c).
inline double onePoleCoefficient (double tauSeconds, double sr) { return std::exp (-1.0 / (tauSeconds * sr)); }

// Second-order high-pass (cookbook, Q = 1/sqrt 2) in transposed direct form II; it shapes
// only what the detector hears, never the audio path.
template <typename Sample>
struct SidechainHighPass
{
    Sample b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;

    void setCutoff (double cutoffHz, double sr)
    {
        const double f = cutoffHz < 10.0 ? 10.0 : std::min (cutoffHz, 0.45 * sr);
        const double w0 = 2.0 * juce::MathConstants<double>::pi * f / sr;
        const double alpha = std::sin (w0) / std::sqrt (2.0);
        const double a0 = 1.0 + alpha;
        const double cw = std::cos (w0);
        b0 = (Sample) ((1.0 + cw) / (2.0 * a0));
        b2 = b0;
        b1 = (Sample) (-(1.0 + cw) / a0);
        a1 = (Sample) (-2.0 * cw / a0);
        a2 = (Sample) ((1.0 - alpha) / a0);
    }

    // s holds the channel's two state words.
    Sample run (Sample x, Sample* s) const
    {
        const Sample y = b0 * x + s[0];
        s[0] = b1 * x - a1 * y + s[1];
        s[1] = b2 * x - a2 * y;
        return y;
    }
};

// 20*log10 and 10^(x/20) through log2 and exp2, which the C library computes several times
// faster than log10 and pow; the results agree to rounding.
inline float gainToDb (float m) { return 6.0205999132796239f * std::log2 (m); }
inline double gainToDb (double m) { return 6.0205999132796239 * std::log2 (m); }
inline float dbToGain (float db) { return std::exp2 (db * 0.16609640474436813f); }
inline double dbToGain (double db) { return std::exp2 (db * 0.16609640474436813); }

inline float dbToGainOrZero (float db) { return db > -140.0f ? dbToGain (db) : 0.0f; }
} // namespace dsp_engines
