// The frame the page draws from: per-band curves (only in command replies), dynamic
// readouts, spectra, meters and latencies; and the 33 ms timer that sends it.
#include "TovelEqWebEditor.h"

#include "Browser.h"

#include <cmath>
#include <complex>

namespace {
juce::var newObject() { return juce::var (new juce::DynamicObject()); }

void put (juce::var& object, const juce::Identifier& key, const juce::var& value)
{
    object.getDynamicObject()->setProperty (key, value);
}

// A relaxed read is enough because each value is used on its own; a null pointer, from a parameter
// the tree did not know, gives the fallback.
float load (const std::atomic<float>* p, float fallback = 0.0f) { return p != nullptr ? p->load (std::memory_order_relaxed) : fallback; }

// The fall of 0.04 dB per ms is 40 dB a second, counted from the end of the hold; from 0 dB the
// floor is reached 2.5 s after it.
constexpr double meterHoldMs = 100.0;
constexpr double meterFallDbPerMs = 0.04;
constexpr double meterFloorDb = -100.0;

// The analogue second-order section the dynamic curves are drawn with, at s = j 2 pi f.
double prototypeDb (int type, double freq, double q, double gainDb, double f)
{
    // Shelves scale Q by 0.7071, so a band Q of 1 gives them a Q of 0.7071, while the bell (type
    // 0) takes Q as it is.
    const double m = type == 0 ? 1.0 : 0.70710677;
    const double qPrime = std::max (q * m, 0.01);
    const double wc = 2.0 * juce::MathConstants<double>::pi * freq;
    const double w = 2.0 * juce::MathConstants<double>::pi * f;
    // From -60 dB down the gain becomes zero and is then raised to 1e-6, which keeps A at 0.001 or
    // more, so the divisions by Qe and by sqrt (A) below stay finite.
    double G = gainDb > -60.0 ? std::pow (10.0, gainDb / 20.0) : 0.0;
    G = std::max (G, 1e-6);
    const double A = std::sqrt (G);
    const std::complex<double> s (0.0, w);

    // The bell widens its Q by A, which makes H equal G exactly at freq. The shelves move their
    // corner by sqrt (A) so that freq sits at half the gain in dB: for +12 dB at 1000 Hz, A is
    // about 2 and the low shelf's w0 falls to about 708 Hz, the high shelf's rises to about 1413
    // Hz.
    double Qe = qPrime, w0 = wc;
    if (type == 0)
        Qe = qPrime * A;
    else if (type == 1)
        w0 = wc / std::sqrt (A);
    else
        w0 = wc * std::sqrt (A);

    // This is s^2 + (w0 / Qe) s + w0^2 at s = jw. If it all but vanishes the division is skipped
    // and -200 dB returned, the same floor as the 1e-10 limit in the last line gives.
    const std::complex<double> D (w0 * w0 - w * w, (w0 / Qe) * w);
    if (std::norm (D) < 1e-24)
        return -200.0;
    std::complex<double> H;
    if (type == 0)
        H = 1.0 + (G - 1.0) * (w0 / Qe) * s / D;
    else if (type == 1)
        H = 1.0 + (A - 1.0) * (w0 / Qe) * s / D + (G - 1.0) * w0 * w0 / D;
    else
        H = 1.0 + (A - 1.0) * (w0 / Qe) * s / D + (G - 1.0) * s * s / D;
    return 20.0 * std::log10 (std::max (std::abs (H), 1e-10));
}

// Samples the prototype at the same curveFrequency() points as staticCurve(), so index i means the
// same frequency in both lists.
juce::var prototypeCurve (int type, double freq, double q, double gainDb)
{
    juce::Array<juce::var> values;
    values.ensureStorageAllocated (TovelEqWebEditor::curvePoints);
    for (int i = 0; i < TovelEqWebEditor::curvePoints; ++i)
        values.add (prototypeDb (type, freq, q, gainDb, TovelEqWebEditor::curveFrequency (i)));
    return values;
}

// The getter is passed as a member pointer so that one loop serves the after, before and peak
// spectra.
juce::var spectrumList (const SpectrumAnalyser& analyser, float (SpectrumAnalyser::*get) (int) const noexcept)
{
    juce::Array<juce::var> values;
    values.ensureStorageAllocated (SpectrumAnalyser::numPoints);
    for (int i = 0; i < SpectrumAnalyser::numPoints; ++i)
        values.add ((double) (analyser.*get) (i));
    return values;
}
} // namespace

// Logarithmic spacing from 20 Hz at i = 0 to 20 kHz at the last point; halfway along lies 20 *
// sqrt (1000), about 632 Hz.
double TovelEqWebEditor::curveFrequency (int i) noexcept { return 20.0 * std::pow (1000.0, i / (double) (curvePoints - 1)); }

