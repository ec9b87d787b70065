// The count engine's view of the parameters for one block, and the plain-count rules
// that depend only on it.
#pragma once

#include <array>
#include <cstdint>

namespace cue {

struct Meter
{
    int32_t numerator = 4;
    int32_t denominator = 4;

    bool valid() const
    {
        const auto d = denominator;
        // d & (d - 1) clears the lowest set bit, leaving zero only for powers of two: 8 & 7 is 0,
        // 6 & 5 is 4. Zero would pass too, hence d >= 1.
        return numerator >= 1 && numerator <= 32 && d >= 1 && d <= 32 && (d & (d - 1)) == 0;
    }
    bool operator== (const Meter&) const = default;
    // 7/8 gives 3.5. The denominator must not be zero, so check valid() first.
    double quartersPerBar() const { return numerator * 4.0 / denominator; }
};

enum Source : int
{
    host = 0,
    midiClock = 1,
    bpmLink = 2
};

struct Settings
{
    bool click = true;
    bool voice = true;
    bool alerts = false;
    float clickLow = 20, clickHigh = 20000;
    float voiceLow = 20, voiceHigh = 20000;
    float clickPan = 0, voicePan = 0;
    float clickDb = -9, voiceDb = -6;
    float normalLevel = 1, subLevel = 1;
    int32_t tone = 4;
    int32_t speaker = 0;
    int32_t division = 1;
    int32_t every = 1;
    int32_t cycle = 0;
    int32_t origin = 1;
    int32_t lead = 0;
    std::array<int32_t, 32> beatModes {};

    // Beat mode with auto resolved: 1 accent, 2 normal, 3 rest.
    int32_t articulation (int32_t beatIndex, Meter metre) const
    {
        // A mode set by hand wins even on the first beat; 0 means auto.
        if (beatIndex >= 0 && beatIndex < 32 && beatModes[(size_t) beatIndex] != 0)
            return beatModes[(size_t) beatIndex];
        if (beatIndex == 0)
            return 1;
        // 6/8 is accented on beat indexes 0 and 3; 3/8 only on 0.
        if (metre.denominator == 8 && metre.numerator >= 6 && metre.numerator % 3 == 0 && beatIndex % 3 == 0)
            return 1;
        return 2;
    }

    // The number the plain count speaks on a beat, 0 for none.
    int32_t announcement (int32_t bar, int32_t beatIndex) const
    {
        // Count-in: with origin 5 and lead 2, bars 3 and 4 speak every beat and earlier bars are
        // silent.
        if (bar < origin)
            return bar < origin - lead ? 0 : beatIndex + 1;
        if (beatIndex != 0)
            return 0;
        auto k = (int64_t) bar - origin;
        if (every > 0 && k % every != 0)
            return 0;
        // With origin 1, every 2 and cycle 4, bar 7 has k = 6, passes the every test, wraps to 2
        // and speaks 3.
        if (cycle > 0)
            k %= cycle;
        return (int32_t) (k + 1);
    }

    // Ignores every and the beat, so bars the voice skips still have a number.
    int32_t number (int32_t bar) const
    {
        if (bar < origin)
            return 0;
        const auto k = (int64_t) bar - origin;
        return (int32_t) ((cycle > 0 ? k % cycle : k) + 1);
    }
};

} // namespace cue
