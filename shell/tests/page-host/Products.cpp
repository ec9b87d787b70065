/*
 * Holds the table of products that can be run and finds a row by its name. A row makes the
 * processor, makes an editor on that processor and gets the page bridge from that editor, in this
 * order, each step taking the result of the one before. The steps pass base class references and
 * cast them back unchecked, so objects made by one row must never be handed to another. main picks
 * a row through findProduct, and Host then makes all its calls through that row.
 */
#include "Products.h"

#if TOVEL_PAGE_HOST_PRODUCT_DELAY
#include "TovelDelayAudioProcessor.h"
#include "TovelDelayAudioProcessorEditor.h"
#endif
#if TOVEL_PAGE_HOST_PRODUCT_EQ
#include "TovelEqWebEditor.h"
#endif
#if TOVEL_PAGE_HOST_PRODUCT_CUE
#include "CueEditor.h"
#endif
#if TOVEL_PAGE_HOST_PRODUCT_LISTEN
#include "TovelListenAudioProcessorEditor.h"
#endif
#if TOVEL_PAGE_HOST_PRODUCT_COMP
#include "TovelCompAudioProcessorEditor.h"
#endif
#if TOVEL_PAGE_HOST_PRODUCT_REVERB
#include "TovelReverbAudioProcessorEditor.h"
#endif

namespace tovel::shell::pagehost {
namespace {
// A macro that is not defined counts as 0 in #if, so a product that is not switched on drops out
// here. The same macro guards its include above, and the two must change together. At least one
// has to be on, as C++ has no empty arrays.
const ProductEntry products[] = {
#if TOVEL_PAGE_HOST_PRODUCT_DELAY
    {
        "delay",
        [] { return std::make_unique<TovelDelayAudioProcessor>(); },
        [] (juce::AudioProcessor& p) {
            return std::make_unique<TovelDelayAudioProcessorEditor> (static_cast<TovelDelayAudioProcessor&> (p));
        },
        [] (juce::AudioProcessorEditor& e) -> PageBridge& {
            // The return type is spelled out because a lambda would otherwise deduce a plain
            // PageBridge and try to return a copy.
            return static_cast<TovelDelayAudioProcessorEditor&> (e).getPageBridge();
        },
    },
#endif
#if TOVEL_PAGE_HOST_PRODUCT_EQ
    {
        "eq",
        [] { return std::make_unique<TovelXe7AudioProcessor>(); },
        [] (juce::AudioProcessor& p) { return std::make_unique<TovelEqWebEditor> (static_cast<TovelXe7AudioProcessor&> (p)); },
        [] (juce::AudioProcessorEditor& e) -> PageBridge& { return static_cast<TovelEqWebEditor&> (e).getPageBridge(); },
    },
#endif
#if TOVEL_PAGE_HOST_PRODUCT_LISTEN
    {
        "listen",
        [] { return std::make_unique<TovelListenAudioProcessor>(); },
        [] (juce::AudioProcessor& p) {
            return std::make_unique<TovelListenAudioProcessorEditor> (static_cast<TovelListenAudioProcessor&> (p));
        },
        [] (juce::AudioProcessorEditor& e) -> PageBridge& {
            return static_cast<TovelListenAudioProcessorEditor&> (e).getPageBridge();
        },
    },
#endif
#if TOVEL_PAGE_HOST_PRODUCT_COMP
    {
        "comp",
        [] { return std::make_unique<TovelCompAudioProcessor>(); },
        [] (juce::AudioProcessor& p) {
            return std::make_unique<TovelCompAudioProcessorEditor> (static_cast<TovelCompAudioProcessor&> (p));
        },
        [] (juce::AudioProcessorEditor& e) -> PageBridge& {
            return static_cast<TovelCompAudioProcessorEditor&> (e).getPageBridge();
        },
    },
#endif
#if TOVEL_PAGE_HOST_PRODUCT_CUE
    {
        "cue",
        [] { return std::make_unique<CueProcessor>(); },
        [] (juce::AudioProcessor& p) { return std::make_unique<CueEditor> (static_cast<CueProcessor&> (p)); },
        [] (juce::AudioProcessorEditor& e) -> PageBridge& { return static_cast<CueEditor&> (e).getPageBridge(); },
    },
#endif
#if TOVEL_PAGE_HOST_PRODUCT_REVERB
    {
        "reverb",
        [] { return std::make_unique<TovelReverbAudioProcessor>(); },
        [] (juce::AudioProcessor& p) {
            return std::make_unique<TovelReverbAudioProcessorEditor> (static_cast<TovelReverbAudioProcessor&> (p));
        },
        [] (juce::AudioProcessorEditor& e) -> PageBridge& {
            return static_cast<TovelReverbAudioProcessorEditor&> (e).getPageBridge();
        },
    },
#endif
};
} // namespace

// The match is exact and case-sensitive: "Delay" does not find "delay". An empty or unknown name
// gives null. The pointer is to a static row, so it stays valid and the caller does not free it.
const ProductEntry* findProduct (const juce::String& name)
{
    for (const auto& product : products)
        if (name == product.name)
            return &product;

    return nullptr;
}

// In the order of the table, for the usage text; it lists just the products built into this
// program.
juce::StringArray productNames()
{
    juce::StringArray names;

    for (const auto& product : products)
        names.add (product.name);

    return names;
}

} // namespace tovel::shell::pagehost
