#include "TovelListenAudioProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TovelListenAudioProcessor();
}
