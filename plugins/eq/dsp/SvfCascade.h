// A chain of TptSvf sections run over a block with the sections skewed in time: while
// section 0 takes sample t, section k works on sample t - k. Each section's recursion is
// a long serial chain; skewed, four of them run side by side instead of one after another.
// Every section sees the same samples in the same order, handed over as float, and does
// the same double arithmetic as TptSvf::process, so the output is identical to running
// the sections one after the other.
#pragma once

#include "TptSvf.h"

namespace svf_cascade {

// Sections per pass over the block: enough independent chains to keep the FP units busy
// while their states still fit in registers.
inline constexpr int sectionsPerPass = 4;

// Runs sections[0..count) in order over x[0..n), in place.
void runSingle (TptSvf* const* sections, int count, float* x, int n) noexcept;

// The same over a channel pair: left[i] filters L and right[i] filters R, side by side.
void runPair (TptSvf* const* left, TptSvf* const* right, int count, float* L, float* R, int n) noexcept;

// Wide vectors (AVX) are used for channel pairs where the processor has them; off, every
// cascade takes the portable path. For comparing the two.
void setWideVectors (bool allowed) noexcept;

} // namespace svf_cascade
