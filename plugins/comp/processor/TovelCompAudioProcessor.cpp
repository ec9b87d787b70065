/*
 * Runs audio through one of four compressor engines, chosen by the mode parameter, and manages
 * saved state, A/B snapshots and preset writes. Both block callbacks end in processAudio, which
 * cleans the samples, settles the mode, copies parameter values into the active engine through
 * handOver, feeds the unprocessed input to the feature extractor, then processes in place and
 * raises the meter holds. prepareToPlay has to come first because it prepares the engines. The A/B
 * and preset methods change the parameter tree, and later blocks pick up the new values through
 * the atomic handles.
 */
#include "TovelCompAudioProcessor.h"
#include "Params.h"

namespace {
// Tied to bypassScratch, which holds 2 * 512 samples: a larger chunk needs a larger array, or the
// bypass copy runs past its end.
constexpr int chunkSize = 512;

// Peak of one channel in dB with a floor of -100: 0.5 gives about -6, while 0.000001 would give
// -120 and is lifted to -100. Silence is handled apart because log10 (0) is minus infinity.
float peakDb (const juce::AudioBuffer<float>& buffer, int channel)
{
    const float peak = buffer.getMagnitude (channel, 0, buffer.getNumSamples());
    return peak > 0.0f ? std::max (-100.0f, 20.0f * std::log10 (peak)) : -100.0f;
}

// Lock-free maximum. A failed exchange reloads `seen`, so the loop compares again with whatever
// another thread just stored, and stops once the hold is at least `value` or the store succeeds.
void raise (std::atomic<float>& hold, float value)
{
    float seen = hold.load();
    while (! (seen >= value) && ! hold.compare_exchange_weak (seen, value))
    {
    }
}
} // namespace

// Pairs the parameter's live atomic with its default in real units; getDefaultValue is normalised,
// hence the conversion. The id must exist in the layout, since the pointer is used right after a
// debug-only assertion.
TovelCompAudioProcessor::Handle TovelCompAudioProcessor::handle (const char* id)
{
    auto* p = parameters.getParameter (id);
    jassert (p != nullptr);
    return { parameters.getRawParameterValue (id), p->convertFrom0to1 (p->getDefaultValue()) };
}

// The tree is given the address of undoManager, so undoManager must stay declared before
// `parameters` in the class. The handles are looked up once here, so that the audio code reads
// atomics instead of searching by string.
TovelCompAudioProcessor::TovelCompAudioProcessor()
    : tovel::ProcessorBase (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, &undoManager, "Parameters", Params::createParameterLayout())
{
    auto& h = handles;
    h.mode = handle ("mode");
    h.globalBypass = handle ("global_bypass");
    h.voxSmooth = handle ("vox_smooth");
    h.voxGate = handle ("vox_gate");
    h.voxComp = handle ("vox_comp");
    h.voxGain = handle ("vox_gain");
    h.voxMix = handle ("vox_mix");
    h.vcaThreshold = handle ("vca_threshold");
    h.vcaRatio = handle ("vca_ratio");
    h.vcaAttack = handle ("vca_attack");
    h.vcaRelease = handle ("vca_release");
    h.vcaMakeup = handle ("vca_makeup");
    h.fetInput = handle ("fet_input");
    h.fetRatio = handle ("fet_ratio");
    h.fetAttack = handle ("fet_attack");
    h.fetRelease = handle ("fet_release");
    h.fetOutput = handle ("fet_output");
    h.headroom = handle ("headroom");
    h.optoPeakReduction = handle ("opto_peak_reduction");
    h.optoIsLimit = handle ("opto_is_limit");
    h.optoGain = handle ("opto_gain");
    // Indexed by mode. Entry 0 is null and the loop starts at 1, so the mode 0 handles in these
    // arrays stay unset and must not be read.
    const char* prefixes[] = { nullptr, "vca_", "fet_", "opto_" };
    for (int m = 1; m < 4; ++m)
    {
        const juce::String p (prefixes[m]);
        // The joined string is a temporary that lives until the end of the statement, long enough
        // for the lookup inside handle().
        h.mix[(size_t) m] = handle ((p + "mix").toRawUTF8());
        h.sidechainHp[(size_t) m] = handle ((p + "sidechain_hp").toRawUTF8());
        h.outputTrim[(size_t) m] = handle ((p + "output_trim").toRawUTF8());
        h.stereoLink[(size_t) m] = handle ((p + "stereo_link").toRawUTF8());
    }

    resetMeters();
    lastMode = -1;
    meterSampleRate = 48000.0;
    resetAllEngines();
    featureExtractor.clear();
    abState = 0;
    // The tree as first built, holding the parameter defaults. clickB loads a copy of it when B
    // has not been stored yet.
    baselineState = parameters.copyState();
}

