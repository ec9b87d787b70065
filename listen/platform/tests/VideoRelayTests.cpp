// Studio pictures end to end: colour bars in an Xvfb window of this process, and a camera on an
// in-process V4L2 device, captured and encoded by the sender's session, carried by the relay
// program of this build, decoded by a listener's session and fetched as JPEG pictures.
#include <gtest/gtest.h> // before Xlib, whose macros would break it

#include "FakeV4l2.h"
#include "TrackWatcher.h"
#include "XTestDisplay.h"

#include <RelayProcess.h>
#include <StreamSender.h>

#include <fstream>
#include <memory>

using namespace video_test;

namespace {
// Both ends of a test pass the same port, room and e2ee value, and the key is fixed, so only role
// tells them apart: 0 for the studio, 1 for a listener.
StreamConfig roomConfig (int role, int port, const std::string& room, bool e2ee)
{
    StreamConfig c;
    c.role = role;
    c.relayUrl = "ws://127.0.0.1:" + std::to_string (port);
    c.roomId = room;
    c.roomKey = "pw";
    c.e2ee = e2ee;
    return c;
}

// One end of a room, with a hub and session of its own. The session is built on hub by reference,
// so hub is declared first and outlives it.
struct Participant
{
    Participant (const StreamConfig& c, uint32_t receiveMask = 0)
    {
        hub.prepare (48000.0, 480);
        session = std::make_unique<StreamSender> (hub);
        session->setStreamParameters (3, 140);
        // Role 0 sets what it publishes, any other role what it receives. Either way this comes
        // before setConfig and startStreaming, so the session has its settings when it starts.
        if (c.role == 0)
        {
            PublisherStateSnapshot s;
            s.quality = 3;
            s.e2ee = c.e2ee;
            s.allowDawVideo = true;
            s.allowCameraVideo = true;
            session->setPublisherState (s);
        }
        else
        {
            session->setReceiveVideoMask (receiveMask);
        }
        session->setConfig (c);
        session->startStreaming();
    }
    // Members are destroyed in reverse order, so without this seq and jpeg would go before the
    // session does.
    ~Participant() { session.reset(); }

    // The newest picture of a studio track, once one has arrived.
    bool picture (uint8_t track, RgbImage& img, int& w, int& h)
    {
        // An inactive track or a JPEG that does not decode also gives false, so callers poll
        // through waitUntil. track indexes seq unchecked and must be below 16.
        bool active = false;
        if (! session->getStudioVideoJpeg (track, seq[track], jpeg, w, h, active) || ! active)
            return false;
        return decodeJpeg (jpeg, img);
    }

    ListenProcessor hub;
    std::unique_ptr<StreamSender> session;
    uint32_t seq[16] {};
    std::vector<uint8_t> jpeg;
};

class VideoThroughTheRelay : public ::testing::Test
{
protected:
    // The order matters: XvfbDisplay sets DISPLAY, which XTestClient then opens. A failed ASSERT
    // skips the test body, but gtest still runs TearDown.
    void SetUp() override
    {
        relay = TestRelay::start();
        ASSERT_NE (relay, nullptr);
        xvfb = std::make_unique<XvfbDisplay> (1920, 1080);
        ASSERT_TRUE (xvfb->running());
        client = std::make_unique<XTestClient>();
        ASSERT_TRUE (client->ok());
        // The window carries this process's id and fills the screen, so a picture of it is
        // 1920x1080 with the bars at known places.
        client->makeWindow (0, 0, 1920, 1080, (long) getpid(), "TovelHost");
    }
    void TearDown() override
    {
        // The client closes its connection while the server still runs, because Xlib ends the
        // process when a connection breaks.
        client.reset();
        xvfb.reset();
        relay.reset();
        setV4l2Backend (nullptr);
    }

    std::unique_ptr<TestRelay> relay;
    std::unique_ptr<XvfbDisplay> xvfb;
    std::unique_ptr<XTestClient> client;
};
} // namespace

