// Real transforms for the linear engines, through FFTW (Fft) with aligned scratch of our
// own, so nothing allocates or plans once the transform exists.
#pragma once

#include "Fft.h"

#include <algorithm>
#include <complex>

class RealFft
{
public:
    using Bin = std::complex<float>;

    explicit RealFft (int order) : fft (order), n (1 << order)
    {
        bins = reinterpret_cast<Bin*> (Fft::allocate (2 * ((size_t) n / 2 + 1)));
        time = Fft::allocate ((size_t) n);
    }
    ~RealFft()
    {
        Fft::release (reinterpret_cast<float*> (bins));
        Fft::release (time);
    }
    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    int size() const noexcept { return n; }

    // n real samples in, bins 0 .. n/2 out.
    void forward (const float* in, Bin* out) noexcept { fft.forward (in, out); }

    // Two real signals: bins 0 .. n/2 of each.
    void forwardPair (const float* x0, const float* x1, Bin* out0, Bin* out1) noexcept
    {
        fft.forward (x0, out0);
        fft.forward (x1, out1);
    }

    // Bins 0 .. n/2 of a real signal in, n samples out, normalised.
    void inverse (const Bin* in, float* out) noexcept { inverseRange (in, out, 0, n); }

    // Samples from .. from + count of the normalised inverse.
    void inverseRange (const Bin* in, float* out, int from, int count) noexcept
    {
        std::copy (in, in + n / 2 + 1, bins);
        fft.inverseDestroyingInput (bins, time);
        const float scale = 1.0f / (float) n;
        for (int i = 0; i < count; ++i)
            out[i] = time[from + i] * scale;
    }

    // Two real results. Outputs start at `from`, count `count`; the inputs are overwritten.
    void inversePair (Bin* in0, Bin* in1, float* out0, float* out1, int from, int count) noexcept
    {
        const float scale = 1.0f / (float) n;
        for (int c = 0; c < 2; ++c)
        {
            fft.inverseDestroyingInput (c == 0 ? in0 : in1, time);
            float* out = c == 0 ? out0 : out1;
            for (int i = 0; i < count; ++i)
                out[i] = time[from + i] * scale;
        }
    }

private:
    Fft fft;
    int n;
    Bin* bins = nullptr; // n/2 + 1, aligned: the inverse's input, which FFTW overwrites
    float* time = nullptr; // n, aligned
};
