/*
 * Carries stereo talkback from the host's audio thread to an output device that runs on its own
 * clock. Pushed blocks go into the stream queue while a worker exists, and the worker's device
 * callback pulls them out, resampled and faded, through popAndMix. Setting the routing stores the
 * target under the mutex and rebuilds the worker from it, and device change notices lead to the
 * same rebuild. Methods ending in Locked expect the caller to hold that mutex; the two audio paths
 * take no lock and read atomics instead.
 */
#include "StudioOutputRouter.h"

#include <algorithm>
#include <cmath>

std::unique_ptr<juce::AudioIODeviceType> createStudioAudioDeviceType()
{
    // A JACK server that answers lists at least one client with ports; without one
    // the JACK type is empty and ALSA is the only real choice.
    if (std::unique_ptr<juce::AudioIODeviceType> jack { juce::AudioIODeviceType::createAudioIODeviceType_JACK() })
    {
        // JUCE needs a scan before the device names may be read.
        jack->scanForDevices();
        // Inputs count as well as outputs, because the talkback capturer picks its device type
        // here too.
        if (! jack->getDeviceNames (false).isEmpty() || ! jack->getDeviceNames (true).isEmpty())
            return jack;
    }
    // Can be null where JUCE has no ALSA support, so users of the result test for null.
    return std::unique_ptr<juce::AudioIODeviceType> { juce::AudioIODeviceType::createAudioIODeviceType_ALSA() };
}

//==============================================================================
void StudioOutputRouter::StreamQueue::push (const float* left, const float* right, int frames, double rate) noexcept
{
    // A null left channel or an empty block queues nothing and leaves the source rate alone.
    if (left == nullptr || frames < 1)
        return;
    // A rate that is not finite or lies outside 8000 to 384000 is ignored; the frames are still
    // queued and play at the last accepted rate.
    if (std::isfinite (rate) && rate >= 8000.0 && rate <= 384000.0)
        sourceRate.store (rate, std::memory_order_relaxed);
    if (right == nullptr)
        right = left;

    auto region = fifo.beginWrite (frames);
    const int n = region.total();
    // Counts to the region's own total, not to the frames asked for, and finishWrite reports the
    // same number.
    for (int i = 0; i < n; ++i)
    {
        float* f = region.frame (i);
        // NaN must not get into the queue: it compares false with both bounds, so the clamp in
        // popAndMix would let it through to the device.
        f[0] = listen_hub::finiteOrZero (left[i]);
        f[1] = listen_hub::finiteOrZero (right[i]);
    }
    fifo.finishWrite (n);
}

// Forgets the interpolation pair, the position and the fade, but keeps sourceRate. These are plain
// fields, so this may run only on the consumer's side.
void StudioOutputRouter::StreamQueue::clearPlayer() noexcept
{
    phase = 0.0;
    prev[0] = prev[1] = next[0] = next[1] = 0.0f;
    fade = 0.0f;
    primed = started = false;
}

void StudioOutputRouter::StreamQueue::resetConsumerState() noexcept
{
    fifo.discardAll();
    clearPlayer();
}

// Leaves l and r untouched when the queue is empty. popAndMix relies on that to hold the last
// frame during a fade-out.
bool StudioOutputRouter::StreamQueue::popOneFrame (float& l, float& r) noexcept
{
    float f[2];
    if (! fifo.pop (f))
        return false;
    l = f[0];
    r = f[1];
    return true;
}

