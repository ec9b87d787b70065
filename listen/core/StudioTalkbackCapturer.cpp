/*
 * Captures talkback from an input device, mixes it to mono and passes it to the hub, and can find
 * the right input by listening to several at once. Source, streaming and preview changes are
 * stored under the mutex and lead to reevaluateActiveDeviceLocked, which alone decides whether a
 * device is kept, opened or closed. A scan closes that device, opens probes on the listed inputs
 * and lets a timer compare their peaks with the sidechain's; its end sets the source and
 * reevaluates again. The audio callbacks take no mutex and share only atomics with the rest.
 * Methods ending in Locked expect the mutex to be held.
 */
#include "StudioTalkbackCapturer.h"

#include "StudioOutputRouter.h"

#include <algorithm>
#include <cmath>

// Reports 1, granted, without asking anything. The callers also handle 0 (not decided) and 2 or 3
// (refused).
int tovelGetMacMicPermissionStatus()
{
    return 1;
}

// Answers before it returns, so the callback runs inside the caller's own call.
void tovelRequestMacMicPermission (std::function<void (bool granted)> callback)
{
    if (callback)
        callback (true);
}

namespace {

// Folds the status into three states: 1 stays 1, both 2 and 3 become 2 (refused), and anything
// else is 0 (undecided).
int permissionFromStatus (int status)
{
    return status == 1 ? 1 : (status == 2 || status == 3) ? 2
                                                          : 0;
}

juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

} // namespace

//==============================================================================
struct StudioTalkbackCapturer::LearnProxyCallback : juce::AudioIODeviceCallback
{
    explicit LearnProxyCallback (LearnProbe& p) : probe (p) {}

    // Its body comes after LearnProbe, because it needs the complete type to reach the peaks.
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const*, int, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override;
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    LearnProbe& probe;
};

// One input device held open during a scan. Its audio thread raises the peaks, and timerCallback
// takes them and sets them back to zero.
struct StudioTalkbackCapturer::LearnProbe
{
    ~LearnProbe()
    {
        // Members are destroyed in reverse order, callback before device, so the device must be
        // stopped here or it could still call a freed callback.
        if (device != nullptr)
        {
            device->stop();
            device->close();
        }
    }

    std::unique_ptr<juce::AudioIODevice> device;
    std::unique_ptr<LearnProxyCallback> callback;
    juce::String name;
    int channelCount = 1;
    // Highest level of each channel since the last timer tick.
    std::array<std::atomic<float>, maxProbeChannels> peaks {};
};

void StudioTalkbackCapturer::LearnProxyCallback::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                                                                   float* const*, int, int numSamples,
                                                                                   const juce::AudioIODeviceCallbackContext&)
{
    if (inputs == nullptr || numSamples < 1)
        return;
    // The device may deliver more channels than peaks has room for.
    const int channels = std::min (numInputs, maxProbeChannels);
    for (int i = 0; i < channels; ++i)
    {
        const float* in = inputs[i];
        if (in == nullptr)
            continue;
        float peak = 0.0f;
        // Values that are not finite are skipped: a single infinite sample would beat every real
        // level in the scan.
        for (int s = 0; s < numSamples; ++s)
            if (std::isfinite (in[s]))
                peak = std::max (peak, std::abs (in[s]));
        // Raised, not overwritten, since several blocks can arrive between two reads. At 48000 Hz
        // a block of 512 lasts about 11 ms, while the timer runs every 50 ms.
        ListenProcessor::updateAtomicMax (probe.peaks[(size_t) i], peak);
    }
}

// Re-checks the open capture device on the message thread after the device type reports
// a change (a JACK client that went away takes its ports with it).
struct StudioTalkbackCapturer::DeviceWatch : juce::AudioIODeviceType::Listener, juce::AsyncUpdater
{
    explicit DeviceWatch (StudioTalkbackCapturer& c) : capturer (c) {}
    // A check still queued must not reach the capturer once this object goes.
    ~DeviceWatch() override { cancelPendingUpdate(); }

    void audioDeviceListChanged() override { triggerAsyncUpdate(); }
    void handleAsyncUpdate() override { capturer.checkOpenDeviceStillThere(); }

    StudioTalkbackCapturer& capturer;
};

//==============================================================================
StudioTalkbackCapturer::StudioTalkbackCapturer (ListenProcessor& h, std::function<double()> clockMs)
    : StudioTalkbackCapturer (h, createStudioAudioDeviceType(), std::move (clockMs))
{
}

