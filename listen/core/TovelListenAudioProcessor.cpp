/*
 * Connects the host to the hub and its sender: audio, side-chain, transport and parameters go in
 * with each block, and the hub's output and the remote talkback come back. streamRole picks the
 * path, 0 for broadcasting and 1 for listening to a room. The audio thread reads its settings
 * through atomics, while parameter changes and remote controls are handed to the message thread,
 * which publishes a state snapshot to the sender. Calls posted there carry a shared alive flag
 * that the destructor clears first. A registry of room hashes lets a listener notice that another
 * instance broadcasts its own room, and mute itself.
 */
#include "TovelListenAudioProcessor.h"

#include "ListenLoopGuard.h"

#include <TovelUiPreferences.h>

#include <openssl/rand.h>

#include <cmath>

namespace {

// Ceiling on the main channels handed to hub.process; the supported layouts have at most two.
constexpr int maxHandedChannels = 16;

const char* const roomCodeAlphabet = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
// Exactly 56 characters. The modulus and the limit of 224 in generateRoomPassword both depend on
// this length, so all three have to change together.
const char* const roomPasswordAlphabet = "23456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz";

bool isMonoOrStereoOrOff (const juce::AudioChannelSet& set)
{
    return set.isDisabled() || set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
}

} // namespace

// The order fixes the indices used in processing: input bus 1 is the side-chain and output bus 1
// the remote talkback. Both start disabled, so their channel counts are checked before use.
juce::AudioProcessor::BusesProperties TovelListenAudioProcessor::busLayout()
{
    return BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
        .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false)
        .withOutput ("Remote TB Out", juce::AudioChannelSet::stereo(), false);
}

// The scratch buffers get a length here already, because processAudio takes its slice size from
// them and returns early if one is empty.
TovelListenAudioProcessor::TovelListenAudioProcessor()
    : tovel::ProcessorBase (busLayout()),
      parameters (*this, &undoManager, "Parameters", Params::createParameterLayout()),
      registrySlot (listen_loop_guard::claimSlot()),
      sender (hub),
      talkbackCapturer (hub),
      sidechainMono (2048, 0.0f),
      remoteTbLeft (2048, 0.0f),
      remoteTbRight (2048, 0.0f)
{
    undoManager.beginNewTransaction();
    qualityParam = parameters.getRawParameterValue (Params::IDs::quality);
    monitorModeParam = parameters.getRawParameterValue (Params::IDs::monitorMode);
    streamGainParam = parameters.getRawParameterValue (Params::IDs::streamGain);
    targetBufferParam = parameters.getRawParameterValue (Params::IDs::targetBuffer);
    localMuteParam = parameters.getRawParameterValue (Params::IDs::localMute);
    bypassParam = parameters.getRawParameterValue (Params::IDs::bypass);
    themeParam = parameters.getRawParameterValue (Params::IDs::theme);

    parameters.state.setProperty ("listenStateVersion", 1, nullptr);

    StreamConfig config;
    // The standalone starts as a listener, the plugin as a broadcaster.
    config.role = isStandalone() ? 1 : 0;
    config.relayUrl = RelayEndpoints {}.cloudRelayUrl();
    config.roomId = generateRoomCode().toStdString();
    streamRole = config.role;
    sender.setConfig (config);

    {
        tovel::shell::TovelUiPreferences prefs ("Tovel Listen");
        auto* defaults = new juce::DynamicObject();
        defaults->setProperty ("pttKey", "Ctrl+KeyQ");
        defaults->setProperty ("globalPttEnabled", true);
        const auto loaded = prefs.load (juce::var (defaults));
        if (auto* o = loaded.getDynamicObject())
        {
            const auto key = o->getProperty ("pttKey").toString().trim();
            // An empty or unparsable saved key is ignored and hotkeySpec keeps its initial value.
            if (key.isNotEmpty() && GlobalHotkeyManager::parseSpec (key).valid)
                hotkeySpec = key.substring (0, 40);
            if (o->hasProperty ("globalPttEnabled"))
                hotkeyEnabled = (bool) o->getProperty ("globalPttEnabled");
        }
    }

    // Has to follow setConfig, since the room it hashes is read back from the sender's config.
    syncBroadcastRegistration();
    syncConfigToState();

    for (const auto* id : { Params::IDs::quality, Params::IDs::monitorMode, Params::IDs::streamGain,
                            Params::IDs::targetBuffer, Params::IDs::localMute, Params::IDs::bypass })
        parameters.addParameterListener (id, this);

    // The flag is captured by value as a shared pointer, so it can still be read after the
    // processor is gone.
    hotkeyManager.setCallback ([this, alive = aliveFlag] (bool pressed) {
        if (alive->load())
            onHotkey (pressed);
    });
    hotkeyManager.setPreferred (streamRole.load() == 0);
    hotkeyManager.configure (hotkeySpec, hotkeyEnabled);

    // Only hands the work to the message thread. The flag is tested when the posted call runs, not
    // when it is queued, because the processor may be destroyed in between.
    sender.setOnControlCallback ([this, alive = aliveFlag] {
        if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
            return;
        juce::MessageManager::callAsync ([this, alive] {
            if (alive->load())
                processPendingRemoteControls();
        });
    });

    publishCurrentStateSnapshot();
    baselineState = parameters.copyState();
}

