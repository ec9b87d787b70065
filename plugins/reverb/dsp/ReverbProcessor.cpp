/*
 * Runs the selected reverb engine over an audio block and blends its wet signal with the dry input
 * in place, crossfading between engines when the category or mode changes. Two slots each hold a
 * full set of engines, so the outgoing and incoming voicing can sound together even within one
 * category. process() cleans the raw values, cuts the block into chunks, renders wet audio into
 * scratch buffers, then applies mix, bypass and metering. prepare() must come first because it
 * sizes those buffers and builds the gain tables. Meter frames leave through a ring that
 * popFrame() drains.
 */
#include "ReverbProcessor.h"

#include "ChamberEngine.h"
#include "HallEngine.h"
#include "PlateEngine.h"
#include "RoomEngine.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace dsp_engines {

namespace {

constexpr double halfPi = 1.5707963267948966;

// Flush-to-zero and denormals-are-zero for one block; the caller's mode comes back on exit.
struct ScopedFlushDenormals
{
#if defined(__SSE__) || defined(__x86_64__)
    ScopedFlushDenormals() noexcept : saved (_mm_getcsr())
    {
        // Long reverb tails decay into denormals, which are slow to compute. Or-ing in the two
        // bits leaves the caller's rounding mode and exception masks as they were.
        _mm_setcsr (saved | 0x8040u);
    }
    ~ScopedFlushDenormals() { _mm_setcsr (saved); }
    unsigned int saved;
#endif
};

float sanitiseValue (float v, float fallback, float lo, float hi) noexcept
{
    if (! std::isfinite (v))
        return fallback;
    return std::clamp (v, lo, hi);
}

int32_t roundChoice (float v, int32_t hi) noexcept
{
    if (! std::isfinite (v))
        return 0;
    const float r = std::nearbyint (v); // halves to even
    // Clamping happens before the cast because converting an out-of-range float to an integer is
    // undefined.
    return (int32_t) std::clamp (r, 0.0f, (float) hi);
}

} // namespace

// Calls the factory once per category for each slot, so the two slots never share an engine. A
// null result is accepted: runEngine() plays silence for it.
ReverbProcessor::ReverbProcessor (EngineFactory factory)
{
    for (auto& slot : engines)
        for (int c = 0; c < numCategories; ++c)
            slot[(size_t) c] = factory (c);
}

ReverbProcessor::~ReverbProcessor()
{
    // Slot 1 chamber first, slot 0 plate last.
    for (int s = 1; s >= 0; --s)
        for (int c = numCategories - 1; c >= 0; --c)
            engines[(size_t) s][(size_t) c].reset();
}

// An unknown category yields null. The mode is not needed here because it reaches the engine with
// the parameters of each process() call.
std::unique_ptr<ReverbEngine> ReverbProcessor::createEngine (int category)
{
    switch (category)
    {
        case 0: return std::make_unique<PlateEngine>();
        case 1: return std::make_unique<RoomEngine>();
        case 2: return std::make_unique<HallEngine>();
        case 3: return std::make_unique<ChamberEngine>();
        default: return nullptr;
    }
}

// The fallbacks equal the defaults of ReverbParameters and the ranges match the engineValueMinimum
// and engineValueMaximum tables, so keep the three in step when changing a limit.
ReverbParameters ReverbProcessor::sanitise (const RawReverbValues& r) noexcept
{
    ReverbParameters p;
    p.category = roundChoice (r.category, 3);
    p.mode = roundChoice (r.mode, 2);
    p.decay = sanitiseValue (r.decay, 2.5f, 0.2f, 20.0f);
    p.predelay = sanitiseValue (r.predelay, 10.0f, 0.0f, 250.0f);
    p.mix = sanitiseValue (r.mix, 100.0f, 0.0f, 100.0f);
    p.high_freq = sanitiseValue (r.high_freq, 6000.0f, 1000.0f, 20000.0f);
    p.high_shelf = sanitiseValue (r.high_shelf, -12.0f, -24.0f, 0.0f);
    p.bass_freq = sanitiseValue (r.bass_freq, 300.0f, 100.0f, 10000.0f);
    p.bass_mult = sanitiseValue (r.bass_mult, 1.0f, 0.25f, 4.0f);
    p.size = sanitiseValue (r.size, 100.0f, 0.0f, 100.0f);
    p.attack = sanitiseValue (r.attack, 0.0f, 0.0f, 100.0f);
    p.early_diff = sanitiseValue (r.early_diff, 100.0f, 0.0f, 100.0f);
    p.late_diff = sanitiseValue (r.late_diff, 100.0f, 0.0f, 100.0f);
    p.mod_rate = sanitiseValue (r.mod_rate, 0.5f, 0.1f, 10.0f);
    p.mod_depth = sanitiseValue (r.mod_depth, 20.0f, 0.0f, 100.0f);
    p.low_cut = sanitiseValue (r.low_cut, 20.0f, 10.0f, 1500.0f);
    p.high_cut = sanitiseValue (r.high_cut, 10000.0f, 1000.0f, 20000.0f);
    return p;
}

