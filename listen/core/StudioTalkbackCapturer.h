// Captures the studio talkback microphone into the hub. Placeholder with the capturer's
// interface: it keeps the source configuration and opens no device yet.
#pragma once

#include "ListenProcessor.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <mutex>
#include <vector>

struct StudioTalkbackSourceConfig
{
    int mode = 0; // 0 off, 1 default input, 2 interface channel, 3 host side-chain
    juce::String device;
    int channel = 0; // -1: channels 1 and 2 mixed
};

struct StudioInputDeviceInfo
{
    juce::String name;
    juce::StringArray channelNames;
    bool isDefault = false;
};

struct StudioTalkbackAutoLearnStatus
{
    juce::String state { "idle" };
    juce::String message;
    int mode = 0;
    juce::String device;
    int channel = 0;
};

class StudioTalkbackCapturer
{
public:
    explicit StudioTalkbackCapturer (ListenProcessor& hub);
    ~StudioTalkbackCapturer();

    std::vector<StudioInputDeviceInfo> refreshDevices();
    std::vector<StudioInputDeviceInfo> getCachedDevices() const;
    void setSourceConfig (const StudioTalkbackSourceConfig& config);
    StudioTalkbackSourceConfig getSourceConfig() const;
    void setActiveStreaming (bool active);
    void setPreviewMonitor (bool enabled);
    juce::String getActiveInputSummary() const;
    juce::String getDeviceError() const;
    void startAutoLearn (std::function<void (StudioTalkbackSourceConfig)> onFound);
    void stopAutoLearn();
    StudioTalkbackAutoLearnStatus getAutoLearnStatus() const;

private:
    ListenProcessor& processor;
    mutable std::mutex mutex;
    StudioTalkbackSourceConfig source;
    bool activeStreaming = false;
    bool previewMonitor = false;
    std::vector<StudioInputDeviceInfo> cachedDevices;
    juce::String deviceError;
    StudioTalkbackAutoLearnStatus status;
};