TovelListenAudioProcessor::~TovelListenAudioProcessor()
{
    // Cleared before anything else, so that calls still waiting on the message thread do nothing
    // when their turn comes.
    aliveFlag->store (false);
    hotkeyManager.setCallback ({});
    hotkeyManager.configure ({}, false);
    sender.setOnControlCallback ({});
    cancelPendingUpdate();
    for (const auto* id : { Params::IDs::quality, Params::IDs::monitorMode, Params::IDs::streamGain,
                            Params::IDs::targetBuffer, Params::IDs::localMute, Params::IDs::bypass })
        parameters.removeParameterListener (id, this);
    // The registry slot is given up only after streaming has stopped, so other instances can
    // detect the broadcast until then.
    sender.stopStreaming();
    listen_loop_guard::releaseSlot (registrySlot);
}

// Either push-to-talk source holds the talkback open: releasing the hotkey while webPtt is set
// leaves active true. The lock covers only the flags and is released before the runtime sync is
// called.
void TovelListenAudioProcessor::onHotkey (bool pressed)
{
    {
        const juce::ScopedLock sl (studioTalkbackLock);
        studioTalkback.globalPtt = pressed;
        studioTalkback.active = studioTalkback.webPtt || pressed;
    }
    syncStudioTalkbackRuntime();
}

//==============================================================================
void TovelListenAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // A zero, negative, NaN or infinite rate is replaced before it reaches the hub.
    if (! (std::isfinite (sampleRate) && sampleRate > 0.0))
        sampleRate = 48000.0;
    hub.prepare (sampleRate, samplesPerBlock);
    // Twice the announced block, but at least 2048: 512 samples give 2048, 4096 give 8192. A host
    // block larger than this is still handled, because processAudio works in slices of this size.
    const auto size = (size_t) std::max (2048, 2 * std::max (0, samplesPerBlock));
    for (auto* v : { &sidechainMono, &remoteTbLeft, &remoteTbRight })
        v->assign (size, 0.0f);
    setLatencySamples (0);
}

void TovelListenAudioProcessor::releaseResources() { hub.reset(); }

void TovelListenAudioProcessor::reset() { hub.reset(); }

void TovelListenAudioProcessor::setStandaloneAudioBridge (StandaloneAudioBridge bridge)
{
    tovel::setStandaloneAudioBridge (std::move (bridge));
}

juce::var TovelListenAudioProcessor::getStandaloneAudioState() { return tovel::getStandaloneAudioState(); }

juce::var TovelListenAudioProcessor::applyStandaloneAudioConfig (const juce::var& config)
{
    return tovel::applyStandaloneAudioConfig (config);
}

void TovelListenAudioProcessor::playStandaloneTestSound() { tovel::playStandaloneTestSound(); }

void TovelListenAudioProcessor::openStandaloneAudioSettings() { tovel::openStandaloneAudioSettings(); }

// Received audio and talkback do not depend on the input, so the host is told that output may
// continue without end after its input stops.
double TovelListenAudioProcessor::getTailLengthSeconds() const { return std::numeric_limits<double>::infinity(); }

juce::AudioProcessorParameter* TovelListenAudioProcessor::getBypassParameter() const
{
    return parameters.getParameter (Params::IDs::bypass);
}

// The main pair may be mono to mono, stereo to stereo or mono to stereo; stereo to mono and a
// disabled main bus are refused. The extra buses may be mono, stereo or off.
bool TovelListenAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();
    if (! ((in == mono && out == mono) || (in == stereo && out == stereo) || (in == mono && out == stereo)))
        return false;
    for (int i = 1; i < layouts.inputBuses.size(); ++i)
        if (! isMonoOrStereoOrOff (layouts.inputBuses.getReference (i)))
            return false;
    for (int i = 1; i < layouts.outputBuses.size(); ++i)
        if (! isMonoOrStereoOrOff (layouts.outputBuses.getReference (i)))
            return false;
    return true;
}

