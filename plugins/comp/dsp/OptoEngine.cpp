/*
 * Compresses one or two channels from the power of their own reduced signal, fed back one sample
 * late. targets turns the settings into control values, and run glides toward them from where the
 * last block stopped. In each sample the detector levels of all channels come first, because
 * linking needs them together; then a fast and a slow stage form the reduction, and the result is
 * filtered, amplified and mixed with the input. prepare ends in reset, which clears the channel
 * states and puts the controls on their targets.
 */
#include "OptoEngine.h"

namespace dsp_engines {
OptoEngine::OptoEngine() { reset(); }

double OptoEngine::gainDb (double knob)
{
    const double g = juce::jlimit (0.0, 100.0, knob);
    if (g < 1.0)
        return -80.0 + 23.772300289048808 * g;
    if (g <= 40.0)
        return 60.0 * std::pow (g / 40.0, 0.75) - 60.0;
    return 40.0 * std::pow ((g - 40.0) / 60.0, 1.2);
}

double OptoEngine::driveDb (double p)
{
    // Both pieces give about -9.98 dB at 1, and 100 gives +38 dB.
    return p < 1.0 ? 70.02405698721411 * p - 80.0 : 48.0 * std::pow (p / 100.0, 1.65) - 10.0;
}

// Clamps the settings and turns the switches into 0 or 1, so that run can glide them like knobs
// and a mode change fades instead of clicking.
OptoEngine::Targets OptoEngine::targets() const
{
    return { juce::jlimit (0.0, 100.0, (double) peakReduction),
             gainDb (gain),
             (double) outputTrimDb,
             juce::jlimit (0.0, 1.0, mixPercent / 100.0),
             juce::jlimit (0.0, 1.0, stereoLinkPercent / 100.0),
             limitMode ? 1.0 : 0.0,
             sidechainHpHz > 10.0f ? 1.0 : 0.0 };
}

void OptoEngine::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = usableSampleRate (spec.sampleRate);
    reset();
}

void OptoEngine::reset()
{
    state[0] = state[1] = Channel {};
    smoothed = targets();
    currentGrDb = 0.0f;
}

void OptoEngine::process (juce::AudioBuffer<float>& buffer)
{
    const int channels = std::min (2, buffer.getNumChannels());
    const int n = buffer.getNumSamples();
    if (channels < 1 || n < 1)
        return;
    // With one channel both pointers name channel 0, and run<1> uses only the first.
    float* ch[2] = { buffer.getWritePointer (0), buffer.getWritePointer (channels > 1 ? 1 : 0) };
    if (channels == 2)
        run<2> (ch, n);
    else
        run<1> (ch, n);
    currentGrDb = (float) (channels > 1 ? std::max (state[0].gr, state[1].gr) : state[0].gr);
}

