// Stereo 2x2 FIR matrix by uniformly partitioned overlap-save convolution (64-sample
// partitions, 128-point transforms). Carries the kernel glide: a new kernel set is reached
// by a per-bin glide of the spectra, each block crossfading between before and after its
// glide step. Latency: exactly 64 samples.
#pragma once

#include "RealFft.h"

#include <array>
#include <vector>

class PartitionedMatrix
{
public:
    using Bin = RealFft::Bin;
    static constexpr int blockSize = 64, numBins = 65;

    PartitionedMatrix (int kernelLength, double levelSampleRate);

    void process (float xl, float xr, float& yl, float& yr) noexcept
    {
        yl = output[0][(size_t) outputPos];
        yr = output[1][(size_t) outputPos];
        outputPos = (outputPos + 1) & (blockSize - 1);
        current[0][(size_t) inputPos] = xl;
        current[1][(size_t) inputPos] = xr;
        if (++inputPos < blockSize)
            return;
        inputPos = 0;
        blockStep();
    }

    int getNumPartitions() const noexcept { return numPartitions; }
    // Partition p of path (0 L<-L, 1 L<-R, 2 R<-L, 3 R<-R) of the staging set: 65 bins.
    Bin* staging (int path, int partition) noexcept { return spectrum (stagingSet, path, partition); }
    const Bin* currentSpectrum (int path, int partition) const noexcept { return spectrum (currentSet, path, partition); }
    // The finished design becomes the glide's goal; a running glide turns towards it.
    void swapStagingAndTarget() noexcept
    {
        std::swap (stagingSet, targetSet);
        gliding = true;
    }
    bool isGliding() const noexcept { return gliding; }
    void resetAudio() noexcept;

private:
    void blockStep() noexcept;
    void convolve (int channel, float* out) noexcept;
    void convolvePair (float* left, float* right) noexcept;
    void updateLiveKernels() noexcept;
    Bin* spectrum (int set, int path, int p) noexcept { return sets[(size_t) set].data() + ((size_t) path * (size_t) numPartitions + (size_t) p) * numBins; }
    const Bin* spectrum (int set, int path, int p) const noexcept { return sets[(size_t) set].data() + ((size_t) path * (size_t) numPartitions + (size_t) p) * numBins; }

    RealFft fft { 7 };
    int numPartitions = 1, historyPos = 0, inputPos = 0, outputPos = 0;
    std::array<std::vector<Bin>, 2> history;
    std::array<std::vector<Bin>, 3> sets;
    // Per partition of the current set: any path non-zero; per history slot: the input block
    // was not silent on both channels. The lists of the partitions a block convolves.
    std::vector<unsigned char> liveKernel, liveInput;
    std::vector<int> liveParts, liveSlots;
    static constexpr int currentSet = 0;
    int targetSet = 1, stagingSet = 2;
    std::array<std::array<float, blockSize>, 2> previous {}, current {}, output {};
    alignas (64) std::array<float, 2 * blockSize> transform {};
    alignas (64) std::array<Bin, numBins> acc0 {};
    alignas (64) std::array<Bin, numBins> acc1 {};
    std::array<float, blockSize> oldOut[2] {}, newOut[2] {};
    bool gliding = false;
    double sampleRate = 48000.0;
};
