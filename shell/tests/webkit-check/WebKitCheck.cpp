// tovel-shell-webkit-check: the page bridge in a real JUCE window (WebKitGTK). It shows
// the page given by --pages, waits for the page's "hello" call, sends it a frame event
// and waits for the page to report that frame back ("frameSeen"); then it exits 0, or 1
// after 20 s. --hold MS keeps the window open that long after success (for a screenshot).

#include "Browser.h"
#include "NativeFunction.h"
#include "PageBridge.h"
#include "PageResources.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <iostream>

using namespace tovel::shell;

namespace {
// Adds the folder's files to the archive, calling itself for each subfolder. Entry names are
// relative to the first folder, with "/" on every platform: js/app.js is reached with the prefix
// "js/".
void addFolder (juce::ZipFile::Builder& zip, const juce::File& folder, const juce::String& prefix)
{
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto name = prefix + entry.getFile().getFileName();

        if (entry.isDirectory())
            addFolder (zip, entry.getFile(), name + "/");
        else
            zip.addFile (entry.getFile(), 9, name);
    }
}

// The var holds a counted reference to the new object, so nothing here has to delete it.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [k, v] : properties)
        o->setProperty (k, v);
    return juce::var (o);
}
} // namespace

class WebKitCheck : public juce::JUCEApplication, private juce::Timer
{
public:
    const juce::String getApplicationName() override { return "tovel-shell-webkit-check"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        const auto args = getCommandLineParameterArray();

        // Arguments are read in pairs; unknown flags are skipped with their value, and a last one
        // without a value is ignored.
        for (int i = 0; i + 1 < args.size(); i += 2)
        {
            // Relative paths start at the working directory. --file takes name=path and splits at
            // the first "=", so "a.js=out/b.js" stores out/b.js as a.js.
            if (args[i] == "--pages")
                addFolder (zip, juce::File::getCurrentWorkingDirectory().getChildFile (args[i + 1]), {});
            else if (args[i] == "--file")
                zip.addFile (juce::File::getCurrentWorkingDirectory().getChildFile (args[i + 1].fromFirstOccurrenceOf ("=", false, false)), 9,
                             args[i + 1].upToFirstOccurrenceOf ("=", false, false));
            else if (args[i] == "--hold")
                holdMs = args[i + 1].getIntValue();
        }

        juce::MemoryOutputStream out;
        zip.writeToStream (out, nullptr);
        // Kept in a member because the resource provider below reads from it at each request, long
        // after initialise has returned.
        archive = out.getMemoryBlock();

        const auto& settings = shellSettings (Product::listen);

        bridge = std::make_unique<PageBridge> (PageBridge::Options()
                                                   .withResourceProvider ([this, &settings] (const juce::String& path) { return resource (path, archive.getData(), archive.getSize(), settings); })
                                                   .withNativeFunction ("tovel", makeNativeFunction (handlingCommand, juce::String::fromUTF8 ("无效请求"),
                                                                                                     [this] (const juce::String& c, const juce::var& d) { return handleCommand (c, d); }))
                                                   .withInitialisationData ("tovelListen", "0.6.5")
                                                   .withMessageThread (messageThreadPoster()));

        if (! bridge->isRunning())
        {
            std::cout << "bridge failed: " << bridge->getError() << std::endl;
            // Set before quit, so the failure shows in the exit code. No window or timer exists
            // yet.
            setApplicationReturnValue (1);
            quit();
            return;
        }

        browser = std::make_unique<Browser> (*bridge, settings);
        browser->setSize (800, 500);

        window = std::make_unique<juce::DocumentWindow> ("Tovel shell check", juce::Colours::black, 0);
        window->setUsingNativeTitleBar (true);
        // The browser belongs to the unique_ptr, so the window must not delete it. The second
        // argument fits the window to the browser's 800 by 500.
        window->setContentNonOwned (browser.get(), true);
        window->setTopLeftPosition (20, 20);
        window->setVisible (true);

        browser->goToRoot();
        std::cout << "root " << bridge->getResourceProviderRoot() << std::endl;
        // The time limit; a frameSeen that arrives in time replaces it.
        startTimer (20000);
    }

    // In reverse order of creation: the window shows the browser, and the browser was built on the
    // bridge.
    void shutdown() override
    {
        window = nullptr;
        browser = nullptr;
        bridge = nullptr;
    }

    void systemRequestedQuit() override { quit(); }

private:
    juce::var handleCommand (const juce::String& command, const juce::var& data)
    {
        std::cout << "call " << command << " " << juce::JSON::toString (data, true) << std::endl;

        if (command == "hello")
        {
            // Posted as a message of its own, so hello is answered without waiting for the event.
            // The 7 is what frameSeen has to bring back.
            juce::MessageManager::callAsync ([this] { browser->emitEventIfBrowserIsVisible ("tovelFrame", object ({ { "n", 7 } })); });
            return object ({ { "greeting", juce::String::fromUTF8 ("你好 WebKitGTK") } });
        }

        // Any other number, or a second frameSeen after success, gets the failure below; the hold
        // time is not started again.
        if (command == "frameSeen" && (int) data["n"] == 7 && ! done)
        {
            done = true;
            std::cout << "round trip ok" << std::endl;
            stopTimer();
            // The same timer now measures the hold. Without --hold holdMs is 0, so the program
            // ends after about 1 ms.
            startTimer (juce::jmax (1, holdMs));
            return true;
        }

        return failure (juce::String::fromUTF8 ("未知请求"));
    }

    // Ends the program in both cases, the time limit and the end of the hold; done tells them
    // apart. JUCE timers repeat, so it is stopped first.
    void timerCallback() override
    {
        stopTimer();

        if (! done)
            std::cout << "timed out" << std::endl;

        setApplicationReturnValue (done ? 0 : 1);
        quit();
    }

    juce::ZipFile::Builder zip;
    juce::MemoryBlock archive;
    bool handlingCommand = false, done = false;
    int holdMs = 0;
    std::unique_ptr<PageBridge> bridge;
    std::unique_ptr<Browser> browser;
    std::unique_ptr<juce::DocumentWindow> window;
};

START_JUCE_APPLICATION (WebKitCheck)
