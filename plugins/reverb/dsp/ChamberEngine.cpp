/*
 * Turns stereo input into reverb along two paths: filtered, predelayed sound feeds twelve early
 * taps per side, and the same sound, diffused and smeared, feeds twelve lines that mix back into
 * themselves. Field::refresh turns the smoothed control values into targets held in Glide objects,
 * and processPiece moves those glides by one step per sample while it renders. allocate must come
 * first, as it sizes the lines and builds the mixing matrix, and after a reset a refresh must come
 * before any rendering. ChamberEngine::process picks the style, clears the field when it changes,
 * and hands refresh and processPiece to EngineControls as callbacks.
 */
#include "ChamberEngine.h"

#include <algorithm>
#include <cmath>

namespace tovel_chamber {

using tovel_plate::onePoleCoefficient;
using tovel_plate::userCoefficient;

namespace {

constexpr double twoPi = 6.283185307179586;
constexpr double pi = 3.141592653589793;

// One row per style, indexed by styleFlag. Tap, line and smear figures are in seconds before the
// size factor s is applied; the pass figures are corner frequencies for onePoleCoefficient.
struct Style
{
    float earlyScale, lateScale;
    double smearSlope, smearBase;
    float earlyDiffuserGain;
    double lateDiffuserTime, lowTimeDivisor, lowMultiplier;
    double inputHighPass, inputLowPass, earlyLowPass, firstEarlyTap;
    double lineTimes[12];
};

// The rows fill Style by position, so moving or inserting a member there shifts the numbers after
// it here.
constexpr Style styles[2] = {
    { 0.34f, 2.4f, 0.07, 0.011, 0.76f, 1.75, 1.32, 1.35, 35.0, 13500.0, 7200.0, 0.0053, { 0.0193, 0.0227, 0.0269, 0.0311, 0.0347, 0.0389, 0.0433, 0.0479, 0.0523, 0.0571, 0.0617, 0.0671 } },
    { 0.48f, 2.3f, 0.093, 0.019, 0.68f, 1.3, 1.42, 1.4, 45.0, 16500.0, 10500.0, 0.00583, { 0.0137, 0.0181, 0.0239, 0.0283, 0.0361, 0.0419, 0.0491, 0.0553, 0.0637, 0.0719, 0.0797, 0.0883 } },
};

constexpr double earlyTapTimes[12] = { 0.0053, 0.0071, 0.0097, 0.0129, 0.0163, 0.0209,
                                       0.0247, 0.0293, 0.0359, 0.0421, 0.0473, 0.0539 };

// Rounds up and adds 16 samples of margin: 0.05 s at 48000 Hz gives 2400 + 16 = 2416.
int nominal (double rate, double seconds) { return (int) std::ceil (rate * seconds) + 16; }

// A pair of four-stage diffuser chains over a piece, stage after stage, both channels side by side.
void chainPiece (Diffuser (&chains)[2][4], float (*v)[Line::pieceRoom], int count) noexcept
{
    // Running a stage over the whole piece gives the same samples as running all stages per
    // sample, because each Diffuser owns its state and no stage depends on a later one.
    for (int s = 0; s < 4; ++s)
    {
        auto &a = chains[0][s], &b = chains[1][s];
        for (int j = 0; j < count; ++j)
        {
            v[0][j] = a.process (v[0][j]);
            v[1][j] = b.process (v[1][j]);
        }
    }
}
double nearest (double x) { return std::round (x); }

} // namespace

// Sets the gains that make a delay of delaySeconds lose 60 dB over the decay time, apart for lows,
// mids and highs. The constant is ln(0.001): 0.05 s within a 2 s decay gives exp(-0.1727) = 0.841,
// and 40 such passes come to 0.001.
void Loss::set (double rate, float delaySeconds, const Settings& s, int style) noexcept
{
    const float decay = s.v[0], hs = s.v[3], bm = s.v[5];
    const double a = -6.9077554 * delaySeconds;
    const double mid = std::exp (a / decay);
    // At hs = 0 the bass multiplier is used as it stands, otherwise it is bent and clamped. With
    // bm = 1 in style 0, k is 1.35 and the lows last 1.35 / 1.32 = 1.02 times the decay; at hs = 0
    // they last 1 / 1.32 = 0.76 times.
    const double k = hs == 0.0f ? (double) bm : std::clamp (std::pow ((double) bm, 1.35) * styles[style].lowMultiplier, 0.2, 4.5);
    gM.set ((float) mid);
    gL.set ((float) std::exp (a / (k * decay / styles[style].lowTimeDivisor)));
    // Divided by mid because Loss::process applies q to a signal that already carries the mid
    // gain. hs = -16 cuts the decay of the highs to 10^(-16/22) = 0.19 of the full time, and hs =
    // 0 gives q = 1, which cancels the high split.
    q.set ((float) (std::exp (a / (decay * std::pow (10.0, hs / 22.0))) / mid));
    bass.g.set (userCoefficient (s.v[4], rate));
    high.g.set (userCoefficient (s.v[2], rate));
}

void Field::allocate (double rate)
{
    sampleRate = rate;
    lineSines.setOffsets (2.399963);
    for (int i = 0; i < 12; ++i)
    {
        // 5 and 12 share no factor, so h visits each DCT row once (3, 8, 1, 6, ...). The smaller
        // scale of row 0 gives all rows unit length, which makes the matrix orthogonal: mixing
        // neither adds nor removes energy, and decay is left to the losses.
        const int h = (5 * i + 3) % 12;
        const double c = h == 0 ? std::sqrt (1.0 / 12.0) : std::sqrt (2.0 / 12.0);
        // The transposed copy lets lateSample add one column at a time over adjacent floats.
        for (int k = 0; k < 12; ++k)
            matrixByColumn[k][i] = matrix[i][k] = (float) (c * std::cos (pi * h * (2 * k + 1) / 24.0));
        earlyTapGains[i] = 0.28f * std::pow (0.91f, (float) i);
    }
    for (int c = 0; c < 2; ++c)
    {
        // These lengths limit what refresh may ask for, so a longer time in styles may need more
        // room here. The longest smear, style 1 with attack and size at 100, takes about 0.124 s
        // of its 0.25 s.
        predelay[c].allocate (nominal (rate, 0.26));
        early[c].allocate (nominal (rate, 0.13));
        smear[c].allocate (nominal (rate, 0.25));
        for (int j = 0; j < 4; ++j)
        {
            earlyDiffusers[c][j].line.allocate (nominal (rate, 0.05));
            lateDiffusers[c][j].line.allocate (nominal (rate, 0.05));
        }
    }
    for (int k = 0; k < 12; ++k)
    {
        late[k].allocate (nominal (rate, 0.1));
        lateAllpass[k].line.allocate (nominal (rate, 0.05));
    }
    reset();
}

// Clears sound and glides together, so the next refresh snaps to its values instead of gliding
// from old ones. The matrix, tap gains and sine offsets stay, since they depend on neither signal
// nor controls.
void Field::reset() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        predelay[c].clear();
        early[c].clear();
        smear[c].clear();
        for (int j = 0; j < 4; ++j)
        {
            earlyDiffusers[c][j].clear();
            lateDiffusers[c][j].clear();
        }
        for (int j = 0; j < 12; ++j)
        {
            earlyTaps[c][j].clear();
            smearTaps[c][j].clear();
        }
        for (auto* p : { &inputHighPass[c], &inputLowPass[c], &earlyLowPass[c], &lowCut[c], &highCut[c] })
            p->clear();
        tone[c].clear();
    }
    for (int k = 0; k < 12; ++k)
    {
        late[k].clear();
        lateBase[k].clear();
        lateLoss[k].clear();
        lateAllpass[k].clear();
    }
    for (auto* g : { &predelaySamples, &earlyLevel, &lateLevel, &depth, &increment, &lateInputGain })
        g->clear();
    phase = 0.0;
}

