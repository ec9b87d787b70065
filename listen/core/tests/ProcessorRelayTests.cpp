// A studio processor (a plug-in) streams through the relay program to a listener processor
// (the application) in the same process, both run in real time by one audio thread.
#include "ProcessorTestSupport.h"

#include "../../streaming/session/tests/RelayProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

using namespace proc_test;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int block = 480;

struct Link
{
    Link (int port, const juce::String& studioRoom, const juce::String& listenerRoom, int quality, bool allowLoop)
    {
        studio = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
        listener = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
        const auto url = "ws://127.0.0.1:" + juce::String (port);
        EXPECT_TRUE (studio->setStreamConfig (url, studioRoom, ""));
        EXPECT_TRUE (listener->setStreamConfig (url, listenerRoom, ""));
        studio->setAllowSameMachineLoop (allowLoop);
        listener->setAllowSameMachineLoop (allowLoop);
        auto* q = studio->getValueTreeState().getParameter (Params::IDs::quality);
        q->setValueNotifyingHost (q->convertTo0to1 ((float) quality));
        // The shortest target keeps the jitter buffer's drift correction idle once it has
        // settled, so that what is heard can be compared sample by sample.
        auto* t = listener->getValueTreeState().getParameter (Params::IDs::targetBuffer);
        t->setValueNotifyingHost (0.0f);
        prepare (*studio, 48000, block);
        prepare (*listener, 48000, block);
        studio->setStreamingActive (true);
        listener->setStreamingActive (true);
    }

    ~Link()
    {
        running = false;
        if (audio.joinable())
            audio.join();
    }

    // One audio thread for both, a block every 10 ms: a 1 kHz sine into the studio, the
    // listener's output kept.
    void start()
    {
        running = true;
        audio = std::thread ([this] {
            juce::AudioBuffer<float> in (2, block), out (2, block);
            juce::MidiBuffer midi;
            auto next = Clock::now();
            double phase = 0.0;
            while (running.load())
            {
                for (int i = 0; i < block; ++i)
                {
                    const float v = 0.5f * (float) std::sin (phase);
                    phase += 2.0 * juce::MathConstants<double>::pi * 1000.0 / 48000.0;
                    in.setSample (0, i, v);
                    in.setSample (1, i, v);
                }
                {
                    const std::lock_guard<std::mutex> g (lock);
                    sent.insert (sent.end(), in.getReadPointer (0), in.getReadPointer (0) + block);
                }
                studio->processBlock (in, midi);
                if (tapReceive.load())
                {
                    // In the listener's place: what the session delivered, before the jitter buffer.
                    float l = 0.0f, r = 0.0f;
                    const std::lock_guard<std::mutex> g (lock);
                    while (listener->getHub().popOneRxFrame (l, r))
                    {
                        tapped.push_back (l);
                        tapped.push_back (r);
                    }
                }
                else
                {
                    out.clear();
                    listener->processBlock (out, midi);
                    const std::lock_guard<std::mutex> g (lock);
                    heard.insert (heard.end(), out.getReadPointer (0), out.getReadPointer (0) + block);
                }
                next += std::chrono::milliseconds (10);
                std::this_thread::sleep_until (next);
            }
        });
    }

    std::vector<float> take()
    {
        const std::lock_guard<std::mutex> g (lock);
        return heard;
    }

    std::unique_ptr<TovelListenAudioProcessor> studio, listener;
    std::atomic<bool> running { false }, tapReceive { false };
    std::thread audio;
    std::mutex lock;
    std::vector<float> heard, sent, tapped; // tapped: interleaved stereo
};

// The delivered frames (interleaved stereo) against the studio's input as the PCM codec
// quantises it: each window of 480 frames must equal, bit for bit on both channels, a run
// of consecutive sent samples. The share of windows that do.
double bitExactWindowShare (const std::vector<float>& tapped, const std::vector<float>& sent, int bits)
{
    const double scale = std::pow (2.0, bits - 1) - 1.0;
    // 16-bit values decode over 32768, 24-bit ones over their full scale.
    const float divisor = bits == 16 ? 32768.0f : (float) scale;
    std::vector<float> expected (sent.size());
    for (size_t i = 0; i < sent.size(); ++i)
        expected[i] = (float) std::round ((double) sent[i] * scale) / divisor;

    const size_t frames = tapped.size() / 2;
    int windows = 0, exact = 0;
    for (size_t w0 = 0; w0 + 480 <= frames; w0 += 480)
    {
        ++windows;
        auto matchesAt = [&] (size_t k) {
            for (size_t i = 0; i < 480; ++i)
                if (tapped[2 * (w0 + i)] != expected[k + i] || tapped[2 * (w0 + i) + 1] != expected[k + i])
                    return false;
            return true;
        };
        for (size_t k = 0; k + 480 <= expected.size(); ++k)
            if (matchesAt (k))
            {
                ++exact;
                break;
            }
    }
    return windows > 0 ? (double) exact / windows : 0.0;
}

