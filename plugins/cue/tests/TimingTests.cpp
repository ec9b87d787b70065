// Clicks and spoken numbers measured through the processor at 48 kHz under host
// transport, MIDI clock and the tempo-link file.
#include "CueTestRig.h"

#include <gtest/gtest.h>

using cue_test::onsets;
using cue_test::peakIn;
using cue_test::Rig;

namespace {

// Every computed click starts from zero (its attack), so a click started on sample k
// shows first at k + 1.
constexpr int64_t attack = 1;

} // namespace

// Renders audio through a CueProcessor and compares where sound starts, and how loud it is, with
// sample positions worked out from the tempo. A Rig plays the host: its run moves the transport on
// and appends the result to out, so successive runs form one recording, and setting time between
// runs makes a jump. VoiceRig mutes the clicks to leave speech alone, ClockRig stops the host
// transport and sends MIDI clock instead, and OfflineRig marks the render as not real time. The
// processor's atomics are read after a run, so they describe the last block rendered.
TEST (CueTiming, ClicksLandOnTheSampleAtHostTempo)
{
    struct Case
    {
        double bpm;
        int num, den;
        int64_t beatSamples;
    };
    // 120 BPM: a tick every 2000 samples, a beat every 24000; 6/8: an eighth is 12000.
    const Case cases[] { { 120, 4, 4, 24000 }, { 90, 4, 4, 32000 }, { 120, 6, 8, 12000 }, { 150, 3, 4, 19200 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bpm);
        Rig rig;
        rig.tempo = c.bpm;
        rig.numerator = c.num;
        rig.denominator = c.den;
        std::vector<float> out;
        // Eight beats and 100 samples more take in the ninth click. At 90 BPM the fourth is due at
        // 3 * 32000 + 1 = 96001.
        rig.run (c.beatSamples * 8 + 100, out);
        const auto at = onsets (out);
        ASSERT_EQ (at.size(), 9u);
        for (size_t k = 0; k < at.size(); ++k)
            EXPECT_EQ (at[k], (int64_t) k * c.beatSamples + attack);
        EXPECT_EQ (rig.processor->beats.load(), c.num);
        EXPECT_FLOAT_EQ (rig.processor->bpm.load(), (float) c.bpm);
    }
}

TEST (CueTiming, AccentsFollowTheMetre)
{
    struct Case
    {
        int num, den;
        std::vector<int> accented;
    };
    // Metres of 6, 9 and 12 eighths are accented every three beats; 5/8 and 7/8 only on the first.
    const Case cases[] { { 4, 4, { 0 } }, { 6, 8, { 0, 3 } }, { 9, 8, { 0, 3, 6 } }, { 12, 8, { 0, 3, 6, 9 } }, { 7, 8, { 0 } }, { 5, 8, { 0 } } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.num) + "/" + std::to_string (c.den));
        Rig rig;
        rig.numerator = c.num;
        rig.denominator = c.den;
        // Halves the unaccented beats, 0.84 to 0.42, so that an accent can be told from its peak.
        rig.set ("normalLevel", 50);
        // Tempo counts quarters, so the beat scales with the denominator: 24000 * 4 / 8 = 12000
        // samples for an eighth.
        const int64_t beat = (int64_t) (48000 * 60 / 120.0 * 4 / c.den);
        std::vector<float> out;
        rig.run (beat * c.num + 100, out);
        for (int i = 0; i < c.num; ++i)
        {
            const bool accent = std::find (c.accented.begin(), c.accented.end(), i) != c.accented.end();
            // The 3000 sample window is shorter than the shortest beat here, so the next click
            // cannot leak into it.
            EXPECT_NEAR (peakIn (out, i * beat, 3000), accent ? 0.84f : 0.42f, 0.01f) << "beat " << i + 1;
        }
    }
}