//==============================================================================
void TovelListenAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const bool bypassed = bypassParam != nullptr && bypassParam->load (std::memory_order_relaxed) >= 0.5f;
    processAudio (buffer, bypassed);
}

// Takes the same route as normal processing with bypass forced on, so the hub and the sender's
// transport data are still updated.
void TovelListenAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processAudio (buffer, true);
}

// Prefers the host's own bar count and otherwise derives the bar from the quarter-note position,
// assuming one time signature since the start. Beats count in units of the denominator, and bar
// and beat are both 1-based.
TovelListenAudioProcessor::BarBeat TovelListenAudioProcessor::computeBarBeat (
    const juce::AudioPlayHead::PositionInfo& position, int num, int den, bool aax)
{
    BarBeat r;
    const auto ppq = position.getPpqPosition();
    if (const auto barCount = position.getBarCount())
    {
        const auto b = *barCount;
        // Keeps the conversion to int and the added 1 within range.
        if (b < -99999999 || b > 99999999)
            return r;
        r.bar = aax ? (int) b : (int) b + 1;
        r.beat = 1;
        const auto lastBar = position.getPpqPositionOfLastBarStart();
        if (ppq && lastBar && std::isfinite (*ppq) && std::isfinite (*lastBar))
        {
            // Turns quarter notes into beats: in 6/8 the scale is 2, so 1.5 quarters after the bar
            // start is 3 eighths, which is beat 4. The 1e-6 stops a position just under a whole
            // beat from rounding down to the previous one.
            const double scale = den > 0 ? den / 4.0 : 1.0;
            const auto p = std::floor (scale * (*ppq - *lastBar) + 1e-6);
            r.beat = (int) std::max (0.0, std::min (p, 1.0e9)) + 1;
        }
        // Bars before the first, as in a pre-roll, are returned but not marked valid.
        r.valid = r.bar > 0;
        return r;
    }
    if (ppq && std::isfinite (*ppq))
    {
        if (*ppq < 0.0 || num <= 0 || den <= 0)
            return r;
        // Length of a bar in quarter notes. In 6/8 it is 3, so position 7.0 lies in bar 3 (index
        // 2), one quarter past its start, which is beat 3.
        const double q = 4.0 / den * num;
        const auto i = std::floor (*ppq / q + 1e-6);
        if (i > 1.0e9)
            return r;
        r.bar = (int) i + 1;
        const auto p = std::floor (den / 4.0 * (*ppq - i * q) + 1e-6);
        r.beat = p < 0.0 ? 1 : (int) std::min ((double) num, p + 1.0);
        r.valid = true;
    }
    return r;
}

// Silences m samples from s on in every output bus but the main one.
void TovelListenAudioProcessor::clearAuxOutputs (juce::AudioBuffer<float>& buffer, int s, int m) noexcept
{
    for (int bus = 1; bus < getBusCount (false); ++bus)
    {
        auto view = getBusBuffer (buffer, false, bus);
        for (int c = 0; c < view.getNumChannels(); ++c)
            view.clear (c, s, m);
    }
}

// Mixes one slice of the side-chain to mono, records its peak and, in mode 3, feeds it to the
// studio talkback. Needs m no larger than sidechainMono, which the slice size k ensures.
void TovelListenAudioProcessor::sideChainStep (juce::AudioBuffer<float>& buffer, int s, int m, int n,
                                               bool nonRealtime, bool bypassed, double rate) noexcept
{
    if (streamRole.load (std::memory_order_relaxed) == 0 && getBusCount (true) > 1 && rate > 0.0)
    {
        auto side = getBusBuffer (buffer, true, 1);
        if (side.getNumChannels() > 0 && s < n && ! nonRealtime && ! bypassed)
        {
            const int count = std::min (n - s, m);
            const float* l = side.getReadPointer (0, s);
            const float* r = side.getNumChannels() > 1 ? side.getReadPointer (1, s) : nullptr;
            float peak = 0.0f;
            for (int i = 0; i < count; ++i)
            {
                // Bad samples must not reach the peak or the FIFO: a non-finite left sample
                // becomes 0, a non-finite right one takes the left value.
                const float a = std::isfinite (l[i]) ? l[i] : 0.0f;
                float v = a;
                if (r != nullptr)
                    v = (a + (std::isfinite (r[i]) ? r[i] : a)) * 0.5f;
                sidechainMono[(size_t) i] = v;
                peak = std::max (peak, std::abs (v));
            }
            // The peak is recorded whatever the talkback mode, so the level is known even when the
            // side-chain is not the chosen source.
            ListenProcessor::updateAtomicMax (hub.sidechainPeak, peak);
            if (runtimeStudioTbMode.load (std::memory_order_relaxed) == 3)
                hub.pushStudioTalkbackMono (sidechainMono.data(), count, rate);
        }
    }
    // Must come after the side-chain has been read: input and output buses can share channels of
    // the same buffer, and clearing first would wipe the input. For the same reason only the
    // current slice is cleared.
    clearAuxOutputs (buffer, s, m);
}

