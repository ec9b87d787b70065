// Tovel Cue's audio processor: parameters and state, the count plan and tempo-link
// handoffs to the engine (the audio thread never waits), and the 250 ms link poll.
#pragma once

#include "TovelProcessorBase.h"

#include "BpmLink.h"
#include "Engine.h"
#include "Score.h"
#include "Settings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace cue {

// The metres offered under MIDI clock, in choice order.
inline constexpr std::array<Meter, 12> signatures { { { 4, 4 }, { 3, 4 }, { 2, 4 }, { 6, 8 }, { 5, 4 }, { 7, 8 }, { 9, 8 }, { 12, 8 }, { 3, 8 }, { 5, 8 }, { 2, 2 }, { 7, 4 } } };

// Decodes plan JSON into score (zeroed first); false leaves the caller's plan in force.
bool decodePlan (const juce::var& v, Score& score);

// Tempo and metre changes of a standard MIDI file as alert regions in plan JSON, or a
// text with the reason it was refused.
juce::var readChanges (juce::InputStream& stream);

// Pan texts: "C", "L30", "R30" and back.
juce::String panText (float value);
float panValue (const juce::String& text);

// "Strict number": digits, sign, point and exponent only, read whole, finite.
bool strictNumber (const juce::String& text, double& value);

} // namespace cue

class CueProcessor : public tovel::ProcessorBase, private juce::Timer
{
public:
    static inline const juce::Identifier treeType { "TovelCue" };
    static inline const juce::Identifier versionKey { "schema" };
    static constexpr int schemaVersion = 6;
    static constexpr int parameterCount = 55;

    CueProcessor();
    ~CueProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout parameters();
    cue::Settings settings() const;

    bool isBusesLayoutSupported (const BusesLayout&) const override;
    void prepareToPlay (double sampleRate, int blockSize) override;
    void releaseResources() override;
    void reset() override;
    using AudioProcessor::processBlock;
    using AudioProcessor::processBlockBypassed;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    juce::AudioProcessorEditor* createEditor() override;
    const juce::String getName() const override { return "Tovel Cue"; }
    bool acceptsMidi() const override { return true; }
    double getTailLengthSeconds() const override { return 0; }

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // Count plan.
    bool setPlan (const juce::var& v);
    void commitPlan (const cue::Score& score, const juce::var& v);
    juce::var plan() const;
    int getPlanGeneration() const { return planGeneration.load(); }

    // One-bar count request from the editor: +1 arms, -1 cancels.
    void requestCount (int direction) { countRequest.store (direction > 0 ? 1 : -1); }

    // Tempo-link poll, run by the timer every 250 ms.
    void refreshBpmLinkNow();
    juce::String bpmLinkLabel() const;
    bool isBpmLinkConnected() const { return bpmLinkConnected.load(); }
    float getBpmLinkBpm() const { return bpmLinkBpm.load(); }

    juce::AudioProcessorValueTreeState& state() { return apvts; }

    // Display state for the editor.
    std::atomic<int32_t> counting { 0 }, bar { 1 }, beat { 1 }, beats { 4 }, unit { 4 };
    std::atomic<float> bpm { 120.0f };
    std::atomic<bool> playing { false }, valid { false }, hostPlaying { false };

private:
    void timerCallback() override { refreshBpmLinkNow(); }
    void resetRoutine();
    void monoCopy (juce::AudioBuffer<float>&) const;
    cue::Position transport() const;
    void takePlan();

    juce::AudioProcessorValueTreeState apvts;
    struct Raw
    {
        std::atomic<float>* click;
        std::atomic<float>* clickDb;
        std::atomic<float>* tone;
        std::atomic<float>* normalLevel;
        std::atomic<float>* subLevel;
        std::atomic<float>* division;
        std::atomic<float>* voice;
        std::atomic<float>* voiceDb;
        std::atomic<float>* speaker;
        std::atomic<float>* every;
        std::atomic<float>* cycle;
        std::atomic<float>* origin;
        std::atomic<float>* clickPan;
        std::atomic<float>* voicePan;
        std::atomic<float>* sync;
        std::atomic<float>* signature;
        std::atomic<float>* lead;
        std::atomic<float>* skipOffline;
        std::atomic<float>* alerts;
        std::atomic<float>* clickLow;
        std::atomic<float>* clickHigh;
        std::atomic<float>* voiceLow;
        std::atomic<float>* voiceHigh;
        std::array<std::atomic<float>*, 32> beat;
    } raw {};

    std::unique_ptr<cue::Engine> engine;
    bool prepared = false;
    std::atomic<int32_t> countRequest { 0 };
    std::atomic<int32_t> planGeneration { 1 };

    mutable std::mutex planMutex;
    std::string planText { "[]" };
    std::atomic<int32_t> planVersion { 0 };
    std::atomic<int64_t> planCount { 0 };
    std::array<std::atomic<uint64_t>, 128> planWords {};
    int32_t appliedPlanVersion = 0;
    cue::Score pendingScore;

    // The link payload reaches the audio thread through a triple buffer: the reader always takes
    // the newest whole payload without waiting, and no rate of polls can keep one from it (a
    // try-lock handover could miss every block while a poll held the lock).
    static constexpr int linkNewsBit = 4;
    std::mutex bpmLinkWriterMutex; // writers only; the audio thread never takes it
    std::array<std::unique_ptr<tovel::BpmLinkPayload>, 3> bpmLinkBuffers;
    int bpmLinkBack = 0; // writers' buffer
    int bpmLinkFront = 1; // audio thread's buffer
    std::atomic<int> bpmLinkMiddle { 2 }; // the one handed over, plus linkNewsBit when it is new
    std::atomic<bool> bpmLinkConnected { false };
    std::atomic<float> bpmLinkBpm { 120.0f };
    uint64_t bpmLinkSequence = 0;
    mutable std::mutex labelMutex;
    juce::String bpmLinkLabelText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CueProcessor)
};
