// The hotkey parser and the registry's owner rules, over a backend that only records.
#include <GlobalHotkeyManagerRegistry.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Checks the parser and the registry without a window system: the backend writes each call it gets
// as text into a log, and the tests compare that text and its order. Managers share the registry
// of a Rig, which lets one of them own the key at a time, and handleEvent stands in for the key
// going down or up. The last test runs two threads against the registry to show that callbacks and
// configure can share a caller's lock.
struct RecordingBackend : HotkeyBackend
{
    // Kept outside the backend, because the registry takes ownership of the backend and the tests
    // still need to read the calls and switch refusals.
    struct Log
    {
        std::vector<std::string> calls;
        // Makes registerKey fail; the attempt is logged all the same.
        bool refuse = false;
    };
    explicit RecordingBackend (Log& l) : log (l) {}
    void install (HotkeyRegistry&) override { log.calls.push_back ("install"); }
    bool registerKey (const ParsedHotkey& k) override
    {
        // Both numbers are decimal, so key 12 with modifier 0x1000 reads "register 12/4096".
        log.calls.push_back ("register " + std::to_string (k.keyCode) + "/" + std::to_string (k.modifiers));
        return ! log.refuse;
    }
    void unregisterKey() override { log.calls.push_back ("unregister"); }
    Log& log;
};

struct Rig
{
    // Declared before the registry so that it is built first and destroyed last: the backend holds
    // a reference to it.
    RecordingBackend::Log log;
    HotkeyRegistry registry { std::make_unique<RecordingBackend> (log) };
};

} // namespace

TEST (HotkeyRules, ParseTable)
{
    struct Row
    {
        const char* spec;
        uint32_t keyCode, modifiers;
        // Valid means the text was understood, usable that the key may be registered. Key code 0
        // is a real key (KeyA), so only valid tells a failed parse.
        bool valid, usable, functionKey;
    };
    // Names are matched by case, blanks around parts and empty parts are dropped, and modifiers
    // are combined as bits: Cmd+Shift is 0x0100 | 0x0200 = 0x0300, while opt+Option stays 0x0800.
    // A letter with no modifier, or with Shift alone, is valid but not usable; F5 needs none.
    const Row rows[] {
        { "Ctrl+KeyQ", 12, 0x1000, true, true, false },
        { "  control+KeyQ ", 12, 0x1000, true, true, false },
        { "ctrl+KeyQ", 0, 0, false, false, false },
        { "CTRL+KeyQ", 0, 0, false, false, false },
        { "Cmd+KeyQ", 12, 0x0100, true, false, false },
        { "Cmd+Shift+KeyQ", 12, 0x0300, true, true, false },
        { "command+KeyA", 0, 0x0100, true, true, false },
        { "Shift+KeyA", 0, 0x0200, true, false, false },
        { "KeyA", 0, 0, true, false, false },
        { "F5", 96, 0, true, true, true },
        { "Alt+F12", 111, 0x0800, true, true, true },
        { "opt+Option+Digit0", 29, 0x0800, true, true, false },
        { "Meta+Slash", 44, 0x0100, true, true, false },
        { "Ctrl+keyq", 0, 0, false, false, false },
        { "Ctrl+Enter", 0, 0, false, false, false },
        { "Ctrl++KeyQ", 12, 0x1000, true, true, false },
        { "Ctrl+ KeyQ", 12, 0x1000, true, true, false },
        { "Super+KeyQ", 0, 0, false, false, false },
        { "Ctrl", 0, 0, false, false, false },
        { "", 0, 0, false, false, false },
        { "None", 0, 0, false, false, false },
        { " nOnE ", 0, 0, false, false, false },
        { "+++", 0, 0, false, false, false },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.spec);
        const auto p = GlobalHotkeyManager::parseSpec (r.spec);
        EXPECT_EQ (p.keyCode, r.keyCode);
        EXPECT_EQ (p.modifiers, r.modifiers);
        EXPECT_EQ (p.valid, r.valid);
        EXPECT_EQ (p.usable, r.usable);
        EXPECT_EQ (p.functionKey, r.functionKey);
    }
    // A round trip: each name is parsed to a code, and the code must give the same name back.
    for (const char* name : { "KeyQ", "Digit5", "F1", "Space", "Backquote", "Slash" })
    {
        const auto p = GlobalHotkeyManager::parseSpec (juce::String ("Ctrl+") + name);
        // Stops the test here, since the lookups below mean nothing for a code from a failed
        // parse.
        ASSERT_TRUE (p.valid) << name;
        EXPECT_STREQ (GlobalHotkeyManager::keyNameForCode (p.keyCode), name);
        EXPECT_EQ (std::strlen (GlobalHotkeyManager::xkbNameForCode (p.keyCode)), 4u);
    }
    EXPECT_STREQ (GlobalHotkeyManager::xkbNameForCode (12), "AD01");
}

