// The chamber engine: a fixed early tap table through diffusers, and a twelve-line
// network mixed by a permuted DCT-II, every derived value gliding between refreshes.
#pragma once

#include "ControlRamps.h"
#include "EnginePieces.h"
#include "PlateBlocks.h"
#include "ReverbEngine.h"

namespace tovel_chamber {

using Line = tovel_plate::DelayLine;

// A derived value that moves to each new setting over 32 uses.
struct Glide
{
    float current = 0.0f, step = 0.0f, target = 0.0f;
    int32_t remaining = 0;
    // False until the first set, which jumps straight to its value; otherwise delays and gains
    // would sweep up from 0 after each clear.
    bool initialised = false;

    void set (float v) noexcept
    {
        if (! initialised)
        {
            current = target = v;
            remaining = 0;
            initialised = true;
            return;
        }
        target = v;
        remaining = 32;
        // Measured from the present value, so a new target in mid-glide causes no jump. Going from
        // 0 to 1 takes steps of 0.03125.
        step = (target - current) / 32.0f;
    }
    float next() noexcept
    {
        // The last step returns the target itself, so rounding in the added steps cannot leave a
        // small offset.
        if (remaining > 0)
            current = (--remaining == 0) ? target : current + step;
        return current;
    }
    void clear() noexcept { *this = Glide(); }
};

// A one-pole low-pass with a gliding coefficient. Each lp call uses up one glide step, so it has
// to be called once per sample.
struct GlidedPole
{
    Glide g;
    float s = 0.0f;
    float lp (float x) noexcept { return tovel_plate::lowPass (x, g.next(), s); }
    void clear() noexcept
    {
        g.clear();
        s = 0.0f;
    }
};

// This sample's fourteen smoothed control values.
struct Settings
{
    float v[dsp_engines::numEngineValues] {};
};

// The gain of one pass through a delay, split into three bands: lows get gL, mids gM and highs gM
// times q.
struct Loss
{
    Glide gM, gL, q;
    GlidedPole bass, high;

    void set (double rate, float delaySeconds, const Settings& s, int style) noexcept;
    float process (float x) noexcept
    {
        const float l1 = bass.lp (x);
        const float mid = gM.next(), low = gL.next();
        // For a steady input l1 equals x and the result is low * x; far above the bass corner l1
        // fades and mid * x remains.
        const float m = mid * x + (low - mid) * l1;
        const float l2 = high.lp (m);
        const float r = q.next();
        return r * m + (1.0f - r) * l2;
    }
    void clear() noexcept
    {
        gM.clear();
        gL.clear();
        q.clear();
        bass.clear();
        high.clear();
    }
};

struct Diffuser
{
    Line line;
    Glide delay, gain;
    Loss loss;

    float process (float x) noexcept
    {
        // Read before this sample is written, hence the 1 taken off. refresh keeps delay at 1 or
        // more, so the position never falls below 0.
        const float d = loss.process (line.read (delay.next() - 1.0f));
        const float g = gain.next();
        const float v = x + g * d;
        line.write (v);
        return d - g * v;
    }
    void clear() noexcept
    {
        line.clear();
        delay.clear();
        gain.clear();
        loss.clear();
    }
};

struct ToneVoicing
{
    GlidedPole lp240, lp550, lp1600, bass, high;
    Glide lowShelfMinusOne, highShelfMinusOne;

    float process (float x) noexcept
    {
        const float y1 = x + 0.22f * lp240.lp (x);
        // The difference of the two low-passes is a band around 550 to 1600 Hz, which is dipped a
        // little; steady input cancels out and passes unchanged.
        const float y2 = y1 - 0.18f * (lp1600.lp (y1) - lp550.lp (y1));
        // The shelves are stored as gain minus one, so 0 adds nothing. A high shelf of 0.43 is
        // stored as -0.57 and takes that share of the highs away.
        return y2 + lowShelfMinusOne.next() * bass.lp (y2) + highShelfMinusOne.next() * (y2 - high.lp (y2));
    }
    void clear() noexcept
    {
        for (auto* p : { &lp240, &lp550, &lp1600, &bass, &high })
            p->clear();
        lowShelfMinusOne.clear();
        highShelfMinusOne.clear();
    }
};

struct Field
{
    double sampleRate = 48000.0;
    double phase = 0.0;
    float matrix[12][12] {}, matrixByColumn[12][12] {};
    float earlyTapGains[12] {};
    Line predelay[2], early[2], smear[2];
    Line late[12];
    Glide lateBase[12];
    Loss lateLoss[12];
    Diffuser lateAllpass[12]; // a damped allpass has the diffuser's shape
    // Indexed by side, then by stage; chainPiece depends on this shape.
    Diffuser earlyDiffusers[2][4], lateDiffusers[2][4];
    Glide earlyTaps[2][12], smearTaps[2][12];
    Glide predelaySamples, earlyLevel, lateLevel, depth, increment, lateInputGain;
    GlidedPole inputHighPass[2], inputLowPass[2], earlyLowPass[2], lowCut[2], highCut[2];
    ToneVoicing tone[2];
    dsp_engines::OffsetSines<12> lineSines;

    void allocate (double rate);
    void reset() noexcept;
    void refresh (const float* v, int style) noexcept;
    // count samples within one refresh interval.
    void processPiece (const float* xL, const float* xR, float* outL, float* outR, int count) noexcept;

private:
    // The late network for one sample, reading the smear lines `smearAgo` writes back.
    void lateSample (int smearAgo, float& lateL, float& lateR) noexcept;
};

} // namespace tovel_chamber

namespace dsp_engines {

class ChamberEngine final : public ReverbEngine
{
public:
    // The order must match the indices used in Field::refresh: entry 0 is the decay in seconds,
    // entry 1 the predelay in milliseconds, and entry 6 the size, where 100 gives s = 1.
    static constexpr float fallbacks[numEngineValues] = { 2.0f, 15.0f, 6000.0f, -16.0f, 300.0f, 1.0f, 100.0f,
                                                          35.0f, 100.0f, 100.0f, 0.5f, 20.0f, 20.0f, 9000.0f };

    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void process (const float* inL, const float* inR, float* outL, float* outR, int n,
                  const ReverbParameters& params) override;

    const tovel_chamber::Field& field() const noexcept { return chamber; }
    int style() const noexcept { return styleFlag; }

private:
    tovel_chamber::Field chamber;
    EngineControls engineControls { fallbacks }; // skipping a refresh is exact: the last one's glides have landed by then
    int32_t styleFlag = -1;
    bool prepared = false;
};

} // namespace dsp_engines
