#include "PrecisionLinearEq.h"

#include <cmath>

namespace {
constexpr int filterTaps = 95, filterHalf = 47;
constexpr double splitRates[3] = { 3000.0, 750.0, 375.0 };
constexpr int baseLatency[3] = { 670, 4254, 4254 };

float taper (double t) noexcept
{
    if (t < 0.0)
        return 1.0f;
    return (float) (0.5 + 0.5 * std::cos (juce::MathConstants<double>::pi * std::min (1.0, t)));
}

// A 95-frame ring stored twice over, so the newest 95 frames are always contiguous.
struct FilterHistory
{
    std::array<PrecisionLinearEq::Frame, 2 * filterTaps> frames {};
    int pos = 0;

    void write (PrecisionLinearEq::Frame x) noexcept { frames[(size_t) pos] = frames[(size_t) (pos + filterTaps)] = x; }
    void advance() noexcept { pos = pos + 1 == filterTaps ? 0 : pos + 1; }

    // The filter over the newest 95 frames, oldest first, taking every `step`-th from `first`:
    // the frames left out are known zeros, whose products add nothing.
    PrecisionLinearEq::Frame sum (const std::array<float, filterTaps>& taps, int first, int step) const noexcept
    {
        // Newest at pos + 95 - 0 ... oldest at pos + 1: the taps are symmetric, so order is free.
        const auto* f = frames.data() + pos + 1;
        float l = 0.0f, r = 0.0f;
        for (int i = first; i < filterTaps; i += step)
        {
            l += taps[(size_t) i] * f[i].l;
            r += taps[(size_t) i] * f[i].r;
        }
        return { l, r };
    }
    void clear() noexcept
    {
        frames.fill ({});
        pos = 0;
    }
};
} // namespace

struct PrecisionLinearEq::Branch
{
    double rate = 48000.0;
    int factor = 1, kernelLength = 0, transformSize = 0;
    bool last = false;
    std::unique_ptr<RealFft> fft;
    std::vector<float> transform, window;
    std::vector<RealFft::Bin> bins;
    std::array<std::vector<float>, 4> deviation, kernel;
    std::unique_ptr<PartitionedMatrix> matrix;
    std::vector<Frame> alignment;
    size_t alignmentPos = 0;
    FilterHistory decimation, interpolation;
    int phase = 0;
};

struct PrecisionLinearEq::Impl
{
    double sampleRate = 48000.0;
    int quality = 1, latency = 0;
    std::vector<std::unique_ptr<Branch>> levels;
    std::vector<Frame> dry;
    size_t dryPos = 0;

    lineardesign::Sampler sampler = nullptr;
    void* context = nullptr;
    int level = 0, bin = 0, path = 0, partition = -1;
    bool designing = false;

    std::array<float, lineardesign::numBands> designGains {}, currentGains {}, targetGains {};
    std::array<std::atomic<float>, lineardesign::numBands> readouts {};
    RealFft partitionFft { 7 };
    std::array<float, 128> partitionBuf {};

    Frame processLevel (size_t d, Frame x) noexcept
    {
        auto& b = *levels[d];
        Frame in = x;
        if (! b.alignment.empty())
        {
            in = b.alignment[b.alignmentPos];
            b.alignment[b.alignmentPos] = x;
            if (++b.alignmentPos == b.alignment.size())
                b.alignmentPos = 0;
        }
        Frame y;
        b.matrix->process (in.l, in.r, y.l, y.r);
        if (b.last)
            return y;
        const auto& taps = antiAlias();
        // Decimation by two: the anti-alias filter's output is taken on even phases only.
        b.decimation.write (x);
        Frame g;
        const bool even = b.phase == 0;
        if (even)
        {
            const Frame e = b.decimation.sum (taps, 0, 1);
            const Frame low = processLevel (d + 1, e);
            g = { 2.0f * low.l, 2.0f * low.r };
        }
        b.decimation.advance();
        b.phase ^= 1;
        // Zero-stuffed: every other frame of the interpolation history is zero, the newest
        // one on odd phases.
        b.interpolation.write (g);
        const Frame o = b.interpolation.sum (taps, even ? 0 : 1, 2);
        b.interpolation.advance();
        return { y.l + o.l, y.r + o.r };
    }
};