TEST (CueTiming, DivisionAndRestsShapeTheGrid)
{
    Rig rig;
    // A beat has 12 ticks of 2000 samples at 120 BPM, so tick 4 falls at 8000 and tick 8 at 16000.
    rig.set ("division", 2); // three clicks per beat: ticks 0, 4, 8
    rig.set ("subLevel", 30);
    rig.set ("beat3", 3); // rest: no click, no subdivisions
    std::vector<float> out;
    rig.run (96000, out);
    std::vector<int64_t> expected;
    // Index 2 is beat 3, the rest: after 40001 the next onset is 72001.
    for (int b = 0; b < 4; ++b)
        if (b != 2)
            for (int s = 0; s < 3; ++s)
                expected.push_back (b * 24000 + s * 8000 + attack);
    EXPECT_EQ (onsets (out), expected);
    // The first subdivision plays at 30 percent, about 0.25, while the next main beat keeps its
    // full level.
    EXPECT_NEAR (peakIn (out, 8000, 3000), 0.3f * 0.84f, 0.01f);
    EXPECT_NEAR (peakIn (out, 24000, 3000), 0.84f, 0.01f);
}

TEST (CueTiming, OutputIsInputPlusClampedCue)
{
    Rig rig;
    rig.set ("tone", 0);
    std::vector<float> out;
    // A constant input of 0.5 lets the cue's share be read by subtraction: with the cue held
    // within 0.98 either way, the output stays between -0.48 and 1.48.
    rig.run (4000, out, 0.5f);
    float lowest = 1, highest = -1;
    for (auto v : out)
    {
        lowest = std::min (lowest, v);
        highest = std::max (highest, v);
    }
    EXPECT_GE (lowest, 0.5f - 0.98f - 1e-6f);
    EXPECT_LE (highest, 0.5f + 0.98f + 1e-6f);
    EXPECT_FLOAT_EQ (out[0], 0.5f); // the click's first sample is zero
    // Proves a click was really added, as the input alone would stay at 0.5.
    EXPECT_GT (highest, 0.9f);
}

TEST (CueTiming, StoppedHostLeavesTheBufferUntouched)
{
    Rig rig;
    rig.playing = false;
    std::vector<float> out;
    // A non-zero input, so muting would fail as surely as adding a click. The comparison is exact.
    rig.run (48000, out, 0.25f);
    for (auto v : out)
        ASSERT_EQ (v, 0.25f);
    EXPECT_FALSE (rig.processor->playing.load());
    EXPECT_FALSE (rig.processor->hostPlaying.load());
}

TEST (CueTiming, StartingInsideABeatWaitsForTheNextTick)
{
    Rig rig;
    // Ticks are 2000 samples apart, and the one that carries beat 1 has already passed.
    rig.time = 1000; // half a tick into beat 1
    std::vector<float> out;
    rig.run (48000, out);
    const auto at = onsets (out);
    ASSERT_FALSE (at.empty());
    EXPECT_EQ (at[0], 24000 - 1000 + attack); // beat 2, not a late beat 1
}

TEST (CueTiming, HostLoopJumpSilencesTheCue)
{
    Rig rig;
    const int64_t bar5 = 4 * 96000; // ppq 16
    rig.time = bar5;
    std::vector<float> out;
    // Stops 1000 samples short of bar 9, so its downbeat is not part of the recording.
    rig.run (4 * 96000 - 1000, out); // play bars 5 to 8
    // Loop back into the middle of bar 5's first beat.
    rig.time = bar5 + 6000;
    std::vector<float> jumped;
    rig.run (24000, jumped);
    const auto at = onsets (jumped);
    ASSERT_EQ (at.size(), 1u);
    EXPECT_EQ (at[0], 18000 + attack); // nothing until beat 2 of bar 5
    EXPECT_EQ (rig.processor->bar.load(), 5);

    // A jump straight onto bar 5's downbeat sounds it at once, accented.
    std::vector<float> onBar;
    rig.time = bar5;
    // The transport stands at bar 5 plus 30000 samples by now, so this is a second jump backwards,
    // this time onto a beat.
    rig.run (2048, onBar);
    EXPECT_EQ (onsets (onBar).front(), attack);
    EXPECT_NEAR (peakIn (onBar, 0, 2048), 0.84f, 0.01f);
    EXPECT_EQ (rig.processor->bar.load(), 5);
    EXPECT_EQ (rig.processor->beat.load(), 1);
}

