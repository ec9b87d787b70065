/*
 * Runs a linear-phase equaliser on a chain of levels, each at half the rate of the one above, and
 * builds their kernels in small steps. Audio goes from process or processFrame through
 * Impl::processFrames into processBlock, which convolves one level, decimates its input, calls
 * itself for the level below and interpolates the result back up. startDesign and repeated
 * designStep calls fill the matrices' staging spectra, and the last step hands all levels over
 * together. Until prepare has run there are no levels and audio passes unchanged. Audio and design
 * share plain fields in Impl, so those calls must not overlap.
 */
#include "PrecisionLinearEq.h"

#include "CpuClones.h"

#include <cmath>

// The vectors never cross a call: the helpers that return them are inlined.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {
// The filter is symmetric about tap 47, so each pass delays by 47 samples; decimation plus
// interpolation cost 94 at the upper level's rate.
constexpr int filterTaps = 95, filterHalf = 47;
// Indexed by quality: halving goes on until a level's rate is at or below this figure, which fixes
// the number of levels.
constexpr double splitRates[3] = { 3000.0, 750.0, 375.0 };
// In samples of the lowest level: the matrix's 64, half its kernel and 94 for the filters, so 64 +
// 512 + 94 = 670 and 64 + 4096 + 94 = 4254. A new kernel length in prepare needs a new figure
// here.
constexpr int baseLatency[3] = { 670, 4254, 4254 };

// Raised-cosine step from 1 at t <= 0 through 0.5 at t = 0.5 to 0 at t >= 1.
float taper (double t) noexcept
{
    if (t < 0.0)
        return 1.0f;
    return (float) (0.5 + 0.5 * std::cos (juce::MathConstants<double>::pi * std::min (1.0, t)));
}

// The filters run over a level's whole block, four outputs at a time, each output summing
// its terms in tap order (the per-sample form's order, so the same rounding). Frames are
// kept by phase: the even frames of the timeline (those decimation keeps) apart from the odd.
typedef float Four __attribute__ ((vector_size (32), aligned (4))); // four stereo frames
// Fully aligned, unlike Four: taps sit in their own table, while frames are loaded from any frame
// offset.
typedef float Tap __attribute__ ((vector_size (32))); // a tap across a vector
constexpr int historyFrames = filterHalf; // frames of each phase kept between blocks
// The block loops round their count up to a multiple of sixteen and so read and write beyond it;
// the 32 extra frames keep that inside the buffer.
constexpr int maxBlock = 64, bufferFrames = historyFrames + maxBlock + 32;
using FrameBuffer = std::array<PrecisionLinearEq::Frame, (size_t) bufferFrames>;

// Eight floats with l and r interleaved, so one repeated tap scales both channels of four frames.
inline Four loadFour (const PrecisionLinearEq::Frame* f) noexcept { return *reinterpret_cast<const Four*> (f); }
inline void storeFour (PrecisionLinearEq::Frame* f, Four v) noexcept { *reinterpret_cast<Four*> (f) = v; }

// Anti-alias filter at the even outputs: out[j] = sum over i of taps[i] x frame (2(m0 + j) - 94 + i),
// even i from `even` (frames m0 - 47 + j ...), odd i from `odd` (its frame m0 - 47 + j first).
// Sixteen outputs at a time, so that four sums run side by side.
TOVEL_CPU_CLONES ("avx2", "default")
void decimateBlock (const PrecisionLinearEq::Frame* even,
                    const PrecisionLinearEq::Frame* odd, const Tap* taps,
                    PrecisionLinearEq::Frame* out, int count) noexcept
{
    // A count of 20 takes two passes and stores 32 frames; the caller uses the first 20.
    for (int j = 0; j < count; j += 16)
    {
        Four a0 {}, a1 {}, a2 {}, a3 {};
        for (int q = 0; q < filterHalf; ++q)
        {
            // Even and odd taps alternate to keep the order 0, 1, 2 .. 94; summing each parity
            // apart would change the rounding.
            const Tap te = taps[2 * q], to = taps[2 * q + 1];
            const auto* e = even + j + q;
            const auto* o = odd + j + q;
            a0 += te * loadFour (e);
            a1 += te * loadFour (e + 4);
            a2 += te * loadFour (e + 8);
            a3 += te * loadFour (e + 12);
            a0 += to * loadFour (o);
            a1 += to * loadFour (o + 4);
            a2 += to * loadFour (o + 8);
            a3 += to * loadFour (o + 12);
        }
        // Ninety-five taps make 47 even-odd pairs and one more even tap, which meets the newest
        // even frame.
        const Tap t = taps[2 * filterHalf];
        const auto* e = even + j + filterHalf;
        a0 += t * loadFour (e);
        a1 += t * loadFour (e + 4);
        a2 += t * loadFour (e + 8);
        a3 += t * loadFour (e + 12);
        storeFour (out + j, a0);
        storeFour (out + j + 4, a1);
        storeFour (out + j + 8, a2);
        storeFour (out + j + 12, a3);
    }
}

