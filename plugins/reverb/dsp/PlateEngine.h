// The plate engine: Modern Silk (eight Hadamard-coupled stages) and Classic Steel
// (a two-branch figure-eight tank), one of them running at a time.
#pragma once

#include "ControlRamps.h"
#include "EnginePieces.h"
#include "PlateBlocks.h"
#include "ReverbEngine.h"

#include <array>

namespace tovel_plate {

// What both networks derive from the ramped values on each coefficient update.
struct PlateLaws
{
    double predelaySamples = 0.0;
    double P = 1.0, S = 1.1, Pm = 1.1;
    DecayTimes times;
    float g260 = 0.0f, gBass = 0.0f, gHigh = 0.0f, gLowCut = 0.0f, gHighCut = 0.0f;
    float g240 = 0.0f, g550 = 0.0f, g1600 = 0.0f;
    float g1 = 0.0f, g2 = 0.0f;
    float depthSamples = 0.0f, rate = 0.5f;
    double ed = 1.0, atk = 0.0;
    bool flat = false;

    void compute (const float* v, double sampleRate) noexcept;
    void applyTone (ToneStage& t) const noexcept;
};

// Modern Silk.
struct Field
{
    double sampleRate = 48000.0;
    DelayLine predelay[2];
    Allpass diffusers[2][6];
    Allpass tankAllpass[8][2];
    Segment tankDelay[8][2];
    OnePole inputLowPass[2], inputHighPass[2];
    OnePole outputHighCut[2], outputLowCut[2];
    ToneStage tone[2];
    double lfoPhase[8] {};
    dsp_engines::SineLanes<8> lfo;
    // The sixteen tank lines run as lanes: lane k is line [k][0], lane 8 + k line [k][1].
    DampingLanes<16> delayDamping, allpassDamping;
    float allpassNominal[16] {}, allpassGain[16] {};
    DelayLine::Tap delayTaps[16], outputTaps[16];
    // A run's line reads and writes, sample-major: one sample's sixteen lanes side by side.
    float runIn[DelayLine::pieceRoom][16] {}, runOut[DelayLine::pieceRoom][16] {}, runWritten[DelayLine::pieceRoom][16] {};
    float predelaySamples = 0.0f, depthSamples = 0.0f, rate = 0.0f;

    void allocate (double rate);
    void reset() noexcept;
    void update (const float* values) noexcept;
    // count samples within one refresh interval.
    void processPiece (const float* inL, const float* inR, float* outL, float* outR, int count) noexcept;
    // The tank over a piece: diffused inputs in, output tap sums out.
    void tankPiece (const float* dl, const float* dr, float* sumL, float* sumR, int count, const double (&steps)[8]) noexcept;
};

} // namespace tovel_plate

namespace tovel_steel {

using tovel_plate::Allpass;
using tovel_plate::DelayLine;
using tovel_plate::OnePole;
using tovel_plate::Segment;
using tovel_plate::ToneStage;

// Classic Steel.
struct Field
{
    double sampleRate = 48000.0;
    DelayLine predelay[2];
    Allpass diffusers[2][6];
    Allpass tankAllpass[4];
    Segment tankDelay[4];
    OnePole inputLowPass[2], inputHighPass[2];
    OnePole outputHighCut[2], outputLowCut[2];
    ToneStage tone[2];
    double lfoPhase[2] {};
    dsp_engines::SineLanes<2> lfo;
    // The four tank lines and allpasses run as lanes.
    tovel_plate::DampingLanes<4> delayDamping, allpassDamping;
    float allpassNominal[4] {}, allpassGain[4] {};
    float runIn[4][DelayLine::pieceRoom] {}, runOut[4][DelayLine::pieceRoom] {};
    float predelaySamples = 0.0f, depthSamples = 0.0f, rate = 0.0f;

    void allocate (double rate);
    void reset() noexcept;
    void update (const float* values) noexcept;
    // count samples within one refresh interval.
    void processPiece (const float* inL, const float* inR, float* outL, float* outR, int count) noexcept;
    void tankPiece (const float* dl, const float* dr, float* sumL, float* sumR, int count, const double (&steps)[2]) noexcept;
    // One sample of a run: its tank line reads come from runIn, its writes go to runOut.
    void tankSample (float dl, float dr, int k) noexcept;
};

} // namespace tovel_steel

namespace dsp_engines {

class PlateEngine final : public ReverbEngine
{
public:
    static constexpr float fallbacks[numEngineValues] = { 2.39f, 15.0f, 6000.0f, -18.0f, 300.0f, 1.0f, 100.0f,
                                                          30.0f, 100.0f, 100.0f, 0.8f, 20.0f, 20.0f, 9000.0f };

    PlateEngine() = default;

    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void process (const float* inL, const float* inR, float* outL, float* outR, int n,
                  const ReverbParameters& params) override;

    // For tests: the running network (0 Modern Silk, 1 Classic Steel, -1 none yet) and state.
    int activeNetwork() const noexcept { return active; }
    const tovel_plate::Field& silk() const noexcept { return modernSilk; }
    const tovel_steel::Field& steel() const noexcept { return classicSteel; }
    const ControlRamps& controls() const noexcept { return engineControls.ramps; }

private:
    tovel_plate::Field modernSilk;
    tovel_steel::Field classicSteel;
    EngineControls engineControls { fallbacks };
    int32_t active = -1;
    bool prepared = false;
};

} // namespace dsp_engines
