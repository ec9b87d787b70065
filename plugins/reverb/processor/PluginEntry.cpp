// The plug-in's entry points: the processor, and the editor with its studio page. Builds
// without the web view (the processor tests) take HeadlessEditor.cpp instead.
#include "PluginProcessor.h"
#include "TovelReverbAudioProcessorEditor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TovelReverbAudioProcessor();
}

juce::AudioProcessorEditor* TovelReverbAudioProcessor::createEditor()
{
    return new TovelReverbAudioProcessorEditor (*this);
}
