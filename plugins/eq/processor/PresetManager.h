// Tovel EQ's presets: the factory list and the user's ".eqpreset" files, one XML file per
// preset in the music folder. Everything here is static and runs on the message thread.
#pragma once

#include "PresetData.h"

#include <juce_audio_processors/juce_audio_processors.h>

class PresetManager
{
public:
    static int getNumFactoryPresets();
    // Callers keep 0 <= index < getNumFactoryPresets().
    static const PresetData& getFactoryPreset (int index);

    // <music folder>/Tovel EQ/Presets; made, and filled once from the old product's folder,
    // when missing.
    static juce::File getUserPresetDirectory();
    // <music folder>/Tovel EXe7/Presets: read, never written.
    static juce::File getLegacyPresetDirectory();

    // Names without the extension, in natural order ignoring case.
    static juce::StringArray getUserPresetNames();
    static bool saveUserPreset (const juce::String& name, juce::AudioProcessorValueTreeState& tree);
    static bool loadUserPreset (const juce::String& name, juce::AudioProcessorValueTreeState& tree);
    static void applyPreset (const PresetData& preset, juce::AudioProcessorValueTreeState& tree);

    static constexpr const char* extension = ".eqpreset";
    // Larger files are not read: a preset of 371 parameters is about 25 kB.
    static constexpr juce::int64 maximumFileBytes = 1 << 20;
};
