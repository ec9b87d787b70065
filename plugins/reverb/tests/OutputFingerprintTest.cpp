// The sound held bit for bit: every style through the DSP host at several rates, in blocks
// that split the refresh interval unevenly, with glides of every kind of value, a mix ramp,
// a bypass ramp and a style crossfade, hashed over the output bits. The figures were taken
// from the engines before their loops were rearranged for speed; a rearrangement that moves
// any output sample by one bit shows here (the sample-by-sample references allow rounding).
#include "LaneVectors.h"
#include "ReverbProcessor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

using dsp_engines::RawReverbValues;
using dsp_engines::ReverbProcessor;

namespace {

struct Case
{
    int category, mode;
    double rate;
    uint64_t expected;
};

// shortest: every line at its shortest (size, diffusion and attack 0) under the deepest and
// fastest modulation, so the engines' runs are cut short by their lines.
uint64_t fingerprint (int category, int mode, double rate, bool shortest = false)
{
    ReverbProcessor host;
    host.prepare (rate, 512);
    const int total = (int) (rate * 0.6);
    std::vector<float> l ((size_t) total), r ((size_t) total);
    uint32_t seed = 7;
    for (int i = 0; i < total; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        l[(size_t) i] = 0.4f * ((float) (seed >> 8) / 8388608.0f - 1.0f);
        seed = seed * 1664525u + 1013904223u;
        r[(size_t) i] = (i % 3000 < 1500 ? 0.4f : 0.0f) * ((float) (seed >> 8) / 8388608.0f - 1.0f);
    }
    RawReverbValues v;
    v.category = (float) category;
    v.mode = (float) mode;
    v.mod_depth = 80.0f;
    v.mod_rate = 4.0f;
    v.decay = 3.0f;
    if (shortest)
    {
        v.size = v.late_diff = v.early_diff = v.attack = v.predelay = 0.0f;
        v.mod_depth = 100.0f;
        v.mod_rate = 10.0f;
    }
    uint64_t h = 1469598103934665603ull;
    const int blocks[] = { 37, 512, 1, 200, 31, 64 };
    int b = 0;
    for (int pos = 0; pos < total; ++b)
    {
        const double t = pos / rate;
        if (t > 0.15 && ! shortest)
        {
            v.size = 40.0f;
            v.decay = 6.0f;
            v.high_freq = 3000.0f;
            v.bass_mult = 2.0f;
            v.high_shelf = -4.0f;
            v.predelay = 35.0f;
        }
        if (t > 0.3 && ! shortest)
        {
            v.late_diff = 45.0f;
            v.early_diff = 20.0f;
            v.attack = 70.0f;
            v.mod_rate = 9.0f;
            v.mix = 60.0f;
            v.low_cut = 200.0f;
            v.high_cut = 7000.0f;
        }
        const bool bypassed = t > 0.4 && t < 0.45;
        if (t > 0.5)
            v.mode = (float) (mode == 0 ? 1 : 0); // a crossfade within the family
        const int n = std::min (blocks[b % 6], total - pos);
        float* ch[2] = { l.data() + pos, r.data() + pos };
        host.process (ch, 2, n, v, bypassed);
        pos += n;
    }
    for (int i = 0; i < total; ++i)
        for (float x : { l[(size_t) i], r[(size_t) i] })
        {
            uint32_t bits;
            std::memcpy (&bits, &x, 4);
            h = (h ^ bits) * 1099511628211ull;
        }
    return h;
}

// Every vector width this processor runs the engines' lane loops at (the widest is the one
// in use; the narrower ones are what processors without it run).
std::vector<int> laneWidths()
{
    std::vector<int> widths { 16 };
    for (int bytes : { 32, 64 })
        if (bytes <= tovel_lanes::laneBytes())
            widths.push_back (bytes);
    return widths;
}

struct PinnedLanes
{
    explicit PinnedLanes (int bytes) { tovel_lanes::pinnedLaneBytes() = bytes; }
    ~PinnedLanes() { tovel_lanes::pinnedLaneBytes() = 0; }
};

// Each case's fingerprint at every lane width this processor runs.
template <size_t N>
void expectRecorded (const Case (&cases)[N], bool shortest)
{
    for (int bytes : laneWidths())
    {
        const PinnedLanes pinned (bytes);
        for (const auto& c : cases)
        {
            const auto h = fingerprint (c.category, c.mode, c.rate, shortest);
            EXPECT_EQ (h, c.expected) << "category " << c.category << " mode " << c.mode << " rate " << c.rate
                                      << " lanes of " << bytes << " bytes: 0x" << std::hex << h;
        }
    }
}

} // namespace

