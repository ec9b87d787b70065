/*
 * Measures a streaming stereo resampler that takes host audio in pushes and puts out 48 kHz
 * frames. Input collects in inputFrames and passes through a table of filter taps built for the
 * host rate; results are appended to outputFrames, where the reader marks its progress in
 * outputConsumed. The next push drops what was read, so the reader has to copy its samples before
 * pushing again. Helpers turn a tone into a gain in dB, and other tests look straight at the
 * buffers and the table.
 */
#include "StereoResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using stream_protocol::StereoOpusResampler;

namespace {

// Feeds `seconds` of a stereo sine (left sin, right cos) in host-sized chunks.
std::vector<float> resampleTone (double rate, double freq, double seconds, int chunk = 512)
{
    StereoOpusResampler rs;
    const int total = int (rate * seconds);
    std::vector<float> in (2 * std::size_t (chunk));
    std::vector<float> out;
    // Whole chunks are pushed, so the last may run past the total: 44100 frames become 87 chunks
    // or 44544 frames. The phase comes from the absolute index and has no jump between chunks.
    for (int done = 0; done < total; done += chunk)
    {
        for (int i = 0; i < chunk; ++i)
        {
            const double ph = 2.0 * std::numbers::pi * freq * double (done + i) / rate;
            in[2 * std::size_t (i)] = float (0.5 * std::sin (ph));
            in[2 * std::size_t (i) + 1] = float (0.5 * std::cos (ph));
        }
        rs.pushHostStereo (in.data(), chunk, rate);
        // Read as the send path does: whole 480-frame blocks.
        while (rs.availableOutputFrames() >= 480)
        {
            out.insert (out.end(), rs.outputFrames.begin() + std::ptrdiff_t (rs.outputConsumed),
                        rs.outputFrames.begin() + std::ptrdiff_t (rs.outputConsumed + 960));
            // Counts samples, whereas availableOutputFrames() counts frames: 480 frames are 960.
            // Fewer than 480 left at the end are never read.
            rs.outputConsumed += 960;
        }
    }
    return out;
}

// Gain in dB of the left channel at 48 kHz, against the input's 0.5. For a
// tone above 24 kHz this is the level of whatever folded back.
double gainDb (const std::vector<float>& out, double freq)
{
    // Leaves out the first 100 ms, where the filter is still filling up.
    const std::size_t skip = 4800, frames = out.size() / 2;
    double energy = 0.0, s = 0.0, c = 0.0;
    for (std::size_t i = skip; i < frames; ++i)
    {
        const double x = out[2 * i];
        energy += x * x;
        const double ph = 2.0 * std::numbers::pi * freq * double (i) / 48000.0;
        // Correlating with both sine and cosine gives the tone's level whatever delay the filter
        // adds.
        s += x * std::sin (ph);
        c += x * std::cos (ph);
    }
    const double n = double (frames - skip);
    // Above 24 kHz the tone can only show up folded, 60000 Hz at 12000 for instance, so all the
    // energy counts. A sine of amplitude 0.5 has a mean square of 0.125, and sqrt (2 * 0.125) is
    // 0.5 again, so both forms share one scale.
    const double amp = freq < 24000.0 ? 2.0 * std::sqrt (s * s + c * c) / n : std::sqrt (2.0 * energy / n);
    // The floor keeps log10 away from zero when the output is silent.
    return 20.0 * std::log10 (std::max (amp, 1e-12) / 0.5);
}

} // namespace

TEST (StereoOpusResampler, BesselSeries)
{
    EXPECT_DOUBLE_EQ (StereoOpusResampler::besselI0 (0.0), 1.0);
    EXPECT_NEAR (StereoOpusResampler::besselI0 (1.0), 1.2660658777520082, 1e-12);
    EXPECT_NEAR (StereoOpusResampler::besselI0 (7.2), 1.0 / 0.0049280181550008075, 1e-6);
    EXPECT_NEAR (StereoOpusResampler::besselI0 (7.2), 202.92, 0.01);
}

TEST (StereoOpusResampler, FortyEightKilohertzAndNonsenseRatesPassUnchanged)
{
    // Rates within 0.4 Hz of 48000 count as 48 kHz here. NaN makes every ordered comparison false,
    // so a range check has to be written so that this ends in the pass-through too.
    const double rates[] = { 48000.0, 48000.3, 47999.6, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), 500000.0, 7999.0, -44100.0 };
    for (double rate : rates)
    {
        SCOPED_TRACE (rate);
        StereoOpusResampler rs;
        std::vector<float> in { 0.1f, -0.2f, 0.3f, -0.4f, 0.5f, -0.6f };
        rs.pushHostStereo (in.data(), 3, rate);
        EXPECT_EQ (rs.outputFrames, in);
        EXPECT_EQ (rs.filterRate, 0.0); // no table for a pass-through
        rs.outputConsumed = 4; // the reader took two frames
        rs.pushHostStereo (in.data(), 1, rate);
        // Four of the six samples were read and are dropped. The two left over move to the front,
        // the new frame follows, and the consumed count returns to 0.
        EXPECT_EQ (rs.outputFrames, (std::vector<float> { 0.5f, -0.6f, 0.1f, -0.2f }));
        EXPECT_EQ (rs.outputConsumed, 0u);
    }
    StereoOpusResampler rs;
    // A null pointer and a count of zero are both ignored, and neither leaves anything in the
    // buffers.
    rs.pushHostStereo (nullptr, 10, 44100.0);
    float one[2] = { 1.0f, 1.0f };
    rs.pushHostStereo (one, 0, 44100.0);
    EXPECT_TRUE (rs.outputFrames.empty());
    EXPECT_TRUE (rs.inputFrames.empty());
}

