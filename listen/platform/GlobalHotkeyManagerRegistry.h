// The process-wide owner choice of the push-to-talk key, apart from the system facility
// that grabs it (a HotkeyBackend), so that the owner rules are testable on their own.
#pragma once

#include "GlobalHotkeyManager.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class HotkeyRegistry;

class HotkeyBackend
{
public:
    virtual ~HotkeyBackend() = default;
    // Called once, before the first registration: start delivering key events to the
    // registry's handleEvent.
    virtual void install (HotkeyRegistry& registry) = 0;
    // Registers the key system-wide; false when the system refuses it.
    virtual bool registerKey (const ParsedHotkey& key) = 0;
    virtual void unregisterKey() = 0;
};

// The X11 grab on a connection of its own (to $DISPLAY, opened on first use).
std::unique_ptr<HotkeyBackend> makeX11HotkeyBackend();

class HotkeyRegistry
{
public:
    explicit HotkeyRegistry (std::unique_ptr<HotkeyBackend> backend);
    ~HotkeyRegistry();

    // The process's registry over the X11 grab.
    static HotkeyRegistry& process();

    void add (GlobalHotkeyManager::Impl* manager);
    void remove (GlobalHotkeyManager::Impl* manager);
    void setCallback (GlobalHotkeyManager::Impl* manager, std::function<void (bool)> callback);
    void configure (GlobalHotkeyManager::Impl* manager, const juce::String& spec, bool enabled);
    void setPreferred (GlobalHotkeyManager::Impl* manager, bool preferred);
    juce::String getSpec (const GlobalHotkeyManager::Impl* manager) const;
    bool isEnabled (const GlobalHotkeyManager::Impl* manager) const;

    // A key event of the registered key (message thread); false when not handled.
    bool handleEvent (bool pressed);

    const GlobalHotkeyManager::Impl* getOwner() const;

private:
    // Callbacks owed a release; called once the mutex is unlocked, so that a callback may
    // take a lock that a caller of this registry holds.
    using Releases = std::vector<std::function<void (bool)>>;

    void reconcileLocked (Releases& releases);
    void unregisterLocked (Releases& releases);
    void releaseOwnerLocked (Releases& releases);
    static void callReleases (Releases& releases);

    mutable std::mutex mutex;
    std::unique_ptr<HotkeyBackend> backend;
    std::vector<GlobalHotkeyManager::Impl*> managers;
    GlobalHotkeyManager::Impl* owner = nullptr;
    bool handlerInstalled = false;
    bool hotKeyRegistered = false;
    uint32_t registeredKeyCode = 0, registeredModifiers = 0;
};