// Both the device type and the clock may be empty: without a type no device is listed or opened,
// and without a clock nowMs() uses JUCE's counter.
StudioTalkbackCapturer::StudioTalkbackCapturer (ListenProcessor& h, std::unique_ptr<juce::AudioIODeviceType> type,
                                                std::function<double()> clockMs)
    : hub (h),
      deviceType (std::move (type)),
      clock (std::move (clockMs)),
      deviceWatch (std::make_unique<DeviceWatch> (*this))
{
    permissionState.store (permissionFromStatus (tovelGetMacMicPermissionStatus()));
    if (deviceType != nullptr)
        deviceType->addListener (deviceWatch.get());
    refreshDevices();
}

StudioTalkbackCapturer::~StudioTalkbackCapturer()
{
    // Comes first, so that permission answers still on their way see the flag and return without
    // touching this object.
    aliveFlag->store (false);
    stopTimer();
    if (deviceType != nullptr)
        deviceType->removeListener (deviceWatch.get());
    {
        std::lock_guard<std::mutex> lock (mutex);
        // No restore here, because that could open a device again during destruction.
        endScanLocked (false);
        teardownActiveDeviceLocked();
    }
    // Goes last, after the listener was removed, and cancels a check that is still queued.
    deviceWatch.reset();
}

// Milliseconds from any starting point. Scans use differences, with 0.0 in lastBestMs meaning that
// no level has counted yet.
double StudioTalkbackCapturer::nowMs() const
{
    return clock ? clock() : juce::Time::getMillisecondCounterHiRes();
}

juce::String StudioTalkbackCapturer::getDeviceTypeName() const
{
    return deviceType != nullptr ? deviceType->getTypeName() : juce::String();
}

// Takes no mutex, as it can be slow and may trigger change notices; callers store the result under
// the lock afterwards.
std::vector<StudioInputDeviceInfo> StudioTalkbackCapturer::scanDevices()
{
    std::vector<StudioInputDeviceInfo> list;
    if (deviceType == nullptr)
        return list;

    deviceType->scanForDevices();
    const auto names = deviceType->getDeviceNames (true);
    const int defaultIndex = deviceType->getDefaultDeviceIndex (true);
    for (int i = 0; i < names.size(); ++i)
    {
        StudioInputDeviceInfo info;
        info.name = names[i];
        info.isDefault = i == defaultIndex;
        if (std::unique_ptr<juce::AudioIODevice> probe { deviceType->createDevice ({}, names[i]) })
            info.channelNames = probe->getInputChannelNames();
        // Covers a device that could not be created as well as one without channel names, so each
        // entry has at least one.
        if (info.channelNames.isEmpty())
            info.channelNames = { "Input 1" };
        list.push_back (std::move (info));
    }
    return list;
}

std::vector<StudioInputDeviceInfo> StudioTalkbackCapturer::refreshDevices()
{
    // Scanned before locking, so readers of the cached list wait only for the copy.
    auto list = scanDevices();
    std::lock_guard<std::mutex> lock (mutex);
    cachedDevices = list;
    return list;
}

std::vector<StudioInputDeviceInfo> StudioTalkbackCapturer::getCachedDevices() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return cachedDevices;
}

StudioTalkbackSourceConfig StudioTalkbackCapturer::getSourceConfig() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return { source.mode, source.device, source.channel };
}

juce::String StudioTalkbackCapturer::getDeviceError() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return deviceError;
}

juce::String StudioTalkbackCapturer::getActiveDeviceName() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return activeDeviceName;
}

StudioTalkbackAutoLearnStatus StudioTalkbackCapturer::getAutoLearnStatus() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return status;
}

// Describes the configured source, whether or not its device is open.
juce::String StudioTalkbackCapturer::getActiveInputSummary() const
{
    std::lock_guard<std::mutex> lock (mutex);
    switch (source.mode)
    {
        case 0:
            return utf8 ("未开启棚内麦");
        case 1:
            for (const auto& d : cachedDevices)
                if (d.isDefault)
                    return utf8 ("本机默认 · ") + d.name;
            // The list holds no default device, so the text names none.
            return utf8 ("本机/连续互通麦");
        case 2:
            // Channels are stored from 0 and shown from 1: channel 2 reads "Ch 3", and a negative
            // channel reads "Ch 1+2".
            return source.device + utf8 (" · ") + (source.channel < 0 ? juce::String ("Ch 1+2") : "Ch " + juce::String (source.channel + 1));
        case 3:
            return utf8 ("宿主侧链 (Key Input)");
        default:
            return {};
    }
}