TovelCompAudioProcessor::~TovelCompAudioProcessor() = default;

void TovelCompAudioProcessor::resetMeters()
{
    inputPeakHoldDb.store (-100.0f);
    outputPeakHoldDb.store (-100.0f);
    grHoldDb.store (0.0f);
    blockDurationMs.store (0.0f);
    blockGrDb = 0.0f;
    inputPeakDb[0] = inputPeakDb[1] = outputPeakDb[0] = outputPeakDb[1] = -100.0f;
}

void TovelCompAudioProcessor::resetAllEngines()
{
    voxEngine.reset();
    cleanEngine.reset();
    vcaEngine.reset();
    fetEngine.reset();
    optoEngine.reset();
}

// Sets voxEngine.smooth before the engines are prepared and before the latency is reported, as the
// reported figure depends on it.
void TovelCompAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const int latency = latencyFor (sampleRate);
    voxEngine.smooth = handles.voxSmooth.get() >= 0.5f;
    meterSampleRate = sampleRate;

    // A host block size of zero or less becomes 1, and the engines are prepared for two channels
    // whatever the bus layout.
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) std::max (1, samplesPerBlock), 2 };
    voxEngine.prepare (spec);
    cleanEngine.prepare (spec);
    vcaEngine.prepare (spec);
    fetEngine.prepare (spec);
    optoEngine.prepare (spec);

    featureExtractor.sampleRate.store (std::isfinite (sampleRate) && sampleRate > 0.0 ? sampleRate : 48000.0);
    featureExtractor.clear();

    // -1 matches no mode, so the next block with audio resets the engine it is about to use.
    lastMode = -1;
    resetMeters();
    resetAllEngines();
    // Latency is reported just for mode 0 with smoothing on; the other combinations report 0.
    // processAudio applies the same rule per block, so the two must change together.
    setLatencySamples (juce::roundToInt (handles.mode.get()) == 0 && voxEngine.smooth ? latency : 0);
}

void TovelCompAudioProcessor::releaseResources()
{
    featureExtractor.clear();
    lastMode = -1;
    resetMeters();
    resetAllEngines();
}

void TovelCompAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processAudio (buffer, false);
}

// Bypass goes through the same path as normal playback, so the engines keep running and the
// reported latency still follows the mode and smoothing settings.
void TovelCompAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processAudio (buffer, true);
}

