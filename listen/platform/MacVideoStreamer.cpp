/*
 * Captures the DAW window and up to four cameras and feeds each to its own encoder, with the
 * encoded fragments meeting in one outbound queue. A track mask from the caller is posted to the
 * stream queue, where sources are started and stopped and frames are encoded; capture callbacks
 * post their frames there too. Reading the screen's contents happens on the sample queue, which
 * then posts the rest of the start back. Generation numbers let late tasks recognise a stream that
 * has been replaced, and the shutdown flag turns those still pending into no-ops. The camera
 * catalog has its own lock, since callers read it directly.
 */
#include "MacVideoStreamer.h"

#include "VideoRates.h"
#include "VideoStreamerImpl.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

using Impl = MacVideoStreamer::Impl;

namespace {
constexpr uint8_t cameraTracks[4] = { 3, 6, 7, 8 };
constexpr std::chrono::milliseconds restartDelay { 800 };
} // namespace

Impl::Impl()
    : streamQueue (std::make_unique<SerialQueue> ("TovelVideoStream")),
      sampleQueue (std::make_unique<SerialQueue> ("TovelVideoSample"))
{
    for (int s = 0; s < 4; ++s)
    {
        auto& slot = cameraSlots[(size_t) s];
        slot.slotIndex = s;
        slot.trackId = cameraTracks[s];
        // Bit 0 belongs to the DAW window, so slots 0 to 3 take 0x02, 0x04, 0x08 and 0x10. Mask
        // 0x05 therefore means the DAW window and slot 1, which is track 6.
        slot.maskBit = 0x02u << s;
        slot.encoder = std::make_unique<H264TrackEncoder> (slot.trackId, &outbound);
    }
}

H264TrackEncoder* Impl::encoderOf (uint8_t track)
{
    if (track == 2)
        return &dawEncoder;
    for (auto& slot : cameraSlots)
        if (slot.trackId == track)
            return slot.encoder.get();
    return nullptr;
}

// Compares the wanted tracks with what is running, so repeating a mask leaves running sources
// alone and tries again those that failed to start or were lost.
void Impl::applyMask (uint32_t mask)
{
    if (shuttingDown)
        return;
    if ((mask & 0x01u) != 0 && ! dawRunning)
        startDaw();
    else if ((mask & 0x01u) == 0 && dawRunning)
        stopDaw();
    for (int s = 0; s < 4; ++s)
    {
        const bool want = (mask & cameraSlots[(size_t) s].maskBit) != 0;
        if (want && ! cameraSlots[(size_t) s].running)
            startCamera (s);
        else if (! want && cameraSlots[(size_t) s].running)
            stopCamera (s);
    }
}

// ---- DAW window ---------------------------------------------------------------------------

void Impl::startDaw()
{
    if (dawRunning || shuttingDown)
        return;
    // Set before the stream exists, so that a second mask does not start it twice. The failure
    // paths in continueDaw clear it again, which lets a later mask retry.
    dawRunning = true;
    dawEncoder.forceKeyframe = true;
    dawStartPending = true;
    const int cycle = displayCycle.load();
    // The screen is read on the other queue so that camera frames waiting to be encoded are not
    // held up by it.
    sampleQueue->post ([this, cycle] {
        ShareableContent content;
        const bool ok = x11_screen::readShareableContent (content);
        if (shuttingDown)
            return;
        streamQueue->post ([this, ok, content = std::move (content), cycle] { continueDaw (ok, content, cycle); });
    });
}