// With a known status this only updates permissionState and opens nothing. With an undecided one
// the answer arrives later and triggers the reevaluation.
void StudioTalkbackCapturer::askPermissionThenReevaluate()
{
    const int status = tovelGetMacMicPermissionStatus();
    if (status != 0)
    {
        permissionState.store (permissionFromStatus (status));
        return;
    }
    // The answer may come after the capturer is gone. A weak pointer neither keeps the flag alive
    // nor dangles, and the flag itself turns false as destruction begins.
    std::weak_ptr<std::atomic<bool>> alive = aliveFlag;
    tovelRequestMacMicPermission ([this, alive] (bool granted) {
        auto flag = alive.lock();
        if (flag == nullptr || ! flag->load())
            return;
        permissionState.store (granted ? 1 : 2);
        // Devices are opened on the message thread, whichever thread the answer came on. The
        // capturer can go while this call is queued, so the flag is checked again.
        juce::MessageManager::callAsync ([this, alive] {
            auto f = alive.lock();
            if (f == nullptr || ! f->load())
                return;
            std::lock_guard<std::mutex> lock (mutex);
            reevaluateActiveDeviceLocked();
        });
    });
}

void StudioTalkbackCapturer::setSourceConfig (const StudioTalkbackSourceConfig& config)
{
    // Only modes 1 and 2 open an input device, so the others need no microphone permission.
    if (config.mode == 1 || config.mode == 2)
        askPermissionThenReevaluate();

    std::lock_guard<std::mutex> lock (mutex);
    source = { config.mode, config.device, config.channel };
    activeChannel.store (config.channel, std::memory_order_relaxed);
    // During a scan the probes may hold the device, so it is not opened here; the end of the scan
    // reevaluates.
    if (! learning)
        reevaluateActiveDeviceLocked();
}

// Streaming and preview each keep the device open on their own: switching one off closes it only
// when the other is off too.
void StudioTalkbackCapturer::setActiveStreaming (bool on)
{
    std::lock_guard<std::mutex> lock (mutex);
    if (activeStreaming == on)
        return;
    activeStreaming = on;
    if (! learning)
        reevaluateActiveDeviceLocked();
}

void StudioTalkbackCapturer::setPreviewMonitor (bool on)
{
    // The mode is copied under a short lock that is released before permission is asked for, so
    // the mutex is not held during the request.
    int currentMode;
    {
        std::lock_guard<std::mutex> lock (mutex);
        currentMode = source.mode;
    }
    if (on && (currentMode == 1 || currentMode == 2) && tovelGetMacMicPermissionStatus() == 0)
        askPermissionThenReevaluate();

    std::lock_guard<std::mutex> lock (mutex);
    if (previewMonitor == on)
        return;
    previewMonitor = on;
    if (! learning)
        reevaluateActiveDeviceLocked();
}

// Works in any state: without an open device it still clears the name and ends a pending
// connection wait.
void StudioTalkbackCapturer::teardownActiveDeviceLocked()
{
    if (activeDevice != nullptr)
    {
        activeDevice->stop();
        activeDevice->close();
        activeDevice.reset();
    }
    activeDeviceName = {};
    connectionWait.end();
    deviceOpen.store (false);
}

