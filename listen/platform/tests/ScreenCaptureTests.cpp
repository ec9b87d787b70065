// The DAW window on X11: which application and monitor are chosen (as tables), and the capture
// itself on an Xvfb of the test's own with windows from a small X client: only the DAW's own
// windows, from their pixmaps, in their place on the monitor, at the rate table's size.
#include <gtest/gtest.h> // before Xlib, whose macros would break it

#include "TrackWatcher.h"
#include "XTestDisplay.h"

#include <MacVideoStreamer.h>
#include <ScreenContent.h>
#include <VideoStreamerImpl.h>
#include <X11ScreenCapture.h>

#include <fstream>
#include <future>
#include <unistd.h>

using namespace video_test;

namespace {
// Builds a table window. Layer 0 stands for a normal window and a higher layer for a dialog or the
// like, matching what readShareableContent reports further down.
ScreenWindow window (int pid, int x, int y, int w, int h, int layer = 0)
{
    ScreenWindow win;
    // The id comes from pid and x so that a row can name the window it expects: pid 42 at x = 2
    // gives 4202, written there as daw * 100 + 2. Windows of one pid need different x values
    // wherever ids are compared.
    win.id = (uint32_t) (pid * 100 + x);
    win.pid = pid;
    win.layer = layer;
    win.x = x;
    win.y = y;
    win.width = w;
    win.height = h;
    return win;
}

// Two monitors side by side: A covers x from 0 to 1919 and B from 1920 to 3839, so the x of a
// window decides which one it lies on.
const ScreenDisplay displayA { 1, 0, 0, 1920, 1080 }, displayB { 2, 1920, 0, 1920, 1080 };
} // namespace

// Calls chooseHostApplication with made-up content, so neither an X server nor a streamer is
// involved. Each row mixes candidates so that only the rule named in its text leads to the
// expected pid.
TEST (DawChoice, HostApplicationRules)
{
    const int own = 500, cubase = 501, proTools = 502, reaper = 503, tiny = 504, editor = 505;
    struct Case
    {
        const char* what;
        ShareableContent content;
        // Empty means that no application may be chosen at all.
        std::optional<int> host;
    };
    const ScreenApplication ownApp { own, "", "Logic Pro" }, cubaseApp { cubase, "", "Cubase" },
        proToolsApp { proTools, "", "Pro Tools" }, reaperApp { reaper, "", "REAPER" }, tinyApp { tiny, "", "Bitwig Studio" },
        editorApp { editor, "", "gedit" };
    // The rows put the expected winner behind another application in the list, so taking the first
    // entry would fail. In the size row 199 x 600 misses the 200 wide limit by one pixel, while
    // the Cubase window is large enough but sits on layer 1, so both drop out for different
    // reasons.
    const Case cases[] = {
        { "own process with a normal window, even beside Pro Tools",
          { { cubaseApp, ownApp, proToolsApp }, { window (own, 0, 0, 800, 600), window (proTools, 0, 0, 800, 600) }, { displayA } },
          own },
        { "Pro Tools over Cubase listed first",
          { { cubaseApp, proToolsApp }, { window (cubase, 0, 0, 800, 600), window (proTools, 0, 0, 800, 600) }, { displayA } },
          proTools },
        { "names compared lower-cased",
          { { editorApp, reaperApp }, { window (editor, 0, 0, 800, 600), window (reaper, 0, 0, 800, 600) }, { displayA } },
          reaper },
        { "windows under 200 x 120 or on another layer are no DAW",
          { { tinyApp, cubaseApp }, { window (tiny, 0, 0, 199, 600), window (cubase, 0, 0, 800, 600, 1) }, { displayA } },
          std::nullopt },
        { "own process without a normal window, no DAW: still the own process",
          { { ownApp, editorApp }, { window (own, 0, 0, 100, 100), window (editor, 0, 0, 800, 600) }, { displayA } },
          own },
        { "nothing but an editor", { { editorApp }, { window (editor, 0, 0, 800, 600) }, { displayA } }, std::nullopt },
    };
    for (const auto& c : cases)
    {
        const auto host = screen_rules::chooseHostApplication (c.content, own);
        // This has to be an ASSERT: with a host where the row expects none, the comparison below
        // would dereference an empty optional. A failure here ends the test, so later rows are not
        // run.
        ASSERT_EQ (host.has_value(), c.host.has_value()) << c.what;
        if (host)
        {
            EXPECT_EQ (host->pid, *c.host) << c.what;
        }
    }
}

