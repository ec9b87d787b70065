// The tempo-link file: acceptance rules, evaluation of the map, and the processor
// following it through its poll.
#include "BpmLink.h"
#include "CueTestRig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using tovel::BpmLinkPayload;

namespace {

// Builds a link file byte by byte. The defaults make a valid file without entries, so a test
// changes just the field it is about.
struct LinkFile
{
    uint32_t version = 1;
    uint64_t sequence = 1;
    double bpm = 120;
    uint32_t beatsPerBar = 4, beatUnit = 4;
    double origin = 0;
    std::string label = "Song";
    struct Entry
    {
        double time;
        int32_t bar, beat;
        float bpm;
    };
    std::vector<Entry> entries;
    // Negative writes the real number of entries; zero or more puts that number in the header
    // while the body stays as it is.
    int64_t countOverride = -1;
    int extraBytes = 0;

    // A header of 152 bytes, then 24 bytes per entry. Values are copied to fixed offsets in the
    // machine's byte order, so struct padding cannot leak into the layout, and bytes not set stay
    // zero.
    std::string bytes() const
    {
        std::string out (152, '\0');
        auto put = [&] (size_t at, const auto& v) { std::memcpy (out.data() + at, &v, sizeof (v)); };
        std::memcpy (out.data(), "QBM1", 4);
        put (4, version);
        put (8, sequence);
        put (24, bpm);
        put (32, beatsPerBar);
        put (36, beatUnit);
        put (40, origin);
        put (52, (uint32_t) (countOverride >= 0 ? countOverride : (int64_t) entries.size()));
        // The label field runs from 56 to the end of the header. A label of 96 bytes fills it and
        // leaves no terminating zero.
        std::memcpy (out.data() + 56, label.data(), std::min<size_t> (96, label.size()));
        for (const auto& e : entries)
        {
            // Time takes 8 bytes, bar, beat and tempo 4 each; the last 4 stay zero.
            char rec[24] {};
            std::memcpy (rec, &e.time, 8);
            std::memcpy (rec + 8, &e.bar, 4);
            std::memcpy (rec + 12, &e.beat, 4);
            std::memcpy (rec + 16, &e.bpm, 4);
            out.append (rec, 24);
        }
        out.append ((size_t) extraBytes, '\0');
        return out;
    }

    // Written complete beside the target, then renamed into place, as a writer should.
    void write (const fs::path& path) const
    {
        const auto temp = path.string() + ".tmp";
        // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
        // closed before the rename.
        std::ofstream (temp, std::ios::binary) << bytes();
        fs::rename (temp, path);
    }

    // Bars and beats count from 1: with four beats to the bar, entry 5 is bar 2, beat 2. The
    // header tempo stays 120 whatever the spacing, which lets a test tell the two apart.
    static LinkFile grid (int beatsCount, double spacing, int beatsPerBarIn = 4)
    {
        LinkFile f;
        f.beatsPerBar = (uint32_t) beatsPerBarIn;
        for (int i = 0; i < beatsCount; ++i)
            f.entries.push_back ({ i * spacing, i / beatsPerBarIn + 1, i % beatsPerBarIn + 1, 0.0f });
        return f;
    }
};

// The process id keeps parallel test runs apart and the counter keeps folders within one run
// apart. Removal takes an error code, so a failed clean-up does not throw from the destructor.
struct TempFolder
{
    TempFolder() : path (fs::temp_directory_path() / ("cue-link-" + std::to_string (::getpid()) + "-" + std::to_string (counter++)))
    {
        fs::create_directories (path);
    }
    ~TempFolder()
    {
        std::error_code e;
        fs::remove_all (path, e);
    }
    fs::path path;
    static inline int counter = 0;
};

// The folder is gone on return, but payload and sequence belong to the caller and carry over. A
// second read of a file with the same sequence number needs sequence set back to 0.
bool readFile (const LinkFile& f, BpmLinkPayload& payload, uint64_t& sequence)
{
    TempFolder folder;
    const auto path = folder.path / "bpm-link.bin";
    f.write (path);
    return tovel::bpm_link::readLatestFrom (path.string(), payload, sequence);
}

} // namespace