// Brings the open device in line with source, streaming, preview and permission. Each early return
// leaves either the fitting device open or none, and the error is cleared first so that it
// describes this attempt only.
void StudioTalkbackCapturer::reevaluateActiveDeviceLocked()
{
    deviceError = {};

    // Mode 3 takes the host's sidechain and mode 0 is off, so neither needs a device. Nor is one
    // held while nobody listens.
    if ((! activeStreaming && ! previewMonitor) || (source.mode != 1 && source.mode != 2))
    {
        teardownActiveDeviceLocked();
        return;
    }
    if (deviceType == nullptr)
    {
        teardownActiveDeviceLocked();
        deviceError = utf8 ("系统音频设备枚举器不可用");
        return;
    }
    const int status = tovelGetMacMicPermissionStatus();
    if (status == 2 || status == 3)
    {
        permissionState.store (2);
        teardownActiveDeviceLocked();
        deviceError = utf8 ("请在系统设置 -> 隐私与安全性 -> 麦克风中允许宿主 DAW 访问麦克风");
        return;
    }

    juce::String wanted;
    if (source.mode == 1)
    {
        for (const auto& d : cachedDevices)
            if (d.isDefault)
            {
                wanted = d.name;
                break;
            }
        // No device is marked as default, so the first one listed is taken.
        if (wanted.isEmpty() && ! cachedDevices.empty())
            wanted = cachedDevices.front().name;
    }
    else
    {
        wanted = source.device.trim();
    }
    if (wanted.isEmpty())
    {
        teardownActiveDeviceLocked();
        deviceError = utf8 ("未检测到可用的麦克风或声卡输入设备（可接入 USB 麦或 iPhone 连续互通相机）");
        return;
    }

    // The default input always uses its first channel; the configured channel counts only for a
    // named device.
    const int wantedChannel = source.mode == 1 ? 0 : source.channel;
    activeChannel.store (wantedChannel, std::memory_order_relaxed);

    // Turns the selector into the channel set to open. Negative asks for channels 0 and 1, or just
    // 0 on a mono device. Others are limited to the last channel: 5 on a device with two channels
    // opens channel 1.
    auto inputsFor = [wantedChannel] (juce::AudioIODevice& d) {
        const int channels = d.getInputChannelNames().size();
        juce::BigInteger inputs;
        if (wantedChannel < 0)
        {
            inputs.setBit (0);
            if (channels > 1)
                inputs.setBit (1);
        }
        else
        {
            inputs.setBit (std::clamp (wantedChannel, 0, std::max (0, channels - 1)));
        }
        return inputs;
    };

    // The open device stays only when it already captures exactly the wanted channels: a
    // device left open on channel 2 alone cannot give channels 1 and 2 mixed. One still
    // waiting for its connections stays while it is listed and within its wait.
    if (activeDevice != nullptr && activeDeviceName == wanted && activeDevice->isPlaying())
    {
        const auto active = activeDevice->getActiveInputChannels();
        if (active == inputsFor (*activeDevice))
        {
            connectionWait.end();
            return;
        }
        const bool listed = std::any_of (cachedDevices.begin(), cachedDevices.end(),
                                         [&] (const auto& d) { return d.name == wanted; });
        // The pending open must also be for these same channels, or a wait for channel 2 alone
        // would go on after channels 1 and 2 were requested.
        if (connectionWait.stillWithin (active) && listed && awaitedInputs == inputsFor (*activeDevice))
            return;
    }

    // The old device closes before the next one opens, as both may be the same hardware with other
    // channels.
    teardownActiveDeviceLocked();

    std::unique_ptr<juce::AudioIODevice> device { deviceType->createDevice ({}, wanted) };
    if (device == nullptr)
    {
        deviceError = utf8 ("无法打开输入设备: ") + wanted;
        return;
    }

    const auto inputs = inputsFor (*device);

    // A device that is not open yet may report no rate or block size; 48000 and 512 stand in.
    const double rate = device->getCurrentSampleRate() > 0.0 ? device->getCurrentSampleRate() : 48000.0;
    const int block = device->getCurrentBufferSizeSamples() > 0 ? device->getCurrentBufferSizeSamples() : 512;
    const auto error = device->open (inputs, {}, rate, block);
    if (error.isNotEmpty())
    {
        deviceError = error;
        return;
    }

    // Stored before start(), since the audio callback passes this rate to the hub with its first
    // block.
    if (const double current = device->getCurrentSampleRate(); current > 0.0)
        sampleRate.store (current, std::memory_order_relaxed);
    device->start (this);
    activeDevice = std::move (device);
    activeDeviceName = wanted;
    deviceOpen.store (true);
    // Reached only after a new device was opened; a kept device returned earlier and goes on
    // without a reset.
    hub.resetStudioTalkbackBuffer();

    // Opened but no connection shown yet (see DeviceConnectionWait): kept, and opened again
    // until its channels show; given up after the wait, or sooner when it leaves the list.
    if (activeDevice->getActiveInputChannels().isZero())
    {
        // Kept so that retryUnconnectedDevice can repeat the same open call, and so that a changed
        // channel choice is noticed during the wait.
        awaitedInputs = inputs;
        awaitedRate = rate;
        awaitedBlock = block;
        connectionWait.begin();
    }
}

