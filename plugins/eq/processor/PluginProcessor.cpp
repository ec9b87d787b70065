/*
 * Connects the host to the EQ engine: parameter values are read through cached atomic pointers
 * into one Settings struct, and each section of audio hands that struct, the main channels and an
 * optional side-chain copy to the engine. prepareToPlay sizes the buffers and the engine before
 * audio runs. A latency change noticed while processing reaches the host later, through the async
 * updater. Restored states and A/B slots replace the whole value tree, and the tree listener
 * callbacks then bring the linear-phase quality and legacy mask back in line with it.
 */
#include "PluginProcessor.h"

#include <cmath>
#include <cstdlib>

namespace {
const juce::Identifier paramTag { "PARAM" }, idAttr { "id" }, valueAttr { "value" };
const char* const legacyRootTag = "TovelXe7Parameters";

// A switch counts as on from 0.5 upwards; a null pointer reads as off.
bool on (const std::atomic<float>* p) noexcept { return p != nullptr && p->load (std::memory_order_relaxed) >= 0.5f; }
float read (const std::atomic<float>* p, float fallback) noexcept { return p != nullptr ? p->load (std::memory_order_relaxed) : fallback; }
// Rounds to the nearest whole number, so 1.6 gives 2; a null pointer gives 0.
int roundedOr0 (const std::atomic<float>* p) noexcept { return p != nullptr ? (int) std::lround (p->load (std::memory_order_relaxed)) : 0; }
} // namespace

TovelXe7AudioProcessor::TovelXe7AudioProcessor()
    : tovel::ProcessorBase (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false)),
      parameters (*this, &undoManager, "Parameters", Params::createParameterLayout())
{
    undoManager.beginNewTransaction();
    cacheParameterPointers();
    // Done before addListener, so it triggers no refresh, and before the copy below, so
    // initialState, which fills slot B on first use, carries the marks too.
    Params::markCurrentLinearState (parameters.state, nullptr);
    parameters.state.addListener (this);
    initialState = parameters.state.createCopy();
}

// A latency update still queued must not reach handleAsyncUpdate once the members are gone, so it
// is cancelled here.
TovelXe7AudioProcessor::~TovelXe7AudioProcessor()
{
    parameters.state.removeListener (this);
    cancelPendingUpdate();
}

// Looks up each parameter's atomic once, so the audio thread never searches by string ID. An ID
// the tree does not know leaves a null pointer, which the readers above turn into a fallback.
void TovelXe7AudioProcessor::cacheParameterPointers()
{
    for (int n = 1; n <= Params::numBands; ++n)
    {
        auto& b = bandPointers[n - 1];
        b.present = parameters.getRawParameterValue (Params::IDs::bandPresent (n));
        b.enabled = parameters.getRawParameterValue (Params::IDs::bandEnabled (n));
        b.type = parameters.getRawParameterValue (Params::IDs::bandType (n));
        b.freq = parameters.getRawParameterValue (Params::IDs::bandFreq (n));
        b.gain = parameters.getRawParameterValue (Params::IDs::bandGain (n));
        b.q = parameters.getRawParameterValue (Params::IDs::bandQ (n));
        b.solo = parameters.getRawParameterValue (Params::IDs::bandSolo (n));
        b.slope = parameters.getRawParameterValue (Params::IDs::bandSlope (n));
        b.placement = parameters.getRawParameterValue (Params::IDs::bandPlacement (n));
        b.dynamic = parameters.getRawParameterValue (Params::IDs::bandDynamic (n));
        b.dynAuto = parameters.getRawParameterValue (Params::IDs::bandDynAuto (n));
        b.dynUpward = parameters.getRawParameterValue (Params::IDs::bandDynUpward (n));
        b.dynExt = parameters.getRawParameterValue (Params::IDs::bandDynExt (n));
        b.dynRange = parameters.getRawParameterValue (Params::IDs::bandDynRange (n));
        b.dynThreshold = parameters.getRawParameterValue (Params::IDs::bandDynThreshold (n));
    }
    inputGainL = parameters.getRawParameterValue (Params::IDs::inputGainL);
    inputGainR = parameters.getRawParameterValue (Params::IDs::inputGainR);
    outputGainL = parameters.getRawParameterValue (Params::IDs::outputGainL);
    outputGainR = parameters.getRawParameterValue (Params::IDs::outputGainR);
    phaseInvert = parameters.getRawParameterValue (Params::IDs::phaseInvert);
    eqMode = parameters.getRawParameterValue (Params::IDs::eqMode);
    globalBypass = parameters.getRawParameterValue (Params::IDs::globalBypass);
    autoGain = parameters.getRawParameterValue (Params::IDs::autoGain);
    characterMode = parameters.getRawParameterValue (Params::IDs::characterMode);
}

