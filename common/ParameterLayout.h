// The three kinds of host parameter the Comp's, the EQ's and the Delay's lists are made of
// (parameter version hint 0).
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace tovel::params {

using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

// `def` is in the parameter's own units, not the normalised 0 to 1; the layout takes ownership,
// and the order of calls becomes the host's parameter order.
inline void addFloat (Layout& layout, const juce::String& id, const juce::String& name, juce::NormalisableRange<float> range,
                      float def)
{
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 0 }, name, range, def));
}

// An `interval` of 0 leaves values unstepped. A `skew` of 1 is linear and below 1 widens the low
// end: 0 to 100 with skew 0.5 puts the halfway position at 0.5^2 * 100 = 25.
inline void addFloat (Layout& layout, const juce::String& id, const juce::String& name, float start, float end,
                      float interval, float skew, float def)
{
    addFloat (layout, id, name, juce::NormalisableRange<float> (start, end, interval, skew), def);
}

inline void addBool (Layout& layout, const juce::String& id, const juce::String& name, bool def)
{
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 0 }, name, def));
}

// `def` is a zero-based index into `choices`. The parameter tree stores that index, not the text,
// so reordering the choices changes what saved states mean.
inline void addChoice (Layout& layout, const juce::String& id, const juce::String& name, const juce::StringArray& choices,
                       int def)
{
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 0 }, name, choices, def));
}

} // namespace tovel::params