// Run by connectionWait and takes the mutex itself. The wait may have ended, or the device closed,
// before the lock was gained.
void StudioTalkbackCapturer::retryUnconnectedDevice()
{
    std::lock_guard<std::mutex> lock (mutex);
    if (! connectionWait.isWaiting() || activeDevice == nullptr)
        return;
    connectionWait.retry ([this] { return activeDevice->getActiveInputChannels(); },
                          [this] {
                              // Opening again makes the device read its connections again.
                              auto error = activeDevice->open (awaitedInputs, {}, awaitedRate, awaitedBlock);
                              if (error.isEmpty())
                                  activeDevice->start (this);
                              return error;
                          },
                          [this] (const juce::String& error) {
                              // Copied first, because the teardown clears activeDeviceName and the
                              // message needs it.
                              const auto name = activeDeviceName;
                              teardownActiveDeviceLocked();
                              deviceError = error.isNotEmpty() ? error : utf8 ("无法打开输入设备: ") + name;
                          });
}

void StudioTalkbackCapturer::checkOpenDeviceStillThere()
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        if (activeDevice == nullptr)
            return;
        if (activeDevice->isPlaying() && ! activeDevice->getActiveInputChannels().isZero())
        {
            connectionWait.end();
            return;
        }
    }
    // The device went: rescan so that it is no longer listed, then look for it again.
    auto list = scanDevices();
    std::lock_guard<std::mutex> lock (mutex);
    cachedDevices = std::move (list);
    // During a scan only the list is refreshed; opening the configured device would compete with
    // the probes.
    if (! learning)
        reevaluateActiveDeviceLocked();
}

//==============================================================================
void StudioTalkbackCapturer::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                                               int numOutputs, int numSamples,
                                                               const juce::AudioIODeviceCallbackContext&)
{
    // The device is opened without outputs, but if it hands over some they must not play leftover
    // data.
    for (int c = 0; c < numOutputs; ++c)
        if (outputs != nullptr && outputs[c] != nullptr)
            juce::FloatVectorOperations::clear (outputs[c], numSamples);

    if (numSamples < 1 || inputs == nullptr || numInputs < 1)
        return;

    // The scratch buffer holds scratchSize samples, so a longer block is cut to that length.
    const int n = std::min (numSamples, scratchSize);
    const int ch = activeChannel.load (std::memory_order_relaxed);

    // Two channels are averaged, so the mix cannot exceed the louder of them: 0.6 and 0.2 give
    // 0.4.
    if (ch < 0 && numInputs >= 2 && inputs[0] != nullptr && inputs[1] != nullptr)
    {
        for (int i = 0; i < n; ++i)
            mono[(size_t) i] = (inputs[0][i] + inputs[1][i]) * 0.5f;
    }
    else
    {
        // JUCE passes only the opened channels, packed from 0. Channel 3 opened alone arrives as
        // the single input, and the limit numInputs - 1 turns 3 into 0. A negative selector with
        // just one input also lands on 0.
        const float* in = inputs[std::min (std::max (ch, 0), numInputs - 1)];
        if (in == nullptr)
            return;
        std::copy (in, in + n, mono.begin());
    }

    hub.pushStudioTalkbackMono (mono.data(), n, sampleRate.load (std::memory_order_relaxed));
}

void StudioTalkbackCapturer::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    if (device != nullptr && device->getCurrentSampleRate() > 0.0)
        sampleRate.store (device->getCurrentSampleRate(), std::memory_order_relaxed);
}

//==============================================================================
bool StudioTalkbackCapturer::isDefaultDeviceName (const juce::String& name) const
{
    for (const auto& d : cachedDevices)
        if (d.isDefault && d.name == name)
            return true;
    return false;
}

