/*
 * Drives the equaliser block by block: settings, input gain, filters, solo, bypass, auto gain,
 * output gain, meters and polarity. process cuts long blocks into pieces for processChunk, which
 * sends the audio either through oversampled sections per band (processMinimumPhase, runBands) or
 * through a linear phase engine (processLinear) that is redesigned from a snapshot of the bands.
 * scratchA carries the delayed dry signal from delayDry to solo, the bypass mix and the analyser,
 * so nothing in between may overwrite it. prepare has to come first, since it creates the engines
 * and the oversampler.
 */
#include "EqProcessor.h"

#include "SvfCascade.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
// Probe frequencies in Hz for calculateAutoGainDb, read with the same index as the weights below.
// The weights peak at 750 and 1000 Hz and fall to 0.3 at 16 kHz.
constexpr float testFreqs[16] = { 35, 65, 125, 250, 500, 750, 1000, 1500, 2000, 3000, 4000, 6000, 8000, 10000, 13000, 16000 };
constexpr float weights[16] = { 0.5f, 0.8f, 1.0f, 1.2f, 1.4f, 1.5f, 1.5f, 1.4f, 1.3f, 1.2f, 1.1f, 1.0f, 0.8f, 0.6f, 0.4f, 0.3f };

// -100 dB and below counts as silence: -100 gives 0 and not 0.00001.
float dbToGain (float db) noexcept { return db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f; }
// The test sends zero and NaN alike to the -100 dB floor, so the logarithm sees neither.
float gainToMeterDb (float v) noexcept { return v > 0.0f ? std::max (20.0f * std::log10 (v), -100.0f) : -100.0f; }

// Peak and root mean square in one pass. The squares are float products summed in four
// double partial sums (the sum of squares is the meter's only long chain).
void peakAndRms (const float* d, int n, float& peak, float& rms) noexcept
{
    typedef float F4 __attribute__ ((vector_size (16)));
    typedef double D2 __attribute__ ((vector_size (16)));
    typedef std::uint32_t Bits __attribute__ ((vector_size (16)));
    peak = rms = 0.0f;
    if (n <= 0)
        return;
    F4 top {};
    D2 s01 {}, s23 {};
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        F4 v;
        std::memcpy (&v, d + i, sizeof v);
        // Clearing the sign bit of an IEEE float gives its absolute value.
        const F4 a = (F4) ((Bits) v & 0x7fffffffu);
        top = a > top ? a : top;
        const F4 sq = v * v;
        s01 += __builtin_convertvector((__builtin_shufflevector (sq, sq, 0, 1)), D2);
        s23 += __builtin_convertvector((__builtin_shufflevector (sq, sq, 2, 3)), D2);
    }
    // The one to three samples left over go into the first partial sum. scanChannels does the
    // same, so the two give equal results.
    double s[4] = { s01[0], s01[1], s23[0], s23[1] };
    float pk = std::max (std::max (top[0], top[1]), std::max (top[2], top[3]));
    for (; i < n; ++i)
    {
        s[0] += d[i] * d[i];
        pk = std::max (pk, std::abs (d[i]));
    }
    peak = pk;
    rms = (float) std::sqrt (((s[0] + s[1]) + (s[2] + s[3])) / n);
}

// peakAndRms of each of C channels and allFinite over all of them, in one pass with the
// channels side by side: each channel's sums are chains of dependent additions, so two
// channels' chains run in the time of one. The same sums in the same order as peakAndRms;
// peak and rms mean nothing when a value is not finite.
struct Scan
{
    float peak[2] {}, rms[2] {};
    bool finite = true;
};

template <int C>
Scan scanChannels (const float* const* d, int n) noexcept
{
    typedef float F4 __attribute__ ((vector_size (16)));
    typedef double D2 __attribute__ ((vector_size (16)));
    typedef std::uint32_t Bits __attribute__ ((vector_size (16)));
    // An IEEE float whose exponent bits are all ones is an infinity or a NaN, so one integer
    // comparison per lane catches both.
    constexpr std::uint32_t exponent = 0x7f800000u;
    struct Sums
    {
        F4 top;
        D2 s01, s23;
    };
    Scan out;
    if (n <= 0)
        return out;
    // Collects the comparison masks of both channels. It is looked at once after the loop, which
    // keeps the loop free of branches.
    Bits bad {};
    // Named accumulators, not an array: they stay in registers.
    Sums a0 {}, a1 {};
    auto add = [&bad](Sums & a, const float* x) __attribute__ ((always_inline))
    {
        F4 v;
        std::memcpy (&v, x, sizeof v);
        const Bits u = (Bits) v;
        bad |= (Bits) ((u & exponent) == exponent);
        const F4 m = (F4) (u & 0x7fffffffu);
        a.top = m > a.top ? m : a.top;
        const F4 sq = v * v;
#if defined(__SSE2__)
        // The builtin form of the upper half converts element by element.
        a.s01 += (D2) _mm_cvtps_pd ((__m128) sq);
        a.s23 += (D2) _mm_cvtps_pd (_mm_movehl_ps ((__m128) sq, (__m128) sq));
#else
        a.s01 += __builtin_convertvector((__builtin_shufflevector (sq, sq, 0, 1)), D2);
        a.s23 += __builtin_convertvector((__builtin_shufflevector (sq, sq, 2, 3)), D2);
#endif
    };
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        add (a0, d[0] + i);
        if constexpr (C == 2)
            add (a1, d[1] + i);
    }
    std::uint32_t rest = bad[0] | bad[1] | bad[2] | bad[3];
    for (int c = 0; c < C; ++c)
    {
        const Sums& a = c == 0 ? a0 : a1;
        const float* x = d[c];
        double sum[4] = { a.s01[0], a.s01[1], a.s23[0], a.s23[1] };
        float pk = std::max (std::max (a.top[0], a.top[1]), std::max (a.top[2], a.top[3]));
        // Starts where the vector loop stopped, so the last n % 4 samples get the same three
        // treatments: finite test, sum and peak.
        for (int k = i; k < n; ++k)
        {
            std::uint32_t u;
            std::memcpy (&u, x + k, sizeof u);
            rest |= (u & exponent) == exponent;
            sum[0] += x[k] * x[k];
            pk = std::max (pk, std::abs (x[k]));
        }
        out.peak[c] = pk;
        out.rms[c] = (float) std::sqrt (((sum[0] + sum[1]) + (sum[2] + sum[3])) / n);
    }
    out.finite = rest == 0;
    return out;
}

// Two or more channels scan the first two; anything less scans d[0], which therefore has to be
// valid.
Scan scanChannels (const float* const* d, int numCh, int n) noexcept
{
    return numCh >= 2 ? scanChannels<2> (d, n) : scanChannels<1> (d, n);
}

// How often the rate must be halved until it no longer exceeds the limit, at most 10 times. For
// 48000 and 750 the answer is 6, since 48000 / 64 = 750 is not above the limit.
int halvingsTo (double rate, double limit) noexcept
{
    int c = 0;
    while (rate > limit && c < 10)
    {
        rate *= 0.5;
        ++c;
    }
    return c;
}

// 2x2 placement matrix of a band with magnitude m, applied as out := B x out.
void applyPlacement (int placement, float m, float* M) noexcept
{
    float B[4];
    // For mid or side, m acts on one of (L + R) / 2 and (L - R) / 2 and the other passes
    // unchanged. With placement 3 and m = 2, u is 1.5 and v is 0.5: an input of 1, 1 becomes 2, 2,
    // while 1, -1 stays 1, -1.
    const float u = (m + 1.0f) * 0.5f, v = (m - 1.0f) * 0.5f;
    switch (placement)
    {
        case 1:
            B[0] = m;
            B[1] = 0;
            B[2] = 0;
            B[3] = 1;
            break;
        case 2:
            B[0] = 1;
            B[1] = 0;
            B[2] = 0;
            B[3] = m;
            break;
        case 3:
            B[0] = u;
            B[1] = v;
            B[2] = v;
            B[3] = u;
            break;
        case 4:
            B[0] = u;
            B[1] = -v;
            B[2] = -v;
            B[3] = u;
            break;
        default:
            B[0] = m;
            B[1] = 0;
            B[2] = 0;
            B[3] = m;
            break;
    }
    // All four results are taken before M is written, because each of them needs the old values of
    // both rows.
    const float r0 = B[0] * M[0] + B[1] * M[2], r1 = B[0] * M[1] + B[1] * M[3];
    const float r2 = B[2] * M[0] + B[3] * M[2], r3 = B[2] * M[1] + B[3] * M[3];
    M[0] = r0;
    M[1] = r1;
    M[2] = r2;
    M[3] = r3;
}
} // namespace

// Asking again for the current target returns at once, so calling this for each block or chunk
// does not restart a ramp under way. A new target in mid-ramp starts from the present value and
// takes the full length again. A length of zero jumps.
void EqProcessor::Ramp::setTarget (float t) noexcept
{
    if (t == target)
        return;
    target = t;
    if (length <= 0)
    {
        current = t;
        remaining = 0;
        return;
    }
    remaining = length;
    step = (target - current) / (float) length;
}

