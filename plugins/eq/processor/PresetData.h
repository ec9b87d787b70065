// One preset: a name and a value for every sound parameter, in the parameters' own units.
#pragma once

#include "Params.h"

#include <juce_core/juce_core.h>

#include <array>

// Entry i belongs to band i + 1. PresetManager::applyPreset writes every field except name, so
// nothing is optional: a frequency left at its initial 0 is applied as 0 and ends up at the lower
// end of the parameter's range, not at its default.
struct PresetData
{
    template <typename T>
    using PerBand = std::array<T, Params::numBands>;

    juce::String name;
    PerBand<bool> present {};
    PerBand<bool> enabled {};
    PerBand<int> type {};
    PerBand<float> freq {};
    PerBand<float> gain {};
    PerBand<float> q {};
    PerBand<int> slope {};
    PerBand<int> placement {};
    PerBand<bool> solo {};
    PerBand<bool> dynamic {};
    PerBand<bool> dynAuto {};
    PerBand<bool> dynUpward {};
    PerBand<bool> dynExt {};
    PerBand<float> dynRange {};
    PerBand<float> dynThreshold {};
    float inputGainL = 0.0f, inputGainR = 0.0f;
    float outputGainL = 0.0f, outputGainR = 0.0f;
    bool phaseInvert = false;
    int eqMode = 0;
    int characterMode = 0;
    bool globalBypass = false;
    bool autoGain = false;
};
