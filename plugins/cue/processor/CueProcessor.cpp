/*
 * Declares the parameters and runs the count engine over each audio block. A block gathers the
 * host's transport, the newest link payload and the newest plan, passes them with the settings to
 * the engine, renders, and stores the results in atomics for display. The plan crosses from its
 * writers under a version counter and the link payload through three rotating buffers, so the
 * audio thread takes no lock. Bypass, reset and skipped offline renders all go through
 * resetRoutine(), which also drops a waiting count request.
 */
#include "CueProcessor.h"

#include <cmath>

namespace {

using Apvts = juce::AudioProcessorValueTreeState;

int nearestInt (float v) { return (int) std::nearbyint (v); } // ties to even

juce::NormalisableRange<float> skewed (float start, float end, float centre)
{
    juce::NormalisableRange<float> r (start, end, 1.0f);
    // Puts centre at the middle of the normalised range: for the low cuts 0.5 means 160 Hz,
    // although the range runs from 20 to 1000.
    r.setSkewForCentre (centre);
    return r;
}

} // namespace

Apvts::ParameterLayout CueProcessor::parameters()
{
    using namespace juce;
    std::vector<std::unique_ptr<RangedAudioParameter>> p;
    auto id = [] (const char* name) { return ParameterID { name, 1 }; };
    // The display texts are UTF-8 literals, and a juce::String built straight from a char pointer
    // expects ASCII, hence fromUTF8 throughout.
    auto floatParam = [&] (const char* name, const char* display, NormalisableRange<float> range, float def, const char* label) {
        p.push_back (std::make_unique<AudioParameterFloat> (id (name), String::fromUTF8 (display), range, def,
                                                            AudioParameterFloatAttributes().withLabel (String::fromUTF8 (label))));
    };
    auto panParam = [&] (const char* name, const char* display) {
        auto attributes = AudioParameterFloatAttributes()
                              .withStringFromValueFunction ([] (float v, int) { return cue::panText (v); })
                              .withValueFromStringFunction ([] (const String& s) { return cue::panValue (s); });
        p.push_back (std::make_unique<AudioParameterFloat> (id (name), String::fromUTF8 (display),
                                                            NormalisableRange<float> (-100.0f, 100.0f, 1.0f), 0.0f, attributes));
    };
    auto choices = [] (std::initializer_list<const char*> texts) {
        StringArray a;
        for (auto* t : texts)
            a.add (String::fromUTF8 (t));
        return a;
    };
    auto choiceParam = [&] (const char* name, const char* display, StringArray items, int def) {
        p.push_back (std::make_unique<AudioParameterChoice> (id (name), String::fromUTF8 (display), items, def));
    };
    auto boolParam = [&] (const char* name, const char* display, bool def) {
        p.push_back (std::make_unique<AudioParameterBool> (id (name), String::fromUTF8 (display), def));
    };

    boolParam ("click", "节拍开关", true);
    floatParam ("clickDb", "节拍音量", { -60.0f, 0.0f, 0.1f }, -9.0f, "dB");
    choiceParam ("tone", "节拍音色", choices ({ "木块", "鼓棒", "电子", "柔音", "PT" }), 4);
    floatParam ("normalLevel", "弱拍力度", { 20.0f, 100.0f, 1.0f }, 100.0f, "%");
    floatParam ("subLevel", "分拍力度", { 20.0f, 100.0f, 1.0f }, 100.0f, "%");
    choiceParam ("division", "节拍细分", choices ({ "原拍", "二等分", "三连音", "四等分" }), 0);
    boolParam ("voice", "报号开关", true);
    floatParam ("voiceDb", "报号音量", { -60.0f, 0.0f, 0.1f }, -6.0f, "dB");
    choiceParam ("speaker", "报号音色", choices ({ "女声", "男声" }), 0);
    // The order of these items is part of the arithmetic in settings(), which turns the index into
    // a bar count by shifting; the same holds for "cycle".
    choiceParam ("every", "报号间隔", choices ({ "每小节", "每 2 小节", "每 4 小节", "每 8 小节", "每 16 小节" }), 0);
    choiceParam ("cycle", "循环报号", choices ({ "连续", "4 小节", "8 小节", "16 小节", "32 小节" }), 0);
    p.push_back (std::make_unique<AudioParameterInt> (id ("origin"), String::fromUTF8 ("起始小节"), 1, 9999, 1));
    panParam ("clickPan", "节拍声像");
    panParam ("voicePan", "报号声像");
    choiceParam ("sync", "同步来源", choices ({ "宿主同步", "MIDI 时钟", "Tovel BPM" }), 0);
    StringArray metres;
    for (const auto& m : cue::signatures)
        metres.add (String (m.numerator) + "/" + String (m.denominator));
    choiceParam ("signature", "MIDI 时钟拍号", metres, 0);
    // Ids run from beat1 to beat32, while raw.beat and beatModes count from 0. These 32 bring the
    // total to parameterCount, which setStateInformation() demands exactly.
    for (int i = 1; i <= 32; ++i)
    {
        const auto beatId = "beat" + String (i);
        p.push_back (std::make_unique<AudioParameterChoice> (ParameterID { beatId, 1 }, String::fromUTF8 ("拍 ") + String (i),
                                                             choices ({ "自动", "重音", "普通", "休止" }), 0));
    }
    choiceParam ("lead", "起点前报拍", choices ({ "关闭", "1 小节", "2 小节" }), 0);
    boolParam ("skipOffline", "离线导出时静音", false);
    boolParam ("alerts", "启用变化预告", false);
    floatParam ("clickLow", "节拍低切", skewed (20.0f, 1000.0f, 160.0f), 20.0f, "Hz");
    floatParam ("clickHigh", "节拍高切", skewed (1200.0f, 20000.0f, 6000.0f), 20000.0f, "Hz");
    floatParam ("voiceLow", "人声低切", skewed (20.0f, 1000.0f, 160.0f), 20.0f, "Hz");
    floatParam ("voiceHigh", "人声高切", skewed (1200.0f, 20000.0f, 6000.0f), 20000.0f, "Hz");
    return { p.begin(), p.end() };
}

