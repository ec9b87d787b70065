#pragma once

// The editor's web view: navigates to its PageBridge root and lets no other page load
// or open a window. Compiled into the editor's own target (it needs juce_gui_extra
// with the web browser on), not into tovel_shell.

#include "PageBridge.h"
#include "ShellSettings.h"

#include <juce_gui_extra/juce_gui_extra.h>

namespace tovel::shell {

class Browser : public juce::WebBrowserComponent
{
public:
    Browser (PageBridge& bridge, const ShellSettings& settings, const Options& options = {});
    ~Browser() override;

    // Shows the page: the bridge's root.
    void goToRoot();

    bool pageAboutToLoad (const juce::String& newURL) override;
    void newWindowAttemptingToLoad (const juce::String& newURL) override;

    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload);

    void visibilityChanged() override;
    void parentHierarchyChanged() override;

private:
    PageBridge& bridge;
    const ShellSettings& settings;
};

// Runs work on the message thread; what the editor passes to PageBridge::Options::withMessageThread.
MessageThreadPoster messageThreadPoster();

// A product editor's bridge: its page archive as the resources, its native function and its
// initialisation value under the product's names, calls run on the message thread.
PageBridge::Options productBridgeOptions (const ShellSettings& settings, const void* archive, std::size_t archiveSize,
                                          NativeFunction function, const juce::var& initialisationValue);

} // namespace tovel::shell
