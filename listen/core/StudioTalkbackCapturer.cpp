#include "StudioTalkbackCapturer.h"

StudioTalkbackCapturer::StudioTalkbackCapturer (ListenProcessor& hub) : processor (hub) {}

StudioTalkbackCapturer::~StudioTalkbackCapturer() = default;

std::vector<StudioInputDeviceInfo> StudioTalkbackCapturer::refreshDevices()
{
    std::lock_guard<std::mutex> g (mutex);
    return cachedDevices;
}

std::vector<StudioInputDeviceInfo> StudioTalkbackCapturer::getCachedDevices() const
{
    std::lock_guard<std::mutex> g (mutex);
    return cachedDevices;
}

void StudioTalkbackCapturer::setSourceConfig (const StudioTalkbackSourceConfig& config)
{
    std::lock_guard<std::mutex> g (mutex);
    source = config;
}

StudioTalkbackSourceConfig StudioTalkbackCapturer::getSourceConfig() const
{
    std::lock_guard<std::mutex> g (mutex);
    return source;
}

void StudioTalkbackCapturer::setActiveStreaming (bool active)
{
    std::lock_guard<std::mutex> g (mutex);
    activeStreaming = active;
}

void StudioTalkbackCapturer::setPreviewMonitor (bool enabled)
{
    std::lock_guard<std::mutex> g (mutex);
    previewMonitor = enabled;
}

juce::String StudioTalkbackCapturer::getActiveInputSummary() const { return {}; }

juce::String StudioTalkbackCapturer::getDeviceError() const
{
    std::lock_guard<std::mutex> g (mutex);
    return deviceError;
}

void StudioTalkbackCapturer::startAutoLearn (std::function<void (StudioTalkbackSourceConfig)>) {}

void StudioTalkbackCapturer::stopAutoLearn()
{
    std::lock_guard<std::mutex> g (mutex);
    status.state = "idle";
    status.message = {};
}

StudioTalkbackAutoLearnStatus StudioTalkbackCapturer::getAutoLearnStatus() const
{
    std::lock_guard<std::mutex> g (mutex);
    return status;
}
