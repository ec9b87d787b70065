// The processor's editor in every binary that has the web view: the plug-in, the editor
// tests and the page host. Builds without it (the processor tests) take HeadlessEditor.cpp.
#include "TovelCompAudioProcessorEditor.h"

juce::AudioProcessorEditor* TovelCompAudioProcessor::createEditor()
{
    return new TovelCompAudioProcessorEditor (*this);
}