TEST (CueTiming, JumpCutsARingingClick)
{
    Rig rig;
    std::vector<float> out;
    rig.run (1024, out); // the downbeat click rings for 3600 samples
    // Beat 4 is 23000 samples away and the run lasts 4096, so whatever is heard could only be the
    // old click's tail. The exact zero asks for it to be gone from the first sample on.
    rig.time = 48000 + 1000; // jump into the middle of beat 3
    std::vector<float> after;
    rig.run (4096, after);
    EXPECT_EQ (peakIn (after, 0, 4096), 0.0f);
}

TEST (CueTiming, HostWithoutBarNumbersCountsFromPpqZero)
{
    Rig rig;
    // The bar has to be worked out from the quarter position: 12 quarters in 4/4 are three whole
    // bars, which puts the start in bar 4.
    rig.giveBar = false;
    rig.time = 3 * 96000; // ppq 12: bar 4
    std::vector<float> out;
    rig.run (96000 + 100, out);
    EXPECT_EQ (onsets (out).front(), attack);
    EXPECT_NEAR (peakIn (out, 0, 3000), 0.84f, 0.01f);
    // The last 100 samples lie in bar 5, and the atomics show the state at the end of the run.
    EXPECT_EQ (rig.processor->bar.load(), 5);
}

TEST (CueTiming, SmallTempoChangesRampWithinTheBlock)
{
    // 120 -> 122.4 BPM between blocks (2 %): the tick rate follows; the clicks land on
    // the grid of the ramped tempo, never skipped or doubled.
    Rig rig;
    std::vector<float> out;
    rig.run (24000 * 2, out);
    const auto before = onsets (out).size();
    rig.tempo = 122.4;
    rig.run (24000 * 4, out);
    const auto at = onsets (out);
    EXPECT_EQ (at.size(), before + 4);
    // A beat at 122.4 BPM lasts about 23529 samples, so 23000 lets the faster grid through but
    // catches a doubled click.
    for (size_t k = 1; k < at.size(); ++k)
        EXPECT_GT (at[k] - at[k - 1], 23000);
}

// ---------------------------------------------------------------------------- voice

namespace {

// With the clicks off, silence can be checked as a peak of exactly zero and clips can be matched
// at their own level.
struct VoiceRig : Rig
{
    VoiceRig()
    {
        set ("voice", 1);
        set ("click", 0);
        set ("voiceDb", 0);
    }
};

} // namespace

TEST (CueVoice, DefaultCountSpeaksTheBarNumberOnEachDownbeat)
{
    VoiceRig rig;
    std::vector<float> out;
    rig.run (4 * 96000, out);
    // The bank is indexed by the number spoken, so bar b + 1 is compared with entry b + 1.
    const auto bank = cue_test::embeddedBank (0);
    for (int b = 0; b < 4; ++b)
        EXPECT_TRUE (cue_test::clipAt (out, b * 96000, bank[(size_t) b + 1])) << "bar " << b + 1;
    // Looks at samples 44000 to 48000, the end of beat 2, right up to where beat 3 starts.
    EXPECT_EQ (peakIn (out, 24000 + 20000, 4000), 0.0f); // nothing on other beats
}

TEST (CueVoice, LeadBarCountsInBeforeTheOrigin)
{
    VoiceRig rig;
    rig.tempo = 60; // a beat of a second: every number fits its beat at normal speed
    const int64_t beat = 48000, bar = 4 * beat;
    rig.set ("origin", 5);
    // With the origin at bar 5 and one lead bar, bar 4 counts its beats 1 to 4 and the bar numbers
    // start from bar 5.
    rig.set ("lead", 1);
    std::vector<float> out;
    rig.run (6 * bar, out);
    const auto bank = cue_test::embeddedBank (0);
    EXPECT_EQ (peakIn (out, 0, 3 * bar), 0.0f); // bars 1 to 3 silent
    for (int b = 0; b < 4; ++b)
        EXPECT_TRUE (cue_test::clipAt (out, 3 * bar + b * beat, bank[(size_t) b + 1])) << "beat " << b + 1;
    EXPECT_TRUE (cue_test::clipAt (out, 4 * bar, bank[1])); // bar 5 is "1"
    EXPECT_TRUE (cue_test::clipAt (out, 5 * bar, bank[2]));
}