void Impl::continueDaw (bool ok, const ShareableContent& content, int cycle)
{
    if (shuttingDown || ! dawRunning || ! dawStartPending)
    {
        dawStartPending = false;
        return; // a stop or restart in between superseded this start
    }
    // Consumed here: if a quick stop and start left two reads under way, the second result finds
    // the flag clear and does not build a second stream.
    dawStartPending = false;
    if (! ok || content.displays.empty())
    {
        dawRunning = false;
        return;
    }
    const auto app = screen_rules::chooseHostApplication (content, (int) getpid());
    const auto display = app ? screen_rules::chooseDisplay (content, app->pid, (uint32_t) cycle) : std::nullopt;
    if (! display)
    {
        dawRunning = false;
        return;
    }

    // The stream keeps this frame rate for its lifetime, while dawFrame works out the rate again
    // for each picture, so the encoder follows later changes of mask or audio quality.
    const auto rate = video_rates::dawRate (activeMask, audioHighBitrate);
    const auto size = video_rates::fitIntoBox (display->width, display->height, rate.boxWidth, rate.boxHeight);
    x11_screen::ScreenStream::Config config { *display, app->pid, rate.fps };
    if (const auto main = screen_rules::mainWindow (content, app->pid))
        config.window = main->id;
    // The generation, not the address, tells whether a stopped stream is still the current one.
    const uint64_t generation = ++dawStreamGeneration;
    x11_screen::ScreenStream::Handlers handlers;
    handlers.onFrame = [this, generation] (VideoFramePtr frame) {
        if (shuttingDown)
            return;
        // Counted before posting and uncounted when the task runs, even if the frame is then
        // dropped, so the stream sees the true backlog through framesWaiting.
        ++dawFramesWaiting;
        streamQueue->post ([this, generation, frame = std::move (frame)] {
            --dawFramesWaiting;
            // A frame still queued when its stream was stopped shows the old monitor or window:
            // encoded after a restart it would be the new stream's first picture.
            if (dawStream != nullptr && generation == dawStreamGeneration)
                dawFrame (frame);
        });
    };
    handlers.wantsFrame = [this] { return dawEncoder.forceKeyframe.load(); };
    handlers.framesWaiting = [this] { return dawFramesWaiting.load(); };
    auto stream = std::make_unique<x11_screen::ScreenStream> (config, std::move (handlers));
    // The stream calls this on its own thread; the restart waits on the stream queue.
    stream->setStopHandler ([this, generation] {
        if (shuttingDown)
            return;
        streamQueue->postDelayed (restartDelay, [this, generation] { restartDaw (generation); });
    });
    // Frames captured during start wait on the stream queue behind this task, so dawStream is
    // already set when they are looked at.
    if (! stream->start())
    {
        dawRunning = false;
        return;
    }
    dawStream = std::move (stream);
    ++dawStreamsCreated;
    dawStreamWidth = size.width;
    dawStreamHeight = size.height;
    dawStreamFps = rate.fps;
    dawPid = app->pid;
    dawDisplayId = display->id;
}

void Impl::restartDaw (uint64_t stoppedGeneration)
{
    // The null test covers a stream stopped without a successor, which leaves the generation
    // unchanged. The generation test covers a successor: if stream 5 ended but 6 is already
    // running, the delayed restart for 5 does nothing.
    if (shuttingDown || dawStream == nullptr || dawStreamGeneration != stoppedGeneration)
        return;
    dawStream->stop();
    dawStream.reset();
    dawStartPending = false;
    if (dawRunning)
    {
        // startDaw returns at once while this is set. The encoder keeps its session across a
        // restart, and startDaw asks it for a keyframe.
        dawRunning = false;
        startDaw();
    }
}

// The order matters: the stream ends first, then the encoder's session, and the queue is cleared
// last so that no fragment of the stopped track stays behind to be sent.
void Impl::stopDaw()
{
    dawRunning = false;
    dawStartPending = false;
    if (dawStream != nullptr)
    {
        dawStream->stop();
        dawStream.reset();
    }
    dawStreamWidth = dawStreamHeight = dawStreamFps = 0;
    dawEncoder.teardown();
    outbound.clearTrack (2);
}

void Impl::dawFrame (const VideoFramePtr& frame)
{
    if (shuttingDown || ! dawRunning || frame == nullptr)
        return;
    const auto rate = video_rates::dawRate (activeMask, audioHighBitrate);
    // Fitted from the frame's own size, so a captured picture that changes size leads to a new
    // encoder session.
    const auto size = video_rates::fitIntoBox (frame->width, frame->height, rate.boxWidth, rate.boxHeight);
    dawEncoder.encodePixelBuffer (frame.get(), size.width, size.height, rate.fps, rate.bitrate);
}

// ---- cameras ------------------------------------------------------------------------------