// Moves the ramp n samples on in one go. Landing on target exactly removes the rounding error that
// the added steps would leave.
void EqProcessor::Ramp::skip (int n) noexcept
{
    if (remaining <= 0)
        return;
    if (n >= remaining)
    {
        current = target;
        remaining = 0;
    }
    else
    {
        current += step * (float) n;
        remaining -= n;
    }
}

EqProcessor::EqProcessor() : analyser (std::make_unique<SpectrumAnalyser>())
{
    for (auto* m : { meters.inPeak, meters.inRms, meters.outPeak, meters.outRms })
        for (int c = 0; c < 2; ++c)
            m[c].store (-100.0f);
    // Bands start at the parameter defaults' shape so an unprepared engine is well-defined.
    for (auto& r : dynamicReadouts)
        r.store (0.0f);
    // Six arguments describe a biquad with its leading denominator term; JUCE divides by that term
    // and keeps five numbers. The array thus has the size that prepare and processSolo write into
    // without allocating.
    for (auto& c : soloCoefficients)
        c = new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
}

EqProcessor::~EqProcessor()
{
    analyser.reset();
}

// The latency in samples from quality and rate alone, for use before an engine exists. Quality 1
// at 48000 Hz takes 6 halvings to 750, so 4254 * 64 - 94 = 272162; quality 2 takes 7 and gives
// 544418.
int EqProcessor::linearLatencyFor (int quality, double rate) noexcept
{
    const int q = std::clamp (quality, 0, 2);
    if (q == 0)
        return 5120;
    static constexpr double limits[3] = { 3000.0, 750.0, 375.0 };
    return 4254 * (1 << halvingsTo (rate, limits[q])) - 94;
}

// Allocates and builds everything that processing needs, then puts it at rest. The scratch buffers
// and the dry line are reallocated just when their size changes. A rate of zero or less is
// replaced by 44100 for the sizes and filters.
void EqProcessor::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    autoGainRecompute = true;
    maxBlockSize = (int) std::max<juce::uint32> (spec.maximumBlockSize, 1);
    numChannels = (int) juce::jlimit<juce::uint32> (1, 2, spec.numChannels);
    if (scratchA.getNumChannels() != numChannels || scratchA.getNumSamples() != maxBlockSize)
        scratchA.setSize (numChannels, maxBlockSize);
    if (scratchB.getNumChannels() != numChannels || scratchB.getNumSamples() != maxBlockSize)
        scratchB.setSize (numChannels, maxBlockSize);

    // The first block after this takes the gains and polarity as they are, without a glide from
    // older values.
    gainsPrimed = false;
    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    juce::dsp::ProcessSpec bandSpec { rate, spec.maximumBlockSize, spec.numChannels };
    for (auto& b : bands)
    {
        b.prepare (bandSpec);
        // The band's prepare worked at the host rate, but its sections run on the oversampled
        // signal. The band counts as initialised by now, so this starts a glide whose start and
        // end are equal; the first glide tick loads the main coefficients and ends it.
        b.recalculateCoefficients (2.0 * rate);
    }
    minPhaseTick = 0;

    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < (size_t) numBands; ++i)
        {
            auto& coef = soloCoefficients[i];
            auto* raw = coef->getRawCoefficients();
            raw[0] = 1.0f;
            raw[1] = 0.0f;
            raw[2] = 0.0f;
            raw[3] = 0.0f;
            raw[4] = 0.0f;
            // Both channels point at one coefficient object, so processSolo writes it once per
            // band. Their filter memories stay separate.
            soloBank[c][i].coefficients = coef;
            soloBank[c][i].reset();
        }
    soloReady = true;

    // Fresh engines: kernels designed before this prepare are gone.
    standardEngine = std::make_unique<LinearPhaseEq> (juce::dsp::ProcessSpec { rate, (juce::uint32) maxBlockSize, (juce::uint32) numChannels });
    {
        // The published pointer is withdrawn before the engine behind it is destroyed.
        // precisionRate changes under the same lock, so an engine being built cannot mix the old
        // rate with the new.
        const std::lock_guard<std::mutex> hold (precisionBuildLock);
        for (int q = 0; q < 3; ++q)
        {
            publishedPrecision[(size_t) q].store (nullptr, std::memory_order_release);
            precisionEngines[(size_t) q].reset();
        }
        precisionRate = rate;
    }
    // Has to stand outside the block above: it takes the same mutex, which is not recursive.
    preparePrecisionEngine (linearQuality);

    redesignRequest = true;
    holdoffCountdown = 0;
    controlTick = 0;

    analyser->prepare (rate);

    oversampler = std::make_unique<juce::dsp::Oversampling<float>> ((size_t) numChannels, 1,
                                                                    juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR,
                                                                    true, true);
    oversampler->initProcessing ((size_t) maxBlockSize);
    oversampler->reset();
    oversamplerLatency = (int) std::lround (oversampler->getLatencyInSamples());
    reportedLatency = oversamplerLatency;

    // Reaches the longest linear latency (quality 2) plus one block and some slack.
    const int dryReach = 4254 * (1 << halvingsTo (rate, 375.0)) + maxBlockSize + 929;
    // Powers of two let delayDry wrap its positions with a mask. At 48000 Hz with blocks of 512,
    // dryReach is 4254 * 128 + 512 + 929 = 545953, and the line gets 1048576 samples per channel.
    const int dryCapacity = std::max (juce::nextPowerOfTwo (dryReach + 1), juce::nextPowerOfTwo (oversamplerLatency + maxBlockSize + 1));
    if (dryDelay.getNumChannels() != numChannels || dryDelay.getNumSamples() != dryCapacity)
    {
        float* lines[2] {};
        for (int c = 0; c < numChannels; ++c)
        {
            dryStore[(size_t) c].allocate ((size_t) dryCapacity);
            lines[c] = dryStore[(size_t) c].data();
        }
        dryDelay.setDataToReferTo (lines, numChannels, dryCapacity);
        dryDirty = 0;
    }
    clearDryDelay();

    // Ramp lengths are in host samples, 20 ms for bypass and 80 ms for auto gain. jumpTo starts
    // both at their resting value, so a prepared but bypassed engine does not fade in its wet
    // signal.
    bypassRamp.length = (int) (0.02 * rate);
    bypassRamp.jumpTo (globalBypass ? 1.0f : 0.0f);
    autoGainRamp.length = (int) (0.08 * rate);
    autoGainRamp.jumpTo (1.0f);
    for (auto& r : dynamicReadouts)
        r.store (0.0f);

    // These ramps advance once per oversampled sample in minimum phase mode, hence the factor 2:
    // about 2880 steps for 30 ms at 48000 Hz.
    tubeRamp.length = discreteRamp.length = (int) (2.0 * rate * 0.03);
    tubeRamp.jumpTo (0.0f);
    discreteRamp.jumpTo (0.0f);
    for (int c = 0; c < 2; ++c)
        tubePrev[c] = tubeHp[c] = discPrev[c] = discHp[c] = 0.0f;

    // Each band's prepare has just set its detector for twice the host rate, but linear mode feeds
    // it host samples. It is prepared again at the host rate and then configured, so that the
    // band's settings apply at the new rate.
    if (processingMode == 1)
    {
        reportedLatency = getLinearLatency();
        for (auto& b : bands)
        {
            b.getDynamic().prepare (rate);
            b.getDynamic().configure (b.getType(), b.getFrequency(), b.getQ(), b.isDynamic() && b.isPresent() && b.isEnabled(),
                                      b.getDynRange(), b.getDynThreshold(), b.getDynamic().isAutoThreshold(), b.isUpward());
        }
    }
}

// Builds the engine of a quality once; later calls find it and return. Quality 0 uses the standard
// engine and needs nothing here. The lock covers the test as well as the building, so two callers
// cannot both build.
void EqProcessor::preparePrecisionEngine (int quality)
{
    const int q = std::clamp (quality, 0, 2);
    if (q == 0)
        return;
    const std::lock_guard<std::mutex> hold (precisionBuildLock);
    if (precisionRate <= 0.0 || precisionEngines[(size_t) q] != nullptr)
        return;
    auto e = std::make_unique<PrecisionLinearEq>();
    e->prepare (precisionRate, q);
    // The release store comes after the engine is prepared, so a thread that acquires the pointer
    // sees a finished engine. Moving the unique_ptr afterwards leaves the engine's address as it
    // is.
    publishedPrecision[(size_t) q].store (e.get(), std::memory_order_release);
    precisionEngines[(size_t) q] = std::move (e);
}

// An unchanged quality returns at once, so processChunk can call this per block. A change clears
// the engines concerned and the dry line, whose contents belong to the old quality, and zeroes the
// holdoff so that a new design need not wait.
void EqProcessor::setLinearQuality (int quality)
{
    const int q = std::clamp (quality, 0, 2);
    if (q == linearQuality)
        return;
    linearQuality = q;
    if (standardEngine != nullptr)
        standardEngine->reset();
    if (auto* e = precisionOf (q))
        e->reset();
    clearDryDelay();
    holdoffCountdown = 0;
    controlTick = 0;
    redesignRequest = true;
    if (processingMode == 1 && precisionOf (q) != nullptr)
        reportedLatency = getLinearLatency();
}

