// Host-rate stereo programme to the 48 kHz that Opus needs: a 48-tap
// Kaiser-windowed sinc with 64 (+1) phases, linearly blended between phases.
// One instance belongs to the send path's thread.
#pragma once

#include <cstddef>
#include <vector>

namespace stream_protocol {

class StereoOpusResampler
{
public:
    static constexpr int kTaps = 48;
    static constexpr int kPhases = 64; // the table holds kPhases + 1 rows
    static constexpr double kOutputRate = 48000.0;

    // Appends the resampled input to outputFrames. Rates that are not finite or
    // lie outside 8000..384000 count as 48000; within 0.5 Hz of 48000 the input
    // is copied unchanged.
    void pushHostStereo (const float* interleaved, int frames, double hostRate);

    // Builds the tap table for a host rate unless it is already built for it.
    void ensureFilter (double rate);

    // Back to the state before the first push (the table is kept).
    void reset() noexcept;

    // Modified Bessel function of the first kind, order 0 (power series).
    static double besselI0 (double x) noexcept;

    // The reader takes whole 480-frame blocks from outputConsumed on and advances
    // it; the next push drops what was consumed.
    double readPosition = 0.0;
    double filterRate = 0.0;
    std::vector<float> tapTable; // (kPhases + 1) * kTaps
    std::vector<float> inputFrames; // interleaved stereo history
    std::vector<float> outputFrames; // interleaved stereo at 48 kHz
    std::size_t outputConsumed = 0; // floats of outputFrames already taken

    std::size_t availableOutputFrames() const noexcept { return (outputFrames.size() - outputConsumed) / 2; }

private:
    void dropConsumedOutput();
};

} // namespace stream_protocol