TEST (CueVoice, EveryAndCycleWrapTheNumbers)
{
    VoiceRig rig;
    rig.set ("every", 2); // every 4 bars
    rig.set ("cycle", 2); // cycle of 8
    std::vector<float> out;
    // Runs to the end of bar 13, so the last number is recorded whole.
    rig.run (13 * 96000, out);
    const auto bank = cue_test::embeddedBank (0);
    // The number is (bar - 1) mod 8, plus 1: bar 9 gives 1 again and bar 13 gives 5.
    const std::pair<int, int> spoken[] { { 1, 1 }, { 5, 5 }, { 9, 1 }, { 13, 5 } };
    for (auto [barNumber, n] : spoken)
        EXPECT_TRUE (cue_test::clipAt (out, (barNumber - 1) * 96000, bank[(size_t) n])) << "bar " << barNumber;
    // Bars 2 to 4 must be silent, which also requires the "1" of bar 1 to end within its own bar.
    EXPECT_EQ (peakIn (out, 96000, 3 * 96000), 0.0f);
}

TEST (CueVoice, CountRegionSpeaksTheNextBarAheadThenBeats)
{
    VoiceRig rig;
    rig.tempo = 60;
    // At 60 BPM a tick is 4000 samples.
    const int64_t beat = 48000, bar = 4 * beat, tick = beat / 12;
    ASSERT_TRUE (rig.processor->setPlan (juce::JSON::parse ("[[9, 16, 0, 0, 1]]")));
    rig.time = 7 * bar; // bar 8
    std::vector<float> out;
    rig.run (2 * bar, out);
    const auto bank = cue_test::embeddedBank (0);
    // "9" is spoken inside bar 8's last beat, on a tick after it, and ends at least 85 ms
    // (and less than 85 ms and a sixth of a beat) before bar 9.
    int64_t nine = -1;
    // Keeps the last onset inside bar 8. Skipping the first beat leaves out the number spoken on
    // bar 8's own downbeat.
    for (auto a : onsets (out, 200, 0.0f))
        if (a > beat && a < bar)
            nine = a;
    ASSERT_GT (nine, 3 * beat);
    // Speech starts on the tick itself, without the extra attack sample that clicks have.
    EXPECT_EQ (nine % tick, 0);
    EXPECT_TRUE (cue_test::clipAt (out, nine, bank[9]));
    // A clip takes two output samples for each of its own, hence the doubled length. The gap must
    // be at least 4080 samples and below 4080 + 8000 = 12080.
    const auto gap = bar - (nine + 2 * (int64_t) bank[9].length);
    EXPECT_GE (gap, (int64_t) (0.085 * 48000));
    EXPECT_LT (gap, (int64_t) (0.085 * 48000) + 2 * tick);
    // Bar 9 then counts its beats: 1 (its number was said ahead), 2, 3, 4.
    for (int b = 0; b < 4; ++b)
        EXPECT_TRUE (cue_test::clipAt (out, bar + b * beat, bank[(size_t) b + 1])) << "beat " << b + 1;
}

