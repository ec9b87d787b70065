/*
 * Renders two stereo plate reverbs with a shared signal path: predelay, input filters, a chain of
 * allpass diffusers, a recirculating tank of modulated allpasses and damped delay lines, then tone
 * and cut filters. PlateEngine picks one plate from the mode parameter and hands it parameter
 * vectors and audio. A plate must be allocated before it is updated, and updated before it
 * renders, because line lengths, gains and read positions derive from the sample rate and the
 * parameters. Both tanks work in runs short enough that a block of delay reads can be taken before
 * the block of writes.
 */
#include "PlateEngine.h"

#include "LaneVectors.h"

#include <cmath>

namespace tovel_plate {

namespace {

// Diffuser lengths in milliseconds before scaling. Field::update multiplies them by diffScale:
// with ed = 1 and atk = 0 the factor is 0.18 + 0.92 = 1.10, so the first stage becomes 1.287 ms.
constexpr double diffuserMs[6] = { 1.17, 1.87, 3.13, 4.37, 6.79, 9.71 };

// One tank stage: a0 and a1 are the allpass lengths and d0 and d1 the delay line lengths, in
// milliseconds before scaling. s0 and s1 give the allpass gains their signs, and lfoRate
// multiplies the common modulation rate.
struct Stage
{
    double a0, a1, d0, d1;
    float s0, s1;
    double lfoRate;
};

// Row k supplies lanes k and k + 8 of the tank, so its order is tied to silkStartPhase and to the
// stage numbers in silkTaps.
constexpr Stage silkStages[8] = {
    { 9.7, 17.9, 41.3, 33.1, -1.0f, 1.0f, 0.83 },
    { 14.3, 23.9, 47.9, 39.7, 1.0f, 1.0f, 1.07 },
    { 7.7, 19.1, 53.9, 29.3, -1.0f, -1.0f, 0.67 },
    { 11.3, 27.7, 37.1, 43.9, 1.0f, -1.0f, 1.31 },
    { 13.1, 21.7, 44.9, 31.7, 1.0f, 1.0f, 0.93 },
    { 8.9, 25.3, 51.1, 36.7, -1.0f, 1.0f, 1.17 },
    { 16.3, 18.7, 39.1, 46.3, 1.0f, -1.0f, 0.73 },
    { 10.9, 29.3, 49.3, 34.9, -1.0f, -1.0f, 1.43 },
};

// Radians, one per stage. They have to start below two pi, since the phase loop subtracts at most
// one turn per sample.
constexpr double silkStartPhase[8] = { 0.0, 1.31, 2.51, 4.09, 0.71, 2.09, 3.61, 5.33 };

// Output taps: line (stage, which), fraction, left sign, right sign.
struct Tap
{
    // The fraction is of the line's nominal length, so a tap moves with the size setting.
    int stage, which;
    float fraction, left, right;
};

// Each of the sixteen tank lines is tapped once. The two signs agree on eight taps and differ on
// the other eight, so the products of left and right signs sum to zero, which keeps the two
// channels from being copies of each other.
constexpr Tap silkTaps[16] = {
    { 0, 0, 0.071f, 1, 1 },
    { 1, 0, 0.066f, 1, 1 },
    { 2, 0, 0.35f, 1, -1 },
    { 3, 0, 0.44f, 1, -1 },
    { 4, 0, 0.29f, -1, 1 },
    { 5, 0, 0.37f, -1, 1 },
    { 6, 0, 0.17f, 1, 1 },
    { 7, 0, 0.23f, 1, 1 },
    { 0, 1, 0.41f, 1, 1 },
    { 1, 1, 0.67f, 1, 1 },
    { 2, 1, 0.29f, -1, 1 },
    { 3, 1, 0.53f, -1, 1 },
    { 4, 1, 0.31f, 1, -1 },
    { 5, 1, 0.59f, 1, -1 },
    { 6, 1, 0.71f, -1, -1 },
    { 7, 1, 0.47f, -1, -1 },
};

// The decay filters are fitted to the rounded length, not the raw one. kappa is passed in because
// the two plates use different values, 0.22 and 0.32.
void setLine (Damping& d, double rawLength, double sr, const PlateLaws& laws, double kappa)
{
    setLineDecay (d, roundedLength (rawLength), sr, laws.times, kappa, laws.g260, laws.gBass, laws.gHigh);
}

// N is deduced from the three arrays, so they must have the same size. Filter states are left
// alone, which lets parameters change while audio is running without restarting the filters.
template <size_t N>
void setOutputFilters (const PlateLaws& laws, OnePole (&lowCut)[N], OnePole (&highCut)[N], ToneStage (&tone)[N])
{
    for (size_t c = 0; c < N; ++c)
    {
        lowCut[c].g = laws.gLowCut;
        highCut[c].g = laws.gHighCut;
        laws.applyTone (tone[c]);
    }
}

// Scalar counterpart of the register chain in renderPlatePiece. The order tone, low cut, high cut
// must match there, or builds with and without SSE2 would differ.
inline float outputStage (float t, ToneStage& tone, OnePole& lowCut, OnePole& highCut) noexcept
{
    const float w = tone.process (t);
    const float h = highPass (w, lowCut.g, lowCut.s);
    return lowPass (h, highCut.g, highCut.s);
}

// Sizes the stack buffers below, so count may not exceed it in any piece function. silkTank loads
// and stores its output as two packs of sixteen, which needs at least 32 here, and the rows in
// diffuse must hold this many samples plus five.
constexpr int piece = DelayLine::pieceRoom;

#if defined(__SSE2__)
// The two channels of a filter chain side by side in the low lanes of one register, each lane
// doing the scalar arithmetic of lowPass, highPass and ToneStage::process.
namespace ChannelPair {
// Lanes 2 and 3 come out as zero, so the upper half of a pair stays silent through the filters.
inline __m128 load (float l, float r) noexcept { return _mm_unpacklo_ps (_mm_set_ss (l), _mm_set_ss (r)); }
inline void store (__m128 v, float& l, float& r) noexcept
{
    _mm_store_ss (&l, v);
    _mm_store_ss (&r, _mm_shuffle_ps (v, v, 1));
}
// The state s is not the previous output but y + v. With g = 0.25, s = 0 and a constant input of
// 1, the first call gives v = 0.25, y = 0.25, s = 0.5; the second gives v = 0.125, y = 0.625, s =
// 0.75. An input equal to s leaves the state unchanged.
inline __m128 lowPass (__m128 x, __m128 g, __m128& s) noexcept
{
    const __m128 v = _mm_mul_ps (_mm_sub_ps (x, s), g);
    const __m128 y = _mm_add_ps (v, s);
    s = _mm_add_ps (y, v);
    return y;
}
} // namespace ChannelPair

// Works on copies of the coefficients and states so that they can stay in registers during a loop.
// Without the call to finish, the filter memory of the piece is lost.
struct ChannelPoles
{
    __m128 g, s;
    explicit ChannelPoles (const OnePole (&p)[2]) noexcept
        : g (ChannelPair::load (p[0].g, p[1].g)), s (ChannelPair::load (p[0].s, p[1].s))
    {
    }
    __m128 lowPass (__m128 x) noexcept { return ChannelPair::lowPass (x, g, s); }
    // High pass as the input minus its low pass. It advances the same state s as lowPass, so one
    // object can serve as one kind of filter only.
    __m128 highPass (__m128 x) noexcept { return _mm_sub_ps (x, ChannelPair::lowPass (x, g, s)); }
    // Coefficients are not written back, as processing never changes them.
    void finish (OnePole (&p)[2]) const noexcept { ChannelPair::store (s, p[0].s, p[1].s); }
};

// The tone stage's parallel filters share a register: lanes 0, 1 hold the 1600 Hz (then bass)
// filters of the left and right channel, lanes 2, 3 the 550 Hz (then high) ones.
struct ChannelTone
{
    // The s members are the filter memory that finish writes back; the g members are constant for
    // the piece.
    __m128 g240, s240, gBands, sBands, gShelves, sShelves, g1, g2;
    static __m128 four (float a, float b, float c, float d) noexcept { return _mm_setr_ps (a, b, c, d); }
    explicit ChannelTone (const ToneStage (&t)[2]) noexcept
    {
        using ChannelPair::load;
        g240 = load (t[0].g240, t[1].g240);
        s240 = load (t[0].s240, t[1].s240);
        gBands = four (t[0].g1600, t[1].g1600, t[0].g550, t[1].g550);
        sBands = four (t[0].s1600, t[1].s1600, t[0].s550, t[1].s550);
        gShelves = four (t[0].gBass, t[1].gBass, t[0].gHigh, t[1].gHigh);
        sShelves = four (t[0].sBass, t[1].sBass, t[0].sHigh, t[1].sHigh);
        g1 = load (t[0].g1, t[1].g1);
        g2 = load (t[0].g2, t[1].g2);
    }
    // Adds a quarter of the 240 Hz low pass, takes out a fifth of the band between 550 and 1600
    // Hz, then adds a bass shelf and a high shelf. For a settled constant input of 1, u is 1.25,
    // the band is 0, and the result is 1.25 * (1 + g1), because the high shelf sees z minus its
    // own low pass, which is 0.
    __m128 process (__m128 t) noexcept
    {
        using ChannelPair::lowPass;
        const __m128 u = _mm_add_ps (t, _mm_mul_ps (_mm_set1_ps (0.25f), lowPass (t, g240, s240)));
        // Copying u into the upper half gives both filters of a channel the same input in one
        // call.
        const __m128 bands = lowPass (_mm_movelh_ps (u, u), gBands, sBands);
        // Lanes 0 and 1 become the 1600 Hz output minus the 550 Hz output. The upper lanes cancel
        // to zero and are not used again.
        const __m128 band = _mm_sub_ps (bands, _mm_movehl_ps (bands, bands));
        const __m128 z = _mm_sub_ps (u, _mm_mul_ps (_mm_set1_ps (0.2f), band));
        const __m128 shelves = lowPass (_mm_movelh_ps (z, z), gShelves, sShelves);
        const __m128 bass = _mm_mul_ps (g1, shelves);
        const __m128 high = _mm_mul_ps (g2, _mm_sub_ps (z, _mm_movehl_ps (shelves, shelves)));
        return _mm_add_ps (_mm_add_ps (z, bass), high);
    }
    // The lane order here must mirror the constructor: the low pair goes to the 1600 Hz and bass
    // states, the high pair to the 550 Hz and high ones.
    void finish (ToneStage (&t)[2]) const noexcept
    {
        using ChannelPair::store;
        store (s240, t[0].s240, t[1].s240);
        store (sBands, t[0].s1600, t[1].s1600);
        store (_mm_movehl_ps (sBands, sBands), t[0].s550, t[1].s550);
        store (sShelves, t[0].sBass, t[1].sBass);
        store (_mm_movehl_ps (sShelves, sShelves), t[0].sHigh, t[1].sHigh);
    }
};
#endif

// The twelve unmodulated input allpasses (lane 6c + s: channel c, stage s) as lanes, each stage
// one sample behind the stage before it: a step runs every lane once, stage s on sample t - s,
// so the twelve filter recurrences run side by side instead of one after another. Each lane's
// arithmetic is Allpass::process's; line positions and filter states stay in registers for the
// piece (lanes 12 to 15 are idle).
struct DiffuserWave
{
    static constexpr int lanes = 12, stages = 6;
    DelayLine* delayLines[lanes];
    float* data[lanes];
    // Sixteen entries so that they load as whole packs. The zeros in the four idle entries keep
    // those lanes at position 0 with a gain of 0.
    uint32_t mask[16] {}, index[16] {}, back[16] {};
    float fraction[16] {}, g[16] {};
    DampingLanes<lanes> damping;

