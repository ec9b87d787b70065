// The streamer's own rules (rate table, sizing, masks, keyframe requests, the outbound queue and
// the serial queue) and its studio cameras through an in-process V4L2 device.
#include "FakeV4l2.h"
#include "TrackWatcher.h"

#include <MacVideoStreamer.h>
#include <OutboundQueue.h>
#include <SerialQueue.h>
#include <V4l2Camera.h>
#include <VideoRates.h>
#include <VideoStreamerImpl.h>

#include <gtest/gtest.h>

using namespace video_test;

// The rate depends on how many tracks are active, not on which: 0x03 and 0x12 both have two bits
// set and share their frame rates.
TEST (VideoRates, RowsFollowTheNumberOfActiveTracks)
{
    struct Case
    {
        uint32_t mask;
        bool high;
        int dawFps, dawBitrate, camFps, camBitrate, camBoxW;
    };
    // Mask 0 gives the same frame rates as a single track. The high flag changes only the bitrate,
    // lowering it at the same frame rate and box. 0x3F has a sixth bit that belongs to no track,
    // and it lands on the same frame rates as 0x1F.
    for (const auto& c : { Case { 0x00, false, 15, 2200000, 24, 1400000, 1280 }, Case { 0x01, true, 15, 1600000, 24, 1100000, 1280 },
                           Case { 0x03, false, 12, 1450000, 20, 850000, 960 }, Case { 0x12, true, 12, 1100000, 20, 680000, 960 },
                           Case { 0x1F, false, 10, 950000, 15, 480000, 640 }, Case { 0x3F, true, 10, 750000, 15, 380000, 640 } })
    {
        const auto d = video_rates::dawRate (c.mask, c.high), k = video_rates::cameraRate (c.mask, c.high);
        EXPECT_EQ (d.fps, c.dawFps) << c.mask;
        EXPECT_EQ (d.bitrate, c.dawBitrate) << c.mask;
        EXPECT_EQ (k.fps, c.camFps) << c.mask;
        EXPECT_EQ (k.bitrate, c.camBitrate) << c.mask;
        EXPECT_EQ (k.boxWidth, c.camBoxW) << c.mask;
    }
    struct Size
    {
        int w, h, boxW, boxH, outW, outH;
    };
    // 1001 x 501 fits and is not enlarged, only rounded up to even numbers. 5120 x 2880 shrinks by
    // 0.375 to fill its box. 1000 x 3000 would become 240 x 720, but the width is raised to the
    // minimum of 320, so extreme shapes lose their proportions. Zero or negative sizes end at the
    // minimum of 320 x 240.
    for (const auto& s : { Size { 1001, 501, 1280, 720, 1002, 502 }, Size { 200, 100, 1280, 720, 320, 240 },
                           Size { 1920, 1080, 960, 540, 960, 540 }, Size { 5120, 2880, 1920, 1080, 1920, 1080 },
                           Size { 0, -5, 1920, 1080, 320, 240 }, Size { 1000, 3000, 1280, 720, 320, 720 } })
    {
        const auto out = video_rates::fitIntoBox (s.w, s.h, s.boxW, s.boxH);
        EXPECT_EQ (out.width, s.outW) << s.w << "x" << s.h;
        EXPECT_EQ (out.height, s.outH) << s.w << "x" << s.h;
    }
}