void ReverbProcessor::prepare (double rate, int maximumBlock)
{
    sampleRate = (std::isfinite (rate) && rate > 0.0) ? rate : 48000.0;
    maximumBlockSize = std::max (maximumBlock, 1);
    // Bypass position change per sample for a 20 ms ramp: 1/960 at 48 kHz. The inner max keeps the
    // step at 1 or below for tiny rates.
    bypassStep = 1.0 / std::max (0.02 * sampleRate, 1.0);
    const double bands[3] = { 240.0, 1400.0, 5000.0 };
    // One-pole low-pass coefficients for the meter's band edges, used by meterStep().
    for (int i = 0; i < 3; ++i)
        bandCoefficients[i] = 1.0 - std::exp (-2.0 * 3.141592653589793 * bands[i] / sampleRate);

    for (auto* v : { &dryL, &dryR, &wetL, &wetR, &fadeL, &fadeR })
        v->assign ((size_t) maximumBlockSize, 0.0f);

    // 50 ms, or 2400 samples at 48 kHz. At least 2 are needed because the table below divides by
    // fadeLength - 1.
    fadeLength = std::max ((int32_t) (0.05 * sampleRate), (int32_t) 2);
    fadeOutGains.resize ((size_t) fadeLength);
    fadeInGains.resize ((size_t) fadeLength);
    for (int i = 0; i < fadeLength; ++i)
    {
        // x runs from 0 to a quarter turn, so the squares of the two gains add up to 1 and the
        // fade holds roughly constant power between unrelated signals.
        const double x = i * halfPi / (fadeLength - 1);
        fadeOutGains[(size_t) i] = (float) std::cos (x);
        fadeInGains[(size_t) i] = (float) std::sin (x);
    }
    // The cosine of the rounded quarter turn is tiny but not zero. Pinning the end makes the old
    // engine fully silent on the last fade sample, just before it is reset.
    fadeOutGains.back() = 0.0f;
    fadeInGains.front() = 0.0f;

    mixRampLength = std::max ((int32_t) (0.02 * sampleRate), (int32_t) 1);

    for (size_t s = 0; s < engines.size(); ++s)
        for (size_t c = 0; c < (size_t) numCategories; ++c)
            if (auto& e = engines[s][c])
            {
                const ZeroPageArena::Use lines (lineStorage[s][c]);
                e->prepare (sampleRate, maximumBlockSize);
            }
    for (auto& slot : engines)
        for (auto& e : slot)
            if (e != nullptr)
                e->reset();

    resetRuntime();
    // Drops a reset request still pending from before, since everything has just been cleared.
    resetRequested.store (false);
}

void ReverbProcessor::reset()
{
    for (auto& slot : engines)
        for (auto& e : slot)
            if (e != nullptr)
                e->reset();
    resetRuntime();
}

// Returns the processor's own state to its starting point without touching the engines, the
// prepared tables or meter frames already queued in the ring.
void ReverbProcessor::resetRuntime() noexcept
{
    fading = false;
    fadePosition = 0;
    activeSlot = 0;
    // -1 means no engine chosen yet, so the next process() call adopts the requested category and
    // mode directly instead of fading to them.
    activeCategory = activeMode = -1;
    mixInitialised = false;
    mixRampRemaining = 0;
    bypassPosition = 0.0;
    frameSampleCount = 0;
    std::fill (std::begin (dryBands), std::end (dryBands), 0.0);
    std::fill (std::begin (wetBands), std::end (wetBands), 0.0);
    std::fill (std::begin (dryBandEnergy), std::end (dryBandEnergy), 0.0);
    std::fill (std::begin (wetBandEnergy), std::end (wetBandEnergy), 0.0);
    dryEnergy[0] = dryEnergy[1] = wetEnergy[0] = wetEnergy[1] = 0.0;
    std::fill (std::begin (peaks), std::end (peaks), 0.0f);
    wetCross = 0.0;
}

void ReverbProcessor::setMixGains() noexcept
{
    dryGain = mixTarget >= 1.0f ? 0.0 : std::cos (mixAngle);
    wetGain = mixTarget <= 0.0f ? 0.0 : std::sin (mixAngle);
}

