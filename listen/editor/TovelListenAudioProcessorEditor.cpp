#include "TovelListenAudioProcessorEditor.h"

#include "Browser.h"
#include "EditorWebView.h"
#include "ListenEditorSupport.h"
#include "MonitorPicture.h"
#include "NativeVideoMonitorWindow.h"
#include "PageResources.h"
#include "ShellSettings.h"
#include "TovelListenWebAssets.h"

#include <cmath>

using namespace listen_editor;

namespace {
constexpr int designWidth = 1100, designHeight = 700;
constexpr int collapsedWidth = 680, collapsedHeight = 106;

// Nearest integer, halves to the even neighbour (the default rounding mode).
int roundHalfEven (float x) { return (int) std::nearbyint (x); }

juce::String normalisedClock (const juce::var& v)
{
    const auto s = v.toString();
    return (s == "bar" || s == "time" || s == "both") ? s : juce::String ("both");
}
} // namespace

TovelListenAudioProcessorEditor::TovelListenAudioProcessorEditor (TovelListenAudioProcessor& p)
    : AudioProcessorEditor (p),
      processor (p),
      uiPreferences (text (settings().productName)),
      nativeFunction (tovel::shell::makeNativeFunction (
          inPageCall, text (settings().malformedCallMessage),
          [this] (const juce::String& command, const juce::var& data) { return handleCommand (command, data); })),
      now ([] { return juce::Time::getMillisecondCounterHiRes(); })
{
    auto& tree = processor.getValueTreeState().state;

    uiConfig = juce::JSON::parse (tree.getProperty ("ui_web_config", juce::String()).toString());
    if (! isObject (uiConfig))
        uiConfig = object();

    auto fill = [this] (const char* key, const juce::var& value) {
        if (! uiConfig.getDynamicObject()->hasProperty (key))
            setUiProperty (key, value);
    };
    fill ("language", "zh");
    fill ("history", (bool) tree.getProperty ("ui_history_visible", true));
    fill ("scale", 0.65);
    fill ("collapsed", (bool) tree.getProperty ("ui_collapsed", false));
    fill ("clockDisplay", normalisedClock (tree.getProperty ("ui_clock_display", "both")));
    fill ("tips", "follow");
    fill ("pttKey", "Ctrl+KeyQ");
    fill ("globalPttEnabled", true);
    fill ("onboardingDone", false);
    setUiProperty ("finish", "matte");
    setUiProperty ("theme", "dark");

    uiConfig = uiPreferences.load (uiConfig);
    if (! isObject (uiConfig))
        uiConfig = object();

    setUiProperty ("finish", "matte");
    setUiProperty ("theme", "dark");
    setUiProperty ("clockDisplay", normalisedClock (uiConfig["clockDisplay"]));
    if (uiConfig["pttKey"].toString().trim().isEmpty())
        setUiProperty ("pttKey", "Ctrl+KeyQ");
    if (! uiConfig.getDynamicObject()->hasProperty ("globalPttEnabled"))
        setUiProperty ("globalPttEnabled", true);

    if (tree.hasProperty ("ui_collapsed"))
        setUiProperty ("collapsed", (bool) tree.getProperty ("ui_collapsed"));
    if (tree.hasProperty ("ui_clock_display"))
        setUiProperty ("clockDisplay", normalisedClock (tree.getProperty ("ui_clock_display")));

    processor.applyDefaultGlobalHotkeyIfUnset (uiConfig["pttKey"].toString(), (bool) uiConfig["globalPttEnabled"]);
    setUiProperty ("pttKey", processor.getGlobalHotkeySpec());
    setUiProperty ("globalPttEnabled", processor.isGlobalHotkeyEnabled());

    setThemeParameter (tree);

    auto* ui = uiConfig.getDynamicObject();
    if (ui->hasProperty ("relayUrl") && ! processor.isRelayUrlUserSet())
        processor.applyDefaultRelayUrlIfUnset (uiConfig["relayUrl"].toString());

    if (ui->hasProperty ("studioTbMode") && ! processor.isStudioTbUserSet())
        processor.applyDefaultStudioTbIfUnset (
            (int) uiConfig["studioTbMode"], uiConfig["studioTbDevice"].toString(),
            ui->hasProperty ("studioTbChannel") ? (int) uiConfig["studioTbChannel"] : 0,
            (int) uiConfig["studioTbTrigger"] == 2 ? 2 : 0,
            ui->hasProperty ("studioTbGain") ? (float) uiConfig["studioTbGain"] : 0.0f, false,
            ui->hasProperty ("studioTbVoxThresh") ? (float) uiConfig["studioTbVoxThresh"] : -32.0f);

    if (! tree.hasProperty ("studio_camera_labels") && isObject (uiConfig["cameraLabels"]))
    {
        auto* labels = uiConfig["cameraLabels"].getDynamicObject();
        for (int slot = 0; slot < 4; ++slot)
            if (labels->hasProperty (juce::String (slot)))
                processor.getSender().setStudioCameraLabel (
                    slot, labels->getProperty (juce::String (slot)).toString().toStdString());
    }

    if (ui->hasProperty ("remoteOutMode") && ! processor.isStudioOutUserSet())
        processor.applyDefaultStudioOutputIfUnset ({ (int) uiConfig["remoteOutMode"],
                                                     uiConfig["remoteOutDevice"].toString(),
                                                     ui->hasProperty ("remoteOutChannel")
                                                         ? (int) uiConfig["remoteOutChannel"]
                                                         : -1 });

    const auto storedScale = uiConfig["scale"];
    windowScale = tovel::shell::number (storedScale) ? (float) juce::jlimit (0.5, 1.5, (double) storedScale) : 0.65f;
    collapsed = (bool) uiConfig["collapsed"];

    presetName = tree.getProperty ("ui_preset_name", "Default Studio Stream (16-bit PCM)").toString();
    savedSoundValues = soundParameters();

    bridge = std::make_unique<tovel::shell::PageBridge> (
        tovel::shell::productBridgeOptions (settings(), TovelListenWebAssets::tovellistenui_zip, (std::size_t) TovelListenWebAssets::tovellistenui_zipSize, nativeFunction, text (settings().initialisationValue)));

    // Sizing: the target first, then the limits (whose own resize would move windowScale).
    applyWindowBounds (false);
    setSize (targetWidth, targetHeight);
    applyWindowBounds (false);

    setUiProperty ("scale", (double) windowScale);
    setUiProperty ("collapsed", collapsed);
    writeUiWebConfig();
    tree.setProperty ("ui_collapsed", collapsed, nullptr);
    tree.setProperty ("ui_clock_display", uiConfig["clockDisplay"].toString(), nullptr);

    startTimerHz (30);
}