// Adds n frames to the outputs, interpolating linearly between the source frames prev and next.
// phase is the position between them and moves by step per output frame. It adds rather than
// overwrites, so the caller clears the buffers first.
void StudioOutputRouter::StreamQueue::popAndMix (double outRate, int n, int channel, float* const* outputs, int count) noexcept
{
    if (n < 1 || outputs == nullptr || count < 1)
        return;

    // A flush may be requested from another thread, which must not touch the player's plain
    // fields; they are cleared here, once the consumer sees the new floor.
    if (fifo.applyFloor())
        clearPlayer();

    // At 48000 Hz playback starts with 1440 frames queued (30 ms), and a backlog above 5760 (120
    // ms) is cut to 2160 (45 ms), which is still enough to keep playing.
    const double S = std::max (sourceRate.load (std::memory_order_relaxed), 8000.0);
    const int startFrames = std::max (32, (int) std::lround (0.03 * S));
    const int highFrames = std::max ((int) std::lround (0.12 * S), 2 * startFrames);

    fifo.refresh();
    if (fifo.available() > highFrames)
    {
        // The two clocks drifted apart (or the device stalled): drop the oldest.
        const int keep = std::max (32, (int) std::lround (0.045 * S));
        fifo.discard (fifo.available() - keep);
        // Both interpolation frames come from before the cut, so the loop has to fetch a new pair.
        primed = false;
    }
    const double R = std::max (outRate, 8000.0);
    // Latched: once started, the queue may fall below startFrames without stopping playback. Only
    // an underrun or a flush clears it.
    if (fifo.available() >= startFrames)
        started = true;

    float* left = nullptr;
    float* right = nullptr;
    float* mono = nullptr;
    // A negative selector names a pair. With 4 outputs, -3 gives outputs 2 and 3, while -4 gives
    // output 3 alone because no right neighbour exists. Values below -count are limited to the
    // last output.
    if (channel < 0)
    {
        const int s = std::max (channel, -count);
        left = outputs[-s - 1];
        right = -s < count ? outputs[-s] : nullptr;
    }
    else
    {
        mono = outputs[std::min (channel, count - 1)];
    }

    // A full fade takes 5 ms, which is 240 frames at 48000 Hz.
    const float fadeStep = (float) (1.0 / std::max (16.0, 0.005 * R));
    // Source frames per output frame: 44100 into 48000 gives 0.91875, and 96000 into 48000 gives
    // 2.
    const double step = S / R;

    for (int i = 0; i < n; ++i)
    {
        float l = 0.0f, r = 0.0f;

        // Interpolation needs two frames. After an underrun inside this loop started stays false
        // until the next call, so playback resumes at the earliest in the next block.
        if (! primed && started && fifo.available() >= 2)
        {
            popOneFrame (prev[0], prev[1]);
            popOneFrame (next[0], next[1]);
            primed = true;
            phase = 0.0;
        }

        if (started && primed)
        {
            fade = std::min (1.0f, fade + fadeStep);
            const float t = (float) std::clamp (phase, 0.0, 1.0);
            l = fade * (prev[0] + (next[0] - prev[0]) * t);
            r = fade * (prev[1] + (next[1] - prev[1]) * t);
            phase += step;
            // A step above 1 can pass several source frames at once: with step 2 the phase goes
            // from 0 to 2 and the pair moves on twice.
            while (phase >= 1.0)
            {
                // Shifted before the pop, so that prev holds the newest frame if the queue turns
                // out to be empty.
                prev[0] = next[0];
                prev[1] = next[1];
                if (! popOneFrame (next[0], next[1]))
                {
                    // Underrun: playback waits until startFrames are queued again. fade keeps its
                    // value, so the branch below can ramp down from it.
                    primed = started = false;
                    phase = 0.0;
                    break;
                }
                phase -= 1.0;
            }
        }
        else if (fade > 0.0f)
        {
            // Holds the last frame and ramps it to silence instead of cutting it off, which would
            // click.
            fade = std::max (0.0f, fade - fadeStep);
            l = fade * prev[0];
            r = fade * prev[1];
        }

        if (mono != nullptr)
        {
            // One output gets the average of both sides: 0.8 and 0.4 add 0.6. The sum with what is
            // already there is limited to full scale.
            mono[i] = std::clamp (mono[i] + 0.5f * (l + r), -1.0f, 1.0f);
        }
        else
        {
            if (left != nullptr)
                left[i] = std::clamp (left[i] + l, -1.0f, 1.0f);
            if (right != nullptr)
                right[i] = std::clamp (right[i] + r, -1.0f, 1.0f);
        }
    }

    fifo.commit();
}

//==============================================================================
class StudioOutputRouter::OutputWorker : public juce::AudioIODeviceCallback
{
public:
    // Owns the device but only borrows the queue, which the router declares before its workers and
    // so destroys after them.
    OutputWorker (StreamQueue& q, std::unique_ptr<juce::AudioIODevice> d) : queue (&q), device (std::move (d)) {}

    ~OutputWorker() override
    {
        // Stopped and closed before the worker goes, so the callback never runs on freed memory.
        if (device != nullptr)
        {
            device->stop();
            device->close();
        }
    }

    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        // Cleared even when nothing is mixed, since JUCE does not promise silent output buffers
        // and popAndMix adds to what it finds.
        for (int c = 0; c < numOutputs; ++c)
            if (outputs[c] != nullptr)
                juce::FloatVectorOperations::clear (outputs[c], numSamples);

