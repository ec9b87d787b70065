// Before/after/peak spectra for the editor, computed on a thread of its own from a
// lock-free sample FIFO that the audio thread fills.
#pragma once

#include "Fft.h"
#include "ZeroPageStore.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>

class SpectrumAnalyser : public juce::Thread
{
public:
    static constexpr int fifoSize = 65536;
    static constexpr int ringSize = 16384;
    static constexpr int numPoints = 500;

    SpectrumAnalyser();
    ~SpectrumAnalyser() override;

    // Thread stopped, buffers cleared, thread started again (the engine's prepare).
    void prepare (double sampleRate);

    // Audio thread: as many samples as fit; the rest is dropped. rightBefore/rightAfter may equal the left ones.
    void push (const float* beforeL, const float* beforeR, const float* afterL, const float* afterR, int n) noexcept;

    void requestReset() noexcept { resetRequested.store (true); }
    void setResolution (int index) noexcept { resolution.store (juce::jlimit (0, 3, index)); }
    int getResolution() const noexcept { return resolution.load(); }
    int getHopSize() const noexcept { return hopSize; }

    float getBefore (int i) const noexcept { return published[0][(size_t) i].load (std::memory_order_relaxed); }
    float getAfter (int i) const noexcept { return published[1][(size_t) i].load (std::memory_order_relaxed); }
    float getPeak (int i) const noexcept { return published[2][(size_t) i].load (std::memory_order_relaxed); }
    juce::uint64 getPublicationCount() const noexcept { return counter.load(); }
    static float pointFrequency (int i) noexcept;

    void run() override;
    // One step of the thread: moves every sample the FIFO holds into the rings, analysing at
    // each hop; returns how many were read. The thread calls it; a test may, with it stopped.
    int consume() noexcept;
    void analyse();

private:
    void resetDisplay();
    void publishAll();
    // The value of a point from a power spectrum P (bins 0 .. M/2) of a transform of M points.
    // 24 bytes: the 1,000 of them are read from memory gone cold at every analysis.
    struct PointBins
    {
        double frac = 0.0; // between bins j and jNext
        int j = -1, jNext = 0, lo = 0, hi = -1; // j < 0: at or above half the transform, value 0; [lo, hi]: the strongest-bin search (empty: none)
    };
    static PointBins pointBins (int M, double h) noexcept;
    static float bandValue (const float* P, const PointBins& b) noexcept;
    // |X(b)|^2 of a transform's bins 0 .. M/2 (the left plane of a pair); then, from the right
    // plane's bins, the pair's power 2 (|L|^2 + |R|^2) / M^2 in place, summed in that order.
    static void leftPower (const Fft::Complex* l, int M, float* P) noexcept;
    static void addRightPower (const Fft::Complex* r, int M, float* P) noexcept;
    void preparePoints (int N);
    // Rise and fall towards the new levels, and for the after spectrum its peak and hold.
    void follow (std::array<float, numPoints>& stored, bool withPeak, float riseCoef, float fallCoef, float dt) noexcept;

    std::unique_ptr<float[]> fifo[4];
    std::atomic<int> readPos { 0 }, writePos { 0 };
    std::unique_ptr<float[]> rings[4];
    int ringWrite = 0, hopCounter = 0;
    int hopSize = 800;
    double sampleRate = 48000.0;
    std::atomic<int> resolution { 2 };
    int lastResolution = 2;
    // The transforms and windows are read-only and the same for every instance: the process
    // holds them once (only the analysis threads run them).
    const Fft* ffts[4] {};
    const float* windows[4] {};
    const Fft* shortFft = nullptr;
    const float* shortWindow = nullptr;
    // The planes are transformed one after another through one long and one short pair of
    // buffers (windowed samples in, bins out), each pair's power summed while its bins are
    // fresh: the analysis touches a quarter of the memory four buffers would. Zero pages: the
    // long ones are written only as far as the resolution in use reaches; page-aligned, so
    // the transforms take them where they lie.
    tovel_memory::ZeroPageStore transformStore;
    float* longIn = nullptr;
    Fft::Complex* longOut = nullptr;
    float* shortIn = nullptr;
    Fft::Complex* shortOut = nullptr;
    alignas (16) std::array<float, numPoints> before {}, after {}, peak {}, holdTime {};
    alignas (16) std::array<float, numPoints> levels {}; // one spectrum's new values in dB
    // Per point, made once per resolution and rate: blend weight and the bins each value reads.
    int pointsFor = -1;
    std::array<float, numPoints> blend {};
    std::array<PointBins, numPoints> longBins {}, shortBins {};
    std::unique_ptr<float[]> powerLong, powerShort; // bins 0 .. N/2 of one pair
    std::array<std::array<std::atomic<float>, numPoints>, 3> published;
    std::atomic<juce::uint64> counter { 0 };
    std::atomic<bool> resetRequested { false };
    double lastDataMs = 0.0, lastDecayMs = 0.0;
};
