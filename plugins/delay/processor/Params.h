// The 28 host-automatable parameters of Tovel Delay, in host order.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace Params {

namespace IDs {
inline constexpr const char* ENGINE = "engine";
inline constexpr const char* SYNC_MODE = "sync_mode";
inline constexpr const char* MANUAL_BPM = "manual_bpm";
inline constexpr const char* DIVISION = "division";
inline constexpr const char* DIVISION_R = "division_r";
inline constexpr const char* TIME_L = "time_l";
inline constexpr const char* TIME_R = "time_r";
inline constexpr const char* TIME_LINK = "time_link";
inline constexpr const char* FEEDBACK = "feedback";
inline constexpr const char* TOPOLOGY = "topology";
inline constexpr const char* DAMP_LOWCUT = "damp_lowcut";
inline constexpr const char* DAMP_HIGHCUT = "damp_highcut";
inline constexpr const char* MIX = "mix";
inline constexpr const char* OUTPUT_GAIN = "output_gain";
inline constexpr const char* FREEZE = "freeze";
inline constexpr const char* GLOBAL_BYPASS = "global_bypass";
inline constexpr const char* DUCK_ENABLE = "duck_enable";
inline constexpr const char* DUCK_SOURCE = "duck_source";
inline constexpr const char* DUCK_THRESHOLD = "duck_threshold";
inline constexpr const char* DUCK_AMOUNT = "duck_amount";
inline constexpr const char* DUCK_RELEASE = "duck_release";
inline constexpr const char* MOD_RATE = "mod_rate";
inline constexpr const char* MOD_DEPTH = "mod_depth";
inline constexpr const char* TAPE_DRIVE = "tape_drive";
inline constexpr const char* TAPE_WOW = "tape_wow";
inline constexpr const char* BBD_WARMTH = "bbd_warmth";
inline constexpr const char* DIFFUSION_AMOUNT = "diffusion_amount";
inline constexpr const char* THEME = "theme";
} // namespace IDs

// Note values of `division` and `division_r`, index 0..13.
const juce::StringArray& noteValueNames();

// Length of a note value in quarter notes; an index outside 0..13 gives 1.
double noteFactor (int index) noexcept;

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// A restored tree may carry "nan" or "inf" as a value, which the parameter tree would
// take as is and hand to the audio thread: such values become the parameter's default.
void replaceNonFiniteValues (juce::ValueTree& state, juce::AudioProcessorValueTreeState& parameters);

} // namespace Params
