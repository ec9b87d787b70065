/*
 * Turns stereo input into a hall reverb tail, with one of two networks of the same shape running
 * per call. Input is predelayed, band-limited and spread over sixteen lines, then goes through two
 * diffusers side by side: one gives the early sound, the other passes through the attack delays
 * into a recirculating tank. Early and late sound meet again in the output gains, shelves and
 * cuts. Preparation sizes the buffers, refresh turns control values into coefficients, and pieces
 * of at most 32 samples then run on those constants. Preparation must therefore come first, and a
 * refresh must come before the first piece.
 */
#include "HallEngine.h"

#include "LaneVectors.h"

#include <algorithm>
#include <cmath>

namespace tovel_hall {

using tovel_plate::highPass;
using tovel_plate::lowPass;
using tovel_plate::onePoleCoefficient;
using tovel_plate::userCoefficient;

namespace {

constexpr double twoPi = 6.283185307179586;
constexpr double quarterPi = 0.7853981633974483;

// Tank line lengths in samples at 48 kHz. The constructor divides them by 48000 to get seconds, so
// 1429 becomes about 29.8 ms at whatever rate the engine runs.
constexpr float concertLines[16] = { 1429, 2203, 1667, 2903, 1879, 3253, 2081, 2477,
                                     1559, 2683, 1787, 3089, 2357, 3469, 1999, 3691 };
constexpr float cathedralLines[16] = { 2909, 4211, 3571, 5059, 3911, 6211, 4517, 6971,
                                       3251, 5471, 3821, 7517, 4933, 8291, 5801, 9049 };

constexpr uint32_t concertSeed = 1911686571u;
constexpr float concertStages[6] = { 3.7f, 5.9f, 9.3f, 14.9f, 23.1f, 36.7f };
constexpr uint32_t cathedralLateSeed = 1631038505u;
constexpr float cathedralLateStages[6] = { 5.1f, 11.3f, 23.9f, 47.3f, 79.1f, 127.7f };
constexpr uint32_t cathedralEarlySeed = 900502129u;
constexpr float cathedralEarlyStages[6] = { 7.0f, 13.0f, 23.0f, 37.0f, 61.0f, 97.0f };

Biquad peaking (double f0, double gainFactor, double divisor, double rate)
{
    const double w = twoPi * std::min (f0, 0.45 * rate) / rate;
    const double alpha = std::sin (w) / divisor;
    const double a0 = 1.0 + alpha / gainFactor;
    Biquad b;
    b.b0 = (1.0 + alpha * gainFactor) / a0;
    b.b1 = -2.0 * std::cos (w) / a0;
    b.b2 = (1.0 - alpha * gainFactor) / a0;
    b.a1 = -2.0 * std::cos (w) / a0;
    b.a2 = (1.0 - alpha / gainFactor) / a0;
    return b;
}

} // namespace

// Gives each stage sixteen different delays by cutting its time into sixteen slots and placing one
// line in each. The draws depend on the loop order, so swapping the loops or adding a draw changes
// the whole pattern for a given seed.
void Diffuser::prepare (double sampleRate, uint32_t seed, const float (&stageMs)[stages])
{
    stageCount = stages;
    scattering = { 0.70710677f, 0.70710677f };
    uint32_t u = seed;
    const float r1000 = (float) sampleRate * 0.001f;
    for (int b = 0; b < stages; ++b)
        for (int m = 0; m < 16; ++m)
        {
            // A xorshift generator, which would stay at zero for ever from a zero seed. The sign
            // bit is taken from the state before the last shift, the length from the state after
            // it.
            u ^= u << 13;
            u ^= u >> 17;
            const uint32_t w = u;
            u ^= u << 5;
            // The top 24 bits fit a float exactly, so r stays below 1.
            const float r = (float) (u >> 8) * (1.0f / 16777216.0f);
            const float slot = (float) ((5 * m + 3 * b) % 16) + 0.15f;
            const float length = std::round (((r * 0.7f) + slot) * (stageMs[b] * r1000) * 0.0625f);
            lengths[b][m] = length;
            signs[b][m] = (w & 1u) != 0 ? 1.0f : -1.0f;
            // Reads are scaled by earlyScale or lateScale, which reach 1.3 at size 100, so 2.5
            // times the length leaves headroom.
            lines[b][m].allocate (std::max (1, (int) (length * 2.5f + 8.0f)));
        }
}

void Diffuser::reset() noexcept
{
    for (auto& stage : lines)
        for (auto& l : stage)
            l.clear();
}

//==============================================================================
Network::Network (bool isCathedral) noexcept : cathedral (isCathedral)
{
    for (int i = 0; i < 16; ++i)
        baseTime[i] = (cathedral ? cathedralLines[i] : concertLines[i]) / 48000.0f;
}

// Allocates every buffer for the given rate, then resets. The capacities bound what refresh may
// ask for, so a wider control range there needs a larger one here.
void Network::prepare (double rate)
{
    sampleRate = rate;
    // Covers a 250 ms predelay plus the 2 ms that refresh adds.
    for (auto& p : predelay)
        p.allocate (std::max (1, (int) (0.26 * rate)));
    if (cathedral)
    {
        lateDiffuser.prepare (rate, cathedralLateSeed, cathedralLateStages);
        earlyDiffuser.prepare (rate, cathedralEarlySeed, cathedralEarlyStages);
    }
    else
    {
        // Both concert diffusers share lengths and signs; they differ in the scale and scattering
        // angle that refresh gives them.
        lateDiffuser.prepare (rate, concertSeed, concertStages);
        earlyDiffuser.prepare (rate, concertSeed, concertStages);
    }
    const Biquad low = peaking (180.0, 1.135010815672315, 1.44, rate);
    const Biquad mid = peaking (950.0, 0.9225714271547631, 1.8, rate);
    voicing[0] = low;
    voicing[1] = mid;
    voicing[2] = low;
    voicing[3] = mid;
    for (int i = 0; i < 16; ++i)
    {
        const double base = baseTime[i];
        // At size 100 the lines are scaled by 1.6 (cathedral) or 1.0 (concert). The factors 1.65
        // and 1.1 and the added milliseconds leave room for the modulation on top.
        const int tankCapacity = cathedral ? (int) (base * rate * 1.65 + 0.004 * rate) : (int) (base * rate * 1.1 + 0.002 * rate);
        tank[i].allocate (std::max (1, tankCapacity));
        // The longest attack delays at size 100 are 0.339 s for the cathedral and 0.16 s for the
        // concert hall.
        attackLines[i].allocate (std::max (1, (int) ((cathedral ? 0.36 : 0.17) * rate)));
    }
    reset();
}

// Clears the audio and filter memory but leaves coefficients and lengths, so no new refresh is
// needed for the network itself. The LFO sines need no clearing, since each piece takes them anew
// from the phases.
void Network::reset() noexcept
{
    for (auto& p : predelay)
        p.clear();
    lateDiffuser.reset();
    earlyDiffuser.reset();
    for (int i = 0; i < 16; ++i)
    {
        tank[i].clear();
        attackLines[i].clear();
        loss[i].bassState = loss[i].highState = 0.0f;
        lossLanes.bassState[i] = lossLanes.highState[i] = 0.0f;
        // Staggered starts keep the lines from moving together. The cathedral's last phase,
        // 10.785, is past a full turn, but under two, so the tank's single subtraction brings it
        // into range.
        phase[i] = (cathedral ? 0.719 : 0.391) * i;
    }
    for (int c = 0; c < 2; ++c)
    {
        input15k[c].s = input8[c].s = lowCut[c].s = highCut[c].s = 0.0f;
        tone[c].bassState = tone[c].highState = 0.0f;
    }
    for (auto& b : voicing)
        b.z1 = b.z2 = 0.0;
}

// Derives all the coefficients from the control values in v. Decay must be above zero because it
// divides, and v[7] at most 100, as a negative base would make the fractional powers NaN.
void Network::refresh (const float* v) noexcept
{
    const double rate = sampleRate;
    const float decay = v[0], hs = v[3], bm = v[5], size = v[6];
    const float e = std::clamp (v[8] / 100.0f, 0.0f, 1.0f);
    const float l = std::clamp (v[9] / 100.0f, 0.0f, 1.0f);
    const float a = v[7] / 100.0f;

    const double thetaE = std::min (1.0, 0.12 + 0.88 * e) * quarterPi;
    earlyDiffuser.scattering = { (float) std::cos (thetaE), (float) std::sin (thetaE) };
    // The angle runs from 0 to 45 degrees. At l = 0 scattering mixes nothing (c = 1, s = 0), at
    // 0.5 the angle is about 9.8 degrees, and at 1 every butterfly mixes its two lines equally.
    // The tank shares this angle.
    const double thetaL = std::min (1.0, std::pow ((double) l, 2.2)) * quarterPi;
    lateDiffuser.scattering = { (float) std::cos (thetaL), (float) std::sin (thetaL) };
    tankScattering = lateDiffuser.scattering;
    // Equals 1 - (1 - e)^2, so 0.5 gives 0.75. At exactly 1 the piece loop drops the undiffused
    // part.
    earlyBlend = (2.0f - e) * e;

    if (cathedral)
    {
        sizeScale = 0.6f + 0.01f * size;
        earlyScale = sizeScale * (0.06f + 0.94f * e) * 0.78f;
        lateScale = (0.65f + 0.0065f * size) * (0.35f + 0.65f * l);
        earlyGain = 0.65f * std::pow (1.0f - a, 0.8f) + 0.08f;
        lateGain = std::sqrt (0.85f + 0.3f * a);
        depthSamples = (float) (v[11] * 0.000006 * rate);
        for (int i = 0; i < 16; ++i)
            attackDelay[i] = (float) (((0.25 + 0.75 * ((11 * i) % 16) / 15.0) * 0.2 * a * a + 0.012) * sizeScale * rate);
    }
    else
    {
        sizeScale = 0.45f + 0.0055f * size;
        earlyScale = (0.7f + 0.3f * sizeScale) * (0.06f + 0.94f * e) * 0.78f;
        lateScale = (0.75f + 0.25f * sizeScale) * (0.35f + 0.65f * l);
        earlyGain = 1.62f * std::pow (1.0f - a, 0.7f) + 0.18f;
        lateGain = std::sqrt (0.7f + 0.6f * a);
        depthSamples = (float) (v[11] * 0.0000035 * rate);
        // Without the cathedral's constant term, a = 0 removes the attack delay altogether.
        for (int i = 0; i < 16; ++i)
            attackDelay[i] = (float) ((0.4 + 0.6 * ((7 * i) % 16) / 15.0) * sizeScale * 0.16 * a * a * rate);
    }
    modRate = v[10];
    predelaySamples = (v[1] * 0.001f + 0.002f) * (float) rate;

    // In the neutral case lambda and q are 1 and gL equals gM, so each loss is a plain gain.
    const bool neutral = hs == 0.0f && bm == 1.0f;
    double lambda = 1.0;
    // Ratio of bass decay time to the main one: hs = -24 and bm = 1.5 give 1.144 * 1.729, about
    // 1.98.
    if (! neutral)
        lambda = std::clamp (((1.0 - std::pow (10.0, hs / 24.0)) * 0.16 + 1.0) * std::pow ((double) bm, 1.35), 0.15, 4.0);
    const float bassCoef = userCoefficient (v[4], rate);
    const float highCoef = userCoefficient (v[2], rate);
    const double highTime = decay * std::pow (10.0, hs / 22.0);
    for (int i = 0; i < 16; ++i)
    {
        // The loss gains below use the rounded length, so they match the delay the tank really
        // has.
        lineLength[i] = std::round (baseTime[i] * sizeScale * (float) rate);
        const double t = lineLength[i] / rate;
        // 6.907755 is ln 1000: the gain per trip that brings a line down 60 dB in `decay` seconds.
        // A trip of 0.03 s with a decay of 3 s gives 0.933, and a hundred trips give 0.001.
        const double gM = std::exp (-6.907755 * t / decay);
        loss[i].bassCoefficient = bassCoef;
        loss[i].highCoefficient = highCoef;
        loss[i].gM = (float) gM;
        loss[i].gL = (float) std::exp (-6.907755 * t / (decay * lambda));
        // Divided by gM because the loss applies q on top of gM, so the highest frequencies end up
        // with the gain for highTime.
        loss[i].q = (float) (std::exp (-6.907755 * t / highTime) / gM);
        lossLanes.take (i, loss[i]);
    }

    float bassShelf = 0.0f;
    if (! neutral)
    {
        // Shelf level in dB: bm = 1.5 gives about 2.9 dB, a stored 0.40. Below 0.25 it holds the
        // -3.8 dB the formula reaches there, and 3.6 dB caps the top.
        const double b = bm < 0.25f ? -3.8 : 1.4 + 2.6 * std::log2 (std::min ((double) bm, 4.0));
        bassShelf = b < -6.5 ? -0.5268487f : (float) (std::pow (10.0, std::min (b, 3.6) / 20.0) - 1.0);
    }
    const float highShelf = (float) (std::pow (10.0, hs / 44.0) - 1.0);
    for (int c = 0; c < 2; ++c)
    {
        tone[c].bassCoefficient = bassCoef;
        tone[c].highCoefficient = highCoef;
        tone[c].bassShelfMinusOne = bassShelf;
        tone[c].highShelfMinusOne = highShelf;
        input8[c].g = onePoleCoefficient (8.0, rate);
        input15k[c].g = onePoleCoefficient (15000.0, rate);
        lowCut[c].g = userCoefficient (v[12], rate);
        highCut[c].g = userCoefficient (v[13], rate);
    }
}

namespace {

// The sixteen tank lines as lanes of packs of B-byte vectors: positions, loss states and LFO
// sines stay in registers through the piece; each lane does what Delay::read, Loss::process,
// Scattering::process and Delay::write do for its line.
template <int B>
[[gnu::always_inline]] inline void hallTank (Network& n, const float (&d)[16][Diffuser::pieceLength],
                                             float (&taps)[2][Diffuser::pieceLength], int count,
                                             const double (&steps)[16]) noexcept
{
    using namespace tovel_lanes;
    using F = Pack<float, 16, B>;
    using D = Pack<double, 8, B>; // the sixteen LFOs as two halves
    // Positions are copied here and go back in finish, so nothing else may move the tank lines
    // during the piece.
    Lines16<B> lines ([&n] (int i) -> const Delay& { return n.tank[i]; });
    Losses16<B> losses;
    losses.take (n.lossLanes);
    const F gLessM = losses.gL - losses.gM;
    const F length = F::load (n.lineLength);
    const float depth = n.depthSamples;
    const D twoPiLanes = D::splat (twoPi), step[2] = { D::load (steps), D::load (steps + 8) };
    D phase[2] = { D::load (n.phase), D::load (n.phase + 8) };
    D sine[2] = { D::zero(), D::zero() }, cosine[2] = { D::zero(), D::zero() };
    D stepSin[2] = { D::zero(), D::zero() }, stepCos[2] = { D::zero(), D::zero() };
    // Butterfly spans 1, 2, 4, 8: lane i meets i ^ h; the lower lane keeps c a + s b, the upper
    // takes -s a + c b (the same products, added the other way round).
    const float c = n.tankScattering.c, s = n.tankScattering.s;
    F sPlus[4] = { F::zero(), F::zero(), F::zero(), F::zero() };
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 16; ++i)
            sPlus[k].set (i, (i & (1 << k)) == 0 ? s : -s);

