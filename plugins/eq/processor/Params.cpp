/*
 * Defines the equaliser's parameters and keeps older saved states loadable. Band ids are composed
 * from a 1-based number and a suffix, and the same strings serve the layout, the id functions and
 * the state upgrade, so they must agree everywhere. createParameterLayout() registers the
 * parameters in a fixed order, taking band types and frequencies from the default tables.
 * supplyUpgradeDefaults() works on a saved tree and fills in only what it lacks, while
 * markCurrentLinearState() overwrites the linear-phase properties outright.
 */
#include "Params.h"

#include "ParameterLayout.h"

namespace Params {

namespace {
// Builds ids such as "band3_freq" from n = 3 and "_freq".
juce::String bandId (int n, const char* suffix) { return "band" + juce::String (n) + suffix; }
juce::String bandName (int n, const char* word) { return "Band " + juce::String (n) + " " + word; }

// The 0.25 skew gives the low end more travel: the knob's midpoint is 20 + 19980 * 0.5^4, about
// 1269 Hz, rather than about 10 kHz. Values step by 1 Hz.
juce::NormalisableRange<float> frequencyRange() { return { 20.0f, 20000.0f, 1.0f, 0.25f }; }
juce::NormalisableRange<float> gainRange() { return { -24.0f, 24.0f, 0.1f, 1.0f }; }
// A skew of 0.5 puts the midpoint at 0.1 + 39.9 * 0.5^2, about 10.1, leaving finer control over
// low Q values.
juce::NormalisableRange<float> qRange() { return { 0.1f, 40.0f, 0.01f, 0.5f }; }
juce::NormalisableRange<float> dynRangeRange() { return { 0.0f, 24.0f, 0.1f, 1.0f }; }
juce::NormalisableRange<float> dynThresholdRange() { return { -60.0f, 0.0f, 0.1f, 1.0f }; }

using tovel::params::addBool;
using tovel::params::addChoice;
using tovel::params::addFloat;
using tovel::params::Layout;

// Adds the eight basic parameters of band n. Their order within the band is part of the layout
// order, and n counts from 1, hence the `n - 1` into the default tables.
void addCoreBand (Layout& l, int n)
{
    addBool (l, bandId (n, "_enabled"), bandName (n, "Enabled"), false);
    addChoice (l, bandId (n, "_type"), bandName (n, "Type"), getFilterTypeNames(), Defaults::TYPES[n - 1]);
    addFloat (l, bandId (n, "_freq"), bandName (n, "Frequency"), frequencyRange(), Defaults::FREQUENCIES[n - 1]);
    addFloat (l, bandId (n, "_gain"), bandName (n, "Gain"), gainRange(), 0.0f);
    addFloat (l, bandId (n, "_q"), bandName (n, "Q"), qRange(), 1.0f);
    addBool (l, bandId (n, "_solo"), bandName (n, "Solo"), false);
    addChoice (l, bandId (n, "_slope"), bandName (n, "Slope"), getSlopeNames(), 0);
    addChoice (l, bandId (n, "_placement"), bandName (n, "Placement"), getPlacementNames(), 0);
}
} // namespace

namespace IDs {
// These functions spell each suffix a second time, apart from the layout code. Renaming one in a
// single place would make lookups by id miss the parameter.
juce::String bandEnabled (int n) { return bandId (n, "_enabled"); }
juce::String bandType (int n) { return bandId (n, "_type"); }
juce::String bandFreq (int n) { return bandId (n, "_freq"); }
juce::String bandGain (int n) { return bandId (n, "_gain"); }
juce::String bandQ (int n) { return bandId (n, "_q"); }
juce::String bandSolo (int n) { return bandId (n, "_solo"); }
juce::String bandSlope (int n) { return bandId (n, "_slope"); }
juce::String bandPlacement (int n) { return bandId (n, "_placement"); }
juce::String bandPresent (int n) { return bandId (n, "_present"); }
juce::String bandDynamic (int n) { return bandId (n, "_dynamic"); }
juce::String bandDynRange (int n) { return bandId (n, "_dyn_range"); }
juce::String bandDynThreshold (int n) { return bandId (n, "_dyn_threshold"); }
juce::String bandDynAuto (int n) { return bandId (n, "_dyn_auto"); }
juce::String bandDynUpward (int n) { return bandId (n, "_dyn_upward"); }
juce::String bandDynExt (int n) { return bandId (n, "_dyn_ext"); }
} // namespace IDs

namespace Defaults {
// Indices into getFilterTypeNames(): band 1 is a low shelf, band 6 a high shelf and the rest are
// bells.
const int TYPES[numBands] = { 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
// Bands 1 to 6 ascend from 40 Hz to 10 kHz; band 7 starts again at 60 Hz, and the later ones fall
// between and above those.
const float FREQUENCIES[numBands] = { 40, 150, 500, 2000, 5000, 10000, 60, 100, 250, 350, 750, 1200,
                                      1600, 2500, 3200, 4000, 6000, 7500, 8500, 12000, 14000, 16000, 18000, 19000 };
} // namespace Defaults

const juce::StringArray& getFilterTypeNames()
{
    // A choice is identified by its position, and the preset rows use the same numbers, so
    // reordering or inserting names changes what existing indices mean.
    static const juce::StringArray names { "Bell", "Low Shelf", "High Shelf", "Low Cut", "High Cut" };
    return names;
}
const juce::StringArray& getSlopeNames()
{
    static const juce::StringArray names { "12 dB/oct", "24 dB/oct", "36 dB/oct", "48 dB/oct" };
    return names;
}
const juce::StringArray& getPlacementNames()
{
    static const juce::StringArray names { "Stereo", "Left", "Right", "Mid", "Side" };
    return names;
}
const juce::StringArray& getEqModeNames()
{
    static const juce::StringArray names { "Zero Latency", "Linear Phase" };
    return names;
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    // Hosts store automation by index: this order is part of the saved-session format.
    Layout l;
    // With eight parameters each, bands 1 to 6 take indices 0 to 47 and the left input gain lands
    // on 48. The remaining bands therefore follow the global parameters instead of extending this
    // loop.
    for (int n = 1; n <= 6; ++n)
        addCoreBand (l, n);
    addFloat (l, IDs::inputGainL, "Input Gain L", gainRange(), 0.0f);
    addFloat (l, IDs::inputGainR, "Input Gain R", gainRange(), 0.0f);
    addFloat (l, IDs::outputGainL, "Output Gain L", gainRange(), 0.0f);
    addFloat (l, IDs::outputGainR, "Output Gain R", gainRange(), 0.0f);
    addBool (l, IDs::phaseInvert, "Phase Invert", false);
    addChoice (l, IDs::eqMode, "Linear Phase", getEqModeNames(), 0);
    addChoice (l, IDs::theme, "UI Theme", { "Light", "Dark" }, 0);
    // Default index 1 selects "24 dB", which matches the ±24 dB span of the gain parameters.
    addChoice (l, IDs::gainRange, "Gain Range", { "12 dB", "24 dB" }, 1);
    addBool (l, IDs::globalBypass, "Global Bypass", false);
    addBool (l, IDs::autoGain, "Auto Gain", false);
    for (int n = 7; n <= numBands; ++n)
        addCoreBand (l, n);
    // Each later group loops over all bands by itself; folding these into addCoreBand() would move
    // every index after the first band.
    for (int n = 1; n <= numBands; ++n)
        addBool (l, bandId (n, "_present"), bandName (n, "Present"), false);
    addChoice (l, IDs::characterMode, "Character", { "Clean", "Tube", "Discrete" }, 0);
    for (int n = 1; n <= numBands; ++n)
    {
        addBool (l, bandId (n, "_dynamic"), bandName (n, "Dynamic"), false);
        addFloat (l, bandId (n, "_dyn_range"), bandName (n, "Dynamic Range"), dynRangeRange(), 6.0f);
        addFloat (l, bandId (n, "_dyn_threshold"), bandName (n, "Dynamic Threshold"), dynThresholdRange(), -24.0f);
    }
    for (int n = 1; n <= numBands; ++n)
        addBool (l, bandId (n, "_dyn_auto"), bandName (n, "Auto Threshold"), true);
    for (int n = 1; n <= numBands; ++n)
        addBool (l, bandId (n, "_dyn_upward"), bandName (n, "Upward Compression"), false);
    for (int n = 1; n <= numBands; ++n)
        addBool (l, bandId (n, "_dyn_ext"), bandName (n, "External Sidechain"), false);
    return l;
}

// Fills gaps in a saved tree and leaves existing values alone, so running it twice gives the same
// result as once. The null undo manager keeps these additions out of the undo history.
void supplyUpgradeDefaults (juce::ValueTree& state)
{
    if (! state.hasProperty (StateProps::linearPhaseQuality))
        state.setProperty (StateProps::linearPhaseQuality, 0, nullptr);
    // The mask is written only together with a missing version, so a state that already carries a
    // version keeps its own mask.
    if (! state.hasProperty (StateProps::linearPhaseVersion))
    {
        // Older states ran every band the old way in linear-phase mode.
        state.setProperty (StateProps::linearPhaseVersion, 1, nullptr);
        // Sets the low 24 bits, one for each band in the default tables.
        state.setProperty (StateProps::linearPhaseLegacyMask, 0xFFFFFF, nullptr);
    }

    const juce::Identifier paramTag { "PARAM" }, idAttr { "id" }, valueAttr { "value" };
    // Looks for a child with this id and adds a PARAM child only if there is none, so a stored
    // value, even 0, is kept.
    auto addMissing = [&] (const juce::String& id, float value) {
        if (state.getChildWithProperty (idAttr, id).isValid())
            return;
        juce::ValueTree child (paramTag);
        child.setProperty (idAttr, id, nullptr);
        child.setProperty (valueAttr, value, nullptr);
        state.appendChild (child, nullptr);
    };
    addMissing (IDs::characterMode, 0.0f);
    for (int n = 1; n <= numBands; ++n)
    {
        addMissing (IDs::bandDynamic (n), 0.0f);
        addMissing (IDs::bandDynRange (n), 6.0f);
        addMissing (IDs::bandDynThreshold (n), -24.0f);
        // Off, unlike a fresh band: states from before dynamics never had it on.
        addMissing (IDs::bandDynAuto (n), 0.0f);
        addMissing (IDs::bandDynUpward (n), 0.0f);
        addMissing (IDs::bandDynExt (n), 0.0f);
    }
}

// Clears the legacy mask, in contrast to the upgrade path, which sets it for all bands. Version
// and quality get the same values in both. Changes go through `undo`, so with a manager they can
// be undone, and null skips that.
void markCurrentLinearState (juce::ValueTree& state, juce::UndoManager* undo)
{
    state.setProperty (StateProps::linearPhaseVersion, 1, undo);
    state.setProperty (StateProps::linearPhaseLegacyMask, 0, undo);
    state.setProperty (StateProps::linearPhaseQuality, 0, undo);
}

} // namespace Params
