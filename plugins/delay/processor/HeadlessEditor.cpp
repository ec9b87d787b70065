// The framework's generic editor, for builds that do not show the web page; a target
// that shows it defines createEditor itself, and this file is then not linked.
#include "TovelDelayAudioProcessor.h"

juce::AudioProcessorEditor* TovelDelayAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}
