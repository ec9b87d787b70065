// The editor of builds without the web view (the processor tests): the generic one. The
// plug-in defines createEditor in PluginEntry.cpp and does not compile this file.
#include "TovelCompAudioProcessor.h"

juce::AudioProcessorEditor* TovelCompAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}
