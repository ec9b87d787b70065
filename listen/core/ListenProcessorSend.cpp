// Send path and network gate of the hub.
#include "ListenProcessor.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr float duckGain = 0.0630957f; // -24 dB
}

int ListenProcessor::popStreamSamples (float* interleavedOut, int maxFrames) noexcept
{
    // A null buffer or a count below one is answered with zero frames before the queue is touched.
    if (interleavedOut == nullptr || maxFrames <= 0)
        return 0;
    // A flush raises the floor, so the reader must skip up to it first; otherwise this read would
    // hand out audio queued before the flush.
    sendFifo.applyFloor();
    return sendFifo.read (interleavedOut, maxFrames);
}

int ListenProcessor::getAvailableFrames() const noexcept
{
    // Frames below the floor are as good as gone, even before the reader skips them.
    return sendFifo.getNumLive();
}

void ListenProcessor::setNetworkCaptureReady (bool ready, uint64_t epoch) noexcept
{
    // The epoch goes first. processSend reads the ready flag before the epoch, so a block that
    // sees this ready flag also sees the epoch that belongs to it.
    networkEpoch.store (epoch);
    networkCaptureReady.store (ready);
}

void ListenProcessor::flushSendBufferForEpoch (uint64_t epoch) noexcept
{
    // The gate closes before the flush so that no block slips through: one that publishes after
    // the flush finds the gate closed or the epoch changed, and flushes its own frames.
    networkCaptureReady.store (false);
    networkEpoch.store (epoch);
    sendFifo.flush();
    // popStoppedHostStudioTalkback and popReceiveTalkbackMono read this queue behind the same
    // gate, so its old speech has to go too.
    studioTbIdleFifo.flush();
}

