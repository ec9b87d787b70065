// Factory presets (built once, shared by every instance in the process) and
// user presets stored as ".delaypreset" XML files in the user's music folder.
#pragma once

#include "PresetFolder.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>

struct DelayPresetData
{
    juce::String name;
    juce::String category; // choice name of `engine`

    int32_t engine = 0;
    int32_t sync_mode = 1;
    float manual_bpm = 120.0f;
    int32_t division = 5;
    int32_t division_r = 5;
    float time_l = 500.0f;
    float time_r = 500.0f;
    bool time_link = true;
    float feedback = 35.0f;
    int32_t topology = 0;
    float damp_lowcut = 20.0f;
    float damp_highcut = 14000.0f;
    float mix = 30.0f;
    float output_gain = 0.0f;
    bool freeze = false;
    bool duck_enable = false;
    int32_t duck_source = 0;
    float duck_threshold = -24.0f;
    float duck_amount = 60.0f;
    float duck_release = 300.0f;
    float mod_rate = 1.0f;
    float mod_depth = 0.0f;
    float tape_drive = 30.0f;
    float tape_wow = 20.0f;
    float bbd_warmth = 50.0f;
    float diffusion_amount = 60.0f;
};

class PresetManager
{
public:
    static int getNumFactoryPresets();
    // 0 <= index < getNumFactoryPresets(); the editor checks the index first.
    static const DelayPresetData& getFactoryPreset (int index);

    // Sets the 26 values in record order with host notification; never touches
    // `global_bypass` or `theme`.
    static void applyPreset (const DelayPresetData& preset, juce::AudioProcessorValueTreeState& parameters);

    // "Tovel Audio/Tovel Delay/Presets" in the user's configuration folder, created when missing.
    static juce::File getUserPresetDirectory();
    // In natural order, case ignored ("Echo 2" before "echo 10").
    static juce::StringArray getUserPresetNames();
    static bool saveUserPreset (const juce::String& name, juce::AudioProcessorValueTreeState& parameters);
    static bool loadUserPreset (const juce::String& name, juce::AudioProcessorValueTreeState& parameters);

    // The (name, value) pairs of a record in the order they are applied.
    static std::vector<std::pair<const char*, float>> valuesOf (const DelayPresetData& preset);

private:
    static tovel::shell::PresetFolder userPresets();
};
