// Linear quality 0: a stereo 2x2 matrix of 8193-tap linear-phase kernels convolved in
// 1024-sample blocks with 16384-point transforms. Latency 5120 at every rate (one block
// of buffering plus the kernels' 4096-sample centre). Everything is allocated when built,
// as untouched zero pages: an engine that never runs (zero-latency mode) costs only its
// transform's plan, and its identity kernels are copied in from a table the process holds
// once, the first time it is used.
#pragma once

#include "LinearDesign.h"
#include "RealFft.h"
#include "ZeroPageStore.h"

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
    // A run of the engine's storage: the interface of the vectors it replaces.
    template <typename T>
    struct Run
    {
        T* p = nullptr;
        std::size_t n = 0;
        T* data() const noexcept { return p; }
        T* begin() const noexcept { return p; }
        T* end() const noexcept { return p + n; }
        T& operator[] (std::size_t i) const noexcept { return p[i]; }
    };

    void buildKernel (int path) noexcept;
    void finishDesign() noexcept;
    void runBlock() noexcept;
    void placeIdentityKernels() noexcept;
    static Bin* set (const Run<Bin>& s, int path) noexcept { return s.data() + (size_t) path * numBins; }

    tovel_memory::ZeroPageStore storage; // every run below
    bool identityPlaced = false; // the identity kernels are in staging, pending and active
    bool played = false; // history and rings were written since the last reset

    int engineChannels = 2;
    double preparedRate = 44100.0;
    std::array<Run<float>, 2> historyBuf;
    int pendingCount = 0;

    int ringCapacity = 0, ringMask = 0;
    std::array<Run<float>, 2> ring;
    std::array<int, 2> ringCount {}, readPos {}, writePos {};

    RealFft fft { fftOrder };
    Run<float> designTime;
    const float* window = nullptr; // the process's one Kaiser window
    std::array<Run<Bin>, 2> inputSpectrum, accumulator;
    Run<Bin> active, pending, staging;
    std::array<Run<float>, 4> response;
    std::array<Run<float>, 2> oldOut, newOut;

    lineardesign::Sampler sampler = nullptr;
    void* samplerContext = nullptr;
    double designRate = 44100.0;
    int nextBin = 0, nextPath = 0;
    bool designing = false;

    std::array<float, lineardesign::numBands> designGains {}, pendingGains {}, currentGains {};
    std::array<std::atomic<float>, lineardesign::numBands> readouts {};
    Run<float> gainRing; // numBands floats per output-ring slot

    bool kernelReady = false;
    std::array<bool, 4> pendingValid {}, activeValid {}, converged {};
};
