#include "DelayEngine.h"

#include <cmath>

namespace dsp_engines {

DelayEngine::DelayEngine (int32_t mode0, int32_t mode1, int32_t mode2, int32_t mode3) noexcept
{
    filters[0].mode = mode0;
    filters[1].mode = mode1;
    filters[2].mode = mode2;
    filters[3].mode = mode3;
}

void DelayEngine::prepare (double rate, int)
{
    if (! (rate > 0.0)) // also catches NaN
        rate = 48000.0;
    sampleRate = rate;
    const auto needed = (int64_t) (rate * 5.0) + 80;
    left.allocate (needed);
    right.allocate (needed);
    for (auto& f : filters)
    {
        f.sampleRate = rate;
        f.update();
    }
    reset();
}

void DelayEngine::resetCommon() noexcept
{
    left.clear();
    right.clear();
    for (auto& f : filters)
        f.resetState();
    lastLowCut = -1.0f;
    lastHighCut = -1.0f;
}

void DelayEngine::trackCorner (float value, float& last, float threshold, int first) noexcept
{
    if (! (std::fabs (value - last) > threshold))
        return;
    last = value;
    for (int i = first; i < first + 2; ++i)
    {
        auto& f = filters[i];
        f.cutoff = value < 1.0f ? 1.0 : std::fmin (0.49 * f.sampleRate, (double) value);
        f.update();
    }
}

void DelayEngine::feed (float wetL, float wetR, float inL, float inR, const EngineProcessContext& c) noexcept
{
    const float fb = c.feedback;
    float toL, toR;
    switch (c.topology)
    {
        case 1: // Ping-Pong: the mono sum enters the left line, the right line bounces the left output
            if (c.freeze) { toL = std::tanh (0.999f * wetR); toR = std::tanh (0.999f * wetL); }
            else          { toL = 0.5f * (inL + inR) + fb * wetR; toR = (0.85f + 0.135f * fb) * wetL; }
            break;
        case 2: // Cross
        {
            const float mixL = 0.75f * wetL + 0.25f * wetR;
            const float mixR = 0.25f * wetL + 0.75f * wetR;
            if (c.freeze) { toL = std::tanh (0.999f * mixL); toR = std::tanh (0.999f * mixR); }
            else          { toL = inL + fb * mixL; toR = inR + fb * mixR; }
            break;
        }
        default:
            if (c.freeze) { toL = std::tanh (0.999f * wetL); toR = std::tanh (0.999f * wetR); }
            else          { toL = inL + fb * wetL; toR = inR + fb * wetR; }
            break;
    }
    left.write (toL);
    right.write (toR);
}

} // namespace dsp_engines
