#include "NativeVideoMonitorWindow.h"

#include "ListenEditorSupport.h"
#include "MonitorPicture.h"

#include <TovelWindowHelpers.h>

#include <fontconfig/fontconfig.h>

#include <cmath>

using namespace listen_editor;

namespace {
const juce::Colour selectedColour (0xff0f766e), idleColour (0xff232327), idleText (0xffd6d6da);

struct MonitorLookAndFeel : juce::LookAndFeel_V4
{
    explicit MonitorLookAndFeel (const TovelListenAudioProcessorEditor::NativeVideoMonitorWindow::MonitorContent& c)
        : content (c)
    {
    }

    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override
    {
        return content.font (juce::jmin (15.0f, (float) buttonHeight * 0.6f), false);
    }

    const TovelListenAudioProcessorEditor::NativeVideoMonitorWindow::MonitorContent& content;
};
} // namespace

TovelListenAudioProcessorEditor::NativeVideoMonitorWindow::NativeVideoMonitorWindow (TovelListenAudioProcessor& p)
    : juce::DocumentWindow (juce::String::fromUTF8 ("Tovel Listen · 大屏监看"), juce::Colours::black,
                            juce::DocumentWindow::allButtons, true),
      processor (p)
{
    setUsingNativeTitleBar (true);
    setResizable (true, false);
    setResizeLimits (480, 270, 3840, 2160);
    content = new MonitorContent (processor, *this);
    setContentOwned (content, false);
    // When the window gains the focus, the framework gives it to the window itself if it wants
    // it, and keys then never reach the content (Escape and F did nothing until a click into
    // the picture); not wanting it passes the focus on to the content.
    setWantsKeyboardFocus (false);
    centreWithSize (1080, 640);
}

TovelListenAudioProcessorEditor::NativeVideoMonitorWindow::~NativeVideoMonitorWindow()
{
    if (content != nullptr)
        content->stopTimer();
}

bool TovelListenAudioProcessorEditor::NativeVideoMonitorWindow::isInFullScreen() const
{
    return isFullScreen() || (getPeer() != nullptr && getPeer()->isKioskMode());
}

void TovelListenAudioProcessorEditor::NativeVideoMonitorWindow::setInFullScreen (bool on)
{
    setFullScreen (on);
    content->updateFullScreenLabel();
}

void TovelListenAudioProcessorEditor::NativeVideoMonitorWindow::hideMonitor()
{
    if (isInFullScreen())
        setFullScreen (false);
    content->stopTimer();
    setVisible (false);
}

void TovelListenAudioProcessorEditor::NativeVideoMonitorWindow::closeButtonPressed() { hideMonitor(); }

void TovelListenAudioProcessorEditor::NativeVideoMonitorWindow::showSource (const juce::String& key, bool fullScreen)
{
    content->showSource (key);
    content->startUpdates();
    setVisible (true);
    if (auto* peer = getPeer())
        tovel::applyDarkMacWindowAppearance (peer->getNativeHandle());
    toFront (true);
    content->grabKeyboardFocus(); // the grab in startUpdates came before the window was shown

    if (fullScreen)
        juce::MessageManager::callAsync ([weak = juce::Component::SafePointer<NativeVideoMonitorWindow> (this)] {
            if (weak != nullptr && weak->isVisible() && ! weak->isInFullScreen())
                weak->setInFullScreen (true);
        });
}

//==============================================================================
using Content = TovelListenAudioProcessorEditor::NativeVideoMonitorWindow::MonitorContent;

