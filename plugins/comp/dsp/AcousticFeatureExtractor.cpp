/*
 * Records mid and side samples into fixed buffers and turns a recording into level, transient and
 * spectral measurements with a guessed source label. The audio thread only tries the spin lock,
 * while the calls that arm, stop, clear or copy a recording wait for it. A full recording raises a
 * flag that the timer swaps out, after which a copy goes either to the capture callback or through
 * the analysis here. The analysis depends on its arguments alone and shares no state with the
 * recorder. Its later steps build on earlier ones: the peak sets the activity gate, and the gate
 * sets the span searched for onsets and spectra.
 */
#include "AcousticFeatureExtractor.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace ai {
namespace {
// The labels hold bytes beyond ASCII, which juce::String must be told to read as UTF-8.
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

// The first rule that holds decides.
void classifySource (AcousticFeatures& f)
{
    // The band shares run from 0 to 100, whereas decayRatio and flatness are fractions, so the
    // thresholds below are on different scales.
    const float low = f.subPercent + f.bassPercent;
    const float high = f.presencePercent + f.airPercent;
    // Two of three onsets decaying gives 0.67 and passes; three of five gives 0.6 and does not. A
    // single hit is not enough evidence.
    const bool decaying = f.decayingTransients >= 2 && f.decayRatio >= 0.65f;
    const bool spectralMotion = f.centroidVariation > 0.35f && f.bandVariation > 0.8f;
    const bool deep = low > 75.0f && f.centroidHz < 300.0f && f.activePercent < 55.0f;

    auto type = AcousticSourceType::instrument;
    // deep is enough by itself and also picks the low label. The last alternative admits sparse,
    // peaky material in which too few decaying onsets were found.
    if ((decaying && f.flatness >= 0.12f) || deep || (f.activePercent < 40.0f && f.crestDb >= 8.0f && f.flatness > 0.08f))
        type = deep ? AcousticSourceType::lowPercussion : AcousticSourceType::percussion;
    else if (f.stereoWidth > 0.18f && f.activePercent > 70.0f && low > 8.0f && f.midPercent > 15.0f && high > 8.0f
             && f.flatness > 0.035f && f.decayRatio < 0.65f)
        type = AcousticSourceType::mixBus;
    else if (low < 50.0f && f.midPercent >= 40.0f && f.flatness < 0.12f
             && ((spectralMotion && high > 0.6f) || (f.midPercent < 90.0f && high > 3.0f && f.stereoWidth < 0.35f && ! decaying)))
        type = AcousticSourceType::vocalLead;
    else if (low < 15.0f && f.midPercent > 70.0f && f.flatness > 0.001f && f.flatness < 0.12f)
        type = AcousticSourceType::choir;

    f.sourceType = type;
    // unknown does not reach this switch: analyseCapture sets it without calling here, so default
    // serves instrument.
    switch (type)
    {
        case AcousticSourceType::lowPercussion:
            f.sourceLabel = utf8 ("推测低频打击乐");
            f.character = utf8 ("快起衰减型瞬态");
            break;
        case AcousticSourceType::percussion:
            f.sourceLabel = utf8 ("推测打击乐");
            f.character = utf8 ("快起衰减型瞬态");
            break;
        case AcousticSourceType::mixBus:
            f.sourceLabel = utf8 ("推测混音或总线");
            f.character = utf8 ("持续宽频复合动态");
            break;
        case AcousticSourceType::vocalLead:
            f.sourceLabel = utf8 ("推测人声或旋律主奏");
            f.character = utf8 ("谐波发声伴随音色变化");
            break;
        case AcousticSourceType::choir:
            f.sourceLabel = utf8 ("合唱或持续旋律（待确认）");
            f.character = utf8 ("中频集中持续织体");
            break;
        default:
            f.sourceLabel = utf8 ("推测乐器或持续音色");
            f.character = utf8 ("音色与动态混合特征");
            break;
    }
}
} // namespace

AcousticFeatureExtractor::AcousticFeatureExtractor()
{
    // Polling about every 33 ms lets the audio thread finish a recording by setting a flag, with
    // no message to post.
    startTimer (33);
}

// The timer has to stop before the members are destroyed, or a callback could reach a
// half-destroyed object.
AcousticFeatureExtractor::~AcousticFeatureExtractor() { stopTimer(); }

