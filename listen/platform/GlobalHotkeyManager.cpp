/*
 * Turns hotkey text such as "Ctrl+KeyQ" into a key code with modifier bits, and gives each manager
 * its place in a shared registry. One table ties key names, codes and XKB position names together,
 * so parsing and both reverse lookups agree. A manager owns just its Impl; apart from the
 * registered flag, that state is read and changed through the registry, under the registry's lock.
 * The constructor adds the Impl and the destructor takes it out again, so the registry must
 * outlive its managers.
 */
#include "GlobalHotkeyManager.h"

#include "GlobalHotkeyManagerRegistry.h"

namespace {

struct KeyEntry
{
    const char* name;
    // 0 is a real code (KeyA), so a failed lookup has to be reported as a null entry and not as
    // code 0.
    uint32_t code;
    const char* xkbName; // the key's position on the keyboard, whatever the layout
};

// Names are keyboard-event code names; codes those of the ANSI layout.
constexpr KeyEntry keyTable[] {
    { "KeyA", 0, "AC01" },
    { "KeyB", 11, "AB05" },
    { "KeyC", 8, "AB03" },
    { "KeyD", 2, "AC03" },
    { "KeyE", 14, "AD03" },
    { "KeyF", 3, "AC04" },
    { "KeyG", 5, "AC05" },
    { "KeyH", 4, "AC06" },
    { "KeyI", 34, "AD08" },
    { "KeyJ", 38, "AC07" },
    { "KeyK", 40, "AC08" },
    { "KeyL", 37, "AC09" },
    { "KeyM", 46, "AB07" },
    { "KeyN", 45, "AB06" },
    { "KeyO", 31, "AD09" },
    { "KeyP", 35, "AD10" },
    { "KeyQ", 12, "AD01" },
    { "KeyR", 15, "AD04" },
    { "KeyS", 1, "AC02" },
    { "KeyT", 17, "AD05" },
    { "KeyU", 32, "AD07" },
    { "KeyV", 9, "AB04" },
    { "KeyW", 13, "AD02" },
    { "KeyX", 7, "AB02" },
    { "KeyY", 16, "AD06" },
    { "KeyZ", 6, "AB01" },
    { "Digit0", 29, "AE10" },
    { "Digit1", 18, "AE01" },
    { "Digit2", 19, "AE02" },
    { "Digit3", 20, "AE03" },
    { "Digit4", 21, "AE04" },
    { "Digit5", 23, "AE05" },
    { "Digit6", 22, "AE06" },
    { "Digit7", 26, "AE07" },
    { "Digit8", 28, "AE08" },
    { "Digit9", 25, "AE09" },
    { "F1", 122, "FK01" },
    { "F2", 120, "FK02" },
    { "F3", 99, "FK03" },
    { "F4", 118, "FK04" },
    { "F5", 96, "FK05" },
    { "F6", 97, "FK06" },
    { "F7", 98, "FK07" },
    { "F8", 100, "FK08" },
    { "F9", 101, "FK09" },
    { "F10", 109, "FK10" },
    { "F11", 103, "FK11" },
    { "F12", 111, "FK12" },
    { "Space", 49, "SPCE" },
    { "Backquote", 50, "TLDE" },
    { "Backslash", 42, "BKSL" },
    { "BracketLeft", 33, "AD11" },
    { "BracketRight", 30, "AD12" },
    { "Minus", 27, "AE11" },
    { "Equal", 24, "AE12" },
    { "Semicolon", 41, "AC10" },
    { "Quote", 39, "AC11" },
    { "Comma", 43, "AB08" },
    { "Period", 47, "AB09" },
    { "Slash", 44, "AB10" },
};

const KeyEntry* findKey (const juce::String& name)
{
    for (const auto& k : keyTable)
        if (name == k.name)
            return &k;
    return nullptr;
}

const KeyEntry* findCode (uint32_t code)
{
    for (const auto& k : keyTable)
        if (k.code == code)
            return &k;
    return nullptr;
}

// The digit test is what tells F1 to F12 from a name that merely starts with F.
bool isFunctionKey (const KeyEntry& k) { return k.name[0] == 'F' && juce::CharacterFunctions::isDigit (k.name[1]); }

// Returns 0 for a word that is no modifier. Ctrl, Alt, Shift and Meta must be spelled exactly so;
// Control, Option, Opt, Cmd and Command match in any case.
uint32_t modifierBit (const juce::String& t)
{
    if (t == "Ctrl" || t.equalsIgnoreCase ("Control"))
        return GlobalHotkeyManager::controlKey;
    if (t == "Alt" || t.equalsIgnoreCase ("Option") || t.equalsIgnoreCase ("Opt"))
        return GlobalHotkeyManager::optionKey;
    if (t == "Shift")
        return GlobalHotkeyManager::shiftKey;
    if (t == "Meta" || t.equalsIgnoreCase ("Cmd") || t.equalsIgnoreCase ("Command"))
        return GlobalHotkeyManager::cmdKey;
    return 0;
}

} // namespace

