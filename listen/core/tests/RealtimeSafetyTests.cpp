// The audio path must never touch the heap: every operator new on a thread that is
// inside ListenProcessor::process is counted here.
#include "HubTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>

namespace {
// One flag and one counter per thread, so allocations on other threads neither count nor race with
// these.
thread_local bool watching = false;
thread_local int allocations = 0;

// Uses malloc, as calling new here would recurse. A size of 0 becomes 1 because malloc(0) may
// return null, which operator new must not do.
void* allocate (std::size_t size)
{
    if (watching)
        ++allocations;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
// The nothrow forms report failure with null, so they count for themselves and don't go through
// allocate, which throws.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    if (watching)
        ++allocations;
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    if (watching)
        ++allocations;
    return std::malloc (size == 0 ? 1 : size);
}
// Memory from the replaced operators comes from malloc, so each delete form has to end in free.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

using namespace hub_test;

namespace {
// Watches the block alone; buffers the test builds around it are not counted.
int countAllocations (ListenProcessor& hub, juce::AudioBuffer<float>& buffer, bool receiveRole, const BlockOptions& o)
{
    allocations = 0;
    watching = true;
    runBlock (hub, buffer, receiveRole, o);
    watching = false;
    return allocations;
}
} // namespace

TEST (RealtimeSafety, NoBlockAllocatesWhateverItsSizeOrRole)
{
    for (int blockSize : { 1, 64, 512, 8192 })
    {
        auto hub = std::make_unique<ListenProcessor>();
        hub->prepare (48000, blockSize);
        hub->setNetworkGateEnabled (true);
        hub->setNetworkCaptureReady (true, 1);
        hub->setStudioTalkbackParams (true, true, true, 0.0f, false, true, false, -30.0f);

        double phase = 0.0;
        std::vector<float> left (8192), right (8192), mic (8192, 0.2f), popped (2 * 8192);
        bool rendered = false;
        AuxRoutingBuffers aux { true, left.data(), right.data(), &rendered };
        juce::AudioBuffer<float> buffer (2, blockSize);

        int total = 0;
        // At least 60000 samples plus four blocks: 121 rounds at 512, 11 at 8192.
        for (int b = 0; b < 60000 / blockSize + 4; ++b)
        {
            auto frames = sineFrames (blockSize, 440.0, 48000, phase);
            hub->pushReceivedSamples (frames.data(), blockSize, 48000);
            // Cycles through 16 peer ids, at a rate that differs from the hub's 48000.
            hub->pushTalkbackSamplesForPeer ((uint8_t) (b % 16), frames.data(), blockSize, 44100);
            hub->pushStudioTalkbackMono (mic.data(), blockSize, 48000);
            // The flushes, bypasses and talkback switches use periods of 7, 11 and 2, so they meet
            // in changing combinations.
            if (b % 7 == 3)
                hub->resetReceiveBuffer();

            BlockOptions o;
            o.localTalkback = true;
            o.remoteTalkbackActive = b % 2 == 0;
            o.bypassed = b % 11 == 5;
            buffer.clear();
            total += countAllocations (*hub, buffer, true, o);

            o.aux = &aux;
            // The frames are interleaved, while the host buffer holds one channel after the other.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, frames[(size_t) 2 * i + (size_t) c]);
            total += countAllocations (*hub, buffer, false, o);
            // Drains the outgoing stream each round so that it doesn't just fill up.
            hub->popStreamSamples (popped.data(), 8192);
        }
        EXPECT_EQ (total, 0) << "block size " << blockSize;
    }
}

TEST (RealtimeSafety, CounterSeesAllocations)
{
    allocations = 0;
    watching = true;
    auto* p = new std::vector<int> (10);
    watching = false;
    delete p;
    // One allocation for the vector object and one for its ten ints. This proves the replaced
    // operators are in use, without which a total of 0 above would mean nothing.
    EXPECT_EQ (allocations, 2);
}