// The cycle number counts from the display with the application's largest window, not from the
// first display in the list.
TEST (DawChoice, DisplayCycleStartsWhereTheLargestWindowIs)
{
    const int daw = 42;
    ShareableContent content;
    content.applications = { { daw, "", "Cubase" } };
    // A small window on A first, the largest on B, another small one on B.
    content.windows = { window (daw, 100, 100, 400, 300), window (daw, 2000, 50, 1600, 900), window (daw, 3000, 700, 300, 200) };
    // The areas are 120000 on A, then 1440000 and 60000 on B, so B is the start although A is
    // listed first and holds the first window. Step 1 moves on to A, and step 2 wraps round to B
    // again because there are two displays.
    content.displays = { displayA, displayB };
    EXPECT_EQ (screen_rules::chooseDisplay (content, daw, 0)->id, displayB.id);
    EXPECT_EQ (screen_rules::chooseDisplay (content, daw, 1)->id, displayA.id);
    EXPECT_EQ (screen_rules::chooseDisplay (content, daw, 2)->id, displayB.id);
    // No window: every display takes its turn.
    EXPECT_EQ (screen_rules::chooseDisplay (content, 7, 1)->id, displayB.id);
    // Without displays the result is an empty optional, so callers have to check it before reading
    // an id.
    content.displays.clear();
    EXPECT_FALSE (screen_rules::chooseDisplay (content, daw, 0));
}

// The main window matters beyond this table: the stream lives as long as that window does, as the
// capture tests below show.
TEST (DawChoice, TheMainWindowIsTheLargestNormalOne)
{
    const int daw = 42, other = 43;
    struct Case
    {
        const char* what;
        std::vector<ScreenWindow> windows;
        std::optional<uint32_t> main;
    };
    // Layer beats size: 1600 x 900 on layer 0 wins over 1900 x 1000 on layer 1. Size is the area,
    // so 800 x 600 and 600 x 800 tie at 480000 and the earlier one is kept. In the third row 150 x
    // 100 is too small to be normal, so the search falls back to every window of the pid and finds
    // the 600 x 400 dialog.
    const Case cases[] = {
        { "largest normal window, not a larger dialog or another program's",
          { window (daw, 1, 0, 400, 300), window (daw, 2, 0, 1600, 900), window (daw, 3, 0, 1900, 1000, 1),
            window (other, 4, 0, 1920, 1080) },
          daw * 100 + 2 },
        { "the first of two equal ones", { window (daw, 1, 0, 800, 600), window (daw, 2, 0, 600, 800) }, daw * 100 + 1 },
        { "no normal window: the largest of any kind",
          { window (daw, 1, 0, 150, 100), window (daw, 2, 0, 600, 400, 1) },
          daw * 100 + 2 },
        { "no window of the application", { window (other, 1, 0, 800, 600) }, std::nullopt },
    };
    for (const auto& c : cases)
    {
        // Only the windows are filled in; the result depends on them and the pid, not on the
        // application or display lists.
        ShareableContent content;
        content.windows = c.windows;
        const auto main = screen_rules::mainWindow (content, daw);
        ASSERT_EQ (main.has_value(), c.main.has_value()) << c.what;
        if (main)
        {
            EXPECT_EQ (main->id, *c.main) << c.what;
        }
    }
}