namespace {
// A face with Chinese glyphs. The framework lists only .ttf, .otf, .pfb and .pcf files, and the
// usual Chinese fonts come as collections (.ttc): failing a listed one, the file fontconfig
// names for Chinese text is loaded, once, from its first face (every face of such a collection
// covers the same characters).
juce::Typeface::Ptr findChineseTypeface (juce::String& listedName)
{
    const auto installed = juce::Font::findAllTypefaceNames();
    for (const char* name : { "Noto Sans SC", "Noto Sans CJK SC", "WenQuanYi Micro Hei", "Source Han Sans SC", "Droid Sans Fallback" })
        if (installed.contains (name))
        {
            listedName = name;
            return nullptr;
        }

    juce::String path;
    if (auto* pattern = FcNameParse (reinterpret_cast<const FcChar8*> ("sans-serif:lang=zh-cn")))
    {
        FcConfigSubstitute (nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute (pattern);
        FcResult result = FcResultNoMatch;
        if (auto* match = FcFontMatch (nullptr, pattern, &result))
        {
            FcChar8* file = nullptr;
            FcCharSet* coverage = nullptr;
            if (FcPatternGetString (match, FC_FILE, 0, &file) == FcResultMatch && FcPatternGetCharSet (match, FC_CHARSET, 0, &coverage) == FcResultMatch
                && FcCharSetHasChar (coverage, 0x5c4f) && FcCharSetHasChar (coverage, 0x76d1)) // 屏, 监
                path = juce::String::fromUTF8 (reinterpret_cast<const char*> (file));
            FcPatternDestroy (match);
        }
        FcPatternDestroy (pattern);
    }

    const juce::File file (path);
    juce::MemoryBlock data;
    if (path.isEmpty() || ! file.existsAsFile() || file.getSize() > (juce::int64) 64 * 1024 * 1024 || ! file.loadFileAsData (data))
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
}
} // namespace

// Found while a monitor window exists, so a plug-in that closes its windows gives the loaded
// face back.
struct Content::ChineseFace
{
    ChineseFace() { loaded = findChineseTypeface (listedName); }
    juce::String listedName;
    juce::Typeface::Ptr loaded;
};

namespace {
std::shared_ptr<const Content::ChineseFace> sharedChineseFace()
{
    static std::weak_ptr<const Content::ChineseFace> cache; // message thread only
    auto face = cache.lock();
    if (face == nullptr)
    {
        face = std::make_shared<const Content::ChineseFace>();
        cache = face;
    }
    return face;
}
} // namespace

// Every text of the window but the transport time is Chinese, which the framework's default
// face cannot draw. A face loaded from a collection has one weight: bold is asked of it in vain.
juce::Font Content::font (float height, bool bold) const
{
    if (chineseFace->listedName.isNotEmpty())
        return juce::Font (chineseFace->listedName, height, bold ? juce::Font::bold : juce::Font::plain);
    if (chineseFace->loaded != nullptr)
        return juce::Font (chineseFace->loaded).withHeight (height);
    return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain);
}

Content::MonitorContent (TovelListenAudioProcessor& p, NativeVideoMonitorWindow& w)
    : chineseFace (sharedChineseFace()), lookAndFeel (std::make_unique<MonitorLookAndFeel> (*this)), processor (p), window (w)
{
    setLookAndFeel (lookAndFeel.get());
    setWantsKeyboardFocus (true);
    fitButton.setButtonText (zh ("适应窗口"));
    fullScreenButton.setButtonText (zh ("全屏"));
    for (auto* b : { &fitButton, &fullScreenButton })
    {
        b->setWantsKeyboardFocus (false);
        styleButton (*b, false);
        addAndMakeVisible (*b);
    }
    fitButton.onClick = [this] {
        fillMode = ! fillMode;
        fitButton.setButtonText (fillMode ? zh ("填满窗口") : zh ("适应窗口"));
        repaint();
    };
    fullScreenButton.onClick = [this] { window.setInFullScreen (! window.isInFullScreen()); };
    setSize (1080, 640);
}

Content::~MonitorContent()
{
    stopTimer();
    setLookAndFeel (nullptr);
}

void Content::styleButton (juce::TextButton& b, bool selected)
{
    b.setColour (juce::TextButton::buttonColourId, selected ? selectedColour : idleColour);
    b.setColour (juce::TextButton::buttonOnColourId, selectedColour);
    b.setColour (juce::TextButton::textColourOffId, selected ? juce::Colours::white : idleText);
    b.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
}

void Content::restyleButtons()
{
    for (int i = 0; i < sourceButtons.size() && i < (int) sources.size(); ++i)
        styleButton (*sourceButtons[i], sources[(std::size_t) i].key == selectedKey);
}

void Content::select (const juce::String& key)
{
    selectedKey = key;
    lastSeq = 0;
    frameImage = {};
}

void Content::showSource (const juce::String& key)
{
    if (key.isNotEmpty() && key != selectedKey)
        select (key);
}

void Content::updateFullScreenLabel()
{
    fullScreenButton.setButtonText (window.isInFullScreen() ? zh ("退出全屏") : zh ("全屏"));
}

void Content::startUpdates()
{
    rebuildSources();
    updateFullScreenLabel();
    poll();
    startTimerHz (30);
    grabKeyboardFocus();
}

void Content::timerCallback()
{
    if (! window.isVisible())
    {
        stopTimer();
        return;
    }
    updateFullScreenLabel();
    rebuildSources();
    poll();
}

