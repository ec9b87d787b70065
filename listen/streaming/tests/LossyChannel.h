// A seeded lossy channel for receive-side tests: datagrams go in in send order
// and come out reordered, with some dropped and some duplicated, following a
// pattern that the test chooses so that its promise (every loss repairable, or
// not) is known in advance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace test_support {

using Datagram = std::vector<std::uint8_t>;

struct LossyChannelStats
{
    std::size_t dropped = 0;
    std::size_t swapped = 0;
    std::size_t duplicated = 0;
};

class LossyChannel
{
public:
    explicit LossyChannel (std::uint32_t seed) : rng (seed) {}

    // Drops the datagram at `index` of each run of `runLength` consecutive
    // datagrams with probability `dropChance`, at most one per run (so one loss
    // per parity group, or an isolated loss). Returns the survivors in order.
    std::vector<Datagram> dropOnePerRun (const std::vector<Datagram>& in, std::size_t runLength, double dropChance)
    {
        std::vector<Datagram> out;
        std::bernoulli_distribution drop (dropChance);
        std::uniform_int_distribution<std::size_t> pick (0, runLength - 1);
        for (std::size_t start = 0; start < in.size(); start += runLength)
        {
            const std::size_t victim = drop (rng) ? start + pick (rng) : in.size();
            for (std::size_t i = start; i < std::min (in.size(), start + runLength); ++i)
            {
                if (i == victim)
                    ++stats.dropped;
                else
                    out.push_back (in[i]);
            }
        }
        return out;
    }

    // In each run of three the middle one is dropped or swapped with the last,
    // or the run is left alone: every loss or late arrival stands alone, with an
    // in-order neighbour on each side.
    std::vector<Datagram> isolatedLossOrSwap (const std::vector<Datagram>& in, double dropChance, double swapChance)
    {
        std::vector<Datagram> out;
        std::uniform_real_distribution<double> u (0.0, 1.0);
        std::size_t i = 0;
        for (; i + 3 <= in.size(); i += 3)
        {
            const double x = u (rng);
            out.push_back (in[i]);
            if (x < dropChance)
            {
                ++stats.dropped;
                out.push_back (in[i + 2]);
            }
            else if (x < dropChance + swapChance)
            {
                ++stats.swapped;
                out.push_back (in[i + 2]);
                out.push_back (in[i + 1]);
            }
            else
            {
                out.push_back (in[i + 1]);
                out.push_back (in[i + 2]);
            }
        }
        for (; i < in.size(); ++i)
            out.push_back (in[i]);
        return out;
    }

    // Swaps non-overlapping neighbours, so nothing moves by more than one place.
    std::vector<Datagram> swapNeighbours (std::vector<Datagram> in, double swapChance)
    {
        std::bernoulli_distribution swap (swapChance);
        for (std::size_t i = 0; i + 1 < in.size(); ++i)
            if (swap (rng))
            {
                std::swap (in[i], in[i + 1]);
                ++stats.swapped;
                ++i;
            }
        return in;
    }

    // Sends some datagrams again, up to `maxDelay` places later.
    std::vector<Datagram> duplicate (const std::vector<Datagram>& in, double dupChance, std::size_t maxDelay)
    {
        std::vector<Datagram> out;
        std::vector<std::pair<std::size_t, Datagram>> later;
        std::bernoulli_distribution dup (dupChance);
        std::uniform_int_distribution<std::size_t> delay (0, maxDelay);
        for (std::size_t i = 0; i < in.size(); ++i)
        {
            out.push_back (in[i]);
            if (dup (rng))
            {
                later.emplace_back (i + delay (rng), in[i]);
                ++stats.duplicated;
            }
            for (std::size_t k = 0; k < later.size();)
            {
                if (later[k].first <= i)
                {
                    out.push_back (later[k].second);
                    later.erase (later.begin() + std::ptrdiff_t (k));
                }
                else
                {
                    ++k;
                }
            }
        }
        for (auto& l : later)
            out.push_back (l.second);
        return out;
    }

    LossyChannelStats stats;

private:
    std::mt19937 rng;
};

} // namespace test_support
