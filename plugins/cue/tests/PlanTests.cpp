// Count plans: validity rules, lookup, the commit handoff, and import from MIDI files.
#include "CueTestRig.h"

#include <gtest/gtest.h>

namespace {

// Feeds JSON rows to decodePlan and setPlan, and MIDI bytes built in memory to readChanges. A row
// holds first bar, last bar, grid, alert and count flag, and one bad row refuses the whole plan.
// The processor tests watch the plan generation, which goes up by one when a plan is taken and
// stays put when one is refused. The import tests fill a MidiFixture, write it out and read it
// back as plan rows, or as a message string when the file is refused.
bool decodes (const char* json)
{
    auto score = std::make_unique<cue::Score>();
    return cue::decodePlan (juce::JSON::parse (json), *score);
}

// A small format-1 MIDI file: a conductor track with the given meta events.
struct MidiFixture
{
    // A quarter is 480 ticks, so a 4/4 bar is 1920 and tick 3840 is the start of bar 3.
    int tpq = 480;
    juce::MidiMessageSequence conductor;

    void tempo (int tick, double bpm)
    {
        // The event stores whole microseconds per quarter: 120 BPM gives 500000, and 130 BPM gives
        // 461538.46, rounded to 461538.
        auto m = juce::MidiMessage::tempoMetaEvent ((int) std::lround (60000000.0 / bpm));
        m.setTimeStamp (tick);
        conductor.addEvent (m);
    }
    void metre (int tick, int n, int d)
    {
        auto m = juce::MidiMessage::timeSignatureMetaEvent (n, d);
        m.setTimeStamp (tick);
        conductor.addEvent (m);
    }
    juce::MemoryBlock bytes()
    {
        juce::MidiFile file;
        file.setTicksPerQuarterNote (tpq);
        conductor.updateMatchedPairs();
        file.addTrack (conductor);
        juce::MemoryBlock out;
        juce::MemoryOutputStream stream (out, false);
        file.writeTo (stream, 1);
        // The stream can grow the block beyond what it has written; flushing trims it to the real
        // length, which the cuts counted from the end rely on.
        stream.flush();
        return out;
    }
    juce::var import()
    {
        auto data = bytes();
        juce::MemoryInputStream in (data, false);
        return cue::readChanges (in);
    }
};

juce::var importBytes (const juce::MemoryBlock& data)
{
    juce::MemoryInputStream in (data, false);
    return cue::readChanges (in);
}

// The time base, file type and size refusals share this text, while a metre out of range has its
// own.
const juce::String refused = juce::String::fromUTF8 ("需要 8 MB 以内、按乐拍计时的标准 MIDI 0 或 1 型文件");

} // namespace

