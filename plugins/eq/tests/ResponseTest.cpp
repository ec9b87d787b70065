// Measured responses through the real processor: sines in, amplitude out.
#include "EqTestUtil.h"

#include "dsp/EqBand.h"
#include "dsp/EqProcessor.h"
#include "dsp/TptSvf.h"

using namespace eqtest;

TEST (EqResponse, BellPlusSixAtOneKilohertz)
{
    Eq eq;
    // Arguments run band number, type, centre frequency, gain in dB and Q; slope and placement may
    // follow.
    eq.band (2, 0, 1000.0f, 6.0f, 1.0f);
    EXPECT_NEAR (measureGainDb (eq, 1000.0), 6.0, 0.1);
}

// Each row is one band setting and one probe tone, so a failing line points to a single type,
// slope and frequency.
TEST (EqResponse, MeasuredFilterTypesMatchTheirAnalogueShape)
{
    // Sweeps through the processor for each type, compared with the section's analogue
    // magnitude: the 2x oversampled filters keep the prototype's shape well below Nyquist.
    struct Row
    {
        // 0 is a bell, 1 a low shelf, 2 a high shelf, 3 a low cut and 4 a high cut.
        int type;
        float freq, gain, q;
        // Counts the second-order sections beyond the first, so the cut steepness is 12 * (slope +
        // 1) dB per octave: 0 gives 12, 1 gives 24, 3 gives 48.
        int slope;
        double probe, expectDb, tol;
    };
    // The cuts are Butterworth shaped: -3.0103 dB is half power at the corner for any slope. The
    // last row probes two octaves above 2000 Hz at 24 dB per octave, hence -48 dB.
    const Row table[] = {
        { 0, 1000, 6, 1, 0, 1000, 6.0, 0.1 },
        { 0, 1000, 6, 1, 0, 250, TptSvf::magnitudeDb (TptSvf::bell, 1000, 1, 6, 250), 0.15 },
        { 0, 3000, -12, 4, 0, 3000, -12.0, 0.15 },
        { 1, 200, 9, 1, 0, 30, 9.0, 0.3 }, // low shelf: full gain well below
        { 1, 200, 9, 1, 0, 200, 4.5, 0.3 }, // half its dB at the corner
        { 2, 5000, -8, 1, 0, 18000, -8.0, 0.4 },
        { 2, 5000, -8, 1, 0, 5000, -4.0, 0.3 },
        { 3, 100, 0, 1, 3, 100, -3.0103, 0.15 }, // 48 dB/oct low cut: -3 dB at its corner
        { 3, 100, 0, 1, 3, 50, -48.0, 1.5 }, // one octave below: ~48 dB down
        { 3, 100, 0, 1, 0, 100, -3.0103, 0.15 }, // 12 dB/oct
        { 4, 2000, 0, 1, 1, 2000, -3.0103, 0.15 }, // 24 dB/oct high cut
        { 4, 2000, 0, 1, 1, 8000, -48.0, 1.5 },
    };
    for (const auto& r : table)
    {
        // A new processor per row keeps filter memory and parameter glides of the row before out
        // of the measurement.
        Eq eq;
        eq.band (3, r.type, r.freq, r.gain, r.q, r.slope);
        EXPECT_NEAR (measureGainDb (eq, r.probe), r.expectDb, r.tol)
            << "type " << r.type << " f " << r.freq << " slope " << r.slope << " probe " << r.probe;
    }
}

