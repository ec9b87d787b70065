/*
 * Runs power-of-two real FFTs in single precision through FFTW. Plans live in a process-wide cache
 * keyed by length and kind, so objects of the same size share them, while each object owns two
 * scratch buffers. Constructing an object may plan, which takes a lock and can be slow; the
 * transforms only execute finished plans and take no lock. Plans accept only aligned pointers, so
 * data at other addresses goes through the scratch buffers. Because the const transforms write to
 * that scratch, one object must not run on two threads at once.
 */
#include "Fft.h"

#include <fftw3.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <utility>

// Built in: FFTW's wisdom for every transform the equaliser makes (tools/FftWisdom.cpp).
extern const char* const tovelEqFftWisdom;

namespace {
// Part of the cache key: FFTW ties a plan to its layout, so a plan made in place can't run out of
// place, nor the reverse.
enum Kind
{
    r2c,
    r2cInPlace,
    c2r
};

// FFTW's planner is not thread-safe: every plan is made here, under one lock, once per
// process. The plans are kept until the process (or the plug-in) goes.
struct Planner
{
    std::mutex lock;
    std::map<std::pair<int, int>, fftwf_plan> plans;
    bool started = false;

    ~Planner()
    {
        const std::lock_guard<std::mutex> g (lock);
        for (auto& p : plans)
            fftwf_destroy_plan (p.second);
    }

    fftwf_plan get (int n, Kind kind)
    {
        const std::lock_guard<std::mutex> g (lock);
        if (! started)
        {
            // The wisdom has to be loaded before the first plan is made, because FFTW consults it
            // while planning.
            started = true;
            // Other FFTW users in the host process plan under FFTW's own lock too.
            fftwf_make_planner_thread_safe();
            if (tovelEqFftWisdom != nullptr && tovelEqFftWisdom[0] != '\0')
                fftwf_import_wisdom_from_string (tovelEqFftWisdom);
        }
        // A new key starts as a null slot, which is how a missing plan is recognised. Both failure
        // paths erase it again, so a later call retries and count() doesn't include it.
        auto& slot = plans[{ n, (int) kind }];
        if (slot != nullptr)
            return slot;
        // Planned on aligned buffers of FFTW's own; FFTW_MEASURE overwrites them.
        const std::size_t floats = 2 * ((std::size_t) n / 2 + 1);
        // Either buffer may have to hold the spectrum, so both get n / 2 + 1 complex bins: n =
        // 1024 gives 513 bins, or 1026 floats.
        auto* a = static_cast<float*> (fftwf_malloc (sizeof (float) * floats));
        auto* b = static_cast<float*> (fftwf_malloc (sizeof (float) * floats));
        if (a == nullptr || b == nullptr)
        {
            fftwf_free (a);
            fftwf_free (b);
            plans.erase ({ n, (int) kind });
            throw std::bad_alloc();
        }
        switch (kind)
        {
            case r2c: slot = fftwf_plan_dft_r2c_1d (n, a, reinterpret_cast<fftwf_complex*> (b), FFTW_MEASURE); break;
            case r2cInPlace: slot = fftwf_plan_dft_r2c_1d (n, a, reinterpret_cast<fftwf_complex*> (a), FFTW_MEASURE); break;
            case c2r: slot = fftwf_plan_dft_c2r_1d (n, reinterpret_cast<fftwf_complex*> (a), b, FFTW_MEASURE); break;
        }
        fftwf_free (a);
        fftwf_free (b);
        if (slot == nullptr)
        {
            plans.erase ({ n, (int) kind });
            throw std::bad_alloc();
        }
        return slot;
    }

    int count()
    {
        const std::lock_guard<std::mutex> g (lock);
        return (int) plans.size();
    }
};

Planner& planner()
{
    static Planner p;
    return p;
}

fftwf_plan plan (void* p) noexcept { return static_cast<fftwf_plan> (p); }
fftwf_complex* bins (void* p) noexcept { return reinterpret_cast<fftwf_complex*> (p); }
} // namespace