void Impl::startCamera (int s)
{
    if (s < 0 || s > 3 || shuttingDown)
        return;
    auto& slot = cameraSlots[(size_t) s];
    if (slot.running)
        return;
    const auto devices = v4l2_camera::listDevices();
    // Slot s needs at least s + 1 devices. This also keeps the modulo below from dividing by zero.
    if ((size_t) s >= devices.size())
        return;
    // The cycle count rotates the devices over the slots: with three devices and a count of 1,
    // slot 2 gets device 0. The unsigned cast keeps the index valid should the counter wrap to a
    // negative value. rebuildCatalog uses the same rule and must stay in step with it.
    const auto& device = devices[((size_t) s + (size_t) (unsigned) cameraCycle.load()) % devices.size()];

    v4l2_camera::CameraStream::Handlers handlers;
    handlers.onFrame = [this, s] (VideoFramePtr frame) {
        if (shuttingDown)
            return;
        ++cameraSlots[(size_t) s].framesWaiting;
        streamQueue->post ([this, s, frame = std::move (frame)] {
            --cameraSlots[(size_t) s].framesWaiting;
            cameraFrame (s, frame);
        });
    };
    handlers.framesWaiting = [this, s] { return cameraSlots[(size_t) s].framesWaiting.load(); };
    auto stream = std::make_unique<v4l2_camera::CameraStream> (device, std::move (handlers));
    // Unplugged: the slot stops, and the next mask with its bit tries again.
    const uint64_t generation = ++slot.sessionGeneration;
    stream->setLostHandler ([this, s, generation] {
        if (shuttingDown)
            return;
        // Posted because slots are started and stopped on the stream queue. By the time it runs
        // the slot may hold a newer session, which the generation test protects.
        streamQueue->post ([this, s, generation] {
            auto& current = cameraSlots[(size_t) s];
            if (! shuttingDown && current.captureSession != nullptr && current.sessionGeneration == generation)
                stopCamera (s);
        });
    });
    // On failure the slot still counts as stopped, so the next mask with its bit tries again.
    if (! stream->start())
        return;
    slot.encoder->forceKeyframe = true;
    slot.captureSession = std::move (stream);
    slot.running = true;
    rebuildCatalog();
}

void Impl::stopCamera (int s)
{
    if (s < 0 || s > 3)
        return;
    auto& slot = cameraSlots[(size_t) s];
    // Cleared first, so frames of this slot still waiting on the queue are ignored by cameraFrame
    // unless the slot is started again.
    slot.running = false;
    if (slot.captureSession != nullptr)
    {
        slot.captureSession->stop();
        slot.captureSession.reset();
    }
    slot.encoder->teardown();
    outbound.clearTrack (slot.trackId);
    // Only the active flag changes here, without listing the devices again. The lock is taken
    // after the capture and encoder are done, so readers of the catalog do not wait for them.
    std::lock_guard<std::mutex> g (catalogLock);
    for (auto& c : catalog)
        if (c.slot == s)
            c.active = false;
}

void Impl::cameraFrame (int s, const VideoFramePtr& frame)
{
    auto& slot = cameraSlots[(size_t) s];
    if (shuttingDown || ! slot.running || frame == nullptr)
        return;
    // A frame without a usable size is treated as 1280x720, so the fitting never works with zero
    // or less.
    const int w = frame->width > 0 ? frame->width : 1280, h = frame->height > 0 ? frame->height : 720;
    const auto rate = video_rates::cameraRate (activeMask, audioHighBitrate);
    const auto size = video_rates::fitIntoBox (w, h, rate.boxWidth, rate.boxHeight);
    slot.encoder->encodePixelBuffer (frame.get(), size.width, size.height, rate.fps, rate.bitrate);
}

void Impl::rebuildCatalog()
{
    // The devices are listed before the lock is taken, so getCameraList does not wait for the
    // listing.
    const auto devices = v4l2_camera::listDevices();
    const auto r = (size_t) (unsigned) cameraCycle.load();
    std::lock_guard<std::mutex> g (catalogLock);
    catalog.clear();
    for (size_t i = 0; i < std::min<size_t> (devices.size(), 4); ++i)
    {
        const auto& d = devices[(i + r) % devices.size()];
        const auto& slot = cameraSlots[i];
        StudioCameraInfo info;
        info.slot = (int) i;
        info.trackId = slot.trackId;
        info.maskBit = (int) slot.maskBit;
        info.uniqueId = d.uniqueId;
        info.hardwareName = d.name.empty() ? "Camera " + std::to_string (i + 1) : d.name;
        // Labels belong to slots, not devices: after cycling, a label stays with its slot while
        // the hardware name changes.
        info.customLabel = customLabels[i];
        info.active = slot.running;
        catalog.push_back (std::move (info));
    }
}

// ---- the public face ----------------------------------------------------------------------

MacVideoStreamer::MacVideoStreamer() : impl (std::make_unique<Impl>())
{
    // Fills the catalog straight away, so the list is available before any track is switched on.
    impl->rebuildCatalog();
}