// Uses the engine's own figure when there is one and the formula otherwise, so a host can be told
// the latency before the engine is built.
int EqProcessor::getLinearLatency() const noexcept
{
    if (linearQuality == 0)
        return LinearPhaseEq::latency;
    if (const auto* e = precisionOf (linearQuality))
        return e->getLatency();
    return linearLatencyFor (linearQuality, sampleRate > 0.0 ? sampleRate : 44100.0);
}

// The standard engine is reset either way; without all, just the precision engine of the current
// quality joins it.
void EqProcessor::resetLinearEngines (bool all) noexcept
{
    if (standardEngine != nullptr)
        standardEngine->reset();
    for (int q = 0; q < 3; ++q)
        if (auto* e = precisionOf (q); e != nullptr && (all || q == linearQuality))
            e->reset();
}

// True while the heard response may still differ from the settings: a redesign is waiting, a
// design is running, or the engine has not yet reached its new kernel.
bool EqProcessor::isLinearSettling() noexcept
{
    if (redesignRequest)
        return true;
    if (linearQuality == 0)
        return standardEngine != nullptr && (standardEngine->isDesigning() || ! standardEngine->isConverged());
    auto* e = precisionOf (linearQuality);
    return e != nullptr && (e->isDesigning() || e->isGliding());
}

// Any value other than 1 means minimum phase. The detectors work at the host rate in linear mode
// and at twice that otherwise, so a switch prepares them anew and hands their settings back.
void EqProcessor::setProcessingMode (int mode)
{
    const int m = mode == 1 ? 1 : 0;
    if (m == processingMode)
        return;
    processingMode = m;
    minPhaseTick = 0;
    clearDryDelay();
    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    for (auto& b : bands)
    {
        auto& d = b.getDynamic();
        d.prepare (m == 1 ? rate : 2.0 * rate);
        d.configure (b.getType(), b.getFrequency(), b.getQ(), (b.isDynamic() && b.isPresent()) ? b.isEnabled() : false,
                     b.getDynRange(), b.getDynThreshold(), d.isAutoThreshold(), b.isUpward());
    }
    // Entering linear mode asks for a design with no holdoff, since the engines may hold kernels
    // of older settings. Going back clears the band filters and the oversampler instead, which did
    // not run meanwhile and still hold old audio.
    if (m == 1)
    {
        resetLinearEngines (true);
        redesignRequest = true;
        holdoffCountdown = 0;
        controlTick = 0;
        reportedLatency = getLinearLatency();
    }
    else
    {
        for (auto& b : bands)
            b.resetState();
        reportedLatency = oversamplerLatency;
        if (oversampler)
            oversampler->reset();
    }
}

// Clears just the part written since the last clear, which matters because the line can hold over
// a million samples. A drySpan of 0 tells delayDry to choose the ring length again for the latency
// then in force.
void EqProcessor::clearDryDelay() noexcept
{
    for (int c = 0; c < dryDelay.getNumChannels(); ++c)
        juce::FloatVectorOperations::clear (dryDelay.getWritePointer (c), dryDirty);
    dryDirty = 0;
    dryWrite = 0;
    drySpan = 0;
}

// Writes the delayed input to scratchA, so that the dry signal lines up with the filtered one.
// Without a latency or a line it is a plain copy. The ring uses just the first drySpan samples: a
// latency of 5120 with blocks of 512 needs 5633 and gets 8192, which touches far less memory than
// the full line.
void EqProcessor::delayDry (const juce::AudioBuffer<float>& source, int numCh, int n) noexcept
{
    const int capacity = dryDelay.getNumSamples();
    if (capacity == 0 || reportedLatency <= 0)
    {
        for (int c = 0; c < numCh; ++c)
            scratchA.copyFrom (c, 0, source, c, 0, n);
        return;
    }
    const int L = std::min (reportedLatency, capacity - 1);
    // Every read reaches at most L + n samples back, all written since the last clear (or
    // zero), so a shorter ring gives the same samples as the whole capacity would.
    if (drySpan == 0)
        drySpan = std::min (capacity, juce::nextPowerOfTwo (L + std::max (n, maxBlockSize) + 1));
    else if (L + n > drySpan && drySpan < capacity)
        drySpan = capacity; // the latency grew without a clear: the whole line from here on
    const int cap = drySpan;
    const int mask = cap - 1;
    // Copy helpers for a span of the ring that may wrap.
    auto toRing = [&] (float* line, int at, const float* src, int len) {
        // The part up to the ring's end goes first and the rest to its start. One wrap is enough,
        // because these helpers run just when the block fits in the ring.
        const int first = std::min (len, cap - at);
        juce::FloatVectorOperations::copy (line + at, src, first);
        juce::FloatVectorOperations::copy (line, src + first, len - first);
    };
    auto fromRing = [&] (float* dst, const float* line, int at, int len) {
        const int first = std::min (len, cap - at);
        juce::FloatVectorOperations::copy (dst, line + at, first);
        juce::FloatVectorOperations::copy (dst + first, line, len - first);
    };
    for (int c = 0; c < numCh; ++c)
    {
        const float* in = source.getReadPointer (c);
        float* d = scratchA.getWritePointer (c);
        if (c >= dryDelay.getNumChannels())
        {
            juce::FloatVectorOperations::copy (d, in, n);
            continue;
        }
        float* line = dryDelay.getWritePointer (c);
        if (L + n <= cap)
        {
            // Every read lies behind the block's writes: write all, then read all.
            toRing (line, dryWrite, in, n);
            fromRing (d, line, (dryWrite - L) & mask, n);
            continue;
        }
        // Here the block and its delay together exceed the ring, so writing the whole block first
        // would overwrite samples not yet read. Going sample by sample keeps each read ahead of
        // the write that replaces it.
        for (int i = 0; i < n; ++i)
        {
            const int w = (dryWrite + i) & mask;
            line[w] = in[i];
            d[i] = line[(w - L) & mask];
        }
    }
    // A block that wrapped has touched both ends, so the whole span counts as written; otherwise
    // the mark moves to the block's end.
    dryDirty = dryWrite + n > cap ? std::max (dryDirty, cap) : std::max (dryDirty, dryWrite + n);
    dryWrite = (dryWrite + n) & mask;
}

// Drops the sound held in buffers, filters and engines but keeps them allocated. A new design is
// requested, because the engines have just been reset.
void EqProcessor::release()
{
    scratchA.clear();
    scratchB.clear();
    clearDryDelay();
    for (auto& b : bands)
        b.resetState();
    for (auto& bank : soloBank)
        for (auto& f : bank)
            f.reset();
    resetLinearEngines (true);
    redesignRequest = true;
    holdoffCountdown = controlTick = minPhaseTick = 0;
    analyser->requestReset();
    // The character high-passes hold the last audio's residue too: the next block starts from silence.
    for (int c = 0; c < 2; ++c)
        tubePrev[c] = tubeHp[c] = discPrev[c] = discHp[c] = 0.0f;
    bypassRamp.jumpTo (globalBypass ? 1.0f : 0.0f);
    autoGainRamp.jumpTo (1.0f);
    if (oversampler)
        oversampler->reset();
}

// Scales one channel and glides over the block when the gain has changed. From 1 to 0.5 over four
// samples the factors are 0.875, 0.75, 0.625 and 0.5, so the next block continues without a step.
// applied belongs to the caller and keeps the gain between blocks.
void EqProcessor::applyGain (juce::AudioBuffer<float>& buffer, int channel, int n, float& applied, float target) noexcept
{
    if (applied == target)
    {
        if (target != 1.0f)
            juce::FloatVectorOperations::multiply (buffer.getWritePointer (channel), target, n);
        return;
    }
    // Reaches the target on the block's last sample.
    auto* d = buffer.getWritePointer (channel);
    const float step = (target - applied) / (float) n;
    for (int i = 0; i < n; ++i)
        d[i] *= applied + step * (float) (i + 1);
    applied = target;
}

void EqProcessor::panicReset() noexcept
{
    // Long FIR histories would otherwise replay a non-finite value for seconds.
    resetLinearEngines (true);
    clearDryDelay();
    for (auto& b : bands)
        b.resetState();
    for (auto& bank : soloBank)
        for (auto& f : bank)
            f.reset();
    if (oversampler)
        oversampler->reset();
    for (int c = 0; c < 2; ++c)
        tubePrev[c] = tubeHp[c] = discPrev[c] = discHp[c] = 0.0f;
}

// Passes the settings to the bands. A band marked invalid keeps its previous settings. One change
// of any band asks for a new auto gain and a new linear design; both are acted on later, so
// several bands changing in one block cost one of each.
void EqProcessor::updateBands (const Settings& s, bool)
{
    const bool linear = processingMode == 1;
    for (int n = 0; n < numBands; ++n)
    {
        const auto& bs = s.bands[(size_t) n];
        if (! bs.valid)
            continue;
        bool dynamic = bs.dynamic;
        // In linear mode a set bit in linearLegacyMask makes the band static, whatever its own
        // dynamic switch says.
        if (s.eqMode == 1 && ((s.linearLegacyMask >> n) & 1u) != 0)
            dynamic = false;
        auto& band = bands[(size_t) n];
        if (band.update (bs.type, bs.enabled, bs.freq, bs.gainDb, bs.q, bs.solo, bs.slope, bs.placement, bs.present, dynamic,
                         bs.dynRange, bs.dynThreshold, bs.dynAuto, bs.dynUpward, bs.dynExt))
        {
            band.recalculateCoefficients (2.0 * sampleRate);
            autoGainRecompute = true;
            redesignRequest = true;
        }
        (void) linear;
    }
}

