// The processor's audio block: host position, buses, the same-process loop guard and the
// registry of instances.
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace proc_test;

namespace {

// Sets just the fields that were given. An absent one stays unset in PositionInfo, which is
// different from zero: computeBarBeat has to choose its path by what the host supplied.
juce::AudioPlayHead::PositionInfo position (std::optional<int64_t> barCount, std::optional<double> lastBar,
                                            std::optional<double> ppq)
{
    juce::AudioPlayHead::PositionInfo p;
    if (barCount)
        p.setBarCount (*barCount);
    if (lastBar)
        p.setPpqPositionOfLastBarStart (*lastBar);
    if (ppq)
        p.setPpqPosition (*ppq);
    return p;
}

// Writes the same sine to the first `channels` channels and leaves any others as they were.
// `phase` is advanced in place, so successive calls join without a jump. The step assumes 48 kHz
// whatever rate the processor was prepared with.
void fillSine (juce::AudioBuffer<float>& b, int channels, double& phase, double hz = 1000.0, float amp = 0.5f)
{
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const float v = amp * (float) std::sin (phase);
        phase += 2.0 * juce::MathConstants<double>::pi * hz / 48000.0;
        for (int c = 0; c < channels; ++c)
            b.setSample (c, i, v);
    }
}

} // namespace

TEST (ProcessorBlock, BarAndBeatFromTheHostPosition)
{
    struct Row
    {
        const char* what;
        std::optional<int64_t> barCount;
        std::optional<double> lastBar, ppq;
        int num, den;
        bool aax;
        int bar, beat;
        bool valid;
    };
    // Bar counts are zero-based except under AAX, and beats come from the quarter notes since the
    // bar start. Row one: (13.5 - 12.0) * 4 / 4 = 1.5 beats, so beat 2 of bar 4. In 6/8, 1.5
    // quarters are 1.5 * 8 / 4 = 3 eighths, so beat 4. With ppq alone the bar is derived from the
    // metre: 10.5 in 3/4 is three full bars plus 1.5 beats, so bar 4, beat 2. The last row still
    // reports beat 1 although the result is invalid.
    const Row rows[] {
        { "bar count 3, half a beat into beat 2 in 4/4", 3, 12.0, 13.5, 4, 4, false, 4, 2, true },
        { "the same under AAX counts bars from 1", 3, 12.0, 13.5, 4, 4, true, 3, 2, true },
        { "bar count alone: beat 1", 7, std::nullopt, std::nullopt, 4, 4, false, 8, 1, true },
        { "ppq before the bar start counts as beat 1", 2, 8.0, 7.0, 4, 4, false, 3, 1, true },
        { "eighth-note metre: den/4 beats per quarter", 0, 0.0, 1.5, 6, 8, false, 1, 4, true },
        { "bar count out of range", int64_t (100000000), 0.0, 1.0, 4, 4, false, 0, 0, false },
        { "ppq only, 9.0 in 3/4", std::nullopt, std::nullopt, 9.0, 3, 4, false, 4, 1, true },
        { "ppq only, 10.5 in 3/4", std::nullopt, std::nullopt, 10.5, 3, 4, false, 4, 2, true },
        { "ppq only, negative", std::nullopt, std::nullopt, -1.0, 4, 4, false, 0, 0, false },
        { "ppq only, no metre", std::nullopt, std::nullopt, 4.0, 0, 4, false, 0, 0, false },
        { "nothing given", std::nullopt, std::nullopt, std::nullopt, 4, 4, false, 0, 0, false },
        { "AAX bar 0 is not valid", 0, 0.0, 0.5, 4, 4, true, 0, 1, false },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        const auto bb = TovelListenAudioProcessor::computeBarBeat (position (r.barCount, r.lastBar, r.ppq), r.num, r.den, r.aax);
        EXPECT_EQ (bb.bar, r.bar);
        EXPECT_EQ (bb.beat, r.beat);
        EXPECT_EQ (bb.valid, r.valid);
    }
}

