// The page's window drag under Xvfb: this test stands in for the window manager and
// watches for the EWMH move request on the root window.
#include "OwnXvfb.h"
#include "TovelWindowHelpers.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

class XvfbDisplay
{
public:
    XvfbDisplay() { name = listen_app_test::startOwnXvfb ("640x480x24", false, pid); }
    ~XvfbDisplay()
    {
        if (pid > 0)
        {
            kill (pid, SIGTERM);
            waitpid (pid, nullptr, 0);
        }
    }
    std::string name;
    pid_t pid = -1;
};

// The move requests that reached the root window (as a window manager receives them).
std::vector<XClientMessageEvent> moveRequests (Display* wm, int waitMs)
{
    std::vector<XClientMessageEvent> found;
    const Atom moveResize = XInternAtom (wm, "_NET_WM_MOVERESIZE", False);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (waitMs);
    while (std::chrono::steady_clock::now() < until)
    {
        while (XPending (wm) > 0)
        {
            XEvent e;
            XNextEvent (wm, &e);
            if (e.type == ClientMessage && e.xclient.message_type == moveResize)
                found.push_back (e.xclient);
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return found;
}

} // namespace

TEST (WindowHelpers, DragAsksTheWindowManagerToMoveOnlyWhileTheLeftButtonIsDown)
{
    XvfbDisplay x;
    ASSERT_FALSE (x.name.empty());
    setenv ("DISPLAY", x.name.c_str(), 1);
    juce::ScopedJuceInitialiser_GUI juce; // this thread is the message thread

    Display* wm = nullptr;
    for (int i = 0; i < 100 && wm == nullptr; ++i)
        if ((wm = XOpenDisplay (x.name.c_str())) == nullptr)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
    ASSERT_NE (wm, nullptr);
    const Window root = DefaultRootWindow (wm);
    XSelectInput (wm, root, SubstructureRedirectMask | SubstructureNotifyMask);

    Display* app = XOpenDisplay (x.name.c_str());
    ASSERT_NE (app, nullptr);
    const Window window = XCreateSimpleWindow (app, DefaultRootWindow (app), 100, 100, 200, 150, 0, 0, 0);
    XMapWindow (app, window);
    XSync (app, False);
    moveRequests (wm, 100); // the map request

    auto* handle = (void*) (juce::pointer_sized_uint) window;

    // Button up: nothing.
    XTestFakeMotionEvent (app, -1, 150, 130, CurrentTime);
    XSync (app, False);
    tovel::startNativeMacWindowDrag (handle);
    EXPECT_TRUE (moveRequests (wm, 200).empty());

    // Left button down over the window: one move request from the pointer's place.
    XTestFakeButtonEvent (app, 1, True, CurrentTime);
    XSync (app, False);
    tovel::startNativeMacWindowDrag (handle);
    const auto requests = moveRequests (wm, 300);
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].window, window);
    EXPECT_EQ (requests[0].data.l[0], 150);
    EXPECT_EQ (requests[0].data.l[1], 130);
    EXPECT_EQ (requests[0].data.l[2], 8); // move
    EXPECT_EQ (requests[0].data.l[3], 1); // left button
    XTestFakeButtonEvent (app, 1, False, CurrentTime);
    XSync (app, False);

    // No window: nothing.
    tovel::startNativeMacWindowDrag (nullptr);
    EXPECT_TRUE (moveRequests (wm, 100).empty());

    XCloseDisplay (app);
    XCloseDisplay (wm);
}
