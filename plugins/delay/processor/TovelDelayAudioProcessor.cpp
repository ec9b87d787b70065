/*
 * Runs audio through one of four delay engines, mixes the wet signal with the dry input and
 * manages saved state and A/B snapshots. The constructor caches parameter pointers; prepareToPlay
 * must then set the rate and clear the running state before processBlock can use the engines. Each
 * block turns parameters into delay targets, mix gains and ducking settings, then renders in
 * slices through the selected engine. Smoothing and detector state carries over from block to
 * block, while meter values leave through atomics. State loading and slot changes both replace the
 * whole parameter tree.
 */
#include "TovelDelayAudioProcessor.h"

#include "EditorPreferences.h"
#include "SafeText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

bool isMonoOrStereo (const juce::AudioChannelSet& set)
{
    return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
}

// Turns NaN and infinity into silence. It serves the side chain, which is read through const
// pointers and so cannot be repaired in place.
float sanitise (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }

// sanitise over a channel, by the exponent bits so that the loop vectorises.
void sanitiseInPlace (float* d, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        // An exponent field of all ones means infinity or NaN, so those patterns become zero and
        // other values keep their exact bits. For example, +infinity is 0x7f800000 and matches the
        // mask, while 1.0f is 0x3f800000 and passes. The memcpy calls avoid breaking the aliasing
        // rules.
        uint32_t bits;
        std::memcpy (&bits, d + i, sizeof bits);
        bits = (bits & 0x7f800000u) == 0x7f800000u ? 0u : bits;
        std::memcpy (d + i, &bits, sizeof bits);
    }
}

// Largest magnitude of finite samples, the running maximum of |x| in any order (a maximum
// rounds nothing, so four lanes give the same value).
float peakOf (const float* x, int n, float peak) noexcept
{
    using Float4 = float __attribute__ ((vector_size (16)));
    using Bits4 = uint32_t __attribute__ ((vector_size (16)));
    // Zero is a valid start for the lanes because magnitudes are never negative; the caller's
    // running peak joins in at the return.
    Float4 lanes {};
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        Float4 v;
        std::memcpy (&v, x + i, sizeof v);
        // Clearing the sign bit gives the absolute value of four floats at once.
        v = (Float4) ((Bits4) v & 0x7fffffffu);
        lanes = v > lanes ? v : lanes;
    }
    // The last 0 to 3 samples do not fill a vector. With n = 10 the vector loop covers 0 to 7 and
    // this one covers 8 and 9.
    for (; i < n; ++i)
        peak = std::max (peak, std::fabs (x[i]));
    return std::max ({ peak, lanes[0], lanes[1], lanes[2], lanes[3] });
}

// The floor joins the curve without a jump, since 20 * log10 (1e-5) is -100. It also keeps a
// silent block away from log10 (0), and a peak of 0.5 reads about -6 dB.
float toDb (float peak) noexcept { return peak > 1e-5f ? 20.0f * std::log10 (peak) : -100.0f; }

} // namespace

