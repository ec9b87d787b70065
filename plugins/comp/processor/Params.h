// The 48 host parameters of Tovel Comp, their choice lists and the legacy-state rules.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace Params {
// The host lists the parameters in the order this layout adds them.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

const juce::StringArray& getModeNames();
const juce::StringArray& getFetRatioNames();

// The 34 parameters the page shows and may set, in the page's order.
const juce::StringArray& getEditableIds();

// Fills the per-engine parameters an older tree lacks from their shared sources, in place.
juce::ValueTree migrateLegacyState (juce::ValueTree state);

// A stored value that is not a finite number ("nan", "inf") would pass the range clamp
// unchanged and reach an engine: such a value becomes the parameter's default.
void replaceNonFiniteValues (juce::ValueTree& state, juce::AudioProcessorValueTreeState& parameters);
} // namespace Params