// Accepts mono to mono, stereo to stereo and mono to stereo; stereo to mono is refused. The side
// chain is optional and may have up to two channels, and a disabled one counts as size 0 and
// passes.
bool TovelXe7AudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.inputBuses.size() > 2 || layouts.outputBuses.size() != 1)
        return false;
    if (layouts.inputBuses.isEmpty())
        return false;
    const int in = layouts.inputBuses[0].size();
    const int out = layouts.outputBuses[0].size();
    if (! ((in == 1 && out == 1) || (in == 2 && out == 2) || (in == 1 && out == 2)))
        return false;
    if (layouts.inputBuses.size() == 2)
    {
        const int sc = layouts.inputBuses[1].size();
        if (sc > 2)
            return false;
    }
    return true;
}

void TovelXe7AudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const int outChannels = getBusCount (false) > 0 ? getChannelCountOfBus (false, 0) : 0;
    const int block = std::max (samplesPerBlock, 1);
    juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) block, (juce::uint32) juce::jlimit (1, 2, outChannels) };
    // Reallocates only when the size changes; repeated calls with the same block size keep the
    // memory.
    if (sidechainBuffer.getNumChannels() != 2 || sidechainBuffer.getNumSamples() != block)
        sidechainBuffer.setSize (2, block);
    sidechainBuffer.clear();
    preparedBlockSize = block;

    engine.prepare (spec);
    engine.preparePrecisionEngine (linearQuality);
    engine.setLinearQuality (linearQuality);
    // The mode is set from the parameter now, so the latency read below already belongs to the
    // mode in use. An engine without linear phase stays in mode 0.
    engine.setProcessingMode (engine.supportsLinearPhase() ? roundedOr0 (eqMode) : 0);
    // Storing the value announced here keeps the first processBlock from queuing an update for a
    // latency the host already has.
    latency.store (engine.getReportedLatency());
    setLatencySamples (engine.getReportedLatency());
}

void TovelXe7AudioProcessor::releaseResources()
{
    engine.release();
}

// Only linear phase reports a tail, twice its latency: 4800 samples at 48000 Hz would give 2 *
// 4800 / 48000 = 0.2 seconds. The rate check also prevents a division by zero before the host has
// set one.
double TovelXe7AudioProcessor::getTailLengthSeconds() const
{
    const double rate = getSampleRate();
    if (! engine.supportsLinearPhase() || read (eqMode, 0.0f) < 0.5f || rate <= 0.0)
        return 0.0;
    return 2.0 * EqProcessor::linearLatencyFor (linearQuality, rate) / rate;
}

void TovelXe7AudioProcessor::updateTrackProperties (const TrackProperties& properties)
{
    trackName = properties.name.isNotEmpty() ? properties.name : juce::String();
}

