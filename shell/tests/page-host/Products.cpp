#include "Products.h"

#include "TovelDelayAudioProcessor.h"
#include "TovelDelayAudioProcessorEditor.h"

namespace tovel::shell::pagehost {
namespace {
const ProductEntry products[] = {
    {
        "delay",
        [] { return std::make_unique<TovelDelayAudioProcessor>(); },
        [] (juce::AudioProcessor& p) {
            return std::make_unique<TovelDelayAudioProcessorEditor> (static_cast<TovelDelayAudioProcessor&> (p));
        },
        [] (juce::AudioProcessorEditor& e) -> PageBridge& {
            return static_cast<TovelDelayAudioProcessorEditor&> (e).getPageBridge();
        },
    },
};
} // namespace

const ProductEntry* findProduct (const juce::String& name)
{
    for (const auto& product : products)
        if (name == product.name)
            return &product;

    return nullptr;
}

juce::StringArray productNames()
{
    juce::StringArray names;

    for (const auto& product : products)
        names.add (product.name);

    return names;
}

} // namespace tovel::shell::pagehost