void EqProcessor::process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* sidechain, const Settings& s)
{
    const int total = buffer.getNumSamples();
    if (maxBlockSize <= 0 || total <= maxBlockSize)
    {
        processChunk (buffer, sidechain, s);
        return;
    }
    // The host sent more than it announced: work in pieces the buffers were sized for.
    for (int start = 0; start < total; start += maxBlockSize)
    {
        const int n = std::min (maxBlockSize, total - start);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
        if (sidechain != nullptr && sidechain->getNumChannels() > 0 && sidechain->getNumSamples() > 0)
        {
            // A side chain shorter than the block holds its last sample, as within one piece.
            const int scTotal = sidechain->getNumSamples();
            const int scStart = std::min (start, scTotal - 1);
            // Past the side chain's end the difference is zero or negative and the length becomes
            // 1. With 600 side chain samples and a piece starting at 1024, the view is sample 599
            // alone, which then holds for the piece.
            const int sn = std::max (1, std::min (n, scTotal - start));
            // The constructor wants writable pointers, but the view is passed on as const and just
            // read.
            juce::AudioBuffer<float> scView (const_cast<float* const*> (sidechain->getArrayOfReadPointers()),
                                             sidechain->getNumChannels(), scStart, sn);
            processChunk (view, &scView, s);
        }
        else
        {
            processChunk (view, sidechain, s);
        }
    }
}

void EqProcessor::measure (const juce::AudioBuffer<float>& b, std::atomic<float>* peak, std::atomic<float>* rms)
{
    const int n = b.getNumSamples();
    for (int c = 0; c < std::min (2, b.getNumChannels()); ++c)
    {
        float pk = 0.0f, level = 0.0f;
        peakAndRms (b.getReadPointer (c), n, pk, level);
        peak[c].store (gainToMeterDb (pk), std::memory_order_relaxed);
        rms[c].store (gainToMeterDb (b.hasBeenCleared() ? 0.0f : level), std::memory_order_relaxed);
    }
}

namespace {
void publishMeters (const Scan& scan, bool cleared, int numCh, std::atomic<float>* peak, std::atomic<float>* rms) noexcept
{
    for (int c = 0; c < std::min (2, numCh); ++c)
    {
        peak[c].store (gainToMeterDb (scan.peak[c]), std::memory_order_relaxed);
        rms[c].store (gainToMeterDb (cleared ? 0.0f : scan.rms[c]), std::memory_order_relaxed);
    }
}
} // namespace

// The order of the stages is fixed by what they share. Input gain comes before the dry copy, so a
// bypassed signal still has input and output gain. Solo follows the filters because it replaces
// their output, and the bypass mix follows solo. Auto gain and output gain act on the mixed
// result; the meters see it before the polarity is applied.
void EqProcessor::processChunk (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* sidechain, const Settings& s)
{
    if (sampleRate <= 0.0)
        return;
    const int numCh = std::min (buffer.getNumChannels(), 2);
    const int n = buffer.getNumSamples();
    const bool mono = numCh < 2;

    // Quality goes before mode, because entering linear mode reads the quality for its latency.
    // The bands come last: a mode change prepares the detectors and configures them from the
    // stored settings, and updateBands then brings the new ones.
    setLinearQuality (s.linearQuality);
    setProcessingMode (s.eqMode);
    updateBands (s, mono);

    for (int c = 0; c < 2; ++c)
    {
        inputGain[c] = dbToGain (s.inputGainDb[c]);
        outputGain[c] = dbToGain (s.outputGainDb[c]);
        // The first block after prepare starts at the requested gains instead of gliding from the
        // previous session's.
        if (! gainsPrimed)
        {
            appliedInputGain[c] = inputGain[c];
            appliedOutputGain[c] = outputGain[c];
        }
    }
    if (! gainsPrimed)
        appliedPolarity = s.phaseInvert ? -1.0f : 1.0f;
    gainsPrimed = true;
    globalBypass = s.globalBypass;
    autoGainOn = s.autoGain;
    characterMode = std::clamp (s.characterMode, 0, 2);

    // Without an oversampler, or with more samples than scratchA holds, the audio passes with just
    // the polarity applied.
    if (numCh > 0 && n > 0 && ! (oversampler == nullptr || n > scratchA.getNumSamples()))
    {
        // Non-finite host audio would poison every filter memory for good: treat it as silence.
        // The meters come from the same pass as the check (measured again after a repair).
        const float* channels[2] = { buffer.getWritePointer (0), buffer.getWritePointer (numCh > 1 ? 1 : 0) };
        auto input = scanChannels (channels, numCh, n);
        if (! input.finite)
        {
            for (int c = 0; c < numCh; ++c)
            {
                float* d = buffer.getWritePointer (c);
                for (int i = 0; i < n; ++i)
                    if (! std::isfinite (d[i]))
                        d[i] = 0.0f;
            }
            input = scanChannels (channels, numCh, n);
        }
        publishMeters (input, buffer.hasBeenCleared(), numCh, meters.inPeak, meters.inRms);
        for (int c = 0; c < numCh; ++c)
            applyGain (buffer, c, n, appliedInputGain[c], inputGain[c]);

        bypassRamp.setTarget (globalBypass ? 1.0f : 0.0f);

        const int dryCh = std::min (numCh, scratchA.getNumChannels());
        delayDry (buffer, dryCh, n); // into scratchA

        if (! bypassRamp.running() && bypassRamp.current >= 0.999f)
        {
            // Keep the filters moving so switching bypass off does not start from stale state.
            if (processingMode == 1)
                processLinear (buffer, sidechain);
            else
                processMinimumPhase (buffer, sidechain);
            // The filters' output is thrown away in favour of the delayed dry signal, so bypass
            // keeps the latency the host was told.
            for (int c = 0; c < numCh; ++c)
                buffer.copyFrom (c, 0, scratchA, std::min (c, dryCh - 1), 0, n);
        }
        else
        {
            if (processingMode == 1)
            {
                processLinear (buffer, sidechain);
                applyCharacter (juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, (size_t) numCh));
            }
            else
            {
                processMinimumPhase (buffer, sidechain);
            }
            if (isAnyBandSoloed())
                processSolo (buffer, sampleRate);
            if (bypassRamp.running() || bypassRamp.current > 0.001f)
            {
                float* ch[2] = { buffer.getWritePointer (0), numCh > 1 ? buffer.getWritePointer (1) : nullptr };
                const float* dry[2] = { scratchA.getReadPointer (0), scratchA.getReadPointer (std::min (1, dryCh - 1)) };
                for (int i = 0; i < n; ++i)
                {
                    // One step per sample, shared by the channels. Inside the channel loop the
                    // ramp would run twice as fast in stereo and give the two sides different
                    // mixes.
                    const float b = bypassRamp.next();
                    for (int c = 0; c < numCh; ++c)
                        ch[c][i] = ch[c][i] * (1.0f - b) + dry[c][i] * b;
                }
            }
            else
            {
                bypassRamp.skip (n);
            }
        }

        if (! globalBypass && autoGainOn)
        {
            // Computed when settings have changed and auto gain is on, and kept otherwise: the
            // calculation evaluates each active band at 16 frequencies. With bypass or auto gain
            // off the ramp returns to 1.
            if (autoGainRecompute)
            {
                lastAutoGain = std::pow (10.0f, calculateAutoGainDb() / 20.0f);
                autoGainRecompute = false;
            }
            autoGainRamp.setTarget (lastAutoGain);
        }
        else
        {
            autoGainRamp.setTarget (1.0f);
        }
        if (autoGainRamp.running())
        {
            for (int i = 0; i < n; ++i)
            {
                const float g = autoGainRamp.next();
                for (int c = 0; c < numCh; ++c)
                    buffer.getWritePointer (c)[i] *= g;
            }
        }
        else if (autoGainRamp.current != 1.0f)
        {
            for (int c = 0; c < numCh; ++c)
                juce::FloatVectorOperations::multiply (buffer.getWritePointer (c), autoGainRamp.current, n);
        }

        for (int c = 0; c < numCh; ++c)
            applyGain (buffer, c, n, appliedOutputGain[c], outputGain[c]);
        const float* outputs[2] = { buffer.getReadPointer (0), buffer.getReadPointer (numCh > 1 ? 1 : 0) };
        const auto output = scanChannels (outputs, numCh, n);
        if (output.finite)
        {
            publishMeters (output, buffer.hasBeenCleared(), numCh, meters.outPeak, meters.outRms);
        }
        else
        {
            // A non-finite output means some memory has gone bad. Everything with memory is reset
            // and this block becomes silent; the meters are then taken from the silence.
            panicReset();
            for (int c = 0; c < numCh; ++c)
                buffer.clear (c, 0, n);
            measure (buffer, meters.outPeak, meters.outRms);
        }
        if (mono)
        {
            // A mono signal shows the same level on both output meters.
            meters.outPeak[1].store (meters.outPeak[0].load());
            meters.outRms[1].store (meters.outRms[0].load());
        }

        const bool anySolo = isAnyBandSoloed();
        for (int b = 0; b < numBands; ++b)
        {
            // In linear mode the gain change heard is the one built into the engine's current
            // kernel, which lags the detector, so the readout comes from the engine. Bypass and
            // solo show 0 because the dynamics are not heard then.
            float v = bands[(size_t) b].getDynamic().getGainChangeDb();
            if (processingMode == 1)
                v = linearQuality == 0 ? (standardEngine != nullptr ? standardEngine->getReadout (b) : 0.0f)
                                       : (precisionOf (linearQuality) != nullptr ? precisionOf (linearQuality)->getReadout (b) : 0.0f);
            dynamicReadouts[(size_t) b].store ((globalBypass || anySolo) ? 0.0f : v, std::memory_order_relaxed);
        }
        blockCounter.fetch_add (1, std::memory_order_relaxed);

        // scratchA still holds the delayed dry signal, so the analyser gets before and after
        // signals that are aligned in time.
        const float* bl = scratchA.getReadPointer (0);
        const float* br = scratchA.getReadPointer (std::min (1, dryCh - 1));
        const float* al = buffer.getReadPointer (0);
        const float* ar = buffer.getReadPointer (numCh > 1 ? 1 : 0);
        analyser->push (bl, br, al, ar, n);
    }

    // A sign change is a glide from +1 to -1 (or back), through zero.
    const float polarity = s.phaseInvert ? -1.0f : 1.0f;
    for (int c = 0; c < buffer.getNumChannels() && n > 0; ++c)
    {
        // Each channel glides from the same old polarity, hence a copy that applyGain may change;
        // the member is updated once after the loop. From +1 to -1 over four samples the factors
        // are 0.5, 0, -0.5 and -1.
        float from = appliedPolarity;
        applyGain (buffer, c, n, from, polarity);
    }
    if (n > 0)
        appliedPolarity = polarity;
}