// Copies settings into the active engine alone; the others keep their old values until their mode
// is chosen. currentMode must already be within 0 to 3, and the per-engine handle arrays are
// indexed with it.
void TovelCompAudioProcessor::handOver()
{
    const auto& h = handles;
    const auto m = (size_t) currentMode;
    switch (currentMode)
    {
        case 0:
            voxEngine.gateDb = h.voxGate.get();
            voxEngine.comp = h.voxComp.get();
            voxEngine.gainDb = h.voxGain.get();
            voxEngine.mixPercent = h.voxMix.get();
            break;
        case 1:
            vcaEngine.thresholdDb = h.vcaThreshold.get();
            vcaEngine.ratio = h.vcaRatio.get();
            vcaEngine.attackMs = h.vcaAttack.get();
            vcaEngine.releaseMs = h.vcaRelease.get();
            vcaEngine.makeupDb = h.vcaMakeup.get();
            vcaEngine.outputTrimDb = h.outputTrim[m].get();
            vcaEngine.mixPercent = h.mix[m].get();
            vcaEngine.stereoLinkPercent = h.stereoLink[m].get();
            vcaEngine.sidechainHpHz = h.sidechainHp[m].get();
            vcaEngine.sidechainEnabled = false;
            break;
        case 2:
            fetEngine.inputLevel = h.fetInput.get();
            // The float is rounded, then clamped to the five ratio positions: 2.6 becomes 3 and 7
            // becomes 4.
            fetEngine.ratioIndex = juce::jlimit (0, 4, juce::roundToInt (h.fetRatio.get()));
            fetEngine.attackStep = h.fetAttack.get();
            fetEngine.releaseStep = h.fetRelease.get();
            fetEngine.outputLevel = h.fetOutput.get();
            fetEngine.outputTrimDb = h.outputTrim[m].get();
            fetEngine.headroomDb = h.headroom.get();
            fetEngine.mixPercent = h.mix[m].get();
            fetEngine.stereoLinkPercent = h.stereoLink[m].get();
            fetEngine.sidechainHpHz = h.sidechainHp[m].get();
            fetEngine.sidechainEnabled = false;
            break;
        case 3:
            optoEngine.peakReduction = h.optoPeakReduction.get();
            // On/off parameters arrive as floats, with 0.5 and above counting as on.
            optoEngine.limitMode = h.optoIsLimit.get() >= 0.5f;
            optoEngine.gain = h.optoGain.get();
            optoEngine.outputTrimDb = h.outputTrim[m].get();
            optoEngine.mixPercent = h.mix[m].get();
            optoEngine.stereoLinkPercent = h.stereoLink[m].get();
            optoEngine.sidechainHpHz = h.sidechainHp[m].get();
            optoEngine.sidechainEnabled = false;
            break;
        default:
            break;
    }
}

