// The reverb's 18 host parameters and the parsing of typed values.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace Params {

namespace IDs {
inline constexpr const char* CATEGORY = "category";
inline constexpr const char* MODE = "mode";
inline constexpr const char* DECAY = "decay";
inline constexpr const char* PREDELAY = "predelay";
inline constexpr const char* MIX = "mix";
inline constexpr const char* HIGH_FREQ = "high_freq";
inline constexpr const char* HIGH_SHELF = "high_shelf";
inline constexpr const char* BASS_FREQ = "bass_freq";
inline constexpr const char* BASS_MULT = "bass_mult";
inline constexpr const char* SIZE = "size";
inline constexpr const char* ATTACK = "attack";
inline constexpr const char* EARLY_DIFF = "early_diff";
inline constexpr const char* LATE_DIFF = "late_diff";
inline constexpr const char* MOD_RATE = "mod_rate";
inline constexpr const char* MOD_DEPTH = "mod_depth";
inline constexpr const char* LOW_CUT = "low_cut";
inline constexpr const char* HIGH_CUT = "high_cut";
inline constexpr const char* BYPASS = "bypass";
} // namespace IDs

// Host order; the first 17 are the ones a saved tree must carry.
inline constexpr const char* allIds[18] = { IDs::CATEGORY, IDs::MODE, IDs::DECAY, IDs::PREDELAY,
                                            IDs::MIX, IDs::HIGH_FREQ, IDs::HIGH_SHELF, IDs::BASS_FREQ,
                                            IDs::BASS_MULT, IDs::SIZE, IDs::ATTACK, IDs::EARLY_DIFF,
                                            IDs::LATE_DIFF, IDs::MOD_RATE, IDs::MOD_DEPTH, IDs::LOW_CUT,
                                            IDs::HIGH_CUT, IDs::BYPASS };

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// A style picked from a category's menu (two each) to the stored mode choice.
int menuIndexToMode (int category, int menuIndex);

// Text of a continuous value: fixed decimals (general format for 0), a space, the unit.
juce::String formatValue (float value, int decimals, const juce::String& unit);

} // namespace Params
