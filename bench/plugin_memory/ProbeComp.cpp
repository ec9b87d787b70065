// Child process: Tovel Comp's processor after the assistant has recorded 5 s, `count` instances.
// Usage: probe_comp <rate> <count>
#include "MemoryProbe.h"
#include "TovelCompAudioProcessor.h"

#include <memory>
#include <vector>

// Builds compressor processors one after another, arms each one's capture, plays noise through it
// and prints how far the resident set grew with all of them alive.
int main (int argc, char** argv)
{
    if (argc != 3)
        plugin_memory::fail ("usage: probe_comp <rate> <count>");
    juce::ScopedJuceInitialiser_GUI gui;
    const double rate = std::atof (argv[1]);
    const int count = std::atoi (argv[2]);
    std::vector<std::unique_ptr<TovelCompAudioProcessor>> held;
    // Read once the framework is up, so its start-up memory stays out of the growth.
    const double before = plugin_memory::residentBytes();
    for (int i = 0; i < count; ++i)
    {
        auto p = std::make_unique<TovelCompAudioProcessor>();
        p->setRateAndBufferSizeDetails (rate, plugin_memory::blockSize);
        p->prepareToPlay (rate, plugin_memory::blockSize);
        auto& capture = p->getFeatureExtractor();
        // Five seconds in samples, 240000 at 48 kHz; the 6 s played next make 562 whole blocks,
        // 287744 frames.
        capture.arm ((std::int64_t) (5.0 * rate));
        plugin_memory::play (*p, rate, 6.0);
        if (! capture.isCaptureComplete())
            plugin_memory::fail ("capture did not complete");
        held.push_back (std::move (p));
    }
    plugin_memory::answer (plugin_memory::residentBytes() - before);
}
