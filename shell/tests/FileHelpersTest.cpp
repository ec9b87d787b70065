#include "FileHelpers.h"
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
std::string bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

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

    ScopedFileLock again (lockFile, 0);
    EXPECT_TRUE (again.isHeld());
}

TEST (FileLock, AWaiterGetsTheLockWhenTheHolderLetsGoWithinItsWait)
{
    TempFolder temp;
    const auto lockFile = temp.folder.getChildFile ("x.lock");
    auto holder = std::make_unique<ScopedFileLock> (lockFile, 0);
    ASSERT_TRUE (holder->isHeld());

    std::atomic<bool> waiterHeld { false };
    std::thread waiter ([&] { waiterHeld = ScopedFileLock (lockFile, 10000).isHeld(); });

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