namespace {
// What a band filters: both channels side by side, one channel, or the mid or side signal.
enum class Stream
{
    pair,
    left,
    right,
    mid,
    side
};

Stream streamFor (int placement) noexcept
{
    switch (placement)
    {
        case 0: return Stream::pair;
        case 1: return Stream::left;
        case 2: return Stream::right;
        case 3: return Stream::mid;
        default: return Stream::side;
    }
}

// Sections of consecutive bands that filter the same signal, run as one skewed cascade.
// A run may start with a dynamic filter whose coefficients change within the chunk: the
// run then goes segment by segment, each with the coefficients in force there.
struct SectionRun
{
    // Enough for all bands with all their stages on one stream, plus one dynamic filter in front.
    static constexpr int capacity = EqProcessor::numBands * EqBand::maxSections + 1;
    Stream stream = Stream::pair;
    int count = 0;
    TptSvf* a[capacity];
    TptSvf* b[capacity];
    const DynamicBand::FilterSchedule* schedule = nullptr;

    // Left and mid runs use the band's first channel sections, right and side the second, and a
    // pair both in step: a[i] and b[i] are the same stage of the two channels. The TptSvf pointers
    // refer to the band's own sections, so their memories carry on between chunks.
    void add (EqBand& band, Stream s) noexcept
    {
        stream = s;
        const int n = band.collectSections (s == Stream::right || s == Stream::side ? 1 : 0, a + count);
        if (s == Stream::pair)
            band.collectSections (1, b + count);
        count += n;
    }

    // Has to be the first entry of a run, since flush loads the scheduled coefficients into a[0]
    // and b[0]. The schedule is held by pointer and must stay unchanged until the flush.
    void addDynamicFilter (DynamicBand& dyn, const DynamicBand::FilterSchedule& s) noexcept
    {
        schedule = &s;
        a[count] = &dyn.filterSection (0);
        b[count] = &dyn.filterSection (1);
        ++count;
    }

    // X is the signal of a mid or side run.
    void flush (float* L, float* R, float* X, int n) noexcept
    {
        if (count == 0)
            return;
        float* single = stream == Stream::left ? L : stream == Stream::right ? R
                                                                             : X;
        auto runSegment = [&] (int start, int len) {
            if (stream == Stream::pair)
                svf_cascade::runPair (a, b, count, L + start, R + start, len);
            else
                svf_cascade::runSingle (a, count, single + start, len);
        };
        if (schedule == nullptr)
        {
            runSegment (0, n);
        }
        else
        {
            // Segment j ends where the next begins, and the last at n. With changes at samples 0
            // and 40 in a chunk of 100, the run covers 0 to 39 and then 40 to 99, loading
            // coefficients before each part.
            for (int j = 0; j < schedule->count; ++j)
            {
                const int start = schedule->at[j];
                const int end = j + 1 < schedule->count ? schedule->at[j + 1] : n;
                a[0]->setCoefficientsFrom (schedule->sections[j][0]);
                if (stream == Stream::pair)
                    b[0]->setCoefficientsFrom (schedule->sections[j][1]);
                runSegment (start, end - start);
            }
        }
        count = 0;
        schedule = nullptr;
    }
};
} // namespace

// Turns an index in the processed signal into one in the host-rate side chain: with factor 2,
// samples 0 and 1 both read entry 0. Beyond the end the last sample holds, and a missing side
// chain reads as silence.
float EqProcessor::SidechainView::at (const float* s, int i) const noexcept
{
    if (s == nullptr || length <= 0)
        return 0.0f;
    return s[std::clamp (i / factor, 0, length - 1)];
}

// Detection and dynamic filter of one band sample by sample (the form for what the block
// form below does not cover).
void EqProcessor::runDynamics (EqBand& band, int placement, float* X, float* Y, int n, int first, const SidechainView& sc) noexcept
{
    auto& dyn = band.getDynamic();
    const bool ext = band.usesExternalSidechain();
    const Stream stream = streamFor (placement);
    if (stream == Stream::pair)
    {
        for (int k = 0; k < n; ++k)
        {
            const int i = first + k;
            float l = X[k], r = Y[k];
            dyn.processControl (ext ? sc.at (sc.in0, i) : l, ext ? sc.at (sc.in1, i) : r, 2);
            // Asked again for each sample, because a band that is no longer active goes on
            // filtering just until its remaining gain change has decayed.
            if (dyn.needsFilter())
            {
                X[k] = dyn.processFilter (0, l);
                Y[k] = dyn.processFilter (1, r);
            }
        }
        return;
    }
    for (int k = 0; k < n; ++k)
    {
        const int i = first + k;
        float d = X[k];
        if (ext)
        {
            switch (stream)
            {
                case Stream::left: d = sc.at (sc.in0, i); break;
                case Stream::right: d = sc.at (sc.in1, i); break;
                case Stream::mid: d = (sc.at (sc.in0, i) + sc.at (sc.in1, i)) * 0.5f; break;
                default: d = (sc.at (sc.in0, i) - sc.at (sc.in1, i)) * 0.5f; break;
            }
        }
        dyn.processControl (d, 0.0f, 1);
        if (dyn.needsFilter())
            X[k] = dyn.processFilter (0, X[k]);
    }
}

// The block form of a band's level detection and gain computer; false where it does not
// apply. The dynamic filter's coefficients over the chunk are left in dynSchedule.
bool EqProcessor::runDynamicsBlock (EqBand& band, int stream, const float* X, const float* Y, int n, int first,
                                    const SidechainView& sc) noexcept
{
    // Tested before any state moves, so that on false the caller can run the same samples through
    // runDynamics.
    if (n > DynamicBand::maxControlBlock)
        return false;
    const float* d0 = X;
    const float* d1 = Y;
    if (band.usesExternalSidechain())
    {
        // The detection signal is formed for the whole chunk in separate buffers, because X and Y
        // still have to be filtered.
        float* e0 = detection[0].data();
        float* e1 = detection[1].data();
        for (int k = 0; k < n; ++k)
        {
            const int i = first + k;
            switch ((Stream) stream)
            {
                case Stream::pair:
                    e0[k] = sc.at (sc.in0, i);
                    e1[k] = sc.at (sc.in1, i);
                    break;
                case Stream::left: e0[k] = sc.at (sc.in0, i); break;
                case Stream::right: e0[k] = sc.at (sc.in1, i); break;
                case Stream::mid: e0[k] = (sc.at (sc.in0, i) + sc.at (sc.in1, i)) * 0.5f; break;
                default: e0[k] = (sc.at (sc.in0, i) - sc.at (sc.in1, i)) * 0.5f; break;
            }
        }
        d0 = e0;
        d1 = e1;
    }
    return band.getDynamic().processControlBlock (d0, d1, (Stream) stream == Stream::pair ? 2 : 1, n, dynSchedule);
}

