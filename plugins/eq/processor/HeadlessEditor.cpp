// The framework's generic editor, for builds that do not show the web page; a target
// that shows it compiles the web editor, which defines createEditor, and this file is
// then not linked.
#include "PluginProcessor.h"

juce::AudioProcessorEditor* TovelXe7AudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}
