#include "TovelDelayAudioProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TovelDelayAudioProcessor();
}