    explicit DiffuserWave (Allpass (&d)[2][6]) noexcept
    {
        // Lane 8, for example, is channel 8 / 6 = 1, stage 8 % 6 = 2.
        for (int l = 0; l < lanes; ++l)
        {
            Allpass& a = d[l / stages][l % stages];
            auto& line = a.segment.line;
            delayLines[l] = &line;
            data[l] = line.data;
            mask[l] = (uint32_t) line.mask;
            index[l] = (uint32_t) line.writeIndex;
            // One is taken off the nominal length because a sample is read before its own write.
            // With a nominal length of 100 the tap is 99, and the read at index - 1 - 99 reaches
            // the sample written 100 steps ago.
            const auto t = line.tap (a.segment.damping.nominal + 0.0f - 1.0f);
            back[l] = (uint32_t) t.whole;
            fraction[l] = t.fraction;
            g[l] = a.g;
            damping.take (l, a.segment.damping);
            damping.shelfState[l] = a.segment.damping.shelfState;
            damping.lowState[l] = a.segment.damping.lowState;
            damping.highState[l] = a.segment.damping.highState;
        }
    }

    // Hands the lanes' states and positions back to the allpasses. The written flag and write
    // index are set here directly because the step-by-step path of diffuse stores through the raw
    // data pointers.
    void finish (Allpass (&d)[2][6]) const noexcept
    {
        for (int l = 0; l < lanes; ++l)
        {
            Allpass& a = d[l / stages][l % stages];
            a.segment.line.written = true;
            a.segment.line.writeIndex = index[l];
            a.segment.damping.shelfState = damping.shelfState[l];
            a.segment.damping.lowState = damping.lowState[l];
            a.segment.damping.highState = damping.highState[l];
        }
    }
};

// Which lanes of step t hold a sample of the piece.
template <int B>
inline tovel_lanes::Pack<int32_t, 16, B> movingLanes (int t, int count) noexcept
{
    // Moving lanes hold -1, all bits set, as select needs. With count = 4 and t = 5, stages 2 to 5
    // are on samples 3 to 0 and move, while stages 0 and 1 have finished the piece and hold still.
    tovel_lanes::Pack<int32_t, 16, B> moves = tovel_lanes::Pack<int32_t, 16, B>::zero();
    for (int l = 0; l < DiffuserWave::lanes; ++l)
    {
        const int j = t - l % DiffuserWave::stages;
        moves.set (l, j >= 0 && j < count ? -1 : 0);
    }
    return moves;
}

// vL, vR: the piece's inputs in, its diffused samples out.
template <int B>
[[gnu::always_inline]] inline void diffuse (DiffuserWave& wave, float* vL, float* vR, int count) noexcept
{
    using namespace tovel_lanes;
    using F = Pack<float, 16, B>;
    using U = Pack<uint32_t, 16, B>;
    // The input arrays double as output. That works because step t reads sample t and writes
    // sample t - 5, so an input is never overwritten before it has been fed.
    constexpr int lanes = DiffuserWave::lanes, stages = DiffuserWave::stages;
    const U lineMask = U::load (wave.mask), lineBack = U::load (wave.back);
    const F f = F::load (wave.fraction), gain = F::load (wave.g);
    U at = U::load (wave.index);
    Damping16<B> d;
    d.take (wave.damping);
    // The minimum is taken over the twelve real lanes only; the zeros in the idle entries would
    // otherwise force the slower path for longer pieces.
    uint32_t shortest = wave.back[0];
    for (int l = 1; l < lanes; ++l)
        shortest = std::min (shortest, wave.back[l]);
    // The last sample enters stage 0 on step count - 1 and leaves stage 5 five steps later, so 32
    // samples take 37 steps.
    const int steps = count + stages - 1;
    // Holds each lane's output of the previous step, which is the next stage's input on the coming
    // one.
    F x = F::zero();

    // Stage s takes what stage s - 1 gave on the step before.
    auto feed = [&] (int t) {
        // The shift also pushes the left channel's last stage into lane 6, the right channel's
        // first. Setting lanes 0 and 6 afterwards replaces what was shifted there with fresh
        // input, or with zero once the piece has run out.
        x = shiftUp (x);
        x.set (0, t < count ? vL[t] : 0.0f);
        x.set (stages, t < count ? vR[t] : 0.0f);
    };
    auto damp = [&] (int t, const F& y) {
        // In the middle of the wave all twelve lanes hold a sample of the piece, so no state needs
        // protecting.
        if (t >= stages - 1 && t < count)
            return d.apply (y);
        // At both ends of the wave some lanes hold no sample. Their filter states are saved and
        // put back, since running them on padding would alter the memory the next piece starts
        // from.
        const auto moves = movingLanes<B> (t, count);
        const F shelf = d.shelfState, low = d.lowState, high = d.highState;
        const F out = d.apply (y);
        d.shelfState = select (moves, d.shelfState, shelf);
        d.lowState = select (moves, d.lowState, low);
        d.highState = select (moves, d.highState, high);
        return out;
    };
    // Lanes 5 and 11 are the last stages of the left and right channel. Before step 5 they have
    // produced nothing that belongs to this piece.
    auto give = [&] (int t) {
        if (t >= stages - 1)
        {
            vL[t - (stages - 1)] = x.get (stages - 1);
            vR[t - (stages - 1)] = x.get (2 * stages - 1);
        }
    };

    // The tap's whole part plus one is the number of samples that can be read before the piece's
    // own writes are needed. With a whole part of 31, the sample at offset 31 reads the slot just
    // before the piece, so 32 samples are still possible.
    if (shortest + 1 >= (uint32_t) count)
    {
        // No lane reads a sample of this piece (every line at least as long as the piece): each
        // lane's reads are taken ahead as one run of its line and its writes stored after the
        // wave, the runs moved to and from the steps by transposes; lane 6c + s's n-th sample is
        // on step n + s, and steps where a lane is outside the piece store nothing.
        constexpr int width = 48; // piece + stages - 1 steps, in blocks of sixteen
        alignas (64) float rows[16][width] {};
        alignas (64) float byStep[width][16];
        // Offsetting each row by its stage number puts sample n of stage s on step n + s, matching
        // the wave.
        for (int l = 0; l < lanes; ++l)
            readAheadInto<B> (*wave.delayLines[l], { (int32_t) wave.back[l], wave.fraction[l] }, count,
                              rows[l] + l % stages);
        lanesToSamples<B> (rows, byStep, steps);
        for (int t = 0; t < steps; ++t)
        {
            feed (t);
            const F y = damp (t, F::load (byStep[t]));
            // The allpass recurrence: w goes into the line and y - gain * w goes on. With gain
            // 0.5, an impulse of 1 and an empty line, w is 1 and the output -0.5. When an undamped
            // 1 comes back with no input, w is 0.5 and the output 0.75.
            const F w = x + gain * y;
            x = y - gain * w;
            // The slot's read value is already in y, so the same buffer can now carry the values
            // to be written.
            w.store (byStep[t]);
            give (t);
        }
        samplesToLanes<B> (byStep, rows, steps);
        // Starting at the stage offset and writing count samples skips the steps on which the lane
        // was outside the piece.
        for (int l = 0; l < lanes; ++l)
            wave.delayLines[l]->writePiece (rows[l] + l % stages, count);
        at = (at + (uint32_t) count) & lineMask;
    }
    else
    {
        // Step by step. A lane outside the piece keeps its states and position; its store lands
        // on the slot its next sample overwrites, which no read reaches before then. A lane's
        // older sample is the newer one of its step before (the slot is not written in between),
        // so each step loads one sample a lane.
        F older = F::zero();
        {
            // Loads the older interpolation neighbour for the first step. The subtraction may wrap
            // below zero, which the mask turns into the right slot because it is applied to
            // unsigned values.
            const U i1 = (at - 2u - lineBack) & lineMask;
            for (int l = 0; l < lanes; ++l)
                older.set (l, wave.data[l][i1.get (l)]);
        }
        for (int t = 0; t < steps; ++t)
        {
            feed (t);
            const U i0 = (at - 1u - lineBack) & lineMask;
            F y0 = F::zero();
            for (int l = 0; l < lanes; ++l)
                y0.set (l, wave.data[l][i0.get (l)]);
            // Linear interpolation towards the older sample: with f = 0.25, y0 = 1 and older = 0
            // it gives 0.75.
            const F y = damp (t, y0 + f * (older - y0));
            const bool whole = t >= stages - 1 && t < count;
            const auto moves = whole ? Pack<int32_t, 16, B>::splat (-1) : movingLanes<B> (t, count);
            // A lane that holds still will read the same y0 slot again, so it must also keep its
            // older neighbour.
            older = select (moves, y0, older);
            const F w = x + gain * y;
            x = y - gain * w;
            for (int l = 0; l < lanes; ++l)
                wave.data[l][at.get (l)] = w.get (l);
            // A moving lane's mask is all ones, and the & 1 turns it into a step of one; a still
            // lane adds 0.
            at = (at + (convert<uint32_t> (moves) & 1u)) & lineMask;
            give (t);
        }
    }
    at.store (wave.index);
    d.give (wave.damping);
}

TOVEL_LANE_KERNEL (diffuse, (DiffuserWave & wave, float* vL, float* vR, int count), (wave, vL, vR, count))

// The input sides over a piece: they only feed the tank, so each stage runs through the whole
// piece before the next, both channels side by side.
template <typename Network>
void inputPiece (Network& f, const float* inL, const float* inR, float* vL, float* vR, int count) noexcept
{
    // The filters and diffusers below work in place on vL and vR, so the callers' input is read
    // only by the predelay.
    float* v[2] = { vL, vR };
    const float* in[2] = { inL, inR };
    for (int c = 0; c < 2; ++c)
        f.predelay[c].writeThenRead (in[c], v[c], count, f.predelay[c].tap (f.predelaySamples));
#if defined(__SSE2__)
    {
        // High pass first, then low pass, with the same order in the scalar branch.
        ChannelPoles hp (f.inputHighPass), lp (f.inputLowPass);
        for (int j = 0; j < count; ++j)
            ChannelPair::store (lp.lowPass (hp.highPass (ChannelPair::load (vL[j], vR[j]))), vL[j], vR[j]);
        hp.finish (f.inputHighPass);
        lp.finish (f.inputLowPass);
    }
#else
    // Both channels in one loop: each filter's recurrence waits on its own last sample only.
    OnePole hp[2] = { f.inputHighPass[0], f.inputHighPass[1] }, lp[2] = { f.inputLowPass[0], f.inputLowPass[1] };
    for (int j = 0; j < count; ++j)
        for (int c = 0; c < 2; ++c)
            v[c][j] = lowPass (highPass (v[c][j], hp[c].g, hp[c].s), lp[c].g, lp[c].s);
    for (int c = 0; c < 2; ++c)
    {
        f.inputHighPass[c].s = hp[c].s;
        f.inputLowPass[c].s = lp[c].s;
    }
#endif
    // An empty piece stops before the wave is built, so the diffuser lines and their written flags
    // stay untouched.
    if (count < 1)
        return;
    DiffuserWave wave (f.diffusers);
    diffuseAtLaneWidth (wave, vL, vR, count);
    // Needed before the next piece, because the wave carries its own copies of the positions and
    // damping states.
    wave.finish (f.diffusers);
}


// A piece through either network: input sides, the tank sample by sample, output sides.
template <typename Network, int N>
void renderPlatePiece (Network& f, const double (&steps)[N], const float* inL, const float* inR, float* outL,
                       float* outR, int count) noexcept
{
    // outL and outR are first written after the whole input piece has been read into these
    // buffers, so output may share memory with input.
    float dl[piece], dr[piece], sumL[piece], sumR[piece];
    inputPiece (f, inL, inR, dl, dr, count);
    f.tankPiece (dl, dr, sumL, sumR, count, steps);
#if defined(__SSE2__)
    // Loads the output filters once for the piece; the three finish calls after the loop store
    // their memory for the next one.
    ChannelTone tone (f.tone);
    ChannelPoles lowCut (f.outputLowCut), highCut (f.outputHighCut);
    for (int j = 0; j < count; ++j)
    {
        float l = 0.0f, r = 0.0f;
        ChannelPair::store (highCut.lowPass (lowCut.highPass (tone.process (ChannelPair::load (sumL[j], sumR[j])))), l, r);
        outL[j] = l;
        outR[j] = r;
    }
    tone.finish (f.tone);
    lowCut.finish (f.outputLowCut);
    highCut.finish (f.outputHighCut);
#else
    for (int j = 0; j < count; ++j)
    {
        outL[j] = outputStage (sumL[j], f.tone[0], f.outputLowCut[0], f.outputHighCut[0]);
        outR[j] = outputStage (sumR[j], f.tone[1], f.outputLowCut[1], f.outputHighCut[1]);
    }
#endif
}

// The modulation phases step before each sample; their sines come from the lanes.
template <int N>
void renderLfoPiece (double (&phases)[N], dsp_engines::SineLanes<N>& lfo, const double (&steps)[N], int count,
                     auto&& sample) noexcept;

// A tank over a piece in runs of at most `reach` samples: begin (length) before a run, sample
// (j, index in the run) for each sample, end (start, length) after the run.
template <int N>
void renderTankRuns (double (&phases)[N], dsp_engines::SineLanes<N>& lfo, const double (&steps)[N], int count,
                     int reach, auto&& begin, auto&& sample, auto&& end) noexcept
{
    // With both at zero the first sample opens a run. Reach must be at least 1. With reach = 12
    // and count = 32 the runs are 12, 12 and 8 samples long.
    int runStart = 0, runLength = 0;
    renderLfoPiece (phases, lfo, steps, count, [&] (int j) {
        if (j == runStart + runLength)
        {
            runStart = j;
            runLength = std::min (reach, count - j);
            begin (runLength);
        }
        sample (j, j - runStart);
        if (j == runStart + runLength - 1)
            end (runStart, runLength);
    });
}

template <int N>
void renderLfoPiece (double (&phases)[N], dsp_engines::SineLanes<N>& lfo, const double (&steps)[N], int count,
                     auto&& sample) noexcept
{
    for (int j = 0; j < count; ++j)
    {
        for (int k = 0; k < N; ++k)
        {
            // One subtraction is enough to wrap as long as a step is smaller than a full turn.
            phases[k] += steps[k];
            if (phases[k] >= twoPi)
                phases[k] -= twoPi;
        }
        // The sines are computed from the phases at the start of a piece and only rotated after
        // that. Rounding errors of the rotation therefore cannot build up beyond one piece, while
        // the phases keep counting for the next start.
        if (j == 0)
            lfo.start (phases, steps);
        else
            lfo.rotate();
        sample (j);
    }
}

} // namespace

// Turns the parameter vector into quantities both plates share. v[1] is in milliseconds, v[6] to
// v[9] act as percentages, and v[2], v[4], v[12] and v[13] set filter coefficients. The order of v
// is a contract with the caller.
void PlateLaws::compute (const float* v, double sr) noexcept
{
    const double dec = v[0], hs = v[3], bm = v[5];
    // A value of 20 at 48000 Hz gives 960 samples.
    predelaySamples = v[1] * sr * 0.001;
    // The exponent bends the lower half down: 50 gives P of about 0.39 and Pm of about 0.77, while
    // 100 gives P = 1 and Pm = 1.1.
    P = std::pow (v[9] / 100.0, 1.35);
    // Size factor from 0.55 at 0 to 1.10 at 100.
    S = 0.55 + 0.0055 * v[6];
    Pm = 0.55 + 0.55 * P;
    ed = v[8] / 100.0;
    atk = v[7] / 100.0;
    // Exact comparison, so the neutral case applies only at precisely these two values.
    flat = (v[3] == 0.0f && v[5] == 1.0f);

    times.mid = dec;
    // At hs = -22 the highs decay in a tenth of the mid time; at 0 both times are equal.
    times.high = dec * std::pow (10.0, hs / 22.0);
    double lm = 1.0;
    // A negative hs lengthens the lows slightly: at -24 the factor is 1 + 0.16 * 0.9 = 1.144. The
    // clamp also covers bm = 0, where the power is 0 and the low time becomes 0.15 of the mid
    // time.
    if (! flat)
        lm = std::clamp (std::pow (bm, 1.35) * (1.0 + 0.16 * (1.0 - std::pow (10.0, hs / 24.0))), 0.15, 4.0);
    times.low = dec * lm;

    g260 = onePoleCoefficient (260.0, sr);
    g240 = onePoleCoefficient (240.0, sr);
    g550 = onePoleCoefficient (550.0, sr);
    g1600 = onePoleCoefficient (1600.0, sr);
    gHigh = userCoefficient (v[2], sr);
    gBass = userCoefficient (v[4], sr);
    gLowCut = userCoefficient (v[12], sr);
    gHighCut = userCoefficient (v[13], sr);

    // The neutral case needs its own branch because the formula below gives 1.5 dB at bm = 1, a g1
    // of about 0.19, and not zero.
    if (flat)
        g1 = 0.0f;
    else
    {
        // The branch avoids the logarithm of zero and joins smoothly, since 2.6 * log2(0.25) + 1.5
        // is -3.7 as well. The upper clamp takes over from about bm = 1.75, where g1 stays near
        // 0.51.
        double b = bm < 0.25 ? -3.7 : 2.6 * std::log2 (std::min (bm, 4.0)) + 1.5;
        b = std::clamp (b, -6.5, 3.6);
        g1 = (float) (std::pow (10.0, b / 20.0) - 1.0);
    }
    // A gain minus one, because the shelf is added to the direct signal. hs = -22 gives -10 dB, or
    // about -0.68.
    g2 = (float) (std::pow (10.0, hs / 44.0) - 1.0);
    // Converts the depth setting to samples: 100 at 48000 Hz gives 12.
    depthSamples = (float) (v[11] * sr * 2.5e-6);
    rate = v[10];
}

// Copies coefficients only, so the tone filters keep their memory across a parameter change.
void PlateLaws::applyTone (ToneStage& t) const noexcept
{
    t.g240 = g240;
    t.g550 = g550;
    t.g1600 = g1600;
    t.gBass = gBass;
    t.gHigh = gHigh;
    t.g1 = g1;
    t.g2 = g2;
}

//==============================================================================
void Field::allocate (double rate)
{
    // Must be set before update and processPiece, which scale lengths by it and divide by it.
    sampleRate = rate;
    for (auto& p : predelay)
        p.allocate (maximumDelayFor (0.26 * rate));
    // With ed and atk at 1 the longest diffuser is 9.71 * 1.10 * 4.2, about 45 ms, which fits in
    // 70 ms. Changes to the length laws in update have to be checked against these sizes.
    for (auto& ch : diffusers)
        for (auto& d : ch)
            d.segment.line.allocate (maximumDelayFor (0.07 * rate + 16));
    // At full size and Pm = 1.1 the longest allpass is 29.3 * 1.1 * 1.1, about 35.5 ms; the rest
    // of the 40 ms leaves room for the modulation.
    for (auto& st : tankAllpass)
        for (auto& a : st)
            a.segment.line.allocate (maximumDelayFor (0.04 * rate + 16));
    // The longest line is 53.9 * 1.1, about 59.3 ms, at full size.
    for (auto& st : tankDelay)
        for (auto& s : st)
            s.line.allocate (maximumDelayFor (0.065 * rate + 16));
}

// Clears signal memory and restores the start phases but keeps lengths, gains and coefficients, so
// update need not follow a reset for them.
void Field::reset() noexcept
{
    for (auto& p : predelay)
        p.clear();
    for (auto& ch : diffusers)
        for (auto& d : ch)
            d.clear();
    for (int k = 0; k < 8; ++k)
    {
        for (auto& a : tankAllpass[k])
            a.clear();
        for (auto& s : tankDelay[k])
            s.clear();
        lfoPhase[k] = silkStartPhase[k];
    }
    // The tank's damping filters run in these lane groups and not in the segments, so clearing the
    // segments alone would leave old signal in them.
    delayDamping.clearState();
    allpassDamping.clearState();
    for (int c = 0; c < 2; ++c)
    {
        inputLowPass[c].s = inputHighPass[c].s = 0.0f;
        outputHighCut[c].s = outputLowCut[c].s = 0.0f;
        tone[c].clearState();
    }
}

// Recomputes lengths, gains and coefficients from v without touching the audio in the lines. The
// tank lanes are filled last because they copy what the setLine calls produce.
void Field::update (const float* v) noexcept
{
    const double sr = sampleRate;
    PlateLaws laws;
    laws.compute (v, sr);
    constexpr double kappa = 0.22;
    predelaySamples = (float) laws.predelaySamples;

    const double diffScale = 0.001 * (0.18 + 0.92 * laws.ed) * (1.0 + 3.2 * laws.atk * laws.atk) * sr;
    // The diffusers get the mid decay time for lows and highs too, so the bass and treble decay
    // settings shape the tank and not the input diffusion.
    PlateLaws diffLaws = laws;
    diffLaws.times = { laws.times.mid, laws.times.mid, laws.times.mid };
    for (auto& ch : diffusers)
        for (int j = 0; j < 6; ++j)
        {
            setLine (ch[j].segment.damping, diffuserMs[j] * diffScale, sr, diffLaws, kappa);
            // Ranges from 0.04 to 0.76 as ed goes from 0 to 1, which keeps the allpass gain below
            // one.
            ch[j].g = (float) (0.04 + 0.72 * laws.ed);
        }

    for (int k = 0; k < 8; ++k)
    {
        const auto& st = silkStages[k];
        // Allpass lengths follow both Pm and the size factor S, while the plain delay lines
        // further down follow S alone.
        setLine (tankAllpass[k][0].segment.damping, st.a0 * 0.001 * laws.Pm * laws.S * sr, sr, laws, kappa);
        setLine (tankAllpass[k][1].segment.damping, st.a1 * 0.001 * laws.Pm * laws.S * sr, sr, laws, kappa);
        // At P = 1 the magnitudes are 0.78 and 0.72; the stage table supplies only the sign.
        tankAllpass[k][0].g = st.s0 * (float) (0.03 + 0.75 * laws.P);
        tankAllpass[k][1].g = st.s1 * (float) (0.02 + 0.7 * laws.P);
        setLine (tankDelay[k][0].damping, st.d0 * 0.001 * laws.S * sr, sr, laws, kappa);
        setLine (tankDelay[k][1].damping, st.d1 * 0.001 * laws.S * sr, sr, laws, kappa);
    }
    // The tank kernel reads these lane copies, so they must be refreshed after each change of the
    // segments. Lane 11, for example, is stage 11 & 7 = 3, second element 11 >> 3 = 1.
    for (int l = 0; l < 16; ++l)
    {
        const auto& ap = tankAllpass[l & 7][l >> 3];
        allpassDamping.take (l, ap.segment.damping);
        allpassNominal[l] = ap.segment.damping.nominal;
        allpassGain[l] = ap.g;
        delayDamping.take (l, tankDelay[l & 7][l >> 3].damping);
    }

    for (int c = 0; c < 2; ++c)
    {
        inputHighPass[c].g = onePoleCoefficient (25.0, sr);
        inputLowPass[c].g = onePoleCoefficient (15500.0, sr);
    }
    setOutputFilters (laws, outputLowCut, outputHighCut, tone);
    depthSamples = laws.depthSamples;
    rate = laws.rate;
}

namespace {

// Modern Silk's tank over a piece, its sixteen lanes (lane l: allpass and line [l & 7][l >> 3])
// in packs of B-byte vectors.
template <int B>
[[gnu::always_inline]] inline void silkTank (Field& f, const float* dl, const float* dr, float* sumL, float* sumR,
                                             int count, const double (&steps)[8]) noexcept
{
    using namespace tovel_lanes;
    using F = Pack<float, 16, B>;
    using D = Pack<double, 8, B>;
    using M = Pack<int32_t, 16, B>;
    // The tank lines and allpasses are read before or during a run and written after it, the
    // lines tapped after it: a run is never longer than the shortest of them (the allpasses at
    // their most shortened by the modulation), so none of its reads needs its own writes.
    int reach = piece;
    // A whole part of n allows n + 1 reads before the line needs a sample from the current run.
    for (const auto& t : f.delayTaps)
        reach = std::min (reach, t.whole + 1);
    for (int l = 0; l < 16; ++l)
    {
        // The modulation can shorten the read by up to depthSamples, and one further sample is
        // kept in hand. A nominal length of 40 with depth 12 gives 26, so a run of 27. When
        // nothing is left, the run drops to one sample, where each read precedes its own write.
        const float shortest = f.allpassNominal[l] - 2.0f - f.depthSamples;
        reach = std::min (reach, shortest > 0.0f ? (int) shortest + 1 : 1);
    }

    // States, positions and the LFO's phases and sines stay in registers through the piece.
    Lines16<B> allpassLines ([&f] (int l) -> const DelayLine& { return f.tankAllpass[l & 7][l >> 3].segment.line; });
    Damping16<B> delays, allpasses;
    delays.take (f.delayDamping);
    allpasses.take (f.allpassDamping);
    const F nominal = F::load (f.allpassNominal), gain = F::load (f.allpassGain);
    const D step = D::load (steps), twoPiLanes = D::splat (twoPi);
    D phase = D::load (f.lfoPhase), sine = D::zero(), cosine = D::zero(), stepSin = D::zero(), stepCos = D::zero();
    M evenPairs = M::zero(), lowPairs = M::zero(), lowQuads = M::zero(), lowHalf = M::zero();
    for (int l = 0; l < 16; ++l)
    {
        // Sign masks for the butterflies: they mark the lower partner of the pairs at distance 1,
        // 2 and 4. lowHalf separates the first allpasses from the second ones.
        evenPairs.set (l, (l & 1) == 0 ? -1 : 0);
        lowPairs.set (l, (l & 2) == 0 ? -1 : 0);
        lowQuads.set (l, (l & 4) == 0 ? -1 : 0);
        lowHalf.set (l, l < 8 ? -1 : 0);
    }
    const float depth = f.depthSamples;

    for (int runStart = 0; runStart < count;)
    {
        const int runLength = std::min (reach, count - runStart);
        // The runs move between lane-major rows (as the lines hold them) and sample-major ones
        // (as the lanes step) by transposing sixteen by sixteen.
        alignas (64) float rows[16][piece] {};
        for (int l = 0; l < 16; ++l)
            readAheadInto<B> (f.tankDelay[l & 7][l >> 3].line, f.delayTaps[l], runLength, rows[l]);
        lanesToSamples<B> (rows, f.runIn, runLength);
        // The run in three passes, each with only its own states live (fewer registers than
        // the processor has): the modulation, the damped lines and their mix, the allpasses.
        alignas (64) float modulation[piece][16], fed[piece][16];
        for (int k = 0; k < runLength; ++k)
        {
            const int j = runStart + k;
            phase = phase + step;
            phase = select (atLeast (phase, twoPiLanes), phase - twoPiLanes, phase);
            // Tests the piece index and not the run index, so the sines start once per piece and
            // later runs go on rotating them.
            if (j == 0)
            {
                phase.store (f.lfoPhase);
                f.lfo.start (f.lfoPhase, steps);
                sine = D::load (f.lfo.s);
                cosine = D::load (f.lfo.c);
                stepSin = D::load (f.lfo.stepSin);
                stepCos = D::load (f.lfo.stepCos);
            }
            else
            {
                // Angle addition. The new sine is kept in s until the cosine has been updated,
                // because that step still needs the old sine.
                const D s = sine * stepCos + cosine * stepSin;
                cosine = cosine * stepCos - sine * stepSin;
                sine = s;
            }
            float* m = modulation[k];
            narrow (sine, m);
            for (int i = 0; i < 8; ++i)
            {
                m[i] = m[i] * depth;
                // The second allpass of a stage moves against the first and by less, so its
                // excursion stays within the depth used for reach.
                m[8 + i] = -0.71f * m[i];
            }
        }
        for (int k = 0; k < runLength; ++k)
        {
            const int j = runStart + k;
            // The damping runs on the line outputs here, after the raw reads were taken ahead.
            const F r = delays.apply (F::load (f.runIn[k]));
            // Sylvester-ordered Hadamard of the second lines (brought to lanes 0 to 7), as
            // butterflies; lanes 8 to 15 take the first lines.
            const F swapped = partner<8> (r);
            F b = swapped;
            // Each pair (a, b) becomes (a + b, a - b): 3 and 1 turn into 4 and 2. Three such
            // rounds at distances 1, 2 and 4 mix the eight values completely.
            b = select (evenPairs, b + partner<1> (b), partner<1> (b) - b);
            b = select (lowPairs, b + partner<2> (b), partner<2> (b) - b);
            b = select (lowQuads, b + partner<4> (b), partner<4> (b) - b);
            // Left input goes to the even stages and right input to the odd ones. Four stages at
            // 0.5 each keep the input energy, 4 * 0.25 = 1.
            const float inL = 0.5f * dl[j], inR = 0.5f * dr[j];
            F in = F::splat (inR);
            for (int l = 0; l < 8; l += 2)
                in.set (l, inL);
            // 0.35355339 is one over the square root of 8, so the mix neither adds nor loses
            // energy: a single 1 becomes eight values whose squares sum to 1. Lanes 8 to 15 bypass
            // the mix and feed each stage's second allpass from its first line.
            select (lowHalf, in + b * 0.35355339f, swapped).store (fed[k]);
        }
        for (int k = 0; k < runLength; ++k)
        {
            // Reads with the position the line would have at this sample, although the run's
            // writes are still held in runWritten.
            const F y = allpasses.apply (allpassLines.read (nominal + F::load (modulation[k]) - 1.0f));
            const F w = F::load (fed[k]) + gain * y;
            (y - gain * w).store (f.runOut[k]);
            w.store (f.runWritten[k]);
            // Moves the read position on by one without storing; the samples reach the lines in
            // writePiece after the run.
            allpassLines.skip();
        }

        samplesToLanes<B> (f.runWritten, rows, runLength);
        for (int l = 0; l < 16; ++l)
            f.tankAllpass[l & 7][l >> 3].segment.line.writePiece (rows[l], runLength);
        // Allpass l feeds delay line l, which closes the loop: first allpass, first line, second
        // allpass, second line, then the mix back into the first allpasses.
        samplesToLanes<B> (f.runOut, rows, runLength);
        for (int l = 0; l < 16; ++l)
            f.tankDelay[l & 7][l >> 3].line.writePiece (rows[l], runLength);
        // Output taps, added tap by tap as before, the sums kept in registers.
        F left[2] = { F::zero(), F::zero() }, right[2] = { F::zero(), F::zero() };
        // Runs after the lines are written, since the output taps count back from the newest
        // sample of the run.
        for (int i = 0; i < 16; ++i)
        {
            const auto& t = silkTaps[i];
            // Zero-filled because whole packs of sixteen are loaded below, even when the run is
            // shorter.
            alignas (64) float tap[piece] {};
            readPieceInto<B> (f.tankDelay[t.stage][t.which].line, f.outputTaps[i], runLength, tap);
            for (int h = 0; h < 2; ++h)
            {
                const F y = 0.4f * F::load (tap + 16 * h);
                left[h] = left[h] + t.left * y;
                right[h] = right[h] + t.right * y;
            }
        }
        {
            alignas (64) float l[piece], r[piece];
            for (int h = 0; h < 2; ++h)
            {
                left[h].store (l + 16 * h);
                right[h].store (r + 16 * h);
            }
            // Copies just the run's samples; storing the full packs straight into sumL could write
            // beyond count.
            std::copy (l, l + runLength, sumL + runStart);
            std::copy (r, r + runLength, sumR + runStart);
        }
        runStart += runLength;
    }
    // Keeps the phases for the next piece, which starts its sines from them again.
    phase.store (f.lfoPhase);
    sine.store (f.lfo.s);
    cosine.store (f.lfo.c);
    allpassLines.finish ([&f] (int l) -> DelayLine& { return f.tankAllpass[l & 7][l >> 3].segment.line; });
    delays.give (f.delayDamping);
    allpasses.give (f.allpassDamping);
}

TOVEL_LANE_KERNEL (silkTank, (Field & f, const float* dl, const float* dr, float* sumL, float* sumR, int count, const double (&steps)[8]),
                   (f, dl, dr, sumL, sumR, count, steps))

} // namespace

void Field::tankPiece (const float* dl, const float* dr, float* sumL, float* sumR, int count,
                       const double (&steps)[8]) noexcept
{
    silkTankAtLaneWidth (*this, dl, dr, sumL, sumR, count, steps);
}

void Field::processPiece (const float* inL, const float* inR, float* outL, float* outR, int count) noexcept
{
    // Phase step in radians per sample for a rate in cycles per second; each stage scales it by
    // its own factor.
    const double increment = twoPi * rate / sampleRate;
    double steps[8];
    for (int k = 0; k < 8; ++k)
        steps[k] = increment * silkStages[k].lfoRate;
    // Fixed read positions of this piece, as Segment::readDamped and Segment::tap take them.
    for (int l = 0; l < 16; ++l)
    {
        const auto& line = tankDelay[l & 7][l >> 3];
        delayTaps[l] = line.line.tap (line.damping.nominal - 1.0f);
        const auto& t = silkTaps[l];
        outputTaps[l] = tankDelay[t.stage][t.which].line.tap (t.fraction * tankDelay[t.stage][t.which].damping.nominal);
    }
    renderPlatePiece (*this, steps, inL, inR, outL, outR, count);
}

} // namespace tovel_plate

