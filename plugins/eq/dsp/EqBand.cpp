/*
 * Turns a band's user parameters into state variable filter settings, glides them, and derives the
 * analogue response that the linear phase path samples. A parameter change goes through update,
 * which stores the values and reports it, then recalculateCoefficients, which sets the glide
 * targets, and then advanceSmoothing, which moves the sections towards them call by call.
 * computeSvfParams is the one mapping behind filters, glide and response, so the three agree on
 * section types and Qs. The order matters: recalculateCoefficients records the values that the
 * next update compares against.
 */
#include "EqBand.h"

#include <cmath>

namespace {
// Butterworth cascades of order 2(s+1); the user's Q scales the highest-Q section.
const float bwMainQ[4] = { 0.70710677f, 1.3065630f, 1.9318520f, 2.5629151f };
// Row s - 1 holds the s extra sections of slope s; the zeros are padding that the loop over s does
// not reach. Slope 2 joins 1.9318520 from bwMainQ with 0.70710701 and 0.51763803, the three Qs of
// a sixth-order Butterworth filter.
const float bwExtraQ[3][3] = { { 0.54119599f, 0.0f, 0.0f },
                               { 0.70710701f, 0.51763803f, 0.0f },
                               { 0.89997602f, 0.60134500f, 0.50979602f } };

void setSection (TptSvf& s, double rate, int type, double cutoff, double q, double gain)
{
    s.sampleRate = rate;
    s.type = type;
    s.cutoff = cutoff;
    s.Q = q;
    s.A = gain;
    s.update();
}
} // namespace

// The rate matters just for the cutoff's upper limit; Qs and gain do not depend on it. A gain of
// -60 dB or less becomes exactly 0, and an unknown type is treated as a bell. Example: type 3 with
// slope 2 and q 0.5 gives a high-pass of main Q 0.5 * 1.931852 = 0.966 and two extra stages.
EqBand::SvfParams EqBand::computeSvfParams (int type, float freq, float gainDb, float q, int slopeIn, double rate) noexcept
{
    SvfParams p;
    const int s = std::clamp (slopeIn, 0, 3);
    p.cutoff = sectionCutoff (freq, rate);
    p.gain = gainDb > -60.0f ? std::pow (10.0, gainDb / 20.0) : 0.0;
    switch (type)
    {
        case 1:
            p.mainType = TptSvf::lowShelf;
            p.mainQ = q * 0.70710677f;
            break;
        case 2:
            p.mainType = TptSvf::highShelf;
            p.mainQ = q * 0.70710677f;
            break;
        case 3:
        case 4:
            p.mainType = type == 3 ? TptSvf::highPass : TptSvf::lowPass;
            p.mainQ = q * bwMainQ[s];
            p.extraStages = s;
            p.stageType = p.mainType;
            for (int i = 0; i < s; ++i)
                p.stageQ[i] = std::max ((double) bwExtraQ[s - 1][i], 0.01);
            break;
        default:
            p.mainType = TptSvf::bell;
            p.mainQ = q;
            break;
    }
    p.mainQ = std::max (p.mainQ, 0.01);
    return p;
}

void EqBand::prepare (const juce::dsp::ProcessSpec& spec)
{
    for (auto& m : main)
    {
        m.sampleRate = spec.sampleRate;
        m.update();
    }
    for (auto& ch : extra)
        for (auto& e : ch)
        {
            e.sampleRate = spec.sampleRate;
            e.update();
        }
    extraInUse = 0;
    // In minimum phase mode the detector and the dynamic filter see the oversampled signal, hence
    // twice the host rate. The processor prepares them again at the host rate for linear phase.
    dyn.prepare (2.0 * spec.sampleRate);
    for (auto& m : main)
        m.reset();
    for (auto& ch : extra)
        for (auto& e : ch)
            e.reset();
    // With the flag cleared, the recalculation below sets the sections at once instead of gliding
    // from the previous values.
    initialised = false;
    recalculateCoefficients (spec.sampleRate);
}

