// What the screen offers for capture, as read from the display server: the applications with
// windows on it, their windows in stacking order (bottom first) and the monitors. And the rules
// that pick the DAW application and the monitor to capture, kept free of the display server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ScreenApplication
{
    int pid = 0;
    std::string bundleId; // none on X11
    std::string name; // WM_CLASS
};

struct ScreenWindow
{
    uint32_t id = 0; // the top-level window (a window manager's frame when there is one)
    int pid = 0; // its client's _NET_WM_PID, 0 when unknown
    int layer = 0; // 0 for normal and untyped windows, 1 for docks, menus, dialogs...
    int x = 0, y = 0, width = 0, height = 0;
};

struct ScreenDisplay
{
    uint32_t id = 0; // the monitor's name atom
    int x = 0, y = 0, width = 0, height = 0;
    bool operator== (const ScreenDisplay&) const = default;
};

struct ShareableContent
{
    std::vector<ScreenApplication> applications;
    std::vector<ScreenWindow> windows;
    std::vector<ScreenDisplay> displays;
};

namespace screen_rules {

bool isKnownDaw (const ScreenApplication& app);
bool isNormalWindowOf (const ScreenWindow& w, int pid);
bool hasNormalWindow (const ShareableContent& content, int pid);

// The application whose windows show the session: the own process when it has a normal window,
// else the first known DAW with one (a Pro Tools one first), else the own process when listed.
std::optional<ScreenApplication> chooseHostApplication (const ShareableContent& content, int ownPid);

// The application's main window: its largest normal window (the first of equals in stacking
// order), else its largest window of any kind.
std::optional<ScreenWindow> mainWindow (const ShareableContent& content, int pid);

// The monitors the application's normal windows touch, the one holding its largest window's
// centre first (all monitors when none); entry `cycle` modulo their number.
std::optional<ScreenDisplay> chooseDisplay (const ShareableContent& content, int pid, uint32_t cycle);

} // namespace screen_rules
