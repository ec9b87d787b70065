/*
 * Merges two state trees by writing the live editor properties into a deep copy, so neither
 * argument is modified.
 */
#include "EditorPreferences.h"

juce::ValueTree withCurrentEditorPreferences (const juce::ValueTree& restored, const juce::ValueTree& live)
{
    if (! restored.isValid())
        return {};

    auto copy = restored.createCopy();
    for (int i = 0; i < live.getNumProperties(); ++i)
    {
        const auto name = live.getPropertyName (i);
        if (name.toString().startsWith ("ui_"))
            copy.setProperty (name, live.getProperty (name), nullptr);
    }

    const auto liveTheme = live.getChildWithProperty ("id", "theme");
    if (liveTheme.isValid() && liveTheme.hasProperty ("value"))
    {
        // A restored tree with no theme child stays without one: the live value is skipped and no
        // node is added.
        auto theme = copy.getChildWithProperty ("id", "theme");
        if (theme.isValid())
            theme.setProperty ("value", liveTheme.getProperty ("value"), nullptr);
    }
    return copy;
}
