/*
 * Decides which application and which monitor to capture, working purely on a snapshot of
 * applications, windows and displays. The host application is picked first; its pid then drives
 * the choice of main window and of display. All three choices rest on the same test for a normal
 * window, so changing that test shifts them together. Nothing is kept between calls, and an empty
 * optional means the snapshot offers no candidate.
 */
#include "ScreenContent.h"

#include <algorithm>
#include <cctype>

namespace screen_rules {

namespace {
std::string lower (std::string s)
{
    std::transform (s.begin(), s.end(), s.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return s;
}

bool isProTools (const ScreenApplication& app)
{
    return lower (app.bundleId).rfind ("com.avid.protools", 0) == 0 || lower (app.name).find ("pro tools") != std::string::npos;
}

bool intersects (const ScreenWindow& w, const ScreenDisplay& d)
{
    return w.x < d.x + d.width && d.x < w.x + w.width && w.y < d.y + d.height && d.y < w.y + w.height;
}
} // namespace

bool isKnownDaw (const ScreenApplication& app)
{
    // Prefixes are compared with the start of the lowercased id and names with any part of the
    // lowercased name, so both lists must stay in lower case. An empty id matches no prefix, which
    // leaves the decision to the name.
    static const char* const prefixes[] = { "com.avid.protools", "com.apple.logic10", "com.steinberg.",
                                            "com.cockos.reaper", "com.ableton.live", "com.presonus.studioone",
                                            "com.image-line.flstudio", "com.motu.", "com.bitwig.",
                                            "com.apple.garageband10" };
    static const char* const names[] = { "pro tools", "logic pro", "cubase", "nuendo", "reaper", "ableton live",
                                         "studio one", "fl studio", "digital performer", "bitwig studio",
                                         "garageband" };
    const auto id = lower (app.bundleId), name = lower (app.name);
    for (const char* p : prefixes)
        if (id.rfind (p, 0) == 0)
            return true;
    for (const char* n : names)
        if (name.find (n) != std::string::npos)
            return true;
    return false;
}

bool isNormalWindowOf (const ScreenWindow& w, int pid)
{
    // Both minimums must hold: a 1000 x 100 strip is rejected. The pid > 0 test stops windows of
    // unknown owner (pid 0) from counting as anyone's.
    return pid > 0 && w.pid == pid && w.layer == 0 && w.width >= 200 && w.height >= 120;
}

bool hasNormalWindow (const ShareableContent& content, int pid)
{
    return std::any_of (content.windows.begin(), content.windows.end(),
                        [pid] (const ScreenWindow& w) { return isNormalWindowOf (w, pid); });
}

std::optional<ScreenApplication> chooseHostApplication (const ShareableContent& content, int ownPid)
{
    const auto own = std::find_if (content.applications.begin(), content.applications.end(),
                                   [ownPid] (const ScreenApplication& a) { return a.pid == ownPid; });
    if (own != content.applications.end() && hasNormalWindow (content, ownPid))
        return *own;

    std::optional<ScreenApplication> first;
    for (const auto& app : content.applications)
    {
        if (! isKnownDaw (app) || ! hasNormalWindow (content, app.pid))
            continue;
        // A Pro Tools entry ends the search even if another DAW came earlier; otherwise the first
        // match in list order is kept.
        if (isProTools (app))
            return app;
        if (! first)
            first = app;
    }
    if (first)
        return first;
    if (own != content.applications.end())
        return *own;
    return std::nullopt;
}

namespace {
const ScreenWindow* largestWindow (const ShareableContent& content, int pid, bool normalOnly)
{
    const ScreenWindow* largest = nullptr;
    long long largestArea = 0;
    for (const auto& w : content.windows)
    {
        if (normalOnly ? ! isNormalWindowOf (w, pid) : (pid <= 0 || w.pid != pid))
            continue;
        const long long area = (long long) w.width * w.height;
        // The strict comparison keeps the earlier of two equal windows, and the null test lets a
        // window of zero area still be found.
        if (area > largestArea || largest == nullptr)
        {
            largestArea = area;
            largest = &w;
        }
    }
    return largest;
}
} // namespace

std::optional<ScreenWindow> mainWindow (const ShareableContent& content, int pid)
{
    const auto* w = largestWindow (content, pid, true);
    if (w == nullptr)
        w = largestWindow (content, pid, false);
    return w != nullptr ? std::optional<ScreenWindow> (*w) : std::nullopt;
}

std::optional<ScreenDisplay> chooseDisplay (const ShareableContent& content, int pid, uint32_t cycle)
{
    if (content.displays.empty())
        return std::nullopt;
    // Ordered by window, then by display, without duplicates, so a given snapshot always gives
    // `cycle` the same sequence.
    std::vector<ScreenDisplay> candidates;
    for (const auto& w : content.windows)
    {
        if (! isNormalWindowOf (w, pid))
            continue;
        for (const auto& d : content.displays)
            if (intersects (w, d) && std::find (candidates.begin(), candidates.end(), d) == candidates.end())
                candidates.push_back (d);
    }
    const ScreenWindow* largest = largestWindow (content, pid, true);
    if (largest != nullptr && candidates.size() > 1)
    {
        const int cx = largest->x + largest->width / 2, cy = largest->y + largest->height / 2;
        for (const auto& d : content.displays)
        {
            // The far edges are exclusive: between monitors at x 0 and x 1920, each 1920 wide, a
            // centre at 1920 belongs to the second.
            if (cx >= d.x && cx < d.x + d.width && cy >= d.y && cy < d.y + d.height)
            {
                const auto at = std::find (candidates.begin(), candidates.end(), d);
                // Moves one entry to the front and keeps the order of the rest: A, B, C with the
                // centre on C becomes C, A, B.
                if (at != candidates.end())
                    std::rotate (candidates.begin(), at, at + 1);
                break;
            }
        }
    }
    // The list cannot be empty here, so the modulo is valid: with two monitors, cycle 3 gives the
    // second.
    const auto& list = candidates.empty() ? content.displays : candidates;
    return list[cycle % list.size()];
}

} // namespace screen_rules