void AcousticFeatureExtractor::pushBlock (const juce::AudioBuffer<float>& block, double hostBpm, int numerator, int denominator)
{
    const int channels = block.getNumChannels();
    const int n = block.getNumSamples();
    if (channels < 1 || n < 1)
        return;

    // Stored ahead of the lock and whether or not a recording runs, so a copy carries the tempo
    // and meter of the latest non-empty block, not those at the recording's start.
    bpm.store ((float) hostBpm, std::memory_order_relaxed);
    timeSigNumerator.store (numerator, std::memory_order_relaxed);
    timeSigDenominator.store (denominator, std::memory_order_relaxed);

    const juce::SpinLock::ScopedTryLockType tryLock (lock);
    if (! tryLock.isLocked())
        return;

    // Relaxed access is enough here because arm, cancel and clear change these values under the
    // same lock, which provides the ordering.
    const std::int64_t have = written.load (std::memory_order_relaxed);
    const std::int64_t want = target.load (std::memory_order_relaxed);
    if (! capturing.load (std::memory_order_relaxed) || have >= want)
        return;

    const float* left = block.getReadPointer (0);
    // A mono block reads its one channel twice, so mid equals the input; side is set to zero
    // below.
    const float* right = block.getReadPointer (channels > 1 ? 1 : 0);
    const auto finiteOrZero = [] (float v) { return std::isfinite (v) ? v : 0.0f; };

    int start = 0;
    if (waitingForSignal.load (std::memory_order_relaxed))
    {
        // 0.001 is -60 dB relative to full scale. A NaN or infinity does not count as sound and so
        // cannot start the recording.
        const auto audible = [] (float v) { return std::isfinite (v) && std::abs (v) >= 0.001f; };
        while (start < n && ! audible (left[start]) && ! audible (right[start]))
            ++start;
        // The whole block was quiet: keep waiting, with nothing written.
        if (start == n)
            return;
        waitingForSignal.store (false, std::memory_order_relaxed);
    }

    // The last block is cut to fit: with 480000 wanted and 479900 held, a 512-sample block adds
    // 100.
    const std::int64_t m = std::min<std::int64_t> (want - have, n - start);
    for (std::int64_t i = 0; i < m; ++i)
    {
        const float l = finiteOrZero (left[start + i]);
        const float r = finiteOrZero (right[start + i]);
        // arm starts at 0 and clamps the target to the capacity, so with its values the index does
        // not wrap.
        const auto at = (size_t) ((have + i) % capacityFrames);
        // Halving makes mid + side give back left and mid - side give back right: left 1, right 0
        // is stored as 0.5 and 0.5.
        midBuffer[at] = 0.5f * l + 0.5f * r;
        sideBuffer[at] = channels < 2 ? 0.0f : 0.5f * l - 0.5f * r;
    }
    written.store (have + m, std::memory_order_relaxed);
    if (have + m >= want)
    {
        // Later blocks are now ignored, so the finished samples stay put until the recorder is
        // armed again or cleared.
        capturing.store (false, std::memory_order_relaxed);
        captureComplete.store (true);
    }
}

// Starts a new recording, replacing one in progress. Old samples are not erased, since readers
// stop at the written count. A request for 6000000 frames is cut to 5760000, which lasts 60 s at
// 96 kHz.
void AcousticFeatureExtractor::arm (std::int64_t frames)
{
    const juce::SpinLock::ScopedLockType hold (lock);
    // Drops a finished recording the timer has not yet collected, so it cannot be handed out as
    // the new one.
    captureComplete.store (false);
    target.store (std::clamp<std::int64_t> (frames, 0, capacityFrames));
    written.store (0);
    waitingForSignal.store (true);
    // The recording's pages are mapped here, so the audio thread never takes a page fault.
    midBuffer.touch ((size_t) target.load());
    sideBuffer.touch ((size_t) target.load());
    capturing.store (true);
}

// Stops recording but keeps the samples and their count; stopListeningAndCompute relies on this to
// use a partial recording.
void AcousticFeatureExtractor::cancel()
{
    const juce::SpinLock::ScopedLockType hold (lock);
    capturing.store (false);
    waitingForSignal.store (false);
    captureComplete.store (false);
}