TovelListenAudioProcessorEditor::~TovelListenAudioProcessorEditor()
{
    pageReady = false;
    *alive = false;
    markerChooser.reset();
    videoWindow.reset();
    processor.getTalkbackCapturer().setPreviewMonitor (false);
    processor.setStudioTalkbackPtt (false);
    cancelPendingUpdate();
    stopTimer();
    flushResizePreferences();
    finishGestures();
    browser.reset();
    bridge.reset();
}

void TovelListenAudioProcessorEditor::setUiProperty (const juce::Identifier& key, const juce::var& value)
{
    uiConfig.getDynamicObject()->setProperty (key, value);
}

// The view is made once the editor is on screen; until then the bridge serves alone.
void TovelListenAudioProcessorEditor::ensureWebView()
{
    if (browser != nullptr || ! isShowing())
        return;
    browser = tovel::shell::createEditorWebView (*bridge, settings());
    if (browser != nullptr)
    {
        addAndMakeVisible (*browser);
        browser->setBounds (getLocalBounds());
    }
}

void TovelListenAudioProcessorEditor::visibilityChanged() { ensureWebView(); }
void TovelListenAudioProcessorEditor::parentHierarchyChanged() { ensureWebView(); }

void TovelListenAudioProcessorEditor::paint (juce::Graphics& g) { g.fillAll (juce::Colour (0xff1b1a1c)); }

