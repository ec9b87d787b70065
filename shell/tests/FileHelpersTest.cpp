/*
 * Checks work on files against a real folder on disk, and the timing of a delayed save against
 * plain numbers. Each file test makes its own TempFolder, so names can repeat between tests.
 * bytesOf and namesIn read the disk directly, so both wrong content and leftover files show. The
 * ResizeSave test passes its times in as arguments, so it never waits.
 */
#include "FileHelpers.h"
#include "PresetFolder.h"
#include "ResizeSave.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

using tovel::shell::replaceFileAtomically;
using tovel::shell::ScopedFileLock;
using tovel::shell::test::TempFolder;

namespace {
// The size goes along with the pointer, so content after a NUL byte is compared too.
std::string bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

// Lists files and folders of this one level, hidden ones included. Directory order is not fixed,
// hence the sort before a comparison with a literal list.
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());
    names.sort (false);
    return names;
}
} // namespace

TEST (AtomicReplace, WritesExactlyTheBytesAndLeavesNoTemporaryFile)
{
    TempFolder temp;
    const auto target = temp.folder.getChildFile ("Tovel Delay.json");

    // All go to the same target in turn, so each write after the first replaces an existing file,
    // and the empty one must leave nothing of the text before it. The NUL case gives its length,
    // 14, because a std::string made from the bare literal would stop after "with".
    const std::string cases[] = {
        "{\"theme\": \"dark\"}\r\n",
        std::string ("with\0nul\0bytes", 14),
        "",
        std::string (1 << 20, 'x'), // longer than one write may take
        "短い",
    };

    for (const auto& content : cases)
    {
        ASSERT_TRUE (replaceFileAtomically (target, content.data(), content.size()));
        EXPECT_EQ (bytesOf (target), content);
        EXPECT_EQ (namesIn (temp.folder), juce::StringArray ("Tovel Delay.json"));
    }

    // The juce::String overload must write plain UTF-8, with no byte order mark and no terminating
    // NUL.
    ASSERT_TRUE (replaceFileAtomically (target, juce::String::fromUTF8 ("预设")));
    EXPECT_EQ (bytesOf (target), "预设");
}

TEST (AtomicReplace, FailureKeepsTheTargetAndRemovesTheTemporaryFile)
{
    TempFolder temp;

    // A folder with content where the file should go: the rename fails.
    const auto folderTarget = temp.folder.getChildFile ("target");
    ASSERT_TRUE (folderTarget.createDirectory().wasOk());
    ASSERT_TRUE (folderTarget.getChildFile ("inside").replaceWithText ("kept"));
    EXPECT_FALSE (replaceFileAtomically (folderTarget, juce::String ("new")));
    EXPECT_EQ (folderTarget.getChildFile ("inside").loadFileAsString(), "kept");
    // A temporary file left behind by the failed rename would be a second name here.
    EXPECT_EQ (namesIn (temp.folder), juce::StringArray ("target"));

    // No folder to write into: nothing is made.
    const auto missing = temp.folder.getChildFile ("missing").getChildFile ("file.json");
    EXPECT_FALSE (replaceFileAtomically (missing, juce::String ("new")));
    EXPECT_FALSE (missing.getParentDirectory().exists());
}

TEST (FileLock, ExcludesAnotherHolderInThisProcessUntilReleased)
{
    TempFolder temp;
    const auto lockFile = temp.folder.getChildFile (".TovelUiPreferences-Tovel Delay.lock");

    {
        ScopedFileLock first (lockFile, 0);
        ASSERT_TRUE (first.isHeld());
        EXPECT_TRUE (lockFile.existsAsFile());

        ScopedFileLock second (lockFile, 20);
        EXPECT_FALSE (second.isHeld());
    }

    // The inner scope has ended, so the first lock is released. A wait of 0 must now be enough.
    ScopedFileLock again (lockFile, 0);
    EXPECT_TRUE (again.isHeld());
}

TEST (FileLock, AWaiterGetsTheLockWhenTheHolderLetsGoWithinItsWait)
{
    TempFolder temp;
    const auto lockFile = temp.folder.getChildFile ("x.lock");
    // Kept in a unique_ptr so that reset() can release the lock at a chosen moment, while the
    // other thread runs.
    auto holder = std::make_unique<ScopedFileLock> (lockFile, 0);
    ASSERT_TRUE (holder->isHeld());

    std::atomic<bool> waiterHeld { false };
    // The temporary lock lives until the end of the statement: the result is stored first, then
    // the lock is given up.
    std::thread waiter ([&] { waiterHeld = ScopedFileLock (lockFile, 10000).isHeld(); });

    // Gives the thread time to meet the taken lock. If it starts later, it finds the lock free and
    // the expectation still holds.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    holder.reset();
    waiter.join();
    EXPECT_TRUE (waiterHeld);
}