// Unlike cancel, this also discards what was recorded. Blocks arriving while the buffers are
// zeroed find the lock busy and are skipped.
void AcousticFeatureExtractor::clear()
{
    const juce::SpinLock::ScopedLockType hold (lock);
    captureComplete.store (false);
    capturing.store (false);
    waitingForSignal.store (false);
    written.store (0);
    midBuffer.zero();
    sideBuffer.zero();
}

void AcousticFeatureExtractor::handOut()
{
    // With onCapture set, measuring is left to the receiver: lastFeatures and onFeatures are not
    // touched.
    if (onCapture)
        onCapture (copyCapture());
    else
        computeFeatures();
}

void AcousticFeatureExtractor::timerCallback()
{
    // Reading and clearing in one step means each completion is handed out once.
    if (captureComplete.exchange (false))
        handOut();
}

void AcousticFeatureExtractor::stopListeningAndCompute()
{
    // Clearing the completion flag first keeps the timer from delivering the same recording again.
    // The copy may be empty if no sound was heard.
    cancel();
    handOut();
}

ListenCapture AcousticFeatureExtractor::copyCapture() const
{
    const juce::SpinLock::ScopedLockType hold (lock);
    ListenCapture out;
    // The count is read under the lock, so it matches the samples copied, and both vectors get the
    // same length, as analyseCapture requires.
    const auto n = (size_t) std::clamp<std::int64_t> (written.load(), 0, capacityFrames);
    out.mid.assign (midBuffer.begin(), midBuffer.begin() + (std::ptrdiff_t) n);
    out.side.assign (sideBuffer.begin(), sideBuffer.begin() + (std::ptrdiff_t) n);
    out.sampleRate = sampleRate.load();
    out.bpm = (double) bpm.load();
    out.timeSigNumerator = timeSigNumerator.load();
    out.timeSigDenominator = timeSigDenominator.load();
    return out;
}

void AcousticFeatureExtractor::computeFeatures()
{
    cancel();
    const auto features = analyseCapture (copyCapture(), true);
    // Stored before the callback, so a listener that calls getLastFeatures sees the same result.
    setLastFeatures (features);
    if (onFeatures)
        onFeatures (features);
}

AcousticFeatures AcousticFeatureExtractor::getLastFeatures() const
{
    // A mutex of its own keeps these copies, strings included, from making pushBlock miss a block.
    const std::lock_guard<std::mutex> hold (featuresMutex);
    return lastFeatures;
}

void AcousticFeatureExtractor::setLastFeatures (const AcousticFeatures& f)
{
    const std::lock_guard<std::mutex> hold (featuresMutex);
    lastFeatures = f;
}

AcousticFeatures AcousticFeatureExtractor::analyseCapture (const ListenCapture& capture, bool classify)
{
    return analyseCapture (capture, classify, nullptr);
}

