// The streaming session of one Listen processor. Its one thread ("TovelListenStreamThread")
// does all network work; the message and audio threads only store values here and wake it.
// This file holds the session object, its configuration and publisher settings, the
// remote-control queue, and the relay choice plus connection of one attempt.
#pragma once

#include "LocalRelayLauncher.h"
#include "PublisherState.h"
#include "RelayDiscovery.h"
#include "RelayEndpoints.h"
#include "StreamConfig.h"
#include "WebSocketConnection.h"

#include <ListenProcessor.h>
#include <MacVideoStreamer.h>

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What discovery tells the user about the relay in use.
struct RelayTelemetry
{
    std::string effectiveRelayUrl, lanUrl, publicUrl, relayNotice;
    bool relaySupportsTalkback = true;
};

class StreamSender : public juce::Thread
{
public:
    using WebSocketConnection = ws_client::WebSocketConnection;

    static constexpr size_t maxQueuedControls = 64;

    explicit StreamSender (ListenProcessor& processor, const RelayEndpoints& endpoints = RelayEndpoints {});
    ~StreamSender() override;

    uint64_t beginNewSessionEpoch();
    void startStreaming();
    void stopStreaming();
    bool isStreaming() const { return streaming.load(); }

    void setConfig (const StreamConfig& newConfig);
    StreamConfig getConfig() const;
    int getConfigGeneration() const { return configGeneration.load(); }
    uint64_t getSessionEpoch() const { return sessionEpoch.load(); }
    void resetReceiveTelemetry();

    void setStreamParameters (int qualityCode, int targetBufferMs) noexcept;
    int getQualityCode() const noexcept { return qualityCode; }
    int getTargetBufferMs() const noexcept { return targetBufferMs; }
    void updatePlayhead (uint32_t playheadMs, bool playing, int bar, int beat, bool hasBarBeat) noexcept;
    bool isBarBeatValid() const noexcept { return barBeatValid; }
    static std::string formatBarBeat (int bar, int beat);

    uint32_t allowedVideoMask() const;
    void setVideoPermissions (bool allowDawVideo, bool allowCameraVideo);
    void setPublisherState (const PublisherStateSnapshot& snapshot);
    PublisherStateSnapshot getPublisherState() const;
    bool takePluginStateDirty() { return pluginStateDirty.exchange (false); }
    bool takeVideoSourcesDirty() { return videoSourcesDirty.exchange (false); }

    void setOnControlCallback (std::function<void()> callback);
    std::vector<RemoteControlCommand> popControlCommands();
    // Called by the receive path for a "control" message: queued (oldest dropped past 64),
    // then the callback runs outside the lock.
    void queueControlCommand (RemoteControlCommand command);

    static bool parseConnectionInput (const std::string& input, std::string& relayUrl, std::string& roomId, std::string& roomKey);
    static bool parseConnectionInputEx (const std::string& input, std::string& relayUrl, std::string& roomId,
                                        std::string& roomKey, bool& e2ee);

    // One connection attempt through relay discovery (streaming thread): picks the relay,
    // publishes what it picked, connects with 8000 ms and, failing that, tries the fallbacks.
    bool connectThroughDiscovery (WebSocketConnection& connection, ConnectionPlan& plan, int generation,
                                  std::string& error);
    RelayTelemetry getRelayTelemetry() const;
    void setRelayTooOld() { relayTooOld.store (true); }
    const LocalRelayLauncher& getLocalRelayLauncher() const { return localRelay; }
    LocalRelayLauncher& getLocalRelayLauncher() { return localRelay; }
    const std::string& getPublisherId() const { return publisherId; }
    MacVideoStreamer& getVideoStreamer() { return *videoStreamer; }

private:
    void run() override;
    bool stillWanted (int generation) const;
    void publishPlan (const ConnectionPlan& plan, bool emptyTextsToo);

    ListenProcessor& processor;
    const std::string publisherId;
    const RelayEndpoints endpoints;

    mutable juce::CriticalSection configLock;
    StreamConfig config;
    std::atomic<int> configGeneration { 1 };
    std::atomic<bool> streaming { false };
    std::atomic<uint64_t> sessionEpoch { 1 };

    // Written by the audio thread every block, read by the streaming thread; a torn read of
    // the playhead group is harmless.
    int qualityCode = 3;
    int targetBufferMs = 140;
    uint32_t playheadMs = 0;
    bool playing = false;
    int hostBar = 0, hostBeat = 0;
    bool barBeatValid = false;

    std::atomic<bool> roomConflict { false };
    std::atomic<bool> allowTalkback { true };
    std::atomic<bool> allowDawVideo { false }, allowCameraVideo { false };
    std::atomic<int> sessionVideoMask { 0 };
    std::atomic<bool> relayTooOld { false };
    std::unique_ptr<MacVideoStreamer> videoStreamer;

    mutable juce::CriticalSection publisherStateLock;
    PublisherStateSnapshot publisherSnapshot;
    std::atomic<bool> pluginStateDirty { true };
    std::atomic<bool> videoSourcesDirty { true };

    juce::CriticalSection controlLock;
    std::deque<RemoteControlCommand> controlQueue;
    std::function<void()> onControl;

    // Receive-side session state that a new room starts from scratch.
    mutable juce::CriticalSection telemetryLock;
    RelayTelemetry relayTelemetry;
    std::string talkbackAuthor;
    std::atomic<double> rxSampleRate { 0.0 };
    std::atomic<bool> producerLive { false }, receivedPlaying { false }, relayL24z { false };
    std::atomic<bool> e2eeActive { false }, watermarkActive { false }, e2eeLocked { false }, talkbackActive { false };
    std::atomic<uint32_t> receivedPlayheadMs { 0 };
    std::atomic<int> talkbackListeners { 0 }, remoteMaxListeners { 0 };
    std::atomic<double> lastTalkbackMs { 0.0 };
    std::atomic<int64_t> expiresAtUnix { 0 };
    std::atomic<bool> receiveMaskTouched { false }, videoSubDirty { true };
    juce::CriticalSection outgoingCommentLock;
    std::deque<std::string> outgoingComments;

    LocalRelayLauncher localRelay;
};
