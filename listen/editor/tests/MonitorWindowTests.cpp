// The video monitor window's content: sources, layout, picture placement and texts.
#include "EditorTestSupport.h"

#include "MonitorPicture.h"
#include "NativeVideoMonitorWindow.h"

#include <cstdlib>

void internWindowManagerAtoms();

using namespace editor_test;
using Content = TovelListenAudioProcessorEditor::NativeVideoMonitorWindow::MonitorContent;

TEST (MonitorText, PlayheadTimes)
{
    EXPECT_EQ (Content::formatPlayhead (62u * 60000u + 5430u), "62:05.4");
    EXPECT_EQ (Content::formatPlayhead (9050u), "00:09.0");
    EXPECT_EQ (Content::formatPlayhead (0u), "00:00.0");
}

namespace {

std::vector<std::uint8_t> jpegOf (int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::darkcyan);
    g.setColour (juce::Colours::orange);
    g.fillEllipse (image.getBounds().toFloat().reduced ((float) height / 4.0f));
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat().writeImageToStream (image, out);
    auto* data = static_cast<const std::uint8_t*> (out.getData());
    return { data, data + out.getDataSize() };
}

// Needs a display: run under xvfb-run (the ctest entry listen_monitor_window does).
class MonitorWindow : public EditorTest
{
protected:
    // Before the fixture's framework initialiser connects to the display.
    static void SetUpTestSuite() { internWindowManagerAtoms(); }

    void SetUp() override
    {
        EditorTest::SetUp();
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            GTEST_SKIP() << "no display";
    }
};

} // namespace

TEST_F (MonitorWindow, ShowsAListenerCameraFittedOrFilledAndHidesOnEscape)
{
    open();
    // The processor's first posted work resets the session's receive state: let it run.
    pumpMessages (300);
    processor->getSender().storePeerVideoFrame (3, jpegOf (1920, 1080), 1920, 1080,
                                                juce::Time::getMillisecondCounterHiRes());
    EXPECT_TRUE ((bool) call ("openVideoWindow", obj ({ { "key", " peer:3 " } }))["ok"]);
    auto* window = editor->getVideoWindow();
    ASSERT_NE (window, nullptr);
    pumpMessages (200);
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (window->getName(), zh ("Tovel Listen · 大屏监看"));
    EXPECT_EQ (window->getWidth(), 1080);
    EXPECT_EQ (window->getHeight(), 640);
    auto* limits = window->getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMinimumWidth(), 480);
    EXPECT_EQ (limits->getMinimumHeight(), 270);
    EXPECT_EQ (limits->getMaximumWidth(), 3840);
    EXPECT_EQ (limits->getMaximumHeight(), 2160);

    auto& content = window->getContent();
    EXPECT_EQ (content.getSelectedKey(), "peer:3");
    // The idle session may drop a listener's picture meanwhile; a fresh slot counts its
    // sequence from 1 again, and a number equal to the one last shown is no new frame. So:
    // new frames until one shows (two at most).
    for (int n = 0; n < 3 && ! content.getFrameImage().isValid(); ++n)
    {
        processor->getSender().storePeerVideoFrame (3, jpegOf (1920, 1080), 1920, 1080,
                                                    juce::Time::getMillisecondCounterHiRes());
        content.rebuildSources();
        content.poll();
    }
    ASSERT_EQ (content.getSources().size(), 1u);
    EXPECT_EQ (content.getSources()[0].label, zh ("手机 3"));
    ASSERT_TRUE (content.getFrameImage().isValid());
    EXPECT_EQ (content.getFrameImage().getWidth(), 1920);

    // A 1000 x 600 video area below the 38-pixel bar.
    content.setSize (1000, 638);
    auto fit = content.pictureBounds();
    EXPECT_NEAR (fit.getWidth(), 1000.0f, 0.05f);
    EXPECT_NEAR (fit.getHeight(), 562.5f, 0.05f);
    EXPECT_NEAR (fit.getY(), 38.0f + 18.75f, 0.05f);
    // No message loop from here on: the idle session lets listener pictures go.
    content.getFitButton().onClick();
    EXPECT_TRUE (content.isFillMode());
    EXPECT_EQ (content.getFitButton().getButtonText(), zh ("填满窗口"));
    auto fill = content.pictureBounds();
    EXPECT_NEAR (fill.getWidth(), 1066.7f, 0.05f);
    EXPECT_NEAR (fill.getHeight(), 600.0f, 0.05f);

    // A picture that does not decode leaves the last one shown.
    auto broken = jpegOf (640, 360);
    broken.resize (broken.size() / 3);
    processor->getSender().storePeerVideoFrame (3, broken, 640, 360, juce::Time::getMillisecondCounterHiRes());
    content.rebuildSources();
    content.poll();
    EXPECT_EQ (content.getFrameImage().getWidth(), 1920);

    // Escape out of full screen hides the window. (Full screen itself needs a window manager:
    // on a bare X server the framework's request names atoms that do not exist.)
    EXPECT_EQ (content.getFullScreenButton().getButtonText(), zh ("全屏"));
    EXPECT_TRUE (content.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (window->isVisible());
    EXPECT_FALSE (content.isTimerRunning());
    EXPECT_FALSE (content.keyPressed (juce::KeyPress ('x')));

    // Shown again with its choices kept.
    call ("openVideoWindow", obj ({ { "key", "" } }));
    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE (content.isFillMode());
    EXPECT_EQ (content.getSelectedKey(), "peer:3");
    if (const char* shot = std::getenv ("TOVEL_SCREENSHOT_DIR"))
    {
        content.getFitButton().onClick();
        processor->getSender().storePeerVideoFrame (3, jpegOf (1920, 1080), 1920, 1080,
                                                    juce::Time::getMillisecondCounterHiRes());
        content.rebuildSources();
        content.poll();
        juce::PNGImageFormat png;
        juce::FileOutputStream out (juce::File (shot).getChildFile ("listen-monitor.png"));
        out.setPosition (0);
        out.truncate();
        png.writeImageToStream (content.createComponentSnapshot (content.getLocalBounds()), out);
    }
    call ("closeVideoWindow");
    EXPECT_FALSE (window->isVisible());
}