CueProcessor::CueProcessor()
    : tovel::ProcessorBase (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, treeType, parameters()),
      engine (std::make_unique<cue::Engine>())
{
    // Allocated here so that the later handovers only swap indices.
    for (auto& b : bpmLinkBuffers)
        b = std::make_unique<tovel::BpmLinkPayload>();
    // The pointers stay valid as long as apvts lives, which spares the audio thread a lookup by
    // name. An id missing from parameters() would leave a null pointer that settings()
    // dereferences.
    auto get = [this] (const juce::String& name) { return apvts.getRawParameterValue (name); };
    raw.click = get ("click");
    raw.clickDb = get ("clickDb");
    raw.tone = get ("tone");
    raw.normalLevel = get ("normalLevel");
    raw.subLevel = get ("subLevel");
    raw.division = get ("division");
    raw.voice = get ("voice");
    raw.voiceDb = get ("voiceDb");
    raw.speaker = get ("speaker");
    raw.every = get ("every");
    raw.cycle = get ("cycle");
    raw.origin = get ("origin");
    raw.clickPan = get ("clickPan");
    raw.voicePan = get ("voicePan");
    raw.sync = get ("sync");
    raw.signature = get ("signature");
    raw.lead = get ("lead");
    raw.skipOffline = get ("skipOffline");
    raw.alerts = get ("alerts");
    raw.clickLow = get ("clickLow");
    raw.clickHigh = get ("clickHigh");
    raw.voiceLow = get ("voiceLow");
    raw.voiceHigh = get ("voiceHigh");
    for (int i = 0; i < 32; ++i)
        raw.beat[(size_t) i] = get ("beat" + juce::String (i + 1));

    // JUCE timers need the message thread; in a process without a MessageManager the link is
    // polled only by direct calls to refreshBpmLinkNow().
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        startTimer (250);
}

CueProcessor::~CueProcessor()
{
    // The timer base is destroyed after the members, so a callback must be ruled out before the
    // buffers and mutexes it uses go away.
    stopTimer();
}

