// The editor of builds without the web view (the processor tests): the generic one. The
// plug-in defines createEditor in PluginEntry.cpp and does not compile this file.
#include "CueProcessor.h"

juce::AudioProcessorEditor* CueProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}