//==============================================================================
namespace tovel_steel {

using namespace tovel_plate;

void Field::allocate (double rate)
{
    // The lengths computed in update depend on this rate, so a new rate calls for a new update.
    sampleRate = rate;
    for (auto& p : predelay)
        p.allocate (maximumDelayFor (0.26 * rate));
    for (auto& ch : diffusers)
        for (auto& d : ch)
            d.segment.line.allocate (maximumDelayFor (0.07 * rate + 16));
    // Room for the longest allpass, 23.9 * 1.1 * 1.1 or about 29 ms, and its modulation.
    for (auto& a : tankAllpass)
        a.segment.line.allocate (maximumDelayFor (0.04 * rate + 16));
    for (auto& s : tankDelay)
        s.line.allocate (maximumDelayFor (0.065 * rate + 16));
}

void Field::reset() noexcept
{
    for (auto& p : predelay)
        p.clear();
    for (auto& ch : diffusers)
        for (auto& d : ch)
            d.clear();
    for (auto& a : tankAllpass)
        a.clear();
    for (auto& s : tankDelay)
        s.clear();
    // As in the other plate, the tank's damping memory lives in these groups, apart from the
    // segments.
    delayDamping.clearState();
    allpassDamping.clearState();
    for (int c = 0; c < 2; ++c)
    {
        inputLowPass[c].s = inputHighPass[c].s = 0.0f;
        outputHighCut[c].s = outputLowCut[c].s = 0.0f;
        tone[c].clearState();
    }
    // Two modulators serve four allpasses, one for each pair.
    lfoPhase[0] = 0.0;
    lfoPhase[1] = 1.31;
}

void Field::update (const float* v) noexcept
{
    static constexpr double diffMs[6] = { 1.17, 1.87, 3.13, 4.37, 6.79, 9.71 };
    // Entries 0 and 1 belong to the left half of the loop, 2 and 3 to the right half; delayMs is
    // paired with them index by index.
    static constexpr double allpassMs[4] = { 9.7, 17.9, 14.3, 23.9 };
    static constexpr double delayMs[4] = { 41.3, 33.1, 47.9, 39.7 };
    const double sr = sampleRate;
    PlateLaws laws;
    laws.compute (v, sr);
    constexpr double kappa = 0.32;
    predelaySamples = (float) laws.predelaySamples;

    const double diffScale = 0.001 * (0.24 + 0.8 * laws.ed) * (1.0 + 3.0 * laws.atk * laws.atk) * sr;
    for (auto& ch : diffusers)
        for (int j = 0; j < 6; ++j)
        {
            // Here the diffusers receive the full laws, so the low and high decay times shape them
            // as well as the tank.
            setLine (ch[j].segment.damping, diffMs[j] * diffScale, sr, laws, kappa);
            ch[j].g = (float) (0.1 + 0.68 * laws.ed);
        }
    for (int i = 0; i < 4; ++i)
    {
        setLine (tankAllpass[i].segment.damping, allpassMs[i] * 0.001 * laws.Pm * laws.S * sr, sr, laws, kappa);
        // Even allpasses reach 0.78 and odd ones 0.72 at P = 1, all with a positive sign.
        tankAllpass[i].g = (float) ((i & 1) == 0 ? 0.03 + 0.75 * laws.P : 0.02 + 0.7 * laws.P);
        setLine (tankDelay[i].damping, delayMs[i] * 0.001 * laws.S * sr, sr, laws, kappa);
        // Copied after the setLine calls, since tankPiece and tankSample work from these lane
        // values.
        delayDamping.take (i, tankDelay[i].damping);
        allpassDamping.take (i, tankAllpass[i].segment.damping);
        allpassNominal[i] = tankAllpass[i].segment.damping.nominal;
        allpassGain[i] = tankAllpass[i].g;
    }
    for (int c = 0; c < 2; ++c)
    {
        inputHighPass[c].g = onePoleCoefficient (25.0, sr);
        inputLowPass[c].g = onePoleCoefficient (13500.0, sr);
    }
    setOutputFilters (laws, outputLowCut, outputHighCut, tone);
    depthSamples = laws.depthSamples;
    rate = laws.rate;
}

void Field::tankPiece (const float* dl, const float* dr, float* sumL, float* sumR, int count,
                       const double (&steps)[2]) noexcept
{
    // As in Modern Silk: tank lines read before and written after each run, taps read after it.
    DelayLine::Tap delayTaps[4];
    // Only the delay lines limit the run. The allpasses are read and written sample by sample in
    // tankSample, so they need no such margin.
    int reach = piece;
    for (int i = 0; i < 4; ++i)
    {
        delayTaps[i] = tankDelay[i].line.tap (tankDelay[i].damping.nominal - 1.0f);
        reach = std::min (reach, delayTaps[i].whole + 1);
    }
    // Output taps: line (tank delay 0-3, or 4 for the last allpass) and fraction.
    static constexpr int tapLine[7] = { 0, 2, 0, 2, 1, 4, 3 };
    static constexpr float tapFraction[7] = { 0.071f, 0.066f, 0.317f, 0.419f, 0.237f, 0.613f, 0.733f };
    renderTankRuns (
        lfoPhase, lfo, steps, count, reach,
        [&] (int runLength) {
            // Fetches the raw line outputs for the whole run; tankSample damps them one step at a
            // time.
            for (int i = 0; i < 4; ++i)
                tankDelay[i].line.readAhead (delayTaps[i], runLength, [this, i] (int k, float v) { runIn[i][k] = v; });
        },
        [&] (int j, int k) { tankSample (dl[j], dr[j], k); },
        [&] (int runStart, int runLength) {
            // The lines are written before the taps below read them, so that the taps see this
            // run's samples.
            for (int i = 0; i < 4; ++i)
                tankDelay[i].line.writePiece (runOut[i], runLength);
            constexpr float w = 0.30237159f;
            float t[7][piece];
            for (int i = 0; i < 7; ++i)
            {
                // Line number 4 stands for the last allpass, which tankSample has already filled
                // for this run.
                const Segment& s = tapLine[i] == 4 ? tankAllpass[3].segment : tankDelay[tapLine[i]];
                s.line.readPiece (s.line.tap (tapFraction[i] * s.damping.nominal), runLength,
                                  [&t, i] (int k, float v) { t[i][k] = w * v; });
            }
            for (int k = 0; k < runLength; ++k)
            {
                // Taps 0, 1 and 4 enter both sides with the same sign, and taps 2, 3, 5 and 6 with
                // opposite signs, which gives the stereo spread.
                sumL[runStart + k] = t[0][k] + t[1][k] + t[2][k] - t[3][k] + t[4][k] - t[5][k] + t[6][k];
                sumR[runStart + k] = t[0][k] + t[1][k] - t[2][k] + t[3][k] + t[4][k] + t[5][k] - t[6][k];
            }
        });
}

// Advances the tank by one sample, where k is the index within the run and not within the piece.
// It needs runIn filled and the LFO already stepped, and leaves its results in runOut.
void Field::tankSample (float dl, float dr, int k) noexcept
{
    float y[4];
    for (int i = 0; i < 4; ++i)
        y[i] = runIn[i][k];
    delayDamping.apply (y);

    // The four damped allpasses side by side, as Allpass::process does each.
    const float ml = (float) lfo.s[0] * depthSamples;
    const float mr = (float) lfo.s[1] * depthSamples;
    // The four allpass and line pairs form one loop, 0 to 1 to 2 to 3 and back to 0. Left input
    // joins at 0 and right input at 2, half a loop apart.
    const float x[4] = { dl + y[3], y[0], dr + y[1], y[2] };
    const float modulation[4] = { ml, -0.71f * ml, mr, -0.71f * mr };
    float r[4];
    for (int i = 0; i < 4; ++i)
        r[i] = tankAllpass[i].segment.line.read (allpassNominal[i] + modulation[i] - 1.0f);
    allpassDamping.apply (r);
    for (int i = 0; i < 4; ++i)
    {
        const float w = x[i] + allpassGain[i] * r[i];
        tankAllpass[i].segment.line.write (w);
        runOut[i][k] = r[i] - allpassGain[i] * w;
    }
}

void Field::processPiece (const float* inL, const float* inR, float* outL, float* outR, int count) noexcept
{
    const double increment = twoPi * rate / sampleRate;
    // The two modulators run at different speeds, so their phase relation keeps changing.
    const double steps[2] = { increment * 0.83, increment * 1.07 };
    renderPlatePiece (*this, steps, inL, inR, outL, outR, count);
}

} // namespace tovel_steel

