#include "ListenProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr float duckGain = 0.0630957f; // -24 dB

float dbToGain (float db) noexcept { return std::pow (10.0f, db / 20.0f); }

int stepsFor (double seconds, double rate) noexcept
{
    // A tiny bias keeps 0.012 s at 48 kHz at 576 steps despite binary rounding.
    const double steps = std::floor (seconds * rate + 1e-7);
    return (int) std::clamp (steps, 0.0, (double) (1 << 24));
}

float clampedDbOr (float db, float lo, float hi, float fallback) noexcept
{
    return std::isfinite (db) ? std::clamp (db, lo, hi) : fallback;
}
} // namespace

ListenProcessor::ListenProcessor() = default;

//==============================================================================
void ListenProcessor::prepare (double sampleRate, int /*blockSize*/)
{
    const double rate = (sampleRate > 0.0 && std::isfinite (sampleRate)) ? sampleRate : 48000.0;
    hostSampleRate.store (rate);

    streamGainRamp.setStepCount (stepsFor (0.020, rate));
    localMuteRamp.setStepCount (stepsFor (0.012, rate));
    talkbackGainRamp.setStepCount (stepsFor (0.015, rate));
    studioTbGainRamp.setStepCount (stepsFor (0.012, rate));
    talkbackDuckRamp.setStepCount (stepsFor (0.015, rate));

    reset();
}

void ListenProcessor::reset()
{
    streamGainRamp.jumpTo (streamGainRamp.getTarget());
    localMuteRamp.jumpTo (localMuteRamp.getTarget());
    talkbackGainRamp.jumpTo (talkbackGainRamp.getTarget());
    studioTbGainRamp.jumpTo (studioTbGainRamp.getTarget());
    talkbackDuckRamp.jumpTo (1.0f);

    talkbackDuckHold = 0;
    remoteTalkbackHold = 0;
    remoteTalkbackAudible.store (false);
    lastRemoteTalkbackMs.store (0.0);

    discardEverythingQueued();

    // The host calls this with audio stopped, so the audio-side players may be cleared here;
    // the streaming side's reader is reset through its floor.
    clearReceivePlayer();
    for (auto& slot : talkbackSlots)
        slot.clearPlayer();
    clearStudioAudioReader();

    receiveBufferedMs.store (0);
    talkbackPresence.store (0.0f);
    talkbackSlotsActive.store (false);
    transmitting.store (false);
    studioTbMixed.store (false);
    inputPeak.store (-1.0f);
    outputPeak.store (-1.0f);
    studioTbPeak.store (-1.0f);
}

void ListenProcessor::discardEverythingQueued() noexcept
{
    sendFifo.flush();
    receiveFifo.flush();
    for (auto& slot : talkbackSlots)
        slot.reset();
    studioTbFifo.flush();
    studioTbIdleFifo.flush();
}

void ListenProcessor::clearReceivePlayer() noexcept
{
    restartReceivePlayer();
    rxPrev[0] = rxPrev[1] = 0.0f;
    rxFade = 0.0f;
    rxCrossfadeCount = 0;
    rxCrossfadeFrom[0] = rxCrossfadeFrom[1] = 0.0f;
}

void ListenProcessor::restartReceivePlayer() noexcept
{
    // rxPrev and rxFade stay: a flush while playing fades the last frame out over
    // 5 ms instead of cutting it.
    rxTargetInitialised = false;
    rxPhase = 0.0;
    rxDrift = 0.0;
    rxCrossfadeCount = 0;
    rxHoldoffSamples = 0;
    rxNext[0] = rxNext[1] = 0.0f;
    rxPrimed = false;
    rxStarted = false;
}

