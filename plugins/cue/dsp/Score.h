// Count plan: up to 128 bar regions that change the click grid, count beats aloud or
// announce a coming change. A plain fixed-size value, copied as a block.
#pragma once

#include <cstdint>

namespace cue {

struct Region
{
    int32_t first = 0;
    int32_t last = 0;
    int32_t grid = 0; // 0 follows the main settings
    int32_t alert = 0; // announced in the bar before first
    bool countBeats = false;

    bool isRange() const { return grid != 0 || countBeats; }
};

struct RegionLookup
{
    int32_t grid = 0;
    int32_t alert = 0;
    bool countBeats = false;
};

struct Score
{
    static constexpr uint64_t maxRegions = 128;

    uint64_t count = 0;
    Region regions[maxRegions];

    bool add (const Region& r);
    RegionLookup at (int32_t bar) const;
};

uint64_t packRegion (const Region& r);
Region unpackRegion (uint64_t word);

} // namespace cue
