/*
 * Hands the host a new processor and builds its editor on request; the caller owns both.
 */
#include "TovelListenAudioProcessor.h"

#include <TovelListenAudioProcessorEditor.h>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TovelListenAudioProcessor();
}

juce::AudioProcessorEditor* TovelListenAudioProcessor::createEditor()
{
    return new TovelListenAudioProcessorEditor (*this);
}
