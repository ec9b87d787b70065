// What every Tovel Delay engine shares: the per-frame context, two delay lines,
// four filters with corner tracking, and the feedback routing by topology and freeze.
#pragma once

#include "DelayLine.h"
#include "TptSvf.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace dsp_engines {

// One frame's settings, built by the processor for every frame; engines only read it.
struct EngineProcessContext
{
    float delayL = 2.0f; // echo time in samples, kept within [2, 5 x rate] by the processor
    float delayR = 2.0f;
    float feedback = 0.0f; // 0 .. 0.985
    int32_t topology = 0; // 0 Independent, 1 Ping-Pong, 2 Cross; others act as 0
    float lowCut = 20.0f; // Hz
    float highCut = 20000.0f; // Hz
    bool freeze = false;
    float engineValue1 = 0.0f; // percent, engine-specific
    float engineValue2 = 0.0f;
};

// A block of frames for the engines' block form: the same work as one processStereoSample
// per frame, with frame n's delays taken from delayL[n] and delayR[n] instead of the context.
struct EngineBlock
{
    const float* inL = nullptr;
    const float* inR = nullptr;
    const float* delayL = nullptr;
    const float* delayR = nullptr;
    float* outL = nullptr;
    float* outR = nullptr;
    int32_t frames = 0;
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
    static float echoPosition (float delay, float longest) noexcept
    {
        float d = delay - 1.0f;
        if (! (d >= 1.0f)) // also NaN
            d = 1.0f;
        if (d > longest)
            d = longest;
        return d;
    }

    static float readEcho (const DelayLine& line, float delay) noexcept
    {
        return line.readCubic (echoPosition (delay, (float) (line.length() - 4)));
    }

    struct LineInputs
    {
        float left, right;
    };

    // This frame's line inputs by topology and freeze.
    static LineInputs lineInputs (float wetL, float wetR, float inL, float inR, const EngineProcessContext& c) noexcept
    {
        const float fb = c.feedback;
        switch (c.topology)
        {
            case 1: // Ping-Pong: the mono sum enters the left line, the right line bounces the left output
                if (c.freeze) return { std::tanh (0.999f * wetR), std::tanh (0.999f * wetL) };
                return { 0.5f * (inL + inR) + fb * wetR, (0.85f + 0.135f * fb) * wetL };
            case 2: // Cross
            {
                const float mixL = 0.75f * wetL + 0.25f * wetR;
                const float mixR = 0.25f * wetL + 0.75f * wetR;
                if (c.freeze) return { std::tanh (0.999f * mixL), std::tanh (0.999f * mixR) };
                return { inL + fb * mixL, inR + fb * mixR };
            }
            default:
                if (c.freeze) return { std::tanh (0.999f * wetL), std::tanh (0.999f * wetR) };
                return { inL + fb * wetL, inR + fb * wetR };
        }
    }

    void feed (float wetL, float wetR, float inL, float inR, const EngineProcessContext& c) noexcept
    {
        const auto to = lineInputs (wetL, wetR, inL, inR, c);
        left.write (to.left);
        right.write (to.right);
    }

    // The frames renderBlock handles at a time; no run given to a frame object is longer.
    static constexpr int32_t sliceFrames = 64;