void Content::rebuildSources()
{
    auto& sender = processor.getSender();
    std::vector<SourceItem> list;
    if (processor.getStreamRole() == 1)
        for (const auto& t : sender.getStudioVideoTracks())
            if (t.active)
                list.push_back ({ "studio:" + juce::String ((int) t.trackId), text (t.name) });
    for (const auto& peer : sender.getRemoteVideoPeers())
        if (peer.active)
            list.push_back ({ "peer:" + juce::String (peer.id),
                              peer.name.empty() ? zh ("听众 ") + juce::String (peer.id) : text (peer.name) });

    juce::String signature;
    for (const auto& s : list)
        signature << s.key << "=" << s.label << ";";

    if (! list.empty())
    {
        const bool listed = std::any_of (list.begin(), list.end(), [this] (const auto& s) { return s.key == selectedKey; });
        if (selectedKey.isEmpty())
            selectedKey = list.front().key;
        else if (! listed)
            select (list.front().key);
    }

    if (signature == sourceSignature)
    {
        restyleButtons();
        return;
    }

    sourceSignature = signature;
    sources = std::move (list);
    sourceButtons.clear();
    for (const auto& s : sources)
    {
        auto* b = sourceButtons.add (new juce::TextButton (s.label));
        b->setWantsKeyboardFocus (false);
        styleButton (*b, s.key == selectedKey);
        addAndMakeVisible (*b);
        b->onClick = [this, key = s.key] {
            select (key);
            restyleButtons();
            poll();
        };
    }
    resized();
}

void Content::resized()
{
    const int w = getWidth();
    fullScreenButton.setBounds (w - 82, 6, 72, 26);
    fitButton.setBounds (w - 166, 6, 78, 26);

    int x = 10;
    for (auto* b : sourceButtons)
    {
        const int length = b->getButtonText().length();
        const int width = length < 5 ? 64 : (9 * length + 20 < 130 ? 9 * length + 20 : 150);
        if (x + width > w - 174)
        {
            b->setVisible (false);
            continue;
        }
        b->setBounds (x, 6, width, 26);
        b->setVisible (true);
        x += width + 6;
    }
    topBarEnd = x;
}

juce::String Content::formatPlayhead (std::uint32_t t)
{
    return juce::String (t / 60000u).paddedLeft ('0', 2) + ":" + juce::String (t / 1000u % 60u).paddedLeft ('0', 2)
           + "." + juce::String (t % 1000u / 100u);
}

void Content::poll()
{
    auto& sender = processor.getSender();
    std::vector<std::uint8_t> jpeg;
    int w = 0, h = 0;
    bool active = false, fresh = false;
    if (selectedKey.startsWith ("studio:"))
    {
        const int n = juce::jlimit (0, 15, selectedKey.fromFirstOccurrenceOf (":", false, false).getIntValue());
        fresh = sender.getStudioVideoJpeg ((std::uint8_t) n, lastSeq, jpeg, w, h, active);
    }
    else if (selectedKey.startsWith ("peer:"))
    {
        fresh = sender.getPeerVideoJpeg (selectedKey.fromFirstOccurrenceOf (":", false, false).getIntValue(), lastSeq,
                                         jpeg, w, h, active);
    }

    bool changed = false;
    if (fresh && ! jpeg.empty())
    {
        if (auto picture = decodeMonitorPicture (jpeg); picture.isValid())
        {
            frameImage = picture;
            changed = true;
        }
    }
    else if (! active && frameImage.isValid())
    {
        frameImage = {};
        changed = true;
    }

    juce::StringArray speakers;
    if (processor.getStreamRole() == 1)
    {
        if (sender.getTelemetry().talkbackActive)
            if (auto author = text (sender.getTalkbackAuthor()).trim(); author.isNotEmpty())
                speakers.add (author);
    }
    else if (processor.getHub().isTransmitting())
    {
        speakers.add (zh ("录音棚"));
    }
    for (const auto& peer : sender.getOnlinePeers())
        if (peer.speaking)
            if (auto name = text (peer.name).trim(); name.isNotEmpty() && ! speakers.contains (name))
                speakers.add (name);
    const auto speaking = speakers.isEmpty() ? juce::String() : zh ("正在发言：") + speakers.joinIntoString (" / ");
    if (speaking != speakingText)
    {
        speakingText = speaking;
        changed = true;
    }

    const auto telemetry = sender.getTelemetry();
    auto status = formatPlayhead (telemetry.playheadMs);
    if (telemetry.barBeatValid && ! telemetry.barBeatText.empty())
        status = text (telemetry.barBeatText) + zh ("  ·  ") + status;

    if (status != statusText || telemetry.isPlaying != hostPlaying)
    {
        statusText = status;
        hostPlaying = telemetry.isPlaying;
        repaint();
    }
    else if (changed)
    {
        repaint();
    }
}

