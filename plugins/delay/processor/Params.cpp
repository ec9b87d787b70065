/*
 * Defines the parameter set, its defaults and the two note tables that the division choices index.
 * Note names and note factors are parallel arrays, so an entry added, removed or moved in one must
 * change in the other, along with the bound in noteFactor().
 */
#include "Params.h"

#include "ParameterLayout.h"
#include "StateValues.h"

namespace Params {

const juce::StringArray& noteValueNames()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const juce::StringArray names { "1/1", "1/2D", "1/2", "1/2T", "1/4D", "1/4", "1/4T",
                                           "1/8D", "1/8", "1/8T", "1/16D", "1/16", "1/16T", "1/32" };
    return names;
}

double noteFactor (int index) noexcept
{
    // A dotted note is 1.5 times its plain value and a triplet two thirds of it. Index 6, "1/4T",
    // gives 2/3 of a quarter note, about 333 ms at 120 BPM.
    static constexpr double factors[14] = { 4.0, 3.0, 2.0, 4.0 / 3.0, 1.5, 1.0, 2.0 / 3.0,
                                            0.75, 0.5, 1.0 / 3.0, 0.375, 0.25, 1.0 / 6.0, 0.125 };
    return index >= 0 && index < 14 ? factors[index] : 1.0;
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    using tovel::params::addBool;
    using tovel::params::addChoice;
    using tovel::params::addFloat;

    // Factory presets store choices as bare indices, so reordering a list changes what they
    // select; this one must also match the table in engineName().
    addChoice (layout, IDs::ENGINE, "Engine", { "Modern", "Tape", "BBD", "Diffused" }, 0);
    addChoice (layout, IDs::SYNC_MODE, "Sync Mode", { "Sync", "BPM", "Free" }, 1);
    addFloat (layout, IDs::MANUAL_BPM, "BPM", 20.0f, 300.0f, 0.1f, 1.0f, 120.0f);
    // Index 5 is "1/4", one quarter note.
    addChoice (layout, IDs::DIVISION, "Note L", noteValueNames(), 5);
    addChoice (layout, IDs::DIVISION_R, "Note R", noteValueNames(), 5);
    addFloat (layout, IDs::TIME_L, "Time L", 1.0f, 2000.0f, 0.1f, 0.35f, 500.0f);
    addFloat (layout, IDs::TIME_R, "Time R", 1.0f, 2000.0f, 0.1f, 0.35f, 500.0f);
    addBool (layout, IDs::TIME_LINK, "Link L/R", true);
    addFloat (layout, IDs::FEEDBACK, "Feedback", 0.0f, 100.0f, 0.1f, 1.0f, 35.0f);
    addChoice (layout, IDs::TOPOLOGY, "Topology", { "Independent", "Ping-Pong", "Cross" }, 0);
    addFloat (layout, IDs::DAMP_LOWCUT, "Low Cut", 20.0f, 1000.0f, 1.0f, 0.971112f, 20.0f);
    addFloat (layout, IDs::DAMP_HIGHCUT, "High Cut", 1000.0f, 20000.0f, 1.0f, 0.92764163f, 14000.0f);
    addFloat (layout, IDs::MIX, "Mix", 0.0f, 100.0f, 0.1f, 1.0f, 30.0f);
    // The defaults here equal the field initialisers of DelayPresetData, which is why the "Default
    // Settings" preset restores them; change both together.
    addFloat (layout, IDs::OUTPUT_GAIN, "Output Gain", -24.0f, 24.0f, 0.1f, 1.0f, 0.0f);
    addBool (layout, IDs::FREEZE, "Freeze", false);
    addBool (layout, IDs::GLOBAL_BYPASS, "Global Bypass", false);
    addBool (layout, IDs::DUCK_ENABLE, "Duck Enable", false);
    addChoice (layout, IDs::DUCK_SOURCE, "Duck Source", { "Internal", "External" }, 0);
    addFloat (layout, IDs::DUCK_THRESHOLD, "Duck Threshold", -60.0f, 0.0f, 0.1f, 1.0f, -24.0f);
    addFloat (layout, IDs::DUCK_AMOUNT, "Duck Amount", 0.0f, 100.0f, 0.1f, 1.0f, 60.0f);
    addFloat (layout, IDs::DUCK_RELEASE, "Duck Release", 50.0f, 2000.0f, 1.0f, 0.35f, 300.0f);
    addFloat (layout, IDs::MOD_RATE, "Mod Rate", 0.1f, 10.0f, 0.01f, 0.4f, 1.0f);
    addFloat (layout, IDs::MOD_DEPTH, "Mod Depth", 0.0f, 100.0f, 0.1f, 1.0f, 0.0f);
    addFloat (layout, IDs::TAPE_DRIVE, "Tape Drive", 0.0f, 100.0f, 0.1f, 1.0f, 30.0f);
    addFloat (layout, IDs::TAPE_WOW, "Tape Wow", 0.0f, 100.0f, 0.1f, 1.0f, 20.0f);
    addFloat (layout, IDs::BBD_WARMTH, "BBD Warmth", 0.0f, 100.0f, 0.1f, 1.0f, 50.0f);
    addFloat (layout, IDs::DIFFUSION_AMOUNT, "Diffusion", 0.0f, 100.0f, 0.1f, 1.0f, 60.0f);
    addChoice (layout, IDs::THEME, "Theme", { "Light", "Dark" }, 0);
    return layout;
}

void replaceNonFiniteValues (juce::ValueTree& state, juce::AudioProcessorValueTreeState& parameters)
{
    // The qualification matters: an unqualified call would find this function itself and recurse
    // without end.
    tovel::replaceNonFiniteValues (state, parameters);
}

} // namespace Params
