/*
 * Shows an embedded page in a web view and answers it through a PageBridge. The bridge's thread
 * fetches files through pageFile(), while commands reach handleCommand() on the message thread,
 * where the timer also sends its frame events. The bridge has to exist before the view and outlive
 * it.
 */
#include "StandInEditor.h"

#include "EditorWebView.h"
#include "NativeFunction.h"
#include "PageResources.h"

#include <cstring>

namespace tovel::shell {

StandInEditor::StandInEditor (juce::AudioProcessor& p, Product product, StandInPage embedded, int width, int height)
    : juce::AudioProcessorEditor (p), settings (shellSettings (product)), page (embedded)
{
    // The function name is plain ASCII, so this constructor is enough; the malformed-call message
    // below holds Chinese text and needs fromUTF8().
    const juce::String functionName (settings.nativeFunctionName.data(), settings.nativeFunctionName.size());

    // The page is embedded in this binary for its whole life, so the provider may outlive nothing.
    bridge = std::make_unique<PageBridge> (PageBridge::Options()
                                               .withResourceProvider ([this] (const juce::String& path) { return pageFile (path); })
                                               .withNativeFunction (functionName, makeNativeFunction (handlingCommand, juce::String::fromUTF8 (settings.malformedCallMessage.data(), (int) settings.malformedCallMessage.size()), [this] (const juce::String& c, const juce::var& d) { return handleCommand (c, d); }))
                                               .withMessageThread ([] (std::function<void()> work) { juce::MessageManager::callAsync (std::move (work)); }));

    if (bridge->isRunning())
    {
        // The view can come back null; the editor then stays open with only the background from
        // paint().
        view = createEditorWebView (*bridge, settings);

        if (view != nullptr)
            addAndMakeVisible (*view);
    }
    else
        report ("bridge failed: " + bridge->getError());

    // Sizing comes after the view is added, so that resized() gives it its first bounds. The timer
    // starts last because timerCallback() uses the bridge without a null check.
    setSize (width, height);
    startTimerHz (30);
}

StandInEditor::~StandInEditor()
{
    // Stops the timer first: a tick after the bridge is reset would go through a null pointer.
    stopTimer();
    // The view goes before the bridge it shows, and the bridge (whose thread asks pageFile)
    // before the rest of this editor.
    view = nullptr;
    bridge = nullptr;
}

// Top-level page files only, by their exact names.
std::optional<Resource> StandInEditor::pageFile (const juce::String& path) const
{
    const auto name = entryNameFor (path, settings);

    if (name.isEmpty() || name.contains ("/") || name.contains (".."))
        return std::nullopt;

    // originalFilenames and namedResourceList run in parallel: the index that matches the file
    // name also picks the resource name for the lookup.
    for (int i = 0; i < page.count; ++i)
    {
        if (name != page.originalFilenames[i])
            continue;

        int size = 0;
        const auto* data = page.getNamedResource (page.namedResourceList[i], size);
        Resource r;
        r.data.resize ((size_t) size);
        std::memcpy (r.data.data(), data, (size_t) size);
        r.mimeType = mimeTypeFor (name, settings);
        return r;
    }

    return std::nullopt;
}

void StandInEditor::report (const juce::String& text) const
{
    juce::Logger::outputDebugString ("[" + juce::String (settings.productName.data(), settings.productName.size()) + " editor] " + text);
}

void StandInEditor::paint (juce::Graphics& g) { g.fillAll (juce::Colour (0xfff6f5f0)); }

void StandInEditor::resized()
{
    // There is no view when the bridge failed to start or the view could not be made.
    if (view != nullptr)
        view->setBounds (getLocalBounds());
}

void StandInEditor::timerCallback()
{
    auto* payload = new juce::DynamicObject();
    // The number rises on every tick, even when the bridge sends nothing because the view is
    // hidden, so the page may see gaps. The first tick carries 1.
    payload->setProperty ("n", ++frame);
    bridge->emitEventIfBrowserIsVisible ("tovelFrame", juce::var (payload));
}

juce::var StandInEditor::handleCommand (const juce::String& command, const juce::var& data)
{
    if (command == "hello")
    {
        report ("page hello");
        auto* answer = new juce::DynamicObject();
        answer->setProperty ("product", juce::String (settings.productName.data(), settings.productName.size()));
        answer->setProperty ("width", getWidth());
        answer->setProperty ("height", getHeight());
        return juce::var (answer);
    }

    if (command == "frameSeen")
    {
        // Only the first frame seen is logged, as the page may report many; data without "n" is
        // logged as frame 0.
        if (! frameReported)
            report ("page saw frame " + juce::String ((int) data.getProperty ("n", 0)));
        frameReported = true;
        return true;
    }

    if (command == "webgl")
    {
        report ("webgl " + juce::JSON::toString (data, true));
        return true;
    }

    // Any other command gets an object with an "error" property, so the page always receives an
    // answer.
    return failure (juce::String::fromUTF8 ("未知请求"));
}

} // namespace tovel::shell
