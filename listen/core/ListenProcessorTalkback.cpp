// Remote-talkback slots and the studio talkback microphone of the hub.
#include "ListenProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// An out-of-range slot number falls back to slot 0, so the array index stays valid.
size_t slotIndex (uint8_t slot) noexcept { return slot >= ListenProcessor::numTalkbackSlots ? 0 : (size_t) slot; }

// Quiet samples pass almost unchanged, and 1.0 comes out near 0.81. The limit is 1 / 0.85, about
// 1.18, so a caller that needs full scale as its ceiling must still clamp.
float softClip (float x) noexcept { return std::tanh (x * 0.85f) / 0.85f; }
} // namespace

//==============================================================================
void ListenProcessor::pushTalkbackSamplesForPeer (uint8_t slot, const float* interleaved, int frames, double rate) noexcept
{
    talkbackSlots[slotIndex (slot)].push (interleaved, frames, rate);
}

void ListenProcessor::pushTalkbackSamples (const float* interleaved, int frames, double rate) noexcept
{
    pushTalkbackSamplesForPeer (0, interleaved, frames, rate);
}

void ListenProcessor::resetTalkbackSlot (uint8_t slot) noexcept
{
    talkbackSlots[slotIndex (slot)].reset();
}

void ListenProcessor::resetTalkbackBuffer() noexcept
{
    for (auto& s : talkbackSlots)
        s.reset();
    talkbackSlotsActive.store (false, std::memory_order_relaxed);
}

int ListenProcessor::getTalkbackBufferedFrames() const noexcept
{
    // The slots play side by side, so the longest queue is the answer and not the sum: 300 and 500
    // frames give 500.
    int most = 0;
    for (auto& s : talkbackSlots)
        most = std::max (most, s.getBufferedFrames());
    return most;
}

bool ListenProcessor::hasAnyTalkbackQueued() const noexcept
{
    return getTalkbackBufferedFrames() > 0;
}

void ListenProcessor::beginTalkbackBlock() noexcept
{
    // Each slot's answer is kept for the whole block, so a slot can't join or drop out between two
    // samples.
    for (size_t i = 0; i < talkbackSlots.size(); ++i)
        slotRendering[i] = talkbackSlots[i].beginBlock();
}

void ListenProcessor::endTalkbackBlock() noexcept
{
    for (auto& s : talkbackSlots)
        s.endBlock();
}

// Mixes one frame from the slots chosen by beginTalkbackBlock. It also publishes how present the
// remote voices are, which the microphone's level gate uses when processSend next renders the
// microphone.
void ListenProcessor::renderTalkbackSample (double hostRate, float& l, float& r, bool enabled) noexcept
{
    float sumL = 0.0f, sumR = 0.0f, presence = 0.0f;
    bool anyActive = false;

    for (size_t i = 0; i < talkbackSlots.size(); ++i)
    {
        if (! slotRendering[i])
            continue;
        auto& slot = talkbackSlots[i];
        float sl = 0.0f, sr = 0.0f;
        slot.renderSample (hostRate, sl, sr, enabled);
        sumL += sl;
        sumR += sr;
        presence = std::max (presence, slot.getFade());
        anyActive = anyActive || slot.isActive();
    }

    talkbackPresence.store (presence, std::memory_order_relaxed);
    talkbackSlotsActive.store (anyActive, std::memory_order_relaxed);
    // Voices are summed at full level and limited here: three talkers at 0.5 add up to 1.5 and
    // come out as 1.0.
    l = std::clamp (sumL, -1.0f, 1.0f);
    r = std::clamp (sumR, -1.0f, 1.0f);
}

void ListenProcessor::drainStaleTalkbackSlots() noexcept
{
    for (auto& s : talkbackSlots)
        s.drain();
    talkbackPresence.store (0.0f, std::memory_order_relaxed);
    talkbackSlotsActive.store (false, std::memory_order_relaxed);
}

