// Factory presets (built once per process) and user preset files (.comppreset in the
// user's music folder).
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

struct PresetData
{
    juce::String name;
    int mode = 1;
    float threshold = -18.0f, ratio = 4.0f, attack = 10.0f, release = 150.0f, knee = 6.0f, makeup = 0.0f;
    float mix = 100.0f, outputTrim = 0.0f, headroom = 16.0f;
    bool sidechainEnabled = false;
    float sidechainHp = 60.0f, stereoLink = 100.0f;
    float fetInput = 18.0f;
    int fetRatio = 0;
    float fetAttack = 3.0f, fetRelease = 4.0f, fetOutput = 30.0f;
    float optoPeakReduction = 50.0f, optoGain = 40.0f;
    bool optoIsLimit = false;
    float voxGate = -80.0f, voxComp = 0.0f, voxGain = 0.0f, voxMix = 100.0f;
    bool voxSmooth = false;
};

class PresetManager
{
public:
    static int getNumFactoryPresets();
    static const PresetData& getFactoryPreset (int index);

    static juce::File getUserPresetDirectory();
    static juce::StringArray getUserPresetNames();
    static bool saveUserPreset (const juce::String& name, juce::AudioProcessorValueTreeState& parameters);
    static bool loadUserPreset (const juce::String& name, juce::AudioProcessorValueTreeState& parameters);
    static void applyPreset (const PresetData& preset, juce::AudioProcessorValueTreeState& parameters);

    // The text for a name that cannot be a preset file, or empty when the (trimmed) name is
    // usable: 1 to 60 characters, no path characters, and on Linux no leading "." (a hidden
    // file) and no control characters.
    static juce::String checkUserPresetName (const juce::String& trimmedName);

    static constexpr const char* unusableNameText = "\xe8\xaf\xb7\xe8\xbe\x93\xe5\x85\xa5\xe4\xb8\x8d\xe5\x90\xab\xe8\xb7\xaf\xe5\xbe\x84\xe7\xac\xa6\xe5\x8f\xb7\xe7\x9a\x84\xe9\xa2\x84\xe8\xae\xbe\xe5\x90\x8d\xe7\xa7\xb0";
};
