// gtest first: Xlib's macros (None, Bool) break its headers.
#include <gtest/gtest.h>

#include "../../app/tests/OwnXvfb.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <initializer_list>

// The framework looks these up without creating them; a bare X server has none until a
// window manager makes them, and WM_STATE as None makes the framework's own requests fail.
void internWindowManagerAtoms()
{
    const char* name = std::getenv ("DISPLAY");
    auto* x = name != nullptr ? XOpenDisplay (name) : nullptr;
    if (x == nullptr)
        return;
    for (const char* atom : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "WM_STATE", "WM_CHANGE_STATE",
                              "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                              "_NET_WM_STATE_FULLSCREEN", "_NET_FRAME_EXTENTS", "_NET_WORKAREA", "_MOTIF_WM_HINTS",
                              "_NET_WM_ALLOWED_ACTIONS" })
        XInternAtom (x, atom, False);
    // Kept open: when its last client leaves, an X server without -noreset resets and
    // forgets the atoms again.
    XSync (x, False);
}

namespace {

// With TOVEL_EDITOR_OWN_XVFB set, the whole run gets an X server of its own (displays 900 to
// 939), set as DISPLAY before any test makes the framework connect; it ends with the run.
class OwnDisplay : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (std::getenv ("TOVEL_EDITOR_OWN_XVFB") == nullptr)
            return;
        const auto name = listen_app_test::startOwnXvfb ("1920x1080x24", true, pid, 900, 40);
        ASSERT_FALSE (name.empty()) << "no X server could be started";
        ::setenv ("DISPLAY", name.c_str(), 1);
        internWindowManagerAtoms();
    }

    void TearDown() override
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            ::waitpid (pid, nullptr, 0);
            pid = -1;
        }
    }

private:
    pid_t pid = -1;
};

[[maybe_unused]] auto* const ownDisplay = ::testing::AddGlobalTestEnvironment (new OwnDisplay);

} // namespace
