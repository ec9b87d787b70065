#include "StereoResampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace stream_protocol {

namespace {

constexpr double kKaiserBeta = 7.2;
constexpr double kInverseI0OfBeta = 0.0049280181550008075; // 1 / I0(7.2)
constexpr int kHalf = StereoOpusResampler::kTaps / 2; // 24
constexpr std::size_t kCompactAt = 280; // drop history once t reaches this

double effectiveRate (double rate) noexcept
{
    if (! std::isfinite (rate) || rate < 8000.0 || rate > 384000.0)
        return 48000.0;
    return rate;
}

} // namespace

double StereoOpusResampler::besselI0 (double x) noexcept
{
    const double q = x * x / 4.0;
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k <= 24; ++k)
    {
        term *= q / (double (k) * double (k));
        sum += term;
        if (term < 1e-12 * sum)
            break;
    }
    return sum;
}

void StereoOpusResampler::ensureFilter (double rate)
{
    if (std::abs (rate - filterRate) < 0.5 && ! tapTable.empty())
        return;
    filterRate = rate;
    const double ratio = rate / kOutputRate;
    // Relative to half the input rate: the pass band ends at 0.45 of the input
    // rate, or below 24 kHz when decimating.
    const double c = ratio > 1.0 ? 2.0 * std::min (0.45, 0.475 / ratio) : 0.9;

    tapTable.assign (std::size_t (kPhases + 1) * kTaps, 0.0f);
    double row[kTaps];
    for (int i = 0; i <= kPhases; ++i)
    {
        const double f = double (i) / kPhases;
        double sum = 0.0;
        for (int j = 0; j < kTaps; ++j)
        {
            const double x = double (j - (kHalf - 1)) - f;
            const double r = 1.0 - (x / kHalf) * (x / kHalf);
            const double window = r > 0.0 ? besselI0 (kKaiserBeta * std::sqrt (r)) * kInverseI0OfBeta : 0.0;
            const double arg = std::numbers::pi * x * c;
            const double sinc = std::abs (x * c) < 1e-9 ? 1.0 : std::sin (arg) / arg;
            row[j] = window * sinc * c;
            sum += row[j];
        }
        // Unity gain at DC in every phase.
        const double scale = std::abs (sum) > 1e-12 ? 1.0 / sum : 1.0;
        for (int j = 0; j < kTaps; ++j)
            tapTable[std::size_t (i) * kTaps + std::size_t (j)] = float (row[j] * scale);
    }
}

void StereoOpusResampler::reset() noexcept
{
    readPosition = 0.0;
    inputFrames.clear();
    outputFrames.clear();
    outputConsumed = 0;
}

void StereoOpusResampler::dropConsumedOutput()
{
    const std::size_t n = std::min (outputConsumed, outputFrames.size());
    outputFrames.erase (outputFrames.begin(), outputFrames.begin() + std::ptrdiff_t (n));
    outputConsumed = 0;
}

void StereoOpusResampler::pushHostStereo (const float* in, int frames, double hostRate)
{
    if (frames <= 0 || in == nullptr)
        return;
    const double rate = effectiveRate (hostRate);

    if (std::abs (rate - kOutputRate) <= 0.5)
    {
        dropConsumedOutput();
        outputFrames.insert (outputFrames.end(), in, in + 2 * std::size_t (frames));
        return;
    }

    ensureFilter (rate);
    const std::size_t oldSize = inputFrames.size();
    inputFrames.resize (oldSize + 2 * std::size_t (frames));
    float* dst = inputFrames.data() + oldSize;
    for (std::size_t i = 0; i < 2 * std::size_t (frames); ++i)
        dst[i] = std::isfinite (in[i]) ? in[i] : 0.0f;
    dropConsumedOutput();

    const std::size_t available = inputFrames.size() / 2;
    const double step = rate / kOutputRate;
    // Room for every frame this push can make, so the loop does not reallocate.
    outputFrames.reserve (outputFrames.size() + 2 * (std::size_t (double (frames) / step) + 4));

    std::size_t t = 0;
    for (;;)
    {
        double pos = readPosition;
        if (pos < double (kHalf - 1)) // the left half of the filter needs 23 frames of history
        {
            pos = double (kHalf - 1);
            readPosition = pos;
        }
        t = std::size_t (pos);
        if (t + kHalf >= available)
            break;

        const double w = std::clamp ((pos - double (t)) * kPhases, 0.0, 63.999999999);
        const int p = int (w);
        const float frac = float (w - p);
        const float* a = tapTable.data() + std::size_t (p) * kTaps;
        const float* b = a + kTaps;
        const float* x = inputFrames.data() + 2 * (t - (kHalf - 1));

        // Independent lanes so the compiler can vectorise without reassociating.
        float accL[8] = {}, accR[8] = {};
        for (int j = 0; j < kTaps; j += 8)
            for (int k = 0; k < 8; ++k)
            {
                const float tap = a[j + k] + (b[j + k] - a[j + k]) * frac;
                accL[k] += tap * x[2 * (j + k)];
                accR[k] += tap * x[2 * (j + k) + 1];
            }
        float left = 0.0f, right = 0.0f;
        for (int k = 0; k < 8; ++k)
        {
            left += accL[k];
            right += accR[k];
        }
        outputFrames.push_back (left);
        outputFrames.push_back (right);
        readPosition += step;
    }

    if (t >= kCompactAt)
    {
        const std::size_t drop = t - (kHalf - 1);
        inputFrames.erase (inputFrames.begin(), inputFrames.begin() + std::ptrdiff_t (2 * drop));
        readPosition -= double (drop);
    }
}

} // namespace stream_protocol
