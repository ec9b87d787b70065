// Hall building blocks: the delay line, the sixteen-point orthogonal scattering and the
// six-stage seeded diffuser.
#pragma once

#include "PlateBlocks.h"

#include <cstdint>

namespace tovel_hall {

// Same line as the plate's: power-of-two buffer, reads clamped to [0, capacity].
using Delay = tovel_plate::DelayLine;

struct Scattering
{
    float c = 0.70710677f, s = 0.70710677f;

    // Four butterfly passes (spans 1, 2, 4, 8): the Kronecker power of one 2 x 2 block.
    void process (float* v, bool reflect) const noexcept
    {
        for (int h = 1; h < 16; h <<= 1)
            for (int i = 0; i < 16; ++i)
            {
                if ((i & h) != 0)
                    continue;
                const float a = v[i], b = v[i + h];
                v[i] = c * a + s * b;
                v[i + h] = reflect ? s * a - c * b : -s * a + c * b;
            }
    }

    // The reflecting form on count samples of each line at once: v[line][sample].
    template <int Length>
    void processPiece (float (*v)[Length], int count) const noexcept
    {
        for (int h = 1; h < 16; h <<= 1)
            for (int i = 0; i < 16; ++i)
            {
                if ((i & h) != 0)
                    continue;
                float* x = v[i];
                float* y = v[i + h];
                for (int j = 0; j < count; ++j)
                {
                    const float a = x[j], b = y[j];
                    x[j] = c * a + s * b;
                    y[j] = s * a - c * b;
                }
            }
    }
};

struct Diffuser
{
    static constexpr int stages = 6;
    int64_t stageCount = 6;
    Scattering scattering;
    Delay lines[stages][16];
    float lengths[stages][16] {};
    float signs[stages][16] {};

    void prepare (double sampleRate, uint32_t seed, const float (&stageMs)[stages]);
    void reset() noexcept;

    // One sample through all six stages, in place.
    void process (float* v, float scale) noexcept
    {
        for (int b = 0; b < stages; ++b)
        {
            for (int i = 0; i < 16; ++i)
            {
                lines[b][i].write (v[i]);
                v[i] = lines[b][i].read (lengths[b][i] * scale) * signs[b][i];
            }
            scattering.process (v, true);
        }
    }

    // count samples (at most `pieceLength`) through all six stages, in place: v[line][sample].
    static constexpr int pieceLength = 32;
    void processPiece (float (*v)[pieceLength], int count, float scale) noexcept
    {
        for (int b = 0; b < stages; ++b)
        {
            for (int i = 0; i < 16; ++i)
            {
                auto& line = lines[b][i];
                const float sign = signs[b][i];
                line.writeThenRead (v[i], v[i], count, line.tap (lengths[b][i] * scale), [sign] (float y) { return y * sign; });
            }
            scattering.processPiece (v, count);
        }
    }
};

} // namespace tovel_hall
