// The claim between a listener's writer task and the helper threads: one taker at a time, so
// what is taken reaches the wire in queue order; hand-overs go first; the drop rules work on
// what is still queued while a taken batch is out being written.
#include "client_outbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

using relay::clientOutbox;
using relay::wsMessage;
namespace op = relay::wsOpcode;
using namespace std::chrono_literals;
using waitResult = clientOutbox::waitResult;

wsMessage numbered (uint32_t n, uint8_t opcode = op::binary)
{
    uint8_t b[4];
    std::memcpy (b, &n, 4);
    return wsMessage::make (opcode, b);
}

uint32_t numberOf (const wsMessage& m)
{
    uint32_t n = 0;
    std::memcpy (&n, m.bytes().data(), 4);
    return n;
}

std::vector<uint32_t> numbers (const std::vector<wsMessage>& ms)
{
    std::vector<uint32_t> out;
    for (const auto& m : ms) out.push_back (numberOf (m));
    return out;
}

auto soon() { return std::chrono::steady_clock::now() + 20ms; }

TEST (ClientOutbox, OneTakerAtATime)
{
    clientOutbox box { 16 };
    std::vector<wsMessage> helper, writer;
    for (uint32_t n = 1; n <= 3; ++n) ASSERT_TRUE (box.tryPush (0, numbered (n), false));
    EXPECT_FALSE (box.tryClaim (helper, 2)); // the writer task does not run yet
    box.openToHelpers();
    ASSERT_TRUE (box.tryClaim (helper, 2));
    EXPECT_EQ (numbers (helper), (std::vector<uint32_t> { 1, 2 }));
    std::vector<wsMessage> other;
    EXPECT_FALSE (box.tryClaim (other, 8));
    EXPECT_EQ (box.take (writer, 8, soon()), waitResult::tick); // 3 waits for the helper
    ASSERT_TRUE (box.takeMoreOrRelease (helper, 8));
    EXPECT_EQ (numbers (helper), (std::vector<uint32_t> { 3 }));
    EXPECT_FALSE (box.takeMoreOrRelease (helper, 8)); // released

    ASSERT_TRUE (box.tryPush (0, numbered (4, op::text)));
    ASSERT_EQ (box.take (writer, 8, soon()), waitResult::messages);
    EXPECT_EQ (numbers (writer), (std::vector<uint32_t> { 4 }));
    ASSERT_TRUE (box.tryPush (0, numbered (5), false));
    EXPECT_FALSE (box.tryClaim (helper, 8)); // the writer holds its claim until it takes again
    ASSERT_EQ (box.take (writer, 8, soon()), waitResult::messages);
    EXPECT_EQ (numbers (writer), (std::vector<uint32_t> { 5 }));
    EXPECT_EQ (box.take (writer, 8, soon()), waitResult::tick);
    ASSERT_TRUE (box.tryPush (0, numbered (6), false));
    EXPECT_TRUE (box.tryClaim (helper, 8));
}

TEST (ClientOutbox, HandOverGoesBeforeTheQueue)
{
    clientOutbox box { 16 };
    box.openToHelpers();
    for (uint32_t n = 1; n <= 4; ++n) ASSERT_TRUE (box.tryPush (0, numbered (n), false));
    std::vector<wsMessage> helper, writer;
    ASSERT_TRUE (box.tryClaim (helper, 3));
    box.handOver ({ helper.begin() + 1, helper.end() }); // 1 was written, 2 and 3 were not
    EXPECT_FALSE (box.tryClaim (helper, 8));
    ASSERT_EQ (box.take (writer, 8, soon()), waitResult::messages);
    EXPECT_EQ (numbers (writer), (std::vector<uint32_t> { 2, 3 }));
    EXPECT_FALSE (box.tryClaim (helper, 8));
    ASSERT_EQ (box.take (writer, 8, soon()), waitResult::messages);
    EXPECT_EQ (numbers (writer), (std::vector<uint32_t> { 4 }));

    // A hand-over of nothing (only unfinished bytes are left) still wakes the writer task.
    EXPECT_EQ (box.take (writer, 8, soon()), waitResult::tick);
    ASSERT_TRUE (box.tryPush (0, numbered (5), false));
    ASSERT_TRUE (box.tryClaim (helper, 8));
    std::thread later ([&] {
        std::this_thread::sleep_for (30ms);
        box.handOver ({});
    });
    ASSERT_EQ (box.take (writer, 8, std::chrono::steady_clock::now() + 5s), waitResult::messages);
    EXPECT_TRUE (writer.empty());
    later.join();
}

