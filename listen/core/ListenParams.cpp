#include "ListenParams.h"

namespace Params {

const juce::StringArray& getQualityNames()
{
    static const juce::StringArray names { "Opus 192k", "HQ 16-bit PCM", "Lossless 24-bit PCM" };
    return names;
}

const juce::StringArray& getMonitorModeNames()
{
    static const juce::StringArray names { "Stereo", "Mono", "Mid", "Side" };
    return names;
}

const juce::StringArray& getAllParamIds()
{
    static const juce::StringArray ids { IDs::quality, IDs::monitorMode, IDs::streamGain, IDs::targetBuffer,
                                         IDs::localMute, IDs::bypass, IDs::theme };
    return ids;
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    using namespace juce;
    AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<AudioParameterChoice> (ParameterID { IDs::quality, 1 }, "Stream Quality",
                                                        getQualityNames(), Defaults::quality));
    layout.add (std::make_unique<AudioParameterChoice> (ParameterID { IDs::monitorMode, 1 }, "Monitor Mode",
                                                        getMonitorModeNames(), Defaults::monitorMode));
    layout.add (std::make_unique<AudioParameterFloat> (
        ParameterID { IDs::streamGain, 1 }, "Stream Gain", NormalisableRange<float> (-24.0f, 12.0f, 0.1f, 1.0f),
        Defaults::streamGain, AudioParameterFloatAttributes().withLabel ("dB")));
    layout.add (std::make_unique<AudioParameterFloat> (
        ParameterID { IDs::targetBuffer, 1 }, "Target Buffer", NormalisableRange<float> (60.0f, 2000.0f, 10.0f, 1.0f),
        Defaults::targetBuffer, AudioParameterFloatAttributes().withLabel ("ms")));
    layout.add (std::make_unique<AudioParameterBool> (ParameterID { IDs::localMute, 1 }, "Local Mute", Defaults::localMute));
    layout.add (std::make_unique<AudioParameterBool> (ParameterID { IDs::bypass, 1 }, "Bypass", Defaults::bypass));
    layout.add (std::make_unique<AudioParameterChoice> (ParameterID { IDs::theme, 1 }, "UI Theme",
                                                        StringArray { "Light", "Dark" }, Defaults::theme));
    return layout;
}

} // namespace Params
