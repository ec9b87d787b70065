#include "EditorWebView.h"

#include "Browser.h"

#include <atomic>

namespace tovel::shell {

namespace {
std::atomic<bool> viewsEnabled { true };
}

std::unique_ptr<juce::Component> createEditorWebView (PageBridge& bridge, const ShellSettings& settings)
{
    if (! viewsEnabled.load())
        return nullptr;

    auto browser = std::make_unique<Browser> (bridge, settings);
    browser->goToRoot();
    return browser;
}

void setEditorWebViewsEnabled (bool enabled) noexcept { viewsEnabled = enabled; }

bool editorWebViewsEnabled() noexcept { return viewsEnabled.load(); }

} // namespace tovel::shell
