// The push-to-talk key on X11: a passive key grab on the root window of a connection of
// our own, watched by JUCE's message loop.
#include "GlobalHotkeyManagerRegistry.h"

#include <juce_events/juce_events.h>

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Holds one key for the registry through its own X connection, opened by registerKey and closed
// when the grab goes or fails. Xlib and XCB share that connection: XCB makes the grabs, Xlib reads
// the events. Methods ending in Locked expect xlock held.
class X11HotkeyBackend final : public HotkeyBackend
{
public:
    ~X11HotkeyBackend() override
    {
        std::lock_guard<std::mutex> g (xlock);
        closeLocked();
    }

    void install (HotkeyRegistry& r) override { registry = &r; }

    bool registerKey (const ParsedHotkey& key) override
    {
        std::lock_guard<std::mutex> g (xlock);
        if (! openLocked())
            return false;
        // Watching starts before the grab; a pump that begins meanwhile waits for xlock.
        watchLocked();

        const auto* xkbName = GlobalHotkeyManager::xkbNameForCode (key.keyCode);
        const auto code = xkbName != nullptr ? keycodeForXkbName (xkbName) : 0;
        // X keycodes start at 8, so 0 is free to mean that the key was not found.
        if (code == 0)
        {
            closeLocked();
            return false;
        }

        unsigned mods = 0;
        if (key.modifiers & GlobalHotkeyManager::controlKey)
            mods |= ControlMask;
        if (key.modifiers & GlobalHotkeyManager::optionKey)
            mods |= Mod1Mask;
        if (key.modifiers & GlobalHotkeyManager::shiftKey)
            mods |= ShiftMask;
        if (key.modifiers & GlobalHotkeyManager::cmdKey)
            mods |= Mod4Mask;

        // The key must work whatever the state of Caps Lock and Num Lock.
        const unsigned numLock = XkbKeysymToModifiers (display, XK_Num_Lock);
        // A grab matches the modifier state exactly, so each lock combination needs its own. For
        // Control (4) with Caps Lock 2 and Num Lock 16 these are 4, 6, 20 and 22; with Num Lock at
        // 0 the duplicates drop out and 4 and 6 remain.
        variants.clear();
        for (unsigned extra : { 0u, (unsigned) LockMask, numLock, numLock | LockMask })
            if (std::find (variants.begin(), variants.end(), mods | extra) == variants.end())
                variants.push_back (mods | extra);

        // Checked requests: a grab held by another client answers BadAccess here, without
        // going through the error handler that the host or the framework installed.
        auto* c = XGetXCBConnection (display);
        const auto root = (xcb_window_t) DefaultRootWindow (display);
        std::vector<xcb_void_cookie_t> cookies;
        for (auto m : variants)
            cookies.push_back (xcb_grab_key_checked (c, 1, root, (uint16_t) m, (xcb_keycode_t) code,
                                                     XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        bool ok = true;
        // Goes on after a failure, so that every cookie is collected and every error freed.
        for (auto& cookie : cookies)
            if (auto* error = xcb_request_check (c, cookie))
            {
                ok = false;
                std::free (error);
            }

        // Set even when a grab failed: ungrabLocked returns at once on code 0 and would leave the
        // variants that did succeed.
        grabbedCode = code;
        if (! ok)
        {
            ungrabLocked();
            closeLocked();
        }
        return ok;
    }

    // The connection is kept only while it holds a grab.
    void unregisterKey() override
    {
        std::lock_guard<std::mutex> g (xlock);
        ungrabLocked();
        closeLocked();
    }

private:
    bool openLocked()
    {
        if (display != nullptr)
            return true;
        const char* name = std::getenv ("DISPLAY");
        if (name == nullptr || *name == 0)
            return false;
        int major = XkbMajorVersion, minor = XkbMinorVersion, reason = 0;
        display = XkbOpenDisplay (nullptr, nullptr, nullptr, &major, &minor, &reason);
        if (display == nullptr)
            return false;
        // A held key then repeats as presses only, with one release at the end.
        Bool supported = False;
        XkbSetDetectableAutoRepeat (display, True, &supported);
        return true;
    }

    void closeLocked()
    {
        if (display == nullptr)
            return;
        // The descriptor leaves the event loop before the connection closes, since its number
        // could be reused for something else.
        if (watched)
            juce::LinuxEventLoop::unregisterFdCallback (ConnectionNumber (display));
        watched = false;
        XCloseDisplay (display);
        display = nullptr;
    }

    void watchLocked()
    {
        // Without a message manager there is no loop to call pump, so none is registered.
        if (watched || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
            return;
        juce::LinuxEventLoop::registerFdCallback (ConnectionNumber (display), [this] (int) { pump(); });
        watched = true;
    }

    void ungrabLocked()
    {
        if (display == nullptr || grabbedCode == 0)
            return;
        auto* c = XGetXCBConnection (display);
        const auto root = (xcb_window_t) DefaultRootWindow (display);
        // An ungrab must name the same modifiers as its grab, which is why variants is kept until
        // here.
        for (auto m : variants)
            xcb_ungrab_key (c, (xcb_keycode_t) grabbedCode, root, (uint16_t) m);
        xcb_flush (c);
        grabbedCode = 0;
        variants.clear();
    }

    // Finds the keycode at a physical position, so the layout does not matter: code 12 gives
    // "AD01", and the keycode bearing that name is returned. XKB names fill up to four bytes with
    // no terminator, hence the bounded compare.
    KeyCode keycodeForXkbName (const char* xkbName)
    {
        KeyCode found = 0;
        auto* xkb = XkbGetMap (display, 0, XkbUseCoreKbd);
        if (xkb == nullptr)
            return 0;
        if (XkbGetNames (display, XkbKeyNamesMask, xkb) == Success && xkb->names != nullptr && xkb->names->keys != nullptr)
            for (int k = xkb->min_key_code; k <= xkb->max_key_code && found == 0; ++k)
                if (std::strncmp (xkb->names->keys[k].name, xkbName, XkbKeyNameLength) == 0)
                    found = (KeyCode) k;
        XkbFreeNames (xkb, XkbKeyNamesMask, True);
        XkbFreeKeyboard (xkb, 0, True);
        return found;
    }

    // Message thread: the connection has data.
    void pump()
    {
        std::vector<bool> events;
        {
            std::lock_guard<std::mutex> g (xlock);
            // The connection may have been closed between the loop's wake-up and this lock.
            if (display == nullptr)
                return;
            // Drains the queue completely, because events Xlib has already read from the socket
            // would not wake the loop again.
            while (XPending (display) > 0)
            {
                XEvent e;
                XNextEvent (display, &e);
                // Compares the keycode and ignores modifiers, so letting go of Control before the
                // key still yields a release.
                if ((e.type == KeyPress || e.type == KeyRelease) && e.xkey.keycode == grabbedCode && grabbedCode != 0)
                    events.push_back (e.type == KeyPress);
            }
        }
        // Called after xlock is dropped: handleEvent takes the registry's mutex, and registerKey
        // runs with that mutex held and then takes xlock. Holding both here in the opposite order
        // could deadlock.
        if (registry != nullptr)
            for (bool pressed : events)
                registry->handleEvent (pressed);
    }

    std::mutex xlock; // the connection; taken after the registry's mutex, never before
    Display* display = nullptr;
    bool watched = false;
    HotkeyRegistry* registry = nullptr;
    KeyCode grabbedCode = 0;
    std::vector<unsigned> variants;
};

} // namespace

std::unique_ptr<HotkeyBackend> makeX11HotkeyBackend() { return std::make_unique<X11HotkeyBackend>(); }

HotkeyRegistry& HotkeyRegistry::process()
{
    // Built on first use; the X connection still waits for the first registerKey.
    static HotkeyRegistry reg (makeX11HotkeyBackend());
    return reg;
}