// Runs every present, enabled band over one chunk (the samples between two glide ticks).
// Each band covers the whole chunk before the next; the sections of consecutive bands on
// the same signal wait and run together as one cascade. A band with moving dynamics needs
// its own input first, so it runs whatever waits before it. A moving band on both channels
// waits with its gain computer's targets instead, and filters in one pass with the next
// band's detector when that band is one too (its detector hears this band's output).
void EqProcessor::runBands (float* L, float* R, int numCh, int first, int n, const SidechainView& sc) noexcept
{
    SectionRun run;
    // Mid and side are formed in these buffers. Within runBands either a band is waiting or
    // sections stand in run, not both, so there is one order in which pending work can be done.
    float* M = midSide[0].data();
    float* S = midSide[1].data();
    EqBand* waiting = nullptr;
    int block = 0; // controlBlocks[block] holds the waiting band's targets
    auto filterWaiting = [&] (DynamicBand* next) {
        waiting->getDynamic().filterPair (L, R, n, controlBlocks[block], waiting->mainSection (0), waiting->mainSection (1), next,
                                          next != nullptr ? &controlBlocks[block ^ 1] : nullptr);
        waiting = nullptr;
    };
    for (auto& band : bands)
    {
        if (! (band.isPresent() && band.isEnabled()))
            continue;
        const int placement = numCh < 2 ? 1 : band.getPlacement();
        const Stream stream = streamFor (placement);
        const bool midOrSide = stream == Stream::mid || stream == Stream::side;
        auto& dyn = band.getDynamic();
        // Still true after a band's dynamics are switched off, until its gain change has decayed.
        const bool control = dyn.needsFilter();

        // Both channels through the dynamic filter and one main section each: the waiting form.
        if (stream == Stream::pair && dyn.canRunBlock (n) && band.sectionCount() == 1)
        {
            const bool ext = band.usesExternalSidechain();
            // The waiting band's output is this band's input, so one pass filters the first and
            // detects for the second, leaving the envelopes in the other control block; block then
            // flips to it. A band that listens to the side chain cannot use that output, so the
            // waiting one filters alone.
            if (waiting != nullptr && ! ext)
            {
                filterWaiting (&dyn);
                block ^= 1;
            }
            else
            {
                if (waiting != nullptr)
                    filterWaiting (nullptr);
                // The detector must hear the output of all earlier bands, so sections still
                // pending run first.
                run.flush (L, R, nullptr, n);
                const float* d0 = L;
                const float* d1 = R;
                if (ext)
                {
                    float* e0 = detection[0].data();
                    float* e1 = detection[1].data();
                    for (int k = 0; k < n; ++k)
                    {
                        e0[k] = sc.at (sc.in0, first + k);
                        e1[k] = sc.at (sc.in1, first + k);
                    }
                    d0 = e0;
                    d1 = e1;
                }
                dyn.detectBlock (d0, d1, 2, n, controlBlocks[block]);
            }
            // Both ways above leave this band's envelopes in controlBlocks[block], and the targets
            // computed here stay there until the band is filtered.
            dyn.computeTargets (n, controlBlocks[block]);
            waiting = &band;
            continue;
        }
        if (waiting != nullptr)
            filterWaiting (nullptr);

        // A detector needs finished input and a change of stream ends a cascade. The flush also
        // has to come before runDynamicsBlock, which rewrites the dynSchedule that a pending run
        // may point at.
        if (control || run.stream != stream || midOrSide)
            run.flush (L, R, nullptr, n);
        float* X = stream == Stream::right ? R : L;
        float* Y = stream == Stream::pair ? R : nullptr;
        if (midOrSide)
        {
            for (int k = 0; k < n; ++k)
            {
                M[k] = (L[k] + R[k]) * 0.5f;
                S[k] = (L[k] - R[k]) * 0.5f;
            }
            X = stream == Stream::mid ? M : S;
        }
        if (control)
        {
            // The block form leaves the dynamic filter pending as the first entry of a new run,
            // while the sample form has already filtered X and Y when it returns. In both cases
            // the band's own sections are added afterwards.
            if (runDynamicsBlock (band, (int) stream, X, Y, n, first, sc))
                run.addDynamicFilter (dyn, dynSchedule);
            else
                runDynamics (band, placement, X, Y, n, first, sc);
        }
        else
        {
            // A band at rest does not run its detector, so its published values are set to rest
            // here instead of keeping the last ones.
            dyn.publishedGainChangeDb.store (0.0f, std::memory_order_relaxed);
            dyn.publishedLevelDb.store (-120.0f, std::memory_order_relaxed);
            dyn.publishedReady.store (false, std::memory_order_relaxed);
        }
        run.add (band, stream);
        if (midOrSide)
        {
            // The other half goes back unprocessed: L = m' + s or m + s'.
            run.flush (L, R, X, n);
            for (int k = 0; k < n; ++k)
            {
                L[k] = M[k] + S[k];
                R[k] = M[k] - S[k];
            }
        }
    }
    if (waiting != nullptr)
        filterWaiting (nullptr);
    run.flush (L, R, nullptr, n);
    // Checked once per chunk, after all filtering, so a bad state lasts no longer than the chunk
    // it arose in.
    for (auto& band : bands)
        if (band.isPresent() && band.isEnabled())
            band.sanitiseState();
}

// True when no coefficient can change during the block. A glide in any band counts, even one that
// is switched off, because the shortcut does not call advanceSmoothing.
bool EqProcessor::isMinimumPhaseSteady (int numCh) const noexcept
{
    for (const auto& b : bands)
    {
        if (b.isSmoothing())
            return false;
        if (! (b.isPresent() && b.isEnabled()))
            continue;
        const int placement = numCh < 2 ? 1 : b.getPlacement();
        // Mid and side signals are formed in chunk-sized scratch.
        if (b.getDynamic().needsFilter() || streamFor (placement) == Stream::mid || streamFor (placement) == Stream::side)
            return false;
    }
    return true;
}

// Filters at twice the host rate. The block is cut at the glide ticks, and minPhaseTick carries
// the position over to the next block, so a glide takes the same time whatever block size the host
// uses.
void EqProcessor::processMinimumPhase (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* sidechain)
{
    buffer.setNotClear();
    const int numCh = std::min (buffer.getNumChannels(), numChannels);
    if (oversampler == nullptr || numCh <= 0 || buffer.getNumSamples() <= 0)
        return;
    juce::dsp::AudioBlock<float> hostBlock (buffer.getArrayOfWritePointers(), (size_t) numCh, (size_t) buffer.getNumSamples());
    auto up = oversampler->processSamplesUp (hostBlock);
    constexpr int F = 2;
    const double smoothRate = 2.0 * sampleRate;
    const int total = (int) up.getNumSamples();

    SidechainView sc;
    sc.factor = F;
    if (sidechain != nullptr && sidechain->getNumChannels() > 0 && sidechain->getNumSamples() > 0)
    {
        sc.in0 = sidechain->getReadPointer (0);
        sc.in1 = sidechain->getReadPointer (sidechain->getNumChannels() > 1 ? 1 : 0);
        sc.length = sidechain->getNumSamples();
    }

    float* L = up.getChannelPointer (0);
    float* R = numCh > 1 ? up.getChannelPointer (1) : nullptr;
    if (isMinimumPhaseSteady (numCh))
    {
        // No glide tick can change a coefficient and no dynamic filter moves: the chunks would
        // run the same sections with the same coefficients one after another, so the whole
        // block goes in one run (the cascades' ramp-up and coefficient loads then come once).
        runBands (L, R, numCh, 0, total, sc);
        applyCharacter (up);
        // The tick position advances even without chunks, so the grid stays where stepping would
        // have put it.
        minPhaseTick = (minPhaseTick + total) % glideTick;
        oversampler->processSamplesDown (hostBlock);
        return;
    }
    int pos = 0;
    while (pos < total)
    {
        // At the start of a tick the bands glide one step, before the samples that are to hear it.
        if (minPhaseTick == 0)
            for (auto& b : bands)
                b.advanceSmoothing (smoothRate);
        // Ends at the block or at the next tick, whichever comes first. With minPhaseTick at 30
        // the first chunk has at most glideTick - 30 samples.
        const int len = std::min (total - pos, glideTick - minPhaseTick);
        runBands (L + pos, R != nullptr ? R + pos : nullptr, numCh, pos, len, sc);
        applyCharacter (up.getSubBlock ((size_t) pos, (size_t) len));
        minPhaseTick = (minPhaseTick + len) % glideTick;
        pos += len;
    }
    oversampler->processSamplesDown (hostBlock);
}