int TovelListenAudioProcessorEditor::standaloneChromeHeight() const { return processor.isStandalone() ? 28 : 0; }

void TovelListenAudioProcessorEditor::applyWindowBounds (bool deferred)
{
    const int chrome = standaloneChromeHeight();
    int minW, minH, maxW, maxH;
    if (collapsed)
    {
        const float s = juce::jlimit (0.85f, 1.25f, windowScale);
        targetWidth = roundHalfEven ((float) collapsedWidth * s);
        targetHeight = roundHalfEven ((float) collapsedHeight * s) + chrome;
        minW = maxW = targetWidth;
        minH = maxH = targetHeight;
    }
    else
    {
        targetWidth = roundHalfEven ((float) designWidth * windowScale);
        targetHeight = roundHalfEven ((float) designHeight * windowScale) + chrome;
        minW = 550;
        minH = 350 + chrome;
        maxW = 1650;
        maxH = 1050 + chrome;
    }

    setResizeLimits (juce::jmin (minW, getWidth()), juce::jmin (minH, getHeight()), juce::jmax (getWidth(), maxW),
                     juce::jmax (getHeight(), maxH));

    if (getWidth() == targetWidth && getHeight() == targetHeight)
    {
        setResizable (! collapsed, false);
        setResizeLimits (minW, minH, maxW, maxH);
        return;
    }

    if (deferred)
        triggerAsyncUpdate();
    else
        handleAsyncUpdate();
}

void TovelListenAudioProcessorEditor::handleAsyncUpdate()
{
    if (targetWidth > 0 && targetHeight > 0 && (getWidth() != targetWidth || getHeight() != targetHeight))
        setSize (targetWidth, targetHeight);

    const int chrome = standaloneChromeHeight();
    if (collapsed)
    {
        setResizable (false, false);
        setResizeLimits (targetWidth, targetHeight, targetWidth, targetHeight);
    }
    else
    {
        setResizable (true, false);
        setResizeLimits (550, 350 + chrome, 1650, 1050 + chrome);
    }
}

void TovelListenAudioProcessorEditor::requestWindowScale (double scale)
{
    windowScale = (float) juce::jlimit (0.5, 1.5, scale);
    setUiProperty ("scale", (double) windowScale);
    applyWindowBounds (inPageCall);
}

void TovelListenAudioProcessorEditor::resized()
{
    if (getWidth() < 1 || getHeight() < 1)
        return;
    if (browser != nullptr && browser->getBounds() != getLocalBounds())
        browser->setBounds (getLocalBounds());
    if (collapsed || (getWidth() == targetWidth && getHeight() == targetHeight))
        return;

    const int chrome = standaloneChromeHeight();
    windowScale = juce::jlimit (0.5f, 1.5f,
                                juce::jmin ((float) getWidth() / (float) designWidth,
                                            (float) juce::jmax (getHeight() - chrome, 1) / (float) designHeight));

    if (pageReady && isObject (uiConfig))
    {
        const auto stored = uiConfig["scale"];
        if (! (tovel::shell::number (stored) && std::abs ((double) stored - (double) windowScale) <= 0.0001))
        {
            setUiProperty ("scale", (double) windowScale);
            resizeSave.schedule (now());
        }
    }
}

void TovelListenAudioProcessorEditor::writeUiWebConfig()
{
    processor.getValueTreeState().state.setProperty ("ui_web_config", toJson (uiConfig), nullptr);
}

void TovelListenAudioProcessorEditor::persistConfig()
{
    uiPreferences.save (uiConfig);
    writeUiWebConfig();
}

void TovelListenAudioProcessorEditor::flushResizePreferences()
{
    if (resizeSave.take())
        persistConfig();
}

void TovelListenAudioProcessorEditor::finishGestures()
{
    for (const auto& id : gestureParameterIds)
        if (auto* parameter = processor.getValueTreeState().getParameter (id))
            parameter->endChangeGesture();
    gestureParameterIds.clear();
}