//==============================================================================
void ListenProcessor::process (juce::AudioBuffer<float>& buffer, int monitorMode, float streamGainDb,
                               bool localMute, bool bypassed, bool nonRealtime, bool receiveRole, bool streaming,
                               bool /*talkbackOnly*/, bool localTalkback, bool /*talkbackDim*/,
                               bool remoteTalkbackActive, float talkbackGainDb, const AuxRoutingBuffers* aux)
{
    if (buffer.getNumChannels() <= 0 || buffer.getNumSamples() <= 0)
        return;

    const float streamDb = clampedDbOr (streamGainDb, -24.0f, 12.0f, 0.0f);
    streamGainRamp.setTarget (bypassed ? 0.0f : dbToGain (streamDb));
    const float talkDb = clampedDbOr (talkbackGainDb, -24.0f, 12.0f, 0.0f);
    talkbackGainRamp.setTarget (bypassed ? 0.0f : dbToGain (talkDb));

    if (receiveRole)
        processReceive (buffer, monitorMode, localMute, bypassed, nonRealtime, streaming, localTalkback);
    else
        processSend (buffer, monitorMode, localMute, bypassed, nonRealtime, localTalkback, remoteTalkbackActive, aux);
}

//==============================================================================
void ListenProcessor::pushReceivedSamples (const float* interleaved, int frames, double sampleRate) noexcept
{
    if (interleaved == nullptr || frames <= 0)
        return;
    if (isUsableSampleRate (sampleRate))
        receiveSourceRate.store (sampleRate, std::memory_order_relaxed);
    receiveFifo.write (interleaved, frames);
}

void ListenProcessor::resetReceiveBuffer() noexcept
{
    receiveFifo.flush();
    receiveBufferedMs.store (0);
}

void ListenProcessor::setReceiveTargetBufferMs (int ms) noexcept
{
    receiveTargetMs.store (std::clamp (ms, 60, 2000), std::memory_order_relaxed);
}

int ListenProcessor::getReceiveBufferedFrames() const noexcept
{
    return receiveFifo.getNumLive();
}

bool ListenProcessor::popOneRxFrame (float& l, float& r) noexcept
{
    float f[2];
    const bool ok = receiveFifo.pop (f);
    receiveFifo.commit();
    if (ok)
    {
        l = f[0];
        r = f[1];
    }
    return ok;
}