// Takes a snapshot of the parameters with relaxed loads, so two values changed together may arrive
// in different sections.
void TovelXe7AudioProcessor::readSettings (EqProcessor::Settings& s) const
{
    const bool linear = read (eqMode, 0.0f) >= 0.5f;
    for (int n = 0; n < Params::numBands; ++n)
    {
        const auto& p = bandPointers[n];
        auto& b = s.bands[(size_t) n];
        // A band lacking one of these five pointers is skipped; its other fields keep what the
        // struct held before, so readers must check valid first.
        b.valid = p.enabled != nullptr && p.type != nullptr && p.freq != nullptr && p.gain != nullptr && p.q != nullptr;
        if (! b.valid)
            continue;
        b.enabled = on (p.enabled);
        b.type = (int) read (p.type, 0.0f);
        b.freq = read (p.freq, 1000.0f);
        b.gainDb = read (p.gain, 0.0f);
        b.q = read (p.q, 1.0f);
        b.solo = on (p.solo);
        b.slope = (int) read (p.slope, 0.0f);
        b.placement = (int) read (p.placement, 0.0f);
        b.present = on (p.present);
        // Bit n of the mask stands for band n + 1. A mask of 5 turns dynamics off for bands 1 and
        // 3, and only while linear phase is on; the parameter itself stays as it was.
        b.dynamic = on (p.dynamic) && ! (linear && ((linearLegacyMask >> n) & 1) != 0);
        b.dynRange = read (p.dynRange, 0.0f);
        b.dynThreshold = read (p.dynThreshold, -24.0f);
        b.dynAuto = on (p.dynAuto);
        b.dynUpward = on (p.dynUpward);
        b.dynExt = on (p.dynExt);
    }
    // The fallback is the struct's own value, so a missing parameter leaves the gain unchanged.
    s.inputGainDb[0] = read (inputGainL, s.inputGainDb[0]);
    s.inputGainDb[1] = read (inputGainR, s.inputGainDb[1]);
    s.outputGainDb[0] = read (outputGainL, s.outputGainDb[0]);
    s.outputGainDb[1] = read (outputGainR, s.outputGainDb[1]);
    s.phaseInvert = on (phaseInvert);
    s.eqMode = roundedOr0 (eqMode);
    s.globalBypass = on (globalBypass);
    s.autoGain = on (autoGain);
    s.characterMode = juce::jlimit (0, 2, roundedOr0 (characterMode));
    s.linearQuality = linearQuality;
    s.linearLegacyMask = (unsigned) linearLegacyMask;
}

// Works in place on samples start to start + n of the host's buffer; the AudioBuffer built here
// refers to that memory and copies nothing.
void TovelXe7AudioProcessor::processSection (juce::AudioBuffer<float>& hostBuffer, int start, int n)
{
    juce::AudioBuffer<float> buffer (hostBuffer.getArrayOfWritePointers(), hostBuffer.getNumChannels(), start, n);

    // Side chain first: with a mono main input its channels sit where channel 2 is filled below.
    const juce::AudioBuffer<float>* sidechain = nullptr;
    // Declared outside the block below because sidechain points to it until the engine call.
    juce::AudioBuffer<float> sidechainView;
    if (getBusCount (true) > 1 && getChannelCountOfBus (true, 1) > 0)
    {
        auto bus = getBusBuffer (buffer, true, 1);
        const int copyCh = std::min (bus.getNumChannels(), 2);
        const int copyN = std::min (n, sidechainBuffer.getNumSamples());
        for (int c = 0; c < copyCh; ++c)
            sidechainBuffer.copyFrom (c, 0, bus, c, 0, copyN);
        if (copyCh > 0 && copyN > 0)
        {
            // The view covers just the samples copied this time, so the engine cannot read
            // leftovers from a longer section.
            sidechainView.setDataToReferTo (sidechainBuffer.getArrayOfWritePointers(), std::max (copyCh, 1), 0, copyN);
            sidechain = &sidechainView;
        }
    }

    const int outCh = std::min (getMainBusNumOutputChannels(), buffer.getNumChannels());
    const int inCh = getMainBusNumInputChannels();
    // Fills outputs that have no input of their own: mono input is duplicated to the right
    // channel, and other extra channels are silenced so stale host data is not heard.
    for (int c = inCh; c < outCh; ++c)
    {
        if (c == 1 && inCh == 1)
            buffer.copyFrom (1, 0, buffer, 0, 0, n);
        else
            buffer.clear (c, 0, n);
    }
    // Without a sample rate the engine is not run, and the input passes through with the channel
    // filling already done.
    if (getSampleRate() <= 0.0)
        return;

    // Limits the engine to the main output channels; side-chain channels further up in the host
    // buffer stay out of its reach.
    juce::AudioBuffer<float> main (buffer.getArrayOfWritePointers(), outCh, 0, n);
    readSettings (settings);
    engine.process (main, sidechain, settings);
}

