// The processor's push-to-talk key on a real X server: the studio microphone follows the
// key, the stored preference is read at construction, and the send role owns the key.
#include "ProcessorTestSupport.h"

#include <TovelUiPreferences.h>

#include <gtest/gtest.h>

// X11 last: its macros clash with the framework's names.
#include "XvfbDisplay.h"

using hotkey_test::pump;

namespace {

bool globalPtt (TovelListenAudioProcessor& p)
{
    const auto s = p.getStudioTalkbackSettings();
    return s.globalPtt && s.active;
}

} // namespace

TEST (ProcessorHotkey, TheKeyDrivesTheStudioMicrophone)
{
    proc_test::Environment env;
    hotkey_test::TestDisplay x;
    ASSERT_NE (x.display, nullptr) << "Xvfb did not start";
    {
        auto p = proc_test::makeProcessor();
        ASSERT_TRUE (p->isGlobalHotkeyRegistered());
        x.key (XK_Control_L, true);
        x.key (XK_q, true);
        pump (300);
        EXPECT_TRUE (globalPtt (*p));
        x.key (XK_q, false);
        x.key (XK_Control_L, false);
        pump (200);
        EXPECT_FALSE (globalPtt (*p));

        // Another key: the old one does nothing any more.
        p->setGlobalHotkeyConfig ("Alt+KeyT", true, true);
        ASSERT_TRUE (p->isGlobalHotkeyRegistered());
        x.key (XK_Control_L, true);
        x.key (XK_q, true);
        pump (200);
        EXPECT_FALSE (globalPtt (*p));
        x.key (XK_q, false);
        x.key (XK_Control_L, false);
        x.key (XK_Alt_L, true);
        x.key (XK_t, true);
        pump (200);
        EXPECT_TRUE (globalPtt (*p));
        // Turned off while held: released at once.
        p->setGlobalHotkeyConfig ("Alt+KeyT", false, true);
        EXPECT_FALSE (globalPtt (*p));
        EXPECT_FALSE (p->isGlobalHotkeyRegistered());
        x.key (XK_t, false);
        x.key (XK_Alt_L, false);
        pump (100);
    }
}

TEST (ProcessorHotkey, StoredPreferenceAndTheSendRoleOwningTheKey)
{
    proc_test::Environment env;
    hotkey_test::TestDisplay x;
    ASSERT_NE (x.display, nullptr);
    struct Row
    {
        const char* stored;
        const char* expect;
    };
    for (const auto& r : { Row { "Alt+KeyY", "Alt+KeyY" }, Row { "Ctrl+keyq", "Ctrl+KeyQ" }, Row { "  ", "Ctrl+KeyQ" } })
    {
        tovel::shell::TovelUiPreferences prefs ("Tovel Listen");
        auto* o = new juce::DynamicObject();
        o->setProperty ("pttKey", r.stored);
        o->setProperty ("globalPttEnabled", true);
        prefs.load (juce::var (new juce::DynamicObject()));
        ASSERT_TRUE (prefs.save (juce::var (o)));
        auto p = proc_test::makeProcessor();
        EXPECT_EQ (p->getGlobalHotkeySpec(), r.expect) << r.stored;
    }

    // A listener first, then a studio: the studio takes the key, and gives it back when it goes.
    auto listener = proc_test::makeProcessor();
    listener->setStreamRole (1);
    listener->setGlobalHotkeyConfig ("Ctrl+KeyQ", true, true);
    ASSERT_TRUE (listener->isGlobalHotkeyRegistered());
    {
        auto studio = proc_test::makeProcessor();
        studio->setGlobalHotkeyConfig ("Ctrl+KeyQ", true, true);
        EXPECT_TRUE (studio->isGlobalHotkeyRegistered());
        EXPECT_FALSE (listener->isGlobalHotkeyRegistered());
        x.key (XK_Control_L, true);
        x.key (XK_q, true);
        pump (200);
        EXPECT_TRUE (globalPtt (*studio));
        EXPECT_FALSE (globalPtt (*listener));
        x.key (XK_q, false);
        x.key (XK_Control_L, false);
        pump (200);
    }
    EXPECT_TRUE (listener->isGlobalHotkeyRegistered());
    x.key (XK_Control_L, true);
    x.key (XK_q, true);
    pump (200);
    EXPECT_TRUE (globalPtt (*listener));
    x.key (XK_q, false);
    x.key (XK_Control_L, false);
    pump (200);
    EXPECT_FALSE (globalPtt (*listener));
}