// Starts a scan that ends in timerCallback. The callback runs only when a source is found; a
// refusal, a fruitless scan or a stop shows in the status alone.
void StudioTalkbackCapturer::startAutoLearn (std::function<void (StudioTalkbackSourceConfig)> callback)
{
    const int permission = tovelGetMacMicPermissionStatus();
    if (permission == 0)
    {
        std::weak_ptr<std::atomic<bool>> alive = aliveFlag;
        tovelRequestMacMicPermission ([this, alive, callback] (bool granted) {
            auto flag = alive.lock();
            if (flag == nullptr || ! flag->load())
                return;
            permissionState.store (granted ? 1 : 2);
            // Moves to the message thread and starts over from the top, now with the permission
            // decided. The flag is checked again because the capturer may go while this is queued.
            juce::MessageManager::callAsync ([this, alive, callback, granted] {
                auto f = alive.lock();
                if (f == nullptr || ! f->load())
                    return;
                if (granted)
                {
                    startAutoLearn (callback);
                    return;
                }
                std::lock_guard<std::mutex> lock (mutex);
                status.state = "permission_denied";
                status.message = utf8 ("麦克风权限未授权，请在系统设置中允许宿主 DAW 访问麦克风");
            });
        });
        return;
    }
    if (permission == 2 || permission == 3)
    {
        permissionState.store (2);
        std::lock_guard<std::mutex> lock (mutex);
        status.state = "permission_denied";
        status.message = utf8 ("麦克风权限被拒绝，请在系统设置 -> 隐私与安全性 -> 麦克风开启权限");
        return;
    }
    permissionState.store (1);

    // Must come before the lock: refreshDevices takes the same mutex, which is not recursive, and
    // would deadlock.
    refreshDevices();

    std::lock_guard<std::mutex> lock (mutex);
    // A scan already running is dropped without a restore, since its device would be closed again
    // two lines further on.
    endScanLocked (false);
    saved = source;
    // Frees the configured input so that a probe can open it.
    teardownActiveDeviceLocked();
    // Drops a level left from before the scan, which could otherwise win at the first tick.
    hub.sidechainPeak.store (0.0f);
    learnCallback = std::move (callback);
    bestLevel = 0.0;
    bestMode = 0;
    bestDevice = {};
    bestChannel = 0;
    sidechainMax = 0.0f;
    lastBestMs = 0.0;
    learnStartMs = nowMs();
    openProbesLocked();
    learning = true;
    status.state = "scanning";
    status.message = utf8 ("请对着您的对讲麦克风说句话（正在扫描 Mac 麦 / 声卡 1-16 路 / 宿主侧链…）");
    // The peaks are compared every 50 ms until timerCallback ends the scan.
    startTimer (50);
}

// A device that cannot be created or opened is skipped, so a scan may run with fewer probes, or
// with the sidechain alone.
void StudioTalkbackCapturer::openProbesLocked()
{
    const int count = std::min ((int) cachedDevices.size(), maxProbeDevices);
    for (int d = 0; d < count; ++d)
    {
        const auto& name = cachedDevices[(size_t) d].name;
        std::unique_ptr<juce::AudioIODevice> device { deviceType != nullptr ? deviceType->createDevice ({}, name) : nullptr };
        if (device == nullptr)
            continue;

        // At least one channel is tried even when the device reports no names.
        const int channels = std::clamp (device->getInputChannelNames().size(), 1, maxProbeChannels);
        juce::BigInteger inputs;
        // An unbroken run from 0, so with all of them active a callback index equals the device's
        // channel number, which becomes bestChannel.
        inputs.setRange (0, channels, true);
        const double rate = device->getCurrentSampleRate() > 0.0 ? device->getCurrentSampleRate() : 48000.0;
        const int block = device->getCurrentBufferSizeSamples() > 0 ? device->getCurrentBufferSizeSamples() : 512;
        if (device->open (inputs, {}, rate, block).isNotEmpty())
            continue;

        auto probe = std::make_unique<LearnProbe>();
        probe->name = name;
        probe->channelCount = channels;
        for (auto& p : probe->peaks)
            p.store (0.0f);
        probe->callback = std::make_unique<LearnProxyCallback> (*probe);
        probe->device = std::move (device);
        // Started only after the peaks are zeroed and the callback exists. The probe lives on the
        // heap, so the callback's reference stays valid when its pointer moves into the vector.
        probe->device->start (probe->callback.get());
        probes.push_back (std::move (probe));
    }
}

void StudioTalkbackCapturer::endScanLocked (bool restore)
{
    learning = false;
    stopTimer();
    // Has to happen before the restore below, which may open one of the devices the probes were
    // holding.
    probes.clear(); // each probe stops and closes its device first
    if (restore)
    {
        // Goes back to the source saved when the scan began, and reopens its device if streaming
        // or preview needs it.
        source = saved;
        activeChannel.store (source.channel, std::memory_order_relaxed);
        reevaluateActiveDeviceLocked();
    }
}

