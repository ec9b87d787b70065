// Plays the send role's remote talkback on a separate output device. Placeholder with the
// router's interface: it keeps the target and accepts samples, and opens no device yet.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>
#include <vector>

struct StudioOutputTargetConfig
{
    int mode = 0; // 0 off, 1 default output, 2 named device
    juce::String deviceName;
    int channel = -1; // >= 0 mono channel; < 0 stereo pair starting at -channel - 1
};

struct StudioOutputDeviceInfo
{
    juce::String name;
    juce::StringArray channels;
    bool isDefault = false;
};

class StudioOutputRouter
{
public:
    StudioOutputRouter();
    ~StudioOutputRouter();

    std::vector<StudioOutputDeviceInfo> refreshDevices();
    std::vector<StudioOutputDeviceInfo> getCachedDevices() const;
    void setRoutingConfig (const StudioOutputTargetConfig& config, bool enabled);
    StudioOutputTargetConfig getRoutingConfig() const;
    juce::String getDeviceError() const;

    // Audio thread.
    void pushRemoteTalkback (const float* left, const float* right, int frames, double rate) noexcept;

private:
    mutable std::mutex mutex;
    StudioOutputTargetConfig target;
    bool enabled = false;
    std::vector<StudioOutputDeviceInfo> cachedDevices;
    juce::String deviceError;
    std::atomic<bool> workerActive { false };
};