// Adds to the signal the part that each of two tanh curves differs from it, faded by its own ramp.
// Because the difference is added, a ramp at 0 leaves the samples as they are, and changing from
// one curve to the other crossfades. With both at rest the block is skipped.
void EqProcessor::applyCharacter (juce::dsp::AudioBlock<float> block)
{
    tubeRamp.setTarget (characterMode == 1 ? 1.0f : 0.0f);
    discreteRamp.setTarget (characterMode == 2 ? 1.0f : 0.0f);
    const int n = (int) block.getNumSamples();
    if (characterMode == 0 && ! tubeRamp.running() && ! discreteRamp.running() && tubeRamp.current == 0.0f
        && discreteRamp.current == 0.0f)
        return;
    // Coefficient of the one-pole high-pass on both differences. At a host rate of 44100 it is
    // exp(-31.415928 / 88200) = 0.99964.
    const float c = std::exp (-31.415928f / (2.0f * (float) sampleRate));
    // Same runtime tanh as the per-sample curve (a compile-time value can differ by an ulp,
    // and silence would then come out as a tiny offset).
    const float t = std::tanh (0.65f * characterZero + 0.16f);
    const int numCh = std::min ((int) block.getNumChannels(), 2);
    for (int i = 0; i < n; ++i)
    {
        const float T = tubeRamp.next();
        const float D = discreteRamp.next();
        for (int ch = 0; ch < numCh; ++ch)
        {
            float* d = block.getChannelPointer ((size_t) ch);
            const float x = d[i];
            // Subtracting t and dividing by the curve's slope at zero gives output 0 and slope 1
            // there, so quiet signals pass almost unchanged. For x = 1 the curve gives about 0.806
            // and r is about -0.194.
            const float r = (std::tanh (0.65f * x + 0.16f) - t) / ((1.0f - t * t) * 0.65f) - x;
            // The offset in the curve makes it lopsided and so creates a constant component. For a
            // constant r the term r - tubePrev is 0 and the state decays by c, which takes that
            // component out.
            tubeHp[ch] = c * tubeHp[ch] + r - tubePrev[ch];
            tubePrev[ch] = r;
            const float q = std::tanh (0.22f * x) / 0.22f - x;
            discHp[ch] = c * discHp[ch] + q - discPrev[ch];
            discPrev[ch] = q;
            d[i] = x + T * tubeHp[ch] + D * discHp[ch];
        }
    }
}

// The auditioned band counts even when it is disabled, while a solo switch counts just on a
// present and enabled band.
bool EqProcessor::isAnyBandSoloed() const noexcept
{
    const int a = auditionBand.load (std::memory_order_relaxed);
    if (a >= 0 && a < numBands && bands[(size_t) a].isPresent())
        return true;
    for (const auto& b : bands)
        if (b.isPresent() && b.isEnabled() && b.isSolo())
            return true;
    return false;
}

// Replaces the output with the sum of band-passed copies of the dry signal, one per selected band.
// The source is scratchA, which has the latency of the filtered path, so switching solo does not
// shift the sound in time. An audition index of 0 or more overrides the solo switches.
void EqProcessor::processSolo (juce::AudioBuffer<float>& buffer, double rate)
{
    if (! soloReady)
        return;
    const int numCh = buffer.getNumChannels();
    const int n = std::min (buffer.getNumSamples(), scratchB.getNumSamples());
    if (numCh > 0)
        buffer.clear();
    const int a = auditionBand.load (std::memory_order_relaxed);
    for (int bi = 0; bi < numBands; ++bi)
    {
        auto& band = bands[(size_t) bi];
        const bool selected = a >= 0 ? (bi == a && band.isPresent())
                                     : (band.isPresent() && band.isEnabled() && band.isSolo());
        if (! selected)
            continue;
        // Bilinear transform of a band-pass with gain 1 at its centre. For 1000 Hz, Q 1 and a rate
        // of 48000, K is 15.257 and the coefficients are 0.0613, 0, -0.0613, -1.8614 and 0.8775.
        // The limit of 0.49 keeps the angle below a quarter turn, where the tangent has its pole.
        const double K = 1.0 / std::tan (M_PI * std::min ((double) band.getFrequency(), 0.49 * rate) / rate);
        const double e = 1.0 / std::max ((double) band.getQ(), 0.01);
        const double norm = 1.0 / (e * K + 1.0 + K * K);
        auto* raw = soloCoefficients[(size_t) bi]->getRawCoefficients();
        raw[0] = (float) (K * e * norm);
        raw[1] = 0.0f;
        raw[2] = (float) (-K * e * norm);
        raw[3] = (float) (2.0 * (1.0 - K * K) * norm);
        raw[4] = (float) ((1.0 - e * K + K * K) * norm);
        if (numCh == 0)
            continue;
        const int chs = std::min (numCh, scratchB.getNumChannels());
        for (int c = 0; c < chs; ++c)
            scratchB.copyFrom (c, 0, scratchA, c, 0, n);
        if (chs >= 2)
        {
            float* L = scratchB.getWritePointer (0);
            float* R = scratchB.getWritePointer (1);
            // Reduces the copy to the part the band works on. The mid signal goes to both sides
            // alike and the side signal with opposite signs, so each is heard as it lies in the
            // stereo image.
            switch (band.getPlacement())
            {
                case 1: juce::FloatVectorOperations::clear (R, n); break;
                case 2: juce::FloatVectorOperations::clear (L, n); break;
                case 3:
                    for (int i = 0; i < n; ++i)
                        L[i] = R[i] = (L[i] + R[i]) * 0.5f;
                    break;
                case 4:
                    for (int i = 0; i < n; ++i)
                    {
                        const float u = (L[i] - R[i]) * 0.5f;
                        L[i] = u;
                        R[i] = -u;
                    }
                    break;
                default: break;
            }
        }
        for (int c = 0; c < chs; ++c)
        {
            auto& f = soloBank[c][(size_t) bi];
            float* d = scratchB.getWritePointer (c);
            for (int i = 0; i < n; ++i)
                d[i] = f.processSample (d[i]);
            buffer.addFrom (c, 0, scratchB, c, 0, n);
        }
    }
}

// Freezes the bands' settings and present dynamic gains for sampleMatrix. scheduleDesign calls it
// just when no design is running, so a design spread over many steps works with one consistent
// set.
void EqProcessor::fillResponseSnapshot (bool mono)
{
    for (int i = 0; i < numBands; ++i)
    {
        auto& b = bands[(size_t) i];
        b.prepareAudioResponse();
        auto& r = snapshot[(size_t) i];
        r.active = b.isEnabled() && b.isPresent();
        r.type = b.getType();
        r.placement = mono ? 0 : b.getPlacement();
        r.frequency = b.getFrequency();
        r.q = b.getQ();
        // The sign is the opposite of getGainChangeDb, and updateLinearDynamicControls negates in
        // the same way before it compares. Just types 0 to 2 have a dynamic section here; the
        // others get 0.
        r.dynamicGain = (r.active && r.type <= 2 && b.isDynamic()) ? -b.getDynamic().getGainChangeDb() : 0.0f;
        r.sectionType = r.type == 1 ? 4 : r.type == 2 ? 5
                                                      : 3;
        // The dynamic gain becomes a further section of the band's own shape, built like the main
        // one in prepareAudioResponse: a shelf's centre moves by the fourth root of the gain, and
        // a bell's bandwidth is divided by the square root.
        r.linearGain = std::pow (10.0, r.dynamicGain / 20.0);
        const double Qe = r.q * (r.type == 1 || r.type == 2 ? 0.70710677 : 1.0);
        double a = 1.0 / std::max (Qe, 0.01);
        const double sq = std::sqrt (std::max (r.linearGain, 1e-6));
        double g = r.frequency;
        if (r.sectionType == 5)
            g = r.frequency * std::sqrt (sq);
        else if (r.sectionType == 4)
            g = r.frequency / std::sqrt (sq);
        else
            a /= sq;
        r.squaredCentre = g * g;
        r.squaredBandwidth = (a * g) * (a * g);
        r.unity = std::abs (r.dynamicGain) < 1e-9;
    }
}

// Gives the 2x2 stereo response at f in row order, starting from the identity so that a missing
// context or rate leaves the signal unchanged. The bands multiply in one after another, each
// through its own placement.
void EqProcessor::sampleMatrix (float f, double rate, float* out, void* context)
{
    out[0] = 1.0f;
    out[1] = 0.0f;
    out[2] = 0.0f;
    out[3] = 1.0f;
    if (rate <= 0.0 || context == nullptr)
        return;
    auto& self = *static_cast<EqProcessor*> (context);
    const double x = (double) f * f;
    // Squared magnitude of one analogue section at x = f * f. Working with squares needs no
    // complex numbers and just one root per band, taken after the sections are multiplied.
    auto power = [x] (int type, double A, double c, double bw, bool unity) -> double {
        if (unity)
            return 1.0;
        const double D = (c - x) * (c - x) + bw * x;
        if (D < 1e-30)
            return 1e-20;
        double N;
        // The shared denominator decides the resonance and the numerator the shape. At the centre,
        // where x = c, a bell gives bw * c * A * A over bw * c, which is A squared. A low shelf
        // gives A squared at x = 0 and tends to 1 far above.
        switch (type)
        {
            case 0: N = c * c; break;
            case 1: N = c * x; break;
            case 2: N = x * x; break;
            case 3: N = (c - x) * (c - x) + bw * x * A * A; break;
            case 4: N = (A * c - x) * (A * c - x) + bw * x * A; break;
            case 5: N = (c - A * x) * (c - A * x) + bw * x * A; break;
            default: N = D; break;
        }
        // The floor keeps a deep notch from reaching exactly zero; 1e-20 in power is -200 dB.
        return std::max (N / D, 1e-20);
    };
    for (int i = 0; i < numBands; ++i)
    {
        const auto& r = self.snapshot[(size_t) i];
        if (! r.active)
            continue;
        const auto& band = self.bands[(size_t) i];
        const auto* rec = band.getResponseRecords();
        double p = power (rec[0].type, rec[0].A, rec[0].squaredCentre, rec[0].squaredBandwidth, rec[0].unity);
        for (int s = 1; s < band.getResponseSpec().stageCount; ++s)
            p *= power (rec[s].type, rec[s].A, rec[s].squaredCentre, rec[s].squaredBandwidth, rec[s].unity);
        // The dynamic gain joins the band's static sections before placement, so both act on the
        // same part of the stereo signal.
        p *= power (r.sectionType, r.linearGain, r.squaredCentre, r.squaredBandwidth, r.unity);
        applyPlacement (r.placement, (float) std::sqrt (p), out);
    }
}

