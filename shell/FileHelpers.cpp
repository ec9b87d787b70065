/*
 * Finds the configuration folder, replaces files whole and holds a lock between processes, using
 * POSIX calls directly. The two parts are independent: the replace takes no lock, so callers that
 * read, change and write back must hold a ScopedFileLock around the whole sequence.
 */
#include "FileHelpers.h"

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace tovel::shell {

juce::File userConfigFolder()
{
    // An unset, empty or relative value falls through to the home folder.
    if (const auto* xdg = std::getenv ("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/')
        return juce::File (juce::String::fromUTF8 (xdg));
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
}

bool replaceFileAtomically (const juce::File& target, const void* data, std::size_t size)
{
    const auto directory = target.getParentDirectory();
    // The temporary file shares the target's directory because rename() cannot cross file systems.
    const auto temp = directory.getChildFile ("." + target.getFileName() + ".tmp-"
                                              + juce::String ((int) ::getpid()) + "-"
                                              + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    const auto tempPath = temp.getFullPathName();

    const int fd = ::open (tempPath.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

    if (fd < 0)
        return false;

    const auto* bytes = static_cast<const char*> (data);
    auto remaining = size;
    bool ok = true;

    while (remaining > 0)
    {
        const auto written = ::write (fd, bytes, remaining);

        if (written < 0)
        {
            if (errno == EINTR)
                continue;

            ok = false;
            break;
        }

        // A write may be short: if 4 of 10 bytes go out, the next pass sends the other 6.
        bytes += written;
        remaining -= (std::size_t) written;
    }

    // The calls stand left of && so that both run even after a failed write; otherwise the
    // descriptor would leak.
    ok = ::fsync (fd) == 0 && ok;
    ok = ::close (fd) == 0 && ok;

    // Renaming only after a successful flush keeps incomplete data from replacing the target.
    if (ok)
        ok = ::rename (tempPath.toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;

    if (! ok)
        ::unlink (tempPath.toRawUTF8());

    return ok;
}

bool replaceFileAtomically (const juce::File& target, const juce::String& text)
{
    return replaceFileAtomically (target, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

ScopedFileLock::ScopedFileLock (const juce::File& lockFile, int waitMilliseconds)
{
    fd = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);

    if (fd < 0)
        return;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (waitMilliseconds);

    // The lock is tried before the deadline is checked, so a wait of 0 still makes one attempt.
    for (;;)
    {
        if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
        {
            held = true;
            return;
        }

        // Only a lock held elsewhere or an interrupted call is worth retrying.
        if (errno != EWOULDBLOCK && errno != EINTR)
            break;

        if (std::chrono::steady_clock::now() >= deadline)
            break;

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
}

ScopedFileLock::~ScopedFileLock()
{
    if (fd >= 0)
    {
        if (held)
            ::flock (fd, LOCK_UN);

        ::close (fd);
    }
}

} // namespace tovel::shell