void TovelCompAudioProcessor::processAudio (juce::AudioBuffer<float>& buffer, bool hostBypassed)
{
    const juce::ScopedNoDenormals noDenormals;

    const int channels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    const int ins = getTotalNumInputChannels();
    const int outs = std::min (getTotalNumOutputChannels(), channels);
    // Output channels without an input can hold leftover data. With one input and two outputs, the
    // left channel is copied to the right and clearing starts at 2, so nothing is cleared;
    // otherwise the extra channels are silenced.
    if (outs > ins && n > 0)
    {
        int firstCleared = ins;
        if (ins == 1 && outs > 1)
        {
            buffer.copyFrom (1, 0, buffer, 0, 0, n);
            firstCleared = 2;
        }
        for (int c = firstCleared; c < outs; ++c)
            buffer.clear (c, 0, n);
    }

    // Runs before anything reads the samples, because one NaN or infinity could stay in an
    // engine's feedback state or spoil a peak reading.
    for (int c = 0; c < channels; ++c)
    {
        auto* d = buffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            if (! std::isfinite (d[i]))
                d[i] = 0.0f;
    }

    const double sr = getSampleRate();
    // Written as a negation so that a NaN rate is caught too. The block then leaves with its
    // samples cleaned but not compressed.
    if (! (sr > 0.0))
        return;

    // Mode values outside the list fall back to the default engine.
    currentMode = juce::roundToInt (handles.mode.get());
    if (currentMode < 0 || currentMode > 3)
        currentMode = 1;
    voxEngine.smooth = handles.voxSmooth.get() >= 0.5f;

    // Uses the corrected mode and the smoothing flag just set, so a change of either reaches the
    // host within this block.
    const int latency = currentMode == 0 && voxEngine.smooth ? dsp_engines::VoxEngine::lookAheadFor (sr) : 0;
    if (latency != getLatencySamples())
        setLatencySamples (latency);

    handOver();
    bypassed = hostBypassed || handles.globalBypass.get() >= 0.5f;

    // Values passed to the feature extractor when there is no play head, or when it gives no tempo
    // or time signature.
    double bpm = 120.0;
    int numerator = 4, denominator = 4;
    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            if (const auto b = position->getBpm())
                bpm = *b;
            if (const auto sig = position->getTimeSignature())
            {
                numerator = sig->numerator;
                denominator = sig->denominator;
            }
        }
    }

    // An empty block has still updated the settings and latency above. It leaves lastMode alone,
    // so a pending engine reset waits for the next block with samples.
    if (channels < 1 || n < 1)
        return;

    // Must stay ahead of the engine loop, which overwrites the buffer: the capture and the input
    // peaks are meant to see the uncompressed signal.
    featureExtractor.pushBlock (buffer, bpm, numerator, denominator);

    inputPeakDb[0] = peakDb (buffer, 0);
    inputPeakDb[1] = peakDb (buffer, channels > 1 ? 1 : 0);

    // On a mode change the engine coming into use is reset, so it does not resume from state left
    // by its last use.
    if (currentMode != lastMode)
    {
        switch (currentMode)
        {
            case 0: voxEngine.reset(); break;
            case 1: vcaEngine.reset(); break;
            case 2: fetEngine.reset(); break;
            case 3: optoEngine.reset(); break;
            default: break;
        }
        lastMode = currentMode;
    }

    const int engineChannels = std::min (channels, 2);
    float* const* channelData = buffer.getArrayOfWritePointers();
    // Splits the host block into pieces of at most 512 samples: 1200 samples run as 512, 512 and
    // 176.
    for (int start = 0; start < n; start += chunkSize)
    {
        const int len = std::min (chunkSize, n - start);
        // The chunk refers to the host's memory, so processing it changes the buffer directly. In
        // mono the second pointer is null and goes unused, because the chunk is given one channel.
        float* views[2] = { channelData[0] + start, engineChannels > 1 ? channelData[1] + start : nullptr };
        juce::AudioBuffer<float> chunk (views, engineChannels, len);

        if (currentMode == 0)
        {
            // This engine takes the bypass flag itself, so the dry copy used for the other three
            // is skipped.
            voxEngine.process (chunk, bypassed);
            blockGrDb = voxEngine.currentGrDb.load();
            continue;
        }

        dsp_engines::CompressorEngine* engine = currentMode == 1   ? static_cast<dsp_engines::CompressorEngine*> (&vcaEngine)
                                                : currentMode == 2 ? static_cast<dsp_engines::CompressorEngine*> (&fetEngine)
                                                                   : static_cast<dsp_engines::CompressorEngine*> (&optoEngine);
        // The engine works in place, so the dry samples are saved first and put back afterwards.
        // Channel 0 occupies the scratch from 0 and channel 1 from 512.
        if (bypassed)
            for (int c = 0; c < engineChannels; ++c)
                std::copy (views[c], views[c] + len, bypassScratch.begin() + c * chunkSize);
        engine->process (chunk);
        blockGrDb = engine->getCurrentGrDb();
        if (bypassed)
            for (int c = 0; c < engineChannels; ++c)
                std::copy (bypassScratch.begin() + c * chunkSize, bypassScratch.begin() + c * chunkSize + len, views[c]);
    }

    // The engines ran and reported reduction even though their output was dropped, so the meter is
    // set to show none.
    if (bypassed)
        blockGrDb = 0.0f;

    outputPeakDb[0] = peakDb (buffer, 0);
    outputPeakDb[1] = peakDb (buffer, channels > 1 ? 1 : 0);
    // A prepare with an unusable rate must not make the editor's meter hold infinite.
    const double meterRate = meterSampleRate > 0.0 ? meterSampleRate : sr;
    // Length of the block in milliseconds: 480 samples at 48000 Hz give 10.
    blockDurationMs.store ((float) (n * 1000.0 / meterRate), std::memory_order_relaxed);

    raise (inputPeakHoldDb, std::max (inputPeakDb[0], inputPeakDb[1]));
    raise (outputPeakHoldDb, std::max (outputPeakDb[0], outputPeakDb[1]));
    raise (grHoldDb, blockGrDb);
}