// The last token is the key and those before it are modifiers: "Ctrl+Shift+KeyA" gives modifiers
// 0x1200 and code 0. A spec that cannot be read returns the default result, with valid false; one
// that reads well but makes a poor global key is valid and not usable.
ParsedHotkey GlobalHotkeyManager::parseSpec (const juce::String& spec)
{
    const auto text = spec.trim();
    if (text.isEmpty() || text.equalsIgnoreCase ("None"))
        return {};

    juce::StringArray tokens;
    tokens.addTokens (text, "+", {});
    // Drops empty tokens, so "Ctrl++KeyQ" still parses; a token of blanks stays and fails below as
    // an unknown modifier.
    tokens.removeEmptyStrings (false);
    if (tokens.isEmpty())
        return {};

    uint32_t mods = 0;
    for (int i = 0; i < tokens.size() - 1; ++i)
    {
        const auto bit = modifierBit (tokens[i].trim());
        if (bit == 0)
            return {};
        mods |= bit;
    }

    const auto* key = findKey (tokens[tokens.size() - 1].trim());
    if (key == nullptr)
        return {};

    ParsedHotkey p;
    p.keyCode = key->code;
    p.modifiers = mods;
    p.valid = true;
    p.functionKey = isFunctionKey (*key);

    // Command with one of the application's own menu keys would steal that shortcut.
    static const juce::StringArray reserved { "KeyQ", "KeyW", "KeyS", "KeyH", "KeyM", "KeyN", "KeyO", "KeyP" };
    // Equality, not a bit test: "Cmd+KeyQ" is refused, while "Cmd+Shift+KeyQ" has modifiers 0x0300
    // and passes.
    const bool commandAloneOnReserved = mods == cmdKey && reserved.contains (key->name);
    // Shift alone is not enough for a typing key, so "Shift+KeyA" is unusable; "F5" needs no
    // modifier.
    p.usable = ((mods & (controlKey | optionKey | cmdKey)) != 0 || p.functionKey) && ! commandAloneOnReserved;
    return p;
}

const char* GlobalHotkeyManager::keyNameForCode (uint32_t keyCode)
{
    const auto* k = findCode (keyCode);
    return k != nullptr ? k->name : nullptr;
}

const char* GlobalHotkeyManager::xkbNameForCode (uint32_t keyCode)
{
    const auto* k = findCode (keyCode);
    return k != nullptr ? k->xkbName : nullptr;
}

GlobalHotkeyManager::GlobalHotkeyManager() : GlobalHotkeyManager (HotkeyRegistry::process()) {}

GlobalHotkeyManager::GlobalHotkeyManager (HotkeyRegistry& r) : registry (r), impl (std::make_unique<Impl>())
{
    // Parsed before add, because once listed the Impl may be read by another manager's reconcile.
    // Adding does not itself choose an owner.
    impl->parsed = parseSpec (impl->spec);
    registry.add (impl.get());
}

// The registry keeps a raw pointer to the Impl, which must leave the list before the member is
// destroyed.
GlobalHotkeyManager::~GlobalHotkeyManager() { registry.remove (impl.get()); }

void GlobalHotkeyManager::setCallback (std::function<void (bool)> callback) { registry.setCallback (impl.get(), std::move (callback)); }

void GlobalHotkeyManager::configure (const juce::String& spec, bool enabled) { registry.configure (impl.get(), spec, enabled); }

void GlobalHotkeyManager::setPreferred (bool preferred) { registry.setPreferred (impl.get(), preferred); }

juce::String GlobalHotkeyManager::getSpec() const { return registry.getSpec (impl.get()); }

bool GlobalHotkeyManager::isEnabled() const { return registry.isEnabled (impl.get()); }

// Reads the atomic without the registry's lock; the acquire pairs with the release stores made
// there.
bool GlobalHotkeyManager::isRegistered() const { return impl != nullptr && impl->registered.load (std::memory_order_acquire); }