struct Fit
{
    double snrDb = 0.0;
    float maxError = 1.0f;
    float peak = 0.0f;
};

// The heard signal against the best-fitting 1 kHz sine of amplitude 0.5 (phase searched
// in 1/64 of a sample).
Fit fitSine (const std::vector<float>& x)
{
    Fit best;
    if (x.size() < 960)
        return best;
    const double w = 2.0 * juce::MathConstants<double>::pi * 1000.0 / 48000.0;
    double bestNoise = 1e30;
    double bestPhase = 0.0;
    for (int k = 0; k < 48 * 64; ++k)
    {
        const double ph = k * w / 64.0;
        double noise = 0.0;
        for (size_t i = 0; i < 960; ++i)
        {
            const double d = x[i] - 0.5 * std::sin (w * (double) i + ph);
            noise += d * d;
        }
        if (noise < bestNoise)
        {
            bestNoise = noise;
            bestPhase = ph;
        }
    }
    double sig = 0.0, noise = 0.0;
    best.maxError = 0.0f;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double d = x[i] - 0.5 * std::sin (w * (double) i + bestPhase);
        sig += (double) x[i] * x[i];
        noise += d * d;
        best.maxError = std::max (best.maxError, (float) std::abs (d));
        best.peak = std::max (best.peak, std::abs (x[i]));
    }
    best.snrDb = 10.0 * std::log10 (sig / std::max (noise, 1e-30));
    return best;
}

// The heard signal against the studio's sine as the codec quantised it (bits) and the
// jitter buffer read it: linear interpolation at a fractional position, fitted per window
// of 480 samples. The largest error left in each window, in steps of 16-bit PCM.
std::vector<double> stepErrors (const std::vector<float>& x, int bits)
{
    const double w = 2.0 * juce::MathConstants<double>::pi * 1000.0 / 48000.0;
    const double scale = std::pow (2.0, bits - 1) - 1.0;
    auto q = [&] (int n) { return std::round (0.5 * std::sin (w * n) * scale) / scale; };
    std::vector<double> errors;
    for (size_t w0 = 0; w0 + 480 <= x.size(); w0 += 480)
    {
        double bestResidual = 1e30, bestMax = 1e30;
        for (int d0 = 0; d0 < 48; ++d0)
        {
            double num = 0.0, den = 0.0;
            for (int i = 0; i < 480; ++i)
            {
                const double a = q (d0 + i), b = q (d0 + i + 1), h = x[w0 + (size_t) i];
                num += (h - a) * (b - a);
                den += (b - a) * (b - a);
            }
            const double f = juce::jlimit (0.0, 1.0, den > 0.0 ? num / den : 0.0);
            double residual = 0.0, mx = 0.0;
            for (int i = 0; i < 480; ++i)
            {
                const double e = x[w0 + (size_t) i] - ((1.0 - f) * q (d0 + i) + f * q (d0 + i + 1));
                residual += e * e;
                mx = std::max (mx, std::abs (e));
            }
            if (residual < bestResidual)
            {
                bestResidual = residual;
                bestMax = mx;
            }
        }
        errors.push_back (bestMax * 32768.0);
    }
    return errors;
}

// The share of the values for which the test holds.
template <typename Test>
double shareOf (const std::vector<double>& values, Test&& test)
{
    if (values.empty())
        return 0.0;
    return (double) std::count_if (values.begin(), values.end(), test) / (double) values.size();
}

bool waitLive (TovelListenAudioProcessor& p, int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds (ms);
    while (Clock::now() < end)
    {
        if (p.getSender().getTelemetry().state == "live")
            return true;
        pumpMessages (20);
    }
    return false;
}

} // namespace

