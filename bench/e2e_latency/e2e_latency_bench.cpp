// Added latency of whole Listen sessions on loopback: a publisher's StreamSender and a
// listener's StreamSender, each over its own audio hub, through the relay program of this
// build, for each codec over the WebSocket alone and over UDP.
//
// A simulated audio thread feeds the publisher's hub 80-frame stereo blocks at 48 kHz in real
// time; an observer drains the listener's receive FIFO. A block's added latency runs from its
// push into the send FIFO (the call to process()) to the moment the listener's receive FIFO holds
// the block's last frame. Reported in ms: p50, p99 and max against the packet duration and the
// target (packet + 2 ms); the iteration time is the p50. Where the time goes, per block:
//   fill      waiting for the later blocks that complete the block's packet,
//   sender    completing block pushed -> the sender's thread takes it from the send FIFO,
//   relay     taken -> decoded by a tap listener that polls every 50 us (encode, relay, decode),
//   listener  tap -> the session listener (its streaming thread's own wait);
// tap_after_fill is what remains without the listener's wait, and wake_late how late a 2 ms
// timed wait (the streaming threads' pause between passes) wakes on this machine meanwhile.
//
// Frame alignment: the audio starts once the publisher's capture is armed, so packets begin at
// frame 0. A warm-up of a whole number of packets for every codec is followed by a pause (the
// host keeps calling process, but offline, so nothing is queued); once the listener has settled,
// its frame count at the pause stands for the publisher's, whatever the start cost it (Opus
// decoder warm-up, packets before joining). Lossless codecs are compared sample by sample at
// that alignment, ADPCM by its signal-to-noise ratio.
#include "RelayProcess.h"

#include <ConnectionRules.h>
#include <ReceivePath.h>
#include <RelayUrl.h>
#include <SessionTestHost.h>
#include <StreamSender.h>
#include <UdpLink.h>
#include <WebSocketConnection.h>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

constexpr double rate = 48000.0;
// 80 frames divide every packet size, so a packet never waits for a block that reaches into
// the next one and the fill stays below the packet duration (with 128-frame blocks an Opus
// packet can wait for 512 frames, more than its own 480).
constexpr int block = 80;
constexpr int warmBlocks = 288; // 23040 frames: whole packets of 160, 240 and 480
constexpr int pauseBlocks = 90; // 150 ms
constexpr int measureBlocks = 1800; // 3 s
constexpr int tailMs = 300;
static_assert ((warmBlocks * block) % 480 == 0);

int64_t nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now().time_since_epoch()).count(); }

int packetFrames (int quality) { return quality == 1 ? 240 : quality == 2 ? 160
                                                                          : 480; }