void ListenProcessor::processReceive (juce::AudioBuffer<float>& buffer, int monitorMode, bool localMute,
                                      bool bypassed, bool nonRealtime, bool streaming, bool localTalkback) noexcept
{
    const int n = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    if (receiveFifo.applyFloor())
        restartReceivePlayer();

    if (! streaming || bypassed || nonRealtime)
    {
        streamGainRamp.skip (n);
        localMuteRamp.skip (n);
        talkbackGainRamp.skip (n);
        if (! streaming && receiveFifo.discardAll() > 0)
        {
            rxTargetInitialised = false;
            rxCrossfadeCount = 0;
            rxHoldoffSamples = 0;
            rxFade = 0.0f;
            rxPrimed = false;
            rxStarted = false;
        }
        drainStaleTalkbackSlots();
        receiveBufferedMs.store (0, std::memory_order_relaxed);
        return;
    }

    const double H = std::max (hostSampleRate.load (std::memory_order_relaxed), 8000.0);
    const double S = std::max (receiveSourceRate.load (std::memory_order_relaxed), 8000.0);

    localMuteRamp.setTarget (localMute ? 0.0f : 1.0f);

    if (! localTalkback)
    {
        talkbackDuckHold = 0;
        talkbackDuckRamp.jumpTo (1.0f);
    }
    else
    {
        if (transmitting.load (std::memory_order_relaxed))
            talkbackDuckHold = (int) std::lround (0.38 * H);
        else
            talkbackDuckHold = std::max (0, talkbackDuckHold - n);
        talkbackDuckRamp.setTarget (talkbackDuckHold > 0 ? duckGain : 1.0f);
    }

    const double T = (double) std::clamp (receiveTargetMs.load (std::memory_order_relaxed), 60, 2000);
    if (! rxTargetInitialised)
    {
        rxSmoothedTargetMs = T;
        rxTargetInitialised = true;
    }
    else
    {
        rxSmoothedTargetMs += (T - rxSmoothedTargetMs) * (1.0 - std::exp (-((double) n / H) / 0.18));
    }

    rxHoldoffSamples = std::max (0, rxHoldoffSamples - n);

    const double smoothed = rxSmoothedTargetMs;
    const double targetFrames = smoothed / 1000.0 * S;
    const int startFrames = (int) std::clamp (std::lround (0.6 * targetFrames), std::lround (0.04 * S), std::lround (0.38 * S));
    const long highFrames = std::lround (std::max (2.2 * smoothed, smoothed + 650.0) / 1000.0 * S);

    receiveFifo.refresh();
    int ready = receiveFifo.available();

    if (ready > highFrames && rxCrossfadeCount == 0 && rxHoldoffSamples == 0)
    {
        const int keep = (int) std::max (std::lround (targetFrames), (long) startFrames);
        if (ready > keep)
        {
            if (rxStarted && rxPrimed)
            {
                const float t = (float) std::clamp (rxPhase, 0.0, 1.0);
                rxCrossfadeFrom[0] = rxFade * (rxPrev[0] + t * (rxNext[0] - rxPrev[0]));
                rxCrossfadeFrom[1] = rxFade * (rxPrev[1] + t * (rxNext[1] - rxPrev[1]));
                rxCrossfadeCount = 256;
                rxHoldoffSamples = (int) std::lround (0.25 * H);
            }
            receiveFifo.discard (ready - keep);
            ready = receiveFifo.available();
            rxPrimed = false;
        }
    }

    if (ready >= startFrames)
        rxStarted = true;

    for (int c = 2; c < numChannels; ++c)
        buffer.clear (c, 0, n);

    float* outL = buffer.getWritePointer (0);
    float* outR = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;

    const float fadeStep = 1.0f / (float) std::max (16.0, 0.005 * H);
    const double ratio = S / H;
    const double deadBand = 0.025 * S;
    float inPeak = 0.0f, outPeak = 0.0f;

    if (localTalkback)
        beginTalkbackBlock();

    for (int i = 0; i < n; ++i)
    {
        const float g = streamGainRamp.next();

        if (! rxPrimed && rxStarted && receiveFifo.available() >= 2)
        {
            if (rxFade > 0.0f && rxCrossfadeCount == 0)
            {
                // Restarting while the previous frame still fades out: glide from it.
                rxCrossfadeFrom[0] = rxFade * rxPrev[0];
                rxCrossfadeFrom[1] = rxFade * rxPrev[1];
                rxCrossfadeCount = 256;
            }
            receiveFifo.pop (rxPrev);
            receiveFifo.pop (rxNext);
            rxPhase = 0.0;
            rxPrimed = true;
        }

        if (rxStarted && rxPrimed)
        {
            ready = receiveFifo.available();
            rxDrift += ((std::max (0.0, 1.0 - rxPhase) + ready - targetFrames) - rxDrift) * 0.002;
            double correction = 0.0;
            if (rxDrift > deadBand)
                correction = (rxDrift - deadBand) * 5e-7;
            else if (rxDrift < -deadBand)
                correction = (rxDrift + deadBand) * 5e-7;
            const double factor = std::clamp (1.0 + correction, 0.9975, 1.0025);

            rxPhase += factor * ratio;
            while (rxPhase >= 1.0)
            {
                float f[2];
                if (! receiveFifo.pop (f))
                {
                    rxPrimed = rxStarted = false;
                    rxPhase = 0.0;
                    break;
                }
                rxPrev[0] = rxNext[0];
                rxPrev[1] = rxNext[1];
                rxNext[0] = f[0];
                rxNext[1] = f[1];
                rxPhase -= 1.0;
            }
        }

        float L = 0.0f, R = 0.0f;
        if (rxStarted && rxPrimed)
        {
            rxFade = std::min (1.0f, rxFade + fadeStep);
            const float t = (float) std::clamp (rxPhase, 0.0, 1.0);
            L = rxFade * (rxPrev[0] + t * (rxNext[0] - rxPrev[0]));
            R = rxFade * (rxPrev[1] + t * (rxNext[1] - rxPrev[1]));
        }
        else if (rxFade > 0.0f)
        {
            rxFade = std::max (0.0f, rxFade - fadeStep);
            L = rxFade * rxPrev[0];
            R = rxFade * rxPrev[1];
        }

        if (rxCrossfadeCount > 0)
        {
            const float w = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::pi * (1.0f - (float) rxCrossfadeCount / 256.0f));
            L = rxCrossfadeFrom[0] + w * (L - rxCrossfadeFrom[0]);
            R = rxCrossfadeFrom[1] + w * (R - rxCrossfadeFrom[1]);
            rxCrossfadeFrom[0] *= 0.985f;
            rxCrossfadeFrom[1] *= 0.985f;
            --rxCrossfadeCount;
        }

        inPeak = std::max (inPeak, std::max (std::abs (L), std::abs (R)));

        L *= g;
        R *= g;
        applyMonitorMatrix (L, R, monitorMode, L, R);
        const float mute = localMuteRamp.next();
        L *= mute;
        R *= mute;

        const float tg = talkbackGainRamp.next();
        const float dk = talkbackDuckRamp.next();
        if (localTalkback)
        {
            float tl = 0.0f, tr = 0.0f;
            renderTalkbackSample (H, tl, tr, true);
            L += tg * dk * tl;
            R += tg * dk * tr;
        }

        if (outR == nullptr)
        {
            outL[i] = 0.5f * (L + R);
        }
        else
        {
            outL[i] = L;
            outR[i] = R;
        }
        outPeak = std::max (outPeak, std::max (std::abs (L), std::abs (R)));
    }

    receiveFifo.commit();

    if (localTalkback)
        endTalkbackBlock();
    else
        drainStaleTalkbackSlots();

    ready = receiveFifo.available();
    receiveBufferedMs.store (std::max (0, (int) std::lround ((double) ready / S * 1000.0)), std::memory_order_relaxed);

    updateAtomicMax (inputPeak, inPeak);
    updateAtomicMax (outputPeak, outPeak);
}