// Estimates the level change from the settings alone, as a weighted mean power over the test
// frequencies, and returns the gain that cancels it. The moving dynamic gain is left out, so the
// result stays put while the bands work. A doubling at all frequencies gives P = 4 and a result of
// -6.02 dB.
float EqProcessor::calculateAutoGainDb() const
{
    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    double num = 0.0, den = 0.0;
    for (int fi = 0; fi < 16; ++fi)
    {
        float M[4] = { 1, 0, 0, 1 };
        for (const auto& b : bands)
        {
            if (! (b.isPresent() && b.isEnabled()))
                continue;
            const auto p = EqBand::computeSvfParams (b.getType(), b.getFrequency(), b.getGainDb(), b.getQ(), b.getSlope(), rate);
            double db = TptSvf::magnitudeDb ((TptSvf::Type) p.mainType, p.cutoff, p.mainQ, b.getGainDb(), testFreqs[fi]);
            for (int s = 0; s < p.extraStages; ++s)
                db += TptSvf::magnitudeDb ((TptSvf::Type) p.stageType, p.cutoff, p.stageQ[s], 0.0, testFreqs[fi]);
            applyPlacement (b.getPlacement(), (float) std::pow (10.0, db / 20.0), M);
        }
        // Mean output power of the two channels for unrelated inputs of power 1. The floor equals
        // -12 dB, so heavy cuts raise the level by at most 12 dB.
        const double P = std::max (0.5 * (M[0] * M[0] + M[1] * M[1] + M[2] * M[2] + M[3] * M[3]), 0.063095734);
        num += weights[fi] * P;
        den += weights[fi];
    }
    const double mean = num / den;
    return (float) std::clamp (-10.0 * std::log10 (std::max (mean, 1e-12)), -18.0, 18.0);
}

// Cuts the block on a grid of 64 samples that carries on across blocks, so detection and design
// keep their pace at any host block size. If the engine of the chosen quality is missing, the
// audio is left as it is.
void EqProcessor::processLinear (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>* sidechain)
{
    const int total = buffer.getNumSamples();
    const int engineCh = std::min (buffer.getNumChannels(), 2);
    if (engineCh <= 0 || total <= 0)
        return;
    if (linearQuality == 0 && standardEngine == nullptr)
        return;
    auto* precision = linearQuality > 0 ? precisionOf (linearQuality) : nullptr;
    if (linearQuality > 0 && precision == nullptr)
        return;

    float* const* channels = buffer.getArrayOfWritePointers();
    for (int start = 0; start < total;)
    {
        // With controlTick at 40, a block of 100 samples is cut into 24, 64 and 12, and the next
        // block starts at tick 12.
        const int n = std::min (total - start, 64 - controlTick);
        float* view[2] = { channels[0] + start, engineCh > 1 ? channels[1] + start : nullptr };
        const juce::AudioBuffer<float> chunk (view, engineCh, n);
        // Has to come before the engine runs: the view refers to the same memory, which the engine
        // then overwrites with its output.
        if (updateLinearDynamicControls (chunk, sidechain, start))
            redesignRequest = true;

        controlTick += n;
        if (controlTick >= 64)
        {
            controlTick = 0;
            // Counts down in whole ticks and stops at 0, the value that lets a new design start.
            holdoffCountdown = holdoffCountdown <= 64 ? 0 : holdoffCountdown - 64;
            scheduleDesign (n);
        }

        if (precision != nullptr)
        {
            precision->process (view, engineCh, n);
            precision->advanceReadouts (n);
        }
        else
        {
            standardEngine->process (view, engineCh, n);
        }
        start += n;
    }
}

// Starts a design when one is wanted and moves a running one on by a single step, which spreads
// its cost over many ticks. The engine of the current quality must exist; processLinear has
// returned before this when it does not.
void EqProcessor::scheduleDesign (int chunkLength) noexcept
{
    auto* precision = linearQuality > 0 ? precisionOf (linearQuality) : nullptr;
    const bool designing = precision != nullptr ? precision->isDesigning() : standardEngine->isDesigning();
    // A request made during a design or the holdoff is kept and served later, with the settings of
    // that moment. Changes in quick succession thus merge into one design.
    if (redesignRequest && ! designing && holdoffCountdown == 0)
    {
        fillResponseSnapshot (numChannels < 2);
        float gains[numBands];
        for (int b = 0; b < numBands; ++b)
            gains[b] = snapshot[(size_t) b].dynamicGain;
        if (precision != nullptr)
            precision->startDesign (&EqProcessor::sampleMatrix, this, gains);
        else
            standardEngine->startDesign (&EqProcessor::sampleMatrix, this, sampleRate, gains);
        // Cleared after the snapshot is taken, so what was asked for up to now is covered and a
        // later change sets it again.
        redesignRequest = false;
        // At least 25 ms lie between the starts of two designs. At 48000 Hz that is 1200 samples,
        // which take 19 ticks of 64 to count down.
        holdoffCountdown = std::max (1, (int) (0.025 * sampleRate));
    }
    if (precision != nullptr)
    {
        if (precision->isDesigning())
            precision->designStep();
    }
    else if (standardEngine->isDesigning() && standardEngine->getPendingCount() + chunkLength <= LinearPhaseEq::block - 1)
    {
        // Never in a chunk that also convolves a block.
        standardEngine->designStep();
    }
}

// Runs the detectors of the dynamic bands over one chunk without filtering anything, as the gain
// change reaches the sound through the next kernel. Returns true when a band has moved far enough
// from the last design to need a new one.
bool EqProcessor::updateLinearDynamicControls (const juce::AudioBuffer<float>& chunk, const juce::AudioBuffer<float>* sidechain, int first)
{
    const int n = chunk.getNumSamples();
    if (n <= 0 || chunk.getNumChannels() <= 0)
        return false;
    const bool mono = chunk.getNumChannels() < 2;
    const float* L = chunk.getReadPointer (0);
    const float* R = chunk.getReadPointer (mono ? 0 : 1);
    const bool scUsable = sidechain != nullptr && sidechain->getNumChannels() > 0 && sidechain->getNumSamples() > 0;
    const float* S0 = scUsable ? sidechain->getReadPointer (0) : nullptr;
    const float* S1 = scUsable ? sidechain->getReadPointer (sidechain->getNumChannels() > 1 ? 1 : 0) : nullptr;
    const int scLen = scUsable ? sidechain->getNumSamples() : 0;

    bool changed = false;
    for (int i = 0; i < numBands; ++i)
    {
        auto& band = bands[(size_t) i];
        auto& dyn = band.getDynamic();
        // Types above 2 get no dynamic gain in the snapshot, so running their detectors would
        // change nothing that is heard.
        if (! (band.isEnabled() && band.isPresent()) || band.getType() > 2)
            continue;
        // A band whose dynamics were switched off keeps running until its gain change has fallen
        // below 0.0001 dB, so the gain returns to 0 gradually.
        if (! band.isDynamic() && std::abs (dyn.getGainChangeDb()) < 1e-4f)
            continue;
        const bool ext = band.usesExternalSidechain();
        const int placement = mono ? 1 : band.getPlacement();
        for (int k = 0; k < n; ++k)
        {
            float l, r;
            if (ext)
            {
                // The chunk and the side chain are both at the host rate here, so the index needs
                // no division. Past the end the last sample holds.
                const int at = std::clamp (first + k, 0, std::max (0, scLen - 1));
                l = S0 != nullptr ? S0[at] : 0.0f;
                r = S1 != nullptr ? S1[at] : 0.0f;
            }
            else
            {
                l = L[k];
                r = R[k];
            }
            switch (placement)
            {
                case 1: dyn.processControl (l, 0.0f, 1); break;
                case 2: dyn.processControl (r, 0.0f, 1); break;
                case 3: dyn.processControl ((l + r) * 0.5f, 0.0f, 1); break;
                case 4: dyn.processControl ((l - r) * 0.5f, 0.0f, 1); break;
                default: dyn.processControl (l, r, 2); break;
            }
        }
        // Compares with the gain in the snapshot and not with the previous chunk, so slow movement
        // adds up until it counts. With -3.000 in the snapshot and a gain change of 3.002 the
        // difference is 0.002 dB, and a redesign is requested.
        if (std::abs (-dyn.getGainChangeDb() - snapshot[(size_t) i].dynamicGain) > 0.001f)
            changed = true;
    }
    return changed;
}