// Interpolation over the zero-stuffed signal: only the taps of one parity meet non-zero
// frames. out[j] = sum over q of taps[first + 2q] x low[j + q], q = 0 .. terms - 1.
TOVEL_CPU_CLONES ("avx2", "default")
void interpolateBlock (const PrecisionLinearEq::Frame* low, const Tap* taps,
                       int first, int terms, PrecisionLinearEq::Frame* out,
                       int count) noexcept
{
    for (int j = 0; j < count; j += 16)
    {
        Four a0 {}, a1 {}, a2 {}, a3 {};
        for (int q = 0; q < terms; ++q)
        {
            // Reading the taps upwards while the frames run from old to new is a true convolution
            // because taps[i] equals taps[94 - i].
            const Tap t = taps[first + 2 * q];
            const auto* f = low + j + q;
            a0 += t * loadFour (f);
            a1 += t * loadFour (f + 4);
            a2 += t * loadFour (f + 8);
            a3 += t * loadFour (f + 12);
        }
        storeFour (out + j, a0);
        storeFour (out + j + 4, a1);
        storeFour (out + j + 8, a2);
        storeFour (out + j + 12, a3);
    }
}

// The taps, each repeated across a vector.
const std::array<Tap, filterTaps>& tapVectors() noexcept
{
    // Built on the first call. prepare makes that call, so processBlock finds the table ready
    // instead of computing it during audio.
    static const std::array<Tap, filterTaps> v = [] {
        std::array<Tap, filterTaps> out {};
        for (int i = 0; i < filterTaps; ++i)
            for (int k = 0; k < 8; ++k)
                out[(size_t) i][k] = PrecisionLinearEq::antiAlias()[(size_t) i];
        return out;
    }();
    return v;
}
} // namespace

// One level: its matrix, the delay that lines it up with the other levels, the filter histories to
// and from the level below, and the buffers designStep works in.
struct PrecisionLinearEq::Branch
{
    double rate = 48000.0;
    int factor = 1, kernelLength = 0, transformSize = 0;
    // The last level has nothing below it, so it takes the whole remaining low band.
    bool last = false;
    std::unique_ptr<RealFft> fft;
    std::vector<float> transform, window;
    std::vector<RealFft::Bin> bins;
    // Indexed by path as in PartitionedMatrix::staging: the weighted response minus identity for
    // each bin, then the windowed kernel made from it.
    std::array<std::vector<float>, 4> deviation, kernel;
    std::unique_ptr<PartitionedMatrix> matrix;
    // Ring that delays the matrix input; empty when the level needs no more delay than the
    // matrix's own 64 samples.
    std::vector<Frame> alignment;
    size_t alignmentPos = 0;
    // Decimation input by phase and the (doubled) output of the level below, each with the
    // 47 newest frames from earlier blocks in front; this block's outputs and the level below's.
    FrameBuffer evenIn {}, oddIn {}, lowOut {};
    FrameBuffer aligned {}, decimated {}, lowEven {}, lowOdd {};
    // Parity of the next input frame, 0 for one that decimation keeps. It carries over between
    // calls, so blocks of odd length work.
    int phase = 0;
};

// The state behind the public class. prepare builds a fresh one and swaps it in, so nothing from
// an earlier rate or quality survives.
struct PrecisionLinearEq::Impl
{
    double sampleRate = 48000.0;
    int quality = 1, latency = 0;
    std::vector<std::unique_ptr<Branch>> levels;
    std::vector<Frame> dry;
    size_t dryPos = 0;

