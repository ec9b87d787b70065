// The compressor's audio processor: parameter tree, the five engines, the capture tap,
// meters, latency, saved state and A/B snapshots.
#pragma once

#include "TovelProcessorBase.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include "AcousticFeatureExtractor.h"
#include "CleanEngine.h"
#include "CompressorPresetRecommendation.h"
#include "FetEngine.h"
#include "OptoEngine.h"
#include "VcaEngine.h"
#include "VoxEngine.h"

#include <array>
#include <atomic>
#include <cmath>

class TovelCompAudioProcessor : public tovel::ProcessorBase
{
public:
    TovelCompAudioProcessor();
    ~TovelCompAudioProcessor() override;

    const juce::String getName() const override { return "Tovel Comp"; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    using AudioProcessor::processBlock;
    using AudioProcessor::processBlockBypassed;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override { return 0.0; }
    juce::AudioProcessorEditor* createEditor() override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // A/B comparison (message thread).
    void clickA();
    void clickB();
    void copyActiveSnapshotToOther();
    int getAbState() const { return abState; }
    const juce::ValueTree& getSnapshotA() const { return snapshotA; }
    const juce::ValueTree& getSnapshotB() const { return snapshotB; }
    void notifyHostAllParameters();

    // Writes the recommendation's engine settings and `mode` under the callback lock, so a
    // block sees none or all of them, as one undo step (message thread).
    void applyPresetRecommendation (const ai::CompressorPresetRecommendation& recommendation);

    // The tree an A/B switch loads: the snapshot with the live theme and editor properties.
    static juce::ValueTree withCurrentEditorPreferences (const juce::ValueTree& snapshot, const juce::ValueTree& current);

    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState parameters;

    // Meter holds: the audio thread only raises them; the editor takes them by exchange.
    std::atomic<float> inputPeakHoldDb { -100.0f };
    std::atomic<float> outputPeakHoldDb { -100.0f };
    std::atomic<float> grHoldDb { 0.0f };
    std::atomic<float> blockDurationMs { 0.0f };

    ai::AcousticFeatureExtractor& getFeatureExtractor() { return featureExtractor; }

    static int latencyFor (double sampleRate) { return sampleRate > 0.0 ? dsp_engines::VoxEngine::lookAheadFor (sampleRate) : 576; }

private:
    void processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed);
    void handOver();
    void resetMeters();
    void resetAllEngines();

    dsp_engines::CleanEngine cleanEngine;
    dsp_engines::VcaEngine vcaEngine;
    dsp_engines::FetEngine fetEngine;
    dsp_engines::OptoEngine optoEngine;
    dsp_engines::VoxEngine voxEngine;
    ai::AcousticFeatureExtractor featureExtractor;

    int lastMode = -1;
    int currentMode = 1;
    bool bypassed = false;
    double meterSampleRate = 48000.0;
    float blockGrDb = 0.0f;
    float outputPeakDb[2] { -100.0f, -100.0f };
    float inputPeakDb[2] { -100.0f, -100.0f };

    // A parameter's atomic value; a value that is not finite (a host can send one) reads as
    // the parameter's default, so it never reaches an engine.
    struct Handle
    {
        std::atomic<float>* value = nullptr;
        float fallback = 0.0f;
        float get() const
        {
            const float v = value->load (std::memory_order_relaxed);
            return std::isfinite (v) ? v : fallback;
        }
    };
    Handle handle (const char* id);

    struct Handles
    {
        Handle mode, globalBypass, voxSmooth, voxGate, voxComp, voxGain, voxMix;
        Handle vcaThreshold, vcaRatio, vcaAttack, vcaRelease, vcaMakeup;
        Handle fetInput, fetRatio, fetAttack, fetRelease, fetOutput, headroom;
        Handle optoPeakReduction, optoIsLimit, optoGain;
        // Per-engine controls, indexed by mode; VOX (0) has none.
        std::array<Handle, 4> mix {}, sidechainHp {}, outputTrim {}, stereoLink {};
    } handles {};

    std::array<float, 2 * 512> bypassScratch {};

    juce::ValueTree snapshotA, snapshotB, baselineState;
    int abState = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TovelCompAudioProcessor)
};