TEST (HotkeyRules, OwnerTable)
{
    Rig rig;
    // A reference, so that clearing it empties the backend's own log between steps.
    auto& calls = rig.log.calls;
    GlobalHotkeyManager first (rig.registry);
    EXPECT_TRUE (calls.empty()) << "construction registers nothing";
    first.configure ("Ctrl+KeyQ", true);
    // The backend is installed by the first configure that needs it, before its first key.
    EXPECT_EQ (calls, (std::vector<std::string> { "install", "register 12/4096" }));
    EXPECT_TRUE (first.isRegistered());

    {
        GlobalHotkeyManager second (rig.registry);
        // Preferred alone registers nothing; the next line gives this manager a key, and only then
        // does it displace the first.
        second.setPreferred (true);
        second.configure ("Alt+KeyT", true);
        EXPECT_TRUE (second.isRegistered());
        EXPECT_FALSE (first.isRegistered());
        EXPECT_EQ (calls.back(), "register 17/2048");

        calls.clear();
        second.configure ("Alt+KeyT", true);
        EXPECT_TRUE (calls.empty()) << "the same key is not registered anew";
        second.configure ("Alt+KeyY", true);
        // The old key is given up before the new one is taken.
        EXPECT_EQ (calls, (std::vector<std::string> { "unregister", "register 16/2048" }));

        // Unusable or disabled: the first takes over.
        calls.clear();
        // Parsed as valid but not usable, as in the table above, so being preferred does not keep
        // the ownership.
        second.configure ("Cmd+KeyQ", true);
        EXPECT_TRUE (first.isRegistered());
        EXPECT_FALSE (second.isRegistered());
        second.configure ("Alt+KeyY", true);
        EXPECT_TRUE (second.isRegistered());
    }
    // The preferred one destroyed: the first takes over.
    EXPECT_TRUE (first.isRegistered());
    EXPECT_EQ (calls.back(), "register 12/4096");

    first.configure ("Ctrl+KeyQ", false);
    EXPECT_FALSE (first.isRegistered());
    EXPECT_EQ (calls.back(), "unregister");
    EXPECT_FALSE (first.isEnabled());
    // Disabling keeps the spec, so the setting can still be shown or enabled again.
    EXPECT_EQ (first.getSpec(), "Ctrl+KeyQ");

    // A refused registration leaves it unregistered and is tried again next time.
    rig.log.refuse = true;
    first.configure ("Ctrl+KeyQ", true);
    EXPECT_FALSE (first.isRegistered());
    rig.log.refuse = false;
    // A change of preference also makes the registry try again, with no new configure call.
    first.setPreferred (true);
    EXPECT_TRUE (first.isRegistered());
}

TEST (HotkeyRules, PressesAndReleases)
{
    Rig rig;
    std::vector<std::string> events;
    GlobalHotkeyManager a (rig.registry), b (rig.registry);
    a.setCallback ([&] (bool down) { events.push_back (down ? "a down" : "a up"); });
    b.setCallback ([&] (bool down) { events.push_back (down ? "b down" : "b up"); });
    a.configure ("Ctrl+KeyQ", true);
    // Neither is preferred, and the manager configured first stays the owner.
    b.configure ("Ctrl+KeyQ", true);

    // The result tells whether the key has an owner, not whether a callback ran.
    EXPECT_TRUE (rig.registry.handleEvent (false)) << "a release never pressed";
    EXPECT_TRUE (events.empty());
    EXPECT_TRUE (rig.registry.handleEvent (true));
    EXPECT_TRUE (rig.registry.handleEvent (true)) << "auto-repeat";
    EXPECT_EQ (events, (std::vector<std::string> { "a down" }));

    // The owner changes while the key is held: it is released first.
    b.setPreferred (true);
    EXPECT_EQ (events, (std::vector<std::string> { "a down", "a up" }));
    // This press goes to b, whose held state the next step needs.
    EXPECT_TRUE (rig.registry.handleEvent (true));
    // Changing key while held releases too: the old key's release would never come.
    b.configure ("Ctrl+KeyW", true);
    EXPECT_EQ (events.back(), "b up");

    b.configure ("Ctrl+KeyW", false);
    a.configure ("Ctrl+KeyQ", false);
    EXPECT_FALSE (rig.registry.handleEvent (true)) << "no owner";
}

// If the registry ran callbacks under a lock of its own, one thread could hold talkbackLock and
// wait for the registry while the other held them the other way round. Such a deadlock would show
// as a join that never returns.
TEST (HotkeyRules, ACallbackTakingTheCallersLockDoesNotDeadlock)
{
    // The processor's callback takes its talkback lock, and the processor may call
    // configure while holding that lock on another thread.
    Rig rig;
    std::mutex talkbackLock;
    std::atomic<int> releases { 0 };
    GlobalHotkeyManager a (rig.registry), b (rig.registry);
    auto callback = [&] (bool down) {
        std::lock_guard<std::mutex> g (talkbackLock);
        if (! down)
            ++releases;
    };
    a.setCallback (callback);
    b.setCallback (callback);
    a.configure ("Ctrl+KeyQ", true);
    b.configure ("Ctrl+KeyQ", true);

    std::atomic<bool> done { false };
    std::thread holder ([&] {
        for (int i = 0; i < 2000; ++i)
        {
            std::lock_guard<std::mutex> g (talkbackLock);
            // Same key and state each time, so this call has no change to report. A callback run
            // from inside it would lock talkbackLock a second time on this thread.
            a.configure ("Ctrl+KeyQ", true);
        }
        done = true;
    });
    std::thread switcher ([&] {
        for (int i = 0; i < 2000; ++i)
        {
            rig.registry.handleEvent (true);
            // The preference flips right after each press, so owners change while the key is down
            // and releases are called from this thread.
            b.setPreferred (i % 2 == 0);
        }
    });
    switcher.join();
    holder.join();
    EXPECT_TRUE (done);
    // Without a single release the callbacks would not have been tested against the lock.
    EXPECT_GT (releases.load(), 0);
}