        if (active.load (std::memory_order_relaxed))
            queue->popAndMix (sampleRate.load (std::memory_order_relaxed), numSamples,
                              callbackChannel.load (std::memory_order_relaxed), outputs, numOutputs);
    }

    // JUCE calls this from start(), before the first audio callback, so channel must already be
    // set by then. A rate of zero or less keeps the earlier one.
    void audioDeviceAboutToStart (juce::AudioIODevice* d) override
    {
        if (d == nullptr)
            return;
        if (const double rate = d->getCurrentSampleRate(); rate > 0.0)
            sampleRate.store (rate, std::memory_order_relaxed);
        callbackChannel.store (selectorInActiveChannels (d->getActiveOutputChannels(), juce::jmax (1, d->getOutputChannelNames().size())),
                               std::memory_order_relaxed);
    }

    void audioDeviceStopped() override {}

    // The callback sees only the active channels, packed from index 0, so the selector
    // (which names device channels) is moved onto that packed list.
    int selectorInActiveChannels (const juce::BigInteger& activeMask, int c) const
    {
        // Position of a device channel among the active ones, or -1 when it is inactive. With
        // channels 2 and 3 active, channel 3 has index 1.
        auto packedIndex = [&] (int deviceChannel) {
            if (! activeMask[deviceChannel])
                return -1;
            int index = 0;
            for (int b = 0; b < deviceChannel; ++b)
                index += activeMask[b] ? 1 : 0;
            return index;
        };

        // Selector -3 with channels 2 and 3 active: the left channel 2 packs to index 0, so the
        // result is -1, the first packed pair. An inactive left channel also gives -1.
        if (channel < 0)
        {
            const int s = std::max (channel, -c);
            const int leftIndex = packedIndex (-s - 1);
            return leftIndex >= 0 ? -leftIndex - 1 : -1;
        }
        // A channel opened alone becomes index 0, whatever its number on the device; an inactive
        // one falls back to 0 too.
        return std::max (0, packedIndex (std::min (channel, c - 1)));
    }

    StreamQueue* queue;
    std::unique_ptr<juce::AudioIODevice> device;
    juce::String deviceName;
    std::atomic<bool> active { false };
    // The selector as requested, compared by rebuildWorkersLocked. callbackChannel is its packed
    // form, which the audio thread reads.
    int channel = -1;
    std::atomic<int> callbackChannel { -1 };
    std::atomic<double> sampleRate { 48000.0 };
};

// Hears the device type's change notices (a JACK client that vanished, ports that went)
// and checks the open device afterwards on the message thread, never inside the
// notifying call, which may come while the router's mutex is held.
struct StudioOutputRouter::DeviceWatch : juce::AudioIODeviceType::Listener, juce::AsyncUpdater
{
    explicit DeviceWatch (StudioOutputRouter& r) : router (r) {}
    // An update still queued must not reach the router once this object goes.
    ~DeviceWatch() override { cancelPendingUpdate(); }

    // Several notices in a row merge into one pending check.
    void audioDeviceListChanged() override { triggerAsyncUpdate(); }
    void handleAsyncUpdate() override { router.checkOpenDeviceStillThere(); }

    StudioOutputRouter& router;
};

//==============================================================================
StudioOutputRouter::StudioOutputRouter() : StudioOutputRouter (createStudioAudioDeviceType()) {}

// A null type is accepted: the device list stays empty and enabling a route sets deviceError. The
// first scan fills the cache that the default output is picked from.
StudioOutputRouter::StudioOutputRouter (std::unique_ptr<juce::AudioIODeviceType> type)
    : deviceType (std::move (type)),
      deviceWatch (std::make_unique<DeviceWatch> (*this))
{
    if (deviceType != nullptr)
        deviceType->addListener (deviceWatch.get());
    refreshDevices();
}

// Listening ends first so that no new notice arrives, then the device closes, and last the watch
// goes and cancels a check still queued.
StudioOutputRouter::~StudioOutputRouter()
{
    if (deviceType != nullptr)
        deviceType->removeListener (deviceWatch.get());
    {
        std::lock_guard<std::mutex> lock (mutex);
        stopWorkersLocked();
    }
    deviceWatch.reset();
}

