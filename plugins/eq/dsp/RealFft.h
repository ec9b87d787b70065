// Real transforms over juce::dsp::FFT's complex engine with our own scratch, so no
// transform size ever reaches the framework's heap fallback on the audio thread.
#pragma once

#include "ZeroPageStore.h"

#include <juce_dsp/juce_dsp.h>

#include <complex>
#include <vector>

class RealFft
{
public:
    using Bin = std::complex<float>;

    explicit RealFft (int order) : fft (order), n (1 << order)
    {
        // Scratch only: large ones stay unwritten zero pages until the first transform.
        storeA.allocate (2 * (size_t) n);
        storeB.allocate (2 * (size_t) n);
        a = reinterpret_cast<Bin*> (storeA.data());
        b = reinterpret_cast<Bin*> (storeB.data());
    }

    int size() const noexcept { return n; }

    // n real samples in, bins 0 .. n/2 out.
    void forward (const float* in, Bin* out) noexcept
    {
        for (int i = 0; i < n; ++i)
            a[i] = { in[i], 0.0f };
        fft.perform (a, b, false);
        std::copy (b, b + n / 2 + 1, out);
    }

    // Two real signals in one complex transform: bins 0 .. n/2 of each.
    void forwardPair (const float* x0, const float* x1, Bin* out0, Bin* out1) noexcept
    {
        for (int i = 0; i < n; ++i)
            a[i] = { x0[i], x1[i] };
        fft.perform (a, b, false);
        for (int k = 0; k <= n / 2; ++k)
        {
            const Bin z = b[k], zc = std::conj (b[(n - k) & (n - 1)]);
            out0[k] = (z + zc) * 0.5f;
            out1[k] = (z - zc) * Bin (0.0f, -0.5f);
        }
    }

    // Bins 0 .. n/2 of a real signal in, n samples out, normalised.
    void inverse (const Bin* in, float* out) noexcept
    {
        fillHermitian (in, nullptr);
        fft.perform (a, b, true);
        for (int i = 0; i < n; ++i)
            out[i] = b[i].real();
    }

    // Two real results from one complex inverse transform. Outputs start at `from`, count `count`.
    void inversePair (const Bin* in0, const Bin* in1, float* out0, float* out1, int from, int count) noexcept
    {
        fillHermitian (in0, in1);
        fft.perform (a, b, true);
        for (int i = 0; i < count; ++i)
        {
            out0[i] = b[from + i].real();
            out1[i] = b[from + i].imag();
        }
    }

private:
    void fillHermitian (const Bin* x0, const Bin* x1) noexcept
    {
        const Bin j (0.0f, 1.0f);
        for (int k = 0; k <= n / 2; ++k)
            a[k] = x1 != nullptr ? x0[k] + j * x1[k] : x0[k];
        for (int k = 1; k < n / 2; ++k)
            a[n - k] = x1 != nullptr ? std::conj (x0[k]) + j * std::conj (x1[k]) : std::conj (x0[k]);
    }

    juce::dsp::FFT fft;
    int n;
    tovel_memory::ZeroPageStore storeA, storeB;
    Bin* a = nullptr;
    Bin* b = nullptr;
};
