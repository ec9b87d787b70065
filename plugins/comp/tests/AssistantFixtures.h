// Small synthesised captures for the listening assistant's tests, as mid and side.
#pragma once

#include "AcousticFeatureExtractor.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <functional>

namespace comp_test {
// A capture of `seconds` at `sr` from a stereo sample function f(i, left, right).
inline ai::ListenCapture makeCapture (double seconds, double sr, const std::function<void (int, float&, float&)>& f)
{
    ai::ListenCapture c;
    c.sampleRate = sr;
    const int n = (int) std::lround (seconds * sr);
    c.mid.resize ((size_t) n);
    c.side.resize ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        float l = 0.0f, r = 0.0f;
        f (i, l, r);
        c.mid[(size_t) i] = 0.5f * l + 0.5f * r;
        c.side[(size_t) i] = 0.5f * l - 0.5f * r;
    }
    return c;
}

inline constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;

// Noise hits every 250 ms decaying with a 25 ms time constant, silence between.
inline ai::ListenCapture drumBursts (double seconds = 3.0, double sr = 48000.0, float peak = 0.7f, bool spikes = false)
{
    juce::Random r (11);
    const int period = (int) std::lround (0.25 * sr);
    return makeCapture (seconds, sr, [&, period] (int i, float& l, float& rr) {
        const int k = i % period;
        const float env = std::exp (-(float) k / (float) (0.025 * sr));
        l = peak * env * (2.0f * r.nextFloat() - 1.0f);
        rr = peak * env * (2.0f * r.nextFloat() - 1.0f);
        if (spikes && k == 0)
            l = rr = 1.0f;
    });
}

// Noise switched on for 60 ms every 250 ms: what comes late falls outside the active blocks.
inline ai::ListenCapture gatedBursts (double sr = 48000.0)
{
    juce::Random r (13);
    const int period = (int) std::lround (0.25 * sr), on = (int) std::lround (0.06 * sr);
    return makeCapture (3.0, sr, [&, period, on] (int i, float& l, float& rr) {
        const float g = i % period < on ? 0.5f : 0.0f;
        l = g * (2.0f * r.nextFloat() - 1.0f);
        rr = g * (2.0f * r.nextFloat() - 1.0f);
    });
}

// 60 Hz thumps of 120 ms every 500 ms.
inline ai::ListenCapture lowThumps (double sr = 48000.0)
{
    const int period = (int) std::lround (0.5 * sr);
    return makeCapture (3.0, sr, [&, period] (int i, float& l, float& r) {
        const int k = i % period;
        const float env = k < (int) (0.12 * sr) ? std::exp (-(float) k / (float) (0.04 * sr)) : 0.0f;
        l = r = 0.8f * env * (float) std::sin (twoPi * 60.0 * k / sr);
    });
}

// A wide, steady mix: a centred bass line, a mid tone in the side, noise apart in each channel.
inline ai::ListenCapture wideMix (double sr = 48000.0)
{
    juce::Random r (5);
    return makeCapture (3.0, sr, [&] (int i, float& l, float& rr) {
        const float bass = 0.3f * (float) std::sin (twoPi * 110.0 * i / sr);
        const float tone = 0.2f * (float) std::sin (twoPi * 700.0 * i / sr);
        l = bass + tone + 0.2f * (2.0f * r.nextFloat() - 1.0f);
        rr = bass - tone + 0.2f * (2.0f * r.nextFloat() - 1.0f);
    });
}

// A harmonic voice whose timbre moves: a dark 400 Hz vowel and a bright 1 kHz one with
// overtones to 8 kHz take turns every 250 ms.
inline ai::ListenCapture movingVoice (double sr = 48000.0)
{
    const int turn = (int) std::lround (0.25 * sr);
    return makeCapture (3.0, sr, [&, turn] (int i, float& l, float& r) {
        double v = 0.0;
        if ((i / turn) % 2 == 0)
            v = 0.4 * std::sin (twoPi * 400.0 * i / sr);
        else
            for (int k = 1; k <= 8; ++k)
                v += 0.3 / k * std::sin (twoPi * 1000.0 * k * i / sr);
        l = r = (float) v;
    });
}

// A steady chord in the middle band over a faint noise floor.
inline ai::ListenCapture midChord (double sr = 48000.0)
{
    juce::Random r (3);
    return makeCapture (3.0, sr, [&] (int i, float& l, float& rr) {
        double v = 0.0;
        for (const double f : { 440.0, 554.4, 659.3, 880.0 })
            v += 0.15 * std::sin (twoPi * f * i / sr);
        const float floor = 0.03f * (2.0f * r.nextFloat() - 1.0f);
        l = rr = (float) v + floor;
    });
}

// A steady low organ tone: nothing but the fallback rule fits.
inline ai::ListenCapture lowDrone (double sr = 48000.0)
{
    return makeCapture (3.0, sr, [&] (int i, float& l, float& r) {
        l = r = (float) (0.3 * std::sin (twoPi * 100.0 * i / sr) + 0.2 * std::sin (twoPi * 200.0 * i / sr));
    });
}
} // namespace comp_test
