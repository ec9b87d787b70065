/*
 * Picks another scale for a standalone editor whose window would not fit its screen. decide()
 * waits until the window is on the desktop, then measures once what surrounds the editor, takes
 * the free space from userAreaFor() and lets choose() pick a step. The free space is the display's
 * own area narrowed by the work area read from X11.
 */
#include "StandaloneScreenFit.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace tovel::shell {

namespace {
// The window manager's work area of the current desktop, in screen pixels; none without one.
std::optional<juce::Rectangle<int>> workArea()
{
    // A connection of its own, closed before the values are used; without a reachable X server
    // there is simply no work area.
    Display* x = XOpenDisplay (nullptr);
    if (x == nullptr)
        return std::nullopt;
    auto cardinals = [x] (const char* name) {
        std::vector<long> values;
        // True means the atom is looked up but not created: if nobody has defined the property,
        // the result is None and the list stays empty.
        const Atom atom = XInternAtom (x, name, True);
        if (atom == None)
            return values;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // Xlib hands back 32-bit properties as an array of long, even where long has 64 bits,
        // hence the cast to long below. The 1024 limits the read to that many 32-bit units.
        if (XGetWindowProperty (x, DefaultRootWindow (x), atom, 0, 1024, False, XA_CARDINAL, &type, &format, &count, &after, &data)
                == Success
            && type == XA_CARDINAL && format == 32 && data != nullptr)
            values.assign (reinterpret_cast<long*> (data), reinterpret_cast<long*> (data) + count);
        // Freed outside the check above, since data may also be set when the type or format is not
        // the expected one.
        if (data != nullptr)
            XFree (data);
        return values;
    };
    const auto areas = cardinals ("_NET_WORKAREA");
    const auto current = cardinals ("_NET_CURRENT_DESKTOP");
    XCloseDisplay (x);
    size_t desktop = current.empty() ? 0 : (size_t) current[0];
    if (areas.size() < 4)
        return std::nullopt;
    // Each desktop has four values: x, y, width and height. With 8 values, desktop 1 starts at
    // index 4; desktop 2 would need 12, so the first desktop's area is used instead.
    if (areas.size() < 4 * (desktop + 1))
        desktop = 0;
    const auto* a = areas.data() + 4 * desktop;
    return juce::Rectangle<int> ((int) a[0], (int) a[1], (int) a[2], (int) a[3]);
}
} // namespace

juce::Rectangle<int> userAreaFor (juce::Rectangle<int> bounds)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = displays.getDisplayForRect (bounds);
    if (display == nullptr)
        display = displays.getPrimaryDisplay();
    if (display == nullptr)
        return {};
    // The framework gives the whole monitor on this system; the work area is in screen pixels.
    auto area = display->userArea;
    if (const auto work = workArea())
    {
        // Divides by the display's scale to reach the framework's units: 1920 x 1040 pixels at
        // scale 2 become 960 x 520. An empty intersection, as when the work area lies on another
        // monitor, leaves the display's area as it was.
        const auto scaled = (work->toDouble() / display->scale).getSmallestIntegerContainer();
        if (const auto inside = area.getIntersection (scaled); ! inside.isEmpty())
            area = inside;
    }
    return area;
}

std::optional<double> StandaloneScreenFit::choose (juce::Rectangle<int> current, const SizeAt& sizeAt,
                                                   juce::BorderSize<int> frame, juce::Rectangle<int> area)
{
    // An 800 x 600 editor with 2 pixels of frame left, right and below and 30 above needs 804 x
    // 632; an area of exactly that size still fits.
    auto fits = [&] (juce::Rectangle<int> editor) {
        return editor.getWidth() + frame.getLeftAndRight() <= area.getWidth()
               && editor.getHeight() + frame.getTopAndBottom() <= area.getHeight();
    };
    // An empty area means no display was found, so the size is left alone, as it is when the
    // editor already fits.
    if (area.isEmpty() || fits (current))
        return std::nullopt;
    // Goes from the last step to the first and takes the first that fits, so the steps must be in
    // rising order for this to give the largest.
    for (auto step = std::rbegin (steps); step != std::rend (steps); ++step)
        if (fits (sizeAt (*step)))
            return *step;
    // Nothing fits, so the first step is used even though it overflows the area.
    return steps[0];
}

std::optional<double> StandaloneScreenFit::decide (juce::AudioProcessorEditor& editor, const SizeAt& sizeAt)
{
    if (decided)
        return std::nullopt;
    if (editor.processor.wrapperType != juce::AudioProcessor::wrapperType_Standalone)
    {
        decided = true; // a host sizes its own windows
        return std::nullopt;
    }
    // First inside the window's content alone; decided once that sits in the window.
    auto* window = dynamic_cast<juce::ResizableWindow*> (editor.getTopLevelComponent());
    if (window == nullptr || ! window->isOnDesktop() || window->getContentComponent() == nullptr)
        return std::nullopt;
    // Set before choosing, so "it already fits" is final too and later calls leave the size alone.
    decided = true;

    // What the window adds around the editor: its own border and title bar, what its content
    // shows beside the editor (the muted-input notice), and a frame the window manager draws.
    const auto* content = window->getContentComponent();
    const auto border = window->getContentComponentBorder();
    juce::BorderSize<int> native;
    if (auto* peer = window->getPeer())
        if (const auto frameSize = peer->getFrameSizeIfPresent())
            native = *frameSize;
    // An editor 600 high in content 630 high adds 30 to the top; max() keeps smaller content from
    // shrinking the frame. Which side gets the extra does not matter, as choose() only uses the
    // sums of opposite sides.
    const juce::BorderSize<int> frame (border.getTop() + native.getTop() + std::max (0, content->getHeight() - editor.getHeight()),
                                       border.getLeft() + native.getLeft(), border.getBottom() + native.getBottom(),
                                       border.getRight() + native.getRight() + std::max (0, content->getWidth() - editor.getWidth()));
    const auto area = userAreaFor (window->getScreenBounds());
    step = choose (editor.getLocalBounds(), sizeAt, frame, area);
    if (step)
    {
        // Records the size being left and the size the step leads to; both stay untouched when no
        // step was chosen.
        replaced = editor.getLocalBounds();
        fitted = sizeAt (*step);
    }
    return step;
}

} // namespace tovel::shell