//==============================================================================
ListenProcessor::MeterPeaks ListenProcessor::consumeMeterPeaks() noexcept
{
    auto toDb = [] (float v) {
        if (v < 0.0f)
            return std::numeric_limits<float>::quiet_NaN();
        return linearToDb (v);
    };
    return { toDb (inputPeak.exchange (-1.0f)), toDb (outputPeak.exchange (-1.0f)) };
}

void ListenProcessor::applyMonitorMatrix (float l, float r, int mode, float& outL, float& outR) noexcept
{
    switch (mode)
    {
        case 1:
        case 2:
            outL = outR = 0.5f * (l + r);
            break;
        case 3:
            outL = 0.5f * (l - r);
            outR = -outL;
            break;
        default:
            outL = l;
            outR = r;
            break;
    }
}

float ListenProcessor::linearToDb (float x) noexcept
{
    if (! (x > 0.00001f))
        return -100.0f;
    return std::clamp (20.0f * std::log10 (x), -100.0f, 18.0f);
}

void ListenProcessor::updateAtomicMax (std::atomic<float>& target, float v) noexcept
{
    auto current = target.load (std::memory_order_relaxed);
    while (current < v && ! target.compare_exchange_weak (current, v, std::memory_order_relaxed))
    {
    }
}

void ListenProcessor::advanceAtomicFloor (std::atomic<uint64_t>& target, uint64_t v) noexcept
{
    listen_hub::raiseAtomic (target, v);
}
