/*
 * Turns a bundle path into a prepared plug-in instance, finds its parameters and streams audio
 * through it. Control runs from format lookup to scanning, instance creation, bus setup and
 * preparation; the caller then owns the instance and hands it to the two static helpers, which
 * keep no state of their own. The host object keeps JUCE initialised, so an instance should be
 * released before the host is.
 */
#include "PluginTestHost.h"

namespace tovel_test {

// The header declares juce before formats, so JUCE is up before the format manager is built and
// goes down after it.
PluginTestHost::PluginTestHost()
    : juce (std::make_unique<juce::ScopedJuceInitialiser_GUI>())
{
    formats.addDefaultFormats();
}

PluginTestHost::~PluginTestHost() = default;

std::unique_ptr<juce::AudioPluginInstance> PluginTestHost::load (PluginFormat format,
                                                                 const juce::String& path,
                                                                 double sampleRate,
                                                                 int blockSize,
                                                                 juce::String& error,
                                                                 const juce::String& lv2Uri,
                                                                 OptionalBuses optional)
{
    const juce::String formatName = format == PluginFormat::vst3 ? "VST3" : "LV2";
    juce::AudioPluginFormat* fmt = nullptr;
    for (auto* f : formats.getFormats())
        if (f->getName() == formatName)
            fmt = f;
    if (fmt == nullptr)
    {
        error = "no " + formatName + " hosting in this build";
        return nullptr;
    }

    juce::OwnedArray<juce::PluginDescription> found;
    if (format == PluginFormat::vst3)
    {
        fmt->findAllTypesForFile (found, path);
    }
    else
    {
        // JUCE ignores LV2_PATH: search the folder that holds the bundle, then pick by URI.
        const juce::File bundle (path);
        juce::FileSearchPath where (bundle.getParentDirectory().getFullPathName());
        // For LV2 the search yields plug-in URIs, not file paths. With an empty lv2Uri everything
        // in the parent folder matches, and the first description found is the one loaded.
        for (const auto& id : fmt->searchPathsForPlugins (where, false, false))
            if (lv2Uri.isEmpty() || id == lv2Uri)
                fmt->findAllTypesForFile (found, id);
    }
    if (found.isEmpty())
    {
        error = "no plug-in found at " + path;
        return nullptr;
    }

    auto instance = formats.createPluginInstance (*found.getFirst(), sampleRate, blockSize, error);
    if (instance == nullptr)
        return nullptr;
    // JUCE's LV2 hosting passes a null buffer for every port of a bus that is off.
    if (optional == OptionalBuses::connected)
        instance->enableAllBuses();
    // Comes after the bus change, because a bus layout has to be settled before the processor is
    // prepared.
    instance->prepareToPlay (sampleRate, blockSize);
    return instance;
}

juce::AudioProcessorParameter* PluginTestHost::findParameter (juce::AudioPluginInstance& plugin, const juce::String& idOrName)
{
    // How a JUCE plug-in's string ID shows up in each format: VST3 hashes it to a
    // 31-bit number, LV2 appends it to the plug-in URI after a colon.
    const auto vst3Id = juce::String ((juce::uint32) idOrName.hashCode() & 0x7fffffffu);
    const auto lv2Suffix = ":" + idOrName;

    juce::AudioProcessorParameter* byName = nullptr;
    for (auto* p : plugin.getParameters())
    {
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
        {
            const auto id = withId->getParameterID();
            if (id == idOrName || id == vst3Id || (id.startsWith ("des:") && id.endsWith (lv2Suffix)))
                return p;
        }
        // A name match is only remembered, so an ID match later in the list still wins; among
        // equal names the first is kept.
        if (byName == nullptr && p->getName (1024) == idOrName)
            byName = p;
    }
    return byName;
}

void PluginTestHost::process (juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& audio, int blockSize)
{
    // Wide enough for the plug-in's larger side: stereo audio into a plug-in with 4 inputs and 2
    // outputs gives 4 channels, the last two silent.
    const int channels = std::max (audio.getNumChannels(),
                                   std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()));
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    // The step is blockSize, which must be positive: 1000 frames at 512 run as 512, then 488.
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const int n = std::min (blockSize, audio.getNumSamples() - start);
        block.setSize (channels, n, false, false, true);
        // The block still holds the previous output, which would otherwise enter the channels that
        // audio does not fill.
        block.clear();
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            block.copyFrom (ch, 0, audio, ch, start, n);
        // Drops events the plug-in may have written, so they do not return as input.
        midi.clear();
        plugin.processBlock (block, midi);
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            audio.copyFrom (ch, start, block, ch, 0, n);
    }
}

} // namespace tovel_test