cue::Settings CueProcessor::settings() const
{
    // Pans become -1 to 1 and levels 0.2 to 1, while gains stay in dB and cut-offs in Hz.
    cue::Settings s;
    s.click = raw.click->load() > 0.5f;
    s.voice = raw.voice->load() > 0.5f;
    s.alerts = raw.alerts->load() > 0.5f;
    s.clickLow = raw.clickLow->load();
    s.clickHigh = raw.clickHigh->load();
    s.voiceLow = raw.voiceLow->load();
    s.voiceHigh = raw.voiceHigh->load();
    s.clickPan = raw.clickPan->load() / 100.0f;
    s.voicePan = raw.voicePan->load() / 100.0f;
    s.clickDb = raw.clickDb->load();
    s.voiceDb = raw.voiceDb->load();
    s.normalLevel = raw.normalLevel->load() / 100.0f;
    s.subLevel = raw.subLevel->load() / 100.0f;
    s.tone = nearestInt (raw.tone->load());
    s.speaker = nearestInt (raw.speaker->load());
    // Index 0 is the undivided beat, so the index plus one is the number of parts, 1 to 4.
    s.division = nearestInt (raw.division->load()) + 1;
    // Indices 0 to 4 give 1, 2, 4, 8 and 16 bars; the clamp also keeps the shift count valid.
    s.every = 1 << std::clamp (nearestInt (raw.every->load()), 0, 4);
    const int cycleIndex = std::clamp (nearestInt (raw.cycle->load()), 0, 4);
    // Index 0 means no cycle. The others double from 4: index 1 gives 2 << 1 = 4 bars and index 4
    // gives 2 << 4 = 32.
    s.cycle = cycleIndex == 0 ? 0 : 2 << cycleIndex;
    s.origin = nearestInt (raw.origin->load());
    s.lead = nearestInt (raw.lead->load());
    for (size_t i = 0; i < 32; ++i)
        s.beatModes[i] = nearestInt (raw.beat[i]->load());
    return s;
}

bool CueProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();
    // Stereo in with mono out is refused, as nothing here mixes down; mono in with stereo out
    // relies on monoCopy() for the second channel.
    return (in == mono && out == mono) || (in == mono && out == stereo) || (in == stereo && out == stereo);
}

void CueProcessor::prepareToPlay (double sampleRate, int)
{
    engine->prepare (sampleRate);
    prepared = true;
    resetRoutine();
}

void CueProcessor::releaseResources() { resetRoutine(); }
void CueProcessor::reset() { resetRoutine(); }

void CueProcessor::resetRoutine()
{
    // Bar, beat, metre and tempo keep their last displayed values; only the count and the state
    // flags are cleared. Bypassed blocks come here each time, so a count requested during bypass
    // is discarded, not kept for later.
    engine->reset();
    countRequest.exchange (0);
    counting.exchange (0);
    valid.exchange (false);
    hostPlaying.exchange (false);
    playing.exchange (false);
}

void CueProcessor::monoCopy (juce::AudioBuffer<float>& buffer) const
{
    // With mono in and stereo out, channel 1 carries no input of its own and needs a copy of
    // channel 0. A buffer marked as cleared is already silent in both.
    if (getMainBusNumInputChannels() == 1 && buffer.getNumChannels() == 2 && ! buffer.hasBeenCleared())
        buffer.copyFrom (1, 0, buffer, 0, 0, buffer.getNumSamples());
}

cue::Position CueProcessor::transport() const
{
    cue::Position p;
    auto* head = getPlayHead();
    const auto position = head != nullptr ? head->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo>();
    if (! position.hasValue())
    {
        // Without a position from the host the tempo is set to 120 and the remaining fields keep
        // the defaults of cue::Position. Below, a value the host leaves out likewise keeps its
        // default.
        p.bpm = 120;
        return p;
    }
    p.playing = position->getIsPlaying() || position->getIsRecording();
    if (const auto v = position->getBpm())
        p.bpm = *v;
    if (const auto v = position->getPpqPosition())
        p.ppq = *v;
    if (const auto v = position->getPpqPositionOfLastBarStart())
        p.lastBarPpq = *v;
    // The host counts bars from 0 and p.bar from 1, so a count of 0 becomes bar 1. The bounds keep
    // the sum within int32_t.
    if (const auto v = position->getBarCount())
        if (*v >= -99999999 && *v <= 99999999)
            p.bar = (int32_t) (*v + 1);
    if (const auto v = position->getTimeSignature())
    {
        p.numerator = v->numerator;
        p.denominator = v->denominator;
    }
    if (const auto v = position->getTimeInSamples())
        p.samples = *v;
    return p;
}