TEST (CueVoice, AlertSaysBarNumberAndChangeWordInTheBarBefore)
{
    VoiceRig rig;
    rig.set ("alerts", 1);
    // The alert belongs to bar 17, so it is due in bar 16, where the recording starts.
    ASSERT_TRUE (rig.processor->setPlan (juce::JSON::parse ("[[17, 17, 0, 3, 0]]")));
    rig.time = 15 * 96000; // bar 16
    std::vector<float> out;
    rig.run (96000, out);
    const auto bank = cue_test::embeddedBank (0);
    // The plain count would say 16 here as well, so the sound after the number is what tells the
    // alert apart.
    EXPECT_TRUE (cue_test::clipAt (out, 0, bank[16]));
    // The change word follows the number.
    const auto wordStart = 2 * (int64_t) bank[16].length;
    EXPECT_GT (peakIn (out, wordStart, 20000), 0.0f);

    // With alerts off, bar 16 follows the plain count.
    VoiceRig plain;
    ASSERT_TRUE (plain.processor->setPlan (juce::JSON::parse ("[[17, 17, 0, 3, 0]]")));
    plain.time = 15 * 96000;
    std::vector<float> plainOut;
    plain.run (96000, plainOut);
    EXPECT_TRUE (cue_test::clipAt (plainOut, 0, bank[16]));
    // Starts 2000 samples after the number's end and covers the place where the alert run had its
    // word.
    EXPECT_EQ (peakIn (plainOut, wordStart + 2000, 40000), 0.0f);
}

TEST (CueVoice, OneBarCountStartsOnTheNextDownbeat)
{
    VoiceRig rig;
    rig.tempo = 60;
    const int64_t beat = 48000, bar = 4 * beat;
    // Choice 4 means every 16 bars, so after bar 1 the next plain number is due in bar 17.
    rig.set ("every", 4); // keep the plain count quiet for bars 2 and 3
    std::vector<float> out;
    // Ends 30000 samples into bar 2, past its downbeat, so the count cannot start before bar 3.
    rig.run (bar + 30000, out); // into bar 2
    rig.processor->requestCount (1);
    // The request is picked up by a rendered block. The counting value is 1 while waiting for a
    // downbeat, 2 while counting and 0 when done.
    rig.run (512, out);
    EXPECT_EQ (rig.processor->counting.load(), 1);
    // Takes off what was already played of bar 2, so the next block begins exactly on bar 3's
    // downbeat.
    rig.run (bar - 30000 - 512, out); // to the downbeat of bar 3
    rig.run (512, out);
    EXPECT_EQ (rig.processor->counting.load(), 2);
    // One more bar ends 512 samples into bar 4, after the single requested bar has finished.
    rig.run (bar, out);
    EXPECT_EQ (rig.processor->counting.load(), 0);
    const auto bank = cue_test::embeddedBank (0);
    for (int b = 0; b < 4; ++b)
        EXPECT_TRUE (cue_test::clipAt (out, 2 * bar + b * beat, bank[(size_t) b + 1])) << "beat " << b + 1;
    EXPECT_EQ (peakIn (out, bar, bar), 0.0f); // bar 2 said nothing
}

// ---------------------------------------------------------------------------- MIDI clock

namespace {

// Works for one-byte real-time messages: 0xFA start, 0xFB continue, 0xFC stop and 0xF8 clock.
void clockMessage (juce::MidiBuffer& midi, uint8_t status, int at)
{
    midi.addEvent (juce::MidiMessage (status), at);
}

// Sends start at sample 0 of the first block, then clocks every `interval` samples.
struct ClockRig : Rig
{
    explicit ClockRig (int interval) : every (interval)
    {
        set ("sync", 1);
        playing = false; // the host transport is not what counts here
    }

    // Renders whole blocks, so the length is rounded up to a multiple of block and a few more
    // clocks may go out than asked for. Positions carry over between calls, which keeps the clocks
    // evenly spaced across them. With sendClocks false, time passes and the clock grid moves on,
    // but nothing is sent or counted.
    void runClock (int64_t samples, std::vector<float>& out, bool sendClocks = true)
    {
        for (int64_t done = 0; done < samples; done += block)
        {
            juce::MidiBuffer midi;
            if (! started)
            {
                // Added ahead of the clock at the same sample, since events at equal positions
                // keep the order they were added in; the start has to come before the clock that
                // sounds beat 1.
                clockMessage (midi, 0xFA, 0);
                started = true;
            }
            if (sendClocks)
                for (; next < sent + block; next += every, ++clocks)
                    clockMessage (midi, 0xF8, (int) (next - sent));
            else
                while (next < sent + block)
                    next += every;
            run (block, out, 0.0f, &midi);
            sent += block;
        }
    }

