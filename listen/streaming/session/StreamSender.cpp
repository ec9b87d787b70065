/*
 * Lets other threads steer the streaming thread through atomics and short locks, and runs that
 * thread's connection attempts. A change is stored first, then a generation, epoch or dirty flag
 * is raised, and notify wakes the thread to act on it. The generation ends connection attempts
 * made for an older configuration, while the epoch separates queued audio of one session from the
 * next. Connecting goes through relay discovery, which may replace the configured relay with a
 * fallback and publishes its choice as telemetry text.
 */
#include "StreamSender.h"

#include <RelayUrl.h>

#include <algorithm>
#include <cmath>

// Gains closer than 0.01 count as equal, so tiny slider movements do not send the state again. The
// stored snapshot stays as it was on an equal result, so small steps add up: with 0.500 stored,
// 0.506 is ignored and 0.512 is a change.
bool PublisherStateSnapshot::operator== (const PublisherStateSnapshot& o) const
{
    return quality == o.quality && monitorMode == o.monitorMode && std::fabs (streamGain - o.streamGain) < 0.01f
           && targetBuffer == o.targetBuffer && localMute == o.localMute && bypass == o.bypass
           && localTalkback == o.localTalkback && talkbackDim == o.talkbackDim
           && std::fabs (talkbackGain - o.talkbackGain) < 0.01f && allowRemoteControl == o.allowRemoteControl
           && allowTalkback == o.allowTalkback && allowDawVideo == o.allowDawVideo
           && allowCameraVideo == o.allowCameraVideo && e2ee == o.e2ee && watermark == o.watermark
           && maxListeners == o.maxListeners;
}

// The state base receives this object as its host before the members below it exist, so its
// constructor may only keep the reference and must not call it.
StreamSender::StreamSender (ListenProcessor& p, const RelayEndpoints& e)
    : juce::Thread ("TovelListenStreamThread"),
      StreamSessionState (static_cast<StreamSessionHost&> (*this), p),
      processor (p),
      publisherId (juce::Uuid().toDashedString().toStdString()),
      endpoints (e)
{
    config.relayUrl = endpoints.cloudRelayUrl();
    videoStreamer = std::make_unique<MacVideoStreamer>();
    processor.setNetworkGateEnabled (true);
    // The number matches the initial value of sessionEpoch, so hub and session start in the same
    // epoch.
    processor.flushSendBufferForEpoch (1);
    // Comes last, because the thread may read the relay address and the video streamer as soon as
    // it runs.
    startThread (juce::Thread::Priority::normal);
}

StreamSender::~StreamSender()
{
    videoStreamer->setActiveTracks (0);
    // Clearing the flag and signalling exit both make stillWanted false, so a connection attempt
    // in progress is told to cancel before stopThread waits up to 4000 ms.
    streaming.store (false);
    beginNewSessionEpoch();
    signalThreadShouldExit();
    notify();
    stopThread (4000);
}

uint64_t StreamSender::beginNewSessionEpoch()
{
    // fetch_add returns the old value, hence the + 1: from epoch 1 the counter goes to 2, and the
    // hub is flushed for 2 as well.
    const uint64_t epoch = sessionEpoch.fetch_add (1) + 1;
    processor.flushSendBufferForEpoch (epoch);
    return epoch;
}

void StreamSender::startStreaming()
{
    // A new start is a new try for the room, so the mark left by holdForRoomConflict goes first.
    roomConflict.store (false);
    streaming.store (true);
    notify();
}

void StreamSender::stopStreaming()
{
    streaming.store (false);
    beginNewSessionEpoch();
    clearOutgoingComments();
    notify();
}

// An equal configuration returns early and leaves the generation alone, so repeating the same
// settings does not interrupt a connection attempt.
void StreamSender::setConfig (const StreamConfig& next)
{
    bool relayChanged = false, sessionChanged = false;
    {
        const juce::ScopedLock sl (configLock);
        if (next == config)
            return;
        relayChanged = next.relayUrl != config.relayUrl;
        // Only another role, relay or room makes a new session with empty buffers. Other changes,
        // such as the listener limit, still raise the generation below but keep the received
        // state.
        sessionChanged = next.role != config.role || relayChanged || next.roomId != config.roomId;
        config = next;
    }
    if (relayChanged)
        clearPublicUrl();
    if (sessionChanged)
    {
        roomConflict.store (false);
        beginNewSessionEpoch();
        processor.resetReceiveBuffer();
        processor.resetTalkbackBuffer();
        resetReceiveTelemetry();
    }
    // Raised after the configuration is stored, so a thread that sees the new number also reads
    // the new settings.
    configGeneration.fetch_add (1);
    notify();
}

