// Loads a built plug-in (VST3 bundle or LV2 bundle folder) into this process with
// JUCE's hosting classes and drives it block by block, headless.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>

namespace tovel_test {

enum class PluginFormat
{
    vst3,
    lv2
};

// Buses a plug-in marks optional (off by default, a side chain say): enabled and connected,
// or left off so that their ports stay unconnected, as hosts may leave them.
enum class OptionalBuses
{
    connected,
    unconnected
};

class PluginTestHost
{
public:
    PluginTestHost();
    ~PluginTestHost();

    // Path: the .vst3 bundle, or the .lv2 bundle folder. For LV2 the plug-in is
    // found by its URI after the bundle's parent folder is searched.
    // Returns null and sets error when the plug-in cannot be loaded.
    std::unique_ptr<juce::AudioPluginInstance> load (PluginFormat format,
                                                     const juce::String& path,
                                                     double sampleRate,
                                                     int blockSize,
                                                     juce::String& error,
                                                     const juce::String& lv2Uri = {},
                                                     OptionalBuses optional = OptionalBuses::connected);

    // Parameters by ID (VST3 and LV2 order them differently: never by index).
    static juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance&, const juce::String& idOrName);

    // Runs the buffer through the plug-in in blocks of at most blockSize frames.
    static void process (juce::AudioPluginInstance&, juce::AudioBuffer<float>&, int blockSize);

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
    juce::AudioPluginFormatManager formats;
};

} // namespace tovel_test