template <typename Pred>
bool waitFor (Pred done, int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds (ms);
    while (Clock::now() < end)
    {
        if (done())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return done();
}

// Polling threads wake close to the asked time instead of the default 50 us late.
void tightTimerSlack() { ::prctl (PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); }

// Holds the UDP side of a port so that a relay started on it has no UDP media plane and every
// session stays on the WebSocket. Hellos sent here are never answered.
struct UdpBlocker
{
    UdpBlocker()
    {
        fd = ::socket (AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::bind (fd, (sockaddr*) &a, sizeof (a));
        socklen_t len = sizeof (a);
        ::getsockname (fd, (sockaddr*) &a, &len);
        port = ntohs (a.sin_port);
    }
    ~UdpBlocker() { ::close (fd); }
    int fd = -1;
    int port = 0;
};

StreamConfig roomConfig (int role, int port, const std::string& room)
{
    StreamConfig c;
    c.role = role;
    c.relayUrl = "ws://127.0.0.1:" + std::to_string (port);
    c.roomId = room;
    return c;
}

// A cumulative frame count over time, appended by one thread, read after it stopped.
struct CountTrace
{
    std::vector<std::pair<int64_t, uint64_t>> events; // (time, count) at each rise

    CountTrace() { events.reserve (1 << 16); }
    void note (int64_t t, uint64_t count)
    {
        if (events.empty() || count > events.back().second)
            events.emplace_back (t, count);
    }
    // The last change before t (time and count), zeros when there was none.
    std::pair<int64_t, uint64_t> lastBefore (int64_t t) const
    {
        const auto it = std::lower_bound (events.begin(), events.end(), t,
                                          [] (const auto& e, int64_t v) { return e.first < v; });
        return it == events.begin() ? std::pair<int64_t, uint64_t> {} : *(it - 1);
    }
    // When the count first reached `target`; -1 if it never did.
    int64_t reached (uint64_t target) const
    {
        const auto it = std::lower_bound (events.begin(), events.end(), target,
                                          [] (const auto& e, uint64_t v) { return e.second < v; });
        return it == events.end() ? -1 : it->first;
    }
};

// A second listener in the room, pumped every 50 us by its own thread rather than waiting
// 2 ms between empty passes as the session does: when it decodes a block tells how long the
// way through the relay took without the listener's wait.
struct Tap
{
    bool connect (int port, const std::string& room)
    {
        rig.host.config = roomConfig (1, port, room);
        rx.setListenerRole (true);
        const auto url = relay_url::parseRelayUrl (rig.host.config.relayUrl);
        std::string error;
        if (! connection.connect (url, session_rules::buildRequestTarget (rig.host.config, url.path, "e2e-tap"), error,
                                  4000, [] { return false; }))
            return false;
        udp.open ("127.0.0.1");
        return true;
    }

    void pump()
    {
        const double now = juce::Time::getMillisecondCounterHiRes();
        const int port = rig.state.udpPort.load();
        const uint64_t token = rig.state.udpToken.load();
        if (udp.isBound())
        {
            udp.pump (now, true, token, port, [&] (const uint8_t* b, size_t n) { rx.handleDatagram (b, n, now); });
            udpReady.store (udp.isSendReady (now, token, port));
        }
        for (int i = 0; i < 32 && connection.isOpen(); ++i)
        {
            uint8_t opcode = 0;
            const int r = connection.pollFrame (opcode, payload);
            if (r == 0)
                break;
            if (r < 0 || opcode == 8)
            {
                connection.close();
                break;
            }
            if (opcode == 1)
            {
                bool fatal = false;
                rig.state.handleIncomingText (std::string (payload.begin(), payload.end()), fatal);
            }
            else if (opcode == 2)
                rx.handleBinaryMessage (payload.data(), payload.size(), now);
            else if (opcode == 9)
                connection.sendPong (payload);
        }
        float l = 0, r = 0;
        while (rig.hub.popOneRxFrame (l, r))
            ++frames;
    }

    SessionRig rig { 1 };
    ws_client::WebSocketConnection connection { false };
    UdpLink udp;
    MediaReceivePath rx { rig.hub, rig.state };
    std::vector<uint8_t> payload;
    uint64_t frames = 0;
    std::atomic<bool> udpReady { false };
};

double percentile (std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    return v[std::min (v.size() - 1, (size_t) (p * (double) v.size()))];
}

float programmeSample (uint64_t frame, int channel)
{
    const double t = (double) frame / rate;
    const double pi2 = 2.0 * juce::MathConstants<double>::pi;
    return channel == 0 ? (float) (0.4 * std::sin (pi2 * 440.0 * t) + 0.2 * std::sin (pi2 * 1237.3 * t))
                        : (float) (0.3 * std::sin (pi2 * 613.0 * t) - 0.2 * std::sin (pi2 * 2011.7 * t));
}

struct Figures
{
    std::vector<double> total, fill, afterFill, sender, relay, listener, tapAfterFill; // ms per block
    std::vector<double> wakeLate; // ms a 2 ms timed wait overslept, meanwhile
    int lost = 0;
    bool udpAtEnd = false;
};

double ms (int64_t ns) { return (double) ns / 1e6; }

// One session pair through a fresh relay; false with the reason when the run cannot count.
bool runSessions (int quality, bool udp, Figures& out, std::string& error)
{
    static int runNumber = 0;
    std::unique_ptr<UdpBlocker> blocker;
    std::unique_ptr<TestRelay> relay;
    for (int attempt = 0; attempt < 5 && relay == nullptr; ++attempt)
    {
        if (udp)
            relay = TestRelay::start();
        else
        {
            blocker = std::make_unique<UdpBlocker>();
            relay = TestRelay::start (blocker->port);
        }
    }
    if (relay == nullptr)
        return (error = "relay did not start"), false;
    const std::string room = "e2e-latency-" + std::to_string (++runNumber);

    // Hubs outlive their sessions, the sessions the threads that read them.
    ListenProcessor publisherHub, listenerHub;
    publisherHub.prepare (rate, block);
    listenerHub.prepare (rate, block);
    auto publisher = std::make_unique<StreamSender> (publisherHub);
    auto listener = std::make_unique<StreamSender> (listenerHub);
    Tap tap;
    CountTrace heard, taken, tapped;
    std::atomic<bool> observing { true };
    std::thread tapThread, observer;
    struct Joiner
    {
        std::atomic<bool>& flag;
        std::thread &a, &b;
        ~Joiner()
        {
            flag = false;
            if (a.joinable())
                a.join();
            if (b.joinable())
                b.join();
        }
    } joiner { observing, tapThread, observer };

    publisher->setStreamParameters (quality, 140);
    listener->setStreamParameters (quality, 140);
    publisher->setConfig (roomConfig (0, relay->port(), room));
    publisher->startStreaming();
    if (! waitFor ([&] { return publisher->getTelemetry().state == "live"; }, 10000))
        return (error = "publisher not live"), false;
    listener->setConfig (roomConfig (1, relay->port(), room));
    listener->startStreaming();
    if (! tap.connect (relay->port(), room))
        return (error = "tap listener refused"), false;

    tapThread = std::thread ([&] {
        tightTimerSlack();
        while (observing.load())
        {
            tap.pump();
            tapped.note (nowNs(), tap.frames);
            std::this_thread::sleep_for (std::chrono::microseconds (50));
        }
    });

    // Joined: the publisher counts both listeners, and over UDP every side has its link.
    const bool joined = waitFor ([&] {
        const auto p = publisher->getTelemetry();
        const auto l = listener->getTelemetry();
        const bool udpUp = p.udpActive && l.udpActive && tap.udpReady.load();
        return p.listeners >= 2 && (l.state == "waiting" || l.state == "live") && (! udp || udpUp);
    },
                                 10000);
    if (! joined)
        return (error = udp ? "sessions not joined over UDP" : "sessions not joined"), false;

    // Written by the audio thread: push times and samples of the queued blocks, and the frames
    // pushed under a sequence count that is odd while a block is being pushed.
    std::vector<int64_t> pushedAt;
    pushedAt.reserve (warmBlocks + measureBlocks);
    std::vector<float> programme;
    programme.reserve ((size_t) 2 * block * (warmBlocks + measureBlocks));
    std::atomic<uint64_t> pushSeq { 0 }, pushedFrames { 0 };
    std::vector<float> received;
    received.reserve (programme.capacity() + 96000);

    observer = std::thread ([&] {
        tightTimerSlack();
        float l = 0, r = 0;
        uint64_t rx = 0;
        while (observing.load())
        {
            while (listenerHub.popOneRxFrame (l, r))
            {
                received.push_back (l);
                received.push_back (r);
                ++rx;
            }
            const int64_t t = nowNs();
            heard.note (t, rx);
            // What the sender's thread has taken: pushed minus still queued, from one push state.
            const uint64_t s0 = pushSeq.load();
            const uint64_t pushed = pushedFrames.load();
            const int queued = publisherHub.getAvailableFrames();
            if ((s0 & 1) == 0 && pushSeq.load() == s0 && pushed >= (uint64_t) queued)
                taken.note (t, pushed - (uint64_t) queued);
            std::this_thread::sleep_for (std::chrono::microseconds (50));
        }
    });

    // How late a 2 ms timed wait, as the streaming threads use between passes, wakes here.
    std::atomic<bool> probing { true };
    std::thread probe ([&] {
        juce::WaitableEvent never;
        while (probing.load())
        {
            const int64_t before = nowNs();
            never.wait (2);
            out.wakeLate.push_back (ms (nowNs() - before) - 2.0);
        }
    });

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, block);
        const auto period = std::chrono::nanoseconds ((int64_t) (1e9 * block / rate));
        auto next = Clock::now();
        uint64_t frame = 0;
        for (int i = 0; i < warmBlocks + pauseBlocks + measureBlocks; ++i)
        {
            // The pause: the host still calls every block, but offline, so nothing is queued.
            const bool offline = i >= warmBlocks && i < warmBlocks + pauseBlocks;
            for (int n = 0; n < block; ++n)
            {
                const float l = offline ? 0.0f : programmeSample (frame + (uint64_t) n, 0);
                const float r = offline ? 0.0f : programmeSample (frame + (uint64_t) n, 1);
                buffer.setSample (0, n, l);
                buffer.setSample (1, n, r);
                if (! offline)
                {
                    programme.push_back (l);
                    programme.push_back (r);
                }
            }
            publisher->setStreamParameters (quality, 140);
            // Taken before the push: a streaming thread woken by it may run first and have the
            // block delivered before this thread gets the processor back.
            const int64_t t = nowNs();
            pushSeq.fetch_add (1);
            publisherHub.process (buffer, 0, 0.0f, false, false, offline, false, true, false, false, false, false,
                                  0.0f, nullptr);
            if (! offline)
            {
                frame += block;
                pushedFrames.store (frame);
                pushedAt.push_back (t);
            }
            pushSeq.fetch_add (1);
            next += period;
            std::this_thread::sleep_until (next);
        }
    });
    audio.join();
    probing = false;
    probe.join();
    std::this_thread::sleep_for (std::chrono::milliseconds (tailMs));
    observing = false;
    observer.join();
    tapThread.join();
    out.udpAtEnd = publisher->getTelemetry().udpActive && listener->getTelemetry().udpActive && tap.udpReady.load();
    listener.reset();
    publisher.reset();
    relay.reset();

    if (out.udpAtEnd != udp)
        return (error = udp ? "left UDP during the run" : "UDP in use on a WebSocket-only relay"), false;

    // The pause: everything queued before it has been taken and has arrived, and nothing moved
    // for a while, so the counts at its end stand for the same frame.
    const uint64_t warmFrames = (uint64_t) warmBlocks * block;
    const int64_t t0 = pushedAt[warmBlocks];
    if (taken.lastBefore (t0).second != warmFrames)
        return (error = "the sender had not taken the warm-up before the pause ended"), false;
    const uint64_t heardAtPause = heard.lastBefore (t0).second, tappedAtPause = tapped.lastBefore (t0).second;
    if (heardAtPause == 0 || tappedAtPause == 0 || heardAtPause > warmFrames || tappedAtPause > warmFrames)
        return (error = "no warm-up arrived"), false;
    if (t0 - std::max (heard.lastBefore (t0).first, tapped.lastBefore (t0).first) < 40'000'000)
        return (error = "the listeners were still receiving at the end of the pause"), false;

    const int packet = packetFrames (quality);
    for (int k = 0; k < measureBlocks; ++k)
    {
        const uint64_t rel = (uint64_t) block * (uint64_t) (k + 1);
        const uint64_t end = warmFrames + rel;
        const uint64_t packetEnd = (end + (uint64_t) packet - 1) / (uint64_t) packet * (uint64_t) packet;
        const size_t completing = (size_t) ((packetEnd + block - 1) / block - 1);
        if (completing >= pushedAt.size())
            break;
        const int64_t pushed = pushedAt[(size_t) (warmBlocks + k)];
        const int64_t complete = pushedAt[completing];
        const int64_t takenAt = taken.reached (packetEnd);
        const int64_t tappedAt = tapped.reached (tappedAtPause + rel);
        const int64_t heardAt = heard.reached (heardAtPause + rel);
        if (heardAt < 0 || tappedAt < 0 || takenAt < 0)
        {
            ++out.lost;
            continue;
        }
        if (heardAt < pushed || tappedAt < pushed)
            return (error = std::string ("block ") + std::to_string (k) + " counted by the "
                            + (heardAt < pushed ? "listener " : "tap ") + std::to_string (ms (pushed - std::min (heardAt, tappedAt)))
                            + " ms before it was pushed: alignment lost"),
                   false;
        out.total.push_back (ms (heardAt - pushed));
        out.fill.push_back (ms (complete - pushed));
        out.afterFill.push_back (ms (heardAt - complete));
        out.sender.push_back (ms (takenAt - complete));
        out.relay.push_back (ms (tappedAt - takenAt));
        out.listener.push_back (ms (heardAt - tappedAt));
        out.tapAfterFill.push_back (ms (tappedAt - complete));
    }

    // The samples at that alignment: exact for the lossless codecs, close for ADPCM. Opus output
    // is shifted by the codec's own delay and is not compared.
    const uint64_t skipped = warmFrames - heardAtPause;
    double signal = 0.0, noise = 0.0;
    float worst = 0.0f;
    for (size_t i = 2 * heardAtPause; i < received.size() && 2 * skipped + i < programme.size(); ++i)
    {
        const float d = received[i] - programme[2 * skipped + i];
        signal += (double) programme[2 * skipped + i] * programme[2 * skipped + i];
        noise += (double) d * d;
        worst = std::max (worst, std::abs (d));
    }
    const double snrDb = 10.0 * std::log10 (signal / std::max (noise, 1e-30));
    if ((quality == 1 && worst > 2.0f / 32767.0f) || (quality == 2 && worst > 2.0f / 8388607.0f)
        || (quality == 0 && snrDb < 10.0))
        return (error = "received samples do not match the pushed ones at the alignment"), false;
    if (out.total.empty())
        return (error = "nothing measured"), false;
    return true;
}