    int every;
    // Clocks really sent, so the first one has index 0 and beat n falls on index 24 * (n - 1).
    int64_t clocks = 0;
    bool started = false;
    // sent is the number of samples rendered so far, next the sample where the next clock is due.
    int64_t sent = 0, next = 0;
};

} // namespace

TEST (CueMidiClock, ClocksDriveTheCountAndTheTempo)
{
    ClockRig rig (1000); // 1000 samples apart at 48 kHz: 120 BPM
    std::vector<float> out;
    // MIDI clock has 24 pulses a quarter, so a beat is 24000 samples. Four beats and a little more
    // reach the downbeat of bar 2, the fifth click.
    rig.runClock (24000 * 4 + 512, out);
    const auto at = onsets (out);
    ASSERT_EQ (at.size(), 5u);
    for (size_t k = 0; k < at.size(); ++k)
        EXPECT_EQ (at[k], (int64_t) k * 24000 + attack);
    EXPECT_NEAR (rig.processor->bpm.load(), 120.0f, 0.01f);
    EXPECT_TRUE (rig.processor->valid.load());
    EXPECT_TRUE (rig.processor->playing.load());
    EXPECT_EQ (rig.processor->bar.load(), 2);
}

TEST (CueMidiClock, SignatureSetsTheMetreWhateverTheHostSays)
{
    ClockRig rig (1000);
    rig.set ("signature", 3); // 6/8
    // The host claims three beats, so a result of 6 can only come from the signature setting.
    rig.numerator = 3;
    std::vector<float> out;
    rig.runClock (2048, out);
    EXPECT_EQ (rig.processor->beats.load(), 6);
    EXPECT_EQ (rig.processor->unit.load(), 8);
}

TEST (CueMidiClock, JitteredClocksSettleOnTheTempo)
{
    Rig rig;
    rig.set ("sync", 1);
    rig.playing = false;
    juce::Random random (5);
    std::vector<float> out;
    int64_t t = 0, nextClock = 0, sent = 0;
    bool started = false;
    while (sent < 48000 * 3)
    {
        juce::MidiBuffer midi;
        if (! started)
        {
            midi.addEvent (juce::MidiMessage (0xFA), 0);
            started = true;
        }
        // Each gap is 1190 to 1310 samples, as the upper end of the range is left out. The average
        // of 1250 makes a beat 30000 samples long, or 96 BPM.
        for (; nextClock < sent + Rig::block; nextClock += 1250 + random.nextInt ({ -60, 61 }))
            midi.addEvent (juce::MidiMessage (0xF8), (int) (nextClock - sent));
        rig.run (Rig::block, out, 0.0f, &midi);
        sent += Rig::block;
        t += Rig::block;
    }
    EXPECT_NEAR (rig.processor->bpm.load(), 96.0f, 3.0f); // 1250 samples a clock
    EXPECT_TRUE (rig.processor->playing.load());
}

