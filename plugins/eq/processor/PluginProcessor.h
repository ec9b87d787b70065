// Tovel EQ's host-facing processor: buses, parameters, state and A/B slots. It reads
// parameters and forwards the audio to EqProcessor.
#pragma once

#include "TovelProcessorBase.h"

#include "Params.h"
#include "dsp/EqProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// Tree listener callbacks and setters update the linear-phase members, processBlock reads them
// through readSettings, and AsyncUpdater carries latency changes from the audio thread to the
// message thread. Code called from processBlock should stay free of locks and allocation.
class TovelXe7AudioProcessor : public tovel::ProcessorBase,
                               public juce::AsyncUpdater,
                               public juce::ValueTree::Listener
{
public:
    // The state is none until the first switchToSnapshot call.
    enum ActiveSnapshot
    {
        none = 0,
        A = 1,
        B = 2
    };

    TovelXe7AudioProcessor();
    ~TovelXe7AudioProcessor() override;

    const juce::String getName() const override { return "Tovel EQ"; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override;
    juce::AudioProcessorEditor* createEditor() override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    void updateTrackProperties (const TrackProperties& properties) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;
    void handleAsyncUpdate() override;

    void cacheParameterPointers();
    void refreshLinearCompatibility();
    void setLinearQuality (int quality);
    void switchToSnapshot (ActiveSnapshot target);
    void copyActiveToOtherSnapshot();

    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameters; }
    juce::UndoManager& getUndoManager() noexcept { return undoManager; }
    EqProcessor& getEngine() noexcept { return engine; }
    int getLinearQuality() const noexcept { return linearQuality; }
    int getLinearLegacyMask() const noexcept { return linearLegacyMask; }
    ActiveSnapshot getActiveSnapshot() const noexcept { return activeSnapshot; }
    juce::String getTrackName() const { return trackName; }
    // Gives the latest value seen by the processor, which can be ahead of what the host has been
    // told until handleAsyncUpdate runs; it is -1 before the first prepare or block.
    int getLatencyMember() const noexcept { return latency.load(); }
    const juce::AudioBuffer<float>& getSidechainBuffer() const noexcept { return sidechainBuffer; }

private:
    // Borrowed pointers to values owned by the parameter tree, so they must not be deleted. Null
    // means not found.
    struct BandPointers
    {
        std::atomic<float>* present = nullptr;
        std::atomic<float>* enabled = nullptr;
        std::atomic<float>* type = nullptr;
        std::atomic<float>* freq = nullptr;
        std::atomic<float>* gain = nullptr;
        std::atomic<float>* q = nullptr;
        std::atomic<float>* solo = nullptr;
        std::atomic<float>* slope = nullptr;
        std::atomic<float>* placement = nullptr;
        std::atomic<float>* dynamic = nullptr;
        std::atomic<float>* dynAuto = nullptr;
        std::atomic<float>* dynUpward = nullptr;
        std::atomic<float>* dynExt = nullptr;
        std::atomic<float>* dynRange = nullptr;
        std::atomic<float>* dynThreshold = nullptr;
    };

    void readSettings (EqProcessor::Settings& s) const;
    void processSection (juce::AudioBuffer<float>& buffer, int start, int n);
    void sanitiseRestoredValues (juce::ValueTree& tree) const;

    // Must stay declared before parameters, which is built with its address and has to be
    // destroyed first.
    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState parameters;
    // Bit n belongs to band n + 1. Both zeros here match a freshly marked state, so the
    // constructor needs no refresh.
    int linearLegacyMask = 0;
    int linearQuality = 0;
    juce::String trackName;
    EqProcessor engine;
    // Indexed from 0, while parameter IDs count from 1: band 1 is entry 0.
    BandPointers bandPointers[Params::numBands];
    // Holds a copy of the side chain, since turning mono into stereo overwrites the host channel
    // it may arrive in. It has two channels of preparedBlockSize samples.
    juce::AudioBuffer<float> sidechainBuffer;
    std::atomic<float>* inputGainL = nullptr;
    std::atomic<float>* inputGainR = nullptr;
    std::atomic<float>* outputGainL = nullptr;
    std::atomic<float>* outputGainR = nullptr;
    std::atomic<float>* phaseInvert = nullptr;
    std::atomic<float>* eqMode = nullptr;
    std::atomic<float>* globalBypass = nullptr;
    std::atomic<float>* autoGain = nullptr;
    std::atomic<float>* characterMode = nullptr;
    // Starts at -1, which no real latency equals, so the first report always counts as a change.
    std::atomic<int> latency { -1 };
    // Slots stay invalid until first filled, and switchToSnapshot tests for that.
    juce::ValueTree snapshotA, snapshotB, initialState;
    ActiveSnapshot activeSnapshot = none;
    // While this is 0, before prepareToPlay, processBlock handles the whole host block as one
    // section.
    int preparedBlockSize = 0;
    EqProcessor::Settings settings; // per-block scratch, kept here so the block never allocates

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TovelXe7AudioProcessor)
};