    lineardesign::Sampler sampler = nullptr;
    void* context = nullptr;
    // The design's position: a level's bins first, then its paths one by one. A partition of -1
    // means that the path's kernel has not been made yet.
    int level = 0, bin = 0, path = 0, partition = -1;
    bool designing = false;

    // designGains becomes targetGains when the finished kernels are handed over; currentGains then
    // follows it in advanceReadouts.
    std::array<float, lineardesign::numBands> designGains {}, currentGains {}, targetGains {};
    std::array<std::atomic<float>, lineardesign::numBands> readouts {};
    RealFft partitionFft { 7 };
    std::array<float, 128> partitionBuf {};

    // The engine over n <= 64 frames in place: the levels' sum plus the delayed input.
    void processFrames (Frame* x, int n) noexcept
    {
        // processBlock overwrites x, so the dry path needs its own copy of the input.
        std::array<Frame, maxBlock> in;
        std::copy (x, x + n, in.begin());
        processBlock (0, x, n);
        for (int t = 0; t < n; ++t)
        {
            Frame d = in[(size_t) t];
            if (! dry.empty())
            {
                // Reading a slot before writing it, in a ring of latency frames, delays by exactly
                // that many samples.
                d = dry[dryPos];
                dry[dryPos] = in[(size_t) t];
                if (++dryPos == dry.size())
                    dryPos = 0;
            }
            x[t] = { x[t].l + d.l, x[t].r + d.r };
        }
    }

    // Level d over n <= 64 frames in place: its matrix on the aligned input, plus the level
    // below through decimation and interpolation.
    void processBlock (size_t d, Frame* x, int n) noexcept
    {
        // Each level gets about half the frames of the one above: 64, 32, 16 and so on. At level 7
        // a call may carry no frame at all, which leaves that level's phase and histories as they
        // were.
        auto& b = *levels[d];
        auto* y = b.aligned.data();
        for (int t = 0; t < n; ++t)
        {
            Frame in = x[t];
            if (! b.alignment.empty())
            {
                in = b.alignment[b.alignmentPos];
                b.alignment[b.alignmentPos] = x[t];
                if (++b.alignmentPos == b.alignment.size())
                    b.alignmentPos = 0;
            }
            // The matrix gets the delayed frame, but decimation further down reads x undelayed,
            // because the lower levels spend that time in their own filters and kernels.
            b.matrix->process (in.l, in.r, y[t].l, y[t].r);
        }
        if (b.last)
        {
            std::copy (y, y + n, x);
            return;
        }
        const Tap* taps = tapVectors().data();
        const int startPhase = b.phase;
        // Even frames m0 .. m0 + nEven - 1 of the timeline (frame 2m); odd frames after them.
        int nEven = 0, nOdd = 0;
        for (int t = 0; t < n; ++t)
        {
            if (((startPhase + t) & 1) == 0)
                b.evenIn[(size_t) (historyFrames + nEven++)] = x[t];
            else
                b.oddIn[(size_t) (historyFrames + nOdd++)] = x[t];
        }
        b.phase = (startPhase + n) & 1;
        // Odd frame m0 - 1 is this block's first when the block starts on an odd phase.
        const int oddShift = startPhase;
        auto* e = b.decimated.data();
        decimateBlock (b.evenIn.data(), b.oddIn.data() + oddShift, taps, e, nEven);
        // In place: e holds the decimated input before the call and the lower level's output after
        // it. The doubling that follows makes up for zero-stuffing, which halves the gain of taps
        // that sum to 1.
        processBlock (d + 1, e, nEven);
        for (int r = 0; r < nEven; ++r)
            b.lowOut[(size_t) (historyFrames + r)] = { 2.0f * e[r].l, 2.0f * e[r].r };
        // Even outputs (frame 2m) sum taps 0, 2, .. 94 over low m - 47 .. m; odd outputs
        // (2m + 1) taps 1, 3, .. 93 over low m - 46 .. m.
        interpolateBlock (b.lowOut.data(), taps, 0, filterHalf + 1, b.lowEven.data(), nEven);
        // An odd frame that opens the block comes before m0, so its sum begins one low frame
        // earlier than that of an odd frame after m0.
        const int oddFirst = startPhase == 0 ? 1 : 0;
        interpolateBlock (b.lowOut.data() + oddFirst, taps, 1, filterHalf, b.lowOdd.data(), nOdd);
        int ie = 0, io = 0;
        for (int t = 0; t < n; ++t)
        {
            const Frame o = ((startPhase + t) & 1) == 0 ? b.lowEven[(size_t) ie++] : b.lowOdd[(size_t) io++];
            x[t] = { y[t].l + o.l, y[t].r + o.r };
        }
        // Keep the 47 newest of each.
        std::copy (b.evenIn.begin() + nEven, b.evenIn.begin() + nEven + historyFrames, b.evenIn.begin());
        // The buffers shift by their own counts: a 63-frame block from phase 0 adds 32 even, 31
        // odd and 32 low frames.
        std::copy (b.oddIn.begin() + nOdd, b.oddIn.begin() + nOdd + historyFrames, b.oddIn.begin());
        std::copy (b.lowOut.begin() + nEven, b.lowOut.begin() + nEven + historyFrames, b.lowOut.begin());
    }
};