void ReverbProcessor::runEngine (int slot, int category, const float* inL, const float* inR, float* outL,
                                 float* outR, int n, const ReverbParameters& p) noexcept
{
    if (auto* e = engines[(size_t) slot][(size_t) category].get())
    {
        e->process (inL, inR, outL, outR, n, p);
        return;
    }
    // The wet buffers still hold the previous chunk, so a missing engine has to overwrite them
    // with silence.
    std::fill (outL, outL + n, 0.0f);
    std::fill (outR, outR + n, 0.0f);
}

void ReverbProcessor::process (float* const* channels, int numChannels, int numSamples, const RawReverbValues& raw,
                               bool bypassed) noexcept
{
    ScopedFlushDenormals noDenormals;
    // Comes before the early return, so a requested reset is carried out even on an empty block.
    if (resetRequested.exchange (false))
        reset();
    if (numSamples <= 0 || numChannels <= 0 || maximumBlockSize == 0)
        return;

    const ReverbParameters p = sanitise (raw);

    const float m = p.mix / 100.0f;
    // The first block after a reset takes its mix at once; later changes ramp over mixRampLength
    // samples.
    if (! mixInitialised)
    {
        mixInitialised = true;
        mixTarget = m;
        mixAngle = m * halfPi;
        setMixGains();
        mixRampRemaining = 0;
    }
    else if (std::abs (m - mixTarget) > 1e-7f)
    {
        mixTarget = m;
        mixRampRemaining = mixRampLength;
        // Starts from the current angle, not the old target, so a change in the middle of a ramp
        // continues without a jump. Going from 0 to 100 % at 48 kHz turns by halfPi / 960 per
        // sample.
        mixAngleStep = (m * halfPi - mixAngle) / mixRampLength;
        stepCos = std::cos (mixAngleStep);
        stepSin = std::sin (mixAngleStep);
    }

    const bool metering = metersEnabled.load (std::memory_order_acquire);
    float* left = channels[0];
    // With one channel, both engine inputs receive the same samples and the two outputs are
    // averaged later.
    float* right = numChannels > 1 ? channels[1] : channels[0];

    for (int done = 0; done < numSamples;)
    {
        if (activeCategory < 0)
        {
            activeCategory = p.category;
            activeMode = p.mode;
        }
        else if (! fading && (p.category != activeCategory || p.mode != activeMode))
        {
            // The outgoing engine keeps a snapshot of its last parameters, including its old mode.
            // This branch is skipped during a fade, so a further change waits until the running
            // fade ends, and then starts its own.
            previousCategory = activeCategory;
            previousSlot = activeSlot;
            previousParameters = activeParameters;
            activeSlot = 1 - activeSlot;
            activeCategory = p.category;
            activeMode = p.mode;
            fadePosition = 0;
            fading = true;
        }

        // During a fade the request may already name another voicing. The overrides hold the
        // incoming engine to its own category and mode while the other values, such as decay, keep
        // following the controls.
        activeParameters = p;
        activeParameters.category = activeCategory;
        activeParameters.mode = activeMode;

        // Chunks must fit the scratch buffers and must not run past the gain tables. With
        // 512-sample blocks, a 2400-sample fade takes four full chunks and 352 samples of the
        // fifth block; the other 160 form a new chunk.
        int n = std::min (numSamples - done, (int) maximumBlockSize);
        if (fading)
            n = std::min (n, fadeLength - fadePosition);

        for (int i = 0; i < n; ++i)
        {
            const float l = left[done + i], r = right[done + i];
            // The input is copied because the mix overwrites the channels while still needing the
            // dry signal. Non-finite samples become 0 so they cannot circulate in an engine's
            // feedback.
            dryL[(size_t) i] = std::isfinite (l) ? l : 0.0f;
            dryR[(size_t) i] = std::isfinite (r) ? r : 0.0f;
        }

        runEngine (activeSlot, activeCategory, dryL.data(), dryR.data(), wetL.data(), wetR.data(), n, activeParameters);

        if (fading)
        {
            // The old engine still receives live input during the fade, so its sound carries on
            // naturally under the falling gain.
            runEngine (previousSlot, previousCategory, dryL.data(), dryR.data(), fadeL.data(), fadeR.data(), n,
                       previousParameters);
            for (int i = 0; i < n; ++i)
            {
                const float gin = fadeInGains[(size_t) (fadePosition + i)];
                const float gout = fadeOutGains[(size_t) (fadePosition + i)];
                wetL[(size_t) i] = wetL[(size_t) i] * gin + fadeL[(size_t) i] * gout;
                wetR[(size_t) i] = wetR[(size_t) i] * gin + fadeR[(size_t) i] * gout;
            }
            fadePosition += n;
            if (fadePosition >= fadeLength)
            {
                fading = false;
                // The next switch will use this slot, so its tail is cleared now; otherwise old
                // sound could return when the engine is selected again.
                if (auto* e = engines[(size_t) previousSlot][(size_t) previousCategory].get())
                    e->reset();
            }
        }

        const double target = bypassed ? 1.0 : 0.0;
        // Comparing with exactly 0.0 works because the bypass ramp below is clamped to its target.
        // The engines have already run by this point, bypassed or not, so leaving bypass brings
        // back a current tail.
        if (mixRampRemaining == 0 && bypassPosition == 0.0 && target == 0.0)
        {
            // Steady gains and no bypass: the same mix, one vectorisable pass per channel.
            mixSteady (channels, numChannels, done, n, metering);
            done += n;
            continue;
        }
        for (int i = 0; i < n; ++i)
        {
            if (mixRampRemaining > 0)
            {
                mixAngle += mixAngleStep;
                // Rotates the gain pair by one step using the angle-sum identities, which avoids a
                // sine and cosine call per sample.
                const double d = dryGain * stepCos - wetGain * stepSin;
                const double w = wetGain * stepCos + dryGain * stepSin;
                dryGain = d;
                wetGain = w;
                if (--mixRampRemaining == 0)
                {
                    // Recomputes the gains from the target angle to discard the rounding error
                    // gathered over the ramp.
                    mixAngle = mixTarget * halfPi;
                    setMixGains();
                }
            }
            const float dl = dryL[(size_t) i], dr = dryR[(size_t) i];
            const float wl = wetL[(size_t) i], wr = wetR[(size_t) i];
            float outL = (float) dryGain * dl + (float) wetGain * wl;
            float outR = (float) dryGain * dr + (float) wetGain * wr;

            if (bypassPosition < target)
                bypassPosition = std::min (bypassPosition + bypassStep, target);
            else if (bypassPosition > target)
                bypassPosition = std::max (bypassPosition - bypassStep, target);
            if (bypassPosition > 0.0)
            {
                const auto pos = (float) bypassPosition;
                // A linear blend from the mixed output to the dry input; at position 1 only the
                // dry signal is left.
                outL = (1.0f - pos) * outL + pos * dl;
                outR = (1.0f - pos) * outR + pos * dr;
            }

            if (numChannels >= 2)
            {
                channels[0][done + i] = outL;
                channels[1][done + i] = outR;
                if (metering)
                    meterStep (dl, dr, wl, wr, outL, outR);
            }
            else
            {
                const float mono = (outL + outR) * 0.5f;
                channels[0][done + i] = mono;
                if (metering)
                    meterStep (dl, dr, wl, wr, mono, mono);
            }
        }
        done += n;
    }
}

