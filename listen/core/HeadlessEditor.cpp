// The framework's generic editor, for programs that link the processor without the page
// (its tests, benchmarks). The plug-in defines createEditor itself with the real editor, in
// an object the linker takes first, so this file is then never linked.
#include "TovelListenAudioProcessor.h"

juce::AudioProcessorEditor* TovelListenAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}