// With 512 prepared and 1200 samples sent, the sections start at 0, 512 and 1024, and the last has
// 176 samples. Parameters are read again for each one.
void TovelXe7AudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int total = buffer.getNumSamples();
    // A host that sends more than it announced gets split into blocks the buffers were sized for.
    const int step = preparedBlockSize > 0 ? preparedBlockSize : std::max (total, 1);
    // The loop does not run for an empty block, so this call still passes the current settings to
    // the engine.
    if (total == 0)
        processSection (buffer, 0, 0);
    for (int start = 0; start < total; start += step)
        processSection (buffer, start, std::min (step, total - start));

    // exchange stores the new latency and returns the old one in a single step, so one change
    // queues one update. The host is told from the message thread, not from here.
    const int reported = engine.getReportedLatency();
    if (latency.exchange (reported) != reported)
        triggerAsyncUpdate();
}

void TovelXe7AudioProcessor::handleAsyncUpdate()
{
    setLatencySamples (latency.load());
}

// ---- state -------------------------------------------------------------------------

void TovelXe7AudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // copyState first writes the current parameter values into the tree, so the saved copy is up
    // to date.
    auto state = parameters.copyState();
    if (! state.isValid())
        return;
    auto xml = state.createXml();
    if (xml == nullptr)
        return;
    // setStateInformation takes a state without this attribute for a legacy one and would reset
    // which bands are present.
    xml->setAttribute (Params::StateProps::schemaVersion, "1.1");
    copyXmlToBinary (*xml, destData);
}

void TovelXe7AudioProcessor::sanitiseRestoredValues (juce::ValueTree& tree) const
{
    // A ValueTree is a handle to shared data, so writing to the loop's copy changes the tree
    // itself.
    for (auto child : tree)
    {
        if (! child.hasType (paramTag))
            continue;
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (parameters.getParameter (child.getProperty (idAttr).toString()));
        if (param == nullptr)
            continue; // unknown ids stay in the tree and do nothing
        // The framework's range clamping lets "nan" through, and turns other junk into 0: a
        // value that is not a finite number takes the parameter's default instead.
        const auto text = child.getProperty (valueAttr).toString().trim();
        const auto utf8 = text.toStdString();
        char* end = nullptr;
        // strtod leaves end at the first character it cannot use: "12abc" stops at "a" and falls
        // back to the default, as does "1e999", which parses as infinity. Empty text never calls
        // it and leaves end null.
        const double parsed = utf8.empty() ? std::nan ("") : std::strtod (utf8.c_str(), &end);
        float value;
        if (! std::isfinite (parsed) || end == nullptr || *end != '\0')
            value = param->convertFrom0to1 (param->getDefaultValue());
        else
            value = param->convertFrom0to1 (param->convertTo0to1 ((float) parsed)); // nearest end, snapped
        child.setProperty (valueAttr, value, nullptr);
    }
}

// Works on a separate tree until replaceState, so data rejected by one of the early returns leaves
// the live state untouched. Eight bytes is the length of the header that copyXmlToBinary puts
// before the text.
void TovelXe7AudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return;
    auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr)
        return;
    const auto tag = xml->getTagName();
    if (! tag.equalsIgnoreCase (parameters.state.getType().toString()) && ! tag.equalsIgnoreCase (legacyRootTag))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;
    // A tree's type is fixed when it is made, so a legacy or differently cased root is rebuilt
    // under the current type. Children are copied because a node can have only one parent.
    if (tree.getType() != parameters.state.getType())
    {
        juce::ValueTree renamed (parameters.state.getType());
        renamed.copyPropertiesFrom (tree, nullptr);
        for (auto child : tree)
            renamed.appendChild (child.createCopy(), nullptr);
        tree = renamed;
    }

    // Without a schema version, bands 1 to 6 are made present and 7 to 24 absent, whatever the
    // state says about them.
    const bool legacy = tree.getProperty (Params::StateProps::schemaVersion).toString().isEmpty();
    if (legacy)
    {
        for (int n = 1; n <= Params::numBands; ++n)
        {
            const auto id = Params::IDs::bandPresent (n);
            const int v = n <= 6 ? 1 : 0;
            auto child = tree.getChildWithProperty (idAttr, id);
            if (child.isValid())
                child.setProperty (valueAttr, v, nullptr);
            else
            {
                juce::ValueTree c (paramTag);
                c.setProperty (idAttr, id, nullptr);
                c.setProperty (valueAttr, v, nullptr);
                tree.appendChild (c, nullptr);
            }
        }
    }
    // Defaults go in before the value check, so supplied values are checked as well, and both
    // steps finish before the tree goes live.
    Params::supplyUpgradeDefaults (tree);
    sanitiseRestoredValues (tree);

    // Redirecting the live tree calls valueTreeRedirected, which reloads quality and legacy mask
    // from the new root properties.
    parameters.replaceState (tree);

    // Sets the same presence values through the parameters too, so the host is notified of them.
    if (legacy)
        for (int n = 1; n <= Params::numBands; ++n)
            if (auto* p = parameters.getParameter (Params::IDs::bandPresent (n)))
                p->setValueNotifyingHost (n <= 6 ? 1.0f : 0.0f);

    cacheParameterPointers();
}

