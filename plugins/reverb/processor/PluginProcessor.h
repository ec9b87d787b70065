// Tovel Reverb's audio processor: the parameter tree, the page's saved UI text and the DSP host.
#pragma once

#include "TovelProcessorBase.h"

#include "Params.h"
#include "dsp/ReverbProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

// Audio calls read parameters through cached atomics and never take editorStateLock, which guards
// only the editor text.
class TovelReverbAudioProcessor : public tovel::ProcessorBase
{
public:
    TovelReverbAudioProcessor();
    ~TovelReverbAudioProcessor() override;

    const juce::String getName() const override { return "Tovel Reverb"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    // Clears the reverb through reset(); the DSP object itself stays alive until the processor is
    // destroyed.
    void releaseResources() override { reset(); }

    using AudioProcessor::processBlock;
    using AudioProcessor::processBlockBypassed;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    double getTailLengthSeconds() const override;
    void reset() override;
    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;


    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void setEditorState (juce::String text);
    juce::String getEditorState() const;

    juce::AudioProcessorValueTreeState& getParameters() noexcept { return parameters; }
    dsp_engines::ReverbProcessor& getReverb() noexcept { return reverb; }

private:
    // Common path of both block callbacks, which differ only in where the bypass flag comes from.
    void processAudio (juce::AudioBuffer<float>&, bool bypassed);

    juce::AudioProcessorValueTreeState parameters;
    // Mutable so that the const getEditorState can lock it.
    mutable juce::CriticalSection editorStateLock;
    juce::String editorState;
    dsp_engines::ReverbProcessor reverb;

    // One pointer per value in allIds order, set in the constructor. The parameter tree owns the
    // atomics, so none is freed here.
    std::atomic<float>* raw[17] {};
    // Kept apart because bypass is passed to the reverb as an argument, not in the value struct.
    std::atomic<float>* bypassValue = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TovelReverbAudioProcessor)
};
