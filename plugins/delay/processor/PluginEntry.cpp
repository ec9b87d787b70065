// The plug-in's entry points: the processor, and the editor with its web page. Builds
// without the web view (the processor tests) take HeadlessEditor.cpp instead.
#include "TovelDelayAudioProcessor.h"
#include "TovelDelayAudioProcessorEditor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TovelDelayAudioProcessor();
}

juce::AudioProcessorEditor* TovelDelayAudioProcessor::createEditor()
{
    return new TovelDelayAudioProcessorEditor (*this);
}