// When the queue is full, the track being pushed loses its own backlog and is asked for a
// keyframe, while other tracks keep all they had.
TEST (OutboundQueue, AFullQueueCostsOnlyTheOverflowingTrackItsBacklog)
{
    OutboundQueue q;
    std::atomic<bool> force2 { false }, force3 { false };
    // Makes n fragments of two bytes, the tag and the index, so that a popped fragment shows which
    // frame it came from.
    auto frame = [] (int n, uint8_t tag) {
        std::vector<std::vector<uint8_t>> f;
        for (int i = 0; i < n; ++i)
            f.push_back ({ tag, (uint8_t) i });
        return f;
    };
    // Track 2 gets the 24 even rounds, which is 240 entries, and track 3 the 23 odd ones, which is
    // 230.
    for (int i = 0; i < 47; ++i) // 470 entries, tracks 2 and 3 taking turns
    {
        auto f = frame (10, (uint8_t) i);
        q.pushFragments (i % 2 == 0 ? 2 : 3, f, i % 2 == 0 ? force2 : force3);
    }
    ASSERT_EQ (q.size(), 470u);
    auto f = frame (20, 0xEE);
    // 470 + 20 goes over the limit. The 230 old entries of track 3 are dropped and the 20 new ones
    // still go in, which leaves 240 + 20.
    q.pushFragments (3, f, force3);
    // The dropped frames leave a gap for whoever decodes track 3, so its encoder has to start
    // afresh with a keyframe. Track 2 lost nothing and is not asked.
    EXPECT_TRUE (force3);
    EXPECT_FALSE (force2);
    EXPECT_EQ (q.size(), 240u + 20u);

    std::deque<OutboundQueue::Fragment> out;
    // Pop appends to what the caller already holds and returns only the number it moved: 260 here,
    // while the deque ends with 261.
    out.emplace_back (9, std::vector<uint8_t> { 1 });
    EXPECT_EQ (q.pop (out, 1000), 260u);
    ASSERT_EQ (out.size(), 261u);
    EXPECT_EQ (out[0].first, 9) << "what the caller held stays first";
    for (size_t i = 1; i <= 240; ++i)
        EXPECT_EQ (out[i].first, 2);
    // Tag 0 is the first frame pushed for track 2 and 46 the last, so its order survived the
    // removal of the entries in between.
    EXPECT_EQ (out[1].second[0], 0);
    EXPECT_EQ (out[240].second[0], 46) << "track 2 kept in order";
    EXPECT_EQ (out[241].second[0], 0xEE);

    // 5 queued, 12 asked: 5 moved.
    auto five = frame (5, 1);
    q.pushFragments (2, five, force2);
    std::deque<OutboundQueue::Fragment> more;
    EXPECT_EQ (q.pop (more, 12), 5u);
    EXPECT_EQ (q.pop (more, 12), 0u);

    auto a = frame (3, 1), b = frame (2, 2);
    q.pushFragments (7, a, force2);
    q.pushFragments (8, b, force2);
    // Takes out the three entries of track 7 and leaves the two of track 8.
    q.clearTrack (7);
    EXPECT_EQ (q.size(), 2u);
    // Track 0 means all tracks, as it does for requestKeyframe.
    q.clearTrack (0);
    EXPECT_EQ (q.size(), 0u);
}

// The delayed step is posted first and must still run last, since it becomes due only after the
// two plain ones have run.
TEST (SerialQueue, StepsRunInOrderDelayedOnesWhenDueAndWaitingWorksFromInside)
{
    SerialQueue q ("test");
    // The notes are written on the queue's thread and read on the test's thread, so both sides
    // take this lock.
    std::mutex lock;
    std::vector<int> order;
    auto note = [&] (int n) {
        std::lock_guard<std::mutex> g (lock);
        order.push_back (n);
    };
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration delayedAt {};
    q.postDelayed (std::chrono::milliseconds (80), [&] {
        // Written before note (3) takes the lock. The test reads it only after seeing three
        // entries under the same lock, so it needs no protection of its own.
        delayedAt = std::chrono::steady_clock::now() - start;
        note (3);
    });
    q.post ([&] { note (1); });
    q.post ([&] {
        q.postAndWait ([&] { note (2); }); // on its own thread: runs at once instead of waiting for itself
    });
    ASSERT_TRUE (waitUntil ([&] {
        std::lock_guard<std::mutex> g (lock);
        return order.size() == 3;
    }));
    EXPECT_EQ (order, (std::vector<int> { 1, 2, 3 }));
    // The start was read before the step was posted, so a correct delay can only measure 80 ms or
    // more.
    EXPECT_GE (delayedAt, std::chrono::milliseconds (80));
}