// Fills the outputs that have no input, reads parameters and transport once for the block, then
// runs the hub slice by slice on the path for the current role.
void TovelListenAudioProcessor::processAudio (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    auto mainOut = getBusBuffer (buffer, false, 0);
    const int inCh = getChannelCountOfBus (true, 0);
    const int outCh = std::min (mainOut.getNumChannels(), maxHandedChannels);
    for (int c = inCh; c < outCh; ++c)
    {
        // A mono input on a stereo output is copied to the right; other channels without an input
        // are cleared, since they may hold leftover data.
        if (inCh == 1 && c == 1)
            mainOut.copyFrom (1, 0, mainOut, 0, 0, n);
        else
            mainOut.clear (c, 0, n);
    }

    const double rate = getSampleRate();
    // Without a usable rate or main output the hub is skipped, but the extra outputs still have to
    // be silenced.
    if (rate <= 0.0 || outCh < 1 || n < 1)
    {
        if (n > 0)
            clearAuxOutputs (buffer, 0, n);
        return;
    }

    // The shortest scratch buffer sets the slice length, so no slice can overrun any of the three.
    const int k = (int) std::min ({ sidechainMono.size(), remoteTbLeft.size(), remoteTbRight.size() });
    if (k < 1)
        return;

    const int q = qualityParam != nullptr ? (int) std::lround (qualityParam->load (std::memory_order_relaxed)) : 0;
    // The parameter's order differs from the sender's codes: 0 becomes 3, 1 stays 1, and 2 or more
    // becomes 2.
    const int qualityCode = q <= 0 ? 3 : (q == 1 ? 1 : 2);
    const float gainDb = streamGainParam != nullptr ? streamGainParam->load (std::memory_order_relaxed) : 0.0f;
    const int targetMs = targetBufferParam != nullptr
                             ? juce::jlimit (60, 2000, (int) std::lround (targetBufferParam->load (std::memory_order_relaxed)))
                             : 140;
    const bool localMute = localMuteParam != nullptr && localMuteParam->load (std::memory_order_relaxed) >= 0.5f;

    uint32_t playheadMs = 0;
    bool playing = false;
    BarBeat bb;
    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            // A missing or implausible tempo leaves the last good value in place.
            if (const auto bpm = position->getBpm(); bpm && std::isfinite (*bpm) && *bpm >= 20.0 && *bpm <= 360.0)
                hostBpm.store (*bpm, std::memory_order_relaxed);
            // Stored before computeBarBeat runs, so a host that leaves out the signature in some
            // blocks gets the last one it reported.
            if (const auto sig = position->getTimeSignature(); sig && sig->numerator > 0 && sig->denominator > 0)
            {
                hostTimeSigNumerator.store (sig->numerator, std::memory_order_relaxed);
                hostTimeSigDenominator.store (sig->denominator, std::memory_order_relaxed);
            }
            // An unknown or negative time leaves the playhead at 0.
            if (const auto secs = position->getTimeInSeconds(); secs && std::isfinite (*secs) && *secs > 0.0)
                playheadMs = (uint32_t) std::llround (1000.0 * *secs);
            playing = position->getIsPlaying() || position->getIsRecording();
            bb = computeBarBeat (*position, hostTimeSigNumerator.load (std::memory_order_relaxed),
                                 hostTimeSigDenominator.load (std::memory_order_relaxed), wrapperType == wrapperType_AAX);
        }
    }

    hub.setHostTransportRunning (playing);
    sender.setStreamParameters (qualityCode, targetMs);
    sender.updatePlayhead (playheadMs, playing, bb.bar, bb.beat, bb.valid);
    hub.setReceiveTargetBufferMs (targetMs);
    const bool streaming = sender.isStreaming();
    const bool nonRealtime = isNonRealtime();
    const bool localTalkback = rtLocalTalkback.load (std::memory_order_relaxed);
    const float talkbackGain = rtTalkbackGainDb.load (std::memory_order_relaxed);
    const bool remoteTalker = sender.talkbackActive.load (std::memory_order_relaxed);
    float* const* channels = mainOut.getArrayOfWritePointers();

    if (streamRole.load (std::memory_order_relaxed) == 1)
    {
        // The standalone's own input is dropped before the hub sees the buffer.
        if (isStandalone())
            for (int c = 0; c < outCh; ++c)
                mainOut.clear (c, 0, n);

        bool mute = localMute;
        const auto own = ownRoomHash.load (std::memory_order_relaxed);
        // A slot that is not broadcasting carries hash 0, so an own hash of 0 must not count as a
        // match.
        if (own != 0 && listen_loop_guard::isBroadcastElsewhere (own, registrySlot))
        {
            // When the loop is allowed only the local mute applies; otherwise the output is muted
            // and sameProcessLoop reports why.
            const bool allow = allowSameMachineLoop.load (std::memory_order_relaxed);
            sameProcessLoop.store (! allow, std::memory_order_relaxed);
            mute = allow ? localMute : true;
        }
        else
        {
            sameProcessLoop.store (false, std::memory_order_relaxed);
        }

        for (int s = 0; s < n; s += k)
        {
            const int m = std::min (n - s, k);
            sideChainStep (buffer, s, m, n, nonRealtime, bypassed, rate);
            // A view onto the host's memory at offset s, so the hub works in place and nothing is
            // copied.
            juce::AudioBuffer<float> view (channels, outCh, s, m);
            hub.process (view, 0, gainDb, mute, bypassed, nonRealtime, true, streaming, false, localTalkback, false,
                         remoteTalker, talkbackGain, nullptr);
        }
        return;
    }

    sameProcessLoop.store (false, std::memory_order_relaxed);
    // A broadcasting standalone is muted locally whatever the parameter says.
    const bool mute = localMute || isStandalone();
    for (int s = 0; s < n; s += k)
    {
        const int m = std::min (n - s, k);
        sideChainStep (buffer, s, m, n, nonRealtime, bypassed, rate);
        bool talkbackRendered = false;
        // Each slice writes the talkback buffers from index 0 again, so they have to be passed on
        // before the next slice. The hub sets talkbackRendered through the pointer.
        const AuxRoutingBuffers aux { streaming, remoteTbLeft.data(), remoteTbRight.data(), &talkbackRendered };
        juce::AudioBuffer<float> view (channels, outCh, s, m);
        hub.process (view, 0, gainDb, mute, bypassed, nonRealtime, false, streaming, false, localTalkback, false,
                     remoteTalker, talkbackGain, &aux);
        // sideChainStep has already cleared the extra outputs for this slice, so they stay silent
        // here.
        if (nonRealtime || bypassed)
            continue;
        if (getBusCount (false) > 1)
        {
            auto tb = getBusBuffer (buffer, false, 1);
            // A mono bus gets the average of both sides: 0.5 and 0.3 give 0.4.
            if (tb.getNumChannels() == 1)
            {
                auto* d = tb.getWritePointer (0, s);
                for (int i = 0; i < m; ++i)
                    d[i] = (remoteTbLeft[(size_t) i] + remoteTbRight[(size_t) i]) * 0.5f;
            }
            else if (tb.getNumChannels() >= 2)
            {
                tb.copyFrom (0, s, remoteTbLeft.data(), m);
                tb.copyFrom (1, s, remoteTbRight.data(), m);
            }
        }
        if (talkbackRendered)
            outputRouter.pushRemoteTalkback (remoteTbLeft.data(), remoteTbRight.data(), m, rate);
    }
}