TEST (ReverbOutput, EveryStyleIsBitForBitAsRecorded)
{
    const Case cases[] = {
        { 0, 0, 48000.0, 0x9e37b442c1152401ull },
        { 0, 1, 48000.0, 0x501bdfcc01e4631aull },
        { 0, 0, 44100.0, 0x9766a607e7f5d997ull },
        { 0, 1, 96000.0, 0x9ca508350b6cb9b7ull },
        { 1, 0, 48000.0, 0x2daba46cd1c9685full },
        { 1, 1, 44100.0, 0xb4baefab7907e846ull },
        { 2, 0, 48000.0, 0x402dd4f7e05ed10aull },
        { 2, 1, 96000.0, 0x70550c43c80625f7ull },
        { 2, 2, 44100.0, 0x945283e12dd74144ull },
        { 3, 0, 48000.0, 0x6f1871af5847a2f4ull },
        { 3, 1, 44100.0, 0x1447f3095e98b91dull },
    };
    expectRecorded (cases, false);
}

TEST (ReverbOutput, EveryStyleWithItsShortestLinesIsBitForBitAsRecorded)
{
    const Case cases[] = {
        { 0, 0, 8000.0, 0x4fb46e4cefe7c893ull },
        { 0, 1, 8000.0, 0x1cd3f94d55a3bbaull },
        { 0, 0, 22050.0, 0x26d1d1892bb8863dull },
        { 0, 0, 192000.0, 0x529f67e96c4c2fdfull },
        { 1, 0, 8000.0, 0x5aebe4cd9bbc377dull },
        { 1, 1, 22050.0, 0x7ac9d658a85d14b9ull },
        { 2, 0, 8000.0, 0x5156a0792a0dec60ull },
        { 2, 2, 8000.0, 0x7042a1d38e2ff36cull },
        { 2, 1, 192000.0, 0x4da076ca0164f24dull },
        { 3, 1, 8000.0, 0x483dbb321b074aa4ull },
    };
    expectRecorded (cases, true);
}

// A one-channel buffer gets exactly the mean of what a stereo buffer with that channel on both
// sides gets, through steady and ramping mix, bypass and every style.
TEST (ReverbOutput, MonoIsExactlyTheMeanOfTheStereoPair)
{
    for (int category = 0; category < 4; ++category)
    {
        ReverbProcessor mono, stereo;
        mono.prepare (48000.0, 512);
        stereo.prepare (48000.0, 512);
        const int total = 24000, block = 300;
        std::vector<float> m ((size_t) total), l ((size_t) total), r ((size_t) total);
        uint32_t seed = 3;
        for (int i = 0; i < total; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            m[(size_t) i] = l[(size_t) i] = r[(size_t) i] = 0.4f * ((float) (seed >> 8) / 8388608.0f - 1.0f);
        }
        RawReverbValues v;
        v.category = (float) category;
        for (int pos = 0; pos < total; pos += block)
        {
            v.mix = pos < 6000 ? 70.0f : 35.0f;
            const bool bypassed = pos >= 12000 && pos < 15000;
            float* one[1] = { m.data() + pos };
            float* two[2] = { l.data() + pos, r.data() + pos };
            mono.process (one, 1, block, v, bypassed);
            stereo.process (two, 2, block, v, bypassed);
        }
        for (int i = 0; i < total; ++i)
            ASSERT_EQ (m[(size_t) i], (l[(size_t) i] + r[(size_t) i]) * 0.5f) << "category " << category << " sample " << i;
    }
}
