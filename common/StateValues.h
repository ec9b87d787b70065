// Values a restored or loaded parameter tree carries.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace tovel {

// A stored value that is not a finite number ("nan", "inf") would pass the range clamp
// unchanged and reach the audio thread: such a value becomes the parameter's default,
// and a value of an unknown parameter goes.
inline void replaceNonFiniteValues (juce::ValueTree& state, juce::AudioProcessorValueTreeState& parameters)
{
    const juce::Identifier idKey ("id"), valueKey ("value");
    for (auto child : state)
    {
        if (! child.hasProperty (valueKey))
            continue;
        const auto& stored = child.getProperty (valueKey);
        // juce::String::getDoubleValue reads "nan" and "inf" as such; anything else it cannot read is 0.
        const double v = stored.isString() ? stored.toString().trim().getDoubleValue() : (double) stored;
        if (std::isfinite (v))
            continue;
        if (auto* p = parameters.getParameter (child.getProperty (idKey).toString()))
            child.setProperty (valueKey, (double) p->convertFrom0to1 (p->getDefaultValue()), nullptr);
        else
            child.removeProperty (valueKey, nullptr);
    }
}

} // namespace tovel
