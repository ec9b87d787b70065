#pragma once

#include "DeviceConnectionWait.h"
#include "FloorFifo.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

struct StudioOutputTargetConfig
{
    int mode = 0; // 0 off, 1 the system's default output, 2 the named device
    juce::String deviceName;
    int channel = -1; // >= 0 mono on that channel; < 0 the pair starting at -channel - 1
};

struct StudioOutputDeviceInfo
{
    juce::String name;
    juce::StringArray channels;
    bool isDefault = false;
};

// The device type the router and the talkback capturer open their own devices with:
// JACK when a JACK server answers, else ALSA. Null when neither exists.
std::unique_ptr<juce::AudioIODeviceType> createStudioAudioDeviceType();

// Plays the remote talkback that the send role renders on a separate physical output.
// The host audio thread fills a FIFO; the output device's thread resamples it to the
// device rate, trims it when the two clocks drift apart, and fades in and out.
class StudioOutputRouter
{
public:
    // FIFO between the host audio thread (the only producer) and the output device
    // thread (the only consumer), flushed by raising its floor.
    class StreamQueue
    {
    public:
        static constexpr int capacityFrames = 16384;

        void push (const float* left, const float* right, int frames, double rate) noexcept;
        void requestFlush() noexcept { fifo.flush(); }
        void resetConsumerState() noexcept;
        bool popOneFrame (float& l, float& r) noexcept;
        void popAndMix (double outRate, int samples, int channel, float* const* outputs, int outputCount) noexcept;

        double getSourceRate() const noexcept { return sourceRate.load (std::memory_order_relaxed); }
        int getNumLive() const noexcept { return fifo.getNumLive(); }

    private:
        void clearPlayer() noexcept;

        listen_hub::FloorFifo fifo { capacityFrames, 2 };
        std::atomic<double> sourceRate { 48000.0 };

        // Consumer state.
        double phase = 0.0;
        float prev[2] {};
        float next[2] {};
        float fade = 0.0f;
        bool primed = false;
        bool started = false;
    };

    StudioOutputRouter();
    // With a given device type (or none).
    explicit StudioOutputRouter (std::unique_ptr<juce::AudioIODeviceType> type);
    ~StudioOutputRouter();

    StudioOutputRouter (const StudioOutputRouter&) = delete;
    StudioOutputRouter& operator= (const StudioOutputRouter&) = delete;

    // Message thread.
    std::vector<StudioOutputDeviceInfo> refreshDevices();
    void setRoutingConfig (const StudioOutputTargetConfig& config, bool enabled);

    // Any thread.
    std::vector<StudioOutputDeviceInfo> getCachedDevices() const;
    StudioOutputTargetConfig getRoutingConfig() const;
    bool isActive() const; // routing enabled
    juce::String getDeviceError() const;
    juce::String getDeviceTypeName() const;

    // Host audio thread; takes no lock.
    void pushRemoteTalkback (const float* left, const float* right, int frames, double rate) noexcept;

private:
    class OutputWorker;
    struct DeviceWatch;

    juce::String resolveTargetDeviceNameLocked (const StudioOutputTargetConfig& config) const;
    void rebuildWorkersLocked();
    void stopWorkersLocked();
    std::vector<StudioOutputDeviceInfo> scanDevices();
    void checkOpenDeviceStillThere();
    void retryUnconnectedDevice();

    std::unique_ptr<juce::AudioIODeviceType> deviceType;
    StreamQueue queue;

    mutable std::mutex mutex; // guards everything below but workerActive
    std::vector<StudioOutputDeviceInfo> cachedDevices;
    int mode = 0;
    juce::String deviceName;
    int channel = -1;
    bool enabled = false;
    juce::String deviceError;
    std::vector<std::unique_ptr<OutputWorker>> workers;
    std::atomic<bool> workerActive { false };
    // The worker's device while its connections have not shown yet.
    DeviceConnectionWait connectionWait { [this] { retryUnconnectedDevice(); } };
    juce::BigInteger awaitedOutputs;
    double awaitedRate = 48000.0;
    int awaitedBlock = 512;

    std::unique_ptr<DeviceWatch> deviceWatch;
};
