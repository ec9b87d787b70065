/*
 * Runs the reverb for the host and saves and restores its session. Both block callbacks end in
 * processAudio, which fills the extra output channels, copies 17 cached parameter atomics into a
 * plain struct and hands it to the DSP object. Saving adds the editor text to a copy of the
 * parameter tree. Restoring checks and migrates a separate tree before it replaces the live one,
 * so rejected data changes nothing.
 */
#include "PluginProcessor.h"

#include "StateCompatibility.h"

#include <cmath>

TovelReverbAudioProcessor::TovelReverbAudioProcessor()
    : tovel::ProcessorBase (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "Parameters", Params::createParameterLayout())
{
    parameters.state.setProperty ("plateStyleVersion", 1, nullptr);
    // Index i follows Params::allIds; processAudio and getTailLengthSeconds depend on that order,
    // the latter reading decay at 2 and bass_mult at 8.
    for (int i = 0; i < 17; ++i)
        raw[i] = parameters.getRawParameterValue (Params::allIds[i]);
    bypassValue = parameters.getRawParameterValue (Params::IDs::BYPASS);
}

TovelReverbAudioProcessor::~TovelReverbAudioProcessor() = default;

void TovelReverbAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    reverb.prepare (sampleRate, maximumExpectedSamplesPerBlock);
}

void TovelReverbAudioProcessor::reset() { reverb.reset(); }

void TovelReverbAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processAudio (buffer, bypassValue->load() > 0.5f);
}

void TovelReverbAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processAudio (buffer, true);
}

void TovelReverbAudioProcessor::processAudio (juce::AudioBuffer<float>& buffer, bool bypassed)
{
    const int inputs = getTotalNumInputChannels();
    const int outputs = buffer.getNumChannels();
    if (outputs > inputs)
    {
        // The extra channel holds no input, so mono in and stereo out copies channel 0 to channel
        // 1 and the reverb gets the same signal on both sides.
        if (inputs == 1 && outputs >= 2)
        {
            buffer.copyFrom (1, 0, buffer, 0, 0, buffer.getNumSamples());
            for (int c = 2; c < outputs; ++c)
                buffer.clear (c, 0, buffer.getNumSamples());
        }
        else
            for (int c = inputs; c < outputs; ++c)
                buffer.clear (c, 0, buffer.getNumSamples());
    }

    dsp_engines::RawReverbValues v;
    // Must list the fields in the order of allIds, because the loop pairs fields[i] with raw[i].
    float* fields[17] = { &v.category, &v.mode, &v.decay, &v.predelay, &v.mix, &v.high_freq,
                          &v.high_shelf, &v.bass_freq, &v.bass_mult, &v.size, &v.attack, &v.early_diff,
                          &v.late_diff, &v.mod_rate, &v.mod_depth, &v.low_cut, &v.high_cut };
    for (int i = 0; i < 17; ++i)
        *fields[i] = raw[i]->load();

    reverb.process (buffer.getArrayOfWritePointers(), outputs, buffer.getNumSamples(), v, bypassed);
}

double TovelReverbAudioProcessor::getTailLengthSeconds() const
{
    auto style = [] (float v, float hi) {
        if (! std::isfinite (v) || v < 0.0f)
            return 0;
        // Halves go to the even neighbour: 2.5 becomes 2.
        return (int) std::nearbyint (std::min (v, hi));
    };
    const int category = style (raw[0]->load(), 3.0f);
    const int mode = style (raw[1]->load(), 2.0f);
    const float d = raw[2]->load(), b = raw[8]->load();
    const double decay = std::isfinite (d) ? juce::jlimit (0.2, 20.0, (double) d) : 3.99;
    // Multipliers below 1 count as 1, so a light bass never shortens the estimate.
    const double bass = std::isfinite (b) ? juce::jlimit (1.0, 4.0, (double) b) : 1.5;
    double k = 1.0;
    if (category == 2 && mode == 2)
        k = 1.35;
    else if (category == 3 && mode == 2)
        k = 1.2;
    else if ((category == 2 && mode == 1) || (category == 0 && mode == 2))
        k = 1.15;
    return juce::jlimit (1.0, 220.0, 2.0 * decay * bass * k + 1.0);
}

juce::AudioProcessorParameter* TovelReverbAudioProcessor::getBypassParameter() const
{
    return parameters.getParameter (Params::IDs::BYPASS);
}

bool TovelReverbAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.inputBuses.isEmpty() || layouts.outputBuses.isEmpty())
        return false;
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    if (in.isDisabled() || out.isDisabled())
        return false;
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    return (in == mono && out == mono) || (in == stereo && out == stereo) || (in == mono && out == stereo);
}

void TovelReverbAudioProcessor::setEditorState (juce::String text)
{
    const juce::ScopedLock sl (editorStateLock);
    // The old string ends up in the by-value parameter, which is destroyed after the lock is
    // released.
    std::swap (editorState, text);
}

juce::String TovelReverbAudioProcessor::getEditorState() const
{
    const juce::ScopedLock sl (editorStateLock);
    return editorState;
}

void TovelReverbAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    // Set on the copy only; the live tree does not receive the editor text here.
    state.setProperty ("editorState", getEditorState(), nullptr);
    state.setProperty ("plateStyleVersion", 1, nullptr);
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void TovelReverbAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return;
    auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return;

    // Built under the live type, so that a lower-case tag passes the type checks as well.
    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;
    juce::ValueTree restored (parameters.state.getType());
    restored.copyPropertiesAndChildrenFrom (tree, nullptr);
    // Checked before migrate, so isValid must still accept a 17-child tree without bypass.
    if (! state_compatibility::isValid (restored, parameters))
        return;
    state_compatibility::migrate (restored);

    // A tree without this property yields empty text, which clears what was stored.
    setEditorState (restored.getProperty ("editorState").toString());
    parameters.replaceState (restored);
    // Raises a flag rather than calling reset(), as processBlock may be running on the audio
    // thread.
    reverb.resetRequested.store (true);
}
