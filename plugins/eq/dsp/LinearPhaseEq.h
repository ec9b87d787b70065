// Linear quality 0: a stereo 2x2 matrix of 8193-tap linear-phase kernels convolved in
// 1024-sample blocks with 16384-point transforms. Latency 5120 at every rate (one block
// of buffering plus the kernels' 4096-sample centre). Everything is allocated when built.
#pragma once

#include "LinearDesign.h"
#include "RealFft.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <vector>

class LinearPhaseEq
{
public:
    using Bin = RealFft::Bin;
    static constexpr int taps = 8193, fftOrder = 14, fftSize = 1 << fftOrder, numBins = fftSize / 2 + 1;
    static constexpr int block = 1024, centre = 4096, latency = block + centre;
    static constexpr int maxChunk = 64;

    explicit LinearPhaseEq (const juce::dsp::ProcessSpec& spec);

    void reset() noexcept;

    void startDesign (lineardesign::Sampler sampler, void* context, double rate, const float* gains) noexcept;
    void designStep() noexcept;
    bool isDesigning() const noexcept { return designing; }
    int getPendingCount() const noexcept { return pendingCount; }

    // n <= 64 samples of up to two channels, in place.
    void process (float* const* channels, int numChannels, int n) noexcept;

    float getReadout (int band) const noexcept { return readouts[(size_t) band].load (std::memory_order_relaxed); }
    bool isConverged() const noexcept { return converged[0] && converged[1] && converged[2] && converged[3]; }

private:
    void buildKernel (int path) noexcept;
    void finishDesign() noexcept;
    void runBlock() noexcept;
    Bin* set (std::vector<Bin>& s, int path) noexcept { return s.data() + (size_t) path * numBins; }

    int engineChannels = 2;
    double preparedRate = 44100.0;
    std::array<std::vector<float>, 2> historyBuf;
    int pendingCount = 0;

    int ringCapacity = 0, ringMask = 0;
    std::array<std::vector<float>, 2> ring;
    std::array<int, 2> ringCount {}, readPos {}, writePos {};

    RealFft fft { fftOrder };
    std::vector<float> designTime, window;
    std::array<std::vector<Bin>, 2> inputSpectrum, accumulator;
    std::vector<Bin> active, pending, staging;
    std::array<std::vector<float>, 4> response;
    std::array<std::vector<float>, 2> oldOut, newOut;

    lineardesign::Sampler sampler = nullptr;
    void* samplerContext = nullptr;
    double designRate = 44100.0;
    int nextBin = 0, nextPath = 0;
    bool designing = false;

    std::array<float, lineardesign::numBands> designGains {}, pendingGains {}, currentGains {};
    std::array<std::atomic<float>, lineardesign::numBands> readouts {};
    std::vector<float> gainRing; // numBands floats per output-ring slot

    bool kernelReady = false;
    std::array<bool, 4> pendingValid {}, activeValid {}, converged {};
};
