// A plug-in's LV2 editor opened by a host: JUCE's editor reaches its processor through the
// instance-access feature, which carries the handle of our LV2 entry points, not JUCE's own.
// Runs under xvfb-run (the editor needs a display).
#include "PluginTestHost.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace {

struct Plugin
{
    const char* name;
    const char* vst3;
    const char* lv2;
    const char* uri;
};

const Plugin plugins[] { TOVEL_PLUGIN_TABLE };

// JUCE's windowing looks up a window manager's atoms only if they exist and then uses them
// anyway: on a bare Xvfb (no window manager) the LV2 host's editor window sets a property
// through atom 0, an X error that ends the process. A window manager would have made them.
// The connection stays open: Xvfb forgets its atoms when its last client leaves.
struct WindowManagerAtoms
{
    WindowManagerAtoms()
    {
        if (display != nullptr)
            for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                      "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
                XInternAtom (display, name, False);
    }
    ~WindowManagerAtoms()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }
    Display* display = XOpenDisplay (nullptr);
};

} // namespace

TEST (Lv2Editor, EveryPluginOpensItsEditorAndStillProcesses)
{
    WindowManagerAtoms atoms;
    ASSERT_NE (atoms.display, nullptr) << "no display: run under xvfb-run";
    tovel_test::PluginTestHost host;
    for (const auto& p : plugins)
    {
        SCOPED_TRACE (p.name);
        juce::String error;
        auto plugin = host.load (tovel_test::PluginFormat::lv2, p.lv2, 48000, 256, error, p.uri);
        ASSERT_NE (plugin, nullptr) << error;
        ASSERT_TRUE (plugin->hasEditor());
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
            ASSERT_NE (editor, nullptr);
            EXPECT_GT (editor->getWidth(), 10);
            EXPECT_GT (editor->getHeight(), 10);
            // The editor's parameters belong to the same processor that processes.
            juce::AudioBuffer<float> audio (2, 512);
            audio.clear();
            audio.setSample (0, 0, 0.5f);
            tovel_test::PluginTestHost::process (*plugin, audio, 256);
        }
        plugin->releaseResources();
    }
}
