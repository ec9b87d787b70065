// The engines' delay lines are mapped untouched and a clear line is not cleared again: an
// engine met for the first time while audio runs allocates nothing on the audio thread and
// sounds exactly as the same engine after it had run and been reset.
#include "ReverbProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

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

namespace {
constexpr double rate = 48000.0;
constexpr int block = 512;

// Plays `seconds` of noise in the category and mode on a thread of its own, as a host's
// audio thread, appending the output.
void play (dsp_engines::ReverbProcessor& host, float category, float mode, double seconds, std::vector<float>& out,
           uint32_t& seed)
{
    std::thread audio ([&] {
        countHere = true;
        float l[block], r[block];
        float* ch[2] = { l, r };
        dsp_engines::RawReverbValues v;
        v.category = category;
        v.mode = mode;
        v.mix = 50.0f;
        for (int b = 0; b < (int) (seconds * rate / block); ++b)
        {
            for (int i = 0; i < block; ++i)
            {
                seed = seed * 1664525u + 1013904223u;
                l[i] = 0.25f * ((float) (seed >> 8) / 8388608.0f - 1.0f);
                r[i] = -0.5f * l[i];
            }
            host.process (ch, 2, block, v, false);
            out.insert (out.end(), l, l + block); // the vector was reserved: no allocation
            out.insert (out.end(), r, r + block);
        }
        countHere = false;
    });
    audio.join();
}
} // namespace

TEST (ReverbEngineSwitch, AnEngineMetForTheFirstTimeAllocatesNothingAndSoundsAsAResetOne)
{
    for (const float category : { 1.0f, 2.0f, 3.0f })
    {
        SCOPED_TRACE (category);
        std::vector<float> fresh, used;
        fresh.reserve (1 << 22);
        used.reserve (1 << 22);
        std::vector<float> scratch;
        scratch.reserve (1 << 22);

        dsp_engines::ReverbProcessor first;
        first.prepare (rate, block);
        uint32_t seed = 1;
        audioThreadAllocations = 0;
        play (first, 0.0f, 0.0f, 1.0, fresh, seed);
        play (first, category, 0.0f, 3.0, fresh, seed);
        EXPECT_EQ (audioThreadAllocations.load(), 0);

        // The same engines run first, so that their lines hold sound, then reset.
        dsp_engines::ReverbProcessor second;
        second.prepare (rate, block);
        uint32_t other = 99;
        play (second, 0.0f, 0.0f, 1.0, scratch, other);
        play (second, category, 0.0f, 3.0, scratch, other);
        second.reset();
        seed = 1;
        play (second, 0.0f, 0.0f, 1.0, used, seed);
        play (second, category, 0.0f, 3.0, used, seed);

        ASSERT_EQ (fresh.size(), used.size());
        for (size_t i = 0; i < fresh.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (fresh[i])) << i;
            ASSERT_EQ (fresh[i], used[i]) << "sample " << i;
        }
    }
}
