#pragma once

// The per-product JSON file of editor preferences, shared by every instance of the
// product under one user: a whitelist of keys and values, a size-capped defensive
// read, and writes that merge only this instance's changes under an inter-process lock.

#include "ShellSettings.h"

#include <juce_core/juce_core.h>

namespace tovel::shell {

class TovelUiPreferences
{
public:
    static constexpr juce::int64 maximumFileBytes = 32768;
    static constexpr int lockWaitMilliseconds = 100;

    // The product (and so the whitelist) follows the product name: "Tovel Listen",
    // "Tovel EQ", "Tovel Reverb", "Tovel Comp", "Tovel Delay"; any other name gets the
    // family keys only. An empty directory means defaultDirectory(). Touches no file.
    explicit TovelUiPreferences (const juce::String& productName, const juce::File& directory = {});

    // TOVEL_TEST_PREFERENCES_DIR when set and not empty, else
    // $XDG_CONFIG_HOME (or ~/.config) / "Tovel Audio/Preferences".
    static juce::File defaultDirectory();

    // The defaults overlaid with the file's whitelisted keys.
    juce::var load (const juce::var& defaults);

    // Writes the whitelisted keys of prefs that changed since the last load or save,
    // merged into the file's current content. true on success or when nothing needed writing.
    bool save (const juce::var& prefs);

    static bool allowed (Product product, const juce::String& key, const juce::var& value);

    // A new object with the properties of value that allowed() accepts, in their order;
    // anything but an object gives an empty object.
    static juce::var settings (Product product, const juce::var& value);

    Product getProduct() const noexcept { return product; }
    const juce::File& getFile() const noexcept { return file; }
    const juce::String& getLockName() const noexcept { return lockName; }

    // Where the lock of this name lives for a file in the given directory.
    static juce::File lockFileFor (const juce::File& directory, const juce::String& lockName);

private:
    Product product;
    juce::File file;
    juce::String lockName;
    juce::var lastSaved;
};

} // namespace tovel::shell