// Gives each test a fresh X server and one client connection that plays the part of all programs
// on the desktop. The streamer is made in the test body, so it is destroyed before TearDown takes
// the server away.
class ScreenCapture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The size is asked for here and not in a constructor, because a virtual call from the
        // base constructor would not reach the override in WideScreenCapture.
        xvfb = std::make_unique<XvfbDisplay> (width(), height());
        // A fatal failure in SetUp skips the test body but still runs TearDown, where resetting an
        // empty pointer does no harm.
        ASSERT_TRUE (xvfb->running());
        client = std::make_unique<XTestClient>();
        ASSERT_TRUE (client->ok());
        // The error count is static and outlives a single test, so it starts from zero here.
        // Otherwise the checks for 0 errors would see those of an earlier test.
        XTestClient::errors() = 0;
    }
    void TearDown() override
    {
        // The client goes first, while the server it is connected to still runs.
        client.reset();
        xvfb.reset();
    }
    virtual int width() const { return 2560; }
    virtual int height() const { return 1440; }

    std::unique_ptr<XvfbDisplay> xvfb;
    std::unique_ptr<XTestClient> client;
    // The streamer runs inside this process, so windows marked with this pid belong to its own
    // process and win the host choice whatever their title is.
    const long ownPid = (long) getpid();
};

// Four windows are made and two must be left out: the override-redirect one, which a window
// manager would not handle, and the one that is not mapped.
TEST_F (ScreenCapture, ContentListsManagedViewableWindowsAndMonitors)
{
    client->makeWindow (10, 10, 800, 600, ownPid, "TovelHost");
    client->makeWindow (900, 10, 400, 300, 4242, "REAPER", XTestClient::Type::Dialog);
    client->makeWindow (10, 700, 300, 300, 4343, "Menu", XTestClient::Type::Normal, 0xFFFFFF, true); // override-redirect
    const Window hidden = client->makeWindow (1300, 700, 300, 300, 4444, "Hidden");
    // Xlib buffers requests, so the XSync that follows is needed: it waits until the server has
    // handled the unmap. Without it the listing could still find the window viewable.
    XUnmapWindow (client->dpy(), hidden);
    XSync (client->dpy(), False);

    ShareableContent content;
    ASSERT_TRUE (x11_screen::readShareableContent (content));
    // Fatal because the lines below index into the list.
    ASSERT_EQ (content.windows.size(), 2u);
    EXPECT_EQ (content.windows[0].pid, ownPid);
    EXPECT_EQ (content.windows[0].layer, 0);
    EXPECT_EQ (content.windows[0].width, 800);
    EXPECT_EQ (content.windows[1].pid, 4242);
    // A dialog is reported on layer 1, which is what keeps it from counting as a normal window in
    // the choice rules.
    EXPECT_EQ (content.windows[1].layer, 1);
    // Applications come from the listed windows, so the pids 4343 and 4444 have no entry either.
    ASSERT_EQ (content.applications.size(), 2u);
    EXPECT_EQ (content.applications[1].name, "REAPER");
    ASSERT_GE (content.displays.size(), 1u);
    EXPECT_EQ (content.displays[0].width, 2560);
}

// Covers the whole path from X window to decoded picture. Mask bit 0x01 switches on the DAW, whose
// pictures arrive as track 2.
TEST_F (ScreenCapture, TheOwnWindowIsCapturedAt1080pAndOthersOverItNeverShow)
{
    const Window daw = client->makeWindow (0, 0, 2560, 1440, ownPid, "TovelHost");
    MacVideoStreamer streamer;
    auto* impl = streamer.implementation();
    TrackWatcher watch (streamer);
    streamer.setActiveTracks (0x01);
    ASSERT_TRUE (watch.waitForPictures (2, 1));
    // 2560 x 1440 is reduced by 0.75 to fill 1920 x 1080, and 15 frames per second is the rate for
    // a single active track.
    EXPECT_EQ (impl->dawStreamWidth.load(), 1920);
    EXPECT_EQ (impl->dawStreamHeight.load(), 1080);
    EXPECT_EQ (impl->dawStreamFps.load(), 15);
    auto* t = watch.track (2);
    EXPECT_EQ (t->lastHeader.width, 1920);
    EXPECT_EQ (t->lastHeader.height, 1080);
    // The pictures are compressed with loss and scaled, so colours are compared with a tolerance
    // of 8 instead of exactly.
    EXPECT_LE (worstBarError (t->picture, 0, 540), 8);

    // Another program's white window over the middle, and a desktop window beneath: neither shows.
    client->makeWindow (400, 300, 1700, 800, 999, "Editor", XTestClient::Type::Normal, 0xFFFFFF);
    // The first picture to arrive from here on may have been made before the white window
    // appeared. The keyframe request and the second wait give a later one to compare.
    client->touch (daw);
    ASSERT_TRUE (watch.waitForPictures (2, 1));
    streamer.requestKeyframe (2);
    ASSERT_TRUE (watch.waitForPictures (2, 1));
    // At 0.75 the white window would cover x from 300 to 1575 and y from 225 to 825, so rows 300
    // to 700 lie fully inside its height.
    EXPECT_LE (worstBarError (t->picture, 300, 700), 8) << "the DAW beneath shows where the other window is";
    // Kept in the temp directory for looking at by eye; no check depends on the file.
    std::ofstream (::testing::TempDir() + "tovel-daw-capture.jpg", std::ios::binary)
        .write ((const char*) t->jpeg.data(), (std::streamsize) t->jpeg.size());
    EXPECT_EQ (XTestClient::errors(), 0);
}