// Needs style to be 0 or 1, as it indexes styles, and a decay above zero, as it divides by it.
void Field::refresh (const float* v, int style) noexcept
{
    const double rate = sampleRate;
    const auto& st = styles[style];
    Settings settings;
    std::copy (v, v + dsp_engines::numEngineValues, settings.v);
    const float decay = v[0], hs = v[3], bm = v[5], size = v[6], attack = v[7], ed = v[8], ld = v[9];
    // Size 100 gives s = 1.0 and size 0 gives 0.46. The predelay, in milliseconds, is not scaled
    // by it.
    const double s = 0.46 + 0.0054 * size;

    predelaySamples.set ((float) (v[1] * rate * 0.001));
    earlyLevel.set ((1.0f - 0.74f * attack / 100.0f) * st.earlyScale);
    lateLevel.set ((1.0f + 0.08f * attack / 100.0f) * st.lateScale);
    // In radians per sample: 0.5 at 48000 Hz makes one cycle in 96000 samples. A depth setting of
    // 20 at that rate moves the reads by about 0.53 samples.
    increment.set ((float) (v[10] * twoPi / rate));
    depth.set ((float) (v[11] * rate * 0.00000055));

    double meanTime = 0.0;
    for (int k = 0; k < 12; ++k)
    {
        // Rounded to whole samples, with the loss worked out from the rounded length so that decay
        // matches the delay really run. The floor of 4 leaves room for modulation and for the one
        // sample lateSample takes off.
        const double lk = std::max (4.0, nearest (st.lineTimes[k] * s * rate));
        lateBase[k].set ((float) lk);
        lateLoss[k].set (rate, (float) (lk / rate), settings, style);
        // 7k mod 13 differs for all twelve k, so no two allpasses share a nominal time. For k = 1
        // with ld and size at 100 it is 0.00492 * 1.15 = 0.00566 s, or 272 samples at 48000 Hz.
        const double apTime = (((7 * k) % 13) * 0.00046 + 0.0017) * (0.6 + 0.55 * ld / 100.0) * s;
        const double ak = std::max (1.0, nearest (apTime * rate));
        auto& ap = lateAllpass[k];
        ap.delay.set ((float) ak);
        ap.gain.set (0.04f + 0.72f * ld / 100.0f);
        ap.loss.set (rate, (float) (ak / rate), settings, style);
        meanTime += lk / rate + apTime;

        // Spreads the lines over twelve shuffled midpoints between 0 and 1, so neighbouring lines
        // are fed at unrelated times. For k = 7, p is 11.5 / 12 = 0.958; in style 0 at size 100
        // its delay grows from 650 samples at attack 0 to 2012 at attack 35 (48000 Hz).
        const double p = (((5 * k) % 12) + 0.5) / 12.0;
        const float smearDelay = (float) (((p * st.smearSlope + 0.014) * attack / 100.0 + p * st.smearBase + 0.003) * s * rate);
        smearTaps[0][k].set (smearDelay);
        smearTaps[1][k].set (smearDelay);
    }
    meanTime /= 12.0;
    // The power of ten is the share of energy left after one average trip, so the input replaces
    // about what is lost and loudness stays similar across decay times. A mean of 0.05 s gives a
    // gain of 0.54 at 2 s decay and 0.26 at 10 s.
    lateInputGain.set ((float) std::sqrt (std::max (0.0, 1.0 - std::pow (10.0, -6.0 * meanTime / decay))));

    const double uE = 0.45 + 0.7 * ed / 100.0;
    for (int e = 0; e < 2; ++e)
    {
        // Shifts the taps in opposite directions on the two sides to widen the image: tap 1 moves
        // by 0.0003 s, about 14 samples each way at 48000 Hz and size 100. Tap 0 falls at the same
        // time on both.
        const double sigma = e == 0 ? 1.0 : -1.0;
        earlyTaps[e][0].set ((float) (st.firstEarlyTap * s * rate));
        for (int j = 1; j < 12; ++j)
        {
            const double b = style == 1 ? earlyTapTimes[j] * (1.1 + 0.065 * (j & 3)) : earlyTapTimes[j];
            earlyTaps[e][j].set ((float) ((b + sigma * ((j % 3) * 0.00013 + 0.00017)) * s * rate));
        }
        for (int j = 0; j < 4; ++j)
        {
            // Stage times grow from 0.001 to 0.0076 s before scaling, and the second side is
            // slightly longer at each stage so that the channels differ.
            const double tj = (j * (j + 1) * 0.00055 + 0.001 + (0.00009 * j + 0.00013) * e) * uE * s;
            auto& ed_ = earlyDiffusers[e][j];
            const double d1 = std::max (1.0, nearest (tj * rate));
            ed_.delay.set ((float) d1);
            ed_.gain.set (ed / 100.0f * st.earlyDiffuserGain);
            ed_.loss.set (rate, (float) (d1 / rate), settings, style);
            auto& ld_ = lateDiffusers[e][j];
            const double d2 = std::max (1.0, nearest (tj * st.lateDiffuserTime * (0.55 + 0.6 * ld / 100.0) * rate));
            ld_.delay.set ((float) d2);
            // Stays below 1 (0.74 at ld = 100), so the diffuser's own feedback dies away even
            // without its loss.
            ld_.gain.set (0.06f + 0.68f * ld / 100.0f);
            ld_.loss.set (rate, (float) (d2 / rate), settings, style);
        }
    }

    // Shelf gain in decibels: bm = 1 gives 1.4 dB, a factor of 1.17, while bm = 2 would give 4.0
    // and is held at 3.6. At hs = 0 both shelves become 1 and drop out of ToneVoicing.
    float lowShelf = 1.0f;
    if (hs != 0.0f)
        lowShelf = (float) std::pow (10.0, std::clamp (1.4 + 2.6 * std::log2 (std::min ((double) bm, 4.0)), -6.5, 3.6) / 20.0);
    const float highShelf = (float) std::pow (10.0, hs / 44.0);
    for (int c = 0; c < 2; ++c)
    {
        inputHighPass[c].g.set (onePoleCoefficient (st.inputHighPass, rate));
        inputLowPass[c].g.set (onePoleCoefficient (st.inputLowPass, rate));
        earlyLowPass[c].g.set (onePoleCoefficient (st.earlyLowPass, rate));
        lowCut[c].g.set (userCoefficient (v[12], rate));
        highCut[c].g.set (userCoefficient (v[13], rate));
        auto& t = tone[c];
        t.lp240.g.set (onePoleCoefficient (240.0, rate));
        t.lp550.g.set (onePoleCoefficient (550.0, rate));
        t.lp1600.g.set (onePoleCoefficient (1600.0, rate));
        t.bass.g.set (userCoefficient (v[4], rate));
        t.high.g.set (userCoefficient (v[2], rate));
        t.lowShelfMinusOne.set (lowShelf - 1.0f);
        t.highShelfMinusOne.set (highShelf - 1.0f);
    }
}