TEST (CueBpmLink, AcceptsAndRefusesFilesByTheirLayout)
{
    struct Case
    {
        const char* name;
        std::function<void (LinkFile&)> change;
        bool accepted;
    };
    const Case cases[] {
        { "valid", [] (LinkFile&) {}, true },
        { "header only", [] (LinkFile& f) { f.entries.clear(); }, true },
        { "one byte long", [] (LinkFile& f) { f.extraBytes = 1; }, false },
        { "one entry short", [] (LinkFile& f) { f.countOverride = (int64_t) f.entries.size() + 1; }, false },
        { "8193 entries", [] (LinkFile& f) { f.countOverride = 8193; }, false },
        { "version 2", [] (LinkFile& f) { f.version = 2; }, false },
        { "beat unit 3", [] (LinkFile& f) { f.beatUnit = 3; }, false },
        { "tempo 9.99", [] (LinkFile& f) { f.bpm = 9.99; }, false },
        { "tempo 1000.01", [] (LinkFile& f) { f.bpm = 1000.01; }, false },
        { "tempo 1000", [] (LinkFile& f) { f.bpm = 1000; }, true },
        { "beats per bar 0", [] (LinkFile& f) { f.beatsPerBar = 0; }, false },
        { "beats per bar 33", [] (LinkFile& f) { f.beatsPerBar = 33; }, false },
        { "origin not finite", [] (LinkFile& f) { f.origin = std::numeric_limits<double>::infinity(); }, false },
        { "equal times", [] (LinkFile& f) { f.entries[2].time = f.entries[1].time; }, false },
        { "falling times", [] (LinkFile& f) { f.entries[2].time = 0.1; }, false },
        { "entry tempo NaN", [] (LinkFile& f) { f.entries[1].bpm = std::nanf (""); }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto f = LinkFile::grid (8, 0.5);
        c.change (f);
        auto payload = std::make_unique<BpmLinkPayload>();
        // A value no case writes to a file, so finding it afterwards shows that the refusal left
        // the payload alone.
        payload->bpm = 77;
        uint64_t sequence = 0;
        EXPECT_EQ (readFile (f, *payload, sequence), c.accepted);
        if (c.accepted)
        {
            EXPECT_EQ (sequence, 1u);
            EXPECT_EQ (payload->count, f.entries.size());
        }
        else
        {
            EXPECT_EQ (sequence, 0u); // untouched on refusal
            EXPECT_EQ (payload->bpm, 77);
        }
    }
    // Too short to hold a header, and not there at all.
    TempFolder folder;
    // One byte less than the header.
    std::ofstream (folder.path / "short.bin", std::ios::binary) << std::string (151, '\0');
    auto payload = std::make_unique<BpmLinkPayload>();
    uint64_t sequence = 0;
    EXPECT_FALSE (tovel::bpm_link::readLatestFrom ((folder.path / "short.bin").string(), *payload, sequence));
    EXPECT_FALSE (tovel::bpm_link::readLatestFrom ((folder.path / "missing.bin").string(), *payload, sequence));
    // A folder or a pipe at the path is refused at once, never waited on.
    EXPECT_FALSE (tovel::bpm_link::readLatestFrom (folder.path.string(), *payload, sequence));
    const auto pipe = (folder.path / "pipe.bin").string();
    // Nobody opens the pipe for writing, so a plain blocking open for reading would hang the test
    // here.
    ASSERT_EQ (::mkfifo (pipe.c_str(), 0600), 0);
    EXPECT_FALSE (tovel::bpm_link::readLatestFrom (pipe, *payload, sequence));
}

TEST (CueBpmLink, SequenceNumbersGateRereads)
{
    TempFolder folder;
    const auto path = (folder.path / "link.bin").string();
    auto payload = std::make_unique<BpmLinkPayload>();
    uint64_t sequence = 0;
    auto f = LinkFile::grid (4, 0.5);
    f.sequence = 7;
    f.write (path);
    EXPECT_TRUE (tovel::bpm_link::readLatestFrom (path, *payload, sequence));
    // The file is still valid; false here means that number 7 was already read.
    EXPECT_FALSE (tovel::bpm_link::readLatestFrom (path, *payload, sequence));
    f.sequence = 0; // a writer that always writes 0 is re-read every time
    f.write (path);
    EXPECT_TRUE (tovel::bpm_link::readLatestFrom (path, *payload, sequence));
    EXPECT_TRUE (tovel::bpm_link::readLatestFrom (path, *payload, sequence));
}

TEST (CueBpmLink, LabelEndsAtZeroOrFillsAllBytes)
{
    auto f = LinkFile::grid (2, 0.5);
    f.label = std::string (96, 'x');
    auto payload = std::make_unique<BpmLinkPayload>();
    uint64_t sequence = 0;
    ASSERT_TRUE (readFile (f, *payload, sequence));
    EXPECT_EQ (tovel::bpm_link::labelText (*payload), std::string (96, 'x'));
    f.label = "歌曲";
    // Both files carry sequence 1, so without the reset this read would be turned down as already
    // seen.
    ASSERT_TRUE (readFile (f, *payload, sequence = 0));
    EXPECT_EQ (tovel::bpm_link::labelText (*payload), "歌曲");
}

TEST (CueBpmLink, EvaluatesInsideBeforeAndAfterTheMap)
{
    auto payload = std::make_unique<BpmLinkPayload>();
    payload->count = 3;
    payload->entries[0] = { 10.0, 3, 1, 0.0f, 0, {} };
    payload->entries[1] = { 10.5, 3, 2, 0.0f, 0, {} };
    payload->entries[2] = { 11.0, 3, 3, 0.0f, 0, {} };
    struct Case
    {
        double t;
        int bar, beat;
        double phase, bpm;
    };
    // The entries are 0.5 s apart, hence 120. Time 12.0 is two beats after bar 3, beat 3, so bar
    // 4, beat 1; time 9.0 is two beats before bar 3, beat 1, so bar 2, beat 3.
    const Case cases[] { { 10.25, 3, 1, 0.5, 120 }, { 12.0, 4, 1, 0, 120 }, { 9.0, 2, 3, 0, 120 }, { 10.75, 3, 2, 0.5, 120 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.t);
        const auto r = tovel::bpm_link::evaluateAtTime (*payload, c.t);
        EXPECT_TRUE (r.linked);
        EXPECT_EQ (r.bar, c.bar);
        EXPECT_EQ (r.beat, c.beat);
        EXPECT_NEAR (r.phase, c.phase, 1e-9);
        EXPECT_NEAR (r.bpm, c.bpm, 1e-9);
    }
    EXPECT_FALSE (tovel::bpm_link::evaluateAtTime (*payload, std::nan ("")).linked);
    // A single entry gives no spacing to measure a beat by.
    payload->count = 1;
    EXPECT_FALSE (tovel::bpm_link::evaluateAtTime (*payload, 10.25).linked);

    // Eighth-note beats 0.25 s apart are 120 quarters a minute; 0.01 s spacing counts as 0.05 s.
    payload->count = 2;
    payload->beatUnit = 8;
    payload->entries[1].time = 10.25;
    EXPECT_NEAR (tovel::bpm_link::evaluateAtTime (*payload, 10.1).bpm, 120, 1e-9);
    payload->beatUnit = 4;
    payload->entries[1].time = 10.01;
    const auto close = tovel::bpm_link::evaluateAtTime (*payload, 10.005);
    EXPECT_NEAR (close.phase, 0.1, 1e-9);
    // A beat of 0.05 s would be 1200 BPM, so the result is also held to the upper limit of 1000.
    // The phase above is 0.005 / 0.05.
    EXPECT_EQ (close.bpm, 1000);
}

TEST (CueBpmLink, BarsAtOrBelowZeroStillGiveBeatsWithinTheBar)
{
    // A writer that numbers its bars from 0 (or lower): after the end of the map the
    // count goes on with floor division, so beats stay within 1..4.
    auto payload = std::make_unique<BpmLinkPayload>();
    payload->count = 2;
    payload->entries[0] = { 0.0, -1, 3, 0.0f, 0, {} };
    payload->entries[1] = { 0.5, -1, 4, 0.0f, 0, {} };
    for (int k = 0; k < 12; ++k)
    {
        // The last entry is at 0.5, so k counts the beats past it; the extra 0.1 s keeps the time
        // clear of the beat's edge.
        const auto r = tovel::bpm_link::evaluateAtTime (*payload, 0.5 + 0.5 * k + 0.1);
        EXPECT_GE (r.beat, 1) << k;
        EXPECT_LE (r.beat, 4) << k;
        // For k = 0 this is -5, which is bar -1, beat 4. C++ division rounds towards zero and
        // would give a remainder of -1 there, and so a beat below 1.
        const int expectedCount = (-1 - 1) * 4 + 4 - 1 + k; // beats from bar 1, beat 1
        EXPECT_EQ ((r.bar - 1) * 4 + r.beat - 1, expectedCount) << k;
    }
    // 1.8 beats before the first entry falls in the second beat back: beat 3 becomes beat 1 of the
    // same bar.
    const auto before = tovel::bpm_link::evaluateAtTime (*payload, -0.9);
    EXPECT_EQ (before.bar, -1);
    EXPECT_EQ (before.beat, 1);
}

TEST (CueBpmLink, PathComesFromTheEnvironmentOrTheCacheFolder)
{
    {
        cue_test::ScopedEnv link ("TOVEL_BPM_LINK_PATH", "link.bin");
        EXPECT_EQ (tovel::bpm_link::filePath(), "link.bin");
        EXPECT_EQ (tovel::bpm_link::directoryPath(), ".");
    }
    {
        cue_test::ScopedEnv link ("TOVEL_BPM_LINK_PATH", "/tmp/x/y.bin");
        EXPECT_EQ (tovel::bpm_link::directoryPath(), "/tmp/x");
    }
    {
        cue_test::ScopedEnv link ("TOVEL_BPM_LINK_PATH", "");
        cue_test::ScopedEnv cache ("XDG_CACHE_HOME", "/tmp/cue-cache");
        EXPECT_EQ (tovel::bpm_link::filePath(), "/tmp/cue-cache/Tovel Audio/bpm-link.bin");
    }
    {
        cue_test::ScopedEnv link ("TOVEL_BPM_LINK_PATH", "");
        cue_test::ScopedEnv cache ("XDG_CACHE_HOME", "");
        cue_test::ScopedEnv home ("HOME", "/tmp/cue-home");
        EXPECT_EQ (tovel::bpm_link::directoryPath(), "/tmp/cue-home/.cache/Tovel Audio");
    }
}

// ---------------------------------------------------------------------------- through the processor

namespace {

// A rig with sync at 2, the setting under which the tests below expect the count to follow the
// link file.
struct LinkRig : cue_test::Rig
{
    // The base is built first, so the processor already exists when the variable is set. A test
    // must refresh the link, or let the timer poll, after it writes the file.
    LinkRig() : env ("TOVEL_BPM_LINK_PATH", (folder.path / "bpm-link.bin").string())
    {
        set ("sync", 2);
    }
    // Must stay declared before env, whose initialiser uses its path: members are built in the
    // order of declaration.
    TempFolder folder;
    cue_test::ScopedEnv env;
    fs::path file() const { return folder.path / "bpm-link.bin"; }
};

} // namespace

TEST (CueBpmLinkSync, CountFollowsTheLinkedMapNotTheHostTempo)
{
    LinkRig rig;
    rig.tempo = 77; // ignored under the link
    // The header still says 120, so a count at 100 can only come from the spacing of the entries.
    auto f = LinkFile::grid (64, 0.6); // 100 BPM
    f.write (rig.file());
    rig.processor->refreshBpmLinkNow();
    EXPECT_TRUE (rig.processor->isBpmLinkConnected());
    EXPECT_EQ (rig.processor->bpmLinkLabel(), "Song");
    std::vector<float> out;
    // 0.6 s is 28800 samples at 48 kHz. Four beats and a little more reach the start of the fifth,
    // hence five clicks and bar 2 at the end.
    rig.run (28800 * 4 + 100, out);
    const auto at = cue_test::onsets (out);
    ASSERT_EQ (at.size(), 5u);
    for (size_t k = 0; k < at.size(); ++k)
        EXPECT_EQ (at[k], (int64_t) k * 28800 + 1);
    EXPECT_NEAR (rig.processor->bpm.load(), 100.0f, 0.01f);
    EXPECT_EQ (rig.processor->bar.load(), 2);
}

TEST (CueBpmLinkSync, NewFileIsFollowedWithinOnePoll)
{
    // Comes before the rig so that the message manager exists when the processor is made, and
    // outlives it when the locals are destroyed in reverse.
    juce::ScopedJuceInitialiser_GUI gui;
    LinkRig rig; // made with a message manager: its timer polls every 250 ms
    LinkFile::grid (64, 0.5).write (rig.file());
    bool firstConnected = false;
    float firstBpm = 0;
    // 300 ms leaves room for one poll, and the stop at 600 ms for another. The captured locals
    // stay alive because the loop runs and ends inside this test.
    juce::Timer::callAfterDelay (300, [&] {
        firstConnected = rig.processor->isBpmLinkConnected();
        firstBpm = rig.processor->getBpmLinkBpm();
        auto faster = LinkFile::grid (64, 0.4);
        // With the old number the new file would count as already read.
        faster.sequence = 2;
        faster.bpm = 150;
        faster.write (rig.file());
    });
    juce::Timer::callAfterDelay (600, [] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    juce::MessageManager::getInstance()->runDispatchLoop();
    EXPECT_TRUE (firstConnected);
    EXPECT_NEAR (firstBpm, 120.0f, 1e-3f);
    EXPECT_NEAR (rig.processor->getBpmLinkBpm(), 150.0f, 1e-3f);
    std::vector<float> out;
    rig.run (19200 * 2 + 100, out);
    const auto at = cue_test::onsets (out);
    ASSERT_EQ (at.size(), 3u);
    // 0.4 s is 19200 samples, so the second map drives the clicks as well as the displayed tempo.
    EXPECT_EQ (at[1], 19200 + 1);
}

TEST (CueBpmLinkSync, VanishedFileKeepsTheLastMapAndStoppedHostIsSilent)
{
    LinkRig rig;
    auto f = LinkFile::grid (64, 0.5);
    // Differs from the 120 BPM of the entries, so the checks can tell header tempo from map tempo.
    f.bpm = 133;
    f.beatsPerBar = 3;
    // grid numbered its entries for four beats to the bar; they are made again to agree with the
    // three set above.
    f.entries.clear();
    for (int i = 0; i < 64; ++i)
        f.entries.push_back ({ i * 0.5, i / 3 + 1, i % 3 + 1, 0.0f });
    f.write (rig.file());
    rig.processor->refreshBpmLinkNow();
    fs::remove (rig.file());
    rig.processor->refreshBpmLinkNow();
    EXPECT_TRUE (rig.processor->isBpmLinkConnected());
    EXPECT_NEAR (rig.processor->getBpmLinkBpm(), 133.0f, 1e-3f);

    std::vector<float> out;
    rig.run (48000, out);
    // One second at the map's 120 BPM has beats at 0 and 24000; the next, at 48000, is just past
    // the end.
    EXPECT_EQ (cue_test::onsets (out).size(), 2u);
    // The rig's host time stands still while stopped, so this run asks for the same position block
    // after block.
    rig.playing = false;
    std::vector<float> stopped;
    rig.run (48000, stopped);
    EXPECT_EQ (cue_test::peakIn (stopped, 0, 48000), 0.0f);
    // Stopped: the display shows the link's header tempo and metre.
    EXPECT_NEAR (rig.processor->bpm.load(), 133.0f, 1e-3f);
    EXPECT_EQ (rig.processor->beats.load(), 3);
    EXPECT_FALSE (rig.processor->playing.load());
}