// Accepts mono to mono, stereo to stereo and mono to stereo. Stereo to mono is refused;
// processAudio has no downmix.
bool TovelCompAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    return (in == mono && out == mono) || (in == stereo && out == stereo) || (in == mono && out == stereo);
}

void TovelCompAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();
    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

// Each early return leaves the current state untouched. The tag name is compared without regard to
// case, so a tree that differs in case alone is accepted and renamed below.
void TovelCompAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The envelope checks (size, magic, length) are the framework's own reader.
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr)
        return;
    const auto type = parameters.state.getType();
    if (! xml->getTagName().equalsIgnoreCase (type.toString()))
        return;

    auto restored = juce::ValueTree::fromXml (*xml);
    if (! restored.isValid())
        return;
    if (restored.getType() != type)
    {
        // Keep the tree's own type, so that later preset loads (which compare it exactly) still match.
        juce::ValueTree renamed (type);
        renamed.copyPropertiesAndChildrenFrom (restored, nullptr);
        restored = renamed;
    }
    restored = Params::migrateLegacyState (restored);
    Params::replaceNonFiniteValues (restored, parameters);
    // Comes last, so the live tree receives values that are already migrated and finite. Replacing
    // the state also clears the undo history.
    parameters.replaceState (restored);
}

juce::ValueTree TovelCompAudioProcessor::withCurrentEditorPreferences (const juce::ValueTree& snapshot, const juce::ValueTree& current)
{
    // A ValueTree is a shared reference, so without this copy the edits below would change the
    // stored snapshot itself.
    auto result = snapshot.createCopy();
    if (! result.isValid())
        return result;

    const juce::Identifier idKey ("id"), valueKey ("value");
    const auto currentTheme = current.getChildWithProperty (idKey, "theme");
    auto resultTheme = result.getChildWithProperty (idKey, "theme");
    // If either tree lacks the theme entry, the result keeps what the snapshot had.
    if (currentTheme.isValid() && resultTheme.isValid())
        resultTheme.setProperty (valueKey, currentTheme.getProperty (valueKey), nullptr);

    for (int i = 0; i < current.getNumProperties(); ++i)
    {
        const auto name = current.getPropertyName (i);
        if (name.toString().startsWith ("ui_") || name.toString() == "listen_target_gr")
            result.setProperty (name, current.getProperty (name), nullptr);
    }
    return result;
}

// Sends every ranged parameter's present value to the host inside a gesture, so the host's view
// catches up after the whole tree was swapped.
void TovelCompAudioProcessor::notifyHostAllParameters()
{
    for (auto* p : getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
        {
            ranged->beginChangeGesture();
            ranged->setValueNotifyingHost (ranged->getValue());
            ranged->endChangeGesture();
        }
    }
}

// abState is 0 before any choice, 1 for A and 2 for B. Coming from B, the live settings are stored
// in B before A is loaded; from 0 they become A, so the sound stays as it is.
void TovelCompAudioProcessor::clickA()
{
    if (abState == 1)
        return;
    undoManager.beginNewTransaction();
    if (abState == 2)
        snapshotB = parameters.copyState();
    else if (abState == 0)
        snapshotA = parameters.copyState();
    if (! snapshotA.isValid())
        snapshotA = parameters.copyState();
    parameters.replaceState (withCurrentEditorPreferences (snapshotA, parameters.copyState()));
    notifyHostAllParameters();
    abState = 1;
}