void StudioTalkbackCapturer::stopAutoLearn()
{
    std::lock_guard<std::mutex> lock (mutex);
    // Without a running scan there is nothing to restore: the configuration saved by an
    // earlier scan is stale and would override the settings made since.
    if (learning)
    {
        endScanLocked (true);
        // A stopped scan never reports, so the callback is dropped without being called.
        learnCallback = nullptr;
    }
    status.state = "idle";
    status.message = {};
}

// One scan tick: collects the peaks since the last one, keeps the loudest source so far, and
// decides once the voice is clear or time is up.
void StudioTalkbackCapturer::timerCallback()
{
    std::function<void (StudioTalkbackSourceConfig)> foundCallback;
    StudioTalkbackSourceConfig found;

    {
        std::lock_guard<std::mutex> lock (mutex);
        // A tick can still arrive after the scan was ended.
        if (! learning)
            return;

        const double now = nowMs();
        const double elapsed = now - learnStartMs;

        // Reads and clears in one step, so a peak raised between two separate operations cannot be
        // lost.
        const float side = hub.sidechainPeak.exchange (0.0f);
        sidechainMax = std::max (sidechainMax, side);
        // Levels below 0.008, about -42 dBFS, count as silence. A source must be strictly louder
        // than the best so far, so on a tie the earlier one stays.
        if (sidechainMax >= 0.008f && sidechainMax > bestLevel)
        {
            bestLevel = sidechainMax;
            bestMode = 3;
            bestDevice = {};
            bestChannel = 0;
            lastBestMs = now;
        }

        for (const auto& probe : probes)
        {
            for (int i = 0; i < probe->channelCount; ++i)
            {
                const float peak = probe->peaks[(size_t) i].exchange (0.0f);
                if (peak >= 0.008f && peak > bestLevel)
                {
                    bestLevel = peak;
                    // Mode 1 captures only the first channel of the default device, so a hit on
                    // its other channels has to be stored as a named device.
                    bestMode = (i == 0 && isDefaultDeviceName (probe->name)) ? 1 : 2;
                    bestDevice = probe->name;
                    bestChannel = i;
                    lastBestMs = now;
                }
            }
        }

        // Ends early once the best level is at least 0.025, 950 ms have passed and nothing louder
        // came for 350 ms. A best peak at 700 ms is accepted from 1050 ms on, one at 200 ms from
        // 950 ms on.
        const bool clearVoice = bestLevel >= 0.025 && elapsed >= 950.0 && lastBestMs > 0.0 && now - lastBestMs >= 350.0;
        // At 2600 ms the scan decides in any case, and then the lower limit of 0.008 is enough: a
        // best level of 0.01 wins only at this point.
        if (! clearVoice && elapsed < 2600.0)
            return;

        if (bestLevel >= 0.008 && bestMode != 0)
        {
            // No restore, since the source is replaced on the next line; the probes still have to
            // close before the found device is opened.
            endScanLocked (false);
            source = { bestMode, bestDevice, bestChannel };
            activeChannel.store (bestChannel, std::memory_order_relaxed);
            // Opens the found input only while streaming or preview is on; otherwise just the
            // choice is stored.
            reevaluateActiveDeviceLocked();
            status.state = "found";
            status.mode = bestMode;
            status.device = bestDevice;
            status.channel = bestChannel;
            if (bestMode == 1)
                status.message = utf8 ("已自动锁定：本机麦克风 (") + bestDevice + ")";
            else if (bestMode == 3)
                status.message = utf8 ("已自动识别：宿主侧链总线 (Key Input)");
            else
                status.message = utf8 ("已自动锁定：") + bestDevice + utf8 (" · Ch ") + juce::String (bestChannel + 1);
            // Moved to a local so that it can run after the lock is released, and at most once.
            foundCallback = std::move (learnCallback);
            learnCallback = nullptr;
            found = { bestMode, bestDevice, bestChannel };
        }
        else
        {
            // Nothing was loud enough: the earlier source returns, and the message depends on
            // whether any input device was listed at all.
            endScanLocked (true);
            status.state = "none";
            status.message = cachedDevices.empty()
                                 ? utf8 ("未检测到物理麦克风；若使用 Mac mini / Mac Studio，可开启 iPhone 连续互通麦克风或接 USB 麦")
                                 : utf8 ("2.6 秒内未检测到清晰语音输入，请确认话筒已打开或按住控台对讲键重试");
            learnCallback = nullptr;
        }
    }

    // Outside the mutex: the callback may call back into the capturer.
    if (foundCallback)
        foundCallback (found);
}