// count must not exceed pieceRoom, the size of the stack arrays. Inputs are read only in the first
// loop and outputs written only in the last, so they may share buffers.
void Field::processPiece (const float* xL, const float* xR, float* outL, float* outR, int count) noexcept
{
    // All but the late network is fed forward: each stage runs through the whole piece (every
    // glide still steps once per sample), and later stages read the lines as they stood.
    constexpr int piece = Line::pieceRoom;
    for (int j = 0; j < count; ++j)
    {
        const float pre = predelaySamples.next();
        const float in[2] = { xL[j], xR[j] };
        for (int c = 0; c < 2; ++c)
        {
            const float h = in[c] - inputHighPass[c].lp (in[c]);
            const float x = inputLowPass[c].lp (h);
            // Writing before reading lets a predelay of 0 return the current sample.
            predelay[c].write (x);
            early[c].write (predelay[c].read (pre));
        }
    }

    float earlyOut[2][piece], smeared[2][piece];
    for (int e = 0; e < 2; ++e)
    {
        const Line& own = early[e];
        const Line& other = early[1 - e];
        float* sum = earlyOut[e];
        float* x = smeared[e];
        for (int i = 0; i < count; ++i)
        {
            // The whole piece is already in the lines, so sample i lies count - 1 - i writes back:
            // 31 for the first of 32 samples, 0 for the last.
            const int ago = count - 1 - i;
            float s = 0.0f;
            for (int j = 0; j < 12; ++j)
            {
                const float d = earlyTaps[e][j].next();
                s += (0.78f * own.readBefore (d, ago) + 0.22f * other.readBefore (d, ago)) * earlyTapGains[j];
            }
            sum[i] = s;
            // The late path starts from the predelayed input, not from the early taps.
            x[i] = own.readBefore (0.0f, ago);
        }
    }
    chainPiece (earlyDiffusers, earlyOut, count);
    chainPiece (lateDiffusers, smeared, count);
    for (int e = 0; e < 2; ++e)
        for (int i = 0; i < count; ++i)
        {
            earlyOut[e][i] = earlyLowPass[e].lp (earlyOut[e][i]);
            smear[e].write (smeared[e][i]);
        }

    float el[piece], ll[piece], lateSum[2][piece];
    for (int i = 0; i < count; ++i)
    {
        // The late lines feed each other, so they run sample by sample, and only once the smear
        // lines hold the full piece.
        lateSample (count - 1 - i, lateSum[0][i], lateSum[1][i]);
        el[i] = earlyLevel.next();
        ll[i] = lateLevel.next();
    }

    float* out[2] = { outL, outR };
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < count; ++i)
        {
            const float x = (4.0f / 3.0f) * el[i] * earlyOut[c][i] + (4.0f / 3.0f) * ll[i] * lateSum[c][i];
            const float t = tone[c].process (x);
            const float cut = t - lowCut[c].lp (t);
            out[c][i] = highCut[c].lp (cut);
        }
}

