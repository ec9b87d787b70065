// The plug-in's entry point; its editor comes from editor/EditorFactory.cpp.
#include "TovelCompAudioProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TovelCompAudioProcessor();
}
