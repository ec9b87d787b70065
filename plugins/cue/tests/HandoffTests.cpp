// Plans and tempo-link payloads handed to the audio thread while it runs: the audio
// thread never waits, and never takes half a plan.
#include "CueTestRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

TEST (CueHandoff, PlansCommittedDuringBlocksArriveWhole)
{
    cue_test::Rig rig;
    std::atomic<bool> stop { false };
    // Two plans that differ in every word: a block that mixed them would click a grid of neither.
    const auto a = juce::JSON::parse ("[[1, 40, 7, 0, 0], [41, 80, 5, 0, 0]]");
    const auto b = juce::JSON::parse ("[[1, 40, 5, 0, 0], [41, 80, 7, 0, 0]]");
    std::thread writer ([&] {
        bool flip = false;
        while (! stop.load())
        {
            rig.processor->setPlan (flip ? a : b);
            flip = ! flip;
        }
    });
    std::vector<float> out;
    rig.run (48000 * 4, out);
    stop.store (true);
    writer.join();

    // Settle on plan a: from the next block, bar 3 clicks on its first beat only.
    ASSERT_TRUE (rig.processor->setPlan (a));
    rig.time = 2 * 96000;
    std::vector<float> settled;
    rig.run (96000 + 100, settled);
    const std::vector<int64_t> expected { 1, 96001 };
    EXPECT_EQ (cue_test::onsets (settled), expected);
}

TEST (CueHandoff, LinkPollsDuringBlocksNeverBlockTheAudioThread)
{
    namespace fs = std::filesystem;
    const auto path = fs::temp_directory_path() / ("cue-handoff-" + std::to_string (::getpid()) + ".bin");
    {
        std::string bytes (152, '\0');
        std::memcpy (bytes.data(), "QBM1", 4);
        const uint32_t version = 1, beatsPerBar = 4, unit = 4, count = 256;
        const double bpm = 120, origin = 0;
        std::memcpy (bytes.data() + 4, &version, 4);
        std::memcpy (bytes.data() + 24, &bpm, 8);
        std::memcpy (bytes.data() + 32, &beatsPerBar, 4);
        std::memcpy (bytes.data() + 36, &unit, 4);
        std::memcpy (bytes.data() + 40, &origin, 8);
        std::memcpy (bytes.data() + 52, &count, 4);
        for (uint32_t i = 0; i < count; ++i)
        {
            char rec[24] {};
            const double time = i * 0.5;
            const int32_t barNumber = (int32_t) i / 4 + 1, beatNumber = (int32_t) i % 4 + 1;
            std::memcpy (rec, &time, 8);
            std::memcpy (rec + 8, &barNumber, 4);
            std::memcpy (rec + 12, &beatNumber, 4);
            bytes.append (rec, 24);
        }
        std::ofstream (path, std::ios::binary) << bytes;
    }
    cue_test::ScopedEnv env ("TOVEL_BPM_LINK_PATH", path.string());
    cue_test::Rig rig;
    rig.set ("sync", 2);
    rig.processor->refreshBpmLinkNow(); // linked before play starts, then re-read throughout
    ASSERT_TRUE (rig.processor->isBpmLinkConnected());
    std::atomic<bool> stop { false };
    std::atomic<int> polls { 0 };
    std::thread poller ([&] {
        while (! stop.load())
        {
            rig.processor->refreshBpmLinkNow(); // sequence 0: re-read and handed over every time
            ++polls;
        }
    });
    while (polls.load() < 3)
        std::this_thread::yield();
    std::vector<float> out;
    rig.run (48000 * 2 + 100, out);
    stop.store (true);
    poller.join();
    fs::remove (path);
    const auto at = cue_test::onsets (out);
    ASSERT_EQ (at.size(), 5u);
    for (size_t k = 0; k < at.size(); ++k)
        EXPECT_EQ (at[k], (int64_t) k * 24000 + 1);
}