TEST_F (ScreenCapture, OnlyTheDawsWindowsArePaintedInPlaceOnBlack)
{
    // A small DAW window at the top left; the rest of the monitor is black, not the desktop.
    client->makeWindow (0, 0, 2560, 1440, 777, "Desktop", XTestClient::Type::Normal, 0x00FF00);
    // At 0.75 this window fills 960 x 540 of the picture, while the green one beneath it covers
    // the whole monitor.
    client->makeWindow (0, 0, 1280, 720, ownPid, "TovelHost");
    MacVideoStreamer streamer;
    TrackWatcher watch (streamer);
    streamer.setActiveTracks (0x01);
    ASSERT_TRUE (watch.waitForPictures (2, 1));
    const auto& img = watch.track (2)->picture;
    ASSERT_EQ (img.width, 1920);
    // The window covers the top-left quarter: bars there (scaled), black elsewhere.
    const auto corner = img.at (1700, 1000);
    // The point (1700, 1000) is about (2267, 1333) on the screen, well outside the DAW window.
    // Showing the desktop there would put green near 255 and fail at c = 1.
    for (int c = 0; c < 3; ++c)
        EXPECT_LE (corner[(size_t) c], 8);
    const auto white = img.at (60, 200); // first bar
    // 247 is 255 less the same tolerance of 8.
    for (int c = 0; c < 3; ++c)
        EXPECT_GE (white[(size_t) c], 247);
}

TEST_F (ScreenCapture, OnOffOnMakesOneStreamAndAVanishedWindowRestartsAfter800Ms)
{
    const Window daw = client->makeWindow (0, 0, 1920, 1080, ownPid, "TovelHost");
    MacVideoStreamer streamer;
    auto* impl = streamer.implementation();
    TrackWatcher watch (streamer);
    // The three changes reach the stream queue back to back, as a quick on/off/on does: held
    // behind one step, a slow machine cannot run the first start's content in between.
    std::promise<void> release;
    // share() turns the future into a copyable one, so the step holding it can be copied. Should
    // the test end early, the destroyed promise makes the future ready and the queue goes on, so
    // the streamer's end does not wait for it forever.
    impl->streamQueue->post ([held = release.get_future().share()] { held.wait(); });
    streamer.setActiveTracks (0x01);
    streamer.setActiveTracks (0x00);
    streamer.setActiveTracks (0x01);
    release.set_value();
    ASSERT_TRUE (watch.waitForPictures (2, 1));
    // Leaves time for a surplus stream to show up; checking right after the first picture could
    // miss a second start.
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    EXPECT_EQ (impl->dawStreamsCreated.load(), 1);

    // The window goes away; a new one of the same process comes. The stream restarts by itself.
    client->destroy (daw);
    // Read after destroy returns, so the streamer may have noticed the loss slightly earlier. That
    // is why the check below asks for 750 ms and not the full 800.
    const auto gone = std::chrono::steady_clock::now();
    client->makeWindow (0, 0, 1920, 1080, ownPid, "TovelHost", XTestClient::Type::Normal, 0x0000FF);
    ASSERT_TRUE (waitUntil ([&] { return impl->dawStreamsCreated.load() == 2; }));
    EXPECT_GE (std::chrono::steady_clock::now() - gone, std::chrono::milliseconds (750));
    // The new window's picture follows (after, at most, a last black one of the old stream).
    EXPECT_TRUE (waitUntil ([&] {
        // The predicate has to pump, since the watcher's picture changes only when fragments are
        // taken from the streamer. Blue marks the new window, as the old one showed the bars.
        watch.pump();
        const auto px = watch.track (2)->picture.at (960, 300);
        return px[0] <= 8 && px[1] <= 8 && px[2] >= 247;
    }));
    EXPECT_EQ (XTestClient::errors(), 0);
}