PrecisionLinearEq::PrecisionLinearEq() : impl (std::make_unique<Impl>()) {}
PrecisionLinearEq::~PrecisionLinearEq() = default;

// 48000 with a limit of 750 gives 6 (24000, 12000, 6000, 3000, 1500, 750), since a rate equal to
// the limit stops. The cap of 10 keeps prepare to 11 levels at most.
int PrecisionLinearEq::halvings (double rate, double limit) noexcept
{
    int c = 0;
    while (rate > limit && c < 10)
    {
        rate *= 0.5;
        ++c;
    }
    return c;
}

// The lowest level's delay in input samples. With c halvings the filters cost 94 x (1 + 2 + .. +
// 2^(c-1)) = 94 x 2^c - 94, hence the 94 inside the base figure and the 94 taken off here. Quality
// 1 at 48000: 4254 x 64 - 94 = 272162.
int PrecisionLinearEq::latencyFor (double rate, int quality) noexcept
{
    const int q = std::clamp (quality, 0, 2);
    return baseLatency[q] * (1 << halvings (rate, splitRates[q])) - 94;
}

// Kaiser-windowed sinc with its cutoff at a quarter of the sample rate, which is the Nyquist limit
// of the level below. It is computed in double and divided by its sum, so the gain at DC is 1.
const std::array<float, 95>& PrecisionLinearEq::antiAlias() noexcept
{
    static const std::array<float, 95> taps = [] {
        std::array<double, 95> t {};
        const double i012 = lineardesign::besselI0 (12.0, 49, 1e-15);
        double sum = 0.0;
        for (int i = 0; i < filterTaps; ++i)
        {
            const int n = i - filterHalf;
            const double pi = juce::MathConstants<double>::pi;
            // 0.5 is the limit of the sinc at n = 0, where the general form would divide zero by
            // zero.
            const double sinc = n == 0 ? 0.5 : std::sin (pi * n / 2.0) / (pi * n);
            const double r = (double) n / filterHalf;
            t[(size_t) i] = sinc * lineardesign::besselI0 (12.0 * std::sqrt (std::max (0.0, 1.0 - r * r)), 49, 1e-15) / i012;
            sum += t[(size_t) i];
        }
        std::array<float, 95> out {};
        for (int i = 0; i < filterTaps; ++i)
            out[(size_t) i] = (float) (t[(size_t) i] / sum);
        return out;
    }();
    return taps;
}

