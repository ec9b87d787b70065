/*
 * Turns each piece of input into room reverb: a pattern of wall reflections plus a dense tail from
 * sixteen recirculating delay lines. Input passes a 20 Hz high-pass and the predelay into the
 * early lines. These feed the reflection taps and, through allpass chains and a four-tap smear,
 * the late network, and both parts meet in one tone chain per channel. allocate must run first.
 * refresh turns control values into delays, gains and coefficients, and processPiece works from
 * what refresh last stored. A change of style clears the sound and restarts the controls.
 */
#include "RoomEngine.h"

#include "LaneVectors.h"

#include <algorithm>
#include <cmath>

namespace tovel_room {

using tovel_plate::onePoleCoefficient;
using tovel_plate::userCoefficient;

namespace {

constexpr double twoPi = 6.283185307179586;

// One room shape: the geometry buildEarlyPattern reflects in, and the level scales, time scales
// and line lengths in seconds that refresh uses. The times hold for size 100, where the size scale
// 0.35 + 0.0065 * size is 1.
struct Style
{
    double length, width, height, reflection, attackScale;
    float lateScale, earlyScale, allpassScale;
    double lineTimes[16];
};

constexpr Style styles[2] = {
    { 6.1, 4.4, 2.9, 0.68, 0.024, 2.7f, 1.2f, 1.0f, { 0.0083, 0.0097, 0.0113, 0.0131, 0.0149, 0.0167, 0.0187, 0.0209, 0.0233, 0.0257, 0.0281, 0.0307, 0.0331, 0.0359, 0.0383, 0.0413 } },
    { 11.3, 8.1, 4.9, 0.79, 0.043, 2.96f, 1.04f, 1.37f, { 0.0137, 0.0151, 0.0181, 0.0217, 0.0241, 0.0283, 0.0311, 0.0337, 0.0389, 0.0421, 0.0457, 0.0499, 0.0523, 0.0569, 0.0611, 0.0653 } },
};

// Line capacity for a delay in seconds plus 16 spare samples: 0.26 s at 48000 Hz gives 12496.
int nominal (double rate, double seconds) { return std::max (1, (int) (rate * seconds + 16.0)); }

int nearest (double x) { return (int) std::round (x); }

// Sets the gains so that sound circling through delaySamples falls by 60 dB in each band's time,
// 6.9077554 being ln 1000. For 480 samples at 48000 Hz and tMid = 1 s, gM = exp (-0.0691) = 0.933.
// q is the high gain relative to gM, because Loss::process applies it after gM, so tMid must be
// above zero.
void setLoss (Loss& l, double delaySamples, double rate, double tMid, double tLow, double tHigh, float bass, float high)
{
    const double gM = std::exp (-6.9077554 * delaySamples / rate / tMid);
    l.gM = (float) gM;
    l.gL = (float) std::exp (-6.9077554 * delaySamples / rate / tLow);
    l.q = (float) (std::exp (-6.9077554 * delaySamples / rate / tHigh) / gM);
    l.bassCoefficient = bass;
    l.highCoefficient = high;
}

// Position of the k-th mirror image along one axis: even k repeats the source, odd k mirrors it.
// For example k = -1 gives -p and k = 1 gives 2 * extent - p.
double imageCoordinate (int k, double extent, double p) { return (k % 2 == 0) ? k * extent + p : (k + 1) * extent - p; }

// A pair of three-stage allpass chains over a piece, stage after stage, both channels side by side.
void chainPiece (AllpassStage (&chains)[2][3], float (*v)[tovel_plate::DelayLine::pieceRoom], int count) noexcept
{
    // No stage feeds an earlier one, so finishing a stage over the whole piece gives the same
    // samples as going sample by sample, with the read position taken just once.
    for (int s = 0; s < 3; ++s)
    {
        auto &a = chains[0][s], &b = chains[1][s];
        const auto ta = a.tap(), tb = b.tap();
        for (int j = 0; j < count; ++j)
        {
            v[0][j] = a.process (v[0][j], ta);
            v[1][j] = b.process (v[1][j], tb);
        }
    }
}

} // namespace

void Field::allocate (double rate)
{
    sampleRate = rate;
    lineSines.setOffsets (2.399963);
    for (int c = 0; c < 2; ++c)
    {
        predelay[c].allocate (nominal (rate, 0.26));
        early[c].allocate (nominal (rate, 0.22));
        // Must hold the last smear tap: at size 100 and attack 100 the second style needs 2.913 *
        // (0.043 + 0.002) = 0.131 s. Larger attack scales or tap factors need more room here.
        smear[c].allocate (nominal (rate, 0.16));
        for (int k = 0; k < 3; ++k)
        {
            earlyChain[c][k].line.allocate (nominal (rate, 0.08));
            lateInputChain[c][k].line.allocate (nominal (rate, 0.08));
        }
        // Depends on the rate alone, so it is set here and not in refresh; reset clears the
        // filter's state but keeps this coefficient.
        tone[c].inputHighPass.g = onePoleCoefficient (20.0, rate);
    }
    for (int j = 0; j < 16; ++j)
    {
        late[j].allocate (nominal (rate, 0.12));
        lateAllpass[j].line.allocate (nominal (rate, 0.08));
    }
    // Also drops the tap pattern, whose delays are counted in samples of the previous rate.
    reset();
}

// Silences the field but keeps line sizes and filter coefficients, so it can run between pieces
// without a new allocate.
void Field::reset() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        predelay[c].clear();
        early[c].clear();
        smear[c].clear();
        for (int k = 0; k < 3; ++k)
        {
            earlyChain[c][k].clear();
            lateInputChain[c][k].clear();
        }
        auto& t = tone[c];
        for (auto* p : { &t.inputHighPass, &t.earlyTone, &t.lp240, &t.lp550, &t.lp1600, &t.bass, &t.high, &t.lowCut, &t.highCut })
            p->s = 0.0f;
    }
    for (int j = 0; j < 16; ++j)
    {
        late[j].clear();
        lateLoss[j].clear();
        lateAllpass[j].clear();
    }
    lateLossLanes.clear();
    lateAllpassLossLanes.clear();
    phase = 0.0;
    patternSize = -1.0f;
    // No style has this number, so the next refresh must rebuild the taps.
    patternStyle = -1;
}

