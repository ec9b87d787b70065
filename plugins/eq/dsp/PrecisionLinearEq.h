// Linear qualities 1 and 2: octave levels, each at half the rate of the one above (half-band
// decimation and interpolation), each realising its band of the response's deviation from
// unity as a linear-phase kernel in a partitioned 2x2 matrix convolver. The input, delayed
// by exactly the latency, is added to their sum: with no active band the output is the
// delayed input bit for bit.
#pragma once

#include "LinearDesign.h"
#include "PartitionedMatrix.h"
#include "RealFft.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

class PrecisionLinearEq
{
public:
    struct Frame
    {
        float l = 0.0f, r = 0.0f;
    };

    PrecisionLinearEq();
    ~PrecisionLinearEq();

    void prepare (double sampleRate, int quality);
    void reset() noexcept;

    int getLatency() const noexcept;
    int getNumLevels() const noexcept;
    int getKernelLength (int level) const noexcept;
    int getNumPartitions (int level) const noexcept;
    double getLevelRate (int level) const noexcept;
    double getSampleRate() const noexcept;
    size_t getMemoryBytes() const noexcept;

    void startDesign (lineardesign::Sampler sampler, void* context, const float* gains) noexcept;
    void designStep() noexcept;
    bool isDesigning() const noexcept;
    bool isGliding() const noexcept;

    Frame processFrame (Frame x) noexcept;
    // n samples of one or two channels, in place (a mono block runs as left with a silent right).
    void process (float* const* channels, int numChannels, int n) noexcept;
    // The per-band readout glide after each processed chunk.
    void advanceReadouts (int n) noexcept;
    float getReadout (int band) const noexcept;

    static int halvings (double rate, double limit) noexcept;
    static int latencyFor (double rate, int quality) noexcept;
    static const std::array<float, 95>& antiAlias() noexcept;

private:
    struct Branch;
    struct Impl;
    std::unique_ptr<Impl> impl;
};