//==============================================================================
void ListenProcessor::pushStudioTalkbackMono (const float* mono, int n, double rate) noexcept
{
    if (mono == nullptr || n < 1)
        return;
    // An unusable rate leaves the last good one in force, while the samples are still queued.
    if (isUsableSampleRate (rate))
        studioTbSourceRate.store (rate, std::memory_order_relaxed);

    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
        peak = std::max (peak, std::abs (listen_hub::finiteOrZero (mono[i])));
    updateAtomicMax (studioTbPeak, peak);

    // The same samples go into two queues because there are two readers, processSend and
    // popIdleTalkbackFrames. Each one consumes, trims and discards its own queue without taking
    // audio from the other.
    studioTbFifo.write (mono, n);
    studioTbIdleFifo.write (mono, n);
}

void ListenProcessor::resetStudioTalkbackBuffer() noexcept
{
    // Both readers notice the raised floors and clear their own state on their own threads.
    studioTbFifo.flush();
    studioTbIdleFifo.flush();
    transmitting.store (false, std::memory_order_relaxed);
    studioTbMixed.store (false, std::memory_order_relaxed);
    // A negative peak means that nothing has been measured yet; consumeStudioTalkbackPeakDb turns
    // it into NaN.
    studioTbPeak.store (-1.0f);
}

void ListenProcessor::setStudioTalkbackParams (bool enabled, bool pushed, bool voxGate, float gainDb, bool /*dimLocal*/,
                                               bool voiceMode, bool transportMuted, float voxThresholdDb) noexcept
{
    studioTbEnabled.store (enabled, std::memory_order_relaxed);
    studioTbPushed.store (pushed, std::memory_order_relaxed);
    studioTbVoxGate.store (voxGate, std::memory_order_relaxed);
    // Clamping doesn't repair a NaN, so a gain that isn't finite becomes 0 dB and, below, such a
    // threshold becomes -32 dB.
    studioTbGainDb.store (std::isfinite (gainDb) ? std::clamp (gainDb, -18.0f, 18.0f) : 0.0f, std::memory_order_relaxed);
    studioTbVoiceMode.store (voiceMode, std::memory_order_relaxed);
    studioTbTransportMuted.store (transportMuted, std::memory_order_relaxed);
    studioTbVoxThresholdDb.store (std::isfinite (voxThresholdDb) ? std::clamp (voxThresholdDb, -50.0f, -10.0f) : -32.0f,
                                  std::memory_order_relaxed);
}

float ListenProcessor::consumeStudioTalkbackPeakDb() noexcept
{
    // Reading also rearms the meter. Pushed silence raises the mark from -1 to 0 and so still
    // counts as a measurement; NaN comes back only if no push has come since the last read or
    // reset.
    const float old = studioTbPeak.exchange (-1.0f);
    if (old < 0.0f)
        return std::numeric_limits<float>::quiet_NaN();
    return linearToDb (old);
}

bool ListenProcessor::popOneStudioTbFrame (float& s) noexcept
{
    const bool ok = studioTbFifo.pop (&s);
    studioTbFifo.commit();
    return ok;
}

bool ListenProcessor::popOneStudioTbIdleFrame (float& s) noexcept
{
    const bool ok = studioTbIdleFifo.pop (&s);
    studioTbIdleFifo.commit();
    return ok;
}

// Runs after a flush. The two samples held for interpolation come from before it and would
// otherwise still be heard.
void ListenProcessor::clearStudioAudioReader() noexcept
{
    studioTbEnvelope = 0.0f;
    studioTbHold = 0;
    studioTbGate = 0.0f;
    studioTbPhase = 0.0;
    studioTbDrift = 0.0;
    studioTbPrev = studioTbNext = 0.0f;
    studioTbFade = 0.0f;
    studioTbPrimed = studioTbStarted = false;
}

void ListenProcessor::clearStudioIdleReader() noexcept
{
    studioTbIdleEnvelope = 0.0f;
    studioTbIdleHold = 0;
    studioTbIdleGate = 0.0f;
    studioTbIdlePhase = 0.0;
    studioTbIdlePrev = studioTbIdleNext = 0.0f;
    studioTbIdlePrimed = studioTbIdleStarted = false;
}

