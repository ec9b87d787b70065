#include "PartitionedMatrix.h"

#include "CpuClones.h"

#include <cmath>

PartitionedMatrix::PartitionedMatrix (int kernelLength, double levelSampleRate)
    : numPartitions (std::max (1, (kernelLength + blockSize - 1) / blockSize)),
      sampleRate (levelSampleRate > 0.0 ? levelSampleRate : 48000.0)
{
    for (auto& h : history)
        h.assign ((size_t) numPartitions * numBins, Bin {});
    for (auto& s : sets)
        s.assign ((size_t) 4 * (size_t) numPartitions * numBins, Bin {});
    liveKernel.assign ((size_t) numPartitions, 0);
    liveInput.assign ((size_t) numPartitions, 0);
    liveParts.assign ((size_t) numPartitions, 0);
    liveSlots.assign ((size_t) numPartitions, 0);
}

void PartitionedMatrix::resetAudio() noexcept
{
    for (auto& h : history)
        std::fill (h.begin(), h.end(), Bin {});
    for (int c = 0; c < 2; ++c)
    {
        previous[(size_t) c].fill (0.0f);
        current[(size_t) c].fill (0.0f);
        output[(size_t) c].fill (0.0f);
    }
    std::fill (liveInput.begin(), liveInput.end(), 0);
    historyPos = inputPos = outputPos = 0;
}

// The vectors never cross a call: the helpers below are inlined.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {
// Four bins, interleaved (re, im), at any float alignment.
typedef float Quad __attribute__ ((vector_size (32), aligned (4)));
typedef int QuadMask __attribute__ ((vector_size (32)));

// The complex product written out as the compiler expands it (re = ar br - ai bi,
// im = ar bi + ai br), four bins at once and without the library's NaN fix-up call.
__attribute__ ((always_inline)) inline Quad product (Quad a, Quad b) noexcept
{
    const Quad re = __builtin_shuffle (a, QuadMask { 0, 0, 2, 2, 4, 4, 6, 6 });
    const Quad im = __builtin_shuffle (a, QuadMask { 1, 1, 3, 3, 5, 5, 7, 7 });
    const Quad swapped = __builtin_shuffle (b, QuadMask { 1, 0, 3, 2, 5, 4, 7, 6 });
    return re * b + im * swapped * Quad { -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f };
}

inline Quad loadQuad (const float* p) noexcept { return *reinterpret_cast<const Quad*> (p); }

// acc0 += xl k0 + xr k1 and acc1 += xl k2 + xr k3 over the listed partitions, partition by
// partition in order for each bin (the order of the plain form). Bins 0 .. 63 four at a time
// with the sums in registers, bin 64 on its own.
TOVEL_CPU_CLONES ("avx512f", "avx2", "default")
void macPartitions (
    const float* h0, const float* h1, const float* set, int numPartitions, const int* parts, const int* slots, int count,
    float* acc0, float* acc1) noexcept
{
    constexpr int stride = 2 * PartitionedMatrix::numBins;
    const size_t path = (size_t) numPartitions * stride;
    for (int c = 0; c < 128; c += 8)
    {
        Quad a0 {}, a1 {};
        for (int n = 0; n < count; ++n)
        {
            const size_t s = (size_t) slots[n] * stride + (size_t) c;
            const float* k = set + (size_t) parts[n] * stride + (size_t) c;
            const Quad xl = loadQuad (h0 + s), xr = loadQuad (h1 + s);
            a0 += product (xl, loadQuad (k)) + product (xr, loadQuad (k + path));
            a1 += product (xl, loadQuad (k + 2 * path)) + product (xr, loadQuad (k + 3 * path));
        }
        *reinterpret_cast<Quad*> (acc0 + c) = a0;
        *reinterpret_cast<Quad*> (acc1 + c) = a1;
    }
    float r0 = 0.0f, i0 = 0.0f, r1 = 0.0f, i1 = 0.0f;
    for (int n = 0; n < count; ++n)
    {
        const size_t s = (size_t) slots[n] * stride + 128;
        const float* k = set + (size_t) parts[n] * stride + 128;
        const float lr = h0[s], li = h0[s + 1], rr = h1[s], ri = h1[s + 1];
        const float* k1 = k + path;
        const float* k2 = k + 2 * path;
        const float* k3 = k + 3 * path;
        r0 += (lr * k[0] - li * k[1]) + (rr * k1[0] - ri * k1[1]);
        i0 += (lr * k[1] + li * k[0]) + (rr * k1[1] + ri * k1[0]);
        r1 += (lr * k2[0] - li * k2[1]) + (rr * k3[0] - ri * k3[1]);
        i1 += (lr * k2[1] + li * k2[0]) + (rr * k3[1] + ri * k3[0]);
    }
    acc0[128] = r0;
    acc0[129] = i0;
    acc1[128] = r1;
    acc1[129] = i1;
}