void Field::lateSample (int smearAgo, float& lateL, float& lateR) noexcept
{
    const float dep = depth.next();
    float g[12], sines[12];
    lineSines.at (phase, sines);
    for (int k = 0; k < 12; ++k)
    {
        // The line is written later in this call, so its newest entry is already one sample old;
        // taking off 1 makes the total delay equal lateBase.
        const float r = late[k].read (lateBase[k].next() + dep * sines[k] - 1.0f);
        g[k] = lateAllpass[k].process (lateLoss[k].process (r));
    }
    const float inputGain = lateInputGain.next();
    constexpr float side = 0.28867513f; // 1 / sqrt(12)
    // Each row's sum in column order, all rows at once.
    float mixed[12] {};
    for (int k = 0; k < 12; ++k)
        for (int i = 0; i < 12; ++i)
            mixed[i] += matrixByColumn[k][i] * g[k];
    for (int i = 0; i < 12; ++i)
    {
        // The signs run through ++, -+, +-, -- three times, so the left and right feeds are
        // orthogonal over the twelve lines and each keeps its energy.
        const float a = (i & 1) != 0 ? -side : side;
        const float b = (i & 2) != 0 ? -side : side;
        const float sl = smear[0].readBefore (smearTaps[0][i].next(), smearAgo);
        const float sr = smear[1].readBefore (smearTaps[1][i].next(), smearAgo);
        late[i].write (mixed[i] + (a * sl + b * sr) * inputGain);
    }
    phase += increment.next();
    if (phase >= twoPi)
        phase -= twoPi;

    const float shared = 0.2f * (g[8] + g[9] + g[10] + g[11]);
    lateL = 0.45f * (g[0] + g[1] + g[2] + g[3]) + shared;
    lateR = 0.45f * (g[4] + g[5] + g[6] + g[7]) + shared;
}

} // namespace tovel_chamber

