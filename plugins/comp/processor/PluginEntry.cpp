// The plug-in's entry points: the processor, and the editor with its web page. Builds
// without the web view (the processor tests) take HeadlessEditor.cpp instead.
#include "TovelCompAudioProcessor.h"
#include "editor/StandInPage.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TovelCompAudioProcessor();
}

juce::AudioProcessorEditor* TovelCompAudioProcessor::createEditor()
{
    return createStandInEditor (*this);
}
