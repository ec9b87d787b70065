#include "FloorFifo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using listen_hub::FloorFifo;

namespace {
std::vector<float> counting (int first, int frames)
{
    std::vector<float> v ((size_t) frames);
    for (int i = 0; i < frames; ++i)
        v[(size_t) i] = (float) (first + i);
    return v;
}
} // namespace

TEST (FloorFifo, FullRingKeepsOldestAndDropsTheNewest)
{
    FloorFifo fifo (16, 1);
    auto a = counting (0, 10);
    auto b = counting (10, 10);
    EXPECT_EQ (fifo.write (a.data(), 10), 10);
    EXPECT_EQ (fifo.write (b.data(), 10), 5); // 15 usable slots
    EXPECT_EQ (fifo.getWrittenFrames(), 15u);

    std::vector<float> out (32);
    ASSERT_EQ (fifo.read (out.data(), 32), 15);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ (out[(size_t) i], (float) i);
}

TEST (FloorFifo, NonFiniteSamplesBecomeZeroOnEntry)
{
    FloorFifo fifo (8, 2);
    const float in[] = { std::numeric_limits<float>::quiet_NaN(), 0.25f,
                         std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() };
    ASSERT_EQ (fifo.write (in, 2), 2);
    float out[4] {};
    ASSERT_EQ (fifo.read (out, 2), 2);
    EXPECT_EQ (out[0], 0.0f);
    EXPECT_EQ (out[1], 0.25f);
    EXPECT_EQ (out[2], 0.0f);
    EXPECT_EQ (out[3], 0.0f);
}

TEST (FloorFifo, FlushDropsExactlyWhatWasWrittenBeforeIt)
{
    FloorFifo fifo (64, 1);
    auto stale = counting (0, 7);
    auto fresh = counting (100, 5);
    fifo.write (stale.data(), 7);

    float x = 0.0f;
    ASSERT_TRUE (fifo.pop (&x)); // one stale frame already taken
    fifo.commit();

    fifo.flush();
    fifo.write (fresh.data(), 5);
    EXPECT_EQ (fifo.getNumReady(), 11);
    EXPECT_EQ (fifo.getNumLive(), 5) << "stale frames are not counted as ready for use";
    EXPECT_TRUE (fifo.hasPendingFlush());
    EXPECT_TRUE (fifo.applyFloor());
    EXPECT_FALSE (fifo.hasPendingFlush());
    EXPECT_FALSE (fifo.applyFloor());

    std::vector<float> out (16);
    ASSERT_EQ (fifo.read (out.data(), 16), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (out[(size_t) i], 100.0f + (float) i);
    EXPECT_EQ (fifo.getConsumedFrames(), 12u);
}

TEST (FloorFifo, FloorNeverMovesBackwards)
{
    std::atomic<uint64_t> floor { 10 };
    listen_hub::raiseAtomic (floor, 5);
    EXPECT_EQ (floor.load(), 10u);
    listen_hub::raiseAtomic (floor, 12);
    EXPECT_EQ (floor.load(), 12u);
}

TEST (FloorFifo, ReadsSpanTheRingWrapInOrder)
{
    FloorFifo fifo (8, 2);
    std::vector<float> out (16);
    int next = 0;
    for (int round = 0; round < 5; ++round)
    {
        std::vector<float> in (10);
        for (int i = 0; i < 10; ++i)
            in[(size_t) i] = (float) (next * 2 + i);
        ASSERT_EQ (fifo.write (in.data(), 5), 5);
        ASSERT_EQ (fifo.read (out.data(), 8), 5);
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ (out[(size_t) i], (float) (next * 2 + i)) << "round " << round;
        next += 5;
    }
}

TEST (FloorFifo, ProducerSeesFreedSpaceOnlyAfterCommit)
{
    FloorFifo fifo (4, 1);
    auto in = counting (0, 3);
    fifo.write (in.data(), 3);
    float x = 0.0f;
    fifo.pop (&x);
    fifo.pop (&x);
    EXPECT_EQ (fifo.getFreeSpace(), 0);
    fifo.commit();
    EXPECT_EQ (fifo.getFreeSpace(), 2);
}