// Publishes whether voice mode would open the microphone by itself, by the same conditions that
// renderStudioTalkbackSample applies. Push and the level gate aren't part of this flag.
void ListenProcessor::updateTransportAutoOpen() noexcept
{
    transportAutoOpen.store (studioTbEnabled.load (std::memory_order_relaxed)
                                 && studioTbVoiceMode.load (std::memory_order_relaxed)
                                 && ! studioTbTransportMuted.load (std::memory_order_relaxed)
                                 && ! remoteTalkbackAudible.load (std::memory_order_relaxed)
                                 && ! hostTransportRunning.load (std::memory_order_relaxed)
                                 && remoteTalkbackHold == 0,
                             std::memory_order_relaxed);
}

// One sample of the level-triggered gate; returns 1 while it holds open, else 0.
// `presence` > 0 raises the thresholds so a remote talker in the speakers cannot open it.
float ListenProcessor::advanceLevelGate (float s, float& envelope, int& hold, double rate, float presence) const noexcept
{
    const float a = std::abs (s);
    // The envelope rises with a time constant of 2 ms and falls with one of 80 ms, so it catches
    // the start of a word and bridges short dips. At 48 kHz these are 96 and 3840 samples.
    const double tau = a > envelope ? std::max (16.0, 0.002 * rate) : std::max (32.0, 0.08 * rate);
    envelope += (a - envelope) * (float) (1.0 - std::exp (-1.0 / tau));

    const float thr = std::pow (10.0f, std::clamp (studioTbVoxThresholdDb.load (std::memory_order_relaxed), -50.0f, -10.0f) / 20.0f);
    // The closing level lies about 3 dB under the opening one, so a voice near the threshold
    // doesn't flutter. A threshold of -32 dB opens at about 0.025 and closes at about 0.018.
    float closeLevel = thr * 0.7079458f;
    float openLevel = thr;
    // A negative presence means no remote voice and leaves the thresholds alone. At full presence,
    // 1.0, the gate needs at least 0.765 to open and 0.56 to stay open.
    if (presence >= 0.0f)
    {
        closeLevel = std::max (closeLevel, 0.55f * presence + 0.01f);
        openLevel = std::max (openLevel, 0.75f * presence + 0.015f);
    }

    if (hold > 0)
    {
        // Each sample at or above the closing level restarts the full 0.45 s, or 21600 samples at
        // 48 kHz. The countdown runs only while both the sample and the envelope are below it.
        if (a >= closeLevel || envelope >= closeLevel)
            hold = (int) std::lround (0.45 * rate);
        else
            --hold;
    }
    else if (a >= openLevel || envelope >= openLevel)
    {
        hold = (int) std::lround (0.45 * rate);
    }
    return hold > 0 ? 1.0f : 0.0f;
}