TEST (ProcessorBlock, TempoAndMetreKeepTheLastValidValuesAndReachTheSession)
{
    Environment env;
    auto p = makeProcessor();
    prepare (*p, 48000, 512);
    // Declared after the processor and therefore destroyed before it, which is why the play head
    // is detached at the end of the test.
    ScriptedPlayHead head;
    p->setPlayHead (&head);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    struct Row
    {
        const char* what;
        double bpm;
        int num, den;
        double expectBpm;
        int expectNum, expectDen;
    };
    // The rows share one processor and depend on their order, because a refused value falls back
    // to what an earlier row left. Tempo and metre are judged separately: row two refuses 400 but
    // takes 3/4, and that 3/4 is what the 0/4 and 5/0 rows keep. Likewise 360 is accepted beside
    // the refused 5/0 and then survives the NaN.
    const Row rows[] {
        { "valid tempo and metre", 97.5, 7, 8, 97.5, 7, 8 },
        { "tempo 400 keeps the previous one", 400.0, 3, 4, 97.5, 3, 4 },
        { "tempo 19 too", 19.0, 3, 4, 97.5, 3, 4 },
        { "metre 0/4 keeps the previous one", 140.0, 0, 4, 140.0, 3, 4 },
        { "metre 5/0 too", 360.0, 5, 0, 360.0, 3, 4 },
        { "NaN tempo", std::nan (""), 5, 4, 360.0, 5, 4 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        // Built afresh for each row, so the fallback can come only from the processor and not from
        // a leftover field.
        juce::AudioPlayHead::PositionInfo info;
        info.setBpm (r.bpm);
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { r.num, r.den });
        info.setIsPlaying (true);
        info.setTimeInSeconds (2.5);
        info.setPpqPosition (0.5);
        head.info = info;
        p->processBlock (buffer, midi);
        EXPECT_DOUBLE_EQ (p->getHostBpm(), r.expectBpm);
        EXPECT_EQ (p->getHostTimeSigNumerator(), r.expectNum);
        EXPECT_EQ (p->getHostTimeSigDenominator(), r.expectDen);
        EXPECT_TRUE (p->getHub().isHostTransportRunning());
        // Expected in the 0/4 row too. The position has ppq but no bar count, and computeBarBeat
        // gives an invalid result for that with a zero numerator, so the raw host metre would not
        // do here.
        EXPECT_TRUE (p->getSender().isBarBeatValid());
    }
    p->setPlayHead (nullptr);
}

TEST (ProcessorBlock, QualityChoiceSelectsTheCodecAndTargetBufferIsLimited)
{
    Environment env;
    auto p = makeProcessor();
    prepare (*p, 48000, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    auto& vts = p->getValueTreeState();
    // The choice index is not the codec code: choice 0 maps to code 3, while 1 and 2 map to
    // themselves.
    for (auto [choice, codec] : { std::pair { 0, 3 }, { 1, 1 }, { 2, 2 } })
    {
        auto* q = vts.getParameter (Params::IDs::quality);
        // setValueNotifyingHost takes a normalised value, so the index is converted first.
        q->setValueNotifyingHost (q->convertTo0to1 ((float) choice));
        p->processBlock (buffer, midi);
        EXPECT_EQ (p->getSender().getQualityCode(), codec) << "choice " << choice;
    }
    auto* t = vts.getParameter (Params::IDs::targetBuffer);
    // 1.0 is the top of the normalised range, so this asks for the largest buffer the parameter
    // offers; the sender must then report 2000 ms.
    t->setValueNotifyingHost (1.0f);
    p->processBlock (buffer, midi);
    EXPECT_EQ (p->getSender().getTargetBufferMs(), 2000);
}

TEST (ProcessorBlock, ThroughOutputWhileNotStreaming)
{
    // A plug-in in the receive role passes its input while no stream plays; a mono input
    // feeds both sides. The application plays nothing but the stream.
    struct Row
    {
        const char* what;
        juce::AudioProcessor::WrapperType type;
        int role;
        int inputs;
        bool expectThrough;
    };
    // Role 1 receives and role 0 sends. The last row differs from the first in wrapper type alone,
    // so it pins the silence on the application and not on the role or the mono input.
    const Row rows[] {
        { "plug-in, receive role, mono input", juce::AudioProcessor::wrapperType_VST3, 1, 1, true },
        { "plug-in, receive role, stereo", juce::AudioProcessor::wrapperType_VST3, 1, 2, true },
        { "plug-in, send role, stereo", juce::AudioProcessor::wrapperType_VST3, 0, 2, true },
        { "application, mono input", juce::AudioProcessor::wrapperType_Standalone, 1, 1, false },
    };
    Environment env;
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        auto p = makeProcessor (r.type);
        auto layout = p->getBusesLayout();
        layout.inputBuses.getReference (0) = r.inputs == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        ASSERT_TRUE (p->setBusesLayout (layout));
        p->setStreamRole (r.role);
        prepare (*p, 48000, 480);
        juce::AudioBuffer<float> buffer (2, 480);
        juce::MidiBuffer midi;
        double phase = 0.0;
        float peak[2] {};
        for (int b = 0; b < 200; ++b)
        {
            // Processing is in place, so the buffer still holds the previous block's output.
            // Clearing it also leaves channel 1 silent in the mono rows: a match there shows that
            // the processor copied the input across.
            buffer.clear();
            double ph = phase;
            // Keeps an untouched copy of the input to compare with, since processBlock overwrites
            // `buffer`.
            juce::AudioBuffer<float> in (1, 480);
            fillSine (in, 1, ph);
            buffer.copyFrom (0, 0, in, 0, 0, 480);
            if (r.inputs == 2)
                buffer.copyFrom (1, 0, in, 0, 0, 480);
            phase = ph;
            p->processBlock (buffer, midi);
            // A block lasts 10 ms, so the first 100 blocks give the output one second to settle
            // before anything is compared or added to the peaks.
            if (b < 100)
                continue;
            for (int c = 0; c < 2; ++c)
            {
                peak[c] = std::max (peak[c], buffer.getMagnitude (c, 0, 480));
                if (! r.expectThrough)
                    continue;
                for (int i = 0; i < 480; ++i)
                    ASSERT_NEAR (buffer.getSample (c, i), in.getSample (0, i), 1e-4f) << "block " << b << " ch " << c;
            }
        }
        // The silent case is checked for exact zeros over the second half of the run, not for a
        // low level.
        if (! r.expectThrough)
        {
            EXPECT_EQ (peak[0], 0.0f);
            EXPECT_EQ (peak[1], 0.0f);
        }
    }
}

