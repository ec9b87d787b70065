/*
 * Samples a 2x2 gain matrix into windowed linear-phase kernels a little at a time, and convolves
 * audio with them by overlap-save. startDesign, then repeated designStep calls, fill `staging`,
 * and finishDesign hands the complete set to `pending`. process collects samples until a block is
 * full, runBlock glides `active` towards `pending` and writes the result to the rings, and process
 * reads it back one block later. Design and audio share `designTime` and plain, unlocked members,
 * so calls to the two must not overlap.
 */
#include "LinearPhaseEq.h"

#include <cmath>

namespace {
// Zero-phase response delayed by a quarter of the transform (bin k times (-i)^k), to the
// windowed kernel's spectrum.
void designKernel (RealFft& fft, const float* response, const float* window, float* time, RealFft::Bin* spec) noexcept
{
    // Multiplying bin k by (-i)^k is a delay of 16384 / 4 = 4096 samples, which puts the kernel's
    // peak at `centre`, where the window is 1. Without it the peak would sit at sample 0 and half
    // the kernel would wrap to the end of the buffer, where the fill below erases it.
    constexpr int numBins = LinearPhaseEq::numBins, taps = LinearPhaseEq::taps, fftSize = LinearPhaseEq::fftSize;
    for (int k = 0; k < numBins; ++k)
    {
        const float v = response[k];
        switch (k & 3)
        {
            case 0: spec[k] = { v, 0.0f }; break;
            case 1: spec[k] = { 0.0f, -v }; break;
            case 2: spec[k] = { -v, 0.0f }; break;
            default: spec[k] = { 0.0f, v }; break;
        }
    }
    fft.inverse (spec, time);
    for (int n = 0; n < taps; ++n)
        time[n] *= window[n];
    // The zero tail is what makes room for a block of history: circular convolution with a longer
    // kernel would wrap into the samples runBlock keeps.
    std::fill (time + taps, time + fftSize, 0.0f);
    fft.forward (time, spec);
}

// What every engine starts from, made once per process: the Kaiser window and the kernels
// of a flat and of a silent path.
struct SharedTables
{
    std::vector<float> window;
    std::vector<RealFft::Bin> flat, silent;
    // Decides whether placeIdentityKernels may leave the cross paths unwritten.
    bool silentIsZeroBits = true; // the silent kernel is +0 throughout, as fresh pages are
};

const SharedTables& sharedTables()
{
    // The constructor calls this first, so the transform and both designs below are paid for
    // there; later calls from startDesign or process only fetch the finished tables.
    static const SharedTables tables = [] {
        SharedTables t;
        constexpr int taps = LinearPhaseEq::taps, centre = LinearPhaseEq::centre;
        t.window.resize (taps);
        const double i0b = lineardesign::besselI0 (8.0, 59, 1e-12);
        for (int n = 0; n < taps; ++n)
        {
            // x runs from -1 to 1 across the taps. At n = 4096 it is 0 and the window is 1; at
            // either end the root is 0 and the window is 1 / I0(8), about 0.0023.
            const double x = (double) (n - centre) / centre;
            t.window[(size_t) n] = (float) (lineardesign::besselI0 (8.0 * std::sqrt (std::max (0.0, 1.0 - x * x)), 59, 1e-12) / i0b);
        }
        RealFft fft (LinearPhaseEq::fftOrder);
        std::vector<float> time ((size_t) LinearPhaseEq::fftSize), response ((size_t) LinearPhaseEq::numBins);
        t.flat.resize ((size_t) LinearPhaseEq::numBins);
        t.silent.resize ((size_t) LinearPhaseEq::numBins);
        std::fill (response.begin(), response.end(), 1.0f);
        designKernel (fft, response.data(), t.window.data(), time.data(), t.flat.data());
        std::fill (response.begin(), response.end(), 0.0f);
        designKernel (fft, response.data(), t.window.data(), time.data(), t.silent.data());
        // -0 compares equal to +0, and designKernel negates zeros, so the sign bits are tested as
        // well as the values.
        for (const auto& b : t.silent)
            t.silentIsZeroBits = t.silentIsZeroBits && ! std::signbit (b.real()) && ! std::signbit (b.imag()) && b == RealFft::Bin {};
        return t;
    }();
    return tables;
}
} // namespace