// The last* values change in recalculateCoefficients and not here, so a true result has to be
// followed by that call or the same change is reported again. Comparing with the last accepted
// value lets slow drift add up: gain steps of 0.0006 dB are ignored once and taken at 0.0012.
bool EqBand::update (int newType, bool newEnabled, float freq, float gain, float newQ, bool newSolo, int newSlope, int newPlacement,
                     bool newPresent, bool newDynamic, float range, float threshold, bool dynAuto, bool newUpward, bool ext)
{
    bool changed = false;
    if (newPresent != present)
    {
        present = newPresent;
        changed = true;
    }
    if (newType != lastType)
    {
        type = newType;
        changed = true;
    }
    if (newEnabled != lastEnabled)
    {
        enabled = newEnabled;
        changed = true;
    }
    if (newSolo != lastSolo)
    {
        solo = newSolo;
        changed = true;
    }
    if (newSlope != lastSlope)
    {
        slope = newSlope;
        changed = true;
    }
    if (newPlacement != lastPlacement)
    {
        placement = newPlacement;
        changed = true;
    }
    if (std::abs (freq - lastFreq) > 0.001f)
    {
        frequency = freq;
        changed = true;
    }
    if (std::abs (gain - lastGain) > 0.001f)
    {
        gainDb = gain;
        changed = true;
    }
    if (std::abs (newQ - lastQ) > 0.001f)
    {
        q = newQ;
        changed = true;
    }
    if (newDynamic != dynamic)
    {
        dynamic = newDynamic;
        changed = true;
    }
    if (std::abs (range - dynRange) > 0.001f)
    {
        dynRange = range;
        changed = true;
    }
    if (std::abs (threshold - dynThreshold) > 0.001f)
    {
        dynThreshold = threshold;
        changed = true;
    }
    // Only this thread writes them: a plain load and a store on change (an exchange is a
    // locked instruction, twice per band and block).
    if (upward.load (std::memory_order_relaxed) != newUpward)
    {
        upward.store (newUpward, std::memory_order_relaxed);
        changed = true;
    }
    if (externalSidechain.load (std::memory_order_relaxed) != ext)
    {
        externalSidechain.store (ext, std::memory_order_relaxed);
        changed = true;
    }
    // Runs on every update, changed or not. A new dynAuto reaches the detector this way without
    // asking for a recalculation.
    dyn.configure (newType, freq, newQ, newPresent && newDynamic && newEnabled, range, threshold, dynAuto, newUpward);
    return changed;
}

void EqBand::recalculateCoefficients (double rate)
{
    stageCount = (type == 3 || type == 4) ? std::clamp (slope, 0, 3) + 1 : 1;
    const auto p = computeSvfParams (type, frequency, gainDb, q, slope, rate);
    for (auto& m : main)
        m.sampleRate = rate;
    // The first call after prepare writes the main sections directly, since there is no earlier
    // sound to glide from. Later calls leave the main coefficients alone and let advanceSmoothing
    // move them.
    if (! initialised)
    {
        for (auto& m : main)
            setSection (m, rate, p.mainType, p.cutoff, p.mainQ, p.gain);
        smoothing = false;
    }
    else
    {
        smoothing = true;
    }
    initialised = true;
    extraInUse = p.extraStages;
    for (int i = 0; i < extraInUse; ++i)
        for (auto& ch : extra)
            setSection (ch[i], rate, p.stageType, p.cutoff, p.stageQ[i], 1.0);

    tgtFreq = frequency;
    tgtGain = gainDb;
    tgtQ = q;
    if (! smoothing)
    {
        curFreq = tgtFreq;
        curGain = tgtGain;
        curQ = tgtQ;
    }
    lastType = type;
    lastEnabled = enabled;
    lastSolo = solo;
    lastSlope = slope;
    lastPlacement = placement;
    lastFreq = frequency;
    lastGain = gainDb;
    lastQ = q;
}

