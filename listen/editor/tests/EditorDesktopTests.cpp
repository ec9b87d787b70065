// The commands that reach the desktop: the X11 clipboard (read and written by xclip, another
// X client), the push-to-talk key grab, and the maker's page opened through xdg-open (a
// stand-in on PATH records what it was given).
#include "EditorTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

using namespace editor_test;

namespace {

// Runs a program to its end while the message loop runs: the framework answers another
// client's clipboard requests from its event loop.
juce::String runPumping (const juce::StringArray& command)
{
    juce::ChildProcess child;
    if (! child.start (command))
        return "<not started>";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    while (child.isRunning() && std::chrono::steady_clock::now() < end)
        pumpMessages (10);
    if (child.isRunning())
    {
        child.kill();
        return "<timed out>";
    }
    return child.readAllProcessOutput();
}

class DesktopCommands : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            GTEST_SKIP() << "no display";
    }

    void TearDown() override
    {
        // xclip serves what it was given until another client takes the selection.
        if (server != nullptr)
            server->kill();
        EditorTest::TearDown();
    }

    // xclip owning the clipboard with the text, as a copy in another program leaves it.
    void clipboardFromAnotherProgram (const juce::String& text)
    {
        const auto file = home.getChildFile ("clip.txt");
        file.replaceWithText (text);
        server = std::make_unique<juce::ChildProcess>();
        ASSERT_TRUE (server->start (juce::StringArray { "xclip", "-selection", "clipboard", "-quiet", file.getFullPathName() }));
        // -quiet keeps it in the foreground; it owns the selection once it has read the file.
        for (int i = 0; i < 200; ++i)
        {
            if (runPumping ({ "xclip", "-o", "-selection", "clipboard" }) == text)
                return;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        FAIL() << "xclip never owned the clipboard";
    }

    std::unique_ptr<juce::ChildProcess> server;
};

} // namespace

TEST_F (DesktopCommands, CopiedLinksAreReadByAnotherProgram)
{
    open();
    const auto link = zh ("https://127.0.0.1:18420/?room=混音-26&key=k\"1");
    EXPECT_TRUE ((bool) call ("copyClipboard", obj ({ { "text", link } }))["ok"]);
    // Read at once, the first request after the copy.
    EXPECT_EQ (runPumping ({ "xclip", "-o", "-selection", "clipboard" }), link);
    EXPECT_EQ (runPumping ({ "xclip", "-o", "-selection", "primary" }), link);

    // Data may be the text itself.
    EXPECT_TRUE ((bool) call ("copyClipboard", "room-4242")["ok"]);
    EXPECT_EQ (runPumping ({ "xclip", "-o", "-selection", "clipboard" }), "room-4242");
    EXPECT_EQ (errorOf (call ("copyClipboard", "")), zh ("无可复制的链接内容"));
    EXPECT_EQ (runPumping ({ "xclip", "-o", "-selection", "clipboard" }), "room-4242");
}

TEST_F (DesktopCommands, APastedLinkCopiedInAnotherProgramJoinsItsRoom)
{
    open();
    clipboardFromAnotherProgram ("http://127.0.0.1:18999/?room=paste-room-7");
    auto answer = call ("pasteJoinLink");
    ASSERT_EQ (errorOf (answer), "");
    EXPECT_EQ (answer["stream"]["roomId"].toString(), "paste-room-7");
    EXPECT_EQ (answer["stream"]["relayUrl"].toString(), "ws://127.0.0.1:18999");
    EXPECT_EQ (answer["ui"]["relayUrl"].toString(), "ws://127.0.0.1:18999");

    server->kill();
    clipboardFromAnotherProgram ("no link here://");
    EXPECT_EQ (errorOf (call ("pasteJoinLink")), zh ("剪贴板中未识别到有效的审听链接或房间号"));
    EXPECT_EQ (processor->getSender().getConfig().roomId, "paste-room-7");
}

TEST_F (DesktopCommands, ThePushToTalkKeyIsGrabbedOnlyWhileEnabled)
{
    open();
    auto answer = call ("ui", obj ({ { "pttKey", " " }, { "globalPttEnabled", true } }));
    EXPECT_EQ (answer["ui"]["pttKey"].toString(), "Ctrl+KeyQ");
    const auto registered = [&] { return (bool) call ("state")["stream"]["globalPttRegistered"]; };
    for (int i = 0; i < 100 && ! registered(); ++i)
        pumpMessages (20);
    EXPECT_TRUE (registered());

    call ("ui", obj ({ { "globalPttEnabled", false } }));
    for (int i = 0; i < 100 && registered(); ++i)
        pumpMessages (20);
    EXPECT_FALSE (registered());
    EXPECT_FALSE ((bool) call ("state")["stream"]["globalPttEnabled"]);
}

// No display needed: the stand-in records the address.
TEST_F (EditorTest, OpenWebsiteGoesToTheMakersPageThroughXdgOpen)
{
    const auto bin = home.getChildFile ("bin");
    bin.createDirectory();
    const auto record = home.getChildFile ("opened.txt");
    const auto standIn = bin.getChildFile ("xdg-open");
    // Unix line ends: the framework's default (CR LF) makes the interpreter "/bin/sh\r".
    standIn.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$@\" > " + record.getFullPathName().quoted() + "\n", false, false, "\n");
    standIn.setExecutePermission (true);
    const juce::String oldPath = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "";
    ::setenv ("PATH", (bin.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);

    open();
    const auto answer = call ("openWebsite");
    ::setenv ("PATH", oldPath.toRawUTF8(), 1);
    EXPECT_TRUE ((bool) answer["ok"]);
    for (int i = 0; i < 250 && ! record.existsAsFile(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    ASSERT_TRUE (record.existsAsFile()) << "xdg-open was not run";
    EXPECT_EQ (record.loadFileAsString(), "https://tovel.example/\n");
}
