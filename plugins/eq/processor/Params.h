// Tovel EQ parameter set: IDs, ranges, defaults and the order the host sees.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace Params {

namespace IDs {
juce::String bandEnabled (int n);
juce::String bandType (int n);
juce::String bandFreq (int n);
juce::String bandGain (int n);
juce::String bandQ (int n);
juce::String bandSolo (int n);
juce::String bandSlope (int n);
juce::String bandPlacement (int n);
juce::String bandPresent (int n);
juce::String bandDynamic (int n);
juce::String bandDynRange (int n);
juce::String bandDynThreshold (int n);
juce::String bandDynAuto (int n);
juce::String bandDynUpward (int n);
juce::String bandDynExt (int n);

inline constexpr const char* inputGainL = "input_gain_l";
inline constexpr const char* inputGainR = "input_gain_r";
inline constexpr const char* outputGainL = "output_gain_l";
inline constexpr const char* outputGainR = "output_gain_r";
inline constexpr const char* phaseInvert = "phase_invert";
inline constexpr const char* eqMode = "eq_mode";
inline constexpr const char* theme = "theme";
inline constexpr const char* gainRange = "gain_range";
inline constexpr const char* globalBypass = "global_bypass";
inline constexpr const char* autoGain = "auto_gain";
inline constexpr const char* characterMode = "character_mode";
} // namespace IDs

inline constexpr int numBands = 24;
inline constexpr int numParameters = 371;

namespace Defaults {
extern const int TYPES[numBands];
extern const float FREQUENCIES[numBands];
} // namespace Defaults

const juce::StringArray& getFilterTypeNames();
const juce::StringArray& getSlopeNames();
const juce::StringArray& getPlacementNames();
const juce::StringArray& getEqModeNames();

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// Root properties of the saved state.
namespace StateProps {
inline const juce::Identifier linearPhaseVersion { "linearPhaseVersion" };
inline const juce::Identifier linearPhaseLegacyMask { "linearPhaseLegacyMask" };
inline const juce::Identifier linearPhaseQuality { "linearPhaseQuality" };
inline const juce::Identifier schemaVersion { "schemaVersion" };
} // namespace StateProps

// Adds what a state written by an older version lacks; never changes what it has.
void supplyUpgradeDefaults (juce::ValueTree& state);

// Marks a state as written by this version: no legacy linear-phase bands, quality 0.
void markCurrentLinearState (juce::ValueTree& state, juce::UndoManager* undo);

} // namespace Params