LinearPhaseEq::LinearPhaseEq (const juce::dsp::ProcessSpec& spec)
{
    engineChannels = (int) juce::jlimit<juce::uint32> (1, 2, spec.numChannels);
    preparedRate = spec.sampleRate > 0.0 ? spec.sampleRate : 44100.0;
    window = sharedTables().window.data();
    // A power of two lets `& ringMask` wrap the positions: a maximum block of 512 gives 2560,
    // rounded up to 4096 slots.
    ringCapacity = juce::nextPowerOfTwo ((int) std::max<juce::uint32> (spec.maximumBlockSize, 1) + 2048);
    ringMask = ringCapacity - 1;

    // One run of zero pages for every array, each part 64-byte aligned.
    const std::size_t historyLen = (size_t) (fftSize / 2 + block + maxChunk);
    // Rounds up to a multiple of 16 floats, so 16386 floats for one spectrum take 16400. `total`
    // must count every run handed out below; a new run needs its term there too.
    auto floatsFor = [] (std::size_t n) { return (n + 15) & ~(std::size_t) 15; };
    const std::size_t binFloats = floatsFor (2 * (size_t) numBins);
    const std::size_t total = 2 * floatsFor (historyLen) + 2 * floatsFor ((size_t) ringCapacity)
                              + floatsFor ((size_t) ringCapacity * lineardesign::numBands) + floatsFor ((size_t) fftSize)
                              + 4 * binFloats + 3 * 4 * binFloats + 4 * floatsFor ((size_t) numBins) + 4 * floatsFor ((size_t) block);
    storage.allocate (total);
    float* next = storage.data();
    auto floats = [&] (std::size_t n) {
        Run<float> r { next, n };
        next += floatsFor (n);
        return r;
    };
    auto bins = [&] (std::size_t n) {
        Run<Bin> r { reinterpret_cast<Bin*> (next), n };
        next += floatsFor (2 * n);
        return r;
    };
    for (auto& h : historyBuf)
        h = floats (historyLen);
    for (auto& r : ring)
        r = floats ((size_t) ringCapacity);
    gainRing = floats ((size_t) ringCapacity * lineardesign::numBands);
    designTime = floats ((size_t) fftSize);
    for (int c = 0; c < 2; ++c)
    {
        inputSpectrum[(size_t) c] = bins ((size_t) numBins);
        accumulator[(size_t) c] = bins ((size_t) numBins);
    }
    active = bins ((size_t) 4 * numBins);
    pending = bins ((size_t) 4 * numBins);
    staging = bins ((size_t) 4 * numBins);
    for (auto& r : response)
        r = floats ((size_t) numBins);
    for (int c = 0; c < 2; ++c)
    {
        oldOut[(size_t) c] = floats ((size_t) block);
        newOut[(size_t) c] = floats ((size_t) block);
    }
    jassert (next <= storage.data() + total);

    // Identity kernels: the engine sounds from the start. They reach `active` the first time
    // the engine is used; until then every path reads as designed, settled and flat.
    for (int p = 0; p < 4; ++p)
        pendingValid[(size_t) p] = activeValid[(size_t) p] = converged[(size_t) p] = true;
    // The design gains are still zero here, so the gains start at 0 dB, in step with the flat
    // kernels.
    pendingGains = designGains;
    kernelReady = true;
    designing = false;
    reset();
}

void LinearPhaseEq::placeIdentityKernels() noexcept
{
    if (identityPlaced)
        return;
    // reset leaves this flag alone, so kernels already designed or half glided survive a reset.
    identityPlaced = true;
    // Staging and pending are written by every design before they are read; only the
    // running kernels need their first values.
    const auto& t = sharedTables();
    // Paths 0 and 3 are L<-L and R<-R. The flat kernel is not a bare 1 but a 4096-sample delay, so
    // latency is the same before and after the first design.
    std::copy (t.flat.begin(), t.flat.end(), set (active, 0));
    std::copy (t.flat.begin(), t.flat.end(), set (active, 3));
    if (! t.silentIsZeroBits)
        for (int p : { 1, 2 })
            std::copy (t.silent.begin(), t.silent.end(), set (active, p));
}

