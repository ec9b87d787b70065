// Factory presets, and the user's own presets as ".tovelreverb" files.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>
#include <vector>

struct ReverbPreset
{
    juce::String name;
    juce::String description;
    juce::String family;
    // Parameter ID to plain value, in parameter order.
    std::vector<std::pair<juce::String, float>> values;

    // The value of one ID, or `otherwise` when the record has none.
    float get (const juce::String& id, float otherwise = 0.0f) const;
};

namespace PresetManager {

inline constexpr const char* fileExtension = ".tovelreverb";
// Larger files are not presets: the listing skips them without reading them.
inline constexpr juce::int64 maximumFileBytes = 256 * 1024;

const std::vector<ReverbPreset>& getFactoryPresetsInternal();

// $XDG_CONFIG_HOME (or ~/.config) / Tovel Audio / Tovel Reverb / Presets; not created here.
juce::File getUserPresetDirectory();

// Writes a new file (never overwrites one); the full path, or empty on any failure.
juce::String saveUserPreset (const juce::String& name, juce::AudioProcessorValueTreeState& parameters,
                             const juce::File& folder);

struct UserPreset
{
    juce::File file;
    ReverbPreset preset;
};

// Every readable preset file of the folder in natural name order; damaged ones are skipped.
std::vector<UserPreset> listUserPresets (const juce::File& folder);

// Reads one file: false when it is not a usable preset. Out-of-range values are clamped.
bool readUserPreset (const juce::File& file, ReverbPreset& out);

// Sets every value the preset carries, as one host gesture per parameter.
void applyPreset (const ReverbPreset& preset, juce::AudioProcessorValueTreeState& parameters);

} // namespace PresetManager
