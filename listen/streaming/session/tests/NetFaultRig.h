// Whole sessions through a bad network: participants (a hub and its StreamSender, each with a
// simulated audio thread) that reach the relay program through their own fault proxy, and a
// programme whose every frame says which frame it is.
#pragma once

#include "FaultProxy.h"
#include "RelayProcess.h"

#include <StreamSender.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace netfault {

constexpr double kRate = 48000.0;
constexpr int kBlock = 480; // 10 ms

// A programme for the lossless codecs: each frame carries its own number in two 13-bit words
// (high word left, low word right), as PCM16 steps well inside the range (|x| <= 0.125), so
// order, gaps and repeats show exactly. Decoding gives -1 for a frame that is not programme.
inline float codedSample (uint64_t frame, int channel)
{
    const int word = channel == 0 ? (int) ((frame >> 13) & 0x1FFF) : (int) (frame & 0x1FFF);
    return (float) (word - 4096) / 32767.0f;
}

inline int64_t decodeFrame (float l, float r)
{
    const double hl = std::round ((double) l * 32767.5), lr = std::round ((double) r * 32767.5);
    if (std::abs ((double) l * 32767.5 - hl) > 0.2 || std::abs ((double) r * 32767.5 - lr) > 0.2)
        return -1;
    const int hi = (int) hl + 4096, lo = (int) lr + 4096;
    if (hi < 0 || hi > 0x1FFF || lo < 0 || lo > 0x1FFF)
        return -1;
    return ((int64_t) hi << 13) | lo;
}

// A programme for every codec: a quadrature sine, so the envelope is constant (a dip is a gap)
// and the phase moves by a known step (a jump is a cut or a repeat).
constexpr double kToneHz = 440.0;
constexpr double kToneLevel = 0.4;
inline float toneSample (uint64_t frame, int channel)
{
    const double ph = 2.0 * 3.14159265358979323846 * kToneHz * (double) frame / kRate;
    return (float) (kToneLevel * (channel == 0 ? std::sin (ph) : std::cos (ph)));
}

inline StreamConfig roomConfig (int role, int port, const std::string& room, const std::string& key = {},
                                bool e2ee = false)
{
    StreamConfig c;
    c.role = role;
    c.relayUrl = "ws://127.0.0.1:" + std::to_string (port);
    c.roomId = room;
    c.roomKey = key;
    c.e2ee = e2ee;
    return c;
}

// Frames with the time they were written or read (steady clock, ms), kept by one thread.
struct TimedFrames
{
    std::vector<float> samples; // interleaved stereo
    std::vector<std::pair<double, size_t>> blocks; // (time, first frame index in `samples`)
};

class Participant
{
public:
    using Programme = std::function<float (uint64_t frame, int channel)>;

    Participant (const StreamConfig& c, int quality) : role (c.role)
    {
        hub.prepare (kRate, kBlock);
        session = std::make_unique<StreamSender> (hub);
        session->setStreamParameters (quality, 140);
        if (c.role == 0)
        {
            PublisherStateSnapshot s;
            s.quality = quality;
            s.e2ee = c.e2ee;
            session->setPublisherState (s);
        }
        session->setConfig (c);
        session->startStreaming();
    }

    ~Participant()
    {
        stopAudio();
        session.reset();
    }

    StreamTelemetry telemetry() const { return session->getTelemetry(); }

    // The studio's audio thread: a block every 10 ms of the programme into the send FIFO. The
    // frame count starts when it starts; `pushed` records when each block went in.
    void startProgramme (Programme p)
    {
        running = true;
        audio = std::thread ([this, p] {
            juce::AudioBuffer<float> buffer (2, kBlock);
            auto next = std::chrono::steady_clock::now();
            uint64_t frame = 0;
            while (running.load())
            {
                for (int i = 0; i < kBlock; ++i)
                {
                    buffer.setSample (0, i, p (frame + (uint64_t) i, 0));
                    buffer.setSample (1, i, p (frame + (uint64_t) i, 1));
                }
                const double t = steadyMs();
                hub.process (buffer, 0, 0.0f, false, false, false, false, true, false, false, false, false, 0.0f,
                             nullptr);
                {
                    const std::lock_guard<std::mutex> g (lock);
                    pushedAt.push_back (t);
                }
                frame += kBlock;
                framesPushed.store (frame);
                next += std::chrono::milliseconds (10);
                std::this_thread::sleep_until (next);
            }
        });
    }

    // The listener's audio thread: the hub's receive path every 10 ms, its output kept.
    void startListening (int targetMs = 140)
    {
        running = true;
        audio = std::thread ([this, targetMs] {
            juce::AudioBuffer<float> buffer (2, kBlock);
            auto next = std::chrono::steady_clock::now();
            while (running.load())
            {
                buffer.clear();
                hub.setReceiveTargetBufferMs (targetMs);
                const double t = steadyMs();
                hub.process (buffer, 0, 0.0f, false, false, false, true, true, false, false, false, false, 0.0f,
                             nullptr);
                {
                    const std::lock_guard<std::mutex> g (lock);
                    heard.blocks.emplace_back (t, heard.samples.size() / 2);
                    for (int i = 0; i < kBlock; ++i)
                    {
                        heard.samples.push_back (buffer.getSample (0, i));
                        heard.samples.push_back (buffer.getSample (1, i));
                    }
                    bufferedMs.push_back (hub.getReceiveBufferedMs());
                }
                next += std::chrono::milliseconds (10);
                std::this_thread::sleep_until (next);
            }
        });
    }

    void stopAudio()
    {
        running = false;
        if (audio.joinable())
            audio.join();
    }

    // What the streaming thread has put into the receive FIFO so far (no audio thread running).
    void drain()
    {
        float l = 0, r = 0;
        const double t = steadyMs();
        const std::lock_guard<std::mutex> g (lock);
        const size_t first = heard.samples.size() / 2;
        while (hub.popOneRxFrame (l, r))
        {
            heard.samples.push_back (l);
            heard.samples.push_back (r);
        }
        if (heard.samples.size() / 2 > first)
            heard.blocks.emplace_back (t, first);
    }

    size_t heardFrames()
    {
        const std::lock_guard<std::mutex> g (lock);
        return heard.samples.size() / 2;
    }

    TimedFrames takeHeard()
    {
        const std::lock_guard<std::mutex> g (lock);
        return heard;
    }

    std::vector<double> takePushedAt()
    {
        const std::lock_guard<std::mutex> g (lock);
        return pushedAt;
    }

    std::vector<int> takeBufferedMs()
    {
        const std::lock_guard<std::mutex> g (lock);
        return bufferedMs;
    }

    const int role;
    ListenProcessor hub;
    std::unique_ptr<StreamSender> session;
    std::atomic<uint64_t> framesPushed { 0 };

private:
    std::atomic<bool> running { false };
    std::thread audio;
    std::mutex lock;
    TimedFrames heard;
    std::vector<double> pushedAt;
    std::vector<int> bufferedMs;
};

template <typename Pred>
bool waitUntil (Pred done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
    while (std::chrono::steady_clock::now() < end)
    {
        if (done())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return done();
}

} // namespace netfault