void LinearPhaseEq::reset() noexcept
{
    // Fresh storage already reads zero: only what has played is zeroed again.
    if (played)
    {
        for (auto& h : historyBuf)
            std::fill (h.begin(), h.end(), 0.0f);
        for (auto& r : ring)
            std::fill (r.begin(), r.end(), 0.0f);
        std::fill (gainRing.begin(), gainRing.end(), 0.0f);
        played = false;
    }
    // Drops samples that were waiting for a full block.
    pendingCount = 0;
    for (int c = 0; c < 2; ++c)
    {
        // One block of silence is queued ahead of the first output. From here on, a channel
        // carried by every call has ringCount + pendingCount = 1024 after each process call, so
        // its reads cannot overtake the writes.
        ringCount[(size_t) c] = block;
        readPos[(size_t) c] = 0;
        writePos[(size_t) c] = block & ringMask;
    }
    // Abandons a design in progress; it has to be started again with startDesign. What
    // finishDesign already published stays in `pending`.
    designing = false;
    for (auto& r : readouts)
        r.store (0.0f);
    std::atomic_thread_fence (std::memory_order_seq_cst);
}

void LinearPhaseEq::startDesign (lineardesign::Sampler s, void* context, double rate, const float* gains) noexcept
{
    // The sampler and its context are kept as bare pointers and used by later designStep calls, so
    // the context must stay valid until all bins are sampled.
    sampler = s;
    samplerContext = context;
    designRate = rate;
    for (int b = 0; b < lineardesign::numBands; ++b)
        designGains[(size_t) b] = gains != nullptr ? gains[b] : 0.0f;
    // Starting over during a design is allowed: sampling begins again at bin 0 and `pending` is
    // untouched until the new set is complete.
    nextBin = 0;
    nextPath = 0;
    designing = sampler != nullptr;
    placeIdentityKernels();
}

void LinearPhaseEq::designStep() noexcept
{
    if (! designing)
        return;
    // A full design takes 21 calls: 17 that sample up to 512 bins each, then one for each of the
    // four paths, the last of which also publishes.
    if (nextBin < numBins)
    {
        // Written so that the end stops at numBins: from bin 8192, min gives 7681 and the end is
        // 8193, a step of a single bin.
        const int end = std::min (nextBin, numBins - 512) + 512;
        for (int k = nextBin; k < end; ++k)
        {
            // Bin 0 is sampled at 1 Hz, so the sampler is not asked for a gain at 0 Hz. At a rate
            // of 48000, bin 1 is about 2.93 Hz and bin 8192 is 24000 Hz.
            const float f = k == 0 ? 1.0f : (float) designRate * (float) k / (float) fftSize;
            float m[4] = { 1.0f, 0.0f, 0.0f, 1.0f };
            sampler (f, designRate, m, samplerContext);
            for (int p = 0; p < 4; ++p)
                response[(size_t) p][(size_t) k] = lineardesign::guard (m[p]);
        }
        nextBin = end;
        return;
    }
    buildKernel (nextPath);
    if (++nextPath < 4)
        return;
    finishDesign();
}

void LinearPhaseEq::buildKernel (int path) noexcept
{
    // Uses designTime as scratch, as runBlock does; each fills it before reading it, so nothing
    // has to survive between calls.
    designKernel (fft, response[(size_t) path].data(), window, designTime.data(), set (staging, path));
}

void LinearPhaseEq::finishDesign() noexcept
{
    // The four paths change over together, so runBlock cannot glide towards a mix of two designs.
    std::copy (staging.begin(), staging.end(), pending.begin());
    pendingGains = designGains;
    for (int p = 0; p < 4; ++p)
    {
        pendingValid[(size_t) p] = true;
        if (! activeValid[(size_t) p])
        {
            std::copy (set (pending, p), set (pending, p) + numBins, set (active, p));
            activeValid[(size_t) p] = true;
            converged[(size_t) p] = true;
        }
        else
        {
            // Makes runBlock glide this path from wherever `active` stands, even in the middle of
            // an earlier glide, so a new design causes no jump.
            converged[(size_t) p] = false;
        }
    }
    kernelReady = true;
    designing = false;
}

