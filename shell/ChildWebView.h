#pragma once

// The editor's web view as a program of ours (tovel-webview-host, beside the plug-in's or
// the Standalone's binary) started with posix_spawn and embedded through XEmbed. The
// framework's own view forks the host without exec inside a plug-in, so its child carries
// the host's locks, descriptors and exit handlers; this one shares nothing but one socket.
// Navigations follow the same rule as Browser. Compiled into the editor's own target.

#include "PageBridge.h"
#include "ShellSettings.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

namespace tovel::shell {

class ChildWebView : public juce::Component
{
public:
    ChildWebView (PageBridge& bridge, const ShellSettings& settings);
    ~ChildWebView() override;

    // Whether the view program was started (it may still fail later and show nothing).
    bool isRunning() const noexcept;

    // Shows the page: the bridge's root.
    void goToRoot();

    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    // Where the view program is looked for: beside the binary that holds this code.
    static juce::File programFile();

private:
    class Channel;
    void embed (unsigned long plugWindow);

    PageBridge& bridge;
    std::unique_ptr<Channel> channel;
    std::unique_ptr<juce::XEmbedComponent> embedded;
    JUCE_DECLARE_WEAK_REFERENCEABLE (ChildWebView)
};

} // namespace tovel::shell
