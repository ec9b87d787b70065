// Real transforms through FFTW, in the form the framework's FFT offers them. Plans are made
// once per process with FFTW_MEASURE (from the wisdom built in, so it is quick) when a
// transform of a size is first constructed, never when one runs: construct off the audio
// thread, then run from any thread.
#pragma once

#include <complex>
#include <cstddef>

class Fft
{
public:
    using Complex = std::complex<float>;

    // 2^order points. Plans (or takes the plans already made) under the process's planner lock;
    // `inPlace` adds the plan that transforms a buffer where it lies (the framework's form).
    explicit Fft (int order, bool inPlace = false);
    ~Fft();
    Fft (const Fft&) = delete;
    Fft& operator= (const Fft&) = delete;

    int getSize() const noexcept { return size; }

    // As the framework's: `inout` holds 2 x size floats; size real samples in, bins out
    // interleaved (re, im): 0 .. size/2, or all of them mirrored when asked for.
    void performRealOnlyForwardTransform (float* inout, bool onlyCalculateNonNegativeFrequencies = false) const noexcept;
    // Bins 0 .. size/2 in, size real samples out, normalised (divided by size).
    void performRealOnlyInverseTransform (float* inout) const noexcept;

    // Out of place: size reals to bins 0 .. size/2 (unnormalised).
    void forward (const float* in, Complex* out) const noexcept;
    // Bins 0 .. size/2 to size reals, unnormalised; `in` is overwritten.
    void inverseDestroyingInput (Complex* in, float* out) const noexcept;

    // Whether a buffer can go to FFTW as it is (else it is copied through aligned scratch).
    static bool isAligned (const void* p) noexcept;
    // Aligned storage in FFTW's own allocator, for buffers that transforms run on. Its contents
    // are undefined; a large run stays unwritten (not resident) until used.
    static float* allocate (std::size_t floats);
    static void release (float* p) noexcept;
    // Plans made so far in this process (for the tests).
    static int planCount() noexcept;

private:
    int size;
    void* forwardPlan = nullptr; // r2c, out of place
    void* forwardInPlace = nullptr; // r2c, in place, when asked for
    void* inversePlan = nullptr; // c2r, out of place
    float* scratchIn = nullptr; // 2 x (size + 2) floats: for buffers FFTW's plans cannot take
    float* scratchOut = nullptr;
};