// Copies the two root properties into plain members that readSettings can use. Quality is held to
// 0 to 2, and a missing property counts as 0.
void TovelXe7AudioProcessor::refreshLinearCompatibility()
{
    const auto& state = parameters.state;
    const int quality = juce::jlimit (0, 2, (int) state.getProperty (Params::StateProps::linearPhaseQuality, 0));
    // Its engine is built here, before the audio thread can switch to it.
    engine.preparePrecisionEngine (quality);
    linearQuality = quality;
    // 0xFFFFFF keeps 24 bits, one for each band.
    linearLegacyMask = (int) state.getProperty (Params::StateProps::linearPhaseLegacyMask, 0) & 0xFFFFFF;
}

// Parameter writes land on child nodes and arrive here too; comparing with the root filters them
// out.
void TovelXe7AudioProcessor::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree == parameters.state
        && (property == Params::StateProps::linearPhaseLegacyMask || property == Params::StateProps::linearPhaseQuality))
        refreshLinearCompatibility();
}

void TovelXe7AudioProcessor::valueTreeRedirected (juce::ValueTree&)
{
    refreshLinearCompatibility();
}

// The property write is undoable. Undoing it comes back through valueTreePropertyChanged, which
// restores linearQuality to match.
void TovelXe7AudioProcessor::setLinearQuality (int quality)
{
    engine.preparePrecisionEngine (quality);
    linearQuality = juce::jlimit (0, 2, quality);
    parameters.state.setProperty (Params::StateProps::linearPhaseQuality, linearQuality, &undoManager);
    // Quality is not a parameter, so the host is told separately that the state it should save has
    // changed.
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

// Stores the live state in the slot being left, then loads the target slot. Going from none to A
// captures the current state as A, so nothing audible changes. Choosing none stores the old slot
// and keeps the live state.
void TovelXe7AudioProcessor::switchToSnapshot (ActiveSnapshot target)
{
    if (target == activeSnapshot)
        return;
    undoManager.beginNewTransaction();
    if (activeSnapshot == A)
        snapshotA = parameters.copyState();
    else if (activeSnapshot == B)
        snapshotB = parameters.copyState();

    if (target == A && ! snapshotA.isValid())
        snapshotA = parameters.copyState();
    // Slot B starts from the state at construction. It is copied because replaceState makes the
    // given tree the live one, and later edits would otherwise alter initialState.
    if (target == B && ! snapshotB.isValid())
        snapshotB = initialState.isValid() ? initialState.createCopy() : parameters.copyState();

    auto& slot = target == B ? snapshotB : snapshotA;
    if (target != none)
        parameters.replaceState (slot);
    cacheParameterPointers();
    activeSnapshot = target;
}

// With no slot active the live state goes to B, just as when A is active. The live state itself
// does not change.
void TovelXe7AudioProcessor::copyActiveToOtherSnapshot()
{
    undoManager.beginNewTransaction();
    if (activeSnapshot == B)
        snapshotA = parameters.copyState();
    else
        snapshotB = parameters.copyState();
}
