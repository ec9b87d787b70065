#pragma once

#include "DeviceConnectionWait.h"
#include "ListenProcessor.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct StudioTalkbackSourceConfig
{
    int mode = 0; // 0 off, 1 default input, 2 an interface channel, 3 the host side-chain
    juce::String device;
    int channel = 0; // 0-based; -1 mixes channels 1 and 2
};

struct StudioInputDeviceInfo
{
    juce::String name;
    juce::StringArray channelNames;
    bool isDefault = false;
};

struct StudioTalkbackAutoLearnStatus
{
    juce::String state { "idle" }; // "idle", "scanning", "found", "none", "permission_denied"
    juce::String message;
    int mode = 0;
    juce::String device;
    int channel = 0;
};

// Microphone permission: 0 not determined, 1 authorised, 2 denied, 3 restricted. Linux
// has no capture permission, so it is always authorised and a request answers at once.
int tovelGetMacMicPermissionStatus();
void tovelRequestMacMicPermission (std::function<void (bool granted)> callback);

// Opens the studio talkback microphone by itself, beside whatever device the host plays
// on, and feeds its samples as mono into the hub's studio-talkback FIFOs. Auto-learn
// opens up to six input devices at once and locks onto the one the voice arrives on.
class StudioTalkbackCapturer : public juce::AudioIODeviceCallback, public juce::Timer
{
public:
    static constexpr int maxProbeDevices = 6;
    static constexpr int maxProbeChannels = 16;
    static constexpr int scratchSize = 8192;

    // clockMs: milliseconds for the auto-learn timing; empty means the high-resolution counter.
    explicit StudioTalkbackCapturer (ListenProcessor& hub, std::function<double()> clockMs = {});
    // With a given device type (or none).
    StudioTalkbackCapturer (ListenProcessor& hub, std::unique_ptr<juce::AudioIODeviceType> type,
                            std::function<double()> clockMs = {});
    ~StudioTalkbackCapturer() override;

    // Message thread.
    std::vector<StudioInputDeviceInfo> refreshDevices();
    void setSourceConfig (const StudioTalkbackSourceConfig& config);
    void setActiveStreaming (bool on);
    void setPreviewMonitor (bool on);
    void startAutoLearn (std::function<void (StudioTalkbackSourceConfig)> callback);
    void stopAutoLearn();
    void timerCallback() override;

    // Any thread.
    std::vector<StudioInputDeviceInfo> getCachedDevices() const;
    StudioTalkbackSourceConfig getSourceConfig() const;
    juce::String getActiveInputSummary() const;
    juce::String getDeviceError() const;
    StudioTalkbackAutoLearnStatus getAutoLearnStatus() const;
    juce::String getActiveDeviceName() const;
    juce::String getDeviceTypeName() const;

    std::atomic<bool> deviceOpen { false };
    std::atomic<int> permissionState { 0 }; // 0 not asked yet, 1 granted, 2 refused

    // Capture device thread.
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override {}

private:
    struct LearnProbe;
    struct LearnProxyCallback;
    struct DeviceWatch;

    struct SourceFields
    {
        int mode = 0;
        juce::String device;
        int channel = 0;
    };

    std::vector<StudioInputDeviceInfo> scanDevices();
    void askPermissionThenReevaluate();
    void reevaluateActiveDeviceLocked();
    void teardownActiveDeviceLocked();
    void endScanLocked (bool restore);
    void openProbesLocked();
    void checkOpenDeviceStillThere();
    void retryUnconnectedDevice();
    bool isDefaultDeviceName (const juce::String& name) const;
    double nowMs() const;

    ListenProcessor& hub;
    std::unique_ptr<juce::AudioIODeviceType> deviceType;
    std::function<double()> clock;

    mutable std::mutex mutex; // guards everything below but the scratch buffer and the alive flag
    std::vector<StudioInputDeviceInfo> cachedDevices;
    SourceFields source;
    SourceFields saved;
    bool activeStreaming = false;
    bool previewMonitor = false;
    std::unique_ptr<juce::AudioIODevice> activeDevice;
    juce::String activeDeviceName;
    // The active device while its connections have not shown yet, and the inputs it was opened with.
    DeviceConnectionWait connectionWait { [this] { retryUnconnectedDevice(); } };
    juce::BigInteger awaitedInputs;
    double awaitedRate = 48000.0;
    int awaitedBlock = 512;
    juce::String deviceError;
    std::atomic<int> activeChannel { 0 };
    std::atomic<double> sampleRate { 48000.0 };

    std::array<float, scratchSize> mono {};

    bool learning = false;
    double learnStartMs = 0.0;
    double lastBestMs = 0.0;
    double bestLevel = 0.0;
    int bestMode = 0;
    juce::String bestDevice;
    int bestChannel = 0;
    float sidechainMax = 0.0f;
    std::vector<std::unique_ptr<LearnProbe>> probes;
    StudioTalkbackAutoLearnStatus status;
    std::function<void (StudioTalkbackSourceConfig)> learnCallback;

    std::shared_ptr<std::atomic<bool>> aliveFlag = std::make_shared<std::atomic<bool>> (true);
    std::unique_ptr<DeviceWatch> deviceWatch;
};