TEST (MacVideoStreamer, MasksAndKeyframeRequests)
{
    MacVideoStreamer streamer;
    auto* impl = streamer.implementation();
    streamer.setActiveTracks (0x3F);
    // Five tracks exist, the DAW and four cameras, so the sixth bit of 0x3F is dropped.
    EXPECT_EQ (streamer.getActiveTracks(), 0x1Fu);
    EXPECT_EQ (video_rates::activeTrackCount (streamer.getActiveTracks()), 5);
    streamer.setActiveTracks (0);

    // Reads and clears each flag in one go, so every call reports only the requests since the last
    // one. The DAW comes first, followed by the camera slots in order.
    auto flags = [&] {
        std::vector<bool> f { impl->dawEncoder.forceKeyframe.exchange (false) };
        for (auto& s : impl->cameraSlots)
            f.push_back (s.encoder->forceKeyframe.exchange (false));
        return f;
    };
    // Waits until the on and off posted above have run, and the next line throws away any flags
    // they set. A late one would otherwise be counted as a request.
    impl->streamQueue->postAndWait ([] {});
    flags();
    // No video track has the number 5, so the request changes nothing. Track 7 below is the third
    // camera slot, at index 3 behind the DAW.
    streamer.requestKeyframe (5);
    EXPECT_EQ (flags(), (std::vector<bool> { false, false, false, false, false }));
    streamer.requestKeyframe (7);
    EXPECT_EQ (flags(), (std::vector<bool> { false, false, false, true, false }));
    streamer.requestKeyframe (0);
    EXPECT_EQ (flags(), (std::vector<bool> { true, true, true, true, true }));
    streamer.requestKeyframe (2);
    EXPECT_EQ (flags(), (std::vector<bool> { true, false, false, false, false }));
}

// FaceTime goes last although its name would sort before Studio Cam. The two cameras of equal name
// are ordered by unique id, so a comes before z even though z has the lower device node.
TEST (CameraDevices, SortPutsFaceTimeLastThenNameThenUniqueId)
{
    std::vector<CameraDevice> d { { "/dev/video0", "b", "FaceTime HD Camera" },
                                  { "/dev/video2", "z", "Studio Cam" },
                                  { "/dev/video4", "a", "Studio Cam" },
                                  { "/dev/video6", "", "Another" } };
    v4l2_camera::sortDevices (d);
    EXPECT_EQ (d[0].name, "Another");
    EXPECT_EQ (d[1].uniqueId, "a");
    EXPECT_EQ (d[2].uniqueId, "z");
    EXPECT_EQ (d[3].name, "FaceTime HD Camera");
}

// The V4L2 backend is shared by the whole process. It is set before a test makes its streamer and
// put back afterwards, when the streamer of the test body is already gone.
class Cameras : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fake = std::make_shared<FakeV4l2>();
        setV4l2Backend (fake);
    }
    void TearDown() override { setV4l2Backend (nullptr); }

    static FakeCamera camera (const std::string& node, const std::string& card, const std::string& bus,
                              std::vector<uint32_t> formats = { V4L2_PIX_FMT_YUYV })
    {
        FakeCamera c;
        c.node = node;
        c.card = card;
        c.busInfo = bus;
        c.formats = std::move (formats);
        return c;
    }
    // running is atomic, so it can be read from the test's thread without going through the stream
    // queue. The slot must be from 0 to 3, as it is used as an index unchecked.
    static bool slotRunning (MacVideoStreamer& s, int slot)
    {
        return s.implementation()->cameraSlots[(size_t) slot].running.load();
    }

    std::shared_ptr<FakeV4l2> fake;
};