TEST (EqResponse, PlacementRoutesTheBand)
{
    // Left, Right, Mid, Side: measured per channel with stereo-correlated and anti-correlated input.
    for (int placement : { 1, 2 })
    {
        Eq eq;
        eq.band (4, 0, 1000, 6, 1, 0, placement);
        auto b = sine (eq.rate, 1000, 0.25f, 48000);
        eq.run (b);
        // Only the second half of the 48000 samples is measured, after the filter and its
        // smoothing have settled. Dividing by the input amplitude of 0.25 turns the reading into a
        // gain.
        const double l = db (toneAmplitude (b.getReadPointer (0), 24000, 24000, eq.rate, 1000) / 0.25);
        const double r = db (toneAmplitude (b.getReadPointer (1), 24000, 24000, eq.rate, 1000) / 0.25);
        EXPECT_NEAR (placement == 1 ? l : r, 6.0, 0.1);
        EXPECT_NEAR (placement == 1 ? r : l, 0.0, 0.05);
    }
    // Side +6 dB: L+R unchanged, L-R scaled by 2.
    Eq eq;
    // 6.0206 dB is a factor of 2, which keeps the expected amplitudes below exact.
    eq.band (4, 0, 1000, 6.0206f, 1, 0, 4);
    auto b = sine (eq.rate, 1000, 0.25f, 48000);
    juce::FloatVectorOperations::multiply (b.getWritePointer (1), 0.5f, 48000); // L != R
    eq.run (b);
    std::vector<float> sum (48000), diff (48000);
    for (int i = 0; i < 48000; ++i)
    {
        sum[(size_t) i] = b.getSample (0, i) + b.getSample (1, i);
        diff[(size_t) i] = b.getSample (0, i) - b.getSample (1, i);
    }
    // Left enters at 0.25 and right at 0.125. The sum stays 0.375, while the difference of 0.125
    // doubles to 0.25.
    EXPECT_NEAR (toneAmplitude (sum.data(), 24000, 24000, eq.rate, 1000), 0.375, 0.005);
    EXPECT_NEAR (toneAmplitude (diff.data(), 24000, 24000, eq.rate, 1000), 0.25, 0.005);
}

TEST (EqBandFilter, MappingAndAnalogueMagnitude)
{
    // Slope 1 needs two sections with the fourth-order Butterworth Qs. The sharper one goes to the
    // main filter and the flatter one to the extra stage; their product, 0.7071, gives the -3 dB
    // corner.
    auto p = EqBand::computeSvfParams (3, 100, 0, 1, 1, 96000);
    EXPECT_EQ (p.mainType, TptSvf::highPass);
    EXPECT_NEAR (p.mainQ, 1.3065630, 1e-6);
    ASSERT_EQ (p.extraStages, 1);
    EXPECT_NEAR (p.stageQ[0], 0.54119599, 1e-6);
    // An unknown type number falls back to a bell instead of failing.
    EXPECT_EQ (EqBand::computeSvfParams (7, 100, 0, 1, 0, 96000).mainType, TptSvf::bell);
    // Cutoff is held between 1 Hz and 0.49 of the rate, so 30000 Hz at 48000 becomes 23520. Q has
    // a floor of 0.01.
    EXPECT_EQ (EqBand::computeSvfParams (0, 0.5f, 0, 1, 0, 96000).cutoff, 1.0);
    EXPECT_NEAR (EqBand::computeSvfParams (0, 30000, 0, 1, 0, 48000).cutoff, 0.49 * 48000, 1e-9);
    EXPECT_NEAR (EqBand::computeSvfParams (0, 1000, 0, 0.005f, 0, 48000).mainQ, 0.01, 1e-9);
    EXPECT_EQ (EqBand::computeSvfParams (0, 1000, -60, 1, 0, 48000).gain, 0.0);

    EXPECT_NEAR (TptSvf::magnitudeDb (TptSvf::bell, 1000, 1, 6, 1000), 6.0, 1e-9);
    // At 1e9 times the cutoff the true value would be about -360 dB; the result stops at -200, so
    // callers get a finite number.
    EXPECT_EQ (TptSvf::magnitudeDb (TptSvf::lowPass, 1000, 0.7, 0, 1e12), -200.0);
}

