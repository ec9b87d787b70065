/*
 * Shows a small embedded web page as the plug-in's editor and answers the calls it makes. The
 * constructor builds a bridge that serves the page files, takes the page's commands into
 * handleCommand and posts work to the message thread, then puts a view on top of it. A 30 Hz timer
 * sends the page a growing frame number, and the page reports back what it has seen, which goes to
 * the debug log. The view depends on the bridge, so it is made after it and destroyed before it.
 */
#include "CompStandInEditor.h"

#include "TovelCompStandInPage.h"
#include "EditorWebView.h"
#include "NativeFunction.h"
#include "PageResources.h"

#include <cstring>

namespace {
using namespace tovel::shell;

const ShellSettings& settings() { return shellSettings (Product::comp); }

// Top-level page files only, by their exact names.
std::optional<Resource> pageFile (const juce::String& path)
{
    const auto name = entryNameFor (path, settings());

    if (name.isEmpty() || name.contains ("/") || name.contains (".."))
        return std::nullopt;

    for (int i = 0; i < TovelCompStandInPage::namedResourceListSize; ++i)
    {
        // The two arrays run in parallel: index i is the file's name in one and its lookup key in
        // the other.
        if (name != TovelCompStandInPage::originalFilenames[i])
            continue;

        // getNamedResource fills in size, which must be known before the buffer is sized and the
        // bytes are copied into it.
        int size = 0;
        const auto* data = TovelCompStandInPage::getNamedResource (TovelCompStandInPage::namedResourceList[i], size);
        Resource r;
        r.data.resize ((size_t) size);
        std::memcpy (r.data.data(), data, (size_t) size);
        r.mimeType = mimeTypeFor (name, settings());
        return r;
    }

    return std::nullopt;
}

void report (const juce::String& text)
{
    juce::Logger::outputDebugString ("[" + juce::String (settings().productName.data(), settings().productName.size()) + " editor] " + text);
}
} // namespace

CompStandInEditor::CompStandInEditor (juce::AudioProcessor& p)
    : juce::AudioProcessorEditor (p)
{
    const auto& s = settings();
    const juce::String functionName (s.nativeFunctionName.data(), s.nativeFunctionName.size());

    bridge = std::make_unique<PageBridge> (PageBridge::Options()
                                               .withResourceProvider (pageFile)
                                               .withNativeFunction (functionName, makeNativeFunction (handlingCommand, juce::String::fromUTF8 (s.malformedCallMessage.data(), (int) s.malformedCallMessage.size()), [this] (const juce::String& c, const juce::var& d) { return handleCommand (c, d); }))
                                               .withMessageThread ([] (std::function<void()> work) { juce::MessageManager::callAsync (std::move (work)); }));

    // If the bridge does not run, view stays null and the editor is a plain background; resized()
    // tests for that.
    if (bridge->isRunning())
    {
        view = createEditorWebView (*bridge, s);

        if (view != nullptr)
            addAndMakeVisible (*view);
    }
    else
        report ("bridge failed: " + bridge->getError());

    // Comes after the view is created, because the resized() it triggers gives the view its
    // bounds.
    setSize (760, 500);
    startTimerHz (30);
}

CompStandInEditor::~CompStandInEditor()
{
    // timerCallback uses the bridge without a null test, so the timer has to stop before the
    // bridge goes.
    stopTimer();
    // The view goes before the bridge it shows.
    view = nullptr;
    bridge = nullptr;
}

void CompStandInEditor::paint (juce::Graphics& g) { g.fillAll (juce::Colour (0xfff6f5f0)); }

void CompStandInEditor::resized()
{
    if (view != nullptr)
        view->setBounds (getLocalBounds());
}

void CompStandInEditor::timerCallback()
{
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("n", ++frame);
    bridge->emitEventIfBrowserIsVisible ("tovelFrame", juce::var (payload));
}

juce::var CompStandInEditor::handleCommand (const juce::String& command, const juce::var& data)
{
    if (command == "hello")
    {
        report ("page hello");
        auto* answer = new juce::DynamicObject();
        answer->setProperty ("product", juce::String (settings().productName.data(), settings().productName.size()));
        answer->setProperty ("width", getWidth());
        answer->setProperty ("height", getHeight());
        return juce::var (answer);
    }

    if (command == "frameSeen")
    {
        // Frames arrive many times a second, so just the first one seen is logged; later calls
        // only get their answer.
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

    return failure (juce::String::fromUTF8 ("未知请求"));
}
