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