// Tells apart the two kinds of closing: an extra window only changes the picture, while the end of
// the main window ends the stream.
TEST_F (ScreenCapture, ClosingTheDawsOtherWindowsKeepsTheStreamAndOnlyItsMainWindowEndsIt)
{
    const Window daw = client->makeWindow (0, 0, 2560, 1440, ownPid, "TovelHost");
    // In the picture this window covers x 300 to 900 and y 225 to 600, and the dialog x 1200 to
    // 1650 and y 675 to 975. The probes (600, 400) and (1425, 825) are their centres.
    const Window editor = client->makeWindow (400, 300, 800, 500, ownPid, "TovelHost", XTestClient::Type::Normal, 0xFFFFFF);
    const Window dialog = client->makeWindow (1600, 900, 600, 400, ownPid, "TovelHost", XTestClient::Type::Dialog, 0xFFFFFF);
    MacVideoStreamer streamer;
    auto* impl = streamer.implementation();
    TrackWatcher watch (streamer);
    streamer.setActiveTracks (0x01);
    ASSERT_TRUE (watch.waitForPictures (2, 1));
    auto* t = watch.track (2);
    // The picture is 1920 x 1080: three quarters of the screen.
    auto isWhite = [&] (int x, int y) {
        const auto px = t->picture.at (x, y);
        return px[0] >= 247 && px[1] >= 247 && px[2] >= 247;
    };
    // Both windows must be seen first; otherwise their absence later would prove nothing about
    // closing them.
    ASSERT_TRUE (waitUntil ([&] {
        watch.pump();
        return isWhite (600, 400) && isWhite (1425, 825);
    }));

    // A plug-in editor and a dialog of the DAW close: the same stream shows the main window
    // beneath them, with no pause and no new stream.
    client->destroy (editor);
    client->destroy (dialog);
    client->touch (daw);
    ASSERT_TRUE (waitUntil ([&] {
        watch.pump();
        return ! isWhite (600, 400) && ! isWhite (1425, 825);
    }));
    // Rows 300 to 500 lie within the height the closed editor had, so the bars there come from the
    // main window beneath it.
    EXPECT_LE (worstBarError (t->picture, 300, 500), 8);
    EXPECT_EQ (impl->dawStreamsCreated.load(), 1) << "closing another window of the DAW stopped its stream";

    // The main window's own end still ends the stream, also while a dialog stays open, and the
    // capture starts again.
    client->makeWindow (100, 1200, 300, 200, ownPid, "TovelHost", XTestClient::Type::Dialog);
    client->destroy (daw);
    ASSERT_TRUE (waitUntil ([&] { return impl->dawStreamsCreated.load() == 2; }));
    EXPECT_EQ (XTestClient::errors(), 0);
}