void LinearPhaseEq::runBlock() noexcept
{
    const bool stereo = engineChannels > 1;
    // Both channels in one complex transform; the history beyond 9216 samples reads as zero.
    // The second channel's padded block borrows the accumulator's storage (16386 floats).
    float* t0 = designTime.data();
    // 8192 past samples and 1024 new ones. With 8193 taps the result is 17408 samples long, so it
    // wraps over samples 0 to 1023 only; the block read back, 8192 to 9215, is unaffected.
    std::copy (historyBuf[0].begin(), historyBuf[0].begin() + fftSize / 2 + block, t0);
    std::fill (t0 + fftSize / 2 + block, t0 + fftSize, 0.0f);
    auto* t1 = reinterpret_cast<float*> (accumulator[1].data());
    if (stereo)
    {
        std::copy (historyBuf[1].begin(), historyBuf[1].begin() + fftSize / 2 + block, t1);
        std::fill (t1 + fftSize / 2 + block, t1 + fftSize, 0.0f);
    }
    else
    {
        std::fill (t1, t1 + fftSize, 0.0f);
    }
    // Has to run before render, which overwrites the accumulator that t1 points into.
    fft.forwardPair (designTime.data(), t1, inputSpectrum[0].data(), inputSpectrum[1].data());

    // Filters the current input spectra with whatever `active` holds at the time of the call.
    // Output m sums paths 2m (from the left) and 2m + 1 (from the right); with one channel the
    // second product is left out.
    auto render = [&] (float* out0, float* out1) {
        for (int m = 0; m < 2; ++m)
        {
            Bin* acc = accumulator[(size_t) m].data();
            const Bin* ka = set (active, 2 * m);
            const Bin* kb = set (active, 2 * m + 1);
            const Bin* x0 = inputSpectrum[0].data();
            const Bin* x1 = inputSpectrum[1].data();
            // The complex products written out (re = ar br - ai bi, im = ar bi + ai br, as the
            // compiler expands them): without the library's NaN fix-up call the loop vectorises.
            const float* a0 = reinterpret_cast<const float*> (x0);
            const float* a1 = reinterpret_cast<const float*> (x1);
            const float* b0 = reinterpret_cast<const float*> (ka);
            const float* b1 = reinterpret_cast<const float*> (kb);
            float* o = reinterpret_cast<float*> (acc);
            if (stereo)
                for (int k = 0; k < 2 * numBins; k += 2)
                {
                    const float re0 = a0[k] * b0[k] - a0[k + 1] * b0[k + 1], im0 = a0[k] * b0[k + 1] + a0[k + 1] * b0[k];
                    const float re1 = a1[k] * b1[k] - a1[k + 1] * b1[k + 1], im1 = a1[k] * b1[k + 1] + a1[k + 1] * b1[k];
                    o[k] = re0 + re1;
                    o[k + 1] = im0 + im1;
                }
            else
                for (int k = 0; k < 2 * numBins; k += 2)
                {
                    const float re = a0[k] * b0[k] - a0[k + 1] * b0[k + 1], im = a0[k] * b0[k + 1] + a0[k + 1] * b0[k];
                    o[k] = re;
                    o[k + 1] = im;
                }
        }
        fft.inversePair (accumulator[0].data(), accumulator[1].data(), out0, out1, fftSize / 2, block);
    };

    // Taken before the glide, because a path may converge within this block and the block must
    // still be crossfaded.
    const bool allConverged = isConverged();
    std::array<float, lineardesign::numBands> previousGains = currentGains;
    if (! allConverged)
    {
        render (oldOut[0].data(), oldOut[1].data());
        // Share of the remaining distance covered per block, for a 25 ms time constant at any
        // rate. At 48000 it is 1 - exp(-1024 / 1200), about 0.57, so three blocks cover about 92
        // percent.
        const float K = (float) (1.0 - std::exp (-(double) block / (preparedRate * 0.025)));
        for (int p = 0; p < 4; ++p)
        {
            if (! pendingValid[(size_t) p] || converged[(size_t) p])
                continue;
            Bin* a = set (active, p);
            const Bin* t = set (pending, p);
            bool close = true;
            for (int k = 0; k < numBins; ++k)
            {
                const Bin d = t[k] - a[k];
                const Bin next = a[k] + d * K;
                // The second test ends glides that rounding has stopped: near 200, neighbouring
                // floats are about 1.5e-5 apart, so a difference above 1e-5 could remain for ever.
                if ((std::abs (d.real()) > 1e-5f || std::abs (d.imag()) > 1e-5f) && next != a[k])
                    close = false;
                a[k] = next;
            }
            if (close)
            {
                // Lands exactly on the target before newOut is rendered, so the crossfade hides
                // this last small step too.
                std::copy (t, t + numBins, a);
                converged[(size_t) p] = true;
            }
        }
        for (int b = 0; b < lineardesign::numBands; ++b)
        {
            // Gains are in dB but glide as amplitudes, as the kernels do: from 0 towards -20 dB
            // with K = 0.57, the first block reaches about -6.3 dB. The floor of 1e-9 keeps the
            // logarithm finite.
            const double cur = std::pow (10.0, currentGains[(size_t) b] / 20.0);
            const double tgt = std::pow (10.0, pendingGains[(size_t) b] / 20.0);
            currentGains[(size_t) b] = (float) (20.0 * std::log10 (std::max (1e-9, cur + (tgt - cur) * K)));
        }
    }
    render (newOut[0].data(), newOut[1].data());

    for (int c = 0; c < engineChannels; ++c)
    {
        float* r = ring[(size_t) c].data();
        int w = writePos[(size_t) c];
        for (int j = 0; j < block; ++j)
        {
            // Reaches exactly 1 at the last sample, so the block ends wholly on the new kernels,
            // the ones the next block starts from.
            const float e = allConverged ? 1.0f : (float) (j + 1) / (float) block;
            r[w] = allConverged ? newOut[(size_t) c][(size_t) j] : oldOut[(size_t) c][(size_t) j] * (1.0f - e) + newOut[(size_t) c][(size_t) j] * e;
            if (c == 0)
            {
                // Stored at the same slot as the audio, so a readout matches the sample being
                // played rather than the one being computed.
                float* g = gainRing.data() + (size_t) w * lineardesign::numBands;
                for (int b = 0; b < lineardesign::numBands; ++b)
                    g[b] = previousGains[(size_t) b] * (1.0f - e) + currentGains[(size_t) b] * e;
            }
            w = (w + 1) & ringMask;
        }
        writePos[(size_t) c] = w;
        ringCount[(size_t) c] += block;
    }

    for (int c = 0; c < engineChannels; ++c)
    {
        auto& h = historyBuf[(size_t) c];
        // pendingCount still includes this block, so the move keeps 8192 past samples plus the
        // ones not yet used: with 1050 pending, 8192 + 26. It is lowered after the loop because
        // both channels need the old value. Copying to a lower address makes the overlap harmless.
        std::copy (h.begin() + block, h.begin() + block + fftSize / 2 + (pendingCount - block), h.begin() + 0);
    }
    pendingCount -= block;
}

