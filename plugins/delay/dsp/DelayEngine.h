// What every Tovel Delay engine shares: the per-frame context, two delay lines,
// four filters with corner tracking, and the feedback routing by topology and freeze.
#pragma once

#include "DelayLine.h"
#include "TptSvf.h"

#include <cmath>
#include <cstdint>

namespace dsp_engines {

// One frame's settings, built by the processor for every frame; engines only read it.
struct EngineProcessContext
{
    float delayL = 2.0f;      // echo time in samples, kept within [2, 5 x rate] by the processor
    float delayR = 2.0f;
    float feedback = 0.0f;    // 0 .. 0.985
    int32_t topology = 0;     // 0 Independent, 1 Ping-Pong, 2 Cross; others act as 0
    float lowCut = 20.0f;     // Hz
    float highCut = 20000.0f; // Hz
    bool freeze = false;
    float engineValue1 = 0.0f; // percent, engine-specific
    float engineValue2 = 0.0f;
};

class DelayEngine
{
public:
    virtual ~DelayEngine() = default;

    // Sizes and clears the lines (5 s + 80 samples, rounded up to a power of two),
    // gives the filters the rate, then calls reset(). Not for the audio thread.
    virtual void prepare (double sampleRate, int blockSize);
    virtual void reset() = 0;
    // Writes the wet signal only.
    virtual void processStereoSample (float inL, float inR, float& outL, float& outR,
                                      const EngineProcessContext& context) = 0;

    double getSampleRate() const noexcept { return sampleRate; }
    const DelayLine& getLeftLine() const noexcept { return left; }
    const DelayLine& getRightLine() const noexcept { return right; }
    const dsp_primitives::TptSvf& getFilter (int index) const noexcept { return filters[index & 3]; }

protected:
    DelayEngine (int32_t mode0, int32_t mode1, int32_t mode2, int32_t mode3) noexcept;

    // Lines silent, filter states 0, corners forgotten so the next frame recomputes them.
    void resetCommon() noexcept;

    // Recomputes filters `first` and `first + 1` when the corner moved by more than threshold.
    void trackCorner (float value, float& last, float threshold, int first) noexcept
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

    // Reads a line so that the echo leaves exactly `delay` frames after it went in.
    // The read comes before this frame's write, hence one sample newer than the delay.
    static float readEcho (const DelayLine& line, float delay) noexcept
    {
        float d = delay - 1.0f;
        if (! (d >= 1.0f)) // also NaN
            d = 1.0f;
        const auto longest = (float) (line.length() - 4);
        if (d > longest)
            d = longest;
        return line.readCubic (d);
    }

    // Writes this frame's line inputs by topology and freeze.
    void feed (float wetL, float wetR, float inL, float inR, const EngineProcessContext& c) noexcept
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

    double sampleRate = 48000.0;
    DelayLine left, right;
    dsp_primitives::TptSvf filters[4];
    float lastLowCut = -1.0f;
    float lastHighCut = -1.0f;
};

} // namespace dsp_engines
