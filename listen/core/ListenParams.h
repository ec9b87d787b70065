// The seven host parameters of Tovel Listen: IDs, defaults and the layout.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace Params {

namespace IDs {
inline constexpr const char* quality = "quality";
inline constexpr const char* monitorMode = "monitor_mode";
inline constexpr const char* streamGain = "stream_gain";
inline constexpr const char* targetBuffer = "target_buffer";
inline constexpr const char* localMute = "local_mute";
inline constexpr const char* bypass = "bypass";
inline constexpr const char* theme = "theme";
} // namespace IDs

namespace Defaults {
inline constexpr int quality = 0;
inline constexpr int monitorMode = 0;
inline constexpr float streamGain = 0.0f;
inline constexpr float targetBuffer = 140.0f;
inline constexpr bool localMute = false;
inline constexpr bool bypass = false;
inline constexpr int theme = 1;
} // namespace Defaults

const juce::StringArray& getQualityNames();
const juce::StringArray& getMonitorModeNames();
const juce::StringArray& getAllParamIds();
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

} // namespace Params