AcousticFeatures AcousticFeatureExtractor::analyseCapture (const ListenCapture& capture, bool classify, const std::atomic<bool>* cancel)
{
    AcousticFeatures out;
    const double sr = capture.sampleRate;
    // The negated comparison also catches NaN. The default record comes back with empty labels,
    // even when classify is set.
    if (! (sr > 0.0) || ! std::isfinite (sr) || capture.mid.size() != capture.side.size())
        return out;

    // The recorder never stores a sample that is not finite, other callers may: measure a
    // copy with such samples as silence.
    const auto finite = [] (const std::vector<float>& v) { return std::all_of (v.begin(), v.end(), [] (float x) { return std::isfinite (x); }); };
    if (! finite (capture.mid) || ! finite (capture.side))
    {
        ListenCapture clean = capture;
        for (auto* v : { &clean.mid, &clean.side })
            for (auto& x : *v)
                if (! std::isfinite (x))
                    x = 0.0f;
        // Recurses only once, as the copy now holds finite samples only.
        return analyseCapture (clean, classify, cancel);
    }

    const auto& mid = capture.mid;
    const auto& side = capture.side;
    const std::int64_t N = (std::int64_t) mid.size();
    // The floor gives zero a level of -120 dB instead of minus infinity.
    const auto toDb = [] (double v) { return v > 0.000001 ? 20.0 * std::log10 (v) : -120.0; };

    // 1. Peak of L = mid + side and R = mid - side.
    double P = 0.0;
    for (std::int64_t i = 0; i < N; ++i)
        P = std::max ({ P, (double) std::abs (mid[(size_t) i] + side[(size_t) i]),
                        (double) std::abs (mid[(size_t) i] - side[(size_t) i]) });
    out.peakDb = (float) toDb (P);

    // 2. Level blocks.
    const std::int64_t block = std::max<std::int64_t> (1, std::llround (0.0106667 * sr));
    std::vector<double> blockDb;
    std::int64_t activeStart = -1, activeEnd = N, activeSamples = 0;
    double midTotal = 0.0, sideTotal = 0.0;
    for (std::int64_t start = 0; start < N; start += block)
    {
        const std::int64_t k = std::min (block, N - start);
        double sm = 0.0, ss = 0.0;
        for (std::int64_t i = start; i < start + k; ++i)
        {
            sm += (double) mid[(size_t) i] * mid[(size_t) i];
            ss += (double) side[(size_t) i] * side[(size_t) i];
        }
        // Mid power plus side power equals the mean of left and right power, so this is the RMS
        // over both channels.
        const double level = std::sqrt ((sm + ss) / (double) k);
        // The gate lies about 26 dB under the peak. In an all-zero capture every block passes,
        // since 0 >= 0; the peak test in step 9 rejects it later.
        if (level >= 0.05 * P)
        {
            if (activeStart < 0)
                activeStart = start;
            blockDb.push_back (toDb (level));
            activeSamples += k;
            midTotal += sm;
            sideTotal += ss;
            activeEnd = start + k;
        }
    }
    // Reached when the capture is empty or holds just a brief click: one full-scale mono sample in
    // a silent 512-sample block has an RMS of 0.044, under the 0.05 gate.
    if (activeStart < 0)
    {
        activeStart = 0;
        activeEnd = N;
    }

    // 3. Level, active share and width.
    const double span = (double) std::max<std::int64_t> (1, activeEnd - activeStart);
    if (activeSamples == 0)
    {
        // With no active block the level is set 12 dB under the peak, which makes crestDb 12.
        out.rmsDb = out.peakDb - 12.0f;
        out.activePercent = 100.0f;
        out.stereoWidth = 0.0f;
    }
    else
    {
        out.rmsDb = (float) toDb (std::sqrt ((midTotal + sideTotal) / (double) activeSamples));
        // Only gaps inside the active span lower this; silence before the first or after the last
        // active block does not count.
        out.activePercent = (float) juce::jlimit (1.0, 100.0, (double) activeSamples / span * 100.0);
        // 0 for mono, 1 when only one channel sounds, and very large when mid is nearly silent.
        out.stereoWidth = (float) (std::sqrt (sideTotal / (double) activeSamples)
                                   / std::max (1.0e-15, std::sqrt (midTotal / (double) activeSamples)));
    }

    // 4. Spread of the block levels.
    std::sort (blockDb.begin(), blockDb.end());
    double p10 = out.rmsDb - 6.0, p90 = out.rmsDb + 6.0;
    if (! blockDb.empty())
    {
        // 100 blocks give indexes 10 and 90; a single block gives 0 for both and so a range of 0.
        p10 = blockDb[(size_t) (blockDb.size() * 0.1)];
        p90 = blockDb[(size_t) (blockDb.size() * 0.9)];
    }
    out.dynamicRangeDb = (float) std::max (0.0, p90 - p10);
    out.crestDb = out.peakDb - out.rmsDb;

    // 5. 2 ms power envelope over the active span.
    const std::int64_t step = std::max<std::int64_t> (1, std::llround (0.002 * sr));
    std::vector<double> env;
    for (std::int64_t start = activeStart; start < activeEnd; start += step)
    {
        const std::int64_t k = std::min (step, activeEnd - start);
        double e = 0.0;
        for (std::int64_t i = start; i < start + k; ++i)
            e += (double) mid[(size_t) i] * mid[(size_t) i] + (double) side[(size_t) i] * side[(size_t) i];
        env.push_back (e / (double) k);
    }

    // 6. Onsets: a rise of about 8 dB within 10 ms, decaying when 50 to 100 ms later it has
    //    fallen by about 1.5 dB.
    if (env.size() >= 66)
    {
        // The 5 percent activity gate squared, because env holds power.
        const double threshold = P * P * 0.0025;
        int onsets = 0;
        const auto size = env.size();
        for (size_t i = 5; i + 60 < size;)
        {
            // 6.31 is 8 dB as a power ratio. The floor keeps a capture of pure zeros from yielding
            // onsets.
            if (env[i] >= threshold && env[i] >= 6.31 * std::max (1.0e-30, env[i - 5]))
            {
                size_t p = i;
                for (size_t j = i + 1; j <= i + 9; ++j)
                    if (env[j] > env[p])
                        p = j;
                ++onsets;
                double later = 0.0;
                for (size_t j = p + 25; j < p + 50; ++j)
                    later += env[j];
                // A peak power of 1.0 followed by an average of 0.7 counts as decaying (0.99),
                // while an average of 0.8 does not (1.13).
                if (env[p] >= 1.413 * (later / 25.0))
                    ++out.decayingTransients;
                // Skipping 100 ms keeps one hit from being counted twice.
                i += 50;
            }
            else
            {
                ++i;
            }
        }
        out.decayRatio = onsets > 0 ? (float) out.decayingTransients / (float) onsets : 0.0f;
    }

    // 7. Spectrum over half-overlapping Hann frames of the active span.
    const int order = juce::jlimit (10, 15, (int) std::lround (std::log2 (0.0853333 * sr)));
    const int M = 1 << order;
    std::vector<float> window ((size_t) M);
    double windowSum = 0.0;
    for (int i = 0; i < M; ++i)
    {
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (M - 1)));
        windowSum += window[(size_t) i];
    }
    // Scaled to an average of 1, so the taper does not lower a steady tone's reading.
    for (auto& w : window)
        w = (float) (w * M / windowSum);

    // Power under 60 Hz or from 10 kHz up falls in no narrow band but still counts in frameTotal,
    // so a frame's shares may add up to less than 1.
    static constexpr double narrowEdges[8] = { 60, 150, 300, 600, 1200, 2400, 4800, 10000 };
    double flatNum = 0.0, flatDen = 0.0, capturePower = 0.0, capturePowerF = 0.0;
    double broad[5] {};
    std::vector<std::array<double, 7>> frameShares;
    std::vector<double> frameCentroids;
    // A span shorter than one frame leaves flatness and the band shares at 0 and the centroid at
    // 1000 Hz.
    if (activeEnd - activeStart >= M)
    {
        juce::dsp::FFT fft (order);
        std::vector<float> work ((size_t) M * 2);
        for (std::int64_t start = activeStart; start + M <= activeEnd; start += M / 2)
        {
            // The transforms are most of the measuring time: a cancel is looked at per frame.
            if (cancel != nullptr && cancel->load (std::memory_order_relaxed))
                return {};
            double bands[7] {}, frameTotal = 0.0, frameF = 0.0;
            // Mid and side are transformed separately and their powers added, so out-of-phase
            // content is not cancelled.
            for (const auto* source : { &mid, &side })
            {
                float peak = 0.0f;
                for (int i = 0; i < M; ++i)
                {
                    work[(size_t) i] = (*source)[(size_t) (start + i)];
                    peak = std::max (peak, std::abs (work[(size_t) i]));
                }
                // A source this quiet would add mostly its noise floor to the flatness.
                if (peak < 0.05 * P)
                    continue;
                for (int i = 0; i < M; ++i)
                    work[(size_t) i] *= window[(size_t) i];
                std::fill (work.begin() + M, work.end(), 0.0f);
                fft.performFrequencyOnlyForwardTransform (work.data(), true);

                double logSum = 0.0, powSum = 0.0;
                int count = 0;
                // Bin 0, the constant offset, is left out. At 48 kHz bins are 11.7 Hz apart, so
                // the band sums start at bin 2.
                for (int k = 1; k < M / 2; ++k)
                {
                    const double f = (double) k * sr / M;
                    const double q = (double) work[(size_t) k] * work[(size_t) k];
                    if (f >= 700.0 && f <= 6000.0)
                    {
                        logSum += std::log (std::max (1.0e-30, q));
                        powSum += q;
                        ++count;
                    }
                    if (f < 20.0)
                        continue;
                    for (int b = 0; b < 7; ++b)
                        if (f >= narrowEdges[b] && f < narrowEdges[b + 1])
                            bands[b] += q;
                    frameTotal += q;
                    frameF += q * f;
                    capturePower += q;
                    capturePowerF += q * f;
                    const int broadBand = f < 60.0 ? 0 : f < 250.0 ? 1
                                                     : f < 2000.0  ? 2
                                                     : f < 6000.0  ? 3
                                                                   : 4;
                    broad[broadBand] += q;
                }
                if (count > 0 && powSum > 1.0e-25)
                {
                    // Geometric over arithmetic mean, weighted by power: two bins of 1 and 4 give
                    // 2 * 2 = 4 over 5, or 0.8. Equal bins give 1, a lone tone nearly 0.
                    flatNum += std::exp (logSum / count) * count;
                    flatDen += powSum;
                }
            }
            if (frameTotal > 1.0e-25)
            {
                std::array<double, 7> shares {};
                // Dividing by the frame's own total keeps plain loudness changes out of the
                // variation.
                for (int b = 0; b < 7; ++b)
                    shares[(size_t) b] = bands[b] / frameTotal;
                frameShares.push_back (shares);
                frameCentroids.push_back (frameF / frameTotal);
            }
        }
    }

    // 8. Spectral results.
    if (! frameShares.empty())
    {
        const double count = (double) frameShares.size();
        double variation = 0.0;
        for (size_t b = 0; b < 7; ++b)
        {
            double s = 0.0, s2 = 0.0;
            for (const auto& f : frameShares)
            {
                s += f[b];
                s2 += f[b] * f[b];
            }
            const double mean = s / count;
            // Standard deviations added over the bands: two bands trading all the power back and
            // forth give 0.5 + 0.5 = 1. The clamp absorbs rounding below zero.
            variation += std::sqrt (std::max (0.0, s2 / count - mean * mean));
        }
        out.bandVariation = (float) variation;
        double s = 0.0, s2 = 0.0;
        for (const auto c : frameCentroids)
        {
            s += c;
            s2 += c * c;
        }
        const double mean = s / count;
        // Relative to the mean: centroids of 500 and 1500 Hz give 500 / 1000 = 0.5.
        out.centroidVariation = (float) (std::sqrt (std::max (0.0, s2 / count - mean * mean)) / std::max (1.0, mean));
    }
    out.flatness = flatDen > 0.0 ? (float) (flatNum / flatDen) : 0.0f;
    // Pooled over all frames, so loud frames weigh more than in the mean of frameCentroids.
    out.centroidHz = capturePower > 1.0e-25 ? (float) (capturePowerF / capturePower) : 1000.0f;
    const double broadSum = broad[0] + broad[1] + broad[2] + broad[3] + broad[4] + 1.0e-30;
    out.subPercent = (float) (broad[0] / broadSum * 100.0);
    out.bassPercent = (float) (broad[1] / broadSum * 100.0);
    out.midPercent = (float) (broad[2] / broadSum * 100.0);
    out.presencePercent = (float) (broad[3] / broadSum * 100.0);
    out.airPercent = (float) (broad[4] / broadSum * 100.0);

    // 9. A capture too quiet or too short to judge says so; otherwise sort it.
    const bool unusable = out.peakDb <= -90.0f || (double) activeSamples < 0.12 * sr;
    if (classify && unusable)
    {
        out.sourceType = AcousticSourceType::unknown;
        out.sourceLabel = utf8 ("有效音频不足");
        out.hint = utf8 ("请播放包含代表性强弱变化的音频后重新监听。");
    }
    else if (classify)
    {
        classifySource (out);
    }

    // 10. A tempo the host could not give counts as 120.
    out.bpm = std::isfinite (capture.bpm) && capture.bpm > 0.0 ? capture.bpm : 120.0;
    out.timeSigNumerator = capture.timeSigNumerator;
    out.timeSigDenominator = capture.timeSigDenominator;
    out.sampleRate = sr;
    out.durationSeconds = (float) ((double) N / sr);
    out.activeSeconds = (float) ((double) activeSamples / sr);
    return out;
}
} // namespace ai