    for (int j = 0; j < count; ++j)
    {
        for (int h = 0; h < 2; ++h)
        {
            // Phases step before use, and one subtraction is enough while a step is below a full
            // turn.
            phase[h] = phase[h] + step[h];
            phase[h] = select (atLeast (phase[h], twoPiLanes), phase[h] - twoPiLanes, phase[h]);
        }
        if (j == 0)
        {
            // The sines are taken from n.phase, so the advanced phases must be stored first.
            // Starting afresh in each piece keeps the rotation's rounding errors from building up.
            phase[0].store (n.phase);
            phase[1].store (n.phase + 8);
            n.lfo.start (n.phase, steps);
            for (int h = 0; h < 2; ++h)
            {
                sine[h] = D::load (n.lfo.s + 8 * h);
                cosine[h] = D::load (n.lfo.c + 8 * h);
                stepSin[h] = D::load (n.lfo.stepSin + 8 * h);
                stepCos[h] = D::load (n.lfo.stepCos + 8 * h);
            }
        }
        else
            for (int h = 0; h < 2; ++h)
            {
                // The old sine is still needed for the cosine, so the new one waits in `next`.
                const D next = sine[h] * stepCos[h] + cosine[h] * stepSin[h];
                cosine[h] = cosine[h] * stepCos[h] - sine[h] * stepSin[h];
                sine[h] = next;
            }
        alignas (64) float sf[16];
        narrow (sine[0], sf);
        narrow (sine[1], sf + 8);
        // The read comes before this sample's write, when delay 0 means the previous sample.
        // Taking 1 off makes the loop exactly `length` samples long.
        const F r = lines.read (length + depth * F::load (sf) - 1.0f);

        const F y1 = tovel_lanes::lowPass (r, losses.bass, losses.bassState);
        const F m = losses.gM * r + gLessM * y1;
        const F y2 = tovel_lanes::lowPass (m, losses.high, losses.highState);
        F u = losses.q * m + losses.oneMinusQ * y2;
        // With c and s as cosine and sine the passes keep the energy of the sixteen lanes, which
        // leaves the decay to the losses.
        u = c * u + sPlus[0] * partner<1> (u);
        u = c * u + sPlus[1] * partner<2> (u);
        u = c * u + sPlus[2] * partner<4> (u);
        u = c * u + sPlus[3] * partner<8> (u);
        F in = F::zero();
        for (int i = 0; i < 16; ++i)
            in.set (i, d[i][j]);
        if (n.cathedral)
        {
            // Cathedral feeds line i from scattered line (5 i + 3) mod 16.
            F fed = F::zero();
            for (int i = 0; i < 16; ++i)
                fed.set (i, u.get ((5 * i + 3) % 16));
            u = fed;
        }
        lines.write (in + u);

        float tapL = 0.0f, tapR = 0.0f;
        if (n.cathedral)
        {
            F signL = F::zero(), signR = F::zero();
            for (int i = 0; i < 16; ++i)
            {
                signL.set (i, (i & 1) == 0 ? 0.25f : -0.25f);
                signR.set (i, (i % 4) < 2 ? 0.25f : -0.25f);
            }
            const F pl = r * signL, pr = r * signR;
            // Added one lane at a time in a fixed order, so the rounding is the same for every
            // vector width.
            for (int i = 0; i < 16; ++i)
            {
                tapL += pl.get (i);
                tapR += pr.get (i);
            }
        }
        else
        {
            float v[16];
            r.store (v);
            tapL = 0.35355338f * (v[0] - v[1] + v[2] - v[3] + v[4] - v[5] + v[6] - v[7]);
            tapR = 0.35355338f * (v[8] + v[9] - v[10] - v[11] + v[12] + v[13] - v[14] - v[15]);
        }
        taps[0][j] = tapL;
        taps[1][j] = tapR;
    }
    for (int h = 0; h < 2; ++h)
    {
        phase[h].store (n.phase + 8 * h);
        sine[h].store (n.lfo.s + 8 * h);
        cosine[h].store (n.lfo.c + 8 * h);
    }
    lines.finish ([&n] (int i) -> Delay& { return n.tank[i]; });
    losses.give (n.lossLanes);
}

TOVEL_LANE_KERNEL (hallTank, (Network & n, const float (&d)[16][Diffuser::pieceLength], float (&taps)[2][Diffuser::pieceLength], int count, const double (&steps)[16]),
                   (n, d, taps, count, steps))

} // namespace

