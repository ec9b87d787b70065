// Starts Xvfb on a display number of its own, from 500 up. Not the lowest free one (what
// -displayfd takes): display 0, where the framework connects when $DISPLAY is unset, and the
// numbers other tests' servers have just left are where a server that is going away can take
// the new one's socket with it.
#pragma once

#include <chrono>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace listen_app_test {

// The display name (":N"), or empty; pid is the server's process. Numbers are taken from
// first .. first + count - 1 (other test folders keep ranges of their own).
inline std::string startOwnXvfb (const char* screen, bool noReset, pid_t& pid, int first = 500, int count = 400)
{
    pid = -1;
    for (int attempt = 0; attempt < 30; ++attempt)
    {
        const auto number = std::to_string (first + (int) ((::getpid() * 7 + attempt * 13) % count));
        if (::access (("/tmp/.X11-unix/X" + number).c_str(), F_OK) == 0 || ::access (("/tmp/.X" + number + "-lock").c_str(), F_OK) == 0)
            continue;
        const auto name = ":" + number;
        const pid_t child = ::fork();
        if (child == 0)
        {
            ::prctl (PR_SET_PDEATHSIG, SIGTERM);
            if (std::freopen ("/dev/null", "w", stderr) == nullptr)
                ::_exit (1);
            if (noReset)
                ::execlp ("Xvfb", "Xvfb", name.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset", (char*) nullptr);
            else
                ::execlp ("Xvfb", "Xvfb", name.c_str(), "-screen", "0", screen, "-nolisten", "tcp", (char*) nullptr);
            ::_exit (127);
        }
        if (child < 0)
            return {};
        // Ours once its socket is there while it still runs; a server that lost the number exits.
        for (int i = 0; i < 400; ++i)
        {
            if (::waitpid (child, nullptr, WNOHANG) == child)
                break;
            if (::access (("/tmp/.X11-unix/X" + number).c_str(), F_OK) == 0)
            {
                // A server that lost the number to another one exits at once.
                std::this_thread::sleep_for (std::chrono::milliseconds (150));
                if (::waitpid (child, nullptr, WNOHANG) == child)
                    break;
                pid = child;
                return name;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (25));
        }
        ::kill (child, SIGKILL);
        ::waitpid (child, nullptr, 0);
    }
    return {};
}

} // namespace listen_app_test
