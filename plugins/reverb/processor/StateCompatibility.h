// Rules a restored parameter tree must pass, and the migration of older trees.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace state_compatibility {

// True when the tree may replace the live state of these parameters.
bool isValid (const juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& parameters);

// Brings an older tree to the current form, in place (the handle is shared with the caller).
void migrate (juce::ValueTree tree);

// A whole decimal number with nothing before or after it.
bool parseNumber (const juce::String& text, double& out);

} // namespace state_compatibility
