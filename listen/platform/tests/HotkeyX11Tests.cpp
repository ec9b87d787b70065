// The push-to-talk key on a real X server (Xvfb of its own), pressed through XTest, with
// JUCE's message loop watching the connection.
#include <GlobalHotkeyManagerRegistry.h>

#include <gtest/gtest.h>

// X11 last: its macros clash with the framework's names.
#include "XvfbDisplay.h"

#include <vector>

namespace {

// Runs the registry with the real X11 backend against a private X server: the tests send key
// events through TestDisplay, pump the message loop so that they arrive, and compare the presses
// and releases a Recorder has collected. JUCE is initialised first and the display started next,
// because the backend needs both by the time a manager is configured. Clients other than the
// backend appear only where a test opens one to compete for the key.
struct Recorder
{
    std::vector<bool> events;
    // The function holds the recorder's address, so the recorder must still exist at each press
    // and release.
    std::function<void (bool)> callback()
    {
        return [this] (bool down) {
            EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
            events.push_back (down);
        };
    }
};

// Control goes down first and comes up last, so that Q is pressed and released with the modifier
// held. The last pump gives the release time to arrive before the caller checks.
void holdCtrlQ (hotkey_test::TestDisplay& x, int ms)
{
    x.key (XK_Control_L, true);
    x.key (XK_q, true);
    hotkey_test::pump (ms);
    x.key (XK_q, false);
    x.key (XK_Control_L, false);
    hotkey_test::pump (200);
}

} // namespace

TEST (HotkeyX11, WithoutADisplayNothingIsRegistered)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::unsetenv ("DISPLAY");
    // Made after DISPLAY is removed, so there is no server to connect to; configure must then
    // leave the key unregistered and not fail the process.
    HotkeyRegistry registry (makeX11HotkeyBackend());
    GlobalHotkeyManager m (registry);
    m.configure ("Ctrl+KeyQ", true);
    EXPECT_FALSE (m.isRegistered());
}

TEST (HotkeyX11, HeldKeyGivesOnePressAndOneReleaseWhateverNumLock)
{
    juce::ScopedJuceInitialiser_GUI juce;
    hotkey_test::TestDisplay x;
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
        // Num Lock toggles, so it is pressed only when its state differs from the wanted one. X
        // matches a grab's modifiers exactly and Num Lock is one of them, so a grab for Control
        // alone would miss the key in one of the two rounds.
        if (x.numLockOn() != numLock)
        {
            x.key (XK_Num_Lock, true);
            x.key (XK_Num_Lock, false);
            hotkey_test::pump (100);
        }
        ASSERT_EQ (x.numLockOn(), numLock);
        r.events.clear();
        // A full second leaves time for auto-repeat, which must not show up as further presses.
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
    hotkey_test::pump (200);
    EXPECT_TRUE (r.events.empty());

    m.configure ("Ctrl+KeyQ", false);
    EXPECT_FALSE (m.isRegistered());
    holdCtrlQ (x, 100);
    EXPECT_TRUE (r.events.empty());
}

TEST (HotkeyX11, AKeyGrabbedByAnotherClientIsNotRegistered)
{
    juce::ScopedJuceInitialiser_GUI juce;
    hotkey_test::TestDisplay x;
    ASSERT_NE (x.display, nullptr);
    // Another program holds Ctrl+Q.
    Display* other = XOpenDisplay (nullptr);
    // The competing grab needs a connection of its own, since X refuses a grab only when another
    // client holds the same key and modifiers.
    ASSERT_NE (other, nullptr);
    XGrabKey (other, XKeysymToKeycode (other, XK_q), ControlMask, DefaultRootWindow (other), True, GrabModeAsync, GrabModeAsync);
    // Waits until the server has handled the grab; without it the backend's request might get
    // there first and win.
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
    // The spec goes from W back to Q, and closing the other connection has ended its grab.
    m.configure ("Ctrl+KeyQ", true);
    EXPECT_TRUE (m.isRegistered());
    holdCtrlQ (x, 100);
    EXPECT_EQ (r.events, (std::vector<bool> { true, false }));
}

TEST (HotkeyX11, TheGrabPassesOnWhenItsOwnerIsDestroyed)
{
    juce::ScopedJuceInitialiser_GUI juce;
    hotkey_test::TestDisplay x;
    ASSERT_NE (x.display, nullptr);
    HotkeyRegistry registry (makeX11HotkeyBackend());
    GlobalHotkeyManager first (registry);
    // Both outlive the inner manager, so the release sent by its destruction can still be recorded
    // and checked.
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
        // The press has to reach the second manager before the scope ends, or there would be no
        // held key to release.
        hotkey_test::pump (100);
    }
    EXPECT_EQ (b.events, (std::vector<bool> { true, false, true, false }));
    EXPECT_TRUE (first.isRegistered());
    // The physical release comes only now, after the ownership has passed on; the first manager
    // saw no press and so must not report it.
    x.key (XK_q, false);
    x.key (XK_Control_L, false);
    hotkey_test::pump (100);
    EXPECT_TRUE (a.events.empty()) << "the key went down under the old grab";
    holdCtrlQ (x, 100);
    EXPECT_EQ (a.events, (std::vector<bool> { true, false }));
}