// Draws a band as it is set, without its dynamics. The section parameters are kept in curveBands
// and designed again when a setting or the rate changes; the points are computed on each call. The
// band number counts from 1.
juce::var TovelEqWebEditor::staticCurve (int band, double designRate)
{
    const auto& b = bandValues[(size_t) (band - 1)];
    const int type = (int) load (b.type);
    const int slope = (int) load (b.slope);
    const float freq = load (b.freq, 1000.0f), gain = load (b.gain), q = load (b.q, 1.0f);

    auto& design = curveBands[(size_t) (band - 1)];
    // The tolerances absorb rounding only; valid is tested first, so an entry that was not filled
    // yet is never taken as a match.
    const bool same = design.valid && design.type == type && design.slope == slope && std::abs (design.freq - freq) < 1e-6f
                      && std::abs (design.gain - gain) < 1e-6f && std::abs (design.q - q) < 1e-6f
                      && std::abs (design.rate - designRate) < 1e-9;
    if (! same)
    {
        design.params = EqBand::computeSvfParams (type, freq, gain, q, slope, designRate);
        design.type = type;
        design.slope = slope;
        design.freq = freq;
        design.gain = gain;
        design.q = q;
        design.rate = designRate;
        design.valid = true;
    }

    const auto& p = design.params;
    juce::Array<juce::var> values;
    values.ensureStorageAllocated (curvePoints);
    for (int i = 0; i < curvePoints; ++i)
    {
        const double f = curveFrequency (i);
        // Sections in series multiply, so their dB values add. The band's gain goes to the main
        // section alone; the extra stages get 0 dB.
        double db = TptSvf::magnitudeDb ((TptSvf::Type) p.mainType, p.cutoff, p.mainQ, gain, f);
        for (int s = 0; s < p.extraStages; ++s)
            db += TptSvf::magnitudeDb ((TptSvf::Type) p.stageType, p.cutoff, p.stageQ[s], 0.0, f);
        values.add (db);
    }
    return values;
}

