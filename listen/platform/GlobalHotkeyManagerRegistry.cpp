/*
 * Chooses which manager holds the one system key and passes key events to it. Each change to a
 * manager's settings ends in reconcileLocked, which picks a candidate and moves the backend's
 * registration if the owner, key or modifiers differ. One mutex guards the manager list, the owner
 * and the Impl fields. Methods ending in Locked expect it held and only collect owed releases;
 * their callers run these after unlocking.
 */
#include "GlobalHotkeyManagerRegistry.h"

#include <algorithm>

HotkeyRegistry::HotkeyRegistry (std::unique_ptr<HotkeyBackend> b) : backend (std::move (b)) {}

HotkeyRegistry::~HotkeyRegistry()
{
    // Declared outside the locked scope so that the collected callbacks outlive the lock and run
    // without it.
    Releases releases;
    {
        std::lock_guard<std::mutex> g (mutex);
        unregisterLocked (releases);
    }
    callReleases (releases);
}

void HotkeyRegistry::add (GlobalHotkeyManager::Impl* m)
{
    std::lock_guard<std::mutex> g (mutex);
    managers.push_back (m);
}

void HotkeyRegistry::remove (GlobalHotkeyManager::Impl* m)
{
    Releases releases;
    {
        std::lock_guard<std::mutex> g (mutex);
        managers.erase (std::remove (managers.begin(), managers.end(), m), managers.end());
        // The owner's registration must go while its Impl still exists. The reconcile below then
        // hands the key to another manager, if one wants it.
        if (owner == m)
            unregisterLocked (releases);
        reconcileLocked (releases);
    }
    callReleases (releases);
}

void HotkeyRegistry::setCallback (GlobalHotkeyManager::Impl* m, std::function<void (bool)> callback)
{
    std::lock_guard<std::mutex> g (mutex);
    m->callback = std::move (callback);
}

void HotkeyRegistry::configure (GlobalHotkeyManager::Impl* m, const juce::String& spec, bool enabled)
{
    Releases releases;
    {
        std::lock_guard<std::mutex> g (mutex);
        m->spec = spec.trim();
        m->enabled = enabled;
        // Parsed under the lock together with spec, as reconcileLocked judges candidates by the
        // parsed form.
        m->parsed = GlobalHotkeyManager::parseSpec (m->spec);
        reconcileLocked (releases);
    }
    callReleases (releases);
}

void HotkeyRegistry::setPreferred (GlobalHotkeyManager::Impl* m, bool preferred)
{
    Releases releases;
    {
        std::lock_guard<std::mutex> g (mutex);
        // Without a change there is nothing to reconcile, so a refused registration is not retried
        // here.
        if (m->preferred == preferred)
            return;
        m->preferred = preferred;
        reconcileLocked (releases);
    }
    callReleases (releases);
}

juce::String HotkeyRegistry::getSpec (const GlobalHotkeyManager::Impl* m) const
{
    std::lock_guard<std::mutex> g (mutex);
    return m->spec;
}

bool HotkeyRegistry::isEnabled (const GlobalHotkeyManager::Impl* m) const
{
    std::lock_guard<std::mutex> g (mutex);
    return m->enabled;
}

const GlobalHotkeyManager::Impl* HotkeyRegistry::getOwner() const
{
    std::lock_guard<std::mutex> g (mutex);
    return owner;
}

void HotkeyRegistry::releaseOwnerLocked (Releases& releases)
{
    if (owner == nullptr)
        return;
    owner->registered.store (false, std::memory_order_release);
    if (owner->pressed)
    {
        owner->pressed = false;
        // A copy of the callback is queued, so it can still be called after the Impl is gone.
        if (owner->callback)
            releases.push_back (owner->callback);
    }
}

void HotkeyRegistry::unregisterLocked (Releases& releases)
{
    if (hotKeyRegistered && backend != nullptr)
        backend->unregisterKey();
    hotKeyRegistered = false;
    releaseOwnerLocked (releases);
    owner = nullptr;
    // 0 is also the code of KeyA; hotKeyRegistered, not these zeros, says whether a key is held.
    registeredKeyCode = registeredModifiers = 0;
}

void HotkeyRegistry::reconcileLocked (Releases& releases)
{
    if (managers.empty())
    {
        unregisterLocked (releases);
        return;
    }

    auto wanted = [] (const GlobalHotkeyManager::Impl* m) { return m->enabled && m->parsed.valid && m->parsed.usable; };
    GlobalHotkeyManager::Impl* candidate = nullptr;
    // The first preferred manager in order of adding wins; without one, the first that wants the
    // key does. With A, B and C all wanting it and only C preferred, C is chosen.
    for (auto* m : managers)
        if (wanted (m) && m->preferred)
        {
            candidate = m;
            break;
        }
    if (candidate == nullptr)
        for (auto* m : managers)
            if (wanted (m))
            {
                candidate = m;
                break;
            }
    if (candidate == nullptr)
    {
        unregisterLocked (releases);
        return;
    }

    // Installed at the first candidate, so a process whose managers are all disabled does not
    // touch the backend.
    if (! handlerInstalled && backend != nullptr)
    {
        backend->install (*this);
        handlerInstalled = true;
    }

    // Reconfiguring the owner with the same key ends here and leaves a held key undisturbed.
    if (candidate == owner && hotKeyRegistered && registeredKeyCode == candidate->parsed.keyCode
        && registeredModifiers == candidate->parsed.modifiers)
        return;

    // A held key is released before its grab goes, also when the owner only changes key:
    // the release of the old key would never arrive.
    releaseOwnerLocked (releases);

    if (hotKeyRegistered && backend != nullptr)
        backend->unregisterKey();
    hotKeyRegistered = false;
    owner = nullptr;
    registeredKeyCode = registeredModifiers = 0;

    // When the backend refuses, no other manager is tried and there is no owner until a later
    // reconcile.
    if (backend != nullptr && backend->registerKey (candidate->parsed))
    {
        hotKeyRegistered = true;
        owner = candidate;
        registeredKeyCode = candidate->parsed.keyCode;
        registeredModifiers = candidate->parsed.modifiers;
        candidate->registered.store (true, std::memory_order_release);
    }
    else
    {
        candidate->registered.store (false, std::memory_order_release);
    }
}

bool HotkeyRegistry::handleEvent (bool pressed)
{
    std::function<void (bool)> callback;
    {
        std::lock_guard<std::mutex> g (mutex);
        if (owner == nullptr || ! owner->enabled)
            return false;
        // Auto-repeat sends further presses; they count as handled but do not reach the callback
        // again.
        if (owner->pressed == pressed)
            return true;
        owner->pressed = pressed;
        // Copied under the lock and called after it, so the callback may call back into the
        // registry.
        callback = owner->callback;
    }
    if (callback)
        callback (pressed);
    return true;
}

void HotkeyRegistry::callReleases (Releases& releases)
{
    for (auto& r : releases)
        r (false);
}