// Produces one microphone sample at the host rate. It reads the queue with linear interpolation,
// steers the reading speed by the backlog, and applies gate, gain and soft clipping. While the
// microphone is enabled, processSend must call it once per host sample, because the holds, fades
// and ramps count calls.
float ListenProcessor::renderStudioTalkbackSample (double hostRate, bool enabled, bool remoteAudible, bool& open) noexcept
{
    open = false;
    const double H = std::max (hostRate, 8000.0);

    if (studioTbFifo.applyFloor())
        clearStudioAudioReader();

    if (! enabled)
    {
        // Audio that arrives while the microphone is off is dropped, so switching it on starts
        // with current speech after a fresh buffering period.
        studioTbFifo.discardAll();
        studioTbPrimed = studioTbStarted = false;
        studioTbDrift = 0.0;
        studioTbFade = 0.0f;
        studioTbEnvelope = 0.0f;
        studioTbHold = 0;
        studioTbGate = 0.0f;
        studioTbGainRamp.next();
        return 0.0f;
    }

    const double S = std::max (studioTbSourceRate.load (std::memory_order_relaxed), 8000.0);
    // Recalculated only when the source rate changes, as this runs per sample. At 48 kHz playback
    // starts at 2160 queued samples, and a backlog above 10560 is trimmed to 3120.
    if (S != studioTbThresholdRate)
    {
        studioTbThresholdRate = S;
        studioTbStartFrames = std::max (96, (int) std::lround (0.045 * S));
        studioTbHighFrames = std::max ((int) std::lround (0.22 * S), 2 * studioTbStartFrames);
        studioTbTrimFrames = std::max (64, (int) std::lround (0.065 * S));
    }
    const int startFrames = studioTbStartFrames;
    const int highFrames = studioTbHighFrames;
    const int trimFrames = studioTbTrimFrames;

    int fill = studioTbFifo.available();
    if (fill > highFrames)
    {
        studioTbFifo.discard (fill - trimFrames);
        fill = studioTbFifo.available();
        // The held pair comes from before the cut, so it is reloaded instead of interpolating
        // across the gap.
        studioTbPrimed = false;
    }
    if (fill >= startFrames)
        studioTbStarted = true;
    // Interpolation needs a pair of samples, and none is taken until the 45 ms cushion has built
    // up once.
    if (! studioTbPrimed && studioTbStarted && fill >= 2)
    {
        studioTbFifo.pop (&studioTbPrev);
        studioTbFifo.pop (&studioTbNext);
        studioTbPhase = 0.0;
        studioTbPrimed = true;
        fill = studioTbFifo.available();
    }

    const float fadeStep = 1.0f / (float) std::max (16.0, 0.005 * H);
    float s = 0.0f;
    if (studioTbStarted && studioTbPrimed)
    {
        studioTbFade = std::min (1.0f, studioTbFade + fadeStep);
        const float t = (float) std::clamp (studioTbPhase, 0.0, 1.0);
        s = studioTbFade * (studioTbPrev + t * (studioTbNext - studioTbPrev));

        // Smoothed distance of the backlog from its 65 ms target. The unplayed part of the current
        // pair counts too, so the figure doesn't jump with each pop.
        studioTbDrift += ((std::max (0.0, 1.0 - studioTbPhase) + fill - 0.065 * S) - studioTbDrift) * 0.002;
        const double band = 0.012 * S;
        double correction = 0.0;
        // Within 12 ms of the target the speed isn't touched. Beyond that a long queue is read
        // faster and a short one slower: 1000 samples past the band give 0.06 percent, and the
        // limit is 0.25 percent.
        if (studioTbDrift > band)
            correction = (studioTbDrift - band) * 6e-7;
        else if (studioTbDrift < -band)
            correction = (studioTbDrift + band) * 6e-7;
        studioTbPhase += std::clamp (1.0 + correction, 0.9975, 1.0025) * S / H;
        // The step is the ratio of the rates, so one output sample may use several input samples.
        // From 96 to 48 kHz it takes about two, from 48 to 96 kHz about one for every second
        // output.
        while (studioTbPhase >= 1.0)
        {
            float x = 0.0f;
            if (! studioTbFifo.pop (&x))
            {
                // An empty queue also clears the started flag, so playback waits for the full
                // cushion again instead of stuttering on single samples.
                studioTbPrimed = studioTbStarted = false;
                studioTbPhase = 0.0;
                break;
            }
            studioTbPrev = studioTbNext;
            studioTbNext = x;
            studioTbPhase -= 1.0;
        }
    }
    else if (studioTbFade > 0.0f)
    {
        // After a dropout the last sample is held and faded out over 5 ms, which avoids the click
        // of a sudden stop.
        studioTbFade = std::max (0.0f, studioTbFade - fadeStep);
        s = studioTbFade * studioTbPrev;
    }

    bool levelOpen = false;
    if (studioTbVoxGate.load (std::memory_order_relaxed))
    {
        // The gate judges the sample before the microphone gain, so changing the gain doesn't
        // change how easily the voice opens it.
        levelOpen = advanceLevelGate (s, studioTbEnvelope, studioTbHold, H, remoteAudible ? talkbackPresence.load (std::memory_order_relaxed) : -1.0f) > 0.0f;
    }
    else
    {
        studioTbEnvelope = 0.0f;
        studioTbHold = 0;
    }

    // Voice mode stays closed for 0.42 s after the last audible remote talkback, 20160 samples at
    // 48 kHz. popIdleTalkbackFrames keeps the same time by the clock.
    if (remoteAudible)
        remoteTalkbackHold = (int) std::lround (0.42 * H);
    else if (remoteTalkbackHold > 0)
        --remoteTalkbackHold;

    const bool voiceMode = studioTbVoiceMode.load (std::memory_order_relaxed);
    const bool transportRunning = hostTransportRunning.load (std::memory_order_relaxed);
    // Push and the level gate open the microphone even while the transport runs or a remote voice
    // is heard. Only voice mode yields to those and to the transport mute.
    const bool gateOpen = studioTbPushed.load (std::memory_order_relaxed) || levelOpen
                          || (voiceMode && ! studioTbTransportMuted.load (std::memory_order_relaxed)
                              && ! transportRunning && remoteTalkbackHold == 0);

    if (gateOpen)
    {
        studioTbGate = std::min (1.0f, studioTbGate + 1.0f / (float) std::max (8.0, 0.003 * H));
        open = true;
    }
    else
    {
        // When the transport or a remote voice shuts voice mode, the gate closes in 25 ms instead
        // of 100 ms.
        const double release = (voiceMode && (transportRunning || remoteTalkbackHold > 0)) ? 0.025 : 0.1;
        studioTbGate = std::max (0.0f, studioTbGate - 1.0f / (float) std::max (16.0, release * H));
        // Stays open until the gate has almost closed, so that processSend still mixes the release
        // tail.
        open = studioTbGate > 0.02f;
    }

    // Stepped even when the result is silent, so the gain is already in place when the gate opens.
    const float g = studioTbGainRamp.next();
    return open ? softClip (s * g * studioTbGate) : 0.0f;
}