// A batch taken by a helper is out of the queue: an evicting put while it is being written
// drops only what is still queued, and keeps the control message.
TEST (ClientOutbox, EvictionWhileABatchIsOut)
{
    clientOutbox box { 8 };
    box.openToHelpers();
    for (uint32_t n = 0; n < 8; ++n) ASSERT_TRUE (box.tryPush (0, numbered (n, n == 3 ? op::text : op::binary), false));
    std::vector<wsMessage> helper;
    ASSERT_TRUE (box.tryClaim (helper, 2));
    EXPECT_EQ (numbers (helper), (std::vector<uint32_t> { 0, 1 }));
    ASSERT_TRUE (box.tryPush (0, numbered (8), false));
    ASSERT_TRUE (box.tryPush (0, numbered (9), false));
    EXPECT_FALSE (box.tryPush (0, numbered (99), false)); // full
    ASSERT_TRUE (box.pushEvicting (0, numbered (10), false));
    EXPECT_EQ (box.dropped(), 1u + 7u); // 99, then 2, 4..9
    ASSERT_TRUE (box.takeMoreOrRelease (helper, 8));
    EXPECT_EQ (numbers (helper), (std::vector<uint32_t> { 3, 10 }));
    EXPECT_EQ (helper[0].opcode, op::text);
}

TEST (ClientOutbox, ShutWhileClaimed)
{
    clientOutbox box { 8 };
    box.openToHelpers();
    ASSERT_TRUE (box.tryPush (0, numbered (1), false));
    ASSERT_TRUE (box.tryPush (0, numbered (2), false));
    std::vector<wsMessage> helper, writer;
    ASSERT_TRUE (box.tryClaim (helper, 1));
    box.shutdown();
    EXPECT_FALSE (box.takeMoreOrRelease (helper, 8));
    box.handOver (helper);
    EXPECT_EQ (box.take (writer, 8, soon()), waitResult::done);
    EXPECT_FALSE (box.tryClaim (helper, 8));
    EXPECT_FALSE (box.tryPush (0, numbered (3), false));
}

// One producer, a helper that sometimes hands over half its batch, and the writer task: what
// reaches the "wire" is exactly what was queued, in order.
TEST (ClientOutbox, HelperAndWriterKeepQueueOrder)
{
    constexpr uint32_t kMessages = 20000;
    clientOutbox box { 64 };
    std::mutex wireMu;
    std::vector<uint32_t> wire;
    auto put = [&] (const std::vector<wsMessage>& ms, std::size_t from, std::size_t to) {
        std::lock_guard lock (wireMu);
        for (std::size_t i = from; i < to; ++i) wire.push_back (numberOf (ms[i]));
    };
    auto wireSize = [&] {
        std::lock_guard lock (wireMu);
        return wire.size();
    };
    std::thread writerTask ([&] {
        std::vector<wsMessage> batch;
        box.openToHelpers();
        for (;;)
        {
            const auto r = box.take (batch, 8, std::chrono::steady_clock::now() + 2ms);
            if (r == waitResult::done) return;
            if (r == waitResult::messages) put (batch, 0, batch.size());
        }
    });
    std::atomic<bool> stop { false };
    std::thread helperTask ([&] {
        std::vector<wsMessage> batch;
        uint32_t turn = 0;
        while (! stop)
        {
            if (! box.tryClaim (batch, 8))
            {
                std::this_thread::yield();
                continue;
            }
            for (;;)
            {
                if (++turn % 7 == 0)
                {
                    const std::size_t half = batch.size() / 2;
                    put (batch, 0, half);
                    box.handOver ({ batch.begin() + static_cast<std::ptrdiff_t> (half), batch.end() });
                    break;
                }
                put (batch, 0, batch.size());
                if (! box.takeMoreOrRelease (batch, 8)) break;
            }
        }
    });
    for (uint32_t n = 0; n < kMessages; ++n)
    {
        const bool wake = n % 3 == 0;
        while (! box.tryPush (0, numbered (n), wake)) std::this_thread::yield();
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (wireSize() < kMessages && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for (1ms);
    stop = true;
    helperTask.join();
    box.shutdown();
    writerTask.join();
    ASSERT_EQ (wire.size(), kMessages);
    for (uint32_t n = 0; n < kMessages; ++n) ASSERT_EQ (wire[n], n);
}

} // namespace