// The length is 2 to the power of order, so order 10 gives 1024 samples.
Fft::Fft (int order, bool inPlace) : size (1 << order)
{
    auto& p = planner();
    forwardPlan = p.get (size, r2c);
    if (inPlace)
        forwardInPlace = p.get (size, r2cInPlace);
    inversePlan = p.get (size, c2r);
    scratchIn = allocate (2 * ((std::size_t) size + 2));
    scratchOut = allocate (2 * ((std::size_t) size + 2));
}

// Frees the scratch only; the plans belong to the cache and other objects may be using them.
Fft::~Fft()
{
    release (scratchIn);
    release (scratchOut);
}

bool Fft::isAligned (const void* p) noexcept
{
    // FFTW's alignment classes: fftwf_malloc's storage is class 0, and plans made on it take only class 0.
    return fftwf_alignment_of (static_cast<float*> (const_cast<void*> (p))) == 0;
}

float* Fft::allocate (std::size_t floats)
{
    // Asks for at least one float, so that a request for zero isn't mistaken for a failed
    // allocation.
    auto* p = static_cast<float*> (fftwf_malloc (sizeof (float) * std::max<std::size_t> (floats, 1)));
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void Fft::release (float* p) noexcept
{
    fftwf_free (p);
}

int Fft::planCount() noexcept
{
    return planner().count();
}

void Fft::forward (const float* in, Complex* out) const noexcept
{
    auto* src = const_cast<float*> (in); // r2c out of place leaves its input alone
    if (! isAligned (src))
    {
        std::copy (in, in + size, scratchIn);
        src = scratchIn;
    }
    if (isAligned (out))
    {
        fftwf_execute_dft_r2c (plan (forwardPlan), src, bins (out));
        return;
    }
    fftwf_execute_dft_r2c (plan (forwardPlan), src, bins (scratchOut));
    const auto* b = reinterpret_cast<const Complex*> (scratchOut);
    std::copy (b, b + size / 2 + 1, out);
}

// Unscaled: forward() followed by this multiplies the signal by size. FFTW's c2r overwrites its
// input, so an aligned spectrum is lost.
void Fft::inverseDestroyingInput (Complex* in, float* out) const noexcept
{
    auto* src = in;
    if (! isAligned (src))
    {
        std::copy (in, in + size / 2 + 1, reinterpret_cast<Complex*> (scratchIn));
        src = reinterpret_cast<Complex*> (scratchIn);
    }
    if (isAligned (out))
    {
        fftwf_execute_dft_c2r (plan (inversePlan), bins (src), out);
        return;
    }
    fftwf_execute_dft_c2r (plan (inversePlan), bins (src), scratchOut);
    std::copy (scratchOut, scratchOut + size, out);
}

void Fft::performRealOnlyForwardTransform (float* inout, bool onlyCalculateNonNegativeFrequencies) const noexcept
{
    if (forwardInPlace != nullptr && isAligned (inout))
    {
        fftwf_execute_dft_r2c (plan (forwardInPlace), inout, bins (inout));
    }
    else
    {
        std::copy (inout, inout + size, scratchIn);
        fftwf_execute_dft_r2c (plan (forwardPlan), scratchIn, bins (scratchOut));
        std::copy (scratchOut, scratchOut + size + 2, inout);
    }
    // Fills the upper bins with conjugates of the lower ones, which needs room for 2 * size
    // floats. With size 8, bin 5 mirrors bin 3 and bin 7 mirrors bin 1.
    if (! onlyCalculateNonNegativeFrequencies)
        for (int k = size / 2 + 1; k < size; ++k)
        {
            inout[2 * k] = inout[2 * (size - k)];
            inout[2 * k + 1] = -inout[2 * (size - k) + 1];
        }
}

void Fft::performRealOnlyInverseTransform (float* inout) const noexcept
{
    // Works on a copy because c2r destroys its input. Dividing by size makes this undo the forward
    // transform; floats from index size onwards keep their old values.
    std::copy (inout, inout + size + 2, scratchIn);
    fftwf_execute_dft_c2r (plan (inversePlan), bins (scratchIn), scratchOut);
    const float scale = 1.0f / (float) size;
    for (int i = 0; i < size; ++i)
        inout[i] = scratchOut[i] * scale;
}
