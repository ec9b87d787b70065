// The streaming session of one Listen processor. Its one thread ("TovelListenStreamThread")
// does all network work; the message and audio threads only store values here and wake it.
// The session is also its own state (telemetry, comments, talkback slots, catalogues), which
// the relay's messages fill and the editor reads.
#pragma once

#include "StreamSessionState.h"

#include <LocalRelayLauncher.h>
#include <PublisherState.h>
#include <RelayDiscovery.h>
#include <RelayEndpoints.h>
#include <StreamConfig.h>
#include <WebSocketConnection.h>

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

class StreamSender : public juce::Thread, private StreamSessionHost, public StreamSessionState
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

    // Audio thread, every block.
    void setStreamParameters (int qualityCode, int targetBufferMs) noexcept;
    int getQualityCode() const noexcept { return qualityCode.load (std::memory_order_relaxed); }
    int getTargetBufferMs() const noexcept { return targetBufferMs.load (std::memory_order_relaxed); }
    void updatePlayhead (uint32_t playheadMs, bool playing, int bar, int beat, bool hasBarBeat) noexcept;
    bool isBarBeatValid() const noexcept { return barBeatValid.load (std::memory_order_relaxed); }
    static std::string formatBarBeat (int bar, int beat);

    uint32_t allowedVideoMask() const;
    void setVideoPermissions (bool allowDawVideo, bool allowCameraVideo);
    void setPublisherState (const PublisherStateSnapshot& snapshot);
    PublisherStateSnapshot getPublisherState() const;
    bool takePluginStateDirty() { return pluginStateDirty.exchange (false); }
    bool takeVideoSourcesDirty() { return videoSourcesDirty.exchange (false); }

    void setOnControlCallback (std::function<void()> callback);
    std::vector<RemoteControlCommand> popControlCommands();
    // Called for a "control" message: queued (oldest dropped past 64), then the callback runs
    // outside the lock.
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
    ListenProcessor& getProcessor() { return processor; }

private:
    class Pump;

    void run() override;
    bool stillWanted (int generation) const;
    void publishPlan (const ConnectionPlan& plan, bool emptyTextsToo);

    // What the session state asks of its owner.
    StreamConfig getSessionConfig() const override { return getConfig(); }
    bool isSessionStreaming() const override { return streaming.load(); }
    bool hasRoomConflict() const override { return roomConflict.load(); }
    void holdForRoomConflict() override;
    void queueRemoteControl (const RemoteControlCommand& command) override { queueControlCommand (command); }
    MacVideoStreamer* getSessionVideoStreamer() override { return videoStreamer.get(); }
    bool publisherAllowsTalkback() const override { return allowTalkback.load(); }
    uint32_t getAllowedVideoMask() const override { return allowedVideoMask(); }
    int exchangeSessionVideoMask (int mask) override { return sessionVideoMask.exchange (mask); }
    void markPluginStateDirty() override { pluginStateDirty.store (true); }
    HostPosition getHostPosition() const override;
    bool isManagedRelayHost (const std::string& host) const override;

    ListenProcessor& processor;
    const std::string publisherId;
    const RelayEndpoints endpoints;

    mutable juce::CriticalSection configLock;
    StreamConfig config;
    std::atomic<int> configGeneration { 1 };
    std::atomic<bool> streaming { false };
    std::atomic<uint64_t> sessionEpoch { 1 };

    // Written by the audio thread every block, read by the streaming thread; a value may be
    // one block old and the playhead group may mix two blocks, which is harmless.
    std::atomic<int> qualityCode { 3 };
    std::atomic<int> targetBufferMs { 140 };
    std::atomic<uint32_t> playheadMs { 0 };
    std::atomic<bool> playing { false };
    std::atomic<int> hostBar { 0 }, hostBeat { 0 };
    std::atomic<bool> barBeatValid { false };

    std::atomic<bool> roomConflict { false };
    std::atomic<bool> allowTalkback { true };
    std::atomic<bool> allowDawVideo { false }, allowCameraVideo { false };
    std::atomic<int> sessionVideoMask { 0 };
    std::unique_ptr<MacVideoStreamer> videoStreamer;

    mutable juce::CriticalSection publisherStateLock;
    PublisherStateSnapshot publisherSnapshot;
    std::atomic<bool> pluginStateDirty { true };

    juce::CriticalSection controlLock;
    std::deque<RemoteControlCommand> controlQueue;
    std::function<void()> onControl;

    LocalRelayLauncher localRelay;
};
