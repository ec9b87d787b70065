// Xvfb for tests that press keys: a server of its own, a client that types through XTest,
// and a message loop pumped on the test's thread (the message thread).
#pragma once

#include <juce_events/juce_events.h>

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

namespace juce {
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace hotkey_test {

inline void pump (int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
    while (std::chrono::steady_clock::now() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
}

// Xvfb on a display number of its own ($DISPLAY while it runs), stopped by the destructor.
// Numbers from 300 up: display 0, where the framework connects when $DISPLAY is unset,
// stays clear of servers that come and go.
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
            // Connected, but to a server that beat ours to the number: not ours.
            if (display != nullptr && ::waitpid (pid, nullptr, WNOHANG) != 0)
            {
                XCloseDisplay (display);
                display = nullptr;
                pid = -1;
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

} // namespace hotkey_test
