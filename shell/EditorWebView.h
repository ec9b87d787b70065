#pragma once
// The one place an editor gets the view that shows its page. Every editor asks here, so
// the page host (headless Chromium against the real editor) can run an editor with its
// bridge only: with views switched off this gives null and the editor shows nothing.
// Compiled into the editor's own target, like Browser.

#include "PageBridge.h"
#include "ShellSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace tovel::shell {

// The view navigated to the bridge's root, or null while views are switched off.
std::unique_ptr<juce::Component> createEditorWebView (PageBridge& bridge, const ShellSettings& settings);

// For the page host: switched off before any editor is made. On by default.
void setEditorWebViewsEnabled (bool enabled) noexcept;
bool editorWebViewsEnabled() noexcept;

} // namespace tovel::shell