void Network::tankPiece (const float (&d)[16][Diffuser::pieceLength], float (&taps)[2][Diffuser::pieceLength], int count,
                         const double (&steps)[16]) noexcept
{
    hallTankAtLaneWidth (*this, d, taps, count, steps);
}

// Runs one piece from input to output. The local arrays hold 32 samples, so count may not exceed
// that, and the coefficients must stay fixed throughout.
TOVEL_PIECE_LOOP void Network::processPiece (const float* xL, const float* xR, float* outL, float* outR, int count) noexcept
{
    // Input filters and both diffusers feed forward: they run on the whole piece, line by line.
    constexpr int piece = Diffuser::pieceLength;
    float x[2][piece], early[16][piece], d[16][piece];
    const float* in[2] = { xL, xR };
    for (int c = 0; c < 2; ++c)
        predelay[c].writeThenRead (in[c], x[c], count, predelay[c].tap (predelaySamples));
    {
        // Both channels in one loop, the filter states in locals.
        OnePole hp[2] = { input8[0], input8[1] }, lp[2] = { input15k[0], input15k[1] };
        for (int j = 0; j < count; ++j)
            for (int c = 0; c < 2; ++c)
                x[c][j] = lowPass (highPass (x[c][j], hp[c].g, hp[c].s), lp[c].g, lp[c].s);
        for (int c = 0; c < 2; ++c)
        {
            input8[c].s = hp[c].s;
            input15k[c].s = lp[c].s;
        }
    }
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < count; ++j)
            early[i][j] = d[i][j] = x[i < 8 ? 0 : 1][j] * 0.35355338f;
    earlyDiffuser.processPiece (early, count, earlyScale);
    lateDiffuser.processPiece (d, count, lateScale);
    for (int i = 0; i < 16; ++i)
        attackLines[i].writeThenRead (d[i], d[i], count, attackLines[i].tap (attackDelay[i]));

    float taps[2][piece];
    const double increment = twoPi * modRate / sampleRate;
    double steps[16];
    // Each line gets its own LFO speed, from 0.73 to 1.285 times modRate in the concert hall and
    // 0.31 to 0.505 in the cathedral, so the lines drift apart.
    for (int i = 0; i < 16; ++i)
        steps[i] = increment * (cathedral ? 0.31 + 0.013 * i : 0.73 + 0.037 * i);
    tankPiece (d, taps, count, steps);

    // The output side is fed forward again.
    const float wetGain = cathedral ? 3.1f : 1.72f;
    float* out[2] = { outL, outR };
    // One line from each input half, so at low scattering the early sound keeps its side.
    const float* earlyPair[2] = { early[3], early[12] };
    // Both channels in one loop, the filter states in locals (the output stores could alias them).
    Biquad v[4] = { voicing[0], voicing[1], voicing[2], voicing[3] };
    Tone tn[2] = { tone[0], tone[1] };
    OnePole lc[2] = { lowCut[0], lowCut[1] }, hc[2] = { highCut[0], highCut[1] };
    const float blend = earlyBlend, eg = earlyGain, lg = lateGain;
    for (int j = 0; j < count; ++j)
        for (int c = 0; c < 2; ++c)
        {
            const float late = (float) v[2 * c + 1].process (v[2 * c].process (taps[c][j]));
            float e = earlyPair[c][j];
            if (blend < 1.0f)
                e = blend * e + (1.0f - blend) * (-0.10423175f * x[c][j]);
            const float w = wetGain * (eg * e + lg * late);
            auto& t = tn[c];
            const float yb = lowPass (w, t.bassCoefficient, t.bassState);
            const float yh = lowPass (w, t.highCoefficient, t.highState);
            // w - yh is what lies above the high corner. The shelves are stored as gain minus one,
            // so zero leaves the signal unchanged.
            const float toned = w + t.bassShelfMinusOne * yb + t.highShelfMinusOne * (w - yh);
            const float cut = highPass (toned, lc[c].g, lc[c].s);
            out[c][j] = lowPass (cut, hc[c].g, hc[c].s);
        }
    for (int i = 0; i < 4; ++i)
        voicing[i] = v[i];
    for (int c = 0; c < 2; ++c)
    {
        tone[c] = tn[c];
        lowCut[c].s = lc[c].s;
        highCut[c].s = hc[c].s;
    }
}

} // namespace tovel_hall

