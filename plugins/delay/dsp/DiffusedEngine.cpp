#include "DiffusedEngine.h"

#include <algorithm>
#include <cmath>

namespace dsp_engines {

float DiffuserAllpass::process (float x) noexcept
{
    // Same cubic read as the lines: a whole-number delay D returns the input of D + 1 frames ago.
    const float dly = std::fmax (delay, 1.0f);
    const auto i = (int32_t) dly;
    const float f = dly - (float) i;
    const int32_t base = (writeIndex - 1 - i) & mask;
    const float x0 = buffer[(size_t) base];
    const float xn = buffer[(size_t) ((base + 1) & mask)];
    const float x1 = buffer[(size_t) ((base - 1) & mask)];
    const float x2 = buffer[(size_t) ((base - 2) & mask)];
    const float c1 = 0.5f * (x1 - xn);
    const float c2 = xn - 2.5f * x0 + 2.0f * x1 - 0.5f * x2;
    const float c3 = 0.5f * (x2 - xn) + 1.5f * (x0 - x1);
    const float d = x0 + f * (c1 + f * (c2 + f * c3));

    const float v = x + gain * d;
    buffer[(size_t) writeIndex] = std::fabs (v) < 1e-15f ? 0.0f : v;
    writeIndex = (writeIndex + 1) & mask;
    return d - gain * v;
}

void DiffusedEngine::prepare (double rate, int blockSize)
{
    if (! (rate > 0.0))
        rate = 48000.0;
    sampleRate = rate;
    const auto needed = (int64_t) (rate * 5.0) + 80;
    left.allocate (needed);
    right.allocate (needed);

    const auto scale = (float) (rate / 48000.0);
    const auto apNeeded = (int64_t) (4000.0f * scale) + 96;
    int64_t length = 16;
    while (length < apNeeded)
        length *= 2;
    for (int i = 0; i < 8; ++i)
    {
        auto& ap = allpasses[i];
        ap.buffer.assign ((size_t) length, 0.0f);
        ap.mask = (int32_t) (length - 1);
        ap.writeIndex = 0;
        ap.gain = 0.5f;
        ap.delay = std::fmax (baseLengths[i] * scale, 1.0f);
    }
    for (auto& f : filters)
    {
        f.sampleRate = rate;
        f.update();
    }
    (void) blockSize;
    reset();
}

void DiffusedEngine::reset()
{
    resetCommon();
    for (auto& ap : allpasses)
    {
        std::fill (ap.buffer.begin(), ap.buffer.end(), 0.0f);
        ap.writeIndex = 0;
    }
}

void DiffusedEngine::processStereoSample (float inL, float inR, float& outL, float& outR,
                                          const EngineProcessContext& c)
{
    trackCorner (c.lowCut, lastLowCut, 0.1f, 0);
    trackCorner (c.highCut, lastHighCut, 0.1f, 2);

    const float e = std::clamp (c.engineValue1 * 0.01f, 0.0f, 1.0f);
    const float b = 0.4f * e + 0.35f;
    static constexpr float stageScale[4] = { 1.0f, 0.96f, 0.92f, 0.88f };
    for (int i = 0; i < 4; ++i)
    {
        const float g = std::clamp (stageScale[i] * b, -0.95f, 0.95f);
        allpasses[i].gain = g;
        allpasses[i + 4].gain = g;
    }

    const float xL = readEcho (left, c.delayL);
    const float xR = readEcho (right, c.delayR);
    float dL = xL, dR = xR;
    for (int i = 0; i < 4; ++i)
    {
        dL = allpasses[i].process (dL);
        dR = allpasses[i + 4].process (dR);
    }

    const float preL = (1.0f - e) * xL + e * dL;
    const float preR = (1.0f - e) * xR + e * dR;
    const float wetL = (float) filters[2].processSample ((float) filters[0].processSample (preL));
    const float wetR = (float) filters[3].processSample ((float) filters[1].processSample (preR));
    outL = wetL;
    outR = wetR;
    feed (wetL, wetR, inL, inR, c);
}

} // namespace dsp_engines
