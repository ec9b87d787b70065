/*
 * Shows the plug-in's editor as an embedded web page and carries messages between that page and
 * the processor. Calls from the page arrive in command, which changes parameters, the plan or the
 * window size, or opens the import dialog. The other way, a 30 Hz timer emits the current state,
 * and the plan when its revision has moved, but only while the browser is visible and after the
 * page has sent "ready". Setting lastPlanRevisionSent to 0 is how other code asks for the plan to
 * be sent again. Parameter gestures the page opens are tracked so that each can be closed, at the
 * latest in the destructor.
 */
#include "CueEditor.h"

#include "Browser.h"
#include "CueUI.h"
#include "EditorWebView.h"
#include "ShellSettings.h"

#include <cmath>
#include <limits>

namespace {
const tovel::shell::ShellSettings& settings()
{
    return tovel::shell::shellSettings (tovel::shell::Product::cue);
}

// The literals here hold non-ASCII text, which juce::String's plain char constructor does not
// accept, so they are decoded as UTF-8 explicitly.
juce::String zh (const char* s) { return juce::String::fromUTF8 (s); }

// Strings and booleans are refused because juce::var would quietly convert them, turning "abc"
// into 0.
bool isNumeric (const juce::var& v) { return v.isDouble() || v.isInt() || v.isInt64(); }
} // namespace

CueEditor::CueEditor (CueProcessor& p) : juce::AudioProcessorEditor (p), processor (p)
{
    bridge = std::make_unique<tovel::shell::PageBridge> (
        tovel::shell::PageBridge::Options()
            .withResourceProvider ([] (const juce::String& path) { return resource (path); })
            .withNativeFunction ("cue",
                                 [this] (const juce::Array<juce::var>& args, tovel::shell::NativeFunctionCompletion completion) {
                                     completion (command (args));
                                 })
            .withMessageThread (tovel::shell::messageThreadPoster()));

    // Without a running bridge, or if no view can be made, browser stays null and the window shows
    // only the fill from paint.
    if (bridge->isRunning())
    {
        browser = tovel::shell::createEditorWebView (*bridge, settings());

        if (browser != nullptr)
            addAndMakeVisible (*browser);
    }

    setResizable (true, false);
    getConstrainer()->setFixedAspectRatio ((double) designWidth / (double) designHeight);
    // Both corners have the ratio 13:9, so the fixed aspect ratio can hold at either limit. Change
    // them together.
    setResizeLimits (663, 459, 1170, 810);

    const auto percent = preferences.scale();
    // Multiply before dividing: in integers, 85 / 100 alone would be 0.
    setSize (designWidth * percent / 100, designHeight * percent / 100);

    startTimerHz (30);
}

// The timer stops first so that no tick meets a half-dismantled editor. Gestures the page left
// open are ended here, otherwise the host would go on treating those parameters as held.
CueEditor::~CueEditor()
{
    stopTimer();

    for (auto* parameter : openGestures)
        parameter->endChangeGesture();
    openGestures.clear();

    // The view goes before the bridge it shows; the chooser's callback then finds no editor.
    browser = nullptr;
    bridge = nullptr;
    chooser = nullptr;
}

void CueEditor::paint (juce::Graphics& g) { g.fillAll (juce::Colour (0xfff6f5f0)); }

void CueEditor::resized()
{
    if (browser != nullptr)
        browser->setBounds (getLocalBounds());
}