void LinearPhaseEq::process (float* const* channels, int numChannels, int n) noexcept
{
    const int c = std::min ({ numChannels, engineChannels, 2 });
    // Samples past the 64th are left as they were, so longer buffers must be split by the caller.
    // The history has room for just 1023 waiting samples plus one such chunk.
    n = std::clamp (n, 0, maxChunk);
    placeIdentityKernels();
    played = true;
    if (! kernelReady)
    {
        for (int ch = 0; ch < std::min (numChannels, 2); ++ch)
            std::fill (channels[ch], channels[ch] + n, 0.0f);
        return;
    }
    for (int ch = 0; ch < c; ++ch)
        std::copy (channels[ch], channels[ch] + n, historyBuf[(size_t) ch].begin() + fftSize / 2 + pendingCount);
    pendingCount += n;
    // At most one block falls due per call, since fewer than 1024 samples wait on entry. With
    // 64-sample chunks, one call in sixteen does all the transform work.
    while (pendingCount >= block)
        runBlock();

    for (int ch = 0; ch < c; ++ch)
    {
        float* d = channels[ch];
        float* r = ring[(size_t) ch].data();
        int rp = readPos[(size_t) ch];
        for (int i = 0; i < n; ++i)
        {
            if (ringCount[(size_t) ch] > 0)
            {
                // The gains are published once per call, from the slot of the chunk's last sample
                // and with the sign reversed.
                if (ch == 0 && i == n - 1)
                {
                    const float* g = gainRing.data() + (size_t) rp * lineardesign::numBands;
                    for (int b = 0; b < lineardesign::numBands; ++b)
                        readouts[(size_t) b].store (-g[b], std::memory_order_relaxed);
                }
                d[i] = r[rp];
                rp = (rp + 1) & ringMask;
                --ringCount[(size_t) ch];
            }
            else
            {
                d[i] = 0.0f;
            }
        }
        readPos[(size_t) ch] = rp;
    }
    // A second channel given to a one-channel engine is silenced rather than passed through
    // undelayed.
    if (numChannels > c && c < 2)
        for (int ch = c; ch < std::min (numChannels, 2); ++ch)
            std::fill (channels[ch], channels[ch] + n, 0.0f);
}