//==============================================================================
namespace dsp_engines {

void ChamberEngine::prepare (double sampleRate, int)
{
    const double rate = workingSampleRate (sampleRate);
    chamber.allocate (rate);
    engineControls.setRampLength (rate, 0.06);
    engineControls.restart();
    // Matches neither style, so the next process call starts from a cleared field.
    styleFlag = -1;
    prepared = true;
}

void ChamberEngine::reset()
{
    chamber.reset();
    engineControls.restart();
    styleFlag = -1;
}

void ChamberEngine::process (const float* inL, const float* inR, float* outL, float* outR, int n,
                             const ReverbParameters& params)
{
    // Any mode other than 1 plays style 0.
    const int wanted = params.mode == 1 ? 1 : 0;
    if (wanted != styleFlag)
    {
        // The delays of one style do not suit sound stored under the other, so the tail is cut and
        // the new values snap into place.
        chamber.reset();
        engineControls.restart();
        styleFlag = wanted;
    }
    if (! engineControls.take (params, prepared, outL, outR, n))
        return;
    // styleFlag is 0 or 1 by now, as refresh requires.
    engineControls.render (
        engineControls.gate, inL, inR, outL, outR, n, [this] (const float* v) { chamber.refresh (v, styleFlag); },
        [this] (const float* l, const float* r, float* oL, float* oR, int count) { chamber.processPiece (l, r, oL, oR, count); });
}

} // namespace dsp_engines
