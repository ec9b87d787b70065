#include "Params.h"

#include "StateValues.h"

namespace Params {

const juce::StringArray& noteValueNames()
{
    static const juce::StringArray names { "1/1", "1/2D", "1/2", "1/2T", "1/4D", "1/4", "1/4T",
                                           "1/8D", "1/8", "1/8T", "1/16D", "1/16", "1/16T", "1/32" };
    return names;
}

double noteFactor (int index) noexcept
{
    static constexpr double factors[14] = { 4.0, 3.0, 2.0, 4.0 / 3.0, 1.5, 1.0, 2.0 / 3.0,
                                            0.75, 0.5, 1.0 / 3.0, 0.375, 0.25, 1.0 / 6.0, 0.125 };
    return index >= 0 && index < 14 ? factors[index] : 1.0;
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    using juce::ParameterID;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    auto addFloat = [&layout] (const char* id, const char* name, float start, float end,
                               float step, float skew, float def) {
        layout.add (std::make_unique<juce::AudioParameterFloat> (ParameterID { id, 0 }, name,
                                                                 juce::NormalisableRange<float> (start, end, step, skew), def));
    };
    auto addChoice = [&layout] (const char* id, const char* name, const juce::StringArray& choices, int def) {
        layout.add (std::make_unique<juce::AudioParameterChoice> (ParameterID { id, 0 }, name, choices, def));
    };
    auto addBool = [&layout] (const char* id, const char* name, bool def) {
        layout.add (std::make_unique<juce::AudioParameterBool> (ParameterID { id, 0 }, name, def));
    };

    addChoice (IDs::ENGINE, "Engine", { "Modern", "Tape", "BBD", "Diffused" }, 0);
    addChoice (IDs::SYNC_MODE, "Sync Mode", { "Sync", "BPM", "Free" }, 1);
    addFloat (IDs::MANUAL_BPM, "BPM", 20.0f, 300.0f, 0.1f, 1.0f, 120.0f);
    addChoice (IDs::DIVISION, "Note L", noteValueNames(), 5);
    addChoice (IDs::DIVISION_R, "Note R", noteValueNames(), 5);
    addFloat (IDs::TIME_L, "Time L", 1.0f, 2000.0f, 0.1f, 0.35f, 500.0f);
    addFloat (IDs::TIME_R, "Time R", 1.0f, 2000.0f, 0.1f, 0.35f, 500.0f);
    addBool (IDs::TIME_LINK, "Link L/R", true);
    addFloat (IDs::FEEDBACK, "Feedback", 0.0f, 100.0f, 0.1f, 1.0f, 35.0f);
    addChoice (IDs::TOPOLOGY, "Topology", { "Independent", "Ping-Pong", "Cross" }, 0);
    addFloat (IDs::DAMP_LOWCUT, "Low Cut", 20.0f, 1000.0f, 1.0f, 0.971112f, 20.0f);
    addFloat (IDs::DAMP_HIGHCUT, "High Cut", 1000.0f, 20000.0f, 1.0f, 0.92764163f, 14000.0f);
    addFloat (IDs::MIX, "Mix", 0.0f, 100.0f, 0.1f, 1.0f, 30.0f);
    addFloat (IDs::OUTPUT_GAIN, "Output Gain", -24.0f, 24.0f, 0.1f, 1.0f, 0.0f);
    addBool (IDs::FREEZE, "Freeze", false);
    addBool (IDs::GLOBAL_BYPASS, "Global Bypass", false);
    addBool (IDs::DUCK_ENABLE, "Duck Enable", false);
    addChoice (IDs::DUCK_SOURCE, "Duck Source", { "Internal", "External" }, 0);
    addFloat (IDs::DUCK_THRESHOLD, "Duck Threshold", -60.0f, 0.0f, 0.1f, 1.0f, -24.0f);
    addFloat (IDs::DUCK_AMOUNT, "Duck Amount", 0.0f, 100.0f, 0.1f, 1.0f, 60.0f);
    addFloat (IDs::DUCK_RELEASE, "Duck Release", 50.0f, 2000.0f, 1.0f, 0.35f, 300.0f);
    addFloat (IDs::MOD_RATE, "Mod Rate", 0.1f, 10.0f, 0.01f, 0.4f, 1.0f);
    addFloat (IDs::MOD_DEPTH, "Mod Depth", 0.0f, 100.0f, 0.1f, 1.0f, 0.0f);
    addFloat (IDs::TAPE_DRIVE, "Tape Drive", 0.0f, 100.0f, 0.1f, 1.0f, 30.0f);
    addFloat (IDs::TAPE_WOW, "Tape Wow", 0.0f, 100.0f, 0.1f, 1.0f, 20.0f);
    addFloat (IDs::BBD_WARMTH, "BBD Warmth", 0.0f, 100.0f, 0.1f, 1.0f, 50.0f);
    addFloat (IDs::DIFFUSION_AMOUNT, "Diffusion", 0.0f, 100.0f, 0.1f, 1.0f, 60.0f);
    addChoice (IDs::THEME, "Theme", { "Light", "Dark" }, 0);
    return layout;
}

void replaceNonFiniteValues (juce::ValueTree& state, juce::AudioProcessorValueTreeState& parameters)
{
    tovel::replaceNonFiniteValues (state, parameters);
}

} // namespace Params