// Starts its own server instead of using the fixture because the extension has to be switched off
// at launch. Pixels then have to come by plain image reads, with the same result expected.
TEST (ScreenCaptureWithoutShm, PlainImageReadsGiveTheSamePicture)
{
    XvfbDisplay xvfb (1280, 720, { "-extension", "MIT-SHM" });
    ASSERT_TRUE (xvfb.running());
    XTestClient client;
    ASSERT_TRUE (client.ok());
    client.makeWindow (0, 0, 1280, 720, (long) getpid(), "TovelHost");
    MacVideoStreamer streamer;
    TrackWatcher watch (streamer);
    streamer.setActiveTracks (0x01);
    ASSERT_TRUE (watch.waitForPictures (2, 1));
    // The monitor is smaller than 1920 x 1080 and is sent at its own size, not enlarged.
    EXPECT_EQ (watch.track (2)->lastHeader.width, 1280);
    EXPECT_LE (worstBarError (watch.track (2)->picture, 0, 360), 8);
}

// Without Composite there are no window pixmaps to read, so the track must stay off rather than
// fall back to grabbing the screen.
TEST (ScreenCaptureWithoutComposite, TheDawTrackNeverRuns)
{
    XvfbDisplay xvfb (1280, 720, { "-extension", "Composite" });
    ASSERT_TRUE (xvfb.running());
    XTestClient client;
    ASSERT_TRUE (client.ok());
    client.makeWindow (0, 0, 1280, 720, (long) getpid(), "TovelHost");
    MacVideoStreamer streamer;
    auto* impl = streamer.implementation();
    streamer.setActiveTracks (0x01);
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    bool running = true;
    // dawRunning is read on the stream queue, after the start posted before it, and not from the
    // test's thread like the atomic counters. The local starts as true so that a step that never
    // ran would fail the check.
    impl->streamQueue->postAndWait ([&] { running = impl->dawRunning; });
    EXPECT_FALSE (running);
    EXPECT_EQ (impl->dawStreamsCreated.load(), 0);
}

TEST_F (ScreenCapture, NoDisplayMeansTheDawTrackNeverRuns)
{
    // The fixture's client is already connected and stays so; only the streamer made below finds
    // no display.
    unsetenv ("DISPLAY");
    MacVideoStreamer streamer;
    auto* impl = streamer.implementation();
    streamer.setActiveTracks (0x01);
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    bool running = true;
    impl->streamQueue->postAndWait ([&] { running = impl->dawRunning; });
    EXPECT_FALSE (running);
    std::deque<MacVideoStreamer::Fragment> out;
    EXPECT_EQ (streamer.popEncodedFragments (out, 12), 0u);
    // The environment belongs to the whole process, so the variable is put back. Only EXPECT
    // checks stand above, so a failed one still gets here.
    setenv ("DISPLAY", xvfb->displayName().c_str(), 1);
}

// One screen wide enough for two 1920 x 1080 monitors side by side, which the tests then define on
// it.
class WideScreenCapture : public ScreenCapture
{
protected:
    int width() const override { return 3840; }
    int height() const override { return 1080; }
};

