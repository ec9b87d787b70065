#include "PartitionedMatrix.h"

#include <cmath>

PartitionedMatrix::PartitionedMatrix (int kernelLength, double levelSampleRate)
    : numPartitions (std::max (1, (kernelLength + blockSize - 1) / blockSize)),
      sampleRate (levelSampleRate > 0.0 ? levelSampleRate : 48000.0)
{
    for (auto& h : history)
        h.assign ((size_t) numPartitions * numBins, Bin {});
    for (auto& s : sets)
        s.assign ((size_t) 4 * (size_t) numPartitions * numBins, Bin {});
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
    historyPos = inputPos = outputPos = 0;
}

void PartitionedMatrix::convolvePair (float* left, float* right) noexcept
{
    acc0.fill (Bin {});
    acc1.fill (Bin {});
    const Bin* h0 = history[0].data();
    const Bin* h1 = history[1].data();
    for (int i = 0; i < numPartitions; ++i)
    {
        const int s = (numPartitions + historyPos - i) % numPartitions;
        const Bin* xl = h0 + (size_t) s * numBins;
        const Bin* xr = h1 + (size_t) s * numBins;
        const Bin* k0 = spectrum (currentSet, 0, i);
        const Bin* k1 = spectrum (currentSet, 1, i);
        const Bin* k2 = spectrum (currentSet, 2, i);
        const Bin* k3 = spectrum (currentSet, 3, i);
        for (int k = 0; k < numBins; ++k)
        {
            acc0[(size_t) k] += xl[k] * k0[k] + xr[k] * k1[k];
            acc1[(size_t) k] += xl[k] * k2[k] + xr[k] * k3[k];
        }
    }
    // Separate transforms: a channel with no path into it stays exactly silent.
    fft.inversePair (acc0.data(), acc1.data(), left, right, blockSize, blockSize);
}

void PartitionedMatrix::blockStep() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        std::copy (previous[(size_t) c].begin(), previous[(size_t) c].end(), transform.begin());
        std::copy (current[(size_t) c].begin(), current[(size_t) c].end(), transform.begin() + blockSize);
        previous[(size_t) c] = current[(size_t) c];
        fft.forward (transform.data(), history[(size_t) c].data() + (size_t) historyPos * numBins);
    }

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
            gliding = false;
        }
    }
    else
    {
        convolvePair (output[0].data(), output[1].data());
    }
    historyPos = (historyPos + 1) % numPartitions;
}