//==============================================================================
int ListenProcessor::popIdleTalkbackFrames (float* out, int frames, double outRate, bool stereoOut, bool autoMode) noexcept
{
    if (out == nullptr || frames < 1)
        return 0;

    if (studioTbIdleFifo.applyFloor())
        clearStudioIdleReader();

    const bool enabled = studioTbEnabled.load (std::memory_order_relaxed);
    const bool pushed = studioTbPushed.load (std::memory_order_relaxed);
    const bool voxGate = studioTbVoxGate.load (std::memory_order_relaxed);

    bool autoOpen = false;
    if (autoMode)
    {
        const double now = juce::Time::getMillisecondCounterHiRes();
        const double last = lastRemoteTalkbackMs.load (std::memory_order_relaxed);
        const bool remoteHeard = remoteTalkbackAudible.load (std::memory_order_relaxed)
                                 && talkbackSlotsActive.load (std::memory_order_relaxed);
        // Without host blocks there is no sample count to rely on, so quiet is measured by the
        // clock. A time earlier than the stored one counts as quiet, so a clock that jumps back
        // can't block the microphone.
        const bool quiet = ! remoteHeard && (now - last >= 420.0 || now < last);
        autoOpen = studioTbVoiceMode.load (std::memory_order_relaxed)
                   && ! studioTbTransportMuted.load (std::memory_order_relaxed) && quiet;
        transportAutoOpen.store (enabled && autoOpen, std::memory_order_relaxed);
    }

    if (! enabled || ! (voxGate || pushed || autoOpen))
    {
        // A closed microphone empties its queue, so a later push sends what is said then and not
        // what was said before.
        studioTbIdleFifo.discardAll();
        studioTbIdlePrimed = studioTbIdleStarted = false;
        studioTbIdleHold = 0;
        studioTbIdleGate = 0.0f;
        transmitting.store (false, std::memory_order_relaxed);
        return 0;
    }

    const double S = std::max (studioTbSourceRate.load (std::memory_order_relaxed), 8000.0);
    const double R = std::max (outRate, 8000.0);
    const double step = S / R;
    // Input needed for this call: 480 frames at 48 kHz from a 44.1 kHz microphone take 441
    // samples. Large requests raise the starting cushion with them, so 4800 frames at equal rates
    // wait for 4866.
    const int need = std::max (4, (int) std::ceil ((double) frames * step));
    const int startFrames = std::max ((int) std::lround (0.045 * S), need + 66);

    studioTbIdleFifo.refresh();
    int fill = studioTbIdleFifo.available();
    if (! studioTbIdleStarted)
    {
        if (fill < startFrames)
            return 0;
        studioTbIdleStarted = true;
    }
    // Too little input gives no output and leaves the queue as it is. The two extra samples allow
    // for the pair loaded when the reader is primed.
    if (fill < need + 2)
        return 0;

    const int highFrames = std::max ((int) std::lround (0.22 * S), 2 * startFrames);
    if (fill > highFrames)
    {
        // The trim keeps at least what this call needs, so cutting the backlog can't starve the
        // loop below.
        studioTbIdleFifo.discard (fill - std::max ((int) std::lround (0.065 * S), need + 2));
        studioTbIdlePrimed = false;
    }

    studioTbIdleGainRamp.setTarget (std::pow (10.0f, std::clamp (studioTbGainDb.load (std::memory_order_relaxed), -18.0f, 18.0f) / 20.0f));

    const float attack = 1.0f / (float) std::max (8.0, 0.003 * R);
    const float release = 1.0f / (float) std::max (16.0, 0.1 * R);
    bool any = false;

    for (int f = 0; f < frames; ++f)
    {
        if (! studioTbIdlePrimed && studioTbIdleFifo.available() >= 2)
        {
            studioTbIdleFifo.pop (&studioTbIdlePrev);
            studioTbIdleFifo.pop (&studioTbIdleNext);
            studioTbIdlePhase = 0.0;
            studioTbIdlePrimed = true;
        }

        float s = 0.0f;
        if (studioTbIdlePrimed)
        {
            const float t = (float) std::clamp (studioTbIdlePhase, 0.0, 1.0);
            s = studioTbIdlePrev + t * (studioTbIdleNext - studioTbIdlePrev);
            // The speed is fixed here; a backlog that grows through clock drift is held only by
            // the trim above.
            studioTbIdlePhase += step;
            while (studioTbIdlePhase >= 1.0)
            {
                float x = 0.0f;
                if (! studioTbIdleFifo.pop (&x))
                {
                    studioTbIdlePrimed = false;
                    studioTbIdlePhase = 0.0;
                    break;
                }
                studioTbIdlePrev = studioTbIdleNext;
                studioTbIdleNext = x;
                studioTbIdlePhase -= 1.0;
            }
        }

        bool levelOpen = false;
        if (voxGate)
        {
            levelOpen = advanceLevelGate (s, studioTbIdleEnvelope, studioTbIdleHold, R, -1.0f) > 0.0f;
        }
        else
        {
            studioTbIdleEnvelope = 0.0f;
            studioTbIdleHold = 0;
        }

        const bool open = pushed || autoOpen || levelOpen;
        studioTbIdleGate = open ? std::min (1.0f, studioTbIdleGate + attack)
                                : std::max (0.0f, studioTbIdleGate - release);

        const float g = studioTbIdleGainRamp.next();
        float y = 0.0f;
        if (open || studioTbIdleGate > 0.02f)
        {
            y = softClip (studioTbIdleGate * s * g);
            any = true;
        }

        if (stereoOut)
        {
            // Stereo output is interleaved with the same voice on both sides, so the buffer must
            // hold twice the frame count.
            out[2 * f] = y;
            out[2 * f + 1] = y;
        }
        else
        {
            out[f] = y;
        }
    }
    studioTbIdleFifo.commit();

    transmitting.store (any, std::memory_order_relaxed);
    // If no frame was open the caller gets 0, although the queue was read and silence was written
    // to the buffer.
    return any ? frames : 0;
}

int ListenProcessor::popStoppedHostStudioTalkback (float* stereoOut, int frames, double rate) noexcept
{
    if (networkGateEnabled.load() && ! networkCaptureReady.load())
    {
        studioTbMixed.store (false, std::memory_order_relaxed);
        return 0;
    }
    // Auto mode lets voice mode open the microphone here. popReceiveTalkbackMono passes false, so
    // it needs push or the level gate. Both drain the same queue and share its reader state, so
    // they take audio from each other.
    const int got = popIdleTalkbackFrames (stereoOut, frames, rate, true, true);
    studioTbMixed.store (got != 0, std::memory_order_relaxed);
    return got;
}

int ListenProcessor::popReceiveTalkbackMono (float* monoOut, int frames, double rate) noexcept
{
    if (networkGateEnabled.load() && ! networkCaptureReady.load())
        return 0;
    return popIdleTalkbackFrames (monoOut, frames, rate, false, false);
}