// The order of the stages matters: the stream is taken from the buffer first, then local mute is
// applied, then remote talkback is added. The stream therefore carries neither the mute nor the
// remote voices, and a muted host output still plays talkback.
void ListenProcessor::processSend (juce::AudioBuffer<float>& buffer, int monitorMode, bool localMute, bool bypassed,
                                   bool nonRealtime, bool localTalkback, bool remoteTalkbackActive,
                                   const AuxRoutingBuffers* aux) noexcept
{
    const int n = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    const double H = std::max (hostSampleRate.load (std::memory_order_relaxed), 8000.0);

    if (aux != nullptr)
        aux->clear (n);

    // Nothing downstream may see a NaN or an infinity from the host.
    float inPeak = 0.0f;
    for (int c = 0; c < numChannels; ++c)
    {
        float* x = buffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            x[i] = listen_hub::finiteOrZero (x[i]);
    }
    float* ch0 = buffer.getWritePointer (0);
    // With one channel both pointers name the same samples, so the stream code can treat the input
    // as stereo.
    float* ch1 = numChannels > 1 ? buffer.getWritePointer (1) : ch0;
    for (int i = 0; i < n; ++i)
        inPeak = std::max (inPeak, std::max (std::abs (ch0[i]), std::abs (ch1[i])));
    updateAtomicMax (inputPeak, inPeak);

    const double now = juce::Time::getMillisecondCounterHiRes();
    lastProcessMs.store (now, std::memory_order_relaxed);

    const float micDb = std::clamp (studioTbGainDb.load (std::memory_order_relaxed), -18.0f, 18.0f);
    studioTbGainRamp.setTarget (std::pow (10.0f, micDb / 20.0f));

    const bool mixTalkback = localTalkback || (aux != nullptr && aux->hasOutput());
    // The slot flag still holds the result of the last talkback render or drain, because this
    // block's render comes further down.
    const bool audible = mixTalkback && (remoteTalkbackActive || talkbackSlotsActive.load (std::memory_order_relaxed));
    remoteTalkbackAudible.store (audible, std::memory_order_relaxed);
    if (audible)
        lastRemoteTalkbackMs.store (now, std::memory_order_relaxed);

    // Must follow the store of remoteTalkbackAudible above, which it reads.
    updateTransportAutoOpen();

    const bool live = ! bypassed && ! nonRealtime;
    const bool micEnabled = studioTbEnabled.load (std::memory_order_relaxed);
    bool micOpenInBlock = false;

    if (! live)
    {
        // A single disabled call empties the microphone queue and closes its gate. This block puts
        // nothing into the stream.
        bool open = false;
        renderStudioTalkbackSample (H, false, audible, open);
        streamGainRamp.skip (n);
        transmitting.store (false, std::memory_order_relaxed);
        studioTbMixed.store (false, std::memory_order_relaxed);
        updateAtomicMax (outputPeak, bypassed ? inPeak : 0.0f);
    }
    else
    {
        const bool gateOn = networkGateEnabled.load();
        // With the gate off each live block is written. With it on, capture must be ready and the
        // aux buffers, if passed, must be streaming.
        const bool write = ! gateOn || (networkCaptureReady.load() && (aux == nullptr || aux->streaming));
        const uint64_t epoch = networkEpoch.load();

        const auto region = write ? sendFifo.beginWrite (n) : listen_hub::FloorFifo::WriteRegion {};
        // This can be less than n. The loop still covers all n samples so that the ramps and the
        // microphone reader keep time, and the surplus is dropped.
        const int reserved = region.total();

        if (! micEnabled)
        {
            // The disabled microphone only empties its queue; do that once per block.
            bool open = false;
            renderStudioTalkbackSample (H, false, audible, open);
            // The call above already moved the ramp one step, so a block of 512 needs 511 more.
            studioTbGainRamp.skip (n - 1);
        }
        else
        {
            studioTbFifo.refresh();
        }

        float writtenPeak = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            const float g = streamGainRamp.next();
            float L = g * ch0[i], R = g * ch1[i];
            // The microphone is added after the stream gain and the matrix, so neither of them
            // alters the talkback in the stream.
            applyMonitorMatrix (L, R, monitorMode, L, R);

            if (micEnabled)
            {
                bool open = false;
                const float m = renderStudioTalkbackSample (H, true, audible, open);
                if (open)
                {
                    L += m;
                    R += m;
                    micOpenInBlock = true;
                }
            }

            if (i < reserved)
            {
                // Programme plus microphone can pass full scale: 0.8 + 0.5 gives 1.3 and is sent
                // as 1.0. The peak is taken after this limit.
                L = std::clamp (L, -1.0f, 1.0f);
                R = std::clamp (R, -1.0f, 1.0f);
                writtenPeak = std::max (writtenPeak, std::max (std::abs (L), std::abs (R)));
                float* f = region.frame (i);
                f[0] = L;
                f[1] = R;
            }
        }
        studioTbFifo.commit();

        if (reserved > 0)
        {
            // Publishing comes before the check below. A flush that lands later covers these
            // frames itself, and one that landed earlier has already changed the flag or the
            // epoch.
            sendFifo.finishWrite (reserved);
            // A flush or epoch change that raced with this block discards it.
            if (gateOn && (! networkCaptureReady.load() || networkEpoch.load() != epoch || (aux != nullptr && ! aux->streaming)))
                sendFifo.flush();
        }

        updateAtomicMax (outputPeak, write ? writtenPeak : inPeak);
        transmitting.store (micOpenInBlock, std::memory_order_relaxed);
        studioTbMixed.store (micOpenInBlock, std::memory_order_relaxed);
    }

    // Local mute touches only the host output; the stream keeps its level.
    if (live)
    {
        localMuteRamp.setTarget (localMute ? 0.0f : 1.0f);
        if (localMute || localMuteRamp.isMoving())
        {
            for (int i = 0; i < n; ++i)
            {
                // One ramp value serves all channels of a frame, so the fade doesn't shift the
                // stereo balance.
                const float v = localMuteRamp.next();
                for (int c = 0; c < numChannels; ++c)
                    buffer.getWritePointer (c)[i] *= v;
            }
        }
    }
    else
    {
        localMuteRamp.jumpTo (1.0f);
    }

    bool rendered = false;
    if (mixTalkback && live)
    {
        // An open microphone holds remote talkback down for another 0.38 s. At 48 kHz that is
        // 18240 samples, so with blocks of 512 the duck lets go in the 36th block after the last
        // open one.
        if (micEnabled && micOpenInBlock)
            talkbackDuckHold = (int) std::lround (0.38 * H);
        else
            talkbackDuckHold = std::max (0, talkbackDuckHold - n);
        talkbackDuckRamp.setTarget (talkbackDuckHold > 0 ? duckGain : 1.0f);

        const bool toAux = aux != nullptr && aux->hasOutput();
        // Chooses the slots that renderTalkbackSample will read, so it has to run before the loop.
        beginTalkbackBlock();
        for (int i = 0; i < n; ++i)
        {
            const float tg = talkbackGainRamp.next();
            const float dk = talkbackDuckRamp.next();
            float sl = 0.0f, sr = 0.0f;
            renderTalkbackSample (H, sl, sr, true);
            const float tl = tg * dk * sl, tr = tg * dk * sr;
            if (std::abs (tl) > 0.00001f || std::abs (tr) > 0.00001f)
                rendered = true;

            if (localTalkback)
            {
                if (numChannels == 1)
                {
                    // Averaged because both sides land in one channel: 0.4 and 0.2 add 0.3.
                    ch0[i] += 0.5f * (tl + tr);
                }
                else
                {
                    ch0[i] += tl;
                    ch1[i] += tr;
                }
            }
            if (toAux)
                aux->write (i, tl, tr);
        }
        endTalkbackBlock();
    }
    else
    {
        talkbackDuckHold = 0;
        talkbackDuckRamp.jumpTo (1.0f);
        talkbackGainRamp.skip (n);
        // Speech queued while talkback isn't mixed is thrown away, so it can't play late once
        // mixing resumes.
        drainStaleTalkbackSlots();
    }

    if (aux != nullptr)
        aux->setRendered (live && (rendered || talkbackSlotsActive.load (std::memory_order_relaxed)));
}
