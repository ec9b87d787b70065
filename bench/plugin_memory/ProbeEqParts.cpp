// Tool, not a benchmark: where Tovel EQ's resident memory per instance goes. Each part is
// made on its own, then the whole engine and the whole processor, and the growth of this
// process's resident set after each is printed; everything made is kept, so a later part
// never reuses an earlier one's freed pages. Three rounds: the first also pays for what
// the process holds once (shared tables, transform plans, the framework).
// Usage: probe_eq_parts [rate]
#include "MemoryProbe.h"
#include "PluginProcessor.h"
#include "dsp/EqProcessor.h"

#include <memory>
#include <vector>

namespace {
double last = 0;
void mark (const char* what)
{
    const double now = plugin_memory::residentBytes();
    std::printf ("  %-44s %8.2f MB\n", what, (now - last) / 1048576.0);
    last = now;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    const double rate = argc > 1 ? std::atof (argv[1]) : 48000.0;
    const juce::dsp::ProcessSpec spec { rate, (juce::uint32) plugin_memory::blockSize, 2 };
    std::vector<std::shared_ptr<void>> kept;
    auto keep = [&] (auto p) { kept.push_back (std::shared_ptr<void> (std::move (p))); };
    for (int round = 1; round <= 3; ++round)
    {
        std::printf ("round %d at %.0f Hz\n", round, rate);
        last = plugin_memory::residentBytes();
        keep (std::make_unique<juce::dsp::FFT> (14));
        mark ("one 16384-point transform plan");
        auto analyser = std::make_shared<SpectrumAnalyser>();
        analyser->prepare (rate);
        mark ("spectrum analyser (constructed, prepared)");
        keep (std::make_unique<LinearPhaseEq> (spec));
        mark ("standard linear-phase engine");
        auto oversampler = std::make_unique<juce::dsp::Oversampling<float>> (2, 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
        oversampler->initProcessing ((size_t) plugin_memory::blockSize);
        keep (std::move (oversampler));
        mark ("character oversampler");
        auto bands = std::make_unique<std::array<EqBand, EqProcessor::numBands>>();
        for (auto& b : *bands)
            b.prepare (spec);
        keep (std::move (bands));
        mark ("24 bands");
        auto engine = std::make_unique<EqProcessor>();
        mark ("whole engine, constructed");
        engine->prepare (spec);
        mark ("whole engine, prepared");
        auto p = std::make_unique<TovelXe7AudioProcessor>();
        mark ("whole processor, constructed");
        p->setRateAndBufferSizeDetails (rate, plugin_memory::blockSize);
        p->prepareToPlay (rate, plugin_memory::blockSize);
        mark ("whole processor, prepared");
        plugin_memory::play (*p, rate, 2.0);
        mark ("whole processor, 2 s of audio");
        analyser->stopThread (-1);
        keep (std::move (analyser));
        keep (std::move (engine));
        keep (std::move (p));
    }
    std::fflush (stdout);
    _exit (0);
}