TEST_F (VideoThroughTheRelay, ColourBarsReachAListenerAndALateOneWithAndWithoutE2ee)
{
    // Each pass has its own room name and its participants leave at the end of it, so the two
    // modes never share a room.
    for (const bool e2ee : { false, true })
    {
        SCOPED_TRACE (e2ee ? "e2ee" : "plain");
        const std::string room = e2ee ? "bars-e2ee" : "bars";
        Participant studio (roomConfig (0, relay->port(), room, e2ee));
        Participant first (roomConfig (1, relay->port(), room, e2ee), 0x01);
        RgbImage img;
        int w = 0, h = 0;
        // ASSERT, because the checks below read pixels from img, which is empty until a picture
        // has been decoded.
        ASSERT_TRUE (waitUntil ([&] { return first.picture (2, img, w, h); }, 20000))
            << studio.session->getTelemetry().state << " / " << first.session->getTelemetry().state;
        EXPECT_EQ (w, 1920);
        EXPECT_EQ (h, 1080);
        EXPECT_EQ (img.width, 1920);
        EXPECT_EQ (img.height, 1080);
        // Video and JPEG coding are lossy, so up to 8 of 255 per channel is accepted. The samples
        // lie at bar centres (x = 120, 360 and so on, y = 540), away from the edges where colours
        // blend.
        EXPECT_LE (worstBarError (img), 8);
        EXPECT_EQ (first.session->getTelemetry().e2eeActive, e2ee);
        if (! e2ee)
            std::ofstream (::testing::TempDir() + "tovel-relay-bars.jpg", std::ios::binary)
                .write ((const char*) first.jpeg.data(), (std::streamsize) first.jpeg.size());

        // The screen stands still (a paused DAW): pictures keep coming, so the track stays live.
        for (int more = 0; more < 3; ++more)
            ASSERT_TRUE (waitUntil ([&] { return first.picture (2, img, w, h); }, 10000)) << "picture " << more << " of a still window";
        EXPECT_EQ (first.session->getStudioVideoTracks().size(), 1u);
        EXPECT_LE (worstBarError (img), 8);

        // A listener joining now still gets a picture at once.
        std::this_thread::sleep_for (std::chrono::milliseconds (500));
        // The clock starts before the listener is built, so connecting counts too. The wait is
        // longer than the 3.5 s limit, so a slow picture fails the limit but is still checked.
        const auto joined = std::chrono::steady_clock::now();
        Participant late (roomConfig (1, relay->port(), room, e2ee), 0x01);
        ASSERT_TRUE (waitUntil ([&] { return late.picture (2, img, w, h); }, 10000));
        EXPECT_LT (std::chrono::steady_clock::now() - joined, std::chrono::milliseconds (3500));
        EXPECT_LE (worstBarError (img), 8);
    }
}

TEST_F (VideoThroughTheRelay, AStudioCameraReachesAListener)
{
    auto fake = std::make_shared<FakeV4l2>();
    FakeCamera cam;
    cam.node = "/dev/video0";
    cam.card = "Studio Cam";
    cam.busInfo = "usb-1";
    cam.formats = { V4L2_PIX_FMT_NV12 };
    fake->add (cam);
    // Installed before the studio's session exists, so that session cannot look for cameras before
    // the fake one is there.
    setV4l2Backend (fake);

    Participant studio (roomConfig (0, relay->port(), "cam-room", true));
    // The studio was only just started, so this limit also takes in whatever remains of its own
    // start.
    const auto joined = std::chrono::steady_clock::now();
    Participant lis (roomConfig (1, relay->port(), "cam-room", true), 0x02);
    RgbImage img;
    int w = 0, h = 0;
    ASSERT_TRUE (waitUntil ([&] { return lis.picture (3, img, w, h); }, 20000));
    EXPECT_LT (std::chrono::steady_clock::now() - joined, std::chrono::milliseconds (3500));
    EXPECT_EQ (w, 1280);
    EXPECT_EQ (h, 720);
    EXPECT_LE (worstBarError (img), 8);
    const auto cameras = studio.session->getStudioCameras();
    ASSERT_EQ (cameras.size(), 1u);
    EXPECT_EQ (cameras[0].hardwareName, "Studio Cam");
}
