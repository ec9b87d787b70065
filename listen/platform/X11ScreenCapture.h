// Screen capture on X11 (XCB): the shareable content of the display named by DISPLAY, and a
// stream that paints one application's windows from their Composite pixmaps, in stacking
// order, onto a black canvas of one monitor, with the cursor on top. The root window is never
// read, so other programs and the desktop cannot appear. X errors come back as values on the
// stream's own connection and never reach Xlib's handler of the host process.
#pragma once

#include "ScreenContent.h"
#include "VideoFrame.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace x11_screen {

// False without a display, or when it lacks Composite or RandR.
bool readShareableContent (ShareableContent& out);

class ScreenStream
{
public:
    struct Config
    {
        ScreenDisplay display;
        int pid = 0;
        int fps = 15;
        // The application's main window: its end ends the stream. Its other windows come and go.
        uint32_t window = 0;
    };
    struct Handlers
    {
        std::function<void (VideoFramePtr)> onFrame; // on the stream's thread
        std::function<bool()> wantsFrame; // a frame is due even without a change (a keyframe is pending)
        std::function<int()> framesWaiting; // delivered and not yet taken
    };
    static constexpr int maxFramesWaiting = 3;
    // A still window is taken again this often: listeners count a track without pictures for a
    // few seconds as gone, and a paused DAW changes nothing on screen.
    static constexpr double stillFrameMs = 1000.0;

    ScreenStream (Config config, Handlers handlers);
    ~ScreenStream();

    // The main window or the monitor went away: called once on the stream's thread, which then ends.
    void setStopHandler (std::function<void()> h) { onStopped = std::move (h); }

    // Connects and starts the thread; false when the display or an extension is missing.
    bool start();
    // Ends the thread; no handler runs once this returns.
    void stop();

    // Without the thread, for measuring: connect, read the application's windows, paint one
    // frame (windowsDirty is set when a window changed while being read).
    bool connect();
    void refreshWindows();
    VideoFramePtr grabFrame (bool& windowsDirty);

    struct Connection;

private:
    void run();

    Config config;
    Handlers handlers;
    std::function<void()> onStopped;
    std::unique_ptr<Connection> x;
    std::atomic<bool> stopping { false };
    std::thread thread;
};

} // namespace x11_screen