// Slots follow the sorted list, not the order in which devices were added: the FaceTime camera is
// added first and still comes second.
TEST_F (Cameras, ExternalBeforeFaceTimeAndOneCycleSwapsThem)
{
    fake->add (camera ("/dev/video0", "FaceTime HD Camera", "usb-0000:00:14.0-2"));
    fake->add (camera ("/dev/video2", "USB Video", "usb-0000:00:14.0-1"));
    FakeCamera meta = camera ("/dev/video3", "USB Video", "usb-0000:00:14.0-1");
    // It shares its name and bus with the real camera, so only this flag can keep it from being
    // listed as a third one.
    meta.captureNode = false; // the metadata node beside a capture node
    fake->add (meta);

    MacVideoStreamer streamer;
    auto list = streamer.getCameraList();
    ASSERT_EQ (list.size(), 2u);
    EXPECT_EQ (list[0].hardwareName, "USB Video");
    // Track ids and mask bits belong to the slot, not to the device: the first slot is track 3
    // with bit 0x02, the second is track 6.
    EXPECT_EQ (list[0].trackId, 3);
    EXPECT_EQ (list[0].maskBit, 0x02);
    EXPECT_EQ (list[0].uniqueId, "usb-0000:00:14.0-1");
    EXPECT_EQ (list[1].hardwareName, "FaceTime HD Camera");
    EXPECT_EQ (list[1].trackId, 6);
    EXPECT_FALSE (list[0].active);

    TrackWatcher watch (streamer);
    // 0x1E asks for all four camera slots without the DAW. Only two devices exist, so slots 2 and
    // 3 have to stay stopped.
    streamer.setActiveTracks (0x1E);
    ASSERT_TRUE (watch.waitForPictures (3, 1));
    ASSERT_TRUE (watch.waitForPictures (6, 1));
    EXPECT_FALSE (slotRunning (streamer, 2));
    EXPECT_FALSE (slotRunning (streamer, 3));
    list = streamer.getCameraList();
    ASSERT_EQ (list.size(), 2u);
    EXPECT_TRUE (list[0].active && list[1].active);

    streamer.cycleCamera();
    // The swap finishes some time after cycleCamera returns, so the list is polled. Its size is
    // checked first because the list could be shorter while devices are being changed.
    ASSERT_TRUE (waitUntil ([&] {
        const auto l = streamer.getCameraList();
        return l.size() == 2 && l[0].hardwareName == "FaceTime HD Camera" && l[0].active;
    }));
    EXPECT_EQ (streamer.getCameraList()[1].hardwareName, "USB Video");
}

TEST_F (Cameras, OneCameraServesSlotZeroOnly)
{
    // With no name of its own a device is shown as Camera and its slot number counted from 1, here
    // Camera 1.
    fake->add (camera ("/dev/video0", "", "platform:cam")); // no name
    MacVideoStreamer streamer;
    TrackWatcher watch (streamer);
    // Asks for slots 0 and 1 with a single device; it must not be opened a second time to fill the
    // other slot.
    streamer.setActiveTracks (0x06);
    ASSERT_TRUE (watch.waitForPictures (3, 2));
    EXPECT_TRUE (slotRunning (streamer, 0));
    EXPECT_FALSE (slotRunning (streamer, 1));
    // The watcher has no entry for a track that never sent anything. Two pictures on track 3 came
    // first, so track 6 had time to appear.
    EXPECT_EQ (watch.track (6), nullptr);
    const auto list = streamer.getCameraList();
    ASSERT_EQ (list.size(), 1u);
    EXPECT_EQ (list[0].hardwareName, "Camera 1");
}