// From state 0 or 1 the live settings are saved as A. A first press with no stored B therefore
// loads the starting defaults, and pressing A brings the earlier settings back.
void TovelCompAudioProcessor::clickB()
{
    if (abState == 2)
        return;
    undoManager.beginNewTransaction();
    snapshotA = parameters.copyState();
    if (! snapshotB.isValid())
        snapshotB = baselineState.createCopy();
    parameters.replaceState (withCurrentEditorPreferences (snapshotB, parameters.copyState()));
    notifyHostAllParameters();
    abState = 2;
}

// Writes the live settings to the inactive slot; the active one is stored on switching away. With
// no slot chosen, both are filled from separate copies and A becomes active.
void TovelCompAudioProcessor::copyActiveSnapshotToOther()
{
    if (abState == 2)
        snapshotA = parameters.copyState();
    else if (abState == 1)
        snapshotB = parameters.copyState();
    else
    {
        snapshotB = parameters.copyState();
        snapshotA = parameters.copyState();
        abState = 1;
    }
}

void TovelCompAudioProcessor::applyPresetRecommendation (const ai::CompressorPresetRecommendation& r)
{
    const juce::ScopedLock hold (getCallbackLock());
    // Earlier edits reach the history first, so they stay an undo step of their own.
    parameters.copyState();
    undoManager.beginNewTransaction();

    // Takes a value in the parameter's real units and normalises it for the host. An id missing
    // from the tree is skipped silently.
    const auto write = [this] (const char* id, float value) {
        if (auto* p = parameters.getParameter (id))
        {
            p->beginChangeGesture();
            p->setValueNotifyingHost (p->convertTo0to1 (value));
            p->endChangeGesture();
        }
    };
    const auto flag = [] (bool b) { return b ? 1.0f : 0.0f; };

    switch (r.engine)
    {
        case 0:
            write ("vox_comp", r.vox_comp);
            write ("vox_gate", r.vox_gate);
            write ("vox_gain", r.vox_gain);
            write ("vox_mix", r.vox_mix);
            write ("vox_smooth", flag (r.vox_smooth));
            break;
        case 1:
            write ("vca_threshold", r.vca_threshold);
            write ("vca_ratio", r.vca_ratio);
            write ("vca_attack", r.vca_attack);
            // A release of zero or less is written as 2000 ms; positive values pass through.
            write ("vca_release", r.vca_release <= 0.0f ? 2000.0f : r.vca_release);
            write ("vca_makeup", r.vca_makeup);
            write ("vca_sidechain_hp", r.vca_sidechain_hp);
            // Trim and stereo link are not taken from the recommendation, so they get fixed
            // values; otherwise the result would depend on what was set before.
            write ("vca_output_trim", 0.0f);
            write ("vca_stereo_link", 100.0f);
            write ("vca_mix", r.vca_mix);
            break;
        case 2:
            write ("fet_input", r.fet_input);
            write ("fet_ratio", (float) r.fet_ratio);
            write ("fet_attack", r.fet_attack);
            write ("fet_release", r.fet_release);
            write ("fet_output", r.fet_output);
            write ("fet_sidechain_hp", r.fet_sidechain_hp);
            write ("fet_output_trim", 0.0f);
            write ("fet_stereo_link", 100.0f);
            write ("headroom", 16.0f);
            write ("fet_mix", r.fet_mix);
            break;
        case 3:
            write ("opto_peak_reduction", r.opto_peak_reduction);
            write ("opto_gain", r.opto_gain);
            write ("opto_is_limit", flag (r.opto_is_limit));
            write ("opto_output_trim", 0.0f);
            write ("opto_stereo_link", 100.0f);
            write ("opto_sidechain_hp", r.opto_sidechain_hp);
            write ("opto_mix", r.opto_mix);
            break;
        default:
            break;
    }
    // Engine numbers and mode values share one numbering, so the engine just written becomes the
    // active one.
    write ("mode", (float) r.engine);

    parameters.copyState(); // the values reach the tree inside this transaction
    // Closes the step, so the user's next edit is undone separately from the recommendation.
    undoManager.beginNewTransaction();
}
