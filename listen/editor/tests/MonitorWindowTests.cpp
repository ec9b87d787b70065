// The video monitor window's content: sources, layout, picture placement and texts.
#include "EditorTestSupport.h"

#include "MonitorPicture.h"
#include "NativeVideoMonitorWindow.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <functional>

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
    // The idle session may drop a listener's picture meanwhile: new frames until one shows.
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

namespace {
// What the X server itself says of a window.
juce::String xwininfo (juce::Component& window)
{
    juce::ChildProcess child;
    if (window.getPeer() == nullptr
        || ! child.start (juce::StringArray { "xwininfo", "-id", juce::String ((juce::pointer_sized_int) window.getPeer()->getNativeHandle()) }))
        return {};
    return child.readAllProcessOutput();
}

bool pumpUntil (const std::function<bool()>& done, int ms = 3000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    while (juce::Time::getMillisecondCounter() < end)
    {
        if (done())
            return true;
        pumpMessages (10);
    }
    return done();
}
} // namespace

TEST_F (MonitorWindow, FullScreenByTheCommandTheKeysAndTheButtonWithItsLabel)
{
    open();
    pumpMessages (300);
    // A key not listed yet stays selected while there is no source at all.
    EXPECT_TRUE ((bool) call ("openVideoWindow", obj ({ { "key", "studio:2" }, { "fullscreen", true } }))["ok"]);
    auto* window = editor->getVideoWindow();
    ASSERT_NE (window, nullptr);
    auto& content = window->getContent();
    ASSERT_TRUE (pumpUntil ([&] { return window->isInFullScreen(); })) << "full screen once visible";
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (content.getSelectedKey(), "studio:2");
    ASSERT_TRUE (pumpUntil ([&] { return content.getFullScreenButton().getButtonText() == zh ("退出全屏"); }));
    const auto shown = xwininfo (*window);
    EXPECT_TRUE (shown.contains ("Map State: IsViewable")) << shown;

    // Keys typed into the window reach the content, without a click into the picture first.
    ASSERT_TRUE (pumpUntil ([&] { return content.hasKeyboardFocus (false); })) << "the content has the keyboard focus";
    auto* peer = window->getPeer();
    ASSERT_NE (peer, nullptr);
    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress ('f', 0, 'f')));
    EXPECT_FALSE (window->isInFullScreen());
    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress ('f', 0, 'f')));
    EXPECT_TRUE (window->isInFullScreen());

    // Escape in full screen only leaves it; a second one hides the window.
    EXPECT_TRUE (content.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (window->isInFullScreen());
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (content.getFullScreenButton().getButtonText(), zh ("全屏"));
    // F and f toggle it, and are consumed.
    EXPECT_TRUE (content.keyPressed (juce::KeyPress ('F', juce::ModifierKeys::shiftModifier, 'F')));
    EXPECT_TRUE (window->isInFullScreen());
    EXPECT_EQ (content.getFullScreenButton().getButtonText(), zh ("退出全屏"));
    EXPECT_TRUE (content.keyPressed (juce::KeyPress ('f', 0, 'f')));
    EXPECT_FALSE (window->isInFullScreen());
    EXPECT_TRUE (content.keyPressed (juce::KeyPress ('f', 0, 'f')));
    EXPECT_TRUE (content.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (window->isInFullScreen());
    EXPECT_TRUE (content.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (window->isVisible());
    EXPECT_FALSE (content.isTimerRunning());
    EXPECT_TRUE (pumpUntil ([&] { return xwininfo (*window).contains ("Map State: IsUnMapped"); })) << xwininfo (*window);

    // The button, after showing again without full screen.
    call ("openVideoWindow", obj ({ { "key", "" }, { "fullscreen", false } }));
    pumpMessages (100);
    EXPECT_TRUE (window->isVisible());
    EXPECT_FALSE (window->isInFullScreen());
    content.getFullScreenButton().onClick();
    EXPECT_TRUE (window->isInFullScreen());
    EXPECT_EQ (content.getFullScreenButton().getButtonText(), zh ("退出全屏"));

    // Closing from the page leaves full screen and stops the updates.
    call ("closeVideoWindow");
    EXPECT_FALSE (window->isInFullScreen());
    EXPECT_FALSE (window->isVisible());
    EXPECT_FALSE (content.isTimerRunning());
}

TEST_F (MonitorWindow, TransportTimeAndSpeakersAreShownAsTheSessionTellsThem)
{
    open();
    pumpMessages (300);
    auto& sender = processor->getSender();
    sender.updatePlayhead (62u * 60000u + 5430u, true, 12, 3, true);
    call ("openVideoWindow", obj ({ { "key", "" } }));
    auto& content = editor->getVideoWindow()->getContent();
    // The idle session's thread forgets the roster once when it settles (its receive state is
    // reset): given again until it holds.
    for (int n = 0; n < 5 && content.getSpeakingText().isEmpty(); ++n)
    {
        sender.updateOnlineRosterFromJson (nlohmann::json::parse (R"([
            {"id": 3, "name": " Ana ", "speaking": true}, {"id": 4, "name": "Ana", "speaking": true},
            {"id": 5, "name": "Bo", "speaking": false}, {"id": 6, "name": " ", "speaking": true},
            {"id": 7, "name": "Cy", "speaking": true}])"));
        content.poll();
        if (content.getSpeakingText().isEmpty())
            pumpMessages (200);
    }
    EXPECT_EQ (content.getStatusText(), zh ("12|3  ·  62:05.4"));
    // The window's face draws Chinese (the framework's default one has no such glyphs: every
    // character would be the same empty box).
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        const auto face = content.font (15.0f, false);
        face.getGlyphPositions (zh ("屏监"), glyphs, offsets);
        ASSERT_EQ (glyphs.size(), 2);
        juce::Path first, second;
        face.getTypefacePtr()->getOutlineForGlyph (glyphs[0], first);
        face.getTypefacePtr()->getOutlineForGlyph (glyphs[1], second);
        EXPECT_FALSE (first.isEmpty());
        EXPECT_NE (first.toString(), second.toString()) << "both drawn as the missing-glyph box";
    }
    // Once each, in the roster's order; the session names a blank peer.
    EXPECT_EQ (content.getSpeakingText(), zh ("正在发言：Ana / 手机 6 / Cy"));

    // The pills as drawn: the transport dot green while the host plays, grey once it stops.
    const auto statusDot = [&] {
        const juce::Font font (13.0f, juce::Font::bold);
        const int tw = (int) std::ceil (font.getStringWidthFloat (content.getStatusText()));
        const int pw = (tw < 64 ? 88 : juce::jmin (tw, 196)) + 24;
        const int x = content.getWidth() - pw - 174;
        return content.createComponentSnapshot (content.getLocalBounds()).getPixelAt (x + 12, 19);
    };
    EXPECT_EQ (statusDot().getARGB(), 0xff34d399u);

    // The time is drawn whole, not cut to an ellipsis: the pill's text matches the text drawn
    // alone, without ellipsis, in the same place.
    {
        const juce::Font font (13.0f, juce::Font::bold);
        const int tw = (int) std::ceil (font.getStringWidthFloat (content.getStatusText()));
        const int pw = (tw < 64 ? 88 : juce::jmin (tw, 196)) + 24;
        const int x = content.getWidth() - pw - 174;
        const juce::Rectangle<int> box (x + 20, 8, tw, 22);
        const auto drawn = content.createComponentSnapshot (box);
        juce::Image whole (juce::Image::ARGB, box.getWidth(), box.getHeight(), true);
        juce::Graphics g (whole);
        g.fillAll (juce::Colour (0xff1b1b1f));
        g.setColour (juce::Colour (0xfff1efe9));
        g.setFont (font);
        g.drawText (content.getStatusText(), 0, -2, tw + 40, 26, juce::Justification::centredLeft, false);
        int differing = 0;
        for (int py = 0; py < box.getHeight(); ++py)
            for (int px = 0; px < box.getWidth(); ++px)
                differing += drawn.getPixelAt (px, py) != whole.getPixelAt (px, py) ? 1 : 0;
        EXPECT_LT (differing, box.getWidth()) << "the status text is not drawn whole";
    }
    const auto snapshot = content.createComponentSnapshot (content.getLocalBounds());
    const auto speakingFont = content.font (14.0f, true);
    const int tw = (int) std::ceil (speakingFont.getStringWidthFloat (content.getSpeakingText()));
    const int pw = tw < 72 ? 120 : juce::jmin (tw + 48, juce::jmax (content.getWidth(), 160) - 40);
    EXPECT_EQ (snapshot.getPixelAt (content.getWidth() / 2 - pw / 2 + 17, content.getHeight() - 34).getARGB(), 0xff34d399u);

    sender.updatePlayhead (9050u, false, 0, 0, false);
    sender.updateOnlineRosterFromJson (nlohmann::json::array());
    content.poll();
    EXPECT_EQ (content.getStatusText(), "00:09.0");
    EXPECT_EQ (content.getSpeakingText(), "");
    EXPECT_EQ (statusDot().getARGB(), 0xff7e7c77u);

    if (const char* shot = std::getenv ("TOVEL_SCREENSHOT_DIR"))
    {
        sender.updatePlayhead (62u * 60000u + 5430u, true, 12, 3, true);
        sender.updateOnlineRosterFromJson (nlohmann::json::parse (R"([{"id": 3, "name": "Ana", "speaking": true}])"));
        content.poll();
        juce::FileOutputStream out (juce::File (shot).getChildFile ("listen-monitor-labels.png"));
        out.setPosition (0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream (content.createComponentSnapshot (content.getLocalBounds()), out);
    }
    call ("closeVideoWindow");
}