//==============================================================================
void TovelListenAudioProcessor::parameterChanged (const juce::String&, float)
{
    // Can be called from the audio thread, so the work is deferred. Several changes in quick
    // succession merge into one update.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        triggerAsyncUpdate();
}

void TovelListenAudioProcessor::handleAsyncUpdate()
{
    // Runs before the snapshot, so that whatever the remote controls change is already included in
    // it.
    processPendingRemoteControls();
    publishCurrentStateSnapshot();
}

// Gathers parameters, talkback options and security settings into one state for the sender.
// Quality and target buffer are rounded and limited to their ranges, and a missing parameter falls
// back to a default such as 140 ms.
void TovelListenAudioProcessor::publishCurrentStateSnapshot()
{
    auto read = [] (std::atomic<float>* p, float fallback) { return p != nullptr ? p->load() : fallback; };
    PublisherStateSnapshot s;
    s.quality = juce::jlimit (0, 2, (int) std::lround (read (qualityParam, 0.0f)));
    s.monitorMode = 0;
    s.streamGain = read (streamGainParam, 0.0f);
    s.targetBuffer = juce::jlimit (60, 2000, (int) std::lround (read (targetBufferParam, 140.0f)));
    s.localMute = read (localMuteParam, 0.0f) >= 0.5f;
    s.bypass = read (bypassParam, 0.0f) >= 0.5f;
    s.localTalkback = talkbackOptions.localTalkback;
    s.talkbackDim = talkbackOptions.talkbackDim;
    s.talkbackGain = talkbackOptions.talkbackGainDb;
    s.allowRemoteControl = talkbackOptions.allowRemoteControl;
    s.allowTalkback = talkbackOptions.allowTalkback;
    s.allowDawVideo = talkbackOptions.allowDawVideo;
    s.allowCameraVideo = talkbackOptions.allowCameraVideo;
    s.e2ee = security.e2ee;
    s.watermark = security.watermark;
    s.maxListeners = security.maxListeners;
    sender.setVideoPermissions (s.allowDawVideo, s.allowCameraVideo);
    sender.setPublisherState (s);
}

