// The Tovel Delay plug-in object: buses, parameters, the four engines, ducking,
// meters, saved state and the A/B comparison.
#pragma once

#include "TovelProcessorBase.h"

#include "DelayProcessor.h"
#include "Params.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

class TovelDelayAudioProcessor : public tovel::ProcessorBase
{
public:
    TovelDelayAudioProcessor();
    ~TovelDelayAudioProcessor() override;

    const juce::String getName() const override { return "Tovel Delay"; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    using AudioProcessor::processBlock;
    using AudioProcessor::processBlockBypassed;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override { return 10.0; }
    juce::AudioProcessorEditor* createEditor() override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Pushes every parameter's current value to the host, without change gestures.
    void notifyHostAllParameters();

    // A/B comparison. activeSlot: 0 none chosen yet, 1 A active, 2 B active.
    void copyActiveSnapshotToOther();
    void clickA();
    void clickB();

    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState parameters;
    dsp::DelayProcessor delayProcessor;

    double sampleRate = 48000.0;
    float duckAttackCoeff = 0.0f;
    float duckReleaseCoeff = 0.0f;
    float duckFallCoeff = 0.0f;
    float duckEnvelope = 0.0f; // detector, power
    float duckGainReduction = 0.0f; // dB, >= 0
    float duckGainReductionPeak = 0.0f;

    // Written once per block by the audio thread, read by the editor's timer.
    std::atomic<float> duckGainReductionMeter { 0.0f };
    std::atomic<float> outputLevelL { -100.0f }, outputLevelR { -100.0f };
    std::atomic<float> wetLevelL { -100.0f }, wetLevelR { -100.0f };

    float smoothedDelayL = 24000.0f, smoothedDelayR = 24000.0f;
    float delaySmoothingCoeff = 0.999f;
    bool delaySmoothingPrimed = false;
    // Dry, wet and output gains of the last block: a change glides over the next block
    // instead of stepping at its start (a click, or zipper noise under automation).
    float lastDryGain = 1.0f, lastWetGain = 0.0f, lastOutputGain = 1.0f;
    bool outputGainsPrimed = false;
    std::atomic<double> hostBpm { 120.0 };
    float lfoPhase = 0.0f; // cycles, 0 .. < 1

    int activeSlot = 0;
    juce::ValueTree baselineState;
    juce::ValueTree snapshotA, snapshotB;

private:
    void resetProcessingState();
    void loadSlot (const juce::ValueTree& source);

    // The parameter set never changes, so the value pointers are looked up once.
    struct RawParams
    {
        std::atomic<float>*engine = nullptr, *syncMode = nullptr, *manualBpm = nullptr;
        std::atomic<float>*division = nullptr, *divisionR = nullptr, *timeL = nullptr, *timeR = nullptr;
        std::atomic<float>*timeLink = nullptr, *feedback = nullptr, *topology = nullptr;
        std::atomic<float>*lowCut = nullptr, *highCut = nullptr, *mix = nullptr, *outputGain = nullptr;
        std::atomic<float>*freeze = nullptr, *globalBypass = nullptr;
        std::atomic<float>*duckEnable = nullptr, *duckSource = nullptr, *duckThreshold = nullptr;
        std::atomic<float>*duckAmount = nullptr, *duckRelease = nullptr;
        std::atomic<float>*modRate = nullptr, *modDepth = nullptr;
        std::atomic<float>*tapeDrive = nullptr, *tapeWow = nullptr, *bbdWarmth = nullptr, *diffusion = nullptr;
    } raw;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TovelDelayAudioProcessor)
};