StreamConfig StreamSender::getConfig() const
{
    const juce::ScopedLock sl (configLock);
    return config;
}

void StreamSender::setStreamParameters (int q, int target) noexcept
{
    // Out-of-range values are pulled to the nearest limit: quality 7 becomes 3 and a 20 ms target
    // becomes 60 ms.
    qualityCode.store (std::clamp (q, 0, 3), std::memory_order_relaxed);
    targetBufferMs.store (std::clamp (target, 60, 2000), std::memory_order_relaxed);
}

void StreamSender::updatePlayhead (uint32_t ms, bool isPlaying, int bar, int beat, bool hasBarBeat) noexcept
{
    playheadMs.store (ms, std::memory_order_relaxed);
    playing.store (isPlaying, std::memory_order_relaxed);
    hostBar.store (bar, std::memory_order_relaxed);
    hostBeat.store (beat, std::memory_order_relaxed);
    // Bars and beats count from 1, so a host that reports 0 or less is treated as having no
    // position.
    barBeatValid.store (hasBarBeat && bar > 0 && beat > 0, std::memory_order_relaxed);
}

std::string StreamSender::formatBarBeat (int bar, int beat)
{
    if (bar > 0 && beat > 0)
        return std::to_string (bar) + "|" + std::to_string (beat);
    return {};
}

uint32_t StreamSender::allowedVideoMask() const
{
    // Bit 0 is the DAW window and 30 is 2 + 4 + 8 + 16, the four camera bits; with both allowed
    // the mask is 31.
    return (allowDawVideo.load() ? 1u : 0u) | (allowCameraVideo.load() ? 30u : 0u);
}

void StreamSender::setVideoPermissions (bool daw, bool camera)
{
    const bool oldDaw = allowDawVideo.exchange (daw);
    const bool oldCamera = allowCameraVideo.exchange (camera);
    if (oldDaw == daw && oldCamera == camera)
        return;
    if (videoStreamer != nullptr)
        videoStreamer->setActiveTracks ((uint32_t) sessionVideoMask.load() & allowedVideoMask());
    videoSourcesDirty.store (true);
    pluginStateDirty.store (true);
    notify();
}

void StreamSender::setPublisherState (const PublisherStateSnapshot& s)
{
    // The permissions take effect before the snapshot is compared, so message handlers on the
    // streaming thread use them even when the function returns early below.
    allowTalkback.store (s.allowTalkback);
    const bool oldDaw = allowDawVideo.exchange (s.allowDawVideo);
    const bool oldCamera = allowCameraVideo.exchange (s.allowCameraVideo);
    if (oldDaw != s.allowDawVideo || oldCamera != s.allowCameraVideo)
    {
        if (videoStreamer != nullptr)
            videoStreamer->setActiveTracks ((uint32_t) sessionVideoMask.load() & allowedVideoMask());
        videoSourcesDirty.store (true);
    }
    {
        const juce::ScopedLock sl (publisherStateLock);
        if (s == publisherSnapshot)
            return;
        publisherSnapshot = s;
    }
    pluginStateDirty.store (true);
    notify();
}

PublisherStateSnapshot StreamSender::getPublisherState() const
{
    const juce::ScopedLock sl (publisherStateLock);
    return publisherSnapshot;
}

void StreamSender::setOnControlCallback (std::function<void()> callback)
{
    std::function<void()> old;
    const juce::ScopedLock sl (controlLock);
    old = std::move (onControl);
    onControl = std::move (callback);
    old = nullptr; // the old one goes while the lock is held, so no caller still uses it
}

std::vector<RemoteControlCommand> StreamSender::popControlCommands()
{
    const juce::ScopedLock sl (controlLock);
    // Moves the commands out oldest first, and the queue is emptied under the same lock, so no
    // command is delivered twice.
    std::vector<RemoteControlCommand> out (std::make_move_iterator (controlQueue.begin()),
                                           std::make_move_iterator (controlQueue.end()));
    controlQueue.clear();
    return out;
}

