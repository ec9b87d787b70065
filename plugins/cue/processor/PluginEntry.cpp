// The plug-in's entry points: the processor, and the editor with its web page. Builds
// without the web view (the processor tests) take HeadlessEditor.cpp instead.
#include "CueProcessor.h"
#include "CueEditor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CueProcessor();
}

juce::AudioProcessorEditor* CueProcessor::createEditor()
{
    return new CueEditor (*this);
}
