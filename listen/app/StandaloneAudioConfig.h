#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>

// The application's audio device as the editor's page sees it, and the page's changes to
// it. The application never records from its main device (talkback capture opens its own),
// so every change also drops any input the set-up had.
namespace standalone_audio {

bool setupUsesInput (const juce::AudioDeviceManager::AudioDeviceSetup& setup);
void clearInput (juce::AudioDeviceManager::AudioDeviceSetup& setup);

// The audio-state object: device type, devices, rate, buffer size, channels.
juce::var buildState (juce::AudioDeviceManager& manager, bool muteInput);

struct Holder
{
    juce::AudioDeviceManager& manager;
    std::function<void (bool)> setMuteInput;
    std::function<bool()> getMuteInput;
    std::function<void()> saveDeviceState;
};

// Applies "outputDeviceName", "sampleRate", "bufferSize" and "outputPairIndex" from the
// page; returns the state afterwards with "error" from the device manager.
juce::var applyConfig (Holder& holder, const juce::var& config);

} // namespace standalone_audio
