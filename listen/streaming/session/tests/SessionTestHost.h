// A session owner for driving the session state without the streaming thread: plain fields
// that a test sets, and a record of what the state asked of its owner.
#pragma once

#include "StreamSessionState.h"

#include <ListenProcessor.h>
#include <MacVideoStreamer.h>
#include <StreamSender.h>

#include <vector>

struct SessionTestHost : StreamSessionHost
{
    StreamConfig config;
    bool streaming = true;
    bool roomConflict = false;
    bool allowTalkback = true;
    uint32_t allowedMask = 0;
    int sessionVideoMask = 0;
    int pluginStateDirtyMarks = 0;
    HostPosition position;
    std::vector<RemoteControlCommand> controls;
    MacVideoStreamer streamer;
    bool withStreamer = true;
    std::string managedHost = "10.0.0.9";

    StreamConfig getSessionConfig() const override { return config; }
    bool isSessionStreaming() const override { return streaming; }
    bool hasRoomConflict() const override { return roomConflict; }
    void holdForRoomConflict() override
    {
        roomConflict = true;
        streaming = false;
    }
    void queueRemoteControl (const RemoteControlCommand& c) override { controls.push_back (c); }
    MacVideoStreamer* getSessionVideoStreamer() override { return withStreamer ? &streamer : nullptr; }
    bool publisherAllowsTalkback() const override { return allowTalkback; }
    uint32_t getAllowedVideoMask() const override { return allowedMask; }
    int exchangeSessionVideoMask (int m) override { return std::exchange (sessionVideoMask, m); }
    void markPluginStateDirty() override { ++pluginStateDirtyMarks; }
    HostPosition getHostPosition() const override { return position; }
    bool isManagedRelayHost (const std::string& host) const override { return host == managedHost; }
};

// A hub prepared at 48 kHz and a session state over it, in one role.
struct SessionRig
{
    explicit SessionRig (int role = 1);
    bool feed (const std::string& json); // gives the fatal flag

    SessionTestHost host;
    ListenProcessor hub;
    StreamSessionState state { host, hub };
};