TEST (ProcessorBlock, BusLayouts)
{
    Environment env;
    auto p = makeProcessor();
    using S = juce::AudioChannelSet;
    struct Row
    {
        const char* what;
        S in, out, side, tb;
        bool ok;
    };
    // Mono may widen to stereo but stereo may not fold down to mono. The two optional buses accept
    // disabled, mono or stereo, and a wider set on either one refuses the whole layout.
    const Row rows[] {
        { "stereo in, stereo out", S::stereo(), S::stereo(), S::disabled(), S::disabled(), true },
        { "mono in, mono out", S::mono(), S::mono(), S::disabled(), S::disabled(), true },
        { "mono in, stereo out", S::mono(), S::stereo(), S::disabled(), S::disabled(), true },
        { "stereo in, mono out", S::stereo(), S::mono(), S::disabled(), S::disabled(), false },
        { "surround out", S::stereo(), S::create5point1(), S::disabled(), S::disabled(), false },
        { "no main input", S::disabled(), S::stereo(), S::disabled(), S::disabled(), false },
        { "stereo side chain and talkback out", S::stereo(), S::stereo(), S::stereo(), S::stereo(), true },
        { "mono side chain and talkback out", S::stereo(), S::stereo(), S::mono(), S::mono(), true },
        { "LCR side chain", S::stereo(), S::stereo(), S::createLCR(), S::disabled(), false },
        { "quad talkback out", S::stereo(), S::stereo(), S::disabled(), S::quadraphonic(), false },
    };
    for (const auto& r : rows)
    {
        // The layout is only queried, never applied, so one processor serves all rows. Bus order
        // matters: index 0 is the main bus, index 1 the side chain on the input side and the
        // talkback on the output side.
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (r.in);
        l.inputBuses.add (r.side);
        l.outputBuses.add (r.out);
        l.outputBuses.add (r.tb);
        EXPECT_EQ (p->checkBusesLayoutSupported (l), r.ok) << r.what;
    }
}

TEST (ProcessorBlock, SideChainAndTalkbackOutInTheSendRole)
{
    Environment env;
    auto p = makeProcessor();
    auto layout = p->getBusesLayout();
    layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
    layout.outputBuses.getReference (1) = juce::AudioChannelSet::stereo();
    ASSERT_TRUE (p->setBusesLayout (layout));
    prepare (*p, 48000, 256);
    // Two stereo buses in each direction share these four channels: 0 and 1 are the main pair, 2
    // and 3 the second bus.
    juce::AudioBuffer<float> buffer (4, 256);
    juce::MidiBuffer midi;
    // Zeroed so that the value read afterwards comes from this one block.
    p->getHub().sidechainPeak.store (0.0f);
    buffer.clear();
    // Channels 2 and 3 carry the side chain in and "Remote TB Out" out.
    for (int i = 0; i < 256; ++i)
    {
        buffer.setSample (2, i, 0.25f);
        // A single NaN must not reach the peak, as EXPECT_NEAR fails on NaN. The expected 0.5 is
        // the average of the two sides, (0.25 + 0.75) / 2, and not the louder side.
        buffer.setSample (3, i, i == 10 ? std::nanf ("") : 0.75f);
    }
    p->processBlock (buffer, midi);
    EXPECT_NEAR (p->getHub().sidechainPeak.load(), 0.5f, 1e-6f);
    // The side chain was written into these same channels, so zeros here also prove that it does
    // not leak out as talkback.
    EXPECT_EQ (buffer.getMagnitude (2, 0, 256), 0.0f) << "talkback out silent without a remote talker";
    EXPECT_EQ (buffer.getMagnitude (3, 0, 256), 0.0f);
}