template <int channels>
void OptoEngine::run (float* const* ch, int n)
{
    const double sr = usableSampleRate (sampleRate);
    const Targets t = targets();
    const double a5 = 1.0 - onePoleCoefficient (0.005, sr);
    const double aDet = 1.0 - onePoleCoefficient (0.0015, sr);
    const double aFastRel = 1.0 - onePoleCoefficient (0.085, sr);
    const double aSlowAtt = 1.0 - onePoleCoefficient (0.4, sr);
    const double aSlowRel = 1.0 - onePoleCoefficient (1.5, sr);
    const double aAttRest = 1.0 - onePoleCoefficient (0.01, sr); // the attack with nothing over
    SidechainHighPass<double> hp;
    hp.setCutoff (sidechainHpHz, sr);
    const double p = std::exp (-2.0 * juce::MathConstants<double>::pi * 3.8 / sr);
    // Gives the output high-pass unity gain at the top of the spectrum.
    const double hpGain = (1.0 + p) / 2.0;

    double lastGainDb = std::nan (""), lastTrimDb = std::nan ("");
    double wetGain = 1.0, trimGain = 1.0;
    double lastPeak = std::nan (""), drive = 0.0;

    // States in locals for the block: the per-sample chain is long enough without
    // a trip through memory for every state.
    Channel st[channels];
    for (int c = 0; c < channels; ++c)
        st[c] = state[c];
    Targets s = smoothed;
    bool settled = false; // every control at the point its glide no longer moves

    for (int i = 0; i < n; ++i)
    {
        if (! settled)
        {
            const Targets before = s;
            s.peak += (t.peak - s.peak) * a5;
            s.gainDb += (t.gainDb - s.gainDb) * a5;
            s.trimDb += (t.trimDb - s.trimDb) * a5;
            s.mix += (t.mix - s.mix) * a5;
            s.link += (t.link - s.link) * a5;
            s.limit += (t.limit - s.limit) * a5;
            s.filter += (t.filter - s.filter) * a5;
            settled = s.peak == before.peak && s.gainDb == before.gainDb && s.trimDb == before.trimDb
                      && s.mix == before.mix && s.link == before.link && s.limit == before.limit
                      && s.filter == before.filter;
            // The NaN start makes the first comparison unequal, so each block computes its gains
            // before using them.
            if (s.gainDb != lastGainDb)
            {
                lastGainDb = s.gainDb;
                wetGain = dbToGain (s.gainDb);
            }
            if (s.trimDb != lastTrimDb)
            {
                lastTrimDb = s.trimDb;
                trimGain = dbToGain (s.trimDb);
            }
            if (s.peak != lastPeak)
            {
                lastPeak = s.peak;
                drive = driveDb (s.peak);
            }
        }

        double over[channels];
        for (int c = 0; c < channels; ++c)
        {
            // The previous sample's output after gain reduction, before make-up gain, trim and
            // mix, so those do not alter the detection.
            const double f = st[c].feedback;
            // The filter runs even when faded out, which keeps its state current for the moment it
            // is switched in.
            const double h = hp.run (f, st[c].filter);
            const double e = f + (h - f) * s.filter;
            st[c].power += (e * e - st[c].power) * aDet;
            // 20*log10 of the root, floored at 1e-12, is 10*log10 of the power floored at 1e-24.
            const double level = 0.5 * gainToDb (std::max (st[c].power, 1.0e-24));
            over[c] = level + drive;
        }
        if constexpr (channels == 2)
        {
            const double m = std::max (over[0], over[1]);
            // Raises the quieter channel's level toward the louder one, in dB; full link makes
            // both equal.
            for (auto& o : over)
                o += (m - o) * s.link;
        }

        // For large overshoots the feedback ratio approaches 1 + k1: 3:1 in compress mode and 10:1
        // in limit mode.
        const double k1 = 2.0 + 7.0 * s.limit;
        const double k2 = 16.0 - 8.0 * s.limit;
        for (int c = 0; c < channels; ++c)
        {
            auto& sc = st[c];
            const double u = std::max (0.0, over[c] + 24.0);
            const double inv = 1.0 / (k2 + u);
            // A soft curve with no corner at its start: u = 8 in compress mode gives 2 * 64 / 24 =
            // 5.3 dB.
            const double target = std::min (60.0, k1 * u * u * inv);
            // The attack coefficient only when the stage rises: a release need not wait for it.
            double coefficient = aFastRel;
            if (sc.fast < target)
            {
                coefficient = aAttRest;
                if (u > 0.0)
                {
                    // 1 - e^(-x) by its series: x = 1/(tau*sr) stays below 0.013 (tau >= 10 ms,
                    // sr >= 8 kHz), where five terms agree with the exponential to 1e-11.
                    const double tauA = 0.01 * (1.0 + k1 * u * (u + 2.0 * k2) * inv * inv);
                    // tauA is 10 ms times one plus the curve's slope, which offsets the speed-up
                    // that the feedback brings. u = 8 in compress mode has slope 1.11, hence about
                    // 21 ms.
                    const double x = 1.0 / (tauA * sr);
                    coefficient = x <= 0.02 ? x * (1.0 - x / 2.0 * (1.0 - x / 3.0 * (1.0 - x / 4.0 * (1.0 - x / 5.0))))
                                            : 1.0 - std::exp (-x);
                }
            }
            sc.fast += (target - sc.fast) * coefficient;
            // The slow stage charges toward 45 percent of the reduction. Taking the smaller of
            // fast and target stops it charging from a fast stage that is still falling.
            const double slowTarget = 0.45 * std::min (sc.fast, target);
            sc.slow += (slowTarget - sc.slow) * (sc.slow < slowTarget ? aSlowAtt : aSlowRel);
            // After a long 10 dB reduction the fast stage falls with 85 ms until it meets the slow
            // one near 4.5 dB, which then lets go with 1.5 s.
            sc.gr = std::max (sc.fast, sc.slow);

            const double x = ch[c][i];
            sc.feedback = (sc.gr > 0.0 ? dbToGain (-sc.gr) : 1.0) * x;
            // A one-pole high-pass at 3.8 Hz that removes DC from the wet path; the detector and
            // the dry signal do not pass through it.
            const double y = (sc.feedback - sc.hpIn) * hpGain + p * sc.hpOut;
            sc.hpIn = sc.feedback;
            sc.hpOut = y;
            ch[c][i] = (float) ((y * wetGain * s.mix + x * (1.0 - s.mix)) * trimGain);
        }
    }
    // Only the channels processed are written back, matching what was loaded before the loop.
    for (int c = 0; c < channels; ++c)
        state[c] = st[c];
    smoothed = s;
}

} // namespace dsp_engines