TEST (CueMidiClock, HalfASecondWithoutClockStopsAndAClockResumes)
{
    ClockRig rig (1000);
    std::vector<float> out;
    rig.runClock (30 * 1000, out); // 30 clocks: bar 1, beat 2 has sounded
    // Half a second is 24000 samples; the 1024 on top make sure the limit is passed by the end of
    // the run.
    rig.runClock (24000 + 1024, out, false);
    EXPECT_FALSE (rig.processor->playing.load());
    EXPECT_FALSE (rig.processor->valid.load());
    const auto silentFrom = (int64_t) out.size();
    rig.runClock (18 * 1000, out, false);
    EXPECT_EQ (peakIn (out, silentFrom, 18000), 0.0f);
    // Clocks come back: the count goes on from where the clock count stood, so beat 3
    // (clock 48) sounds 48 - clocks clocks later.
    const auto resumeAt = (int64_t) out.size();
    const auto before = rig.clocks;
    // Clock index 48 is beat 3. If it had been sent already, the resumed run would have no click
    // at the expected place.
    ASSERT_LT (before, 48);
    // Moves the next clock to the first sample of the resumed recording. If 31 clocks had gone
    // out, index 31 would fall on sample 0 and index 48 on sample 17000, heard at 17001.
    rig.next = rig.sent;
    // Twenty clocks reach beat 3 but not beat 4 at index 72, so exactly one click is due.
    rig.runClock (20 * 1000, out);
    const auto at = onsets (std::vector<float> (out.begin() + resumeAt, out.end()));
    ASSERT_EQ (at.size(), 1u);
    EXPECT_EQ (at[0], (48 - before) * 1000 + attack);
    EXPECT_TRUE (rig.processor->playing.load());
}

TEST (CueMidiClock, SongPositionThenContinueStartsAtTheBar)
{
    Rig rig;
    rig.set ("sync", 1);
    rig.playing = false;
    std::vector<float> out;
    juce::MidiBuffer midi;
    const uint8_t songPosition[] { 0xF2, 16, 0 }; // 16 sixteenths: bar 2 in 4/4
    // Position, continue and clock are spread over samples 0, 1 and 100 to show that the click
    // waits for the clock and does not sound on the continue message.
    midi.addEvent (songPosition, 3, 0);
    midi.addEvent (juce::MidiMessage (0xFB), 1);
    midi.addEvent (juce::MidiMessage (0xF8), 100);
    rig.run (512, out, 0.0f, &midi);
    EXPECT_EQ (rig.processor->bar.load(), 2);
    EXPECT_EQ (rig.processor->beat.load(), 1);
    EXPECT_EQ (onsets (out).front(), 100 + attack); // rendered up to the event, then the click
}

TEST (CueMidiClock, StopThenContinueResumesWhereTheClockStood)
{
    ClockRig rig (1000);
    std::vector<float> out;
    rig.runClock (10 * 1000, out);
    // Read from the counter because runClock may have sent more than ten.
    const auto before = rig.clocks;
    juce::MidiBuffer stop;
    stop.addEvent (juce::MidiMessage (0xFC), 0);
    rig.run (512, out, 0.0f, &stop);
    EXPECT_FALSE (rig.processor->playing.load());
    juce::MidiBuffer go;
    go.addEvent (juce::MidiMessage (0xFB), 0);
    // Sixteen clocks 30 samples apart end at sample 451 and so fit into one block. They include
    // index 24 only if at least nine went out before the stop. With 11 sent, it falls at 1 + 13 *
    // 30 = 391, heard at 392.
    for (int c = 0; c < 16; ++c)
        go.addEvent (juce::MidiMessage (0xF8), 1 + c * 30);
    std::vector<float> resumed;
    rig.run (512, resumed, 0.0f, &go);
    // Beat 2 is clock 24: the count goes on from the clocks already given.
    EXPECT_EQ (onsets (resumed).front(), 1 + (24 - before) * 30 + attack);
}

TEST (CueMidiClock, HostSyncIgnoresMidiAndClearsIt)
{
    Rig rig;
    rig.playing = false;
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    // Start and clock would set the count going under MIDI sync. Here they must cause no sound,
    // and they must be gone from the buffer after the call.
    midi.addEvent (juce::MidiMessage (0xFA), 0);
    midi.addEvent (juce::MidiMessage (0xF8), 10);
    // processBlock is called directly below, so the host position has to be set by hand.
    rig.place (0);
    rig.processor->processBlock (buffer, midi);
    EXPECT_TRUE (midi.isEmpty());
    EXPECT_EQ (buffer.getMagnitude (0, 512), 0.0f);
}

// ---------------------------------------------------------------------------- processor paths

namespace {

struct OfflineRig : Rig
{
    OfflineRig() { processor->setNonRealtime (true); }
};

} // namespace

