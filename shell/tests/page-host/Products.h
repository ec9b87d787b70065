#pragma once

// The products the page host can run: one row each, with the product's real processor
// and editor, one product per program (tovel_product_page_host for Tovel Delay,
// tovel_product_page_host_eq for Tovel EQ, tovel_product_page_host_comp for Tovel Comp). A product joins by adding its row in Products.cpp
// and a tovel_add_product_page_host line in CMakeLists.txt that links its processor
// and editor.

#include "PageBridge.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace tovel::shell::pagehost {

struct ProductEntry
{
    const char* name; // --product
    std::function<std::unique_ptr<juce::AudioProcessor>()> createProcessor;
    // The editor exactly as the host would get it (its view stays off in the page host).
    std::function<std::unique_ptr<juce::AudioProcessorEditor> (juce::AudioProcessor&)> createEditor;
    // The bridge the editor's page talks to.
    std::function<PageBridge&(juce::AudioProcessorEditor&)> bridgeOf;
};

const ProductEntry* findProduct (const juce::String& name);
juce::StringArray productNames();

} // namespace tovel::shell::pagehost