TEST (ProcessorBlock, SameProcessLoopGuardFlag)
{
    // What is heard is measured through the relay; here the flag follows the broadcast.
    Environment env;
    auto studio = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    auto listener = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    // Nothing answers on this port: the sessions only try to connect.
    ASSERT_TRUE (studio->setStreamConfig ("ws://127.0.0.1:9", "KX-AB12", ""));
    listener->setStreamRole (1);
    // Lower case and surrounding spaces are deliberate: this must count as the same room as the
    // studio's KX-AB12.
    ASSERT_TRUE (listener->setStreamConfig ("ws://127.0.0.1:9", " kx-ab12 ", ""));
    listener->setStreamingActive (true);
    prepare (*listener, 48000, 480);
    juce::AudioBuffer<float> buffer (2, 480);
    juce::MidiBuffer midi;
    // Runs a block before reading the flag, so each expectation below sees the state left by the
    // calls just before it.
    auto loop = [&] {
        listener->processBlock (buffer, midi);
        return listener->isSameProcessLoop();
    };

    EXPECT_FALSE (loop()) << "the studio is not broadcasting yet";
    studio->setStreamingActive (true);
    EXPECT_TRUE (loop());
    listener->setAllowSameMachineLoop (true);
    EXPECT_FALSE (loop());
    listener->setAllowSameMachineLoop (false);
    EXPECT_TRUE (loop());
    // Streaming is not switched on again after either room change, so the broadcast has to carry
    // on under the new room code.
    ASSERT_TRUE (studio->setStreamConfig ("ws://127.0.0.1:9", "KX-AB13", ""));
    EXPECT_FALSE (loop()) << "another room";
    ASSERT_TRUE (studio->setStreamConfig ("ws://127.0.0.1:9", "KX-AB12", ""));
    EXPECT_TRUE (loop());
    studio->setStreamRole (1);
    EXPECT_FALSE (loop()) << "a listener broadcasts nothing";
    studio->setStreamRole (0);
    // Unlike after a room change, streaming is requested again once the role is back to sending,
    // before the loop is expected.
    studio->setStreamingActive (true);
    EXPECT_TRUE (loop());
    studio.reset();
    EXPECT_FALSE (loop()) << "a destroyed instance frees its slot";
}

TEST (ProcessorBlock, TheSixtyFifthInstanceHasNoSlotButStillGuardsItself)
{
    Environment env;
    std::vector<std::unique_ptr<TovelListenAudioProcessor>> all;
    // Fills the registry. The vector keeps every instance alive, because destroying one would free
    // its slot.
    for (int i = 0; i < 64; ++i)
    {
        all.push_back (makeProcessor());
        ASSERT_GE (all.back()->getRegistrySlot(), 0);
    }
    auto extra = makeProcessor();
    // Running out of slots is not an error: the instance works but reports -1.
    EXPECT_EQ (extra->getRegistrySlot(), -1);

    // Its broadcast is not seen: a listener on its room keeps playing...
    auto& listener = *all[5];
    listener.setStreamRole (1);
    ASSERT_TRUE (listener.setStreamConfig ("ws://127.0.0.1:9", "ROOM-65", ""));
    ASSERT_TRUE (extra->setStreamConfig ("ws://127.0.0.1:9", "ROOM-65", ""));
    extra->setStreamingActive (true);
    prepare (listener, 48000, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    listener.processBlock (buffer, midi);
    EXPECT_FALSE (listener.isSameProcessLoop());
    // Stopped before the roles are swapped, so the second half starts without this broadcast.
    extra->setStreamingActive (false);

    // ...while it still guards itself as a listener.
    extra->setStreamRole (1);
    // This broadcaster does hold a slot, so it can be found. Being registered matters for the
    // sending side, not for the listener that looks it up.
    all[7]->setStreamConfig ("ws://127.0.0.1:9", "ROOM-66", "");
    all[7]->setStreamingActive (true);
    ASSERT_TRUE (extra->setStreamConfig ("ws://127.0.0.1:9", "room-66", ""));
    prepare (*extra, 48000, 64);
    extra->processBlock (buffer, midi);
    EXPECT_TRUE (extra->isSameProcessLoop());
    all[7]->setStreamingActive (false);

    // A freed slot is taken again.
    all.pop_back();
    // The registry was full, so the slot of the instance just destroyed is the only free one.
    // `extra` is still alive but does not move into it, which leaves 63 for the newcomer.
    auto again = makeProcessor();
    EXPECT_EQ (again->getRegistrySlot(), 63);
}