std::vector<float> TovelListenAudioProcessorEditor::soundParameters() const
{
    std::vector<float> values;
    for (auto* parameter : processor.getParameters())
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);
        if (withId != nullptr && withId->paramID == "theme")
            continue;
        values.push_back (parameter->getValue());
    }
    return values;
}

juce::var TovelListenAudioProcessorEditor::invokeNative (const juce::Array<juce::var>& arguments)
{
    juce::var answer;
    nativeFunction (arguments, [&answer] (juce::var result) { answer = std::move (result); });
    return answer;
}

juce::String TovelListenAudioProcessorEditor::websiteUrl() { return "https://tovel.example/"; }

void TovelListenAudioProcessorEditor::timerCallback()
{
    processor.processPendingRemoteControls();

    if (resizeSave.isDue (now()))
        flushResizePreferences();

    if (! pageReady)
        return;

    const double t = now();
    auto hold = [t] (float reading, float& held, double& heldAt) {
        if (std::isfinite (reading))
        {
            held = reading;
            heldAt = t;
        }
        else if (t - heldAt >= 150.0)
        {
            held = -100.0f;
        }
    };
    const auto peaks = processor.getHub().consumeMeterPeaks();
    hold (peaks.inputDb, heldInputDb, heldInputAtMs);
    hold (peaks.outputDb, heldOutputDb, heldOutputAtMs);
    hold (processor.getHub().consumeStudioTalkbackPeakDb(), heldStudioMicDb, heldStudioMicAtMs);

    auto frame = state();
    auto& sender = processor.getSender();
    auto peers = object(), studio = object();
    bool added = false;

    std::set<int> seenPeers;
    for (const auto& peer : sender.getRemoteVideoPeers())
    {
        if (! peer.active)
            continue;
        seenPeers.insert (peer.id);
        auto& seq = peerFrameSeq[peer.id];
        std::vector<std::uint8_t> jpeg;
        int w = 0, h = 0;
        bool active = false;
        if (sender.getPeerVideoJpeg (peer.id, seq, jpeg, w, h, active) && ! jpeg.empty())
        {
            peers.getDynamicObject()->setProperty (juce::String (peer.id), jpegDataUrl (jpeg));
            added = true;
        }
    }
    std::erase_if (peerFrameSeq, [&] (const auto& entry) { return seenPeers.count (entry.first) == 0; });

    std::set<std::uint8_t> seenTracks;
    if (processor.getStreamRole() == 1)
    {
        for (const auto& track : sender.getStudioVideoTracks())
        {
            if (! track.active)
                continue;
            seenTracks.insert (track.trackId);
            auto& seq = studioFrameSeq[track.trackId];
            std::vector<std::uint8_t> jpeg;
            int w = 0, h = 0;
            bool active = false;
            if (sender.getStudioVideoJpeg (track.trackId, seq, jpeg, w, h, active) && ! jpeg.empty())
            {
                studio.getDynamicObject()->setProperty (juce::String ((int) track.trackId), jpegDataUrl (jpeg));
                added = true;
            }
        }
    }
    std::erase_if (studioFrameSeq, [&] (const auto& entry) { return seenTracks.count (entry.first) == 0; });

    auto* out = frame.getDynamicObject();
    if (added)
    {
        auto videoFrames = object();
        videoFrames.getDynamicObject()->setProperty ("peers", peers);
        videoFrames.getDynamicObject()->setProperty ("studio", studio);
        out->setProperty ("videoFrames", videoFrames);
    }

    auto meter = object();
    meter.getDynamicObject()->setProperty ("time", t);
    meter.getDynamicObject()->setProperty ("input", heldInputDb);
    meter.getDynamicObject()->setProperty ("output", heldOutputDb);
    meter.getDynamicObject()->setProperty ("studioMic", heldStudioMicDb);
    out->setProperty ("meter", meter);

    lastFrame = frame;
    bridge->emitEventIfBrowserIsVisible ("tovelFrame", frame);
}