void EqBand::advanceSmoothing (double rate, int)
{
    if (! smoothing)
        return;
    // One step of a one-pole glide with a 15 ms time constant, covering 128 samples. At a rate of
    // 96000, a = exp(-128 / 1440) = 0.915, so a call closes about 8.5 % of the remaining distance.
    const float a = (float) std::exp (-128.0 / (0.015 * rate));
    curFreq += (1.0f - a) * (tgtFreq - curFreq);
    curGain += (1.0f - a) * (tgtGain - curGain);
    curQ += (1.0f - a) * (tgtQ - curQ);
    const auto p = computeSvfParams (type, curFreq, curGain, curQ, slope, rate);
    for (auto& m : main)
        setSection (m, rate, p.mainType, p.cutoff, p.mainQ, p.gain);
    for (int i = 0; i < extraInUse; ++i)
        for (auto& ch : extra)
        {
            // The stage Qs depend on the slope alone, so just the cutoff glides here.
            ch[i].sampleRate = rate;
            ch[i].cutoff = p.cutoff;
            ch[i].update();
        }
    if (std::abs (tgtFreq - curFreq) < 0.01f && std::abs (tgtGain - curGain) < 0.001f && std::abs (tgtQ - curQ) < 0.001f)
    {
        curFreq = tgtFreq;
        curGain = tgtGain;
        curQ = tgtQ;
        smoothing = false;
    }
}

void EqBand::prepareAudioResponse (double)
{
    // Works from the glide targets, so the response is that of the settled band. The huge rate
    // keeps the cutoff limit out of play for an analogue response.
    const auto p = computeSvfParams (type, tgtFreq, tgtGain, tgtQ, slope, 1.0e9);
    responseSpec.mainType = p.mainType;
    responseSpec.frequency = tgtFreq;
    responseSpec.mainQ = p.mainQ;
    responseSpec.gainDb = tgtGain;
    responseSpec.stageCount = p.extraStages + 1;
    for (int i = 0; i < 3; ++i)
    {
        responseSpec.stageTypes[i] = p.stageType;
        responseSpec.stageQs[i] = p.stageQ[i];
    }

    const double A = tgtGain > -60.0f ? std::pow (10.0, tgtGain / 20.0) : 0.0;
    const double Ap = std::max (A, 1e-6);
    // A shelf's centre moves with its gain so that the user's frequency stays at the middle of the
    // slope. With A = 16 the fourth root is 2: a 1000 Hz low shelf gets centre 500 and a high
    // shelf 2000, while a bell's k is divided by 4.
    double fc = tgtFreq;
    if (p.mainType == TptSvf::highShelf)
        fc = tgtFreq * std::pow (Ap, 0.25);
    else if (p.mainType == TptSvf::lowShelf)
        fc = tgtFreq / std::pow (Ap, 0.25);
    double k = 1.0 / std::max (p.mainQ, 0.01);
    if (p.mainType == TptSvf::bell)
        k /= std::sqrt (Ap);
    auto& r = records[0];
    r.type = p.mainType;
    r.A = A;
    r.squaredCentre = fc * fc;
    r.squaredBandwidth = (k * fc) * (k * fc);
    r.unity = std::abs (tgtGain) < 1e-9 && (p.mainType >= TptSvf::bell);
    for (int i = 0; i < p.extraStages; ++i)
    {
        auto& e = records[i + 1];
        e.type = p.stageType;
        e.A = 1.0;
        e.squaredCentre = (double) tgtFreq * tgtFreq;
        const double bw = tgtFreq / std::max (p.stageQ[i], 0.01);
        e.squaredBandwidth = bw * bw;
        e.unity = false;
    }
}

void EqBand::resetState() noexcept
{
    for (auto& m : main)
        m.reset();
    for (auto& ch : extra)
        for (auto& e : ch)
            e.reset();
    dyn.resetState();
}

// The sections run in series and pass a bad value on, so one non-finite state restarts main and
// extra sections of both channels. The dynamic section is tested and reset separately.
void EqBand::sanitiseState() noexcept
{
    bool ok = main[0].isStateFinite() && main[1].isStateFinite();
    for (auto& ch : extra)
        for (auto& e : ch)
            ok = ok && e.isStateFinite();
    if (! ok)
    {
        for (auto& m : main)
            m.reset();
        for (auto& ch : extra)
            for (auto& e : ch)
                e.reset();
    }
    if (! dyn.isStateFinite())
        dyn.resetState();
}