TEST_F (WideScreenCapture, TwoMonitorsCycleFromTheLargestWindowsAndAGoneMonitorRestarts)
{
    ASSERT_TRUE (client->addMonitor ("LEFT", 0, 0, 1920, 1080));
    ASSERT_TRUE (client->addMonitor ("RIGHT", 1920, 0, 1920, 1080));
    // Red on the left monitor and bars on the right one make it clear from the picture alone which
    // monitor was captured. The right window is the larger, so the cycle starts there.
    client->makeWindow (100, 100, 600, 400, ownPid, "TovelHost", XTestClient::Type::Normal, 0xFF0000);
    client->makeWindow (1920, 0, 1920, 1080, ownPid, "TovelHost");
    // X names monitors by atom, and the streamer uses that atom as the display id. Interning the
    // same name again gives the same number.
    const uint32_t left = XInternAtom (client->dpy(), "LEFT", False), right = XInternAtom (client->dpy(), "RIGHT", False);

    MacVideoStreamer streamer;
    auto* impl = streamer.implementation();
    TrackWatcher watch (streamer);
    streamer.setActiveTracks (0x01);
    ASSERT_TRUE (watch.waitForPictures (2, 1));
    EXPECT_EQ (impl->dawDisplayId.load(), right);
    // The bars are checked over the full picture. A capture of the whole 3840 wide screen would
    // squeeze them into one half.
    EXPECT_LE (worstBarError (watch.track (2)->picture), 8) << "the right monitor only, not the whole screen";

    streamer.cycleDisplay();
    // Each switch makes a new stream, so the counter tells when it has happened; the display id is
    // read only after that.
    ASSERT_TRUE (waitUntil ([&] { return impl->dawStreamsCreated.load() == 2; }));
    EXPECT_EQ (impl->dawDisplayId.load(), left);
    ASSERT_TRUE (watch.waitForPictures (2, 1));
    // The red window covers x 100 to 700 and y 100 to 500 of the left monitor, which is sent
    // unscaled, so (400, 300) is its centre.
    const auto red = watch.track (2)->picture.at (400, 300);
    EXPECT_GE (red[0], 247);
    EXPECT_LE (red[1], 8);

    // With two monitors the second step leads back to the right one.
    streamer.cycleDisplay();
    ASSERT_TRUE (waitUntil ([&] { return impl->dawStreamsCreated.load() == 3; }));
    EXPECT_EQ (impl->dawDisplayId.load(), right);

    // The captured monitor goes away: after the pause the capture starts again on what is left.
    client->deleteMonitor ("RIGHT");
    ASSERT_TRUE (waitUntil ([&] { return impl->dawStreamsCreated.load() == 4; }));
    EXPECT_NE (impl->dawDisplayId.load(), right);
}

// Forces an order of events that is rare in normal running, by holding both queues and letting
// them go one at a time.
TEST_F (WideScreenCapture, FramesTheOldMonitorSentBeforeASwitchAreNotSent)
{
    ASSERT_TRUE (client->addMonitor ("LEFT", 0, 0, 1920, 1080));
    ASSERT_TRUE (client->addMonitor ("RIGHT", 1920, 0, 1920, 1080));
    client->makeWindow (100, 100, 600, 400, ownPid, "TovelHost", XTestClient::Type::Normal, 0xFF0000);
    const Window onRight = client->makeWindow (1920, 0, 1920, 1080, ownPid, "TovelHost");
    MacVideoStreamer streamer;
    auto* impl = streamer.implementation();
    TrackWatcher watch (streamer);
    streamer.setActiveTracks (0x01);
    ASSERT_TRUE (watch.waitForPictures (2, 1));

    // The right monitor's stream sends a frame while the switch waits on the stream queue; the
    // left monitor's stream is held back until that frame has been handled.
    std::promise<void> releaseStream, releaseSample;
    // Both promises are declared after the streamer and so are destroyed before it. If a check
    // fails early, that wakes the held steps and the queues can finish.
    impl->streamQueue->post ([held = releaseStream.get_future().share()] { held.wait(); });
    impl->sampleQueue->post ([held = releaseSample.get_future().share()] { held.wait(); });
    streamer.cycleDisplay();
    client->touch (onRight);
    // Proves that the right monitor's frame really is waiting before the switch is let through;
    // without this the test could pass with no late frame at all.
    ASSERT_TRUE (waitUntil ([&] { return impl->dawFramesWaiting.load() > 0; }));
    releaseStream.set_value();
    // An empty step used as a barrier: the queue runs in order, so when it returns the switch
    // posted earlier has been carried out.
    impl->streamQueue->postAndWait ([] {});
    // The count is taken before pumping, so a picture of the old monitor still lying in the
    // outbound queue would raise it.
    const int before = watch.pictures (2);
    watch.pump();
    EXPECT_EQ (watch.pictures (2), before) << "a picture of the right monitor after the switch";
    releaseSample.set_value();

    ASSERT_TRUE (waitUntil ([&] { return impl->dawStreamsCreated.load() == 2; }));
    ASSERT_TRUE (watch.waitForPictures (2, 1));
    // The next picture to arrive must already be the left monitor's, so a late one of the bars
    // would fail here too.
    const auto red = watch.track (2)->picture.at (400, 300);
    EXPECT_GE (red[0], 247);
    EXPECT_LE (red[1], 8);
}
