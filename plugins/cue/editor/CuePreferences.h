// Tovel Cue's own preferences file: one key, the window scale. Smaller than the family's
// class (no whitelist, no merge): the file is rewritten whole on every save.
#pragma once

#include <juce_core/juce_core.h>

namespace cue {

class TovelUiPreferences
{
public:
    static constexpr juce::int64 maximumFileBytes = 4096;
    static constexpr int lockWaitMilliseconds = 100;
    static constexpr int minimumPercent = 85, maximumPercent = 150;

    // An empty directory means the family's preferences folder
    // (TOVEL_TEST_PREFERENCES_DIR when set). Touches no file.
    explicit TovelUiPreferences (const juce::File& directory = {});

    // The stored scale in per cent; 100 for a missing, oversized, malformed or
    // out-of-range file. Reads without the lock.
    int scale() const;

    // Writes {"scale": percent / 100} over the file under the inter-process lock.
    bool save (int percent);

    const juce::File& getFile() const noexcept { return file; }
    const juce::File& getLockFile() const noexcept { return lock; }

private:
    juce::File file;
    juce::File lock;
};

} // namespace cue