// Places two sources and two listeners in the room and turns the mirror images of each source into
// taps, one list per output. The layout is symmetric along the length, so the second output has
// the first one's delays and gains with the sources swapped.
void Field::buildEarlyPattern (float size, int style) noexcept
{
    const auto& st = styles[style];
    const double L = st.length, W = st.width, H = st.height, r = st.reflection;
    const double s = 0.35 + 0.0065 * size;
    const double sources[2][3] = { { 0.43 * L, 0.29 * W, 0.43 * H }, { 0.57 * L, 0.29 * W, 0.43 * H } };
    const double listeners[2][3] = { { 0.48 * L, 0.66 * W, 0.46 * H }, { 0.52 * L, 0.66 * W, 0.46 * H } };
    auto distance = [] (const double* a, const double* b) {
        return std::sqrt ((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
    };
    for (int o = 0; o < 2; ++o)
    {
        int n = 0;
        double gains[48];
        for (int src = 0; src < 2; ++src)
        {
            const double d0 = distance (sources[src], listeners[o]);
            for (int m = -2; m <= 2; ++m)
                for (int w = -2; w <= 2; ++w)
                    for (int h = -2; h <= 2; ++h)
                    {
                        const int order = std::abs (m) + std::abs (w) + std::abs (h);
                        // Skips the direct path and anything beyond two reflections. That leaves 6
                        // images of order one and 18 of order two, 24 per source, which fills the
                        // 48 taps exactly; changing the limits means resizing taps, gains and the
                        // loops below.
                        if (order < 1 || order > 2)
                            continue;
                        const double image[3] = { imageCoordinate (m, L, sources[src][0]), imageCoordinate (w, W, sources[src][1]),
                                                  imageCoordinate (h, H, sources[src][2]) };
                        const double d = distance (image, listeners[o]);
                        // Counted from the direct path's arrival, so the predelay is not
                        // lengthened by the distance to the source. Size stretches the delays
                        // only; the gains come from the unscaled distances.
                        taps[o][n].delay = (float) ((d - d0) * s / 343.0 * sampleRate);
                        gains[n] = std::pow (r, order) / d;
                        taps[o][n].source = src;
                        ++n;
                    }
        }
        double sum = 0.0;
        for (int i = 0; i < 48; ++i)
            sum += gains[i] * gains[i];
        // Brings the squared gains of each output to a sum of 0.49, so both styles start from the
        // same early energy whatever their reflection factor.
        const double norm = 0.7 / std::sqrt (sum);
        for (int i = 0; i < 48; ++i)
            taps[o][i].gain = (float) (gains[i] * norm);
    }
    patternSize = size;
    patternStyle = style;
}

// Derives all settings from the control values, read by position in the order of
// RoomEngine::fallbacks. The pattern is rebuilt just when size or style differs from the last one
// built, since it is the costly part and depends on nothing else that changes here.
void Field::refresh (const float* v, int style) noexcept
{
    const double rate = sampleRate;
    const float decay = v[0], predelayMs = v[1], hs = v[3], bm = v[5], size = v[6], attack = v[7];
    const float ed = v[8], ld = v[9];
    if (size != patternSize || style != patternStyle)
        buildEarlyPattern (size, style);

    const auto& st = styles[style];
    const double s = 0.35 + 0.0065 * size;
    predelaySamples = (float) (rate * predelayMs / 1000.0);
    // At 48000 Hz, size 100 and the first style, attack 0 gives 96 samples and attack 25 gives
    // 48000 * (0.006 + 0.002) = 384.
    attackBase = (float) (rate * s * (attack / 100.0 * st.attackScale + 0.002));
    depthSamples = (float) (0.000045 * v[11] / 100.0 * rate);
    phaseIncrement = twoPi * v[10] / rate;
    // More attack moves the balance from the reflections to the tail: at 100 the early part drops
    // to 0.35 of its scale and the late part rises to 1.12.
    earlyLevel = (1.0f - 0.65f * attack / 100.0f) * st.earlyScale;
    lateLevel = (1.0f + 0.12f * attack / 100.0f) * st.lateScale;

    // With neutral bass and treble the low shelf must stay at exactly 1; its formula below would
    // otherwise still add 1.5 dB at bm = 1.
    const bool flat = bm == 1.0f && hs == 0.0f;
    const double tMid = decay;
    // A treble cut shortens the high decay: hs = -12 gives 10^(-12/22) = 0.285 of the mid decay.
    const double tHigh = std::pow (10.0, hs / 22.0) * decay;
    // A treble cut also lengthens the bass a little: bm = 1 with hs = -12 gives 1 + 0.16 * (1 -
    // 0.316) = 1.11 times the mid decay.
    const double k = flat ? 1.0 : std::clamp (std::pow ((double) bm, 1.35) * (1.0 + 0.16 * (1.0 - std::pow (10.0, hs / 24.0))), 0.15, 4.0);
    const double tLow = k * decay;
    const float bassCoef = userCoefficient (v[4], rate);
    const float highCoef = userCoefficient (v[2], rate);

    double meanTime = 0.0;
    for (int j = 0; j < 16; ++j)
    {
        // The floor of 4 leaves room for the modulation, which moves the read position below base
        // - 1.
        lateBase[j] = (float) std::max (4, nearest (st.lineTimes[j] * s * rate));
        setLoss (lateLoss[j], lateBase[j], rate, tMid, tLow, tHigh, bassCoef, highCoef);
        const double apTime = (((7 * j) % 17) * 0.00034 + 0.0011) * (0.6 + 0.55 * ld / 100.0) * s * st.allpassScale;
        auto& ap = lateAllpass[j];
        ap.delay = std::max (1, nearest (apTime * rate));
        ap.g = 0.76f * ld / 100.0f;
        // The allpass delay is part of the loop too, so it carries its own loss; without it the
        // tail would outlast the set decay.
        setLoss (ap.loss, ap.delay, rate, tMid, tLow, tHigh, bassCoef, highCoef);
        meanTime += st.lineTimes[j] * s + apTime;
    }
    meanTime /= 16.0;
    for (int j = 0; j < 16; ++j)
    {
        // latePiece takes its losses and gains from these lanes, so they must be refilled after
        // every change above.
        lateLossLanes.take (j, lateLoss[j]);
        lateAllpassLossLanes.take (j, lateAllpass[j].loss);
        lateAllpassGain[j] = lateAllpass[j].g;
    }
    // The power of ten is the energy left after one average trip round the loop, so the input
    // shrinks as the decay grows and the tail's level stays roughly even. For a mean of 0.03 s, a
    // decay of 0.8 s gives 0.64 and 8 s gives 0.22.
    lateInputGain = (float) std::sqrt (std::max (0.0, 1.0 - std::pow (10.0, -6.0 * meanTime / decay)));

    static constexpr double earlyC[3] = { 0.001, 0.00265, 0.0043 };
    static constexpr double lateC[3] = { 0.0013, 0.0034, 0.0055 };
    const double uE = 0.45 + 0.7 * ed / 100.0, uL = 0.55 + 0.6 * ld / 100.0;
    for (int e = 0; e < 2; ++e)
        for (int stg = 0; stg < 3; ++stg)
        {
            auto& a = earlyChain[e][stg];
            // The second channel's delays are slightly longer, which keeps the two sides apart:
            // stage 0 at 48000 Hz, size 100 and diffusion 100 has 55 samples left and 71 right.
            a.delay = std::max (1, nearest ((earlyC[stg] + 0.00028 * e) * uE * s * rate));
            a.g = 0.76f * ed / 100.0f;
            setLoss (a.loss, a.delay, rate, tMid, tLow, tHigh, bassCoef, highCoef);
            auto& b = lateInputChain[e][stg];
            b.delay = std::max (1, nearest ((lateC[stg] + 0.00039 * e) * uL * s * rate));
            b.g = 0.04f + 0.7f * ld / 100.0f;
            setLoss (b.loss, b.delay, rate, tMid, tLow, tHigh, bassCoef, highCoef);
        }

    // Long decays darken the early part, blending smoothly from decay 2.3 to 2.8. At 2.55, w is
    // 0.5, so a high cut of 10000 with a high frequency of 6000 gives fc halfway to 4920, which is
    // 7460.
    const double u = std::clamp (2.0 * (decay - 2.3), 0.0, 1.0);
    const double w = (3.0 - 2.0 * u) * u * u;
    const double highCut = v[13];
    const double fc = highCut + w * (std::min (0.82 * highCut, 0.82 * v[2]) - highCut);

    double lowShelf = 1.0;
    if (! flat)
    {
        const double x = 1.5 + 2.6 * std::log2 (std::min ((double) bm, 4.0));
        // Shelf in dB, held between -6.5 and 3.6: bm = 0.5 gives -1.1 dB, while bm = 2 would give
        // 4.1 and is held at 3.6.
        lowShelf = x < -6.5 ? std::pow (10.0, -6.5 / 20.0) : std::pow (10.0, std::min (x, 3.6) / 20.0);
    }
    // Less than half of hs in dB, as the shorter high decay already removes treble: -12 becomes
    // about -5.5 dB.
    const double highShelf = std::pow (10.0, hs / 44.0);
    for (auto& t : tone)
    {
        t.earlyTone.g = userCoefficient (fc, rate);
        t.lp240.g = onePoleCoefficient (240.0, rate);
        t.lp550.g = onePoleCoefficient (550.0, rate);
        t.lp1600.g = onePoleCoefficient (1600.0, rate);
        t.bass.g = bassCoef;
        t.high.g = highCoef;
        t.lowCut.g = userCoefficient (v[12], rate);
        t.highCut.g = userCoefficient (v[13], rate);
        t.lowShelfMinusOne = (float) (lowShelf - 1.0);
        t.highShelfMinusOne = (float) (highShelf - 1.0);
    }
}

// count must not exceed DelayLine::pieceRoom, the size of the local buffers. The inputs are read
// in full before any output is written, so the outputs may be the same buffers as the inputs.
void Field::processPiece (const float* xL, const float* xR, float* outL, float* outR, int count) noexcept
{
    // Everything but the late network is fed forward: each stage runs through the whole piece.
    constexpr int piece = tovel_plate::DelayLine::pieceRoom;
    const float* in[2] = { xL, xR };
    for (int c = 0; c < 2; ++c)
    {
        auto& hp = tone[c].inputHighPass;
        for (int j = 0; j < count; ++j)
        {
            const float h = in[c][j] - hp.lp (in[c][j]);
            predelay[c].write (h);
            early[c].write (predelay[c].read (predelaySamples));
        }
    }
    float earlyOut[2][piece], smeared[2][piece];
    const float ta = attackBase;
    for (int o = 0; o < 2; ++o)
    {
        float* sum = earlyOut[o];
        std::fill (sum, sum + count, 0.0f);
        // Both outputs read both early lines, so these must already hold the whole piece for both
        // channels.
        for (const auto& t : taps[o])
            early[t.source].readPiece (early[t.source].tap (t.delay), count, [sum, g = t.gain] (int j, float y) { sum[j] += y * g; });
        float* x = smeared[o];
        early[o].readPiece (early[o].tap (0.0f), count, [x] (int j, float y) { x[j] = y; });
    }
    chainPiece (earlyChain, earlyOut, count);
    chainPiece (lateInputChain, smeared, count);
    for (int o = 0; o < 2; ++o)
    {
        float* sum = earlyOut[o];
        // Softens the reflections: lows pass whole while highs well above the corner fall towards
        // 0.72.
        for (int j = 0; j < count; ++j)
            sum[j] = 0.72f * sum[j] + 0.28f * tone[o].earlyTone.lp (sum[j]);
        float* x = smeared[o];
        auto& line = smear[o];
        // Uneven spacing keeps the four copies from forming a regular echo: a base of 96 samples
        // gives about 96, 166, 232 and 280. The squares of their gains below sum to 1, so the
        // smear leaves the average energy about the same.
        const Line::Tap t1 = line.tap (ta), t2 = line.tap (1.731f * ta), t3 = line.tap (2.417f * ta),
                        t4 = line.tap (2.913f * ta);
        for (int j = 0; j < count; ++j)
        {
            line.write (x[j]);
            x[j] = 0.64f * line.read (t1) + 0.48f * line.read (t2) - 0.36f * line.read (t3) + 0.48f * line.read (t4);
        }
    }

    float lateOut[2][piece];
    latePiece (smeared, lateOut, count);

    float* out[2] = { outL, outR };
    for (int c = 0; c < 2; ++c)
    {
        auto& t = tone[c];
        for (int j = 0; j < count; ++j)
        {
            const float x = earlyLevel * earlyOut[c][j] + lateLevel * lateOut[c][j];
            const float y1 = x + 0.25f * t.lp240.lp (x);
            // The difference of the two low-passes is the band between 550 and 1600 Hz, which is
            // lowered slightly.
            const float y2 = y1 - 0.2f * (t.lp1600.lp (y1) - t.lp550.lp (y1));
            // Both shelves work from y2 side by side, and a stored value of 0 leaves its band
            // unchanged.
            const float y3 = y2 + t.lowShelfMinusOne * t.bass.lp (y2) + t.highShelfMinusOne * (y2 - t.high.lp (y2));
            const float y4 = y3 - t.lowCut.lp (y3);
            out[c][j] = t.highCut.lp (y4);
        }
    }
}

namespace {

// The sixteen late lines and their allpasses as lanes of packs of B-byte vectors: positions
// and loss states stay in registers through the piece; each lane does what Line::read,
// Loss::process and AllpassStage::process do for its line.
template <int B>
[[gnu::always_inline]] inline void roomLate (Field& f, const float (&smeared)[2][Line::pieceRoom],
                                             float (&lateOut)[2][Line::pieceRoom], int count) noexcept
{
    using namespace tovel_lanes;
    using F = Pack<float, 16, B>;
    using U = Pack<uint32_t, 16, B>;
    using M = Pack<int32_t, 16, B>;
    Lines16<B> lines ([&f] (int j) -> const Line& { return f.late[j]; });
    Lines16<B> allpassLines ([&f] (int j) -> const Line& { return f.lateAllpass[j].line; });
    Losses16<B> lineLoss, allpassLoss;
    lineLoss.take (f.lateLossLanes);
    allpassLoss.take (f.lateAllpassLossLanes);
    U allpassWhole = U::zero();
    F allpassFraction = F::zero(), leftSign = F::zero(), rightSign = F::zero(), fromLeft = F::zero(), fromRight = F::zero();
    M lower[4] = { M::zero(), M::zero(), M::zero(), M::zero() };
    for (int j = 0; j < 16; ++j)
    {
        // Allpass delays stay fixed during the piece, so their read positions are taken once; the
        // main lines' positions move with every sample.
        const Line::Tap t = f.lateAllpass[j].tap();
        allpassWhole.set (j, (uint32_t) t.whole);
        allpassFraction.set (j, t.fraction);
        const float sign = (j & 1) == 0 ? 0.25f : -0.25f;
        leftSign.set (j, sign);
        // Left and right weights each have squares summing to 1 but share a part: the right ones
        // run 0.31, 0.17, -0.17, -0.31 over lanes 0 to 3, giving the outputs a correlation of 0.28
        // for unrelated lanes.
        rightSign.set (j, 0.28f * sign + ((j & 2) == 0 ? 0.24f : -0.24f));
        // The two input sign patterns are orthogonal, so left and right enter the network as
        // independent directions.
        fromLeft.set (j, (j & 4) != 0 ? -0.25f : 0.25f);
        fromRight.set (j, j < 8 ? 0.25f : -0.25f);
        for (int k = 0; k < 4; ++k)
            lower[k].set (j, (j & (1 << k)) == 0 ? -1 : 0);
    }
    const F base = F::load (f.lateBase), gain = F::load (f.lateAllpassGain);
    const float depth = f.depthSamples, inputGain = f.lateInputGain;
    auto loss = [] (Losses16<B>& l, const F& x) {
        const F l1 = tovel_lanes::lowPass (x, l.bass, l.bassState);
        const F m = l.gM * (x - l1) + l.gL * l1;
        const F l2 = tovel_lanes::lowPass (m, l.high, l.highState);
        return l.q * m + l.oneMinusQ * l2;
    };

    f.lineSines.start (f.phase, f.phaseIncrement);
    for (int i = 0; i < count; ++i)
    {
        alignas (64) float sines[16];
        f.lineSines.current (sines);
        f.lineSines.next();
        // The read comes before this sample's write, hence the -1: a line with base 400 and no
        // modulation delays by exactly 400.
        const F d = loss (lineLoss, lines.read (base + depth * F::load (sines) - 1.0f));
        const F y = loss (allpassLoss, allpassLines.readAt (allpassWhole, allpassFraction));
        const F v = d + gain * y;
        F g = y - gain * v;
        allpassLines.write (v);
        const F pl = leftSign * g, pr = rightSign * g;
        // The outputs are summed from the allpasses before the butterflies below mix the lanes.
        float lateL = 0.0f, lateR = 0.0f;
        for (int j = 0; j < 16; ++j)
        {
            lateL += pl.get (j);
            lateR += pr.get (j);
        }
        // In-place butterflies of spans 1, 2, 4, 8: the lower lane takes p + q, the upper p - q.
        g = select (lower[0], g + partner<1> (g), partner<1> (g) - g);
        g = select (lower[1], g + partner<2> (g), partner<2> (g) - g);
        g = select (lower[2], g + partner<4> (g), partner<4> (g) - g);
        g = select (lower[3], g + partner<8> (g), partner<8> (g) - g);
        const float sl = smeared[0][i], sr = smeared[1][i];
        // Four butterfly passes raise the level by the square root of 16, so 0.25 makes the mixing
        // lossless. The decay then comes from the losses alone; a larger factor could make the
        // loop grow.
        lines.write (0.25f * g + (fromLeft * sl + fromRight * sr) * inputGain);
        f.phase += f.phaseIncrement;
        if (f.phase > twoPi)
            f.phase -= twoPi;
        lateOut[0][i] = lateL;
        lateOut[1][i] = lateR;
    }
    // Hands the positions and loss states back to the field; without this the next piece would not
    // continue from where this one ended.
    lines.finish ([&f] (int j) -> Line& { return f.late[j]; });
    allpassLines.finish ([&f] (int j) -> Line& { return f.lateAllpass[j].line; });
    lineLoss.give (f.lateLossLanes);
    allpassLoss.give (f.lateAllpassLossLanes);
}

TOVEL_LANE_KERNEL (roomLate, (Field & f, const float (&smeared)[2][Line::pieceRoom], float (&lateOut)[2][Line::pieceRoom], int count),
                   (f, smeared, lateOut, count))

} // namespace

void Field::latePiece (const float (&smeared)[2][Line::pieceRoom], float (&lateOut)[2][Line::pieceRoom], int count) noexcept
{
    roomLateAtLaneWidth (*this, smeared, lateOut, count);
}

} // namespace tovel_room

//==============================================================================
namespace dsp_engines {

void RoomEngine::prepare (double sampleRate, int)
{
    // Everything below must use this working rate, not the host's, since delays and ramps are
    // counted in it.
    const double rate = workingSampleRate (sampleRate);
    room.allocate (rate);
    engineControls.setRampLength (rate, 0.05);
    engineControls.restart();
    // Matches no style, so the next process call starts from a cleared field.
    styleFlag = -1;
    prepared = true;
}

void RoomEngine::reset()
{
    room.reset();
    engineControls.restart();
    styleFlag = -1;
}

void RoomEngine::process (const float* inL, const float* inR, float* outL, float* outR, int n,
                          const ReverbParameters& params)
{
    const int wanted = params.mode != 0 ? 1 : 0;
    // The styles have different line lengths, so the old contents are cleared instead of being
    // replayed at new delays. The controls restart too, so the new style does not glide from the
    // old values.
    if (wanted != styleFlag)
    {
        room.reset();
        engineControls.restart();
        styleFlag = wanted;
    }
    if (! engineControls.take (params, prepared, outL, outR, n))
        return;
    // render supplies the control values and the pieces; both callbacks use the styleFlag settled
    // above.
    engineControls.render (
        engineControls.gate, inL, inR, outL, outR, n, [this] (const float* v) { room.refresh (v, styleFlag); },
        [this] (const float* l, const float* r, float* oL, float* oR, int count) {
            room.processPiece (l, r, oL, oR, count);
        });
}

} // namespace dsp_engines
