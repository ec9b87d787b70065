#pragma once

// File writes that readers in other processes can rely on: a whole-file replace that
// never shows a partial file, and an inter-process lock. Used by the preferences store
// and the editors' preset and settings files.

#include <juce_core/juce_core.h>

#include <cstddef>

namespace tovel::shell {

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
// ~/.config (the framework's own location ignores the variable).
juce::File userConfigFolder();

// Writes the bytes to a fresh file beside the target, flushes them to disk and renames
// that file over the target, so a reader sees the old file or the new one, never a part.
// On failure the target is untouched and the temporary file is removed.
bool replaceFileAtomically (const juce::File& target, const void* data, std::size_t size);

// The text as UTF-8, without a byte-order mark.
bool replaceFileAtomically (const juce::File& target, const juce::String& text);

// An flock() on its own open descriptor of the lock file (created when missing): it
// excludes other processes and other holders in this process alike, which fcntl locks
// would not. Waits up to the given time, then gives up; isHeld() tells which.
class ScopedFileLock
{
public:
    ScopedFileLock (const juce::File& lockFile, int waitMilliseconds);
    ~ScopedFileLock();

    bool isHeld() const noexcept { return held; }

    ScopedFileLock (const ScopedFileLock&) = delete;
    ScopedFileLock& operator= (const ScopedFileLock&) = delete;

private:
    int fd = -1;
    bool held = false;
};

} // namespace tovel::shell