    // Frame loop of the block form, for a frame object with
    //   delays (n, dL, dR): frame n's echo times (called once per frame, in order), or
    //   delayRun (first, count, dL, dR): those of a slice of frames at once, and
    //   (n, xL, xR, wetL, wetR): the engine's frame from the two line reads to its outputs,
    //   and optionally finish (wetL, wetR, count): what follows, in place over a run of frames.
    // Corner tracking is the caller's, once: the context holds still for the block. Reads
    // run ahead of the frames in runs whose reads reach no sample those frames write, so
    // they do not wait behind the filters; every value read is the one the frame form reads.
    // The frame object travels by value and comes back, so its states stay in registers.
    template <typename Frame>
    Frame renderBlock (const EngineBlock& b, const EngineProcessContext& c, Frame frame) noexcept
    {
        constexpr int32_t slice = sliceFrames;
        float* const bufL = left.buffer.data();
        float* const bufR = right.buffer.data();
        const int32_t maskL = left.mask, maskR = right.mask;
        const auto longestL = (float) (left.length() - 4), longestR = (float) (right.length() - 4);
        int32_t wL = left.writeIndex, wR = right.writeIndex;
        int32_t wholeL[slice], wholeR[slice];
        float fracL[slice], fracR[slice], readL[slice], readR[slice];

        for (int32_t start = 0; start < b.frames; start += slice)
        {
            const int32_t count = std::min (slice, b.frames - start);
            // An engine may give a slice's echo times at once (delayRun) or frame by frame.
            float timesL[slice], timesR[slice];
            if constexpr (requires { frame.delayRun (start, count, timesL, timesR); })
                frame.delayRun (start, count, timesL, timesR);
            else
                for (int32_t j = 0; j < count; ++j)
                    frame.delays (start + j, timesL[j], timesR[j]);
            for (int32_t j = 0; j < count; ++j)
            {
                const float dL = echoPosition (timesL[j], longestL);
                const float dR = echoPosition (timesR[j], longestR);
                wholeL[j] = (int32_t) dL;
                wholeR[j] = (int32_t) dR;
                fracL[j] = dL - (float) wholeL[j];
                fracR[j] = dR - (float) wholeR[j];
            }
            for (int32_t k = 0; k < count;)
            {
                // The m-th frame of a run reads samples up to whole - m frames before the
                // run's first write: older samples only while whole > m (whole >= 1, so e > k).
                int32_t e = k;
                while (e < count && wholeL[e] > e - k && wholeR[e] > e - k)
                    ++e;
                DelayLine::readCubicRun (bufL, maskL, wL, wholeL + k, fracL + k, readL + k, e - k);
                DelayLine::readCubicRun (bufR, maskR, wR, wholeR + k, fracR + k, readR + k, e - k);
                for (int32_t j = k; j < e; ++j)
                    frame (start + j, readL[j], readR[j], b.outL[start + j], b.outR[start + j]);
                // An engine may finish its frames a run at a time, apart from its filters' chain.
                if constexpr (requires { frame.finish (b.outL, b.outR, e); })
                    frame.finish (b.outL + start + k, b.outR + start + k, e - k);
                for (int32_t j = k; j < e; ++j)
                {
                    const int32_t n = start + j;
                    const float wetL = b.outL[n], wetR = b.outR[n];
                    const auto to = lineInputs (wetL, wetR, b.inL[n], b.inR[n], c);
                    bufL[wL] = DelayLine::flushed (to.left);
                    bufR[wR] = DelayLine::flushed (to.right);
                    wL = (wL + 1) & maskL;
                    wR = (wR + 1) & maskR;
                }
                k = e;
            }
        }
        left.writeIndex = wL;
        right.writeIndex = wR;
        left.noteWritten (b.frames);
        right.noteWritten (b.frames);
        return frame;
    }

    // A left and a right TptSvf run side by side, one per vector lane: the same double
    // arithmetic, lane by lane, in half the instructions.
    struct SvfPair
    {
        using Doubles = double __attribute__ ((vector_size (16)));
        using Floats = float __attribute__ ((vector_size (8)));
        Doubles g, k, h, s1, s2;

        static SvfPair of (const dsp_primitives::TptSvf& l, const dsp_primitives::TptSvf& r) noexcept
        {
            return { Doubles { l.g, r.g }, Doubles { l.k, r.k }, Doubles { l.h, r.h },
                     Doubles { l.s1, r.s1 }, Doubles { l.s2, r.s2 } };
        }
        void keep (dsp_primitives::TptSvf& l, dsp_primitives::TptSvf& r) const noexcept
        {
            l.s1 = s1[0];
            r.s1 = s1[1];
            l.s2 = s2[0];
            r.s2 = s2[1];
        }
        // As TptSvf::processLowPass / processHighPass, converted to single precision.
        Doubles lowPass (Doubles x) noexcept
        {
            Doubles hp, lp;
            step (x, hp, lp);
            return toSingle (lp);
        }
        Doubles highPass (Doubles x) noexcept
        {
            Doubles hp, lp;
            step (x, hp, lp);
            return toSingle (hp);
        }

        static Doubles toSingle (Doubles x) noexcept
        {
            return __builtin_convertvector(__builtin_convertvector(x, Floats), Doubles);
        }

    private:
        void step (Doubles x, Doubles& hp, Doubles& lp) noexcept
        {
            hp = (x - (g + k) * s1 - s2) * h;
            const Doubles bp = g * hp + s1;
            lp = g * bp + s2;
            s1 = bp + g * hp;
            s2 = lp + g * bp;
        }
    };

    // The four filters as a frame object carries them: copied in, run, states copied back.
    // `first` holds filters 0 and 1 (left, right), `second` filters 2 and 3.
    struct FilterSet
    {
        SvfPair first, second;

        // Through the first pair's high-pass, then the second pair's low-pass.
        void highThenLow (float inL, float inR, float& outL, float& outR) noexcept
        {
            const auto y = second.lowPass (first.highPass (SvfPair::Doubles { inL, inR }));
            outL = (float) y[0];
            outR = (float) y[1];
        }
        // Through the first pair's low-pass, then the second pair's high-pass.
        void lowThenHigh (float inL, float inR, float& outL, float& outR) noexcept
        {
            const auto y = second.highPass (first.lowPass (SvfPair::Doubles { inL, inR }));
            outL = (float) y[0];
            outR = (float) y[1];
        }
    };
    FilterSet takeFilters() const noexcept
    {
        return { SvfPair::of (filters[0], filters[1]), SvfPair::of (filters[2], filters[3]) };
    }
    void keepFilters (const FilterSet& s) noexcept
    {
        s.first.keep (filters[0], filters[1]);
        s.second.keep (filters[2], filters[3]);
    }

    double sampleRate = 48000.0;
    DelayLine left, right;
    dsp_primitives::TptSvf filters[4];
    float lastLowCut = -1.0f;
    float lastHighCut = -1.0f;
};

} // namespace dsp_engines