TEST (CuePlan, DecodeAcceptsOrRejectsWholePlans)
{
    struct Case
    {
        const char* json;
        bool ok;
    };
    // Regions may share a bar when one only carries an alert: [9, 9, 0, 3, 0] sits on the start of
    // the 9 to 12 region, which has no alert itself. Once both have one, the plan is refused.
    // Numbers must be whole, and the count flag is 0 or 1, not a JSON true.
    const Case cases[] {
        { "[]", true },
        { "[[9, 16, 0, 0, 1]]", true },
        { "[[0, 4, 1, 0, 0]]", false }, // bar 0
        { "[[3, 2, 1, 0, 0]]", false }, // last before first
        { "[[5, 8, 2, 0, 0], [8, 12, 0, 0, 1]]", false }, // overlap at bar 8
        { "[[5, 8, 2, 0, 0], [9, 12, 0, 0, 1], [9, 9, 0, 3, 0]]", true },
        { "[[9, 9, 0, 3, 0], [9, 12, 1, 2, 0]]", false }, // two alerts for bar 9
        { "[[7, 7, 0, 0, 0]]", false }, // alert region without alert
        { "[[7, 8, 0, 2, 0]]", false }, // alert region longer than a bar
        { "[[7, 8, 1, 2, 0]]", true },
        { "[[1, 2, 1, 0, 2]]", false },
        { "[[1, 2.5, 1, 0, 0]]", false },
        { "[[1, 2, 8, 0, 0]]", false },
        { "[[2, 2, 0, 6, 0]]", false },
        { "[[1, 2, 1, 0]]", false },
        { "[[1, 100000, 1, 0, 0]]", false },
        { "[[1, 2, 1, 0, true]]", false },
        { "[[\"1\", 2, 1, 0, 0]]", false },
        { "{}", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (decodes (c.json), c.ok) << c.json;

    juce::String many = "[";
    // Each row is valid alone and none overlap, so only the number of rows can fail.
    for (int i = 1; i <= 129; ++i)
        many << (i > 1 ? "," : "") << "[" << i << "," << i << ",1,0,0]";
    EXPECT_FALSE (decodes ((many + "]").toRawUTF8()));
}

TEST (CuePlan, LookupAnnouncesTheNextRegionsAlert)
{
    auto score = std::make_unique<cue::Score>();
    ASSERT_TRUE (cue::decodePlan (juce::JSON::parse ("[[5, 8, 2, 0, 0], [9, 12, 0, 4, 1]]"), *score));
    EXPECT_EQ (score->at (4).grid, 0);
    EXPECT_EQ (score->at (5).grid, 2);
    EXPECT_EQ (score->at (8).alert, 4); // bar 8 announces the region that starts at 9
    EXPECT_TRUE (score->at (12).countBeats);
    EXPECT_FALSE (score->at (13).countBeats);
    for (uint64_t i = 0; i < score->count; ++i)
    {
        const auto r = cue::unpackRegion (cue::packRegion (score->regions[i]));
        EXPECT_EQ (r.first, score->regions[i].first);
        EXPECT_EQ (r.last, score->regions[i].last);
        EXPECT_EQ (r.grid, score->regions[i].grid);
        EXPECT_EQ (r.alert, score->regions[i].alert);
        EXPECT_EQ (r.countBeats, score->regions[i].countBeats);
    }
}

TEST (CuePlan, RejectedPlanKeepsThePreviousOne)
{
    CueProcessor processor;
    const auto generation = processor.getPlanGeneration();
    ASSERT_TRUE (processor.setPlan (juce::JSON::parse ("[[9, 16, 0, 0, 1]]")));
    EXPECT_EQ (processor.getPlanGeneration(), generation + 1);
    EXPECT_FALSE (processor.setPlan (juce::JSON::parse ("[[0, 4, 1, 0, 0]]")));
    EXPECT_EQ (juce::JSON::toString (processor.plan(), true), "[[9, 16, 0, 0, 1]]");
    EXPECT_EQ (processor.getPlanGeneration(), generation + 1);
}

TEST (CuePlan, PlanTakesEffectOnTheNextBlock)
{
    cue_test::Rig rig;
    std::vector<float> out;
    rig.run (512, out);
    // "first beat only" from bar 2: the clicks on beats 2 to 4 go.
    ASSERT_TRUE (rig.processor->setPlan (juce::JSON::parse ("[[2, 3, 7, 0, 0]]")));
    // Ends 100 samples into bar 4, just far enough for its downbeat at 288001. Bars 2 and 3 keep
    // only 96001 and 192001.
    rig.run (96000 * 3 - 512 + 100, out);
    std::vector<int64_t> expected { 1, 24001, 48001, 72001, 96001, 192001, 288001 };
    EXPECT_EQ (cue_test::onsets (out), expected);
}

TEST (CuePlan, ImportsTempoAndMetreChanges)
{
    {
        MidiFixture f;
        f.metre (0, 4, 4);
        f.tempo (0, 120);
        f.tempo (3840, 100); // quarter 8: bar 3
        EXPECT_EQ (juce::JSON::toString (f.import(), true), "[[3, 3, 0, 4, 0]]");
    }
    {
        MidiFixture f;
        f.tempo (0, 120);
        // Three falls of 2 BPM on neighbouring quarters join into one row at the bar of the first.
        f.tempo (3840, 118);
        f.tempo (4320, 116);
        f.tempo (4800, 114);
        EXPECT_EQ (juce::JSON::toString (f.import(), true), "[[3, 3, 0, 1, 0]]"); // one ritardando
    }
    {
        MidiFixture f;
        f.tempo (0, 100);
        f.tempo (1920, 130); // quarter 4: bar 2, a speed-up
        EXPECT_EQ (juce::JSON::toString (f.import(), true), "[[2, 2, 0, 5, 0]]");
    }
    {
        MidiFixture f;
        f.metre (0, 4, 4);
        f.metre (2880, 3, 4); // quarter 6: bar 2 is cut to two quarters, bar 3 is in 3/4
        // With no tempo set earlier, 90 is a drop from the MIDI default of 120.
        f.tempo (2880 + 1440 * 2, 90); // two 3/4 bars later: bar 5
        EXPECT_EQ (juce::JSON::toString (f.import(), true), "[[3, 3, 0, 3, 0], [5, 5, 0, 4, 0]]");
    }
    {
        MidiFixture f;
        // A tempo at tick 0 is the starting value, not a change.
        f.tempo (0, 120);
        EXPECT_EQ (juce::JSON::toString (f.import(), true), "[]");
    }
}

TEST (CuePlan, ImportRefusesBadFiles)
{
    {
        MidiFixture f;
        f.metre (960, 33, 4);
        EXPECT_EQ (f.import().toString(), juce::String::fromUTF8 ("MIDI 拍号超出支持范围"));
    }
    {
        MidiFixture f;
        // 130 changes that do not merge, in bars 2 to 131; decodePlan already refuses 129 rows.
        for (int i = 0; i < 130; ++i)
            f.tempo (1920 * (i + 1), i % 2 ? 100 : 140); // alternating jumps, one per bar
        EXPECT_TRUE (f.import().isString());
    }
    // SMPTE time, type 2, too large, truncated and garbage files.
    MidiFixture base;
    base.tempo (0, 120);
    auto good = base.bytes();
    auto smpte = good;
    static_cast<uint8_t*> (smpte.getData())[12] = 0xE7; // negative division: SMPTE frames
    EXPECT_EQ (importBytes (smpte).toString(), refused);
    auto type2 = good;
    static_cast<uint8_t*> (type2.getData())[9] = 2;
    EXPECT_EQ (importBytes (type2).toString(), refused);
    // Zero filled past the good file, so only the size is wrong.
    juce::MemoryBlock huge (9 * 1024 * 1024, true);
    std::memcpy (huge.getData(), good.getData(), good.getSize());
    EXPECT_EQ (importBytes (huge).toString(), refused);
    // Empty, the four-letter tag alone, one byte short of the 14-byte header, inside the track
    // header, and without the closing FF 2F 00.
    for (size_t cut : { (size_t) 0, (size_t) 4, (size_t) 13, (size_t) 20, good.getSize() - 3 })
    {
        juce::MemoryBlock partial (good.getData(), cut);
        const auto r = importBytes (partial);
        EXPECT_TRUE (r.isString() || r.isArray()) << cut; // never a crash
    }
    juce::Random random (11);
    for (int round = 0; round < 200; ++round)
    {
        auto noisy = good;
        auto* bytes = static_cast<uint8_t*> (noisy.getData());
        // Starts at 14 to leave the header whole, so the noise lands in the track chunk. The fixed
        // seed repeats the same 200 files on each run.
        for (int k = 0; k < 4; ++k)
            bytes[14 + random.nextInt ((int) noisy.getSize() - 14)] = (uint8_t) random.nextInt (256);
        const auto r = importBytes (noisy);
        EXPECT_TRUE (r.isString() || r.isArray());
    }
}