TEST (FileLock, ALockFileThatCannotBeMadeIsNotHeld)
{
    TempFolder temp;
    ScopedFileLock lock (temp.folder.getChildFile ("missing").getChildFile ("x.lock"), 10);
    EXPECT_FALSE (lock.isHeld());
}

TEST (PresetFolder, ANameIsOneFileInTheFolderAndNothingElse)
{
    TempFolder temp;
    const tovel::shell::PresetFolder presets (temp.folder, ".delaypreset");
    const struct
    {
        const char* name;
        bool usable;
    } cases[] = {
        { "Echo", true },
        { "Tape: warm", true },
        { ".hidden", true },
        { "回声 2", true },
        { "", false },
        { ".", false },
        { "..", false },
        { "../Echo", false },
        { "a/b", false },
        { "a\\b", false },
        { "/etc/passwd", false },
    };
    for (const auto& c : cases)
    {
        // juce::String expects ASCII from a plain const char*, so the UTF-8 names need
        // CharPointer_UTF8.
        const auto file = presets.fileFor (juce::CharPointer_UTF8 (c.name));
        // An empty juce::File is the answer for a refused name.
        EXPECT_EQ (file != juce::File(), c.usable) << c.name;
        if (c.usable)
        {
            EXPECT_EQ (file, temp.folder.getChildFile (juce::String (juce::CharPointer_UTF8 (c.name)) + ".delaypreset"));
        }
    }
    EXPECT_FALSE (presets.write ("../outside", "x"));
    // "../outside" plus the extension would land beside the temporary folder, so that is the place
    // to look.
    EXPECT_FALSE (temp.folder.getSiblingFile ("outside.delaypreset").exists());
}

TEST (PresetFolder, ListsItsPresetFilesInNaturalOrderCaseIgnored)
{
    TempFolder temp;
    const tovel::shell::PresetFolder presets (temp.folder, ".eqpreset");
    EXPECT_TRUE (presets.names().isEmpty());

    for (const char* name : { "echo 10", "Echo 2", "alpha", ".quiet" })
        ASSERT_TRUE (presets.write (name, "<x/>"));
    temp.folder.getChildFile ("folder.eqpreset").createDirectory(); // not a preset
    temp.folder.getChildFile ("notes.txt").replaceWithText ("not a preset");

    // Plain text order would put "echo 10" before "echo 2"; natural order compares 10 and 2 as
    // numbers.
    EXPECT_EQ (presets.names(), juce::StringArray ({ ".quiet", "alpha", "Echo 2", "echo 10" }));
    EXPECT_EQ (bytesOf (presets.fileFor ("Echo 2")), "<x/>");

    ASSERT_TRUE (presets.write ("Echo 2", "<y/>")); // replaced whole, no second file
    EXPECT_EQ (bytesOf (presets.fileFor ("Echo 2")), "<y/>");
    EXPECT_EQ (presets.files().size(), 4);

    EXPECT_TRUE (tovel::shell::PresetFolder (temp.folder.getChildFile ("missing"), ".eqpreset").names().isEmpty());
}

TEST (ResizeSave, SavesOnceTheWindowRestsAndAtOnceOnClosing)
{
    tovel::shell::ResizeSave save;
    EXPECT_FALSE (save.isPending());
    EXPECT_FALSE (save.take());

    save.schedule (1000.0);
    save.schedule (1100.0); // the host's next step moves the save on
    // The wait runs from the latest call: 1280 is 180 after 1100. Counted from the first call, the
    // save would already be due at 1180.
    EXPECT_FALSE (save.isDue (1279.0));
    EXPECT_TRUE (save.isDue (1280.0));
    EXPECT_TRUE (save.take());
    EXPECT_FALSE (save.take()) << "once";
    // take() cleared the pending save, so no later time makes it due again.
    EXPECT_FALSE (save.isDue (5000.0));

    save.schedule (2000.0);
    EXPECT_TRUE (save.isPending());
    EXPECT_TRUE (save.take()) << "closing does not wait";
}