void StreamSender::queueControlCommand (RemoteControlCommand command)
{
    std::function<void()> callback;
    {
        const juce::ScopedLock sl (controlLock);
        while (controlQueue.size() >= maxQueuedControls)
            controlQueue.pop_front();
        controlQueue.push_back (std::move (command));
        callback = onControl;
    }
    if (callback)
        callback();
}

bool StreamSender::parseConnectionInput (const std::string& input, std::string& relayUrl, std::string& roomId,
                                         std::string& roomKey)
{
    // For callers that do not need the encryption flag found in the input.
    bool ignored = false;
    return relay_url::parseConnectionInputEx (input, relayUrl, roomId, roomKey, ignored);
}

bool StreamSender::parseConnectionInputEx (const std::string& input, std::string& relayUrl, std::string& roomId,
                                           std::string& roomKey, bool& e2ee)
{
    return relay_url::parseConnectionInputEx (input, relayUrl, roomId, roomKey, e2ee);
}

// An attempt stays valid while the thread runs, streaming is on and the configuration is the one
// it started with.
bool StreamSender::stillWanted (int generation) const
{
    return ! threadShouldExit() && streaming.load() && configGeneration.load() == generation;
}

// Called twice at most per attempt: before connecting, where an empty LAN address keeps the old
// one, and for a fallback, where it clears it. The talkback capability is taken from the plan only
// in the first case.
void StreamSender::publishPlan (const ConnectionPlan& plan, bool emptyTextsToo)
{
    setRelayTexts (plan.effectiveRelayUrl, plan.lanUrl, plan.publicUrl, plan.relayNotice, emptyTextsToo);
    if (! emptyTextsToo)
        relaySupportsTalkback.store (plan.talkbackCapable);
}

RelayTelemetry StreamSender::getRelayTelemetry() const
{
    const auto t = getTelemetry();
    return { t.effectiveRelayUrl, t.lanUrl, t.publicUrl, t.relayNotice, t.relaySupportsTalkback };
}

void StreamSender::holdForRoomConflict()
{
    // The conflict is marked before streaming goes off, so a reader that sees the stream stopped
    // can already find the reason.
    roomConflict.store (true);
    streaming.store (false);
}

StreamSessionHost::HostPosition StreamSender::getHostPosition() const
{
    HostPosition p;
    p.playheadMs = playheadMs.load (std::memory_order_relaxed);
    p.playing = playing.load (std::memory_order_relaxed);
    p.bar = hostBar.load (std::memory_order_relaxed);
    p.beat = hostBeat.load (std::memory_order_relaxed);
    p.barBeatValid = barBeatValid.load (std::memory_order_relaxed);
    return p;
}

bool StreamSender::isManagedRelayHost (const std::string& host) const
{
    // The discovery object wants a mutable launcher, hence the cast; here it only answers two
    // questions about the host name and gets no cancel function.
    RelayDiscovery discovery (endpoints, const_cast<LocalRelayLauncher&> (localRelay), {});
    return discovery.isLanPreset (host) || discovery.isTunnelHost (host);
}

bool StreamSender::connectThroughDiscovery (WebSocketConnection& connection, ConnectionPlan& plan, int generation,
                                            std::string& error)
{
    const std::string configuredRelay = getConfig().relayUrl;
    RelayDiscovery discovery (endpoints, localRelay, [this, generation] { return stillWanted (generation); });

    // The exchange uses up the mark that handleStats sets for an outdated relay, so one report
    // influences one attempt.
    discovery.prepare (plan, configuredRelay, relayTooOld.exchange (false));
    publishPlan (plan, false);

    const auto cancelled = [this, generation] { return ! stillWanted (generation); };
    if (connection.connect (plan.roomTarget, plan.requestTarget, error, 8000, cancelled))
        return true;

    // Kept apart from error, so when the fallbacks fail too, the caller still gets the reason the
    // chosen relay failed.
    std::string fallbackError;
    const bool ok = discovery.fallbackAfterFailedConnect (
        plan, configuredRelay,
        [&] (const ParsedWsUrl& url, const std::string& target, int timeoutMs) {
            return connection.connect (url, target, fallbackError, timeoutMs, cancelled);
        },
        [this] (const ConnectionPlan& p) { publishPlan (p, true); });
    if (ok)
        error.clear();
    return ok;
}