// Serves one page file from the embedded zip. The bridge calls it through a lambda that does not
// capture the editor, so it must not depend on editor state. "/" becomes index.html, and
// "/app.js?v=2" becomes app.js.
std::optional<tovel::shell::Resource> CueEditor::resource (const juce::String& path)
{
    juce::String name;

    if (path == "/")
        name = "index.html";
    else
    {
        name = path.substring (1);
        const auto query = name.indexOfChar ('?');

        if (query >= 0)
            name = name.substring (0, query);
    }

    // Only flat names get through, so every page file has to sit at the top level of the archive;
    // "/fonts/a.woff2" is refused for its inner slash.
    if (name.isEmpty() || name.contains ("..") || name.contains ("/"))
        return std::nullopt;

    int size = 0;
    const auto* data = CueUI::getNamedResource ("cue_zip", size);

    if (data == nullptr || size <= 0)
        return std::nullopt;

    // The memory stream reads the embedded data in place (false means no copy), and the ZipFile
    // deletes the stream (true).
    juce::ZipFile zip (new juce::MemoryInputStream (data, (size_t) size, false), true);
    const auto index = zip.getIndexOfFileName (name, false);

    if (index < 0)
        return std::nullopt;

    std::unique_ptr<juce::InputStream> stream (zip.createStreamForEntry (index));

    if (stream == nullptr)
        return std::nullopt;

    juce::MemoryBlock bytes;
    stream->readIntoMemoryBlock (bytes);

    tovel::shell::Resource result;
    const auto* begin = static_cast<const std::byte*> (bytes.getData());
    result.data.assign (begin, begin + bytes.getSize());

    const auto dot = name.lastIndexOfChar ('.');
    const auto extension = dot < 0 ? name : name.substring (dot + 1);
    // Everything that is not js, html or css is served as a font, so another file type, such as an
    // image, needs its own case here.
    result.mimeType = extension == "js"     ? "text/javascript"
                      : extension == "html" ? "text/html"
                      : extension == "css"  ? "text/css"
                                            : "font/woff2";
    return result;
}

// Parameters go out in their real units, through convertFrom0to1, matching what setParameter takes
// back. Each juce::var takes over the reference-counted object handed to it, so nothing is deleted
// by hand.
juce::var CueEditor::frame() const
{
    auto* params = new juce::DynamicObject();

    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            params->setProperty (ranged->getParameterID(), (double) ranged->convertFrom0to1 (ranged->getValue()));

    auto* f = new juce::DynamicObject();
    f->setProperty ("params", juce::var (params));
    f->setProperty ("counting", (int) processor.counting.load());
    f->setProperty ("playing", processor.playing.load());
    f->setProperty ("hostPlaying", processor.hostPlaying.load());
    f->setProperty ("valid", processor.valid.load());
    f->setProperty ("bar", (int) processor.bar.load());
    f->setProperty ("beat", (int) processor.beat.load());
    f->setProperty ("beats", (int) processor.beats.load());
    f->setProperty ("unit", (int) processor.unit.load());
    f->setProperty ("bpm", (double) processor.bpm.load());
    f->setProperty ("bpmLinkConnected", processor.isBpmLinkConnected());
    f->setProperty ("bpmLinkBpm", (double) processor.getBpmLinkBpm());
    f->setProperty ("bpmLinkLabel", processor.bpmLinkLabel());
    f->setProperty ("stereo", processor.getTotalNumOutputChannels() >= 2);
    f->setProperty ("version", "1.3.0");
    return juce::var (f);
}

// An event sent while the browser is hidden is lost, not queued, which is why timerCallback
// forgets the sent revision when hidden.
void CueEditor::emit (const juce::Identifier& eventId, const juce::var& payload)
{
    if (bridge != nullptr)
        bridge->emitEventIfBrowserIsVisible (eventId, payload);
}