void endToEnd (benchmark::State& state, int quality, bool udp)
{
    for (auto _ : state)
    {
        // A loaded machine can spoil a run (a stall longer than the pause); one more try, counted.
        Figures f;
        std::string error;
        int attempts = 1;
        while (! runSessions (quality, udp, f, error))
        {
            if (++attempts > 2)
            {
                state.SkipWithError (error.c_str());
                return;
            }
            std::fprintf (stderr, "e2e_latency codec %d %s: %s; once more\n", quality, udp ? "UDP" : "WebSocket",
                          error.c_str());
            f = Figures {};
        }
        const double packetMs = 1000.0 * packetFrames (quality) / rate;
        const double p50 = percentile (f.total, 0.50);
        state.SetIterationTime (p50 / 1000.0);
        auto& c = state.counters;
        c["p50_ms"] = p50;
        c["p99_ms"] = percentile (f.total, 0.99);
        c["max_ms"] = percentile (f.total, 1.0);
        c["packet_ms"] = packetMs;
        c["target_ms"] = packetMs + 2.0;
        const std::pair<const char*, const std::vector<double>*> parts[] = {
            { "fill", &f.fill },
            { "after_fill", &f.afterFill },
            { "sender", &f.sender },
            { "relay", &f.relay },
            { "listener", &f.listener },
            { "tap_after_fill", &f.tapAfterFill },
            { "wake_late", &f.wakeLate },
        };
        for (const auto& [part, values] : parts)
        {
            c[std::string (part) + "_p50"] = percentile (*values, 0.50);
            c[std::string (part) + "_p99"] = percentile (*values, 0.99);
        }
        c["lost_blocks"] = f.lost;
        c["attempts"] = attempts;
    }
}

void BM_E2eLatency (benchmark::State& state, int quality, bool udp) { endToEnd (state, quality, udp); }
} // namespace

#define E2E(name, quality, udp) \
    BENCHMARK_CAPTURE (BM_E2eLatency, name, quality, udp)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond)

E2E (ima_adpcm_websocket, 0, false);
E2E (pcm16_websocket, 1, false);
E2E (pcm24_websocket, 2, false);
E2E (opus_websocket, 3, false);
E2E (ima_adpcm_udp, 0, true);
E2E (pcm16_udp, 1, true);
E2E (pcm24_udp, 2, true);
E2E (opus_udp, 3, true);

BENCHMARK_MAIN();