// The parameter tree takes the address of undoManager, which the class declares before parameters
// so that it is constructed first. Keep that member order.
TovelDelayAudioProcessor::TovelDelayAudioProcessor()
    : tovel::ProcessorBase (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, &undoManager, "Parameters", Params::createParameterLayout())
{
    using namespace Params::IDs;
    auto get = [this] (const char* id) { return parameters.getRawParameterValue (id); };
    raw.engine = get (ENGINE);
    raw.syncMode = get (SYNC_MODE);
    raw.manualBpm = get (MANUAL_BPM);
    raw.division = get (DIVISION);
    raw.divisionR = get (DIVISION_R);
    raw.timeL = get (TIME_L);
    raw.timeR = get (TIME_R);
    raw.timeLink = get (TIME_LINK);
    raw.feedback = get (FEEDBACK);
    raw.topology = get (TOPOLOGY);
    raw.lowCut = get (DAMP_LOWCUT);
    raw.highCut = get (DAMP_HIGHCUT);
    raw.mix = get (MIX);
    raw.outputGain = get (OUTPUT_GAIN);
    raw.freeze = get (FREEZE);
    raw.globalBypass = get (GLOBAL_BYPASS);
    raw.duckEnable = get (DUCK_ENABLE);
    raw.duckSource = get (DUCK_SOURCE);
    raw.duckThreshold = get (DUCK_THRESHOLD);
    raw.duckAmount = get (DUCK_AMOUNT);
    raw.duckRelease = get (DUCK_RELEASE);
    raw.modRate = get (MOD_RATE);
    raw.modDepth = get (MOD_DEPTH);
    raw.tapeDrive = get (TAPE_DRIVE);
    raw.tapeWow = get (TAPE_WOW);
    raw.bbdWarmth = get (BBD_WARMTH);
    raw.diffusion = get (DIFFUSION_AMOUNT);

    // A copy of the parameters as constructed. It fills an A/B slot that is still empty and is
    // what a second click on the active slot loads.
    baselineState = parameters.copyState();
}

TovelDelayAudioProcessor::~TovelDelayAudioProcessor() = default;

void TovelDelayAudioProcessor::prepareToPlay (double rate, int)
{
    // Written as a negated comparison so that NaN is caught as well as zero and negative rates.
    if (! (rate > 0.0))
        rate = 48000.0;
    delayProcessor.sampleRate = rate;
    delayProcessor.modern.prepare (rate, 0);
    delayProcessor.tape.prepare (rate, 0);
    delayProcessor.bbd.prepare (rate, 0);
    delayProcessor.diffused.prepare (rate, 0);
    sampleRate = delayProcessor.sampleRate > 0.0 ? delayProcessor.sampleRate : 48000.0;

    const auto fs = (float) sampleRate;
    // One-pole coefficients of the form exp (-1 / (seconds * rate)): after that time a step has
    // covered about 63 % of its distance. At 48000 Hz, 5 ms is 240 samples and gives about 0.9958.
    // The three duck values are computed again in each processed block; the delay smoothing value
    // is set only here.
    duckAttackCoeff = std::exp (-1.0f / (0.005f * fs));
    duckReleaseCoeff = std::exp (-1.0f / (0.3f * fs));
    duckFallCoeff = std::exp (-1.0f / (0.01f * fs));
    delaySmoothingCoeff = std::exp (-1.0f / (0.04f * fs));
    // Must follow the rate assignment, because the reset derives its delay times from that rate.
    resetProcessingState();
}

void TovelDelayAudioProcessor::releaseResources()
{
    resetProcessingState();
}

// Clears the audio history but leaves parameters, host tempo and level meters alone. Both primed
// flags drop, so the next processed block starts directly at its targets instead of gliding from
// old values.
void TovelDelayAudioProcessor::resetProcessingState()
{
    delayProcessor.modern.reset();
    delayProcessor.tape.reset();
    delayProcessor.bbd.reset();
    delayProcessor.diffused.reset();
    duckEnvelope = duckGainReduction = duckGainReductionPeak = 0.0f;
    duckGainReductionMeter.store (0.0f, std::memory_order_relaxed);
    lfoPhase = 0.0f;
    // Half a second is only a starting value: with the primed flag down, processBlock overwrites
    // it with the real targets before use.
    smoothedDelayL = smoothedDelayR = (float) (0.5 * delayProcessor.sampleRate);
    delaySmoothingPrimed = false;
    outputGainsPrimed = false;
}

// Accepts mono to mono, stereo to stereo and mono to stereo; stereo to mono is refused. The side
// chain may be disabled, mono or stereo, whatever the main layout.
bool TovelDelayAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const bool mainOk = (in == mono && out == mono) || (in == stereo && out == stereo)
                        || (in == mono && out == stereo);
    if (! mainOk)
        return false;
    if (layouts.inputBuses.size() >= 2)
    {
        const auto side = layouts.getChannelSet (true, 1);
        if (! side.isDisabled() && ! isMonoOrStereo (side))
            return false;
    }
    return true;
}

void TovelDelayAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // With mono in and stereo out the right channel holds whatever the host left there
    // (possibly the side chain): give it the left channel, as an unbypassed block would.
    const int n = buffer.getNumSamples();
    if (getMainBusNumInputChannels() == 1 && getMainBusNumOutputChannels() == 2
        && buffer.getNumChannels() >= 2 && n > 0)
        buffer.copyFrom (1, 0, buffer, 0, 0, n);
}

// Works in a fixed order: clean the input, find the side chain, read the parameters, derive block
// constants, render, publish meters. The render lambda captures those constants by reference, so
// they must be final before it is called.
void TovelDelayAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int N = buffer.getNumSamples();
    // Bounded by the buffer as well as the bus, so a buffer with fewer channels than the layout is
    // not indexed past its end.
    const int C = juce::jmin (getMainBusNumOutputChannels(), buffer.getNumChannels());
    const bool monoIn = getMainBusNumInputChannels() == 1 && C == 2;

    // Done before the bypass test, so non-finite input is zeroed in bypassed blocks too. One NaN
    // entering a feedback loop would otherwise keep circulating.
    for (int ch = 0; ch < juce::jmin (2, C); ++ch)
        sanitiseInPlace (buffer.getWritePointer (ch), N);

    const juce::ScopedNoDenormals noDenormals;

    // The side chain follows the main input's channels. With a mono main input its first
    // channel shares an index with the right output, so it is read frame by frame before
    // that output sample is written, and the mono copy happens per frame too.
    const float* side0 = nullptr;
    const float* side1 = nullptr;
    if (getBusCount (true) >= 2)
    {
        if (auto* bus = getBus (true, 1); bus != nullptr && bus->isEnabled() && bus->getNumberOfChannels() > 0)
        {
            const int first = getChannelIndexInProcessBlockBuffer (true, 1, 0);
            const int count = bus->getNumberOfChannels();
            if (first >= 0 && first < buffer.getNumChannels())
            {
                side0 = buffer.getReadPointer (first);
                // A mono side chain feeds both detector inputs, so later code needs no separate
                // mono case.
                side1 = count >= 2 && first + 1 < buffer.getNumChannels() ? buffer.getReadPointer (first + 1) : side0;
            }
        }
    }

    // Later steps divide by N and take channel 0 without checking, so empty blocks must leave
    // here.
    if (N <= 0 || C <= 0)
        return;

    auto copyMono = [&] {
        if (monoIn)
            buffer.copyFrom (1, 0, buffer, 0, 0, N);
    };

    // Returns before any engine, glide or detector runs, so their state stays as the last
    // processed block left it.
    if (raw.globalBypass->load() > 0.5f)
    {
        copyMono();
        return;
    }

    // Parameters are read once here, so a change made during the block takes effect in the next
    // one and all slices agree.
    const int engineIndex = (int) raw.engine->load();
    const int syncMode = (int) raw.syncMode->load();
    const int division = (int) raw.division->load();
    const int divisionR = (int) raw.divisionR->load();
    const int topology = (int) raw.topology->load();
    const int duckSource = (int) raw.duckSource->load();
    const bool freeze = raw.freeze->load() > 0.5f;
    const float manualBpm = raw.manualBpm->load();
    const float timeL = raw.timeL->load();
    const float timeR = raw.timeR->load();
    const bool timeLink = raw.timeLink->load() > 0.5f;
    const float feedbackPct = raw.feedback->load();
    const float lowCut = raw.lowCut->load();
    const float highCut = raw.highCut->load();
    const float mixPct = raw.mix->load();
    const float outputGainDb = raw.outputGain->load();
    const bool duckEnable = raw.duckEnable->load() > 0.5f;
    const float duckThreshold = raw.duckThreshold->load();
    const float duckAmount = raw.duckAmount->load();
    const float duckRelease = raw.duckRelease->load();
    const float modRate = raw.modRate->load();
    const float modDepth = raw.modDepth->load();

    if (auto* playHead = getPlayHead())
    {
        if (const auto position = playHead->getPosition())
        {
            // A missing or out-of-range tempo leaves the last accepted one in place, which is 120
            // until a host supplies another.
            if (const auto bpm = position->getBpm(); bpm.hasValue() && *bpm > 20.0 && *bpm < 999.0)
                hostBpm.exchange (*bpm);
        }
    }

    const double fs = delayProcessor.sampleRate;
    const float maxDelay = (float) (5.0 * fs);
    // Keeps delays between 2 samples and 5 seconds, which is 240000 samples at 48000 Hz.
    auto limit = [maxDelay] (float d) { return d < 2.0f ? 2.0f : (d > maxDelay ? maxDelay : d); };

    const double factorL = Params::noteFactor (division);
    const double factorR = timeLink ? factorL : Params::noteFactor (divisionR);
    const float msR = timeLink ? timeL : timeR;
    float targetL, targetR;
    // Mode 0 follows the host tempo, mode 1 the manual tempo, and other values use milliseconds.
    // At 120 BPM with a note factor of 1 and 48000 Hz, 60 / 120 * 48000 gives 24000 samples, the
    // same as a 500 ms time.
    if (syncMode == 0 || syncMode == 1)
    {
        const double bpm = syncMode == 0 ? hostBpm.load() : (double) manualBpm;
        targetL = (float) (60.0 / bpm * factorL * fs);
        targetR = (float) (60.0 / bpm * factorR * fs);
    }
    else
    {
        targetL = timeL * 0.001f * (float) fs;
        targetR = msR * 0.001f * (float) fs;
    }
    targetL = limit (targetL);
    targetR = limit (targetR);

    // The first block after a reset jumps to its targets; later blocks glide there sample by
    // sample.
    if (! delaySmoothingPrimed)
    {
        smoothedDelayL = targetL;
        smoothedDelayR = targetR;
        delaySmoothingPrimed = true;
    }

    // Constant-power crossfade: the squares of the two gains add up to 1. A mix of 0 gives dry 1
    // and wet 0, and a mix of 50 gives about 0.707 for each.
    const float theta = mixPct * 0.01f * juce::MathConstants<float>::halfPi;
    const float dryGain = std::cos (theta);
    const float wetGain = std::sin (theta);
    const float G = std::pow (10.0f, outputGainDb * 0.05f);
    if (! outputGainsPrimed)
    {
        lastDryGain = dryGain;
        lastWetGain = wetGain;
        lastOutputGain = G;
        outputGainsPrimed = true;
    }
    // Exact comparison is enough, because unchanged parameters produce identical floats. Steady
    // blocks then take the simpler loops below.
    const bool gainsGlide = lastDryGain != dryGain || lastWetGain != wetGain || lastOutputGain != G;
    const float dryStep = (dryGain - lastDryGain) / (float) N, wetStep = (wetGain - lastWetGain) / (float) N;
    const float outputStep = (G - lastOutputGain) / (float) N;
    // The starting gains are saved before the members are overwritten; the glide needs both ends.
    const float dryFrom = lastDryGain, wetFrom = lastWetGain, outputFrom = lastOutputGain;
    lastDryGain = dryGain;
    lastWetGain = wetGain;
    lastOutputGain = G;
    const auto fsf = (float) sampleRate;
    duckAttackCoeff = std::exp (-1.0f / (0.005f * fsf));
    // The release follows its parameter in milliseconds but never drops below 50 ms, so a setting
    // of 20 still acts as 50.
    duckReleaseCoeff = std::exp (-1.0f / (std::max (duckRelease * 0.001f, 0.05f) * fsf));
    duckFallCoeff = std::exp (-1.0f / (0.01f * fsf));

    // External detection only with a side chain that carries signal in this block.
    bool external = false;
    if (duckSource == 1 && side0 != nullptr)
    {
        float magnitude = 0.0f;
        for (int i = 0; i < N; ++i)
            magnitude = std::max (magnitude, std::max (std::fabs (sanitise (side0[i])), std::fabs (sanitise (side1[i]))));
        // A connected but silent side chain counts as absent, and the detector then listens to the
        // main input. The limit of 1e-6 is -120 dB in amplitude.
        external = magnitude > 1e-6f;
    }

    dsp_engines::EngineProcessContext context;
    // Full feedback becomes 0.985 rather than 1, which keeps the value passed to the engine below
    // unity.
    context.feedback = feedbackPct * 0.01f * 0.985f;
    context.topology = topology;
    context.lowCut = lowCut;
    context.highCut = highCut;
    context.freeze = freeze;
    // The meaning of the two engine values depends on the engine. The default case leaves both as
    // the context initialised them.
    switch (engineIndex)
    {
        case 1:
            context.engineValue1 = raw.tapeDrive->load();
            context.engineValue2 = raw.tapeWow->load();
            break;
        case 2: context.engineValue1 = raw.bbdWarmth->load(); break;
        case 3: context.engineValue1 = raw.diffusion->load(); break;
        default: break;
    }

    const float lfoIncrement = modRate / (float) fs;
    // Full depth swings the delay by 5 ms to either side, or 240 samples at 48000 Hz.
    const float modDepthSamples = modDepth * 0.01f * 0.005f * (float) fs;
    const bool modulate = modDepth > 0.001f;

    const bool ducking = duckEnable && duckAmount > 0.001f;
    // Reduction starts 6 dB below the threshold and grows by 2 dB per dB at full amount, up to 24
    // dB. With threshold -20 and amount 50, a level of -20 is 6 dB over the start at -26 and asks
    // for 6 dB; a level of -10 would ask for 16 but is held at 12.
    const float duckT = duckThreshold - 6.0f;
    const float duckA = duckAmount * 0.01f;
    const float maxReduction = 24.0f * duckA;
    // Switching ducking back on then starts from no reduction instead of an old value.
    if (! ducking)
        duckGainReduction = duckGainReductionPeak = 0.0f;

    auto* ch0 = buffer.getWritePointer (0);
    auto* ch1 = C >= 2 ? buffer.getWritePointer (1) : nullptr;
    float peakOutL = 0.0f, peakOutR = 0.0f, peakWetL = 0.0f, peakWetR = 0.0f;

    // Per engine type, in slices: delays, inputs and ducking gains first (they never depend
    // on the engine), then the engine's block form, then the mix.
    auto renderFrames = [&] (auto& engine) {
        // Bounds the stack arrays whatever the host's block size. A block of 500 frames runs as
        // 128, 128, 128 and 116.
        constexpr int slice = 128;
        float inLs[slice], inRs[slice], delaysL[slice], delaysR[slice], gains[slice], wetLs[slice], wetRs[slice];
        dsp_engines::EngineBlock block { inLs, inRs, delaysL, delaysR, wetLs, wetRs, 0 };
        // Members in locals: the buffer writes could alias them and force reloads.
        float smoothedDelayL_ = smoothedDelayL, smoothedDelayR_ = smoothedDelayR, lfoPhase_ = lfoPhase;
        float duckEnvelope_ = duckEnvelope, duckGainReduction_ = duckGainReduction;
        float duckGainReductionPeak_ = duckGainReductionPeak;
        float peakOutL_ = 0.0f, peakOutR_ = 0.0f, peakWetL_ = 0.0f, peakWetR_ = 0.0f;
        for (int start = 0; start < N; start += slice)
        {
            const int count = std::min (slice, N - start);
            const float* const srcL = ch0 + start;
            // With mono input or mono output the right engine input is the left channel, so a side
            // chain sharing channel 1 is never taken for audio.
            const float* const srcR = ch1 != nullptr && ! monoIn ? ch1 + start : srcL;
            if (modulate)
            {
                for (int n = 0; n < count; ++n)
                {
                    smoothedDelayL_ = targetL + delaySmoothingCoeff * (smoothedDelayL_ - targetL);
                    smoothedDelayR_ = targetR + delaySmoothingCoeff * (smoothedDelayR_ - targetR);
                    lfoPhase_ += lfoIncrement;
                    // One subtraction is enough while the increment stays below a full cycle per
                    // sample.
                    if (lfoPhase_ >= 1.0f)
                        lfoPhase_ -= 1.0f;
                    const float angle = juce::MathConstants<float>::twoPi * lfoPhase_;
                    // Sine on the left and cosine on the right keep the two sides a quarter cycle
                    // apart. The limit is applied again because modulation can push an in-range
                    // delay past either end.
                    delaysL[n] = limit (smoothedDelayL_ + modDepthSamples * std::sin (angle));
                    delaysR[n] = limit (smoothedDelayR_ + modDepthSamples * std::cos (angle));
                }
            }
            else
            {
                // Once a glide step leaves both times unchanged they hold for the rest of the block.
                int n = 0;
                for (; n < count; ++n)
                {
                    const float l = targetL + delaySmoothingCoeff * (smoothedDelayL_ - targetL);
                    const float r = targetR + delaySmoothingCoeff * (smoothedDelayR_ - targetR);
                    // Tests for a step that changes nothing, not for reaching the target, since
                    // float rounding may stop the glide just short of it.
                    const bool settled = l == smoothedDelayL_ && r == smoothedDelayR_;
                    smoothedDelayL_ = l;
                    smoothedDelayR_ = r;
                    delaysL[n] = l;
                    delaysR[n] = r;
                    if (settled)
                        break;
                }
                // Starts at the frame where the loop above broke off and rewrites it with the same
                // value, so no frame is left unset.
                for (; n < count; ++n)
                {
                    delaysL[n] = smoothedDelayL_;
                    delaysR[n] = smoothedDelayR_;
                }
            }
            // The side chain may share the right output's channel: read before any write.
            std::copy (srcL, srcL + count, inLs);
            std::copy (srcR, srcR + count, inRs);

            if (ducking)
            {
                for (int n = 0; n < count; ++n)
                {
                    float dL = inLs[n], dR = inRs[n];
                    if (external)
                    {
                        dL = sanitise (side0[start + n]);
                        dR = sanitise (side1[start + n]);
                    }
                    const float peak = std::max (std::fabs (dL), std::fabs (dR));
                    const float level = std::max (peak * peak, 0.5f * (dL * dL + dR * dR));
                    // Rises take 80 % of the distance in one sample, while falls use the 10 ms
                    // coefficient, so short peaks are caught and the level does not drop between
                    // wave cycles.
                    if (level > duckEnvelope_)
                        duckEnvelope_ = 0.8f * level + 0.2f * duckEnvelope_;
                    else
                        duckEnvelope_ = duckFallCoeff * duckEnvelope_ + (1.0f - duckFallCoeff) * level;
                    if (duckEnvelope_ < 1e-12f)
                        duckEnvelope_ = 0.0f;
                    // The envelope holds power, hence 10 * log10 rather than 20. An envelope of
                    // 0.01 reads -20 dB.
                    const float levelDb = duckEnvelope_ > 1e-12f ? 10.0f * std::log10 (duckEnvelope_) : -120.0f;
                    const float R = levelDb > duckT ? std::min ((levelDb - duckT) * duckA * 2.0f, maxReduction) : 0.0f;
                    // Growing reduction uses the attack time and shrinking reduction the release
                    // time.
                    const float coeff = R > duckGainReduction_ ? duckAttackCoeff : duckReleaseCoeff;
                    duckGainReduction_ = coeff * duckGainReduction_ + (1.0f - coeff) * R;
                    if (duckGainReduction_ < 0.005f)
                        duckGainReduction_ = 0.0f;
                    duckGainReductionPeak_ = std::max (duckGainReductionPeak_, duckGainReduction_);
                    gains[n] = std::pow (10.0f, -0.05f * duckGainReduction_);
                }
            }

            block.frames = count;
            // The engine reads the inputs and delays through the block's pointers and fills the
            // wet arrays, so both must be complete for this slice by now.
            engine.processBlock (block, context);

            float* const outL = ch0 + start;
            float* const outR = ch1 != nullptr ? ch1 + start : nullptr;
            // gains is filled only while ducking. The gain is applied to the engine's output after
            // it has run, so the dry signal is untouched.
            if (ducking)
            {
                for (int n = 0; n < count; ++n)
                {
                    wetLs[n] *= gains[n];
                    wetRs[n] *= gains[n];
                }
            }
            if (gainsGlide)
            {
                for (int n = 0; n < count; ++n)
                {
                    // Counts frames over the whole block, not the slice, and starts at 1. The last
                    // frame has k = N and lands on the new gains, where the next block begins.
                    const auto k = (float) (start + n + 1);
                    const float d = dryFrom + dryStep * k, w = wetFrom + wetStep * k, g = outputFrom + outputStep * k;
                    const float inL = inLs[n], inR = inRs[n], wetL = wetLs[n], wetR = wetRs[n];
                    const float l = (inL * d + wetL * w) * g, r = (inR * d + wetR * w) * g;
                    if (outR != nullptr)
                    {
                        outL[n] = l;
                        outR[n] = r;
                    }
                    else
                    {
                        // Mono output carries the average of both wet sides. The peaks below still
                        // use the separate left and right mixes.
                        outL[n] = (inL * d + 0.5f * (wetL + wetR) * w) * g;
                    }
                    peakOutL_ = std::max (peakOutL_, std::fabs (l));
                    peakOutR_ = std::max (peakOutR_, std::fabs (r));
                }
            }
            else if (outR != nullptr)
            {
                for (int n = 0; n < count; ++n)
                {
                    outL[n] = (inLs[n] * dryGain + wetLs[n] * wetGain) * G;
                    outR[n] = (inRs[n] * dryGain + wetRs[n] * wetGain) * G;
                }
                peakOutL_ = peakOf (outL, count, peakOutL_);
                peakOutR_ = peakOf (outR, count, peakOutR_);
            }
            else
            {
                for (int n = 0; n < count; ++n)
                {
                    const float inL = inLs[n], inR = inRs[n], wetL = wetLs[n], wetR = wetRs[n];
                    outL[n] = (inL * dryGain + 0.5f * (wetL + wetR) * wetGain) * G;
                    peakOutL_ = std::max (peakOutL_, std::fabs ((inL * dryGain + wetL * wetGain) * G));
                    peakOutR_ = std::max (peakOutR_, std::fabs ((inR * dryGain + wetR * wetGain) * G));
                }
            }
            // Wet peaks are taken after ducking but before the mix and output gains.
            peakWetL_ = peakOf (wetLs, count, peakWetL_);
            peakWetR_ = peakOf (wetRs, count, peakWetR_);
        }
        // Writes the local copies back so that the next block continues from here. State added to
        // the loop as a local needs a line here too.
        smoothedDelayL = smoothedDelayL_;
        smoothedDelayR = smoothedDelayR_;
        lfoPhase = lfoPhase_;
        duckEnvelope = duckEnvelope_;
        duckGainReduction = duckGainReduction_;
        duckGainReductionPeak = duckGainReductionPeak_;
        peakOutL = peakOutL_;
        peakOutR = peakOutR_;
        peakWetL = peakWetL_;
        peakWetR = peakWetR_;
    };
    // The generic lambda is compiled once per engine type, so the choice costs one branch per
    // block. Index 0 and unknown values use the modern engine, and the engines not selected are
    // not called.
    switch (engineIndex)
    {
        case 1: renderFrames (delayProcessor.tape); break;
        case 2: renderFrames (delayProcessor.bbd); break;
        case 3: renderFrames (delayProcessor.diffused); break;
        default: renderFrames (delayProcessor.modern); break;
    }

    // The meter shows the largest reduction in the block, including the value carried in from the
    // block before. The peak then restarts from the current reduction, not from zero. Relaxed
    // order suffices because each meter value stands alone.
    duckGainReductionMeter.store (std::max (duckGainReductionPeak, duckGainReduction), std::memory_order_relaxed);
    duckGainReductionPeak = duckGainReduction;
    outputLevelL.store (toDb (peakOutL), std::memory_order_relaxed);
    outputLevelR.store (toDb (peakOutR), std::memory_order_relaxed);
    wetLevelL.store (toDb (peakWetL), std::memory_order_relaxed);
    wetLevelR.store (toDb (peakWetR), std::memory_order_relaxed);
}

void TovelDelayAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();
    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

// Any failed check returns before the tree is touched, so bad data leaves the current parameters
// as they were. The text check must come before parsing, and non-finite values are replaced before
// the tree becomes live. Nine bytes is the 8-byte header plus at least one of text.
void TovelDelayAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 9 || ! safe_text::stateTextIsSafe (data, sizeInBytes))
        return;
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType().toString()))
        return;
    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;
    Params::replaceNonFiniteValues (tree, parameters);
    parameters.replaceState (tree);
}

// Sends each parameter the value it already has, so that the host learns of values changed by a
// tree replacement.
void TovelDelayAudioProcessor::notifyHostAllParameters()
{
    for (auto* p : getParameters())
        p->setValueNotifyingHost (p->getValue());
}

// The incoming slot is combined with the live state's editor preferences before it replaces the
// tree. An invalid result changes nothing, and the host is notified only once the new values are
// in place.
void TovelDelayAudioProcessor::loadSlot (const juce::ValueTree& source)
{
    const auto current = parameters.copyState();
    const auto merged = withCurrentEditorPreferences (source, current);
    if (! merged.isValid())
        return;
    parameters.replaceState (merged);
    notifyHostAllParameters();
}

// Clicking A while it is active loads the baseline and leaves no slot active. Otherwise the live
// settings go to B and A is loaded. From slot 0, the first click therefore keeps the current sound
// in B and loads the baseline through A.
void TovelDelayAudioProcessor::clickA()
{
    undoManager.beginNewTransaction ({});
    if (activeSlot == 1)
    {
        if (baselineState.isValid())
            loadSlot (baselineState);
        activeSlot = 0;
        return;
    }
    snapshotB = parameters.copyState();
    // A ValueTree assignment shares the underlying data, so a real copy is needed to keep later
    // edits to the slot out of the baseline.
    if (! snapshotA.isValid())
        snapshotA = baselineState.createCopy();
    loadSlot (snapshotA);
    activeSlot = 1;
}

// The mirror of clickA: live settings are stored in A before B is loaded. The store must come
// first, since loading replaces the live state.
void TovelDelayAudioProcessor::clickB()
{
    undoManager.beginNewTransaction ({});
    if (activeSlot == 2)
    {
        if (baselineState.isValid())
            loadSlot (baselineState);
        activeSlot = 0;
        return;
    }
    snapshotA = parameters.copyState();
    if (! snapshotB.isValid())
        snapshotB = baselineState.createCopy();
    loadSlot (snapshotB);
    activeSlot = 2;
}

// Copies the live settings, including edits made since the slot was loaded. With no slot active it
// acts as if A were, and writes to B. The active slot and the sound do not change.
void TovelDelayAudioProcessor::copyActiveSnapshotToOther()
{
    if (activeSlot == 2)
        snapshotA = parameters.copyState();
    else
        snapshotB = parameters.copyState();
}
