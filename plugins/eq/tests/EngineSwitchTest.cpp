// A linear-phase quality chosen for the first time while audio runs: its engine is built on
// the message thread, and the audio thread then switches to it without allocating and
// sounds exactly as an instance that was in that quality from its prepare.
#include "EqTestUtil.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace {
thread_local bool countHere = false;
std::atomic<int> audioThreadAllocations { 0 };

void* counted (std::size_t n)
{
    if (countHere)
        audioThreadAllocations.fetch_add (1);
    if (void* p = std::malloc (n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t n) { return counted (n); }
void* operator new[] (std::size_t n) { return counted (n); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

using namespace eqtest;

namespace {
// Runs the input through the processor on a thread of its own, as a host's audio thread,
// counting what that thread allocates.
juce::AudioBuffer<float> onAudioThread (Eq& eq, const juce::AudioBuffer<float>& input)
{
    auto out = input;
    std::thread audio ([&] {
        countHere = true;
        eq.run (out);
        countHere = false;
    });
    audio.join();
    return out;
}
} // namespace

TEST (EqEngineSwitch, FirstUseOfAQualityWhileAudioRunsAllocatesNothingAndMatchesAPreparedOne)
{
    for (const int quality : { 0, 1, 2 })
    {
        SCOPED_TRACE (quality);
        const double rate = 48000.0;
        const auto input = sine (rate, 440.0, 0.3f, 48000 * 14);

        Eq running (rate, 512);
        running.band (1, 0, 1000.0f, 6.0f, 1.0f);
        onAudioThread (running, sine (rate, 220.0, 0.3f, 512 * 40)); // zero latency playing

        // The editor's quality choice, then the host's mode automation at a block start.
        running.proc->setLinearQuality (quality);
        running.set ("eq_mode", 1);
        audioThreadAllocations = 0;
        const auto switched = onAudioThread (running, input);
        EXPECT_EQ (audioThreadAllocations.load(), 0);

        Eq prepared (rate, 512);
        prepared.band (1, 0, 1000.0f, 6.0f, 1.0f);
        prepared.proc->setLinearQuality (quality);
        prepared.set ("eq_mode", 1);
        prepared.proc->prepareToPlay (rate, 512);
        const auto reference = onAudioThread (prepared, input);

        EXPECT_EQ (running.proc->getEngine().getReportedLatency(), prepared.proc->getEngine().getReportedLatency());
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (switched.getSample (c, i), reference.getSample (c, i)) << "channel " << c << " sample " << i;
    }
}