// Allocates what the audio and design calls work in. The old Impl is destroyed at the last line,
// so no other call may be running.
void PrecisionLinearEq::prepare (double sampleRate, int quality)
{
    auto next = std::make_unique<Impl>();
    auto& m = *next;
    m.sampleRate = sampleRate > 0.0 ? sampleRate : 48000.0;
    m.quality = std::clamp (quality, 0, 2);
    const int c = halvings (m.sampleRate, splitRates[m.quality]);
    m.latency = latencyFor (m.sampleRate, m.quality);
    (void) tapVectors();
    for (int d = 0; d <= c; ++d)
    {
        auto b = std::make_unique<Branch>();
        b->rate = m.sampleRate / (double) (1 << d);
        b->factor = 1 << d;
        b->last = d == c;
        // An odd length gives a centre tap, so the symmetric kernel delays by a whole number of
        // samples.
        b->kernelLength = m.quality == 0 ? 1025 : (b->last ? 8193 : 4097);
        // 4097 taps give 16384 points: the inverse is about four times longer than the part kept,
        // so less of the response's tail wraps round into the kernel.
        b->transformSize = juce::nextPowerOfTwo (4 * b->kernelLength - 4);
        b->fft = std::make_unique<RealFft> ((int) std::lround (std::log2 (b->transformSize)));
        b->transform.assign ((size_t) b->transformSize, 0.0f);
        b->bins.assign ((size_t) b->transformSize / 2 + 1, {});
        for (int p = 0; p < 4; ++p)
        {
            b->deviation[(size_t) p].assign ((size_t) b->transformSize / 2 + 1, 0.0f);
            b->kernel[(size_t) p].assign ((size_t) b->kernelLength, 0.0f);
        }
        const int h = (b->kernelLength - 1) / 2;
        b->window.resize ((size_t) b->kernelLength);
        for (int i = 0; i < b->kernelLength; ++i)
        {
            const double x = std::abs (i - h) / (double) h;
            // Flat over the inner 80 % and then a raised cosine down to 0 at both ends, so cutting
            // the response to kernelLength leaves no step.
            b->window[(size_t) i] = x <= 0.8 ? 1.0f : (float) (0.5 + 0.5 * std::cos ((x - 0.8) * juce::MathConstants<double>::pi / 0.2));
        }
        b->matrix = std::make_unique<PartitionedMatrix> (b->kernelLength, b->rate);
        // All levels must come out after the same latency. L is what remains, in this level's
        // samples, after the filters above it and its kernel's h; the matrix supplies 64 of that
        // and the ring the rest. Quality 1 at 48000: level 0 has L = 272162 - 2048 = 270114 and a
        // ring of 270050 frames, the last level has 4254 - 94 - 4096 = 64 and no ring.
        const int L = (m.latency + 94 - 94 * (1 << d)) / (1 << d) - h;
        if (L >= 65)
            b->alignment.assign ((size_t) (L - 64), Frame {});
        m.levels.push_back (std::move (b));
    }
    m.dry.assign ((size_t) std::max (m.latency, 0), Frame {});
    impl = std::move (next);
}

// Clears the audio history and drops a design in progress, but keeps the sizes and the latency.
// The target gains go to zero too, so the readouts rest at zero until a later design completes.
void PrecisionLinearEq::reset() noexcept
{
    auto& m = *impl;
    std::fill (m.dry.begin(), m.dry.end(), Frame {});
    m.dryPos = 0;
    m.designing = false;
    for (auto& b : m.levels)
    {
        std::fill (b->alignment.begin(), b->alignment.end(), Frame {});
        b->alignmentPos = 0;
        b->evenIn.fill ({});
        b->oddIn.fill ({});
        b->lowOut.fill ({});
        b->phase = 0;
        b->matrix->resetAudio();
    }
    m.designGains.fill (0.0f);
    m.currentGains.fill (0.0f);
    m.targetGains.fill (0.0f);
    for (auto& r : m.readouts)
        r.store (0.0f);
    std::atomic_thread_fence (std::memory_order_seq_cst);
}

int PrecisionLinearEq::getLatency() const noexcept { return impl->latency; }
int PrecisionLinearEq::getNumLevels() const noexcept { return (int) impl->levels.size(); }
double PrecisionLinearEq::getSampleRate() const noexcept { return impl->sampleRate; }
int PrecisionLinearEq::getKernelLength (int level) const noexcept { return impl->levels[(size_t) level]->kernelLength; }
int PrecisionLinearEq::getNumPartitions (int level) const noexcept { return impl->levels[(size_t) level]->matrix->getNumPartitions(); }
double PrecisionLinearEq::getLevelRate (int level) const noexcept { return impl->levels[(size_t) level]->rate; }
bool PrecisionLinearEq::isDesigning() const noexcept { return impl->designing; }
float PrecisionLinearEq::getReadout (int band) const noexcept { return impl->readouts[(size_t) band].load (std::memory_order_relaxed); }