// The sanitizers slow every thread (the race detector many times over, the address checker
// about twice, which a machine with every core busy turns into missed turns), so the real-time
// output misses its turns; there the samples are judged before the jitter buffer only.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool judgedInRealTime = false;
#else
constexpr bool judgedInRealTime = true;
#endif
// The share of 10 ms windows that must come out clean in real time. This test's audio thread,
// the sender and the relay run without real-time priority, so a machine whose every core is
// busy makes them miss turns now and then (seen: 87.5 % clean with stress-ng beside the
// suite); a lossy, misaligned or wrongly decoded path fails nearly every window.
constexpr double realTimeShare = 0.6;

TEST (ProcessorRelay, EveryQualityReachesTheListener)
{
    Environment env;
    auto relay = TestRelay::start();
    ASSERT_NE (relay, nullptr);
    struct Row
    {
        int quality;
        const char* what;
    };
    for (const auto& r : { Row { 1, "PCM16" }, Row { 2, "PCM24" }, Row { 0, "Opus" } })
    {
        SCOPED_TRACE (r.what);
        Link link (relay->port(), "ROOM-Q" + juce::String (r.quality), "ROOM-Q" + juce::String (r.quality), r.quality, true);
        link.start();
        ASSERT_TRUE (waitLive (*link.studio, 10000));
        ASSERT_TRUE (waitLive (*link.listener, 10000));
        // Past the jitter buffer's start and its fade-in.
        pumpMessages (3000);
        const auto before = link.take().size();
        pumpMessages (2000);
        auto heard = link.take();
        heard.erase (heard.begin(), heard.begin() + (long) before);
        EXPECT_FALSE (link.listener->isSameProcessLoop());
        EXPECT_GT (fitSine (heard).peak, 0.45f);
        if (r.quality == 0)
        {
            // Opus: every 20 ms against a sine of the phase found there.
            std::vector<double> snr;
            for (size_t w0 = 0; w0 + 960 <= heard.size(); w0 += 960)
                snr.push_back (fitSine ({ heard.begin() + (long) w0, heard.begin() + (long) w0 + 960 }).snrDb);
            if (judgedInRealTime)
            {
                EXPECT_GE (shareOf (snr, [] (double v) { return v > 15.0; }), realTimeShare);
            }
        }
        else
        {
            // PCM arrives as sent, quantised, read between two samples by the jitter
            // buffer: what is left is the quantisation and the read position's slow drift.
            const auto errors = stepErrors (heard, r.quality == 1 ? 16 : 24);
            if (judgedInRealTime)
            {
                EXPECT_GE (shareOf (errors, [] (double e) { return e < 3.0; }), realTimeShare);
            }

            // Before the jitter buffer nothing is interpolated: the session hands over
            // exactly the quantised samples.
            link.tapReceive = true;
            pumpMessages (1000);
            std::vector<float> tapped, sent;
            {
                const std::lock_guard<std::mutex> g (link.lock);
                tapped = link.tapped;
                sent = link.sent;
            }
            ASSERT_GT (tapped.size(), (size_t) 2 * 48000 / 2);
            EXPECT_GE (bitExactWindowShare (tapped, sent, r.quality == 1 ? 16 : 24), 0.9);
            link.tapReceive = false;
        }
    }
}

TEST (ProcessorRelay, TheListenerStaysSilentOnItsOwnStudiosBroadcast)
{
    Environment env;
    auto relay = TestRelay::start();
    ASSERT_NE (relay, nullptr);
    // The second row reaches the listener through the relay: only the guard keeps it silent.
    for (const char* listenerRoom : { "kx-ab12", "KX-AB12" })
    {
        SCOPED_TRACE (listenerRoom);
        Link link (relay->port(), "KX-AB12", listenerRoom, 1, false);
        link.start();
        ASSERT_TRUE (waitLive (*link.studio, 10000));
        const bool sameRoom = juce::String (listenerRoom) == "KX-AB12";
        if (sameRoom)
        {
            EXPECT_TRUE (waitLive (*link.listener, 10000));
        }
        pumpMessages (3000);
        if (sameRoom)
        {
            EXPECT_GT (link.listener->getSender().rxSampleRate.load(), 0.0) << "the stream arrived";
        }
        const auto heard = link.take();
        float peak = 0.0f;
        for (auto v : heard)
            peak = std::max (peak, std::abs (v));
        EXPECT_EQ (peak, 0.0f);
        EXPECT_TRUE (link.listener->isSameProcessLoop());
    }
}
