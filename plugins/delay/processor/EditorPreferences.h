// Keeps the editor's own settings ("ui_" properties, the theme) when another saved
// sound is loaded over the live one.
#pragma once

#include <juce_data_structures/juce_data_structures.h>

// A deep copy of `restored` carrying every "ui_" root property of `live` and the live
// value of the `theme` parameter; an invalid tree when `restored` is invalid.
juce::ValueTree withCurrentEditorPreferences (const juce::ValueTree& restored, const juce::ValueTree& live);