bool PrecisionLinearEq::isGliding() const noexcept
{
    for (auto& b : impl->levels)
        if (b->matrix->isGliding())
            return true;
    return false;
}

// An estimate added up from buffer sizes, not a measurement.
size_t PrecisionLinearEq::getMemoryBytes() const noexcept
{
    const auto& m = *impl;
    size_t bytes = sizeof (Impl) + m.dry.size() * sizeof (Frame);
    for (auto& b : m.levels)
    {
        const size_t N = (size_t) b->transformSize, P = (size_t) b->matrix->getNumPartitions();
        bytes += sizeof (Branch) + b->alignment.size() * sizeof (Frame);
        bytes += (N + b->window.size() + 4 * (N / 2 + 1) + 4 * b->kernel[0].size()) * sizeof (float) + b->bins.size() * sizeof (RealFft::Bin);
        // The transform's scratch (its plans are the process's) and, twice, Fft's for buffers FFTW cannot take.
        bytes += (N / 2 + 1) * sizeof (RealFft::Bin) + N * sizeof (float) + 2 * 2 * (N + 2) * sizeof (float);
        // Per partition: two channels of input history, and three kernel sets of four paths.
        bytes += sizeof (PartitionedMatrix) + (2 * P + 12 * P) * PartitionedMatrix::numBins * sizeof (RealFft::Bin);
    }
    return bytes;
}

// Starts from the first level and drops an unfinished design; what was staged is simply
// overwritten. The gains are copied (null counts as zeros), but the sampler's context is kept by
// pointer and must live until designing ends. A null sampler starts nothing.
void PrecisionLinearEq::startDesign (lineardesign::Sampler sampler, void* context, const float* gains) noexcept
{
    auto& m = *impl;
    m.sampler = sampler;
    m.context = context;
    for (int b = 0; b < lineardesign::numBands; ++b)
        m.designGains[(size_t) b] = gains != nullptr ? gains[b] : 0.0f;
    m.level = m.bin = m.path = 0;
    m.partition = -1;
    m.designing = sampler != nullptr && ! m.levels.empty();
}