// Called without the mutex, since scanning and creating devices can take long and may trigger
// change notices.
std::vector<StudioOutputDeviceInfo> StudioOutputRouter::scanDevices()
{
    std::vector<StudioOutputDeviceInfo> list;
    if (deviceType == nullptr)
        return list;

    deviceType->scanForDevices();
    const auto names = deviceType->getDeviceNames (false);
    const int defaultIndex = deviceType->getDefaultDeviceIndex (false);

    for (int i = 0; i < names.size(); ++i)
    {
        StudioOutputDeviceInfo info;
        info.name = names[i];
        info.isDefault = i == defaultIndex;
        // Created (not opened) only to read its channel names.
        if (std::unique_ptr<juce::AudioIODevice> probe { deviceType->createDevice (names[i], {}) })
            info.channels = probe->getOutputChannelNames();
        // Covers both a device that could not be created and one that reports no names, so the
        // list is never empty.
        if (info.channels.isEmpty())
            info.channels = { "Output 1", "Output 2" };
        list.push_back (std::move (info));
    }
    return list;
}

std::vector<StudioOutputDeviceInfo> StudioOutputRouter::refreshDevices()
{
    auto list = scanDevices();
    std::lock_guard<std::mutex> lock (mutex);
    cachedDevices = list;
    return list;
}

std::vector<StudioOutputDeviceInfo> StudioOutputRouter::getCachedDevices() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return cachedDevices;
}

// Returns no result: a device that fails to open shows in getDeviceError(). Repeating an unchanged
// configuration leaves a playing worker alone.
void StudioOutputRouter::setRoutingConfig (const StudioOutputTargetConfig& config, bool shouldEnable)
{
    std::lock_guard<std::mutex> lock (mutex);
    mode = config.mode;
    deviceName = config.deviceName;
    channel = config.channel;
    enabled = shouldEnable;
    rebuildWorkersLocked();
}

// Stays true when the device could not be opened; it reflects the request, not the playback.
bool StudioOutputRouter::isActive() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return enabled;
}

StudioOutputTargetConfig StudioOutputRouter::getRoutingConfig() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return { mode, deviceName, channel };
}

juce::String StudioOutputRouter::getDeviceError() const
{
    std::lock_guard<std::mutex> lock (mutex);
    return deviceError;
}

juce::String StudioOutputRouter::getDeviceTypeName() const
{
    return deviceType != nullptr ? deviceType->getTypeName() : juce::String();
}

void StudioOutputRouter::pushRemoteTalkback (const float* left, const float* right, int frames, double rate) noexcept
{
    // Without a worker nothing would drain the queue, so blocks are dropped here.
    if (workerActive.load (std::memory_order_acquire))
        queue.push (left, right, frames, rate);
}

juce::String StudioOutputRouter::resolveTargetDeviceNameLocked (const StudioOutputTargetConfig& config) const
{
    if (config.mode == 1)
    {
        for (const auto& d : cachedDevices)
            if (d.isDefault)
                return d.name;
        // No device is marked as default: take the first listed, or an empty name when there is
        // none.
        return cachedDevices.empty() ? juce::String() : cachedDevices.front().name;
    }
    if (config.mode == 0)
        return {};
    return config.deviceName.trim();
}

// Destroying the worker stops and closes its device. Blocks pushed before the flag drops stay
// queued, so rebuildWorkersLocked asks for a flush before it opens another device.
void StudioOutputRouter::stopWorkersLocked()
{
    connectionWait.end();
    workers.clear();
    workerActive.store (false, std::memory_order_release);
}