bool isZero (const PartitionedMatrix::Bin* b, int n) noexcept
{
    for (int k = 0; k < n; ++k)
        if (b[k] != PartitionedMatrix::Bin {})
            return false;
    return true;
}
} // namespace

void PartitionedMatrix::updateLiveKernels() noexcept
{
    for (int i = 0; i < numPartitions; ++i)
    {
        bool live = false;
        for (int p = 0; p < 4 && ! live; ++p)
            live = ! isZero (spectrum (currentSet, p, i), numBins);
        liveKernel[(size_t) i] = live ? 1 : 0;
    }
}

void PartitionedMatrix::convolvePair (float* left, float* right) noexcept
{
    // A partition whose kernels are all zero, or whose input block was silent on both
    // channels, adds nothing: it is left out.
    int count = 0;
    int s = historyPos;
    for (int i = 0; i < numPartitions; ++i)
    {
        if (liveKernel[(size_t) i] != 0 && liveInput[(size_t) s] != 0)
        {
            liveParts[(size_t) count] = i;
            liveSlots[(size_t) count] = s;
            ++count;
        }
        s = s == 0 ? numPartitions - 1 : s - 1;
    }
    macPartitions (reinterpret_cast<const float*> (history[0].data()), reinterpret_cast<const float*> (history[1].data()),
                   reinterpret_cast<const float*> (sets[(size_t) currentSet].data()), numPartitions, liveParts.data(),
                   liveSlots.data(), count, reinterpret_cast<float*> (acc0.data()), reinterpret_cast<float*> (acc1.data()));
    // Separate transforms: a channel with no path into it stays exactly silent.
    fft.inversePair (acc0.data(), acc1.data(), left, right, blockSize, blockSize);
}

void PartitionedMatrix::blockStep() noexcept
{
    bool silent = true;
    for (int c = 0; c < 2; ++c)
    {
        std::copy (previous[(size_t) c].begin(), previous[(size_t) c].end(), transform.begin());
        std::copy (current[(size_t) c].begin(), current[(size_t) c].end(), transform.begin() + blockSize);
        previous[(size_t) c] = current[(size_t) c];
        fft.forward (transform.data(), history[(size_t) c].data() + (size_t) historyPos * numBins);
        for (float v : transform)
            silent = silent && v == 0.0f;
    }
    liveInput[(size_t) historyPos] = silent ? 0 : 1;

    if (gliding)
    {
        convolvePair (oldOut[0].data(), oldOut[1].data());
        const float h = (float) (1.0 - std::exp (-(double) blockSize / (sampleRate * 0.03)));
        bool converged = true;
        Bin* cur = sets[(size_t) currentSet].data();
        const Bin* tgt = sets[(size_t) targetSet].data();
        const size_t count = sets[0].size();
        for (size_t i = 0; i < count; ++i)
        {
            const Bin d = tgt[i] - cur[i];
            const Bin next = cur[i] + d * h;
            // A bin the step can no longer move counts as arrived: above about 0.84 one float
            // step is larger than 1e-7, and such a bin would otherwise glide for ever.
            if (std::abs (d.real()) + std::abs (d.imag()) > 1e-7f && next != cur[i])
                converged = false;
            cur[i] = next;
        }
        updateLiveKernels();
        convolvePair (newOut[0].data(), newOut[1].data());
        for (int c = 0; c < 2; ++c)
            for (int j = 0; j < blockSize; ++j)
            {
                const float t = (float) (j + 1) / (float) blockSize;
                output[(size_t) c][(size_t) j] = oldOut[c][(size_t) j] * (1.0f - t) + newOut[c][(size_t) j] * t;
            }
        if (converged)
        {
            sets[(size_t) currentSet] = sets[(size_t) targetSet];
            updateLiveKernels();
            gliding = false;
        }
    }
    else
    {
        convolvePair (output[0].data(), output[1].data());
    }
    historyPos = (historyPos + 1) % numPartitions;
}
