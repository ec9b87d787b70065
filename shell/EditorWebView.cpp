#include "EditorWebView.h"

#include "ChildWebView.h"

#include <atomic>

namespace tovel::shell {

namespace {
std::atomic<bool> viewsEnabled { true };
}

std::unique_ptr<juce::Component> createEditorWebView (PageBridge& bridge, const ShellSettings& settings)
{
    if (! viewsEnabled.load())
        return nullptr;

    // Plug-in and Standalone alike: the page in a program of our own, never a fork of the host.
    auto view = std::make_unique<ChildWebView> (bridge, settings);
    view->goToRoot();
    return view;
}

void setEditorWebViewsEnabled (bool enabled) noexcept { viewsEnabled = enabled; }

bool editorWebViewsEnabled() noexcept { return viewsEnabled.load(); }

} // namespace tovel::shell