void CueProcessor::takePlan()
{
    // An odd version means commitPlan() is still writing. Both versions start at 0, so nothing is
    // taken before the first commit, which moves planVersion from 0 through 1 to 2.
    const auto version = planVersion.load (std::memory_order_acquire);
    if (version == appliedPlanVersion || (version & 1) != 0)
        return;
    pendingScore.count = 0;
    // The clamp keeps the index inside planWords even if the count belongs to another commit than
    // the words.
    const auto n = (uint64_t) std::clamp<int64_t> (planCount.load (std::memory_order_acquire), 0, 128);
    for (uint64_t i = 0; i < n; ++i)
        pendingScore.regions[i] = cue::unpackRegion (planWords[i].load (std::memory_order_acquire));
    pendingScore.count = n;
    // Keeps the reads of the words ahead of the second version check; if they could slip past it,
    // a mixed plan might pass as whole. The engine's score is replaced only after that check.
    std::atomic_thread_fence (std::memory_order_acquire);
    if (planVersion.load (std::memory_order_acquire) != version)
        return; // a commit ran while the words were read: try again next block
    appliedPlanVersion = version;
    engine->score = pendingScore;
}

void CueProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    if (! prepared || buffer.getNumSamples() == 0 || buffer.getNumChannels() == 0)
    {
        // MIDI is input only: each path through this method and the bypassed one empties the
        // buffer, so no events travel on to the host's output.
        midi.clear();
        return;
    }
    const bool offline = isNonRealtime();
    // The dry input still passes through; only the engine's sound is left out, and its state is
    // reset.
    if (offline && raw.skipOffline->load() > 0.5f)
    {
        monoCopy (buffer);
        resetRoutine();
        midi.clear();
        return;
    }
    monoCopy (buffer);

    auto position = transport();
    hostPlaying.store (position.playing);
    const int syncIndex = nearestInt (raw.sync->load());
    const int source = syncIndex == 1 ? cue::Source::midiClock : syncIndex == 2 ? cue::Source::bpmLink
                                                                                : cue::Source::host;
    if (source == cue::Source::midiClock)
    {
        // The chosen metre replaces the host's. The upper bound 11 is the last index of the twelve
        // signatures.
        const auto& m = cue::signatures[(size_t) std::clamp (nearestInt (raw.signature->load()), 0, 11)];
        position.numerator = m.numerator;
        position.denominator = m.denominator;
    }

    // The news bit is checked before swapping, because an exchange without news would bring back
    // an older payload. With middle at 6 (buffer 2 plus the bit) and front at 1, the swap leaves
    // middle at 1 and makes buffer 2 the front.
    if ((bpmLinkMiddle.load (std::memory_order_acquire) & linkNewsBit) != 0)
    {
        bpmLinkFront = bpmLinkMiddle.exchange (bpmLinkFront, std::memory_order_acq_rel) & 3;
        std::memcpy (&engine->payload, bpmLinkBuffers[(size_t) bpmLinkFront].get(), sizeof (tovel::BpmLinkPayload));
    }
    // Plan and payload are placed in the engine before begin(), so that call already finds the
    // newest of both.
    takePlan();

    engine->begin (settings(), source, position);

    // The exchange takes a request exactly once; one that arrives later waits for the next block.
    // In an offline render a positive request makes the same call as a cancel.
    const auto request = countRequest.exchange (0);
    if (request > 0)
        engine->countOnce (! offline);
    else if (request < 0)
        engine->countOnce (false);

    const int n = buffer.getNumSamples();
    float* left = buffer.getWritePointer (0);
    float* right = buffer.getNumChannels() >= 2 ? buffer.getWritePointer (1) : nullptr;
    if (source == cue::Source::midiClock)
    {
        int p = 0;
        for (const auto event : midi)
        {
            // Audio is rendered up to each event before its message is delivered, so the message
            // takes effect at its own sample. The limits keep lengths from going negative: with n
            // = 512 and events at 100, 100 and 600, the renders are 100, 0, 412 and finally 0
            // samples.
            const int e = std::max (p, std::min (event.samplePosition, n));
            engine->render (left + p, right != nullptr ? right + p : nullptr, e - p);
            engine->message (event.data, event.numBytes);
            p = e;
        }
        engine->render (left + p, right != nullptr ? right + p : nullptr, n - p);
    }
    else
        engine->render (left, right, n);

    midi.clear();

    counting.store (engine->getCounting());
    playing.store (engine->isPlaying());
    valid.store (engine->isValid());
    bpm.store ((float) engine->getBpm());
    beats.store (engine->getBeats());
    unit.store (engine->getUnit());
    bar.store (engine->getBar());
    beat.store (engine->getBeat());
}

void CueProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    monoCopy (buffer);
    // The engine does not run on in silence; after bypass it starts from its reset state.
    resetRoutine();
    midi.clear();
}

void CueProcessor::refreshBpmLinkNow()
{
    // The back index, its buffer and the sequence belong to whoever holds this mutex. When
    // readLatest() returns false, the buffer is not handed over, and label, tempo and connection
    // keep their last values.
    const std::lock_guard writer (bpmLinkWriterMutex);
    auto& fresh = *bpmLinkBuffers[(size_t) bpmLinkBack];
    fresh = tovel::BpmLinkPayload {}; // entries past the count stay zero, as in a new payload
    if (! tovel::bpm_link::readLatest (fresh, bpmLinkSequence))
        return;
    // Label, tempo and count are read before the exchange, since afterwards the buffer may already
    // belong to the audio thread.
    const auto label = juce::String::fromUTF8 (fresh.label, (int) tovel::bpm_link::labelText (fresh).size());
    bpmLinkBpm.store ((float) fresh.bpm);
    bpmLinkConnected.store (fresh.count >= 2);
    // Hands over the filled buffer and takes the middle one: back 0 and middle 2 become middle 4
    // (buffer 0 plus the bit) and back 2. The mask drops the bit of a payload the audio thread had
    // not fetched.
    bpmLinkBack = bpmLinkMiddle.exchange (bpmLinkBack | linkNewsBit, std::memory_order_acq_rel) & 3;
    {
        const std::lock_guard lock (labelMutex);
        bpmLinkLabelText = label;
    }
}

juce::String CueProcessor::bpmLinkLabel() const
{
    const std::lock_guard lock (labelMutex);
    return bpmLinkLabelText;
}

bool CueProcessor::setPlan (const juce::var& v)
{
    // Decoded into a separate score, so a refused plan changes nothing.
    auto score = std::make_unique<cue::Score>();
    if (! cue::decodePlan (v, *score))
        return false;
    commitPlan (*score, v);
    // Tells the host that saved state changed outside the parameters. Restoring a state calls
    // commitPlan() directly and so skips this notice.
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
    return true;
}

void CueProcessor::commitPlan (const cue::Score& score, const juce::var& v)
{
    // Admits one writer at a time, which the odd and even versions depend on, and keeps planText
    // in step with the words for plan() and getStateInformation().
    const std::lock_guard lock (planMutex);
    planText = juce::JSON::toString (v, true, 15).toStdString();
    // Makes the version odd until the second increment, so takePlan() rejects anything it reads in
    // between.
    planVersion.fetch_add (1, std::memory_order_acq_rel);
    const auto n = std::min<uint64_t> (score.count, 128);
    for (uint64_t i = 0; i < n; ++i)
        planWords[i].store (cue::packRegion (score.regions[i]), std::memory_order_release);
    planCount.store ((int64_t) n, std::memory_order_release);
    planVersion.fetch_add (1, std::memory_order_acq_rel);
    // Raised last, so whoever notices the new number and then calls plan() gets this plan or a
    // later one.
    planGeneration.fetch_add (1);
}

juce::var CueProcessor::plan() const
{
    const std::lock_guard lock (planMutex);
    // Parsed anew on each call, so the caller receives a tree of its own and cannot alter the
    // stored plan.
    return juce::JSON::parse (juce::String::fromUTF8 (planText.c_str()));
}