// The order of the tests matters. Commands without an argument come before the size check, then
// those whose second argument is a value; for whatever remains, the second argument is taken as a
// parameter ID.
juce::var CueEditor::command (const juce::Array<juce::var>& args)
{
    if (args.isEmpty())
        return false;

    const auto name = args[0].toString();

    if (name == "ready")
    {
        pageReady = true;
        // A page that has just loaded holds no plan, so forget what an earlier one was sent. The
        // frame goes back as the reply, letting the page draw without waiting for a tick.
        lastPlanRevisionSent = 0;
        return frame();
    }

    if (name == "website")
    {
        juce::URL (websiteAddress).launchInDefaultBrowser();
        return true;
    }

    if (name == "import")
    {
        // A live chooser means a dialog is still open; replacing it would destroy that dialog.
        if (chooser != nullptr)
            return false;

        startImport();
        return true;
    }

    if (args.size() < 2)
        return false;

    if (name == "plan")
    {
        const bool stored = processor.setPlan (args[1]);

        if (! stored)
            emit ("cuePlanError", true);

        return stored;
    }

    if (name == "count")
    {
        processor.requestCount ((bool) args[1] ? 1 : -1);
        return true;
    }

    if (name == "size")
    {
        // Only a number resizes: anything else would read as 0 and shrink the window.
        if (! isNumeric (args[1]) || ! std::isfinite ((double) args[1]))
            return false;

        // Clamped while still a double, because converting something like 1e20 to int is
        // undefined. Fractions are cut, so 99.9 becomes 99.
        const auto percent = (int) juce::jlimit ((double) cue::TovelUiPreferences::minimumPercent,
                                                 (double) cue::TovelUiPreferences::maximumPercent,
                                                 std::trunc ((double) args[1]));
        // Resizing waits until this call has returned, and the editor may be gone by then, hence
        // the safe pointer. True therefore means accepted; a failed save is reported later as an
        // event.
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<CueEditor> (this), percent] {
            if (safe == nullptr)
                return;

            safe->setSize (designWidth * percent / 100, designHeight * percent / 100);

            if (! safe->preferences.save (percent))
                safe->emit ("cuePreferencesError", true);
        });
        return true;
    }

    auto* parameter = processor.state().getParameter (args[1].toString());

    if (parameter == nullptr)
        return false;

    if (name == "begin")
    {
        // A repeated "begin" does not nest, and "end" acts only on a gesture opened here, so begin
        // and end calls stay paired for the host.
        if (openGestures.insert (parameter).second)
            parameter->beginChangeGesture();
    }
    else if (name == "end")
    {
        if (openGestures.erase (parameter) > 0)
            parameter->endChangeGesture();
    }
    else if (name == "set" && args.size() == 3)
    {
        return setParameter (*parameter, args[2]);
    }

    return true;
}

bool CueEditor::setParameter (juce::RangedAudioParameter& parameter, const juce::var& value)
{
    if (! isNumeric (value))
        return false;

    const auto single = (float) (double) value;

    // Tested after narrowing, since 1e300 is a finite double but not a finite float.
    if (! std::isfinite (single))
        return false;

    // Inside a drag the open gesture is used. A lone "set" gets its own, so the host sees a
    // complete begin, change and end.
    const bool ownGesture = openGestures.count (&parameter) == 0;

    if (ownGesture)
        parameter.beginChangeGesture();

    const auto& range = parameter.getNormalisableRange();
    // Clamp, then snap to the parameter's step; the host call below expects the 0 to 1 form.
    const auto legal = range.snapToLegalValue (juce::jlimit (range.start, range.end, single));
    parameter.setValueNotifyingHost (range.convertTo0to1 (legal));

    if (ownGesture)
        parameter.endChangeGesture();

    return true;
}

void CueEditor::startImport()
{
    chooser = std::make_unique<juce::FileChooser> (zh ("导入速度与拍号变化"), juce::File(), "*.mid;*.midi", true, false, nullptr);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [safe = juce::Component::SafePointer<CueEditor> (this)] (const juce::FileChooser& fc) {
                              // The dialog can outlive the editor, so nothing is touched before
                              // this test.
                              if (safe == nullptr)
                                  return;

                              const auto chosen = fc.getResult();

                              // Cancelling yields an empty File and sends no event.
                              if (chosen != juce::File())
                              {
                                  // The error text is the default payload and is replaced only
                                  // once the file has opened.
                                  juce::var payload = zh ("无法打开该文件");

                                  if (chosen.existsAsFile())
                                      if (juce::FileInputStream in (chosen); in.openedOk())
                                          payload = cue::readChanges (in);

                                  safe->emit ("cueImport", payload);
                              }

                              // Last: this destroys the chooser that called us.
                              safe->chooser = nullptr;
                          });
}

void CueEditor::timerCallback()
{
    if (bridge == nullptr || ! bridge->isBrowserVisible())
    {
        lastPlanRevisionSent = 0;
        return;
    }

    if (! pageReady)
        return;

    // The revision is read before the plan. If the plan changes in between, the older number is
    // stored and the next tick sends it again; read the other way round, that change could be
    // missed.
    if (const auto revision = processor.getPlanGeneration(); revision != lastPlanRevisionSent)
    {
        emit ("cuePlan", processor.plan());
        lastPlanRevisionSent = revision;
    }

    emit ("tovelFrame", frame());
}