juce::Rectangle<float> Content::pictureBounds() const
{
    const juce::Rectangle<float> area (0.0f, 38.0f, (float) getWidth(), (float) juce::jmax (0, getHeight() - 38));
    if (! frameImage.isValid() || area.isEmpty())
        return {};
    const float sx = area.getWidth() / (float) frameImage.getWidth();
    const float sy = area.getHeight() / (float) frameImage.getHeight();
    const float scale = fillMode ? juce::jmax (sx, sy) : juce::jmin (sx, sy);
    const float pw = (float) frameImage.getWidth() * scale, ph = (float) frameImage.getHeight() * scale;
    return { area.getCentreX() - pw / 2.0f, area.getCentreY() - ph / 2.0f, pw, ph };
}

void Content::paint (juce::Graphics& g)
{
    const int width = getWidth(), height = getHeight();
    g.fillAll (juce::Colours::black);
    g.setColour (juce::Colour (0xff121113));
    g.fillRect (0, 0, width, 38);
    g.setColour (juce::Colour (0x22ffffff));
    g.fillRect (0, 37, width, 1);

    if (statusText.isNotEmpty())
    {
        const juce::Font font (13.0f, juce::Font::bold);
        const int tw = (int) std::ceil (font.getStringWidthFloat (statusText));
        const int pw = (tw < 64 ? 88 : juce::jmin (tw, 196)) + 24;
        const int x = width - pw - 174;
        if (x > topBarEnd + 8)
        {
            const juce::Rectangle<float> pill ((float) x, 6.0f, (float) pw, 26.0f);
            g.setColour (juce::Colour (0xff1b1b1f));
            g.fillRoundedRectangle (pill, 6.0f);
            g.setColour (hostPlaying ? juce::Colour (0x8834d399) : juce::Colour (0x33ffffff));
            g.drawRoundedRectangle (pill, 6.0f, 1.0f);
            g.setColour (hostPlaying ? juce::Colour (0xff34d399) : juce::Colour (0xff7e7c77));
            g.fillEllipse ((float) x + 9.0f, 15.5f, 7.0f, 7.0f);
            g.setColour (juce::Colour (0xfff1efe9));
            g.setFont (font);
            // The pill is the text's width plus 24 and the text starts 20 in: a box of pw - 26
            // would cut every text wider than 64 px by two pixels, so it is pw - 22.
            g.drawText (statusText, x + 20, 6, pw - 22, 26, juce::Justification::centredLeft, true);
        }
    }

    const juce::Rectangle<int> area (0, 38, width, juce::jmax (0, height - 38));
    if (const auto bounds = pictureBounds(); ! bounds.isEmpty())
    {
        juce::Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (area);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (frameImage, bounds);
    }
    else
    {
        g.setColour (juce::Colour (0x99d6d6da));
        g.setFont (font (15.0f, false));
        g.drawText (zh ("暂无实时画面信号（请在推流端或手机端开启视频）"), area, juce::Justification::centred, true);
    }

    if (speakingText.isNotEmpty())
    {
        const auto font = this->font (14.0f, true);
        const int tw = (int) std::ceil (font.getStringWidthFloat (speakingText));
        const int pw = tw < 72 ? 120 : juce::jmin (tw + 48, juce::jmax (width, 160) - 40);
        const int x = width / 2 - pw / 2, y = height - 50;
        const juce::Rectangle<float> pill ((float) x, (float) y, (float) pw, 32.0f);
        g.setColour (juce::Colour (0xd9101412));
        g.fillRoundedRectangle (pill, 16.0f);
        g.setColour (juce::Colour (0x9934d399));
        g.drawRoundedRectangle (pill, 16.0f, 1.0f);
        g.setColour (juce::Colour (0xff34d399));
        g.fillEllipse ((float) x + 12.0f, (float) (height - 39), 10.0f, 10.0f);
        g.setColour (juce::Colours::white);
        g.setFont (font);
        g.drawText (speakingText, x + 28, y, pw - 38, 32, juce::Justification::centredLeft, true);
    }
}

bool Content::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        if (window.isInFullScreen())
            window.setInFullScreen (false);
        else
            window.hideMonitor();
        updateFullScreenLabel();
        return true;
    }
    if (key.getTextCharacter() == 'f' || key.getTextCharacter() == 'F')
    {
        window.setInFullScreen (! window.isInFullScreen());
        return true;
    }
    return false;
}

//==============================================================================
void TovelListenAudioProcessorEditor::openVideoWindow (const juce::String& key, bool fullScreen)
{
    // A host without a display (a render farm, the page host) has nowhere to put a window.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return;
    if (videoWindow == nullptr)
        videoWindow = std::make_unique<NativeVideoMonitorWindow> (processor);
    videoWindow->showSource (key, fullScreen);
}

void TovelListenAudioProcessorEditor::closeVideoWindow()
{
    if (videoWindow != nullptr)
        videoWindow->hideMonitor();
}
