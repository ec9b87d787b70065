// Child process: Tovel EQ's processor in linear phase at one quality, `count` instances.
// Usage: probe_eq <quality> <rate> <count>
#include "MemoryProbe.h"
#include "PluginProcessor.h"

#include <memory>
#include <vector>

// Switches each new EQ processor's mode parameter to the top of its range, sets the requested
// quality, plays noise through it and prints the resident growth while all are held.
int main (int argc, char** argv)
{
    if (argc != 4)
        plugin_memory::fail ("usage: probe_eq <quality> <rate> <count>");
    juce::ScopedJuceInitialiser_GUI gui;
    const int quality = std::atoi (argv[1]);
    const double rate = std::atof (argv[2]);
    const int count = std::atoi (argv[3]);
    std::vector<std::unique_ptr<TovelXe7AudioProcessor>> held;
    const double before = plugin_memory::residentBytes();
    for (int i = 0; i < count; ++i)
    {
        auto p = std::make_unique<TovelXe7AudioProcessor>();
        p->setRateAndBufferSizeDetails (rate, plugin_memory::blockSize);
        p->prepareToPlay (rate, plugin_memory::blockSize);
        // Only a starting value: the loop replaces it with the parameter whose ID matches, and the
        // check after the loop rejects a first parameter that is null or another one.
        auto* mode = dynamic_cast<juce::RangedAudioParameter*> (p->getParameters()[0]);
        for (auto* q : p->getParameters())
            if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (q); r != nullptr && r->getParameterID() == Params::IDs::eqMode)
                mode = r;
        if (mode == nullptr || mode->getParameterID() != Params::IDs::eqMode)
            plugin_memory::fail ("no mode parameter");
        mode->setValueNotifyingHost (1.0f);
        p->setLinearQuality (quality);
        plugin_memory::play (*p, rate, 2.0);
        // Held to the end, since a destroyed instance's freed pages could serve the next one and
        // understate the growth.
        held.push_back (std::move (p));
    }
    plugin_memory::answer (plugin_memory::residentBytes() - before);
}
