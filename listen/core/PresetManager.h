// Tovel Listen's presets: five factory presets of the sound parameters, and user presets
// as one XML file each in the user's configuration folder.
#pragma once

#include "PresetFolder.h"

#include <juce_audio_processors/juce_audio_processors.h>

struct PresetData
{
    juce::String name;
    int quality = 0;
    int monitorMode = 0;
    float streamGain = 0.0f;
    float targetBuffer = 140.0f;
    bool localMute = false;
};

class PresetManager
{
public:
    static constexpr juce::int64 maxPresetFileBytes = 1024 * 1024;

    static int getNumFactoryPresets();
    static juce::StringArray getFactoryPresetNames();
    static PresetData getFactoryPreset (int index);
    static void ensureFactoryPresetsBuilt();

    // $XDG_CONFIG_HOME (or ~/.config) / "Tovel Audio/Presets/Tovel Listen", created when missing.
    static juce::File getUserPresetDirectory();
    static juce::StringArray getUserPresetNames();
    static bool saveUserPreset (const juce::String& name, juce::AudioProcessorValueTreeState& state);
    static bool loadUserPreset (const juce::String& name, juce::AudioProcessorValueTreeState& state);
    static bool deleteUserPreset (const juce::String& name);
    static void applyPreset (const PresetData& preset, juce::AudioProcessorValueTreeState& state);

private:
    static tovel::shell::PresetFolder userPresets();
    static juce::File fileFor (const juce::String& name);
};
