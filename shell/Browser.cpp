#include "Browser.h"

namespace tovel::shell
{

Browser::Browser (PageBridge& b, const ShellSettings& s, const Options& options)
    : juce::WebBrowserComponent (options), bridge (b), settings (s)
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
    return [] (std::function<void()> work)
    {
        juce::MessageManager::callAsync (std::move (work));
    };
}

} // namespace tovel::shell