MacVideoStreamer::~MacVideoStreamer()
{
    if (impl == nullptr)
        return;
    auto& d = *impl;
    // Set before anything is stopped, so callbacks and queued tasks that check it return early
    // while the sources are taken down.
    d.shuttingDown = true;
    d.activeMask = 0;
    // Runs on the stream queue, behind what is already posted there, and waits, so no encoder is
    // torn down in the middle of a frame.
    d.streamQueue->postAndWait ([&d] {
        d.stopDaw();
        for (int s = 0; s < 4; ++s)
            d.stopCamera (s);
        d.dawEncoder.teardown();
        for (auto& slot : d.cameraSlots)
            slot.encoder->teardown();
        d.outbound.clearTrack (0);
    });
    // The sample queue posts onto the stream queue, so it ends first.
    d.sampleQueue.reset();
    d.streamQueue.reset();
}

void MacVideoStreamer::setActiveTracks (uint32_t mask)
{
    if (impl == nullptr)
        return;
    mask &= 0x1Fu;
    // Stored at once, ahead of the posted task: getActiveTracks answers with the new mask
    // immediately, and frames already queued are encoded at the rates for it.
    impl->activeMask = mask;
    impl->streamQueue->post ([d = impl.get(), mask] { d->applyMask (mask); });
}

uint32_t MacVideoStreamer::getActiveTracks() const
{
    return impl != nullptr ? impl->activeMask.load() : 0u;
}

void MacVideoStreamer::setEncryptionKey (const uint8_t* key32)
{
    if (impl == nullptr)
        return;
    // The DAW window and the four cameras share one key; null removes it from each of them.
    impl->dawEncoder.setEncryptionKey (key32);
    for (auto& slot : impl->cameraSlots)
        slot.encoder->setEncryptionKey (key32);
}

void MacVideoStreamer::setAudioHighBitrate (bool high)
{
    if (impl != nullptr)
        impl->audioHighBitrate = high;
}

uint64_t MacVideoStreamer::popEncodedFragments (std::deque<Fragment>& out, uint64_t maxCount)
{
    return impl != nullptr ? impl->outbound.pop (out, maxCount) : 0;
}

void MacVideoStreamer::requestKeyframe (uint8_t track)
{
    if (impl == nullptr)
        return;
    // Track 0 stands for every encoder. A number that belongs to none is ignored.
    if (track == 0)
    {
        impl->dawEncoder.forceKeyframe = true;
        for (auto& slot : impl->cameraSlots)
            slot.encoder->forceKeyframe = true;
    }
    else if (auto* e = impl->encoderOf (track))
    {
        e->forceKeyframe = true;
    }
}

void MacVideoStreamer::cycleDisplay()
{
    if (impl == nullptr)
        return;
    // Counted even when the DAW window is not running; its next start then uses the new count.
    ++impl->displayCycle;
    impl->streamQueue->post ([d = impl.get()] {
        if (d->shuttingDown || ! d->dawRunning)
            return;
        d->stopDaw();
        d->startDaw();
    });
}

void MacVideoStreamer::cycleCamera()
{
    if (impl == nullptr)
        return;
    ++impl->cameraCycle;
    impl->streamQueue->post ([d = impl.get()] {
        if (d->shuttingDown)
            return;
        for (int s = 0; s < 4; ++s)
        {
            if (d->cameraSlots[(size_t) s].running)
            {
                // Stopping first is required, since startCamera returns early for a running slot.
                // Each restart picks its device by the new cycle count.
                d->stopCamera (s);
                d->startCamera (s);
            }
        }
        // Slots that are not running were not restarted, but their device has changed too, so the
        // whole catalog is rebuilt.
        d->rebuildCatalog();
    });
}

std::vector<StudioCameraInfo> MacVideoStreamer::getCameraList() const
{
    if (impl == nullptr)
        return {};
    std::lock_guard<std::mutex> g (impl->catalogLock);
    return impl->catalog;
}

void MacVideoStreamer::setCameraLabel (int slot, const std::string& label)
{
    if (impl == nullptr || slot < 0 || slot > 3)
        return;
    std::lock_guard<std::mutex> g (impl->catalogLock);
    // Kept apart from the catalog so the label survives a rebuild; the loop below also updates the
    // current entry, so the new label shows without one.
    impl->customLabels[(size_t) slot] = label;
    for (auto& c : impl->catalog)
        if (c.slot == slot)
            c.customLabel = label;
}

void MacVideoStreamer::refreshCameras()
{
    // Updates the list alone: no camera is started or stopped by it.
    if (impl != nullptr)
        impl->rebuildCatalog();
}
