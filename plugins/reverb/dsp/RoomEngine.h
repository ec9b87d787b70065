// The room engine: image-source early taps through damped allpass chains, and a
// sixteen-line Hadamard feedback network with damped allpasses and modulation.
#pragma once

#include "ControlRamps.h"
#include "EnginePieces.h"
#include "PlateBlocks.h"
#include "ReverbEngine.h"

#include <algorithm>

namespace tovel_room {

using Line = tovel_plate::DelayLine;

// Loss for one trip through a delay, with separate gains for three bands: gL below the bass
// corner, gM in the middle and q * gM at the top. setLoss fills it in.
struct Loss
{
    float bassCoefficient = 0.0f, bassState = 0.0f, highCoefficient = 0.0f, highState = 0.0f;
    float gM = 1.0f, gL = 1.0f, q = 1.0f;

    static float process (float x, float bassCoefficient, float& bassState, float highCoefficient, float& highState,
                          float gM, float gL, float q) noexcept
    {
        // Splits off the lows so that they get gL and the rest gM. The second low-pass then keeps
        // what lies below the high corner whole and scales the rest to q.
        const float l1 = tovel_plate::lowPass (x, bassCoefficient, bassState);
        const float m = gM * (x - l1) + gL * l1;
        const float l2 = tovel_plate::lowPass (m, highCoefficient, highState);
        return q * m + (1.0f - q) * l2;
    }
    float process (float x) noexcept { return process (x, bassCoefficient, bassState, highCoefficient, highState, gM, gL, q); }
    void clear() noexcept { bassState = highState = 0.0f; }
};

// Allpass with the loss inside its loop. Its output equals (1 - g * g) * d - g * x, so g = 0
// leaves a plain damped delay.
struct AllpassStage
{
    Line line;
    int32_t delay = 1;
    float g = 0.0f;
    Loss loss;

    // The line is read before the current sample is written, so delay - 1 gives the full delay;
    // delay must be at least 1.
    Line::Tap tap() const noexcept { return line.tap ((float) (delay - 1)); }
    float process (float x) noexcept { return process (x, tap()); }
    // At the read position of tap(), taken once for several samples.
    float process (float x, Line::Tap t) noexcept
    {
        const float d = loss.process (line.read (t));
        const float v = x + g * d;
        line.write (v);
        return d - g * v;
    }
    void clear() noexcept
    {
        line.clear();
        loss.clear();
    }
};

// One reflection: delay in samples, possibly fractional, and source as the index of the early line
// it reads.
struct Tap
{
    float delay = 0.0f, gain = 0.0f;
    int32_t source = 0;
};

struct OnePole
{
    float g = 0.0f, s = 0.0f;
    float lp (float x) noexcept { return tovel_plate::lowPass (x, g, s); }
};

struct ToneChain
{
    OnePole inputHighPass, earlyTone, lp240, lp550, lp1600, bass, high, lowCut, highCut;
    // Stored less one, so 0 means no shelf.
    float lowShelfMinusOne = 0.0f, highShelfMinusOne = 0.0f;
};

struct Field
{
    double sampleRate = 48000.0;
    double phase = 0.0, phaseIncrement = 0.0;
    // Size and style the taps were last built for; -1 forces a rebuild.
    float patternSize = -1.0f;
    int32_t patternStyle = -1;
    float earlyLevel = 0.0f, lateLevel = 1.0f, predelaySamples = 0.0f, attackBase = 0.5f, depthSamples = 1.0f,
          lateInputGain = 0.3f;
    Line predelay[2], early[2], smear[2];
    Line late[16];
    // Whole sample counts kept as float, because the modulation is added to them for each sample.
    float lateBase[16] {};
    Loss lateLoss[16];
    // Per output, 24 images of each of the two sources.
    Tap taps[2][48];
    AllpassStage earlyChain[2][3], lateInputChain[2][3];
    AllpassStage lateAllpass[16];
    ToneChain tone[2];
    dsp_engines::OffsetSines<16> lineSines;
    // The late lines' losses and allpasses run as lanes.
    tovel_plate::LossLanes<Loss, 16> lateLossLanes, lateAllpassLossLanes;
    float lateAllpassGain[16] {};

    void allocate (double rate);
    void reset() noexcept;
    void refresh (const float* v, int style) noexcept;
    void buildEarlyPattern (float size, int style) noexcept;
    // count samples within one refresh interval.
    void processPiece (const float* xL, const float* xR, float* outL, float* outR, int count) noexcept;

    // The late network over a piece: smeared inputs in, late output pairs out.
    void latePiece (const float (&smeared)[2][Line::pieceRoom], float (&lateOut)[2][Line::pieceRoom], int count) noexcept;
};

} // namespace tovel_room

namespace dsp_engines {

// Joins the field to the controls: it picks the style from the mode, and the controls decide when
// the field refreshes and which pieces it renders.
class RoomEngine final : public ReverbEngine
{
public:
    // Field::refresh reads its values by this order, from decay to high cut, so both must change
    // together.
    static constexpr float fallbacks[numEngineValues] = { 0.8f, 5.0f, 6000.0f, -12.0f, 300.0f, 1.0f, 100.0f,
                                                          25.0f, 100.0f, 100.0f, 0.5f, 15.0f, 20.0f, 10000.0f };

    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void process (const float* inL, const float* inR, float* outL, float* outR, int n,
                  const ReverbParameters& params) override;

    const tovel_room::Field& field() const noexcept { return room; }
    int style() const noexcept { return styleFlag; }

private:
    tovel_room::Field room;
    EngineControls engineControls { fallbacks };
    // Style now in the field, 0 or 1; -1 makes the next process call clear it first.
    int32_t styleFlag = -1;
    bool prepared = false;
};

} // namespace dsp_engines
