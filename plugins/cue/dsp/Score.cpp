/*
 * Admits regions into a fixed-size plan, finds what applies to a given bar, and folds a region
 * into one 64-bit word and back. Packing checks nothing and relies on the limits in add: bars up
 * to 99999 fit the 17-bit fields, which reach 131071. An unpacked region has not been through
 * those checks until it is added.
 */
#include "Score.h"

namespace cue {

bool Score::add (const Region& r)
{
    if (r.first < 1 || r.last > 99999 || r.last < r.first)
        return false;
    if (r.grid < 0 || r.grid > 7 || r.alert < 0 || r.alert > 5)
        return false;
    // A region that neither sets a grid nor counts beats must be a one-bar alert.
    if (! r.isRange() && (r.first != r.last || r.alert == 0))
        return false;
    if (count >= maxRegions)
        return false;
    for (uint64_t i = 0; i < count; ++i)
    {
        const auto& e = regions[i];
        // Both ends are inclusive, so 1-8 and 8-12 clash while 1-8 and 9-12 do not.
        if (r.isRange() && e.isRange() && e.first <= r.last && r.first <= e.last)
            return false;
        if (r.alert != 0 && e.alert != 0 && e.first == r.first)
            return false;
    }
    regions[count++] = r;
    return true;
}

RegionLookup Score::at (int32_t bar) const
{
    RegionLookup out;
    // Count is a public field, so it is capped here to keep the loop inside the array.
    const auto n = count < maxRegions ? count : maxRegions;
    for (uint64_t i = 0; i < n; ++i)
    {
        const auto& r = regions[i];
        if (r.isRange() && r.first <= bar && bar <= r.last)
        {
            out.grid = r.grid;
            out.countBeats = r.countBeats;
        }
        // A region starting at bar 9 is announced in bar 8. Widening keeps bar + 1 from
        // overflowing.
        if (r.alert != 0 && (int64_t) r.first == (int64_t) bar + 1)
            out.alert = r.alert;
    }
    return out;
}

uint64_t packRegion (const Region& r)
{
    return ((uint64_t) r.first & 0x1ffff)
           | (((uint64_t) r.last & 0x1ffff) << 17)
           | (((uint64_t) r.grid & 0x7) << 34)
           | (((uint64_t) r.alert & 0x7) << 37)
           | ((uint64_t) (r.countBeats ? 1 : 0) << 40);
}

Region unpackRegion (uint64_t w)
{
    Region r;
    r.first = (int32_t) (w & 0x1ffff);
    r.last = (int32_t) ((w >> 17) & 0x1ffff);
    r.grid = (int32_t) ((w >> 34) & 0x7);
    r.alert = (int32_t) ((w >> 37) & 0x7);
    r.countBeats = ((w >> 40) & 1) != 0;
    return r;
}

} // namespace cue