// Builds one snapshot for the page. The per-band objects are keyed by the band number as text, and
// a band that does not exist has no key in them.
juce::var TovelEqWebEditor::frame (bool withCurves)
{
    auto& engine = owner.getEngine();
    const double rate = owner.getSampleRate();
    // Before the host has given a rate it reads zero, and 48000 stands in, also in the sampleRate
    // sent to the page.
    const double fs = rate > 0.0 ? rate : 48000.0;

    auto curves = newObject(), dynamicCurves = newObject(), rangeCurves = newObject();
    auto reduction = newObject(), detector = newObject(), threshold = newObject(), ready = newObject();

    // Soloing or auditioning any band, or the bypass, silences every band's dynamics display.
    bool anySolo = false;
    // The engine counts bands from 0 with -1 for none, while bandExists() counts from 1, hence the
    // + 1.
    const int audition = engine.auditionBand.load();
    if (audition >= 0 && audition < Params::numBands && bandExists (audition + 1))
        anySolo = true;
    for (int n = 1; n <= Params::numBands && ! anySolo; ++n)
    {
        const auto& b = bandValues[(size_t) (n - 1)];
        anySolo = bandExists (n) && load (b.enabled) > 0.5f && load (b.solo) > 0.5f;
    }
    const bool bypass = raw (Params::IDs::globalBypass) >= 0.5f;
    const bool linear = raw (Params::IDs::eqMode) >= 0.5f;
    const int legacyMask = owner.getLinearLegacyMask();

    for (int n = 1; n <= Params::numBands; ++n)
    {
        if (! bandExists (n))
            continue;
        const auto& b = bandValues[(size_t) (n - 1)];
        const juce::Identifier key { juce::String (n) };
        if (withCurves)
            put (curves, key, staticCurve (n, 2.0 * fs));

        const int type = (int) load (b.type);
        // The mask holds band n in bit n - 1: a mask of 5 marks bands 1 and 3, whose dynamics are
        // shown as inactive in linear phase. Types from 3 up are left out too; prototypeDb() has
        // formulas for 0 to 2 only.
        const bool active = load (b.dynamic) > 0.5f && ! (linear && (legacyMask & (1 << (n - 1))) != 0) && load (b.enabled) > 0.5f
                            && type < 3 && ! anySolo && ! bypass;
        auto& dyn = engine.getBand (n - 1).getDynamic();
        const float gainChange = active ? engine.dynamicReadouts[(size_t) (n - 1)].load (std::memory_order_relaxed) : 0.0f;
        put (reduction, key, (double) gainChange);
        // An inactive band reads as -120 dB at the detector and shows its threshold setting
        // instead of the published one, so no stale readout stays on the page.
        put (detector, key, active ? (double) dyn.publishedLevelDb.load() : -120.0);
        put (threshold, key, active ? (double) dyn.publishedThresholdDb.load() : (double) load (b.dynThreshold, -24.0f));
        put (ready, key, active && dyn.publishedReady.load());

        if (active && withCurves)
        {
            const double freq = load (b.freq, 1000.0f), q = load (b.q, 1.0f), range = load (b.dynRange);
            // The readout counts reduction as positive, so it is negated for drawing: a readout of
            // 3 gives a curve at -3 dB.
            put (dynamicCurves, key, prototypeCurve (type, freq, q, -gainChange));
            // The range curve marks how far the dynamics may go: a range of 6 draws +6 dB for an
            // upward band, otherwise -6 dB.
            put (rangeCurves, key, prototypeCurve (type, freq, q, load (b.dynUpward) > 0.5f ? range : -range));
        }
    }

    auto result = newObject();
    put (result, "curves", curves);
    put (result, "dynamicCurves", dynamicCurves);
    put (result, "rangeCurves", rangeCurves);
    put (result, "dynamicReduction", reduction);
    put (result, "dynamicDetector", detector);
    put (result, "dynamicThreshold", threshold);
    put (result, "dynamicReady", ready);

    auto& analyser = engine.getAnalyser();
    // Until the analyser has published once, or with the spectrum switched off, the keys are still
    // sent but with empty lists.
    if ((bool) uiConfig.getProperty ("spectrum", false) && analyser.getPublicationCount() != 0)
    {
        put (result, "spectrum", spectrumList (analyser, &SpectrumAnalyser::getAfter));
        put (result, "inputSpectrum", spectrumList (analyser, &SpectrumAnalyser::getBefore));
        put (result, "spectrumPeak", spectrumList (analyser, &SpectrumAnalyser::getPeak));
    }
    else
    {
        put (result, "spectrum", juce::Array<juce::var>());
        put (result, "inputSpectrum", juce::Array<juce::var>());
        put (result, "spectrumPeak", juce::Array<juce::var>());
    }

    // Meters hold for a moment after the audio stops, then fall, so a stopped host reads silence.
    const double now = juce::Time::getMillisecondCounterHiRes();
    const auto block = engine.blockCounter.load();
    if (block != lastMeterBlock)
    {
        lastMeterBlock = block;
        lastMeterChangeMs = now;
    }
    // Worked through, 600 ms after the last new block the decay is 0.04 * (600 - 100) = 20 dB, so
    // a peak of -6 shows as -26. During the hold the max keeps it at zero.
    const double decay = meterFallDbPerMs * std::max (0.0, now - lastMeterChangeMs - meterHoldMs);
    juce::Array<juce::var> meters;
    meters.add (std::max ((double) engine.meters.outPeak[0].load() - decay, meterFloorDb));
    meters.add (std::max ((double) engine.meters.outPeak[1].load() - decay, meterFloorDb));
    put (result, "meters", meters);

    put (result, "trackName", owner.getTrackName());
    juce::Array<juce::var> latencies;
    // Latency for each quality step, whichever one is in use, worked out at fs and so available
    // before the host sets a rate.
    for (int quality = 0; quality < 3; ++quality)
        latencies.add (EqProcessor::linearLatencyFor (quality, fs));
    put (result, "linearLatencies", latencies);
    put (result, "sampleRate", fs);
    put (result, "latency", owner.getLatencySamples());
    return result;
}

// Runs the overdue jobs first and draws afterwards, because the early return for a hidden page
// must not hold back a pending resize save. Returns the frame it sent, or a void value if none was
// sent.
juce::var TovelEqWebEditor::tick()
{
    const double now = juce::Time::getMillisecondCounterHiRes();
    if (resizeSave.isDue (now))
        flushResizeSave();
    // An audition ends by itself even while nobody looks: the page may be gone.
    if (auditionUntilMs > 0.0 && now > auditionUntilMs)
    {
        owner.getEngine().auditionBand.exchange (-1);
        auditionUntilMs = 0.0;
    }
    if (! pageReady || ! bridge.isBrowserVisible())
        return {};

    auto next = frame (false);
    // Counts sent frames only. The state goes along with frames 2, 5, 8 and so on, about every 100
    // ms at the timer's 33 ms.
    const int c = frameCount++;
    if (c % 3 == 2)
        put (next, "state", state());
    bridge.emitEventIfBrowserIsVisible ("tovelFrame", next);
    return next;
}

void TovelEqWebEditor::timerCallback() { tick(); }