TEST (CueProcessorPaths, OfflineSkipPassesTheInputAndCountsNothing)
{
    OfflineRig rig;
    rig.set ("skipOffline", 1);
    std::vector<float> out;
    // The transport runs, so a processor that did not skip would add a click on the downbeat.
    rig.run (48000, out, 0.125f);
    for (auto v : out)
        ASSERT_EQ (v, 0.125f);
    EXPECT_FALSE (rig.processor->playing.load());
    EXPECT_EQ (rig.processor->counting.load(), 0);
}

TEST (CueProcessorPaths, CountRequestWhileRenderingOfflineArmsNothing)
{
    OfflineRig rig;
    std::vector<float> out;
    rig.run (512, out);
    // The host is playing and a block follows, which would normally arm the count; being offline
    // is what prevents it.
    rig.processor->requestCount (1);
    rig.run (512, out);
    EXPECT_EQ (rig.processor->counting.load(), 0);
    EXPECT_GT (peakIn (out, 0, 512), 0.0f); // offline renders still click unless skipped
}

TEST (CueProcessorPaths, MonoInputReachesBothOutputs)
{
    Rig rig (false);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    // The layout is changed before prepareToPlay, while the processor is not yet set up for
    // rendering.
    ASSERT_TRUE (rig.processor->setBusesLayout (layout));
    // The reverse, stereo in and mono out, has to be turned down.
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    EXPECT_FALSE (rig.processor->checkBusesLayoutSupported (layout));
    rig.processor->prepareToPlay (48000, 512);
    rig.set ("clickPan", -100);
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    // Only channel 0 is filled. Channel 1 starts at zero, so a 0.25 there has to be a copy of the
    // mono input.
    juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 0.25f, 512);
    juce::MidiBuffer midi;
    rig.place (0);
    rig.processor->processBlock (buffer, midi);
    EXPECT_EQ (buffer.getSample (1, 0), 0.25f);
    EXPECT_EQ (buffer.getSample (1, 300), 0.25f); // the cue is panned left: right is the dry copy
    EXPECT_NE (buffer.getSample (0, 300), 0.25f);
}

TEST (CueProcessorPaths, NothingBeforePrepareAndBypassResets)
{
    Rig rig (false);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 0.5f, 512);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (1), 0.5f, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage (0xF8), 3);
    rig.place (0);
    // Comes before prepareToPlay: the audio passes through unchanged, but the MIDI is still
    // cleared.
    rig.processor->processBlock (buffer, midi);
    EXPECT_TRUE (midi.isEmpty());
    EXPECT_EQ (buffer.getMagnitude (0, 512), 0.5f);

    rig.processor->prepareToPlay (48000, 512);
    std::vector<float> out;
    rig.run (24000, out);
    EXPECT_TRUE (rig.processor->playing.load());
    // Bypass also has to reset the running count that the previous run left behind, not just pass
    // the audio.
    rig.processor->processBlockBypassed (buffer, midi);
    EXPECT_FALSE (rig.processor->playing.load());
    EXPECT_EQ (buffer.getMagnitude (0, 512), 0.5f);
}

TEST (CueProcessorPaths, SwitchingToMidiClockResetsTheCount)
{
    Rig rig;
    // Bar 6, 30000 samples in, so a count that was not reset would show there.
    rig.time = 5 * 96000 + 30000;
    std::vector<float> out;
    rig.run (4096, out);
    EXPECT_EQ (rig.processor->bar.load(), 6);
    rig.set ("sync", 1);
    rig.set ("signature", 1); // 3/4
    // No clock is sent, so after the switch the count stands at bar 1, beat 1 and does not play,
    // though the host transport is still running. The new metre shows at once.
    rig.run (512, out);
    EXPECT_EQ (rig.processor->bar.load(), 1);
    EXPECT_EQ (rig.processor->beat.load(), 1);
    EXPECT_EQ (rig.processor->bpm.load(), 120.0f);
    EXPECT_EQ (rig.processor->beats.load(), 3);
    EXPECT_FALSE (rig.processor->playing.load());
}