//==============================================================================
namespace dsp_engines {

void PlateEngine::prepare (double sampleRate, int)
{
    // Lengths and ramps are based on the working rate, which need not equal the host's.
    const double rate = workingSampleRate (sampleRate);
    // Both plates are allocated here, so a change of mode during playback only needs a reset.
    modernSilk.allocate (rate);
    classicSteel.allocate (rate);
    engineControls.setRampLength (rate, 0.05);
    prepared = true;
    reset();
}

void PlateEngine::reset()
{
    modernSilk.reset();
    classicSteel.reset();
    engineControls.restart();
    // No plate is selected, so the next process call goes through the switch branch and starts
    // from a cleared field.
    active = -1;
}

void PlateEngine::process (const float* inL, const float* inR, float* outL, float* outR, int n,
                           const ReverbParameters& params)
{
    // Mode 1 selects the steel plate and any other value the silk one.
    const int wanted = params.mode == 1 ? 1 : 0;
    // On a switch the newly chosen plate is cleared, so a tail left from its earlier use cannot
    // sound. The controls restart as well, so the new plate does not inherit a ramp in progress.
    if (wanted != active)
    {
        if (wanted == 1)
            classicSteel.reset();
        else
            modernSilk.reset();
        engineControls.restart();
        active = wanted;
    }
    // When take returns false, no plate is updated or rendered for this block.
    if (! engineControls.take (params, prepared, outL, outR, n))
        return;
    // A generic lambda because the two Field classes share no base. It leaves to render when
    // update is called and how the block is divided into pieces.
    auto run = [&] (auto& field) {
        engineControls.render (
            engineControls.gate, inL, inR, outL, outR, n, [&field] (const float* v) { field.update (v); },
            [&field] (const float* l, const float* r, float* oL, float* oR, int count) { field.processPiece (l, r, oL, oR, count); });
    };
    if (active == 1)
        run (classicSteel);
    else
        run (modernSilk);
}

} // namespace dsp_engines
