// The push-to-talk key on a real X server (Xvfb of its own), pressed through XTest, with
// JUCE's message loop watching the connection.
#include <GlobalHotkeyManagerRegistry.h>

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace juce {
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace {

void pump (int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
    while (std::chrono::steady_clock::now() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
}

// Xvfb on a display number of its own, stopped by the destructor.
struct TestDisplay
{
    TestDisplay()
    {
        for (int attempt = 0; attempt < 20 && display == nullptr; ++attempt)
        {
            number = 300 + (int) ((::getpid() * 7 + attempt * 13) % 600);
            const auto socket = "/tmp/.X11-unix/X" + std::to_string (number);
            if (::access (socket.c_str(), F_OK) == 0)
                continue;
            pid = ::fork();
            if (pid == 0)
            {
                const auto name = ":" + std::to_string (number);
                ::execlp ("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp", (char*) nullptr);
                ::_exit (127);
            }
            const auto name = ":" + std::to_string (number);
            for (int i = 0; i < 200 && display == nullptr; ++i)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (25));
                display = XOpenDisplay (name.c_str());
            }
            if (display == nullptr)
                stopServer();
        }
        if (display != nullptr)
            ::setenv ("DISPLAY", (":" + std::to_string (number)).c_str(), 1);
    }

    ~TestDisplay()
    {
        if (display != nullptr)
            XCloseDisplay (display);
        ::unsetenv ("DISPLAY");
        stopServer();
    }

    void stopServer()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            ::waitpid (pid, nullptr, 0);
            pid = -1;
        }
    }

    KeyCode code (KeySym s) const { return XKeysymToKeycode (display, s); }

    void key (KeySym s, bool down)
    {
        XTestFakeKeyEvent (display, code (s), down ? True : False, CurrentTime);
        XFlush (display);
    }

    bool numLockOn() const
    {
        XkbStateRec state {};
        XkbGetState (display, XkbUseCoreKbd, &state);
        return (state.locked_mods & XkbKeysymToModifiers (display, XK_Num_Lock)) != 0;
    }

    Display* display = nullptr; // the test's own client, as a user's keyboard
    int number = 0;
    pid_t pid = -1;
};

struct Recorder
{
    std::vector<bool> events;
    std::function<void (bool)> callback()
    {
        return [this] (bool down) {
            EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
            events.push_back (down);
        };
    }
};

void holdCtrlQ (TestDisplay& x, int ms)
{
    x.key (XK_Control_L, true);
    x.key (XK_q, true);
    pump (ms);
    x.key (XK_q, false);
    x.key (XK_Control_L, false);
    pump (200);
}

} // namespace

TEST (HotkeyX11, WithoutADisplayNothingIsRegistered)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::unsetenv ("DISPLAY");
    HotkeyRegistry registry (makeX11HotkeyBackend());
    GlobalHotkeyManager m (registry);
    m.configure ("Ctrl+KeyQ", true);
    EXPECT_FALSE (m.isRegistered());
}

TEST (HotkeyX11, HeldKeyGivesOnePressAndOneReleaseWhateverNumLock)
{
    juce::ScopedJuceInitialiser_GUI juce;
    TestDisplay x;
    ASSERT_NE (x.display, nullptr) << "Xvfb did not start";
    HotkeyRegistry registry (makeX11HotkeyBackend());
    GlobalHotkeyManager m (registry);
    Recorder r;
    m.setCallback (r.callback());
    m.configure ("Ctrl+KeyQ", true);
    ASSERT_TRUE (m.isRegistered());

    for (bool numLock : { false, true })
    {
        SCOPED_TRACE (numLock ? "Num Lock on" : "Num Lock off");
        if (x.numLockOn() != numLock)
        {
            x.key (XK_Num_Lock, true);
            x.key (XK_Num_Lock, false);
            pump (100);
        }
        ASSERT_EQ (x.numLockOn(), numLock);
        r.events.clear();
        holdCtrlQ (x, 1000);
        EXPECT_EQ (r.events, (std::vector<bool> { true, false }));
    }

    // Q alone, or with another modifier, is not the hotkey.
    r.events.clear();
    x.key (XK_q, true);
    x.key (XK_q, false);
    x.key (XK_Shift_L, true);
    x.key (XK_Control_L, true);
    x.key (XK_q, true);
    x.key (XK_q, false);
    x.key (XK_Control_L, false);
    x.key (XK_Shift_L, false);
    pump (200);
    EXPECT_TRUE (r.events.empty());

    m.configure ("Ctrl+KeyQ", false);
    EXPECT_FALSE (m.isRegistered());
    holdCtrlQ (x, 100);
    EXPECT_TRUE (r.events.empty());
}

TEST (HotkeyX11, AKeyGrabbedByAnotherClientIsNotRegistered)
{
    juce::ScopedJuceInitialiser_GUI juce;
    TestDisplay x;
    ASSERT_NE (x.display, nullptr);
    // Another program holds Ctrl+Q.
    Display* other = XOpenDisplay (nullptr);
    ASSERT_NE (other, nullptr);
    XGrabKey (other, XKeysymToKeycode (other, XK_q), ControlMask, DefaultRootWindow (other), True, GrabModeAsync, GrabModeAsync);
    XSync (other, False);

    HotkeyRegistry registry (makeX11HotkeyBackend());
    GlobalHotkeyManager m (registry);
    Recorder r;
    m.setCallback (r.callback());
    m.configure ("Ctrl+KeyQ", true);
    EXPECT_FALSE (m.isRegistered());
    m.configure ("Ctrl+KeyW", true);
    EXPECT_TRUE (m.isRegistered()) << "another key is free";

    // Once the other program is gone, the next reconcile takes the key.
    XCloseDisplay (other);
    m.configure ("Ctrl+KeyQ", true);
    EXPECT_TRUE (m.isRegistered());
    holdCtrlQ (x, 100);
    EXPECT_EQ (r.events, (std::vector<bool> { true, false }));
}

TEST (HotkeyX11, TheGrabPassesOnWhenItsOwnerIsDestroyed)
{
    juce::ScopedJuceInitialiser_GUI juce;
    TestDisplay x;
    ASSERT_NE (x.display, nullptr);
    HotkeyRegistry registry (makeX11HotkeyBackend());
    GlobalHotkeyManager first (registry);
    Recorder a, b;
    first.setCallback (a.callback());
    first.configure ("Ctrl+KeyQ", true);
    {
        GlobalHotkeyManager second (registry);
        second.setCallback (b.callback());
        second.setPreferred (true);
        second.configure ("Ctrl+KeyQ", true);
        ASSERT_TRUE (second.isRegistered());
        holdCtrlQ (x, 100);
        EXPECT_EQ (b.events, (std::vector<bool> { true, false }));

        // Destroyed while the key is held: its release comes first.
        x.key (XK_Control_L, true);
        x.key (XK_q, true);
        pump (100);
    }
    EXPECT_EQ (b.events, (std::vector<bool> { true, false, true, false }));
    EXPECT_TRUE (first.isRegistered());
    x.key (XK_q, false);
    x.key (XK_Control_L, false);
    pump (100);
    EXPECT_TRUE (a.events.empty()) << "the key went down under the old grab";
    holdCtrlQ (x, 100);
    EXPECT_EQ (a.events, (std::vector<bool> { true, false }));
}
