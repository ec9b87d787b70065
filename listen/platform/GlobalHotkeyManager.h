// The system-wide push-to-talk key. Every Listen processor owns one manager; all managers
// of the process share one registry, which holds the one system registration for exactly
// one of them (the owner), preferring managers marked preferred.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

struct ParsedHotkey
{
    uint32_t keyCode = 0; // virtual key code of the key table
    uint32_t modifiers = 0; // 0x1000 control, 0x0800 option, 0x0200 shift, 0x0100 command
    bool valid = false;
    bool usable = false;
    bool functionKey = false;
};

class HotkeyRegistry;

class GlobalHotkeyManager
{
public:
    static constexpr uint32_t controlKey = 0x1000, optionKey = 0x0800, shiftKey = 0x0200, cmdKey = 0x0100;

    // On the process's registry (the X11 key grab).
    GlobalHotkeyManager();
    // On another registry (tests).
    explicit GlobalHotkeyManager (HotkeyRegistry& registry);
    ~GlobalHotkeyManager();

    GlobalHotkeyManager (const GlobalHotkeyManager&) = delete;
    GlobalHotkeyManager& operator= (const GlobalHotkeyManager&) = delete;

    static ParsedHotkey parseSpec (const juce::String& spec);
    // The key table's name for a virtual key code ("KeyQ"), and its XKB key name ("AD01").
    static const char* keyNameForCode (uint32_t keyCode);
    static const char* xkbNameForCode (uint32_t keyCode);

    // Called on the message thread with true when the key goes down and false when it goes up.
    void setCallback (std::function<void (bool)> callback);
    void configure (const juce::String& spec, bool enabled);
    void setPreferred (bool preferred);
    juce::String getSpec() const;
    bool isEnabled() const;
    bool isRegistered() const;

    struct Impl
    {
        std::function<void (bool)> callback;
        juce::String spec { "Ctrl+KeyQ" };
        bool enabled = true;
        bool preferred = false;
        bool pressed = false;
        std::atomic<bool> registered { false };
        ParsedHotkey parsed;
    };

private:
    HotkeyRegistry& registry;
    std::unique_ptr<Impl> impl;
};