// Does one bounded piece of work per call: up to 512 bins, or one path's inverse transform, or up
// to eight partition transforms. A 16384-point level has 8193 bins and so takes 17 calls before
// its first kernel. Call it until isDesigning returns false.
void PrecisionLinearEq::designStep() noexcept
{
    auto& m = *impl;
    if (! m.designing)
        return;
    auto& b = *m.levels[(size_t) m.level];
    const int N = b.transformSize, half = N / 2;
    const int h = (b.kernelLength - 1) / 2;

    if (m.bin <= half)
    {
        const int end = std::min (m.bin + 512, half + 1);
        for (int k = m.bin; k < end; ++k)
        {
            const double f = (double) k * b.rate / N;
            // Y equals the A of the level above, whose rate is 2 x b.rate, so neighbouring weights
            // add up to 1 across each crossover. A level at 24000 Hz has weight 0 up to 2880 Hz,
            // rises to 1 at 4800, stays there to 5760 and is back at 0 from 9600.
            const double Y = m.level == 0 ? 1.0 : taper ((f / (2.0 * b.rate) - 0.12) / 0.08);
            const double A = b.last ? 0.0 : taper ((f / b.rate - 0.12) / 0.08);
            const double w = Y - A;
            float v[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
            // Outside the level's band the sampler is not called, but zeros are still stored, so
            // no value from an earlier design stays behind.
            if (w > 0.0)
            {
                float s[4] = { 1.0f, 0.0f, 0.0f, 1.0f };
                // Gets the input's sample rate, not the level's: each level realises its part of
                // the same full-rate response.
                m.sampler ((float) f, m.sampleRate, s, m.context);
                // The two direct paths lose 1 here because processFrames adds the delayed input
                // back.
                v[0] = lineardesign::guard ((s[0] - 1.0) * w);
                v[1] = lineardesign::guard (s[1] * w);
                v[2] = lineardesign::guard (s[2] * w);
                v[3] = lineardesign::guard ((s[3] - 1.0) * w);
            }
            for (int p = 0; p < 4; ++p)
                b.deviation[(size_t) p][(size_t) k] = v[p];
        }
        m.bin = end;
        return;
    }

    if (m.partition < 0)
    {
        const auto& dev = b.deviation[(size_t) m.path];
        for (int k = 0; k <= half; ++k)
            b.bins[(size_t) k] = { dev[(size_t) k], 0.0f };
        // Real bins without phase give a response centred on sample 0, with its left half wrapped
        // to the end of the buffer.
        b.fft->inverse (b.bins.data(), b.transform.data());
        auto& kern = b.kernel[(size_t) m.path];
        for (int i = 0; i < b.kernelLength; ++i)
        {
            const int j = std::abs (i - h);
            // Moves the centre to h and averages the two mirror samples, so rounding cannot make
            // the kernel asymmetric. With h = 2048 and N = 16384, i = 2046 takes samples 2 and
            // 16382; at the centre % N turns index N into 0.
            kern[(size_t) i] = (b.transform[(size_t) j] + b.transform[(size_t) ((N - j) % N)]) * 0.5f * b.window[(size_t) i];
        }
        m.partition = 0;
        return;
    }

    const int P = b.matrix->getNumPartitions();
    const auto& kern = b.kernel[(size_t) m.path];
    for (int step = 0; step < 8 && m.partition < P; ++step, ++m.partition)
    {
        // The upper 64 samples stay zero, as overlap-save with 128 points needs. A 4097-tap kernel
        // leaves a single tap for the part starting at 4096.
        m.partitionBuf.fill (0.0f);
        const int from = 64 * m.partition;
        const int count = std::min (64, b.kernelLength - from);
        std::copy (kern.begin() + from, kern.begin() + from + count, m.partitionBuf.begin());
        m.partitionFft.forward (m.partitionBuf.data(), b.matrix->staging (m.path, m.partition));
    }
    if (m.partition < P)
        return;
    m.partition = -1;
    if (++m.path < 4)
        return;
    m.bin = 0;
    m.path = 0;
    if (++m.level < (int) m.levels.size())
        return;
    // Swapped together after the last level is done: neighbouring levels share a crossover, so
    // targets from two designs would not add up to either response.
    for (auto& lv : m.levels)
        lv->matrix->swapStagingAndTarget();
    m.targetGains = m.designGains;
    m.level = 0;
    m.designing = false;
}

// A block of one through the same state as process, so both may be used in turn on one stream.
PrecisionLinearEq::Frame PrecisionLinearEq::processFrame (Frame x) noexcept
{
    if (impl->levels.empty())
        return x;
    Frame y = x;
    impl->processFrames (&y, 1);
    return y;
}

// Works in chunks of 64, the most that processFrames can hold. With one channel the right result
// is computed and dropped.
void PrecisionLinearEq::process (float* const* channels, int numChannels, int n) noexcept
{
    if (numChannels <= 0 || impl->levels.empty())
        return;
    float* L = channels[0];
    float* R = numChannels > 1 ? channels[1] : nullptr;
    std::array<Frame, maxBlock> frames;
    for (int from = 0; from < n; from += maxBlock)
    {
        const int count = std::min (maxBlock, n - from);
        for (int i = 0; i < count; ++i)
            frames[(size_t) i] = { L[from + i], R != nullptr ? R[from + i] : 0.0f };
        impl->processFrames (frames.data(), count);
        for (int i = 0; i < count; ++i)
        {
            L[from + i] = frames[(size_t) i].l;
            if (R != nullptr)
                R[from + i] = frames[(size_t) i].r;
        }
    }
}

// One-pole glide with a 30 ms time constant that does not depend on the chunk size: 480 samples at
// 48000 cover 1 - exp(-1/3), about 28 % of the distance, and two calls of 240 end in the same
// place. The readout is the negated gain.
void PrecisionLinearEq::advanceReadouts (int n) noexcept
{
    auto& m = *impl;
    const float k = (float) (1.0 - std::exp (-(double) n / (m.sampleRate * 0.03)));
    for (int b = 0; b < lineardesign::numBands; ++b)
    {
        m.currentGains[(size_t) b] += (m.targetGains[(size_t) b] - m.currentGains[(size_t) b]) * k;
        m.readouts[(size_t) b].store (-m.currentGains[(size_t) b], std::memory_order_relaxed);
    }
}
