#include "Browser.h"

#if JUCE_LINUX
#include <dlfcn.h>
#endif

namespace tovel::shell {

namespace {
// JUCE loads GTK and WebKit by name for its web view and unloads them at shutdown, while
// threads those libraries started in this process may still run their code: an exit that
// crashes now and then. Opening the same libraries first with RTLD_NODELETE keeps them mapped
// until the process ends.
const juce::WebBrowserComponent::Options& keepWebKitLibrariesLoaded (const juce::WebBrowserComponent::Options& o)
{
#if JUCE_LINUX
    static const bool held = [] {
        for (const char* name : { "libgtk-3.so", "libwebkit2gtk-4.0.so" })
            (void) ::dlopen (name, RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
        return true;
    }();
    (void) held;
#endif
    return o;
}
} // namespace

Browser::Browser (PageBridge& b, const ShellSettings& s, const Options& options)
    : juce::WebBrowserComponent (keepWebKitLibrariesLoaded (options)), bridge (b), settings (s)
{
    bridge.setBrowserVisible (isVisible());
}

Browser::~Browser()
{
    bridge.setBrowserVisible (false);
}

void Browser::goToRoot()
{
    const auto root = bridge.getResourceProviderRoot();

    if (root.isNotEmpty())
        goToURL (root);
}

bool Browser::pageAboutToLoad (const juce::String& newURL)
{
    return isAllowedPage (newURL, bridge.getResourceProviderRoot(), settings);
}

void Browser::newWindowAttemptingToLoad (const juce::String&)
{
}

void Browser::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload)
{
    if (isVisible())
        bridge.emitEventIfBrowserIsVisible (eventId, payload);
}

void Browser::visibilityChanged()
{
    juce::WebBrowserComponent::visibilityChanged();
    bridge.setBrowserVisible (isVisible());
}

void Browser::parentHierarchyChanged()
{
    juce::WebBrowserComponent::parentHierarchyChanged();
    bridge.setBrowserVisible (isVisible());
}

MessageThreadPoster messageThreadPoster()
{
    return [] (std::function<void()> work) {
        juce::MessageManager::callAsync (std::move (work));
    };
}

PageBridge::Options productBridgeOptions (const ShellSettings& settings, const void* archive, std::size_t archiveSize,
                                          NativeFunction function, const juce::var& initialisationValue)
{
    const auto text = [] (std::string_view s) { return juce::String::fromUTF8 (s.data(), (int) s.size()); };
    // The settings are the product's row of a static table, so the provider may keep it.
    return PageBridge::Options()
        .withResourceProvider ([&settings, archive, archiveSize] (const juce::String& path) {
            return resource (path, archive, archiveSize, settings);
        })
        .withNativeFunction (text (settings.nativeFunctionName), std::move (function))
        .withInitialisationData (text (settings.initialisationKey), initialisationValue)
        .withMessageThread (messageThreadPoster());
}

} // namespace tovel::shell