TEST (StereoOpusResampler, KeepsTheRateAndHoldsBackTheFilterTail)
{
    StereoOpusResampler rs;
    std::vector<float> in (2 * 441, 0.25f);
    std::size_t produced = 0;
    for (int push = 0; push < 300; ++push)
    {
        const std::size_t before = rs.outputFrames.size() / 2;
        // The next push then drops all earlier output, so the size after it is what that push
        // alone made.
        rs.outputConsumed = rs.outputFrames.size(); // all read
        rs.pushHostStereo (in.data(), 441, 44100.0);
        const std::size_t made = rs.outputFrames.size() / 2;
        (void) before;
        // The first pushes give less, because part of their input is held back for the filter.
        if (push >= 10)
        {
            // 441 frames at 44.1 kHz last 10 ms, or 480 frames at 48 kHz. A single push may be off
            // by one as the read position falls between input frames, but the total below shows
            // that the error doesn't add up.
            EXPECT_NEAR (double (made), 480.0, 1.0) << push;
            produced += made;
        }
        // The newest input frames stay for the next push.
        EXPECT_GE (double (rs.inputFrames.size() / 2) - std::floor (rs.readPosition), 24.0);
        // At most 745 frames are kept, although 132300 go in over the whole test.
        EXPECT_LT (rs.inputFrames.size() / 2, 280u + 441u + 24u); // history is compacted
    }
    EXPECT_NEAR (double (produced), 290.0 * 480.0, 1.0);
    // Unity gain at DC.
    for (std::size_t i = 0; i < rs.outputFrames.size(); ++i)
        ASSERT_NEAR (rs.outputFrames[i], 0.25f, 1e-6f);
}

TEST (StereoOpusResampler, EveryPhaseHasUnityGainAndTheTableFollowsTheRate)
{
    StereoOpusResampler rs;
    rs.ensureFilter (44100.0);
    // One row of 48 taps for each phase from 0 to 64, with row p starting at p * 48.
    ASSERT_EQ (rs.tapTable.size(), 65u * 48u);
    for (int p = 0; p <= 64; ++p)
    {
        double sum = 0.0;
        for (int j = 0; j < 48; ++j)
            sum += rs.tapTable[std::size_t (p * 48 + j)];
        EXPECT_NEAR (sum, 1.0, 1e-5) << p;
    }
    // Phase 0 is centred on tap 23.
    EXPECT_GT (rs.tapTable[23], rs.tapTable[22]);
    EXPECT_GT (rs.tapTable[23], rs.tapTable[24]);
    const auto table44 = rs.tapTable;
    // A change of 0.4 Hz keeps the table and the rate it was built for; a real change of rate
    // rebuilds both.
    rs.ensureFilter (44100.4);
    EXPECT_EQ (rs.filterRate, 44100.0);
    rs.ensureFilter (96000.0);
    EXPECT_EQ (rs.filterRate, 96000.0);
    EXPECT_NE (rs.tapTable, table44);
}

TEST (StereoOpusResampler, FrequencyResponse)
{
    struct Point
    {
        double rate, freq, minDb, maxDb;
    };
    // Pass band flat, about -6 dB at the cut-off (0.45 of the input rate, or
    // 0.475 x 24 kHz when decimating), and what lies above 24 kHz does not fold back.
    const Point table[] = {
        { 44100.0, 1000.0, -0.02, 0.02 },
        { 44100.0, 10000.0, -0.02, 0.02 },
        { 44100.0, 17000.0, -0.02, 0.02 },
        { 44100.0, 19845.0, -6.5, -5.5 },
        { 44100.0, 21800.0, -200.0, -50.0 },
        { 32000.0, 1000.0, -0.02, 0.02 },
        { 32000.0, 14400.0, -6.5, -5.5 },
        { 96000.0, 1000.0, -0.02, 0.02 },
        { 96000.0, 18000.0, -0.02, 0.02 },
        { 96000.0, 22800.0, -6.5, -5.5 },
        { 96000.0, 30000.0, -200.0, -70.0 },
        { 96000.0, 40000.0, -200.0, -70.0 },
        { 192000.0, 60000.0, -200.0, -70.0 },
    };
    for (const auto& p : table)
    {
        const double db = gainDb (resampleTone (p.rate, p.freq, 1.0), p.freq);
        EXPECT_GE (db, p.minDb) << p.rate << " Hz input, " << p.freq << " Hz";
        EXPECT_LE (db, p.maxDb) << p.rate << " Hz input, " << p.freq << " Hz";
    }
}

TEST (StereoOpusResampler, NonFiniteInputBecomesSilence)
{
    StereoOpusResampler rs;
    std::vector<float> in (2 * 1000, std::numeric_limits<float>::quiet_NaN());
    // Left channel of frame 5. A single NaN or infinity let into the filter would spoil every
    // output frame whose taps reach it, so the samples must be replaced before filtering.
    in[10] = std::numeric_limits<float>::infinity();
    rs.pushHostStereo (in.data(), 1000, 44100.0);
    // Checked first, since the loop below would pass on an empty output.
    ASSERT_FALSE (rs.outputFrames.empty());
    for (float x : rs.outputFrames)
        ASSERT_EQ (x, 0.0f);
}