TEST_F (Cameras, AnUnnamedCameraInSlotOneAndLabelsThatOutliveRebuilds)
{
    fake->add (camera ("/dev/video0", "Alpha", "a"));
    fake->add (camera ("/dev/video2", "", "b"));
    fake->add (camera ("/dev/video4", "Gamma", "c"));
    MacVideoStreamer streamer;
    auto list = streamer.getCameraList();
    ASSERT_EQ (list.size(), 3u);
    EXPECT_EQ (list[0].hardwareName, "Camera 1") << "an empty name sorts first";
    EXPECT_EQ (list[1].hardwareName, "Alpha");

    // Valid slots are 0 to 3. The numbers just outside on either side must be ignored without
    // touching a neighbour's label.
    streamer.setCameraLabel (4, "nowhere");
    streamer.setCameraLabel (-1, "nowhere");
    streamer.setCameraLabel (1, "Vocal booth");
    streamer.setCameraLabel (2, "Drums");
    EXPECT_EQ (streamer.getCameraList()[1].customLabel, "Vocal booth");
    // The order goes from unnamed, Alpha, Gamma to Alpha, Gamma, unnamed. Vocal booth therefore
    // stays on slot 1 while the device there changes from Alpha to Gamma.
    streamer.cycleCamera(); // slot 2 now shows another device; its label stays with the slot
    ASSERT_TRUE (waitUntil ([&] { return streamer.getCameraList()[0].hardwareName == "Alpha"; }));
    streamer.refreshCameras();
    list = streamer.getCameraList();
    ASSERT_EQ (list.size(), 3u);
    EXPECT_EQ (list[0].customLabel, "");
    EXPECT_EQ (list[1].customLabel, "Vocal booth");
    EXPECT_EQ (list[2].customLabel, "Drums");
    EXPECT_EQ (list[2].hardwareName, "Camera 3") << "the unnamed device, now in slot 2";
}

// Checks refusal at two moments: while devices are being listed, and when a device that was
// already listed is started.
TEST_F (Cameras, RefusedOpensAndFormatsLeaveTheSlotStopped)
{
    FakeCamera locked = camera ("/dev/video0", "Locked", "a");
    locked.openError = EACCES;
    fake->add (locked);
    fake->add (camera ("/dev/video2", "Odd", "b", { V4L2_PIX_FMT_RGB24 }));
    MacVideoStreamer streamer;
    const auto listed = streamer.getCameraList();
    ASSERT_EQ (listed.size(), 1u) << "a device that cannot be opened is not listed";
    EXPECT_EQ (listed[0].hardwareName, "Odd");

    // Opening is refused only after listing: the slot still stays stopped.
    auto flaky = std::make_shared<FakeV4l2>();
    setV4l2Backend (flaky);
    flaky->add (camera ("/dev/video0", "Later locked", "a"));
    flaky->add (camera ("/dev/video2", "Odd", "b", { V4L2_PIX_FMT_RGB24 }));
    MacVideoStreamer second;
    // Makes sure both devices are listed while they can still be opened; the lock is set only
    // after this.
    ASSERT_EQ (second.getCameraList().size(), 2u);
    FakeCamera nowLocked = camera ("/dev/video0", "Later locked", "a");
    nowLocked.openError = EACCES;
    flaky->add (nowLocked);
    second.setActiveTracks (0x06);
    // The starts run on the stream queue, so after this empty step both attempts are over and the
    // checks need no waiting time.
    second.implementation()->streamQueue->postAndWait ([] {});
    EXPECT_FALSE (slotRunning (second, 0));
    EXPECT_FALSE (slotRunning (second, 1)) << "no NV12, YUYV or MJPEG";
    // Odd can be opened but offers no usable format, so the start has to close it again on its way
    // out.
    EXPECT_EQ (flaky->openCount(), 0) << "nothing left open";
    std::deque<MacVideoStreamer::Fragment> out;
    EXPECT_EQ (second.popEncodedFragments (out, 12), 0u);
}