// Brings the worker in line with the stored configuration: none when off, the running one when it
// still fits, else a new one. The error is cleared first, so an empty deviceError means that the
// last attempt met none.
void StudioOutputRouter::rebuildWorkersLocked()
{
    deviceError = {};

    if (! enabled || mode == 0)
    {
        stopWorkersLocked();
        queue.requestFlush();
        return;
    }
    if (deviceType == nullptr)
    {
        stopWorkersLocked();
        deviceError = juce::String::fromUTF8 ("系统音频输出设备枚举器不可用");
        return;
    }

    const StudioOutputTargetConfig config { mode, deviceName, channel };
    const auto name = resolveTargetDeviceNameLocked (config);
    if (name.isEmpty())
    {
        stopWorkersLocked();
        deviceError = juce::String::fromUTF8 ("未检测到可用的音频输出设备");
        return;
    }

    // The default output always plays on the first pair; the configured channel counts only for a
    // named device.
    const int selector = mode == 1 ? -1 : channel;

    if (workers.size() == 1)
    {
        const auto& w = *workers.front();
        // A device whose ports all went away (its JACK client quit) no longer plays; one
        // still waiting for its connections stays while it is listed and within its wait.
        if (w.deviceName == name && w.active.load() && w.channel == selector && w.device->isPlaying())
        {
            const auto active = w.device->getActiveOutputChannels();
            if (! active.isZero())
            {
                connectionWait.end();
                return;
            }
            const bool listed = std::any_of (cachedDevices.begin(), cachedDevices.end(),
                                             [&] (const auto& d) { return d.name == name; });
            if (connectionWait.stillWithin (active) && listed)
                return;
        }
    }

    stopWorkersLocked();
    // Frames meant for the previous device must not play on the new one. The new callback carries
    // the flush out in its first popAndMix.
    queue.requestFlush();

    std::unique_ptr<juce::AudioIODevice> device { deviceType->createDevice (name, {}) };
    if (device == nullptr)
    {
        deviceError = juce::String::fromUTF8 ("无法打开输出设备: ") + name;
        return;
    }

    const int c = std::max (1, device->getOutputChannelNames().size());
    juce::BigInteger outputs;
    // Same limits as in selectorInActiveChannels, and the two must agree. With 8 channels,
    // selector -3 opens 2 and 3; with 2 channels, -9 opens only channel 1.
    if (selector < 0)
    {
        const int s = std::max (selector, -c);
        outputs.setBit (-s - 1);
        if (-s < c)
            outputs.setBit (-s);
    }
    else
    {
        outputs.setBit (std::min (selector, c - 1));
    }

    // A device that is not open yet may report no rate or block size; 48000 and 512 stand in.
    const double rate = device->getCurrentSampleRate() > 0.0 ? device->getCurrentSampleRate() : 48000.0;
    const int block = device->getCurrentBufferSizeSamples() > 0 ? device->getCurrentBufferSizeSamples() : 512;
    const auto error = device->open ({}, outputs, rate, block);
    if (error.isNotEmpty())
    {
        deviceError = error;
        return;
    }
    // Opened but no connection shown yet (see DeviceConnectionWait): kept, and opened again
    // until its channels show; given up after the wait, or sooner when it leaves the list.
    const bool connected = ! device->getActiveOutputChannels().isZero();

    auto worker = std::make_unique<OutputWorker> (queue, std::move (device));
    worker->deviceName = name;
    // Everything the callback reads is set before start(), because the device thread may call in
    // before start() returns.
    worker->active.store (true);
    worker->channel = selector;
    if (const double current = worker->device->getCurrentSampleRate(); current > 0.0)
        worker->sampleRate.store (current);
    worker->device->start (worker.get());
    workers.push_back (std::move (worker));
    workerActive.store (true, std::memory_order_release);
    if (! connected)
    {
        // Kept so that retryUnconnectedDevice can repeat exactly this open call.
        awaitedOutputs = outputs;
        awaitedRate = rate;
        awaitedBlock = block;
        connectionWait.begin();
    }
}

// Run by connectionWait and takes the mutex itself. The worker may have gone before the lock was
// gained, hence the first check.
void StudioOutputRouter::retryUnconnectedDevice()
{
    std::lock_guard<std::mutex> lock (mutex);
    if (! connectionWait.isWaiting() || workers.empty())
        return;
    auto& w = *workers.front();
    connectionWait.retry ([&w] { return w.device->getActiveOutputChannels(); },
                          [this, &w] {
                              // Opening again makes the device read its connections again.
                              auto error = w.device->open ({}, awaitedOutputs, awaitedRate, awaitedBlock);
                              // Starting again also runs audioDeviceAboutToStart, which works out
                              // callbackChannel from the channels active now.
                              if (error.isEmpty())
                                  w.device->start (&w);
                              return error;
                          },
                          [this, &w] (const juce::String& error) {
                              // Copied first, because stopping the workers destroys w.
                              const auto name = w.deviceName;
                              stopWorkersLocked();
                              deviceError = error.isNotEmpty() ? error : juce::String::fromUTF8 ("无法打开输出设备: ") + name;
                          });
}

void StudioOutputRouter::checkOpenDeviceStillThere()
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        if (workers.empty())
            return;
        const auto& w = *workers.front();
        if (w.device->isPlaying() && ! w.device->getActiveOutputChannels().isZero())
        {
            connectionWait.end();
            return;
        }
    }
    // The device went: rescan so that it is no longer listed, then try the target again.
    auto list = scanDevices();
    // The mutex was free during the scan, so the routing may have changed meanwhile; the rebuild
    // reads the stored settings afresh.
    std::lock_guard<std::mutex> lock (mutex);
    cachedDevices = std::move (list);
    rebuildWorkersLocked();
}
