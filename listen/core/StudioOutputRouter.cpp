#include "StudioOutputRouter.h"

StudioOutputRouter::StudioOutputRouter() { refreshDevices(); }

StudioOutputRouter::~StudioOutputRouter() = default;

std::vector<StudioOutputDeviceInfo> StudioOutputRouter::refreshDevices()
{
    std::lock_guard<std::mutex> g (mutex);
    return cachedDevices;
}

std::vector<StudioOutputDeviceInfo> StudioOutputRouter::getCachedDevices() const
{
    std::lock_guard<std::mutex> g (mutex);
    return cachedDevices;
}

void StudioOutputRouter::setRoutingConfig (const StudioOutputTargetConfig& config, bool shouldEnable)
{
    std::lock_guard<std::mutex> g (mutex);
    target = config;
    enabled = shouldEnable;
}

StudioOutputTargetConfig StudioOutputRouter::getRoutingConfig() const
{
    std::lock_guard<std::mutex> g (mutex);
    return target;
}

juce::String StudioOutputRouter::getDeviceError() const
{
    std::lock_guard<std::mutex> g (mutex);
    return deviceError;
}

void StudioOutputRouter::pushRemoteTalkback (const float*, const float*, int, double) noexcept
{
    if (! workerActive.load (std::memory_order_acquire))
        return;
}