TEST_F (Cameras, AnUnpluggedCameraStopsItsSlotAndComesBackWithTheNextMask)
{
    fake->add (camera ("/dev/video0", "Cam", "a"));
    MacVideoStreamer streamer;
    TrackWatcher watch (streamer);
    streamer.setActiveTracks (0x02);
    ASSERT_TRUE (watch.waitForPictures (3, 1));
    fake->unplug ("/dev/video0");
    // The device stays in the list, now inactive, so a caller must look at the active flag and not
    // only at whether an entry exists.
    ASSERT_TRUE (waitUntil ([&] {
        const auto list = streamer.getCameraList();
        return ! slotRunning (streamer, 0) && ! list.empty() && ! list[0].active;
    }));

    fake->add (camera ("/dev/video0", "Cam", "a"));
    // The mask is the same as before, yet it has to start the slot again. setActiveTracks must
    // therefore not return early when the mask has not changed.
    streamer.setActiveTracks (0x02);
    ASSERT_TRUE (watch.waitForPictures (3, 1));
}

TEST_F (Cameras, EveryFormatArrivesAsTheSameBars)
{
    struct Case
    {
        uint32_t format;
        std::vector<std::pair<int, int>> sizes;
        int width, height;
    };
    // The size is 1280 x 720 if offered, then 640 x 480, and otherwise what the device keeps. The
    // second row offers 1920 x 1080 as well and still gets 640 x 480.
    const Case cases[] = {
        { V4L2_PIX_FMT_NV12, { { 1280, 720 } }, 1280, 720 },
        { V4L2_PIX_FMT_YUYV, { { 1920, 1080 }, { 640, 480 } }, 640, 480 }, // no 720p: 640 x 480
        { V4L2_PIX_FMT_MJPEG, { { 1280, 720 } }, 1280, 720 },
        { V4L2_PIX_FMT_YUYV, { { 800, 600 } }, 800, 600 }, // neither: what the device keeps
    };
    for (const auto& c : cases)
    {
        // Adds the row to every failure message, since the checks below do not say which format
        // they belong to.
        SCOPED_TRACE (std::to_string (c.width) + "x" + std::to_string (c.height) + " format " + std::to_string (c.format));
        // Each row gets a backend of its own, so no device of the row before is left. The streamer
        // is declared later and so is gone before this pointer is released.
        auto backend = std::make_shared<FakeV4l2>();
        setV4l2Backend (backend);
        FakeCamera cam = camera ("/dev/video0", "Cam", "a", { c.format });
        cam.sizes = c.sizes;
        backend->add (cam);
        MacVideoStreamer streamer;
        TrackWatcher watch (streamer);
        streamer.setActiveTracks (0x02);
        ASSERT_TRUE (watch.waitForPictures (3, 2));
        const auto* t = watch.track (3);
        EXPECT_EQ (t->lastHeader.width, c.width);
        EXPECT_EQ (t->lastHeader.height, c.height);
        // One tolerance covers all formats, although MJPEG frames have already been compressed
        // once by the camera.
        EXPECT_LE (worstBarError (t->picture), 8);
    }
}

// Stands outside the fixture because it needs the real devices, which the null backend selects.
TEST (RealCamera, TheFirstCaptureDeviceGivesPictures)
{
    setV4l2Backend (nullptr);
    if (v4l2_camera::listDevices().empty())
        GTEST_SKIP() << "no V4L2 capture device on this machine";
    MacVideoStreamer streamer;
    TrackWatcher watch (streamer);
    streamer.setActiveTracks (0x02);
    ASSERT_TRUE (watch.waitForPictures (3, 3));
    // The size depends on the camera at hand, so only the smallest width that fitIntoBox gives is
    // required.
    EXPECT_GE (watch.track (3)->picture.width, 320);
}

#if defined(__SANITIZE_THREAD__)
// libswscale's workers report to the caller through libavutil's own atomics, which the race
// detector cannot see: a frame handed back after the conversion returned looks unsynchronised.
extern "C" const char* __tsan_default_suppressions()
{
    // The ThreadSanitizer runtime calls this hook for its default suppressions, one to a line. The
    // entry matches reports with libswscale in their stack, so a race in the streamer's own code
    // seen from inside that library would be silenced as well.
    return "race:libswscale.so\n";
}
#endif
