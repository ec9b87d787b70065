#include "TovelCompAudioProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TovelCompAudioProcessor();
}