//==============================================================================
namespace dsp_engines {

// Both networks are prepared up front, so a change of mode needs no allocation while audio runs.
void HallEngine::prepare (double sampleRate, int)
{
    const double rate = workingSampleRate (sampleRate);
    concertHall.prepare (rate);
    cathedral.prepare (rate);
    engineControls.setRampLength (rate, 0.05);
    engineControls.restart();
    // restart covers the concert gate alone; the cathedral's has to be invalidated separately.
    cathedralGate.invalidate();
    prepared = true;
}

void HallEngine::reset()
{
    concertHall.reset();
    cathedral.reset();
    engineControls.restart();
    cathedralGate.invalidate();
}

void HallEngine::process (const float* inL, const float* inR, float* outL, float* outR, int n,
                          const ReverbParameters& params)
{
    if (! engineControls.take (params, prepared, outL, outR, n))
        return;
    // Mode 2 picks the cathedral, any other value the concert hall. The idle network is neither
    // run nor cleared, so it resumes with the tail it held.
    const bool useCathedral = params.mode == 2;
    tovel_hall::Network& net = useCathedral ? static_cast<tovel_hall::Network&> (cathedral) : concertHall;
    RefreshGate& gate = useCathedral ? cathedralGate : engineControls.gate;
    engineControls.render (
        gate, inL, inR, outL, outR, n, [&net] (const float* v) { net.refresh (v); },
        [&net] (const float* l, const float* r, float* oL, float* oR, int count) { net.processPiece (l, r, oL, oR, count); });
}

} // namespace dsp_engines
