// The hall engine: Concert Hall and Cathedral networks of one shape (predelay, two seeded
// diffusers, a sixteen-line scattering tank), one of them running at a time.
#pragma once

#include "ControlRamps.h"
#include "EnginePieces.h"
#include "HallBlocks.h"
#include "ReverbEngine.h"

namespace tovel_hall {

struct Loss
{
    float bassCoefficient = 0.0f, bassState = 0.0f, highCoefficient = 0.0f, highState = 0.0f;
    float gM = 1.0f, gL = 1.0f, q = 1.0f;

    static float process (float x, float bassCoefficient, float& bassState, float highCoefficient, float& highState,
                          float gM, float gL, float q) noexcept
    {
        const float y1 = tovel_plate::lowPass (x, bassCoefficient, bassState);
        const float m = gM * x + (gL - gM) * y1;
        const float y2 = tovel_plate::lowPass (m, highCoefficient, highState);
        return q * m + (1.0f - q) * y2;
    }
    float process (float x) noexcept { return process (x, bassCoefficient, bassState, highCoefficient, highState, gM, gL, q); }
};

struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0, z1 = 0.0, z2 = 0.0;

    double process (double x) noexcept
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

struct Tone
{
    float bassCoefficient = 0.0f, bassState = 0.0f, highCoefficient = 0.0f, highState = 0.0f;
    float bassShelfMinusOne = 0.0f, highShelfMinusOne = 0.0f;
};

struct OnePole
{
    float g = 0.0f, s = 0.0f;
};

// Both hall networks; `cathedral` picks the tables and constants.
class Network
{
public:
    explicit Network (bool isCathedral) noexcept;

    void prepare (double rate);
    void reset() noexcept;
    void refresh (const float* v) noexcept;
    // count samples within one refresh interval.
    void processPiece (const float* xL, const float* xR, float* outL, float* outR, int count) noexcept;

    const bool cathedral;
    double sampleRate = 48000.0;
    Delay predelay[2];
    Diffuser lateDiffuser, earlyDiffuser;
    float earlyBlend = 1.0f;
    Scattering tankScattering;
    Delay tank[16], attackLines[16];
    Loss loss[16];
    tovel_plate::LossLanes<Loss, 16> lossLanes; // the tank's losses run as lanes
    OnePole input15k[2], input8[2];
    OnePole lowCut[2], highCut[2];
    Biquad voicing[4]; // 180 Hz left, 950 Hz left, 180 Hz right, 950 Hz right
    Tone tone[2];
    float baseTime[16] {};
    float lineLength[16] {}, attackDelay[16] {};
    double phase[16] {};
    dsp_engines::SineLanes<16> lfo;
    float sizeScale = 1.0f, earlyScale = 1.0f, lateScale = 1.0f, predelaySamples = 0.0f;
    float earlyGain = 1.0f, lateGain = 1.0f, depthSamples = 0.0f, modRate = 0.5f;

    // The tank over a piece: the late lines in, the two tap sums out.
    void tankPiece (const float (&d)[16][Diffuser::pieceLength], float (&taps)[2][Diffuser::pieceLength], int count,
                    const double (&steps)[16]) noexcept;
};

struct Field : Network
{
    Field() noexcept : Network (false) {}
};

struct CathedralField : Network
{
    CathedralField() noexcept : Network (true) {}
};

} // namespace tovel_hall

namespace dsp_engines {

class HallEngine final : public ReverbEngine
{
public:
    static constexpr float fallbacks[numEngineValues] = { 3.99f, 20.0f, 6000.0f, -24.0f, 300.0f, 1.5f, 100.0f,
                                                          50.0f, 100.0f, 100.0f, 2.53f, 38.0f, 10.0f, 8010.0f };

    void prepare (double sampleRate, int maximumBlockSize) override;
    void reset() override;
    void process (const float* inL, const float* inR, float* outL, float* outR, int n,
                  const ReverbParameters& params) override;

    const tovel_hall::Field& concert() const noexcept { return concertHall; }
    const tovel_hall::CathedralField& cathedralField() const noexcept { return cathedral; }
    const ControlRamps& controls() const noexcept { return engineControls.ramps; }

private:
    tovel_hall::Field concertHall;
    tovel_hall::CathedralField cathedral;
    EngineControls engineControls { fallbacks }; // its gate serves the concert hall
    RefreshGate cathedralGate; // a network keeps the coefficients of its own last refresh
    bool prepared = false;
};

} // namespace dsp_engines
