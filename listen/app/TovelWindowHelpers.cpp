/*
 * Lets a page inside the window start a window move on Linux by sending the window manager a
 * request. The request is made on the message thread over a short-lived X connection of its own.
 * It goes out only if the left button is still down when that work runs.
 */
#include "TovelWindowHelpers.h"

#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

#include <functional>

namespace tovel {
namespace {

// Runs the work at once on the message thread and queues it from any other, so callers must not
// count on it being done on return. Without a message manager the work is dropped.
void onMainThread (std::function<void()> work)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr)
        return;
    if (mm->isThisTheMessageThread())
        work();
    else
        juce::MessageManager::callAsync (std::move (work));
}

} // namespace

// No appearance to set on Linux: the window manager draws the frame.
void applyDarkMacAppAppearance() {}
void applyDarkMacWindowAppearance (void*) {}
void applyStoneStandaloneMacWindow (void*) {}

void startNativeMacWindowDrag (void* nativeViewHandle)
{
    if (nativeViewHandle == nullptr)
        return;
    // On X11 the handle is a window number carried in a pointer, not an address, so it is
    // converted and never followed.
    const auto window = (::Window) (juce::pointer_sized_uint) nativeViewHandle;
    // Captured by value, because the work may run after this function has returned.
    onMainThread ([window] {
        Display* display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return;
        ::Window root = 0, child = 0;
        int rootX = 0, rootY = 0, winX = 0, winY = 0;
        unsigned int mask = 0;
        // The button may have been released while the work was queued; a move begun then would
        // leave the window stuck to the pointer.
        if (XQueryPointer (display, window, &root, &child, &rootX, &rootY, &winX, &winY, &mask) && (mask & Button1Mask) != 0)
        {
            // The pointer grab is the window manager's from here on.
            XUngrabPointer (display, CurrentTime);
            XEvent e {};
            e.xclient.type = ClientMessage;
            e.xclient.window = window;
            e.xclient.message_type = XInternAtom (display, "_NET_WM_MOVERESIZE", False);
            e.xclient.format = 32;
            e.xclient.data.l[0] = rootX;
            e.xclient.data.l[1] = rootY;
            e.xclient.data.l[2] = 8; // _NET_WM_MOVERESIZE_MOVE
            e.xclient.data.l[3] = Button1;
            e.xclient.data.l[4] = 1; // a normal application
            // Sent to the root window with these two masks, which is where a window manager
            // listens for requests from clients.
            XSendEvent (display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
            XFlush (display);
        }
        XCloseDisplay (display);
    });
}

} // namespace tovel