// Works from the role, room and streaming state at the moment of the call, so it has to be called
// again after any of them changes.
void TovelListenAudioProcessor::syncBroadcastRegistration()
{
    const auto config = sender.getConfig();
    const auto room = juce::String (config.roomId);
    const auto hash = listen_loop_guard::roomHash (room);
    // Stored even without a registry slot, because the listening path compares this hash with the
    // other instances.
    ownRoomHash.store (hash);
    if (registrySlot < 0)
        return;
    // Room names shorter than three characters after trimming are not registered; the slot then
    // gets 0, as it does for a listener or a stopped stream.
    const bool broadcasting = streamRole.load() == 0 && sender.isStreaming() && room.trim().length() >= 3;
    listen_loop_guard::setSlotHash (registrySlot, broadcasting ? hash : 0);
}

void TovelListenAudioProcessor::markHostStateDirty()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr)
        return;
    // The host is notified directly when already on the message thread; from elsewhere the call is
    // posted there, guarded by the alive flag.
    if (mm->isThisTheMessageThread())
    {
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
        return;
    }
    juce::MessageManager::callAsync ([this, alive = aliveFlag] {
        if (alive->load())
            updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
    });
}

void TovelListenAudioProcessor::notifyNonParameterStateChanged()
{
    syncConfigToState();
    markHostStateDirty();
}

// Sends the host each parameter's current value again without changing it. The gesture calls must
// stay paired around the value, as hosts use them to group an edit.
void TovelListenAudioProcessor::notifyHostAllParameters()
{
    for (auto* p : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
        {
            ranged->beginChangeGesture();
            ranged->setValueNotifyingHost (ranged->getValue());
            ranged->endChangeGesture();
        }
}

juce::String TovelListenAudioProcessor::generateRoomCode()
{
    juce::String code ("KX-");
    auto& random = juce::Random::getSystemRandom();
    // Six draws from 32 characters give 32^6, about 1.07 billion, codes after the fixed prefix.
    for (int i = 0; i < 6; ++i)
        code += juce::String::charToString ((juce::juce_wchar) roomCodeAlphabet[random.nextInt (32)]);
    return code;
}

juce::String TovelListenAudioProcessor::generateRoomPassword()
{
    // The password is the end-to-end secret: drawn from the system's cryptographic source,
    // and bytes at or above 224 (4 * 56) are drawn again so every character is equally likely.
    juce::String password;
    // On average 14 of 16 bytes fall below 224, so one round usually yields all 8 characters. The
    // limit of 64 keeps a failing random source from looping forever.
    for (int attempt = 0; attempt < 64 && password.length() < 8; ++attempt)
    {
        unsigned char bytes[16];
        if (RAND_bytes (bytes, (int) sizeof (bytes)) != 1)
            continue;
        for (auto b : bytes)
            if (b < 224 && password.length() < 8)
                password += juce::String::charToString ((juce::juce_wchar) roomPasswordAlphabet[b % 56]);
    }
    // Callers have to expect an empty string when the random source keeps failing.
    return password.length() == 8 ? password : juce::String(); // no source: no weak password either
}
