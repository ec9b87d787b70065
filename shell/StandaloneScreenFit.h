#pragma once

// A Standalone opens within its display: when the window around the editor at its stored or
// default size would not fit the display's user area, the editor opens at the largest of its
// scale steps that fits. That size belongs to the window alone: a resize to it is not the
// user's choice, so nothing stores it. A panel that changes the editor's height keeps the step;
// a scale or size the user chooses ends the fit.

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <iterator>
#include <optional>

namespace tovel::shell {

class StandaloneScreenFit
{
public:
    // The steps every effect editor offers in its settings.
    static constexpr double steps[] = { 0.85, 1.0, 1.15, 1.25, 1.5 };
    // The editor's size at a scale.
    using SizeAt = std::function<juce::Rectangle<int> (double scale)>;

    // Decided once, the first time the editor sits in the Standalone's window (before that
    // window is shown): the step to open at, or nothing when the window fits or in a host.
    // Call it from the editor's parentHierarchyChanged.
    std::optional<double> decide (juce::AudioProcessorEditor& editor, const SizeAt& sizeAt);

    // Whether the window was fitted and no size of the user's has replaced the fit since.
    bool active() const { return step.has_value(); }
    // Whether the editor has the fitted size (then a resize to it is not the user's).
    bool holds (int width, int height) const
    {
        return fitted.has_value() && fitted->getWidth() == width && fitted->getHeight() == height;
    }
    // The size the settings asked for, which the fitted one stands in for.
    std::optional<juce::Rectangle<int>> replacedSize() const { return replaced; }
    std::optional<juce::Rectangle<int>> fittedSize() const { return fitted; }

    // The editor's size at scale 1 changed (a panel shown or hidden) while fitted: the window
    // stays at its fitted step, standing in for `asked`. Nothing when not fitted.
    std::optional<juce::Rectangle<int>> follow (const SizeAt& sizeAt, juce::Rectangle<int> asked)
    {
        if (! step)
            return std::nullopt;
        fitted = sizeAt (*step);
        replaced = asked;
        return fitted;
    }
    // The user chose a size: the window has it from now on, fitted or not.
    void release()
    {
        step.reset();
        fitted.reset();
        replaced.reset();
    }

    // The largest step whose editor, with the window's frame around it, fits the area; the
    // smallest when none does. Nothing when the current size fits.
    static std::optional<double> choose (juce::Rectangle<int> current, const SizeAt& sizeAt, juce::BorderSize<int> frame,
                                         juce::Rectangle<int> area);

private:
    bool decided = false;
    std::optional<double> step;
    std::optional<juce::Rectangle<int>> fitted, replaced;
};

// The user area of the display that holds most of `bounds`: within that monitor, the window
// manager's work area where one is set, else the whole monitor.
juce::Rectangle<int> userAreaFor (juce::Rectangle<int> bounds);

} // namespace tovel::shell
