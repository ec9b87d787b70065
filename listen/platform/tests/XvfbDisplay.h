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

// Xvfb on a display of its own ($DISPLAY while it runs), stopped by the destructor.
struct TestDisplay
{
    TestDisplay()
    {
        // The server picks a free display number itself and writes it to the pipe.
        int fds[2];
        if (::pipe (fds) != 0)
            return;
        pid = ::fork();
        if (pid == 0)
        {
            ::close (fds[0]);
            const auto fd = std::to_string (fds[1]);
            ::execlp ("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
                      (char*) nullptr);
            ::_exit (127);
        }
        ::close (fds[1]);
        std::string text;
        char c = 0;
        while (::read (fds[0], &c, 1) == 1 && c != '\n')
            text += c;
        ::close (fds[0]);
        if (text.empty())
        {
            stopServer();
            return;
        }
        number = std::atoi (text.c_str());
        const auto name = ":" + text;
        for (int i = 0; i < 200 && display == nullptr; ++i)
        {
            display = XOpenDisplay (name.c_str());
            if (display == nullptr)
                std::this_thread::sleep_for (std::chrono::milliseconds (25));
        }
        if (display == nullptr)
            stopServer();
        else
            ::setenv ("DISPLAY", name.c_str(), 1);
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