PrecisionLinearEq::PrecisionLinearEq() : impl (std::make_unique<Impl>()) {}
PrecisionLinearEq::~PrecisionLinearEq() = default;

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

int PrecisionLinearEq::latencyFor (double rate, int quality) noexcept
{
    const int q = std::clamp (quality, 0, 2);
    return baseLatency[q] * (1 << halvings (rate, splitRates[q])) - 94;
}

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

void PrecisionLinearEq::prepare (double sampleRate, int quality)
{
    auto next = std::make_unique<Impl>();
    auto& m = *next;
    m.sampleRate = sampleRate > 0.0 ? sampleRate : 48000.0;
    m.quality = std::clamp (quality, 0, 2);
    const int c = halvings (m.sampleRate, splitRates[m.quality]);
    m.latency = latencyFor (m.sampleRate, m.quality);
    (void) antiAlias();
    for (int d = 0; d <= c; ++d)
    {
        auto b = std::make_unique<Branch>();
        b->rate = m.sampleRate / (double) (1 << d);
        b->factor = 1 << d;
        b->last = d == c;
        b->kernelLength = m.quality == 0 ? 1025 : (b->last ? 8193 : 4097);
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
            b->window[(size_t) i] = x <= 0.8 ? 1.0f : (float) (0.5 + 0.5 * std::cos ((x - 0.8) * juce::MathConstants<double>::pi / 0.2));
        }
        b->matrix = std::make_unique<PartitionedMatrix> (b->kernelLength, b->rate);
        const int L = (m.latency + 94 - 94 * (1 << d)) / (1 << d) - h;
        if (L >= 65)
            b->alignment.assign ((size_t) (L - 64), Frame {});
        m.levels.push_back (std::move (b));
    }
    m.dry.assign ((size_t) std::max (m.latency, 0), Frame {});
    impl = std::move (next);
}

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
        b->decimation.clear();
        b->interpolation.clear();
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
        bytes += sizeof (PartitionedMatrix) + (2 * P + 12 * P) * PartitionedMatrix::numBins * sizeof (RealFft::Bin);
    }
    return bytes;
}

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
            const double Y = m.level == 0 ? 1.0 : taper ((f / (2.0 * b.rate) - 0.12) / 0.08);
            const double A = b.last ? 0.0 : taper ((f / b.rate - 0.12) / 0.08);
            const double w = Y - A;
            float v[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
            if (w > 0.0)
            {
                float s[4] = { 1.0f, 0.0f, 0.0f, 1.0f };
                m.sampler ((float) f, m.sampleRate, s, m.context);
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
        b.fft->inverse (b.bins.data(), b.transform.data());
        auto& kern = b.kernel[(size_t) m.path];
        for (int i = 0; i < b.kernelLength; ++i)
        {
            const int j = std::abs (i - h);
            kern[(size_t) i] = (b.transform[(size_t) j] + b.transform[(size_t) ((N - j) % N)]) * 0.5f * b.window[(size_t) i];
        }
        m.partition = 0;
        return;
    }

    const int P = b.matrix->getNumPartitions();
    const auto& kern = b.kernel[(size_t) m.path];
    for (int step = 0; step < 8 && m.partition < P; ++step, ++m.partition)
    {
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
    for (auto& lv : m.levels)
        lv->matrix->swapStagingAndTarget();
    m.targetGains = m.designGains;
    m.level = 0;
    m.designing = false;
}

PrecisionLinearEq::Frame PrecisionLinearEq::processFrame (Frame x) noexcept
{
    auto& m = *impl;
    const Frame y = m.processLevel (0, x);
    Frame d = x;
    if (! m.dry.empty())
    {
        d = m.dry[m.dryPos];
        m.dry[m.dryPos] = x;
        if (++m.dryPos == m.dry.size())
            m.dryPos = 0;
    }
    return { y.l + d.l, y.r + d.r };
}

void PrecisionLinearEq::process (float* const* channels, int numChannels, int n) noexcept
{
    if (numChannels <= 0 || impl->levels.empty())
        return;
    float* L = channels[0];
    float* R = numChannels > 1 ? channels[1] : nullptr;
    for (int i = 0; i < n; ++i)
    {
        const Frame y = processFrame ({ L[i], R != nullptr ? R[i] : 0.0f });
        L[i] = y.l;
        if (R != nullptr)
            R[i] = y.r;
    }
}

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