TEST (EqBandFilter, SlopeChangeSwitchesStagesAtOnceAndGlidesTheMain)
{
    EqBand band;
    band.prepare ({ 48000, 512, 2 });
    band.update (3, true, 200, 0, 1, false, 0, 0, true, false, 0, -24, false, false, false);
    band.recalculateCoefficients (96000);
    // Lets the glide towards the first coefficients run out, so that the smoothing seen later can
    // only come from the slope change.
    for (int i = 0; i < 400; ++i)
        band.advanceSmoothing (96000);
    EXPECT_FALSE (band.isSmoothing());
    // update returns whether anything changed, so the same settings again must give false.
    EXPECT_FALSE (band.update (3, true, 200, 0, 1, false, 0, 0, true, false, 0, -24, false, false, false));
    ASSERT_TRUE (band.update (3, true, 200, 0, 1, false, 2, 0, true, false, 0, -24, false, false, false));
    band.recalculateCoefficients (96000);
    EXPECT_TRUE (band.isSmoothing());
    EXPECT_EQ (band.getResponseSpec().stageCount, 1); // response spec only refreshes on request
    band.prepareAudioResponse();
    EXPECT_EQ (band.getResponseSpec().stageCount, 3);
}

TEST (EqBandFilter, SampleMatrixDescribesTheBandSet)
{
    EqProcessor eq;
    eq.prepare ({ 48000, 512, 2 });
    float out[4];
    // sampleMatrix reads the snapshot and not the live bands, so fillResponseSnapshot has to run
    // after each change and before sampling.
    eq.fillResponseSnapshot (false);
    EqProcessor::sampleMatrix (1000, 48000, out, &eq);
    EXPECT_EQ (std::vector<float> (out, out + 4), (std::vector<float> { 1, 0, 0, 1 }));

    // One Left-placed bell of +6 dB at its centre: [[2, 0], [0, 1]].
    for (int b = 0; b < 24; ++b)
        eq.getBand (b).update (0, b == 2, 1000, 6.0206f, 1, false, 0, 1, b == 2, false, 0, -24, false, false, false);
    // The order is update, recalculate, fill, sample.
    eq.getBand (2).recalculateCoefficients (96000);
    eq.fillResponseSnapshot (false);
    EqProcessor::sampleMatrix (1000, 48000, out, &eq);
    EXPECT_NEAR (out[0], 2.0f, 1e-3f);
    EXPECT_NEAR (out[1], 0.0f, 1e-6f);
    EXPECT_NEAR (out[2], 0.0f, 1e-6f);
    EXPECT_NEAR (out[3], 1.0f, 1e-6f);
    // out[0] still holds 2 from the call before, so reading 1 shows that the matrix was really
    // written.
    EqProcessor::sampleMatrix (1000, 0, out, &eq); // no rate: identity
    EXPECT_EQ (out[0], 1.0f);
}

TEST (EqBandFilter, LinearLatencyTable)
{
    struct Row
    {
        double rate;
        int q0, q1, q2;
    };
    // The two higher qualities follow 2127 * 2^k - 94: at 48000, k = 7 gives 272162 and k = 8
    // gives 544418. Quality 0 stays at 5120 for every rate listed, and at 768000 the upper two are
    // equal.
    const Row table[] = {
        { 44100, 5120, 272162, 544418 },
        { 48000, 5120, 272162, 544418 },
        { 96000, 5120, 544418, 1088930 },
        { 192000, 5120, 1088930, 2177954 },
        { 375.0 * 2048, 5120, 4254 * 1024 - 94, 4254 * 1024 - 94 },
    };
    for (const auto& r : table)
    {
        EXPECT_EQ (EqProcessor::linearLatencyFor (0, r.rate), r.q0);
        EXPECT_EQ (EqProcessor::linearLatencyFor (1, r.rate), r.q1) << r.rate;
        EXPECT_EQ (EqProcessor::linearLatencyFor (2, r.rate), r.q2) << r.rate;
    }
    // Quality numbers outside 0 to 2 are clamped: 7 reads as 2 and -3 as 0.
    EXPECT_EQ (EqProcessor::linearLatencyFor (7, 48000), 544418);
    EXPECT_EQ (EqProcessor::linearLatencyFor (-3, 48000), 5120);
}
