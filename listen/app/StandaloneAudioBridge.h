#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// What the Listen editor's page may do to the application's audio device. The application
// installs it for as long as it runs; inside a plug-in host nothing is installed and the
// calls below give empty objects or do nothing.
struct StandaloneAudioBridge
{
    std::function<juce::var()> getAudioState;
    std::function<juce::var (juce::var config)> applyAudioConfig;
    std::function<void()> playTestSound;
    std::function<void()> openAudioSettings;
};

namespace tovel {

// Replaces the process-wide bridge; an empty bridge uninstalls it.
void setStandaloneAudioBridge (StandaloneAudioBridge bridge);

// Each copies its callback under the bridge's lock and calls it after releasing the lock,
// so a callback may itself install a bridge.
juce::var getStandaloneAudioState();
juce::var applyStandaloneAudioConfig (const juce::var& config);
void playStandaloneTestSound();
void openStandaloneAudioSettings();

} // namespace tovel