// Gives the same result as the general loop in process() when no ramp is active. Metering has its
// own pass, since its running state would keep the mixing loop from being vectorised.
void ReverbProcessor::mixSteady (float* const* channels, int numChannels, int from, int n, bool metering) noexcept
{
    const float dg = (float) dryGain, wg = (float) wetGain;
    const float *dl = dryL.data(), *dr = dryR.data(), *wl = wetL.data(), *wr = wetR.data();
    float* outL = channels[0] + from;
    if (numChannels >= 2)
    {
        float* outR = channels[1] + from;
        for (int i = 0; i < n; ++i)
        {
            outL[i] = dg * dl[i] + wg * wl[i];
            outR[i] = dg * dr[i] + wg * wr[i];
        }
        if (metering)
            for (int i = 0; i < n; ++i)
                meterStep (dl[i], dr[i], wl[i], wr[i], outL[i], outR[i]);
        return;
    }
    for (int i = 0; i < n; ++i)
        outL[i] = ((dg * dl[i] + wg * wl[i]) + (dg * dr[i] + wg * wr[i])) * 0.5f;
    if (metering)
        for (int i = 0; i < n; ++i)
            meterStep (dl[i], dr[i], wl[i], wr[i], outL[i], outL[i]);
}

// Adds one sample to the running meter frame and publishes the frame once meterFrameSamples have
// been gathered. Mono callers pass the same output value twice.
void ReverbProcessor::meterStep (float dl, float dr, float wl, float wr, float ol, float orr) noexcept
{
    auto bands = [this] (double x, double* state, double* energy) {
        for (int k = 0; k < 3; ++k)
            state[k] += bandCoefficients[k] * (x - state[k]);
        // Differences of neighbouring low-passes split the sample into four bands that add back up
        // to x.
        const double b0 = state[0], b1 = state[1] - state[0], b2 = state[2] - state[1], b3 = x - state[2];
        energy[0] += b0 * b0;
        energy[1] += b1 * b1;
        energy[2] += b2 * b2;
        energy[3] += b3 * b3;
    };
    bands (dl, dryBands, dryBandEnergy);
    bands (dr, dryBands + 3, dryBandEnergy);
    bands (wl, wetBands, wetBandEnergy);
    bands (wr, wetBands + 3, wetBandEnergy);
    dryEnergy[0] += (double) dl * dl;
    dryEnergy[1] += (double) dr * dr;
    wetEnergy[0] += (double) wl * wl;
    wetEnergy[1] += (double) wr * wr;
    wetCross += (double) wl * wr;
    peaks[0] = std::max (peaks[0], std::abs (dl));
    peaks[1] = std::max (peaks[1], std::abs (dr));
    peaks[2] = std::max (peaks[2], std::abs (ol));
    peaks[3] = std::max (peaks[3], std::abs (orr));

    if (++frameSampleCount < meterFrameSamples)
        return;

    const uint64_t w = frameWriteIndex.load (std::memory_order_relaxed);
    const uint64_t next = (w + 1) % ringSize;
    // The ring counts as full when the next write index meets the read index, so one entry stays
    // unused. A full ring drops the new frame rather than wait for the reader.
    if (next != frameReadIndex.load (std::memory_order_acquire))
    {
        auto& f = ring[w];
        // Left and right add into the same band energies, hence two values per sample.
        constexpr double count = 2.0 * meterFrameSamples;
        for (int k = 0; k < 4; ++k)
        {
            f.dry[k] = (float) std::sqrt (dryBandEnergy[k] / count);
            f.wet[k] = (float) std::sqrt (wetBandEnergy[k] / count);
            f.peaks[k] = peaks[k];
        }
        f.dryRms = (float) std::sqrt ((dryEnergy[0] + dryEnergy[1]) / count);
        f.wetRms = (float) std::sqrt ((wetEnergy[0] + wetEnergy[1]) / count);
        f.peak = std::max (peaks[0], peaks[1]);
        // Runs from -1 (all energy on the left) to +1 (all on the right). The small constant makes
        // silence give 0 instead of 0/0.
        f.pan = (float) ((dryEnergy[1] - dryEnergy[0]) / (dryEnergy[0] + dryEnergy[1] + 1e-12));
        f.wetPan = (float) ((wetEnergy[1] - wetEnergy[0]) / (wetEnergy[0] + wetEnergy[1] + 1e-12));
        // Identical channels give about 1, inverted ones about -1, and silence gives 0.
        f.correlation = (float) (wetCross / std::sqrt (wetEnergy[0] * wetEnergy[1] + 1e-24));
        f.duration = meterFrameSamples / sampleRate;
        // The release store comes after the fields are written, so a reader that sees the new
        // index also sees the complete frame.
        frameWriteIndex.store (next, std::memory_order_release);
    }
    // The sums restart even if the frame was dropped. The band filter states are kept, as they
    // follow the signal across frames.
    frameSampleCount = 0;
    std::fill (std::begin (dryBandEnergy), std::end (dryBandEnergy), 0.0);
    std::fill (std::begin (wetBandEnergy), std::end (wetBandEnergy), 0.0);
    dryEnergy[0] = dryEnergy[1] = wetEnergy[0] = wetEnergy[1] = 0.0;
    std::fill (std::begin (peaks), std::end (peaks), 0.0f);
    wetCross = 0.0;
}

// Skips all queued frames by moving the read index, so it belongs on the same thread as
// popFrame().
void ReverbProcessor::discardFrames() noexcept
{
    frameReadIndex.store (frameWriteIndex.load (std::memory_order_acquire), std::memory_order_release);
}

// Returns false and leaves out untouched when the ring is empty. The entry is copied before the
// read index moves, because after that the writer may reuse it.
bool ReverbProcessor::popFrame (ReverbMeterFrame& out) noexcept
{
    const uint64_t r = frameReadIndex.load (std::memory_order_relaxed);
    if (r == frameWriteIndex.load (std::memory_order_acquire))
        return false;
    out = ring[r];
    frameReadIndex.store ((r + 1) % ringSize, std::memory_order_release);
    return true;
}

} // namespace dsp_engines
