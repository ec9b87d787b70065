// The page's schema of a plug-in's parameters: for each id its range, step, skew, default and,
// for a choice, the choice names, keyed by id in the order given.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace tovel::shell {

template <typename Ids>
juce::var parameterSchema (juce::AudioProcessorValueTreeState& parameters, const Ids& ids)
{
    auto result = juce::var (new juce::DynamicObject());
    for (const auto& id : ids)
    {
        auto* parameter = parameters.getParameter (id);
        if (parameter == nullptr)
            continue;
        const auto& range = parameter->getNormalisableRange();
        auto entry = juce::var (new juce::DynamicObject());
        auto* e = entry.getDynamicObject();
        e->setProperty ("min", (double) range.start);
        e->setProperty ("max", (double) range.end);
        e->setProperty ("step", (double) range.interval);
        e->setProperty ("skew", (double) range.skew);
        e->setProperty ("initial", (double) parameter->convertFrom0to1 (parameter->getDefaultValue()));
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
        {
            juce::Array<juce::var> names;
            for (const auto& name : choice->choices)
                names.add (name);
            e->setProperty ("choices", names);
        }
        result.getDynamicObject()->setProperty (id, entry);
    }
    return result;
}

} // namespace tovel::shell
