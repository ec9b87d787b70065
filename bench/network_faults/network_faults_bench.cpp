// Listening through a bad network: a studio StreamSender streams a quadrature tone through its
// own fault proxy and the relay program of this build to a listener StreamSender behind another
// proxy, both over hubs driven by simulated audio threads in real time, for each codec and
// transport under each network condition (faults on the listener's path unless said otherwise).
//
// Per row: audible gaps per minute at the listener's output (a dip of the tone's constant
// envelope or a jump of its phase: underrun fades, bridges and trims alike), programme packets
// lost / rebuilt from parity / late (from what the listener's proxy delivered, replayed through
// a sequencer of its own; for Opus "rebuilt" counts losses whose next packet arrived, which its
// in-band redundancy repairs), the parity groups that lost two or more of their five packets (what
// one parity packet per four programme packets cannot rebuild), latency p50/p99 (the studio's send-FIFO backlog behind a packet,
// plus its way through proxies and relay, plus the listener's FIFO at its arrival) and added
// latency against the clean row, the jitter buffer's fill, and after an outage the time from the
// path's return to audio at the listener, packets older than the target played after it, and
// whether the comments written meanwhile on both sides arrived once and in order.
//
// The four codecs of a transport run side by side (own relay and proxies each), so the whole
// table takes about ten minutes; TOVEL_NETFAULT_SCALE=0.25 shortens every row for a quick look.
#include "FaultProxy.h"
#include "NetFaultRig.h"

#include <FecPacket.h>
#include <ReceiveSequencer.h>
#include <StreamProtocol.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using namespace netfault;

namespace {
constexpr int kTargetMs = 140;

enum class OutagePath
{
    none,
    listener,
    studio
};

struct Condition
{
    const char* name;
    double seconds;
    FaultProfile profile; // on the listener's path, both directions
    OutagePath outage = OutagePath::none;
    double outageMs = 0.0;
};

std::vector<Condition> conditions()
{
    FaultProfile loss1, loss5, burst, jitter, lossJitter, dup;
    loss1.lossRate = 0.01;
    loss5.lossRate = 0.05;
    burst.burstRate = 0.01; // about 3 % of packets, three at a time
    burst.burstLength = 3;
    jitter.delayMs = 20.0;
    jitter.jitterMs = 10.0;
    lossJitter = jitter;
    lossJitter.lossRate = 0.02;
    dup.duplicateRate = 0.01;
    dup.reorderRate = 0.01;
    dup.reorderWithin = 5;
    return {
        { "clean", 20, {} },
        { "loss_1pct", 60, loss1 },
        { "loss_5pct", 20, loss5 },
        { "burst_3", 20, burst },
        { "jitter_20_10", 20, jitter },
        { "loss2_jitter", 20, lossJitter },
        { "dup_reorder", 20, dup },
        { "outage_listener_3s", 20, {}, OutagePath::listener, 3000 },
        { "outage_studio_3s", 20, {}, OutagePath::studio, 3000 },
        { "outage_listener_30s", 50, {}, OutagePath::listener, 30000 },
    };
}

const char* codecName (int q) { return q == 0 ? "adpcm" : q == 1 ? "pcm16"
                                                      : q == 2   ? "pcm24"
                                                                 : "opus"; }

struct Result
{
    bool ok = false;
    std::string error;
    double playedSeconds = 0.0;
    int gaps = 0;
    double gapsPerMinute = 0.0;
    uint64_t sent = 0, lost = 0, rebuilt = 0, givenUp = 0, late = 0, duplicates = 0;
    int groupsLostTwice = -1; // parity groups beyond one rebuild; -1 without parity or with an outage
    double latencyP50 = 0.0, latencyP99 = 0.0, bufferP50 = 0.0, bufferP99 = 0.0;
    double peak = 0.0;
    // Outage rows.
    double resumeMs = -1.0, allowedResumeMs = -1.0;
    int staleAfterResume = 0;
    int commentsOk = -1;
};

double percentile (std::vector<double> v, double p)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    return v[std::min (v.size() - 1, (size_t) (p * (double) v.size()))];
}

uint64_t fnv (const uint8_t* p, size_t n)
{
    uint64_t h = 1469598103934665603ULL;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ULL;
    return h;
}

// A programme packet (or a parity packet) in what a proxy delivered.
struct Unit
{
    const uint8_t* p = nullptr;
    size_t n = 0;
    bool parity = false;
};

bool programmeUnit (const Delivery& d, Unit& u)
{
    const uint8_t* p = d.data;
    size_t n = d.size;
    if (d.udp)
    {
        if (n < 16 + 20 || std::memcmp (p, "KVXU", 4) != 0 || p[4] != 16 || (p[5] != 0 && p[5] != 4))
            return false;
        u.parity = p[5] == 4;
        p += 16;
        n -= 16;
    }
    else if (d.opcode != 2)
        return false;
    if (u.parity)
    {
        if (n < 20 || std::memcmp (p, "KVXF", 4) != 0)
            return false;
    }
    else if (n < 24 || std::memcmp (p, "KVX1", 4) != 0 || (p[6] | (p[7] << 8)) == 0)
        return false; // not programme, or a heartbeat
    u.p = p;
    u.n = n;
    return true;
}

uint32_t seqOf (const uint8_t* p) { return (uint32_t) p[12] | ((uint32_t) p[13] << 8) | ((uint32_t) p[14] << 16) | ((uint32_t) p[15] << 24); }

// What both proxies saw of the programme, on their threads.
struct Ledger
{
    struct Sent
    {
        double at, backlogMs;
    };

    explicit Ledger (int q, ListenProcessor& studio, ListenProcessor& listener) : quality (q), studioHub (studio), listenerHub (listener) {}

    void studioSent (const Delivery& d)
    {
        Unit u;
        if (d.direction != Direction::toRelay || ! programmeUnit (d, u))
            return;
        const std::lock_guard<std::mutex> g (lock);
        if (u.parity)
        {
            stream_protocol::FecPacketFields f;
            if (stream_protocol::readFecPacket (u.p, u.n, f))
                parityGroups.push_back ({ d.atMs, f.firstSequence, fnv (u.p, u.n) });
            return;
        }
        const double backlog = 1000.0 * studioHub.getAvailableFrames() / kRate;
        sent.emplace (fnv (u.p, u.n), Sent { d.atMs, backlog });
        sentOrder.push_back ({ d.atMs, fnv (u.p, u.n) });
        sentSequence[seqOf (u.p)] = fnv (u.p, u.n);
    }

    // Parity groups of one connection that lost two or more of their five packets (or one
    // programme packet and the parity): what one parity packet per four cannot rebuild.
    // -1 when no parity was sent.
    int groupsLostTwice (double before)
    {
        if (parityGroups.empty())
            return -1;
        int n = 0;
        for (const auto& g : parityGroups)
        {
            if (g.at >= before)
                continue;
            int lostData = 0;
            for (uint32_t s = g.first; s < g.first + stream_protocol::kFecGroupSize; ++s)
            {
                const auto it = sentSequence.find (s);
                lostData += it == sentSequence.end() || delivered.count (it->second) == 0 ? 1 : 0;
            }
            const bool parityLost = deliveredParity.count (g.key) == 0;
            n += lostData >= 2 || (lostData == 1 && parityLost) ? 1 : 0;
        }
        return n;
    }

    void listenerGot (const Delivery& d)
    {
        if (d.direction != Direction::toParticipant)
            return;
        const std::lock_guard<std::mutex> g (lock);
        if (! d.udp && d.linkId != link)
        {
            // A new connection: the listener's receive side starts over, so does ours.
            link = d.linkId;
            sequencer.reset();
            opusMax = -1;
            rebuilt += seqRebuiltBefore;
            givenUp += seqGivenUpBefore;
            lateOrRepeated += seqLateBefore;
            seqRebuiltBefore = seqGivenUpBefore = seqLateBefore = 0;
        }
        Unit u;
        if (! programmeUnit (d, u))
            return;
        out.clear();
        stream_protocol::PacketHeader h;
        bool produced = false;
        if (u.parity)
        {
            deliveredParity.insert (fnv (u.p, u.n));
            if (quality != 3)
                sequencer.ingestFecPacket (u.p, u.n, out, h, produced);
        }
        else
        {
            const uint64_t key = fnv (u.p, u.n);
            const bool again = ! delivered.insert (key).second;
            duplicates += again ? 1 : 0;
            if (quality != 3)
                sequencer.ingestAudioPacket (u.p, u.n, out, h, produced);
            else
            {
                const int64_t s = seqOf (u.p);
                if (s + 128 < opusMax)
                    opusMax = -1; // the studio's new connection numbers from 0 again
                if (! again && s < opusMax)
                    ++opusLate;
                opusMax = std::max (opusMax, s);
                opusSeen.insert (seqOf (u.p));
            }
            if (! again)
            {
                const auto it = sent.find (key);
                if (it != sent.end())
                {
                    const double buffered = 1000.0 * listenerHub.getReceiveBufferedFrames() / kRate;
                    arrivals.push_back ({ d.atMs, it->second.backlogMs + (d.atMs - it->second.at) + buffered });
                }
            }
        }
        seqRebuiltBefore = sequencer.rebuiltPackets;
        seqGivenUpBefore = sequencer.givenUpPackets;
        seqLateBefore = sequencer.lateOrRepeated;
    }

    const int quality;
    ListenProcessor& studioHub;
    ListenProcessor& listenerHub;
    std::mutex lock;
    std::unordered_map<uint64_t, Sent> sent;
    std::vector<std::pair<double, uint64_t>> sentOrder;
    std::unordered_set<uint64_t> delivered, deliveredParity;
    struct ParityGroup
    {
        double at;
        uint32_t first;
        uint64_t key;
    };
    std::vector<ParityGroup> parityGroups;
    std::map<uint32_t, uint64_t> sentSequence; // programme sequence -> packet
    std::vector<std::pair<double, double>> arrivals; // (time, latency ms)
    stream_protocol::LosslessStreamSequencer sequencer;
    std::vector<float> out;
    int link = -1;
    uint64_t rebuilt = 0, givenUp = 0, lateOrRepeated = 0, duplicates = 0;
    uint64_t seqRebuiltBefore = 0, seqGivenUpBefore = 0, seqLateBefore = 0;
    int64_t opusMax = -1;
    uint64_t opusLate = 0;
    std::set<uint32_t> opusSeen;
};

// Gap events in the output: frames where the tone's envelope dips or its phase jumps, merged
// when closer than 20 ms.
struct OutputScan
{
    double startMs = -1.0; // playback first steady
    std::vector<double> events; // times
    double peak = 0.0;
};

OutputScan scanOutput (const TimedFrames& heard)
{
    OutputScan s;
    const double step = 2.0 * 3.14159265358979323846 * kToneHz / kRate;
    const size_t frames = heard.samples.size() / 2;
    auto timeOf = [&] (size_t frame) {
        const auto it = std::upper_bound (heard.blocks.begin(), heard.blocks.end(), frame,
                                          [] (size_t f, const auto& b) { return f < b.second; });
        return it == heard.blocks.begin() ? 0.0 : (it - 1)->first + 1000.0 * (double) (frame - (it - 1)->second) / kRate;
    };
    size_t steady = 0;
    double lastPhase = 0.0;
    bool started = false;
    double lastBadMs = -1e9;
    for (size_t i = 0; i < frames; ++i)
    {
        const double l = heard.samples[2 * i], r = heard.samples[2 * i + 1];
        s.peak = std::max (s.peak, std::max (std::abs (l), std::abs (r)));
        const double env = std::sqrt (l * l + r * r);
        const double phase = std::atan2 (l, r);
        double dp = phase - lastPhase;
        while (dp > 3.14159265358979323846)
            dp -= 2.0 * 3.14159265358979323846;
        while (dp < -3.14159265358979323846)
            dp += 2.0 * 3.14159265358979323846;
        lastPhase = phase;
        const bool good = env > 0.75 * kToneLevel && env < 1.25 * kToneLevel && std::abs (dp - step) < 0.25;
        if (! started)
        {
            steady = good ? steady + 1 : 0;
            if (steady >= 480)
            {
                started = true;
                s.startMs = timeOf (i);
            }
            continue;
        }
        if (! good)
        {
            const double t = timeOf (i);
            if (t - lastBadMs > 20.0)
                s.events.push_back (t);
            lastBadMs = t;
        }
    }
    return s;
}

// When the output is steady again after `t`: 480 good frames in a row.
double resumeAfter (const TimedFrames& heard, double t)
{
    const double step = 2.0 * 3.14159265358979323846 * kToneHz / kRate;
    size_t steady = 0;
    double lastPhase = 0.0;
    for (const auto& [at, first] : heard.blocks)
    {
        if (at + 10.0 < t)
            continue;
        for (size_t i = first; i < first + kBlock && 2 * i + 1 < heard.samples.size(); ++i)
        {
            const double l = heard.samples[2 * i], r = heard.samples[2 * i + 1];
            const double env = std::sqrt (l * l + r * r), phase = std::atan2 (l, r);
            double dp = phase - lastPhase;
            while (dp > 3.14159265358979323846)
                dp -= 2.0 * 3.14159265358979323846;
            while (dp < -3.14159265358979323846)
                dp += 2.0 * 3.14159265358979323846;
            lastPhase = phase;
            const bool good = env > 0.75 * kToneLevel && env < 1.25 * kToneLevel && std::abs (dp - step) < 0.25;
            steady = good ? steady + 1 : 0;
            if (steady >= 480)
                return at + 1000.0 * (double) (i - first) / kRate - 10.0;
        }
    }
    return -1.0;
}

// The back-off step in force when a path came back: until the first connection attempt after it.
double backOffInForce (const std::vector<double>& attempts, double pathBack)
{
    for (const double at : attempts)
        if (at >= pathBack)
            return at - pathBack;
    return 0.0;
}

Result runOne (const Condition& c, int quality, bool udp, double scale, uint64_t seed)
{
    Result r;
    auto relay = TestRelay::start();
    if (relay == nullptr)
        return (r.error = "relay did not start"), r;
    FaultProxy studioPath (relay->port(), seed);
    FaultProxy listenerPath (relay->port(), seed ^ 0x5bd1e995);
    studioPath.setUdpBlocked (! udp);
    listenerPath.setUdpBlocked (! udp);
    const std::string room = std::string ("nf-") + c.name + "-" + codecName (quality) + (udp ? "-u" : "-w");

    Participant studio (roomConfig (0, studioPath.port(), room), quality);
    Participant listener (roomConfig (1, listenerPath.port(), room), quality);
    Ledger ledger (quality, studio.hub, listener.hub);
    studioPath.setObserver ([&] (const Delivery& d) { ledger.studioSent (d); });
    listenerPath.setObserver ([&] (const Delivery& d) { ledger.listenerGot (d); });
    // The ledger goes before the proxies and sessions that still move traffic.
    struct Unobserve
    {
        FaultProxy &a, &b;
        ~Unobserve()
        {
            a.setObserver ({});
            b.setObserver ({});
        }
    } unobserve { studioPath, listenerPath };

    const bool joined = waitUntil ([&] {
        const auto s = studio.telemetry(), l = listener.telemetry();
        return s.listeners == 1 && (l.state == "waiting" || l.state == "live") && (! udp || (s.udpActive && l.udpActive));
    },
                                   15000);
    if (! joined)
        return (r.error = "not joined"), r;

    listener.startListening (kTargetMs);
    studio.startProgramme (toneSample);
    listenerPath.setProfile (c.profile);

    const double seconds = std::max (c.outage == OutagePath::none ? 8.0 : 14.0 + c.outageMs / 1000.0, c.seconds * scale);
    const double t0 = steadyMs();
    const double outageAt = t0 + 6000.0;
    const double outageMs = c.outage == OutagePath::none ? 0.0 : c.outageMs;
    bool outageStarted = false;
    double outageEnd = outageAt + outageMs;
    int written = 0;
    const double writeAt[] = { t0 + 3000.0, outageAt + 0.2 * outageMs, outageAt + 0.7 * outageMs };
    std::vector<std::pair<double, std::string>> listenerStates;
    while (steadyMs() < t0 + seconds * 1000.0)
    {
        const double now = steadyMs();
        {
            const auto st = listener.telemetry();
            const std::string v = st.state + (st.udpActive ? " udp" : "");
            if (listenerStates.empty() || listenerStates.back().second != v)
                listenerStates.emplace_back (now, v);
        }
        if (c.outage != OutagePath::none && ! outageStarted && now >= outageAt)
        {
            outageStarted = true;
            outageEnd = steadyMs() + outageMs;
            (c.outage == OutagePath::listener ? listenerPath : studioPath).startOutage (outageMs);
        }
        if (c.outage != OutagePath::none && written < 3 && now >= writeAt[written])
        {
            const std::string k = std::to_string (written++);
            listener.session->sendReviewComment ("L", "listener " + k, 1000);
            studio.session->sendReviewComment ("S", "studio " + k, 1000);
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    studio.stopAudio();
    // The programme's end drains the buffer into an underrun: counting stops where it ends.
    const double tEnd = steadyMs();
    std::this_thread::sleep_for (std::chrono::milliseconds (400));
    listener.stopAudio();

    if (c.outage != OutagePath::none)
    {
        // Comments: each side holds the other's three once, in order.
        auto texts = [] (StreamSender& s) {
            std::vector<std::string> out;
            for (const auto& cm : s.getComments())
                out.push_back (cm.text);
            std::reverse (out.begin(), out.end());
            return out;
        };
        const auto atStudio = texts (*studio.session), atListener = texts (*listener.session);
        auto only = [] (const std::vector<std::string>& v, const char* prefix) {
            std::vector<std::string> o;
            for (const auto& t : v)
                if (t.rfind (prefix, 0) == 0)
                    o.push_back (t);
            return o;
        };
        const std::vector<std::string> lis = { "listener 0", "listener 1", "listener 2" },
                                       stu = { "studio 0", "studio 1", "studio 2" };
        r.commentsOk = only (atStudio, "listener") == lis && only (atListener, "studio") == stu
                               && only (atListener, "listener") == lis && only (atStudio, "studio") == stu
                           ? 1
                           : 0;
    }

    if (std::getenv ("TOVEL_NETFAULT_VERBOSE") != nullptr && c.outage != OutagePath::none)
    {
        for (const auto& [at, st] : listenerStates)
            std::fprintf (stderr, "%s %s %s: listener %+.0f ms after the outage's end: %s\n", c.name, codecName (quality),
                          udp ? "udp" : "ws", at - outageEnd, st.c_str());
        for (const auto* path : { &studioPath, &listenerPath })
        {
            const auto st = path->stats();
            std::fprintf (stderr, "%s %s %s: %s path: %llu links, %llu cut, %llu refused\n", c.name, codecName (quality),
                          udp ? "udp" : "ws", path == &studioPath ? "studio" : "listener", (unsigned long long) st.links,
                          (unsigned long long) st.cuts, (unsigned long long) st.refused);
        }
        for (const auto* path : { &studioPath, &listenerPath })
            for (const double at : path->connectionAttempts())
                std::fprintf (stderr, "%s %s %s: %s path connection attempt %+.0f ms after the outage's end\n", c.name,
                              codecName (quality), udp ? "udp" : "ws", path == &studioPath ? "studio" : "listener",
                              at - outageEnd);
        for (auto* p : { &studio, &listener })
            for (const auto& cm : p->session->getComments())
                std::fprintf (stderr, "%s %s %s %s holds %s (%s)\n", c.name, codecName (quality), udp ? "udp" : "ws",
                              p == &studio ? "studio" : "listener", cm.text.c_str(), cm.id.c_str());
    }
    const auto heard = listener.takeHeard();
    const auto scan = scanOutput (heard);
    if (scan.startMs < 0.0)
        return (r.error = "nothing played"), r;
    r.peak = scan.peak;
    // Gaps counted from the start of playback; under jitter from 2 s after it (the buffer's
    // settling); the outage itself and the second after the resume are not counted.
    const double countFrom = scan.startMs + (c.profile.jitterMs > 0.0 ? 2000.0 : 0.0);
    if (c.outage != OutagePath::none)
    {
        r.resumeMs = -1.0;
        const double back = resumeAfter (heard, outageEnd);
        if (back > 0.0)
            r.resumeMs = back - outageEnd;
        const auto& path = c.outage == OutagePath::listener ? listenerPath : studioPath;
        r.allowedResumeMs = 1000.0 + backOffInForce (path.connectionAttempts(), outageEnd);
    }
    const double resumedAt = r.resumeMs >= 0.0 ? outageEnd + r.resumeMs : tEnd;
    const bool verbose = std::getenv ("TOVEL_NETFAULT_VERBOSE") != nullptr;
    for (const double t : scan.events)
    {
        if (verbose)
            std::fprintf (stderr, "%s %s %s: gap at %.0f ms after playback start\n", c.name, codecName (quality),
                          udp ? "udp" : "ws", t - scan.startMs);
        if (t < countFrom || t >= tEnd)
            continue;
        if (c.outage != OutagePath::none && t >= outageAt && t < resumedAt + 1000.0)
            continue;
        ++r.gaps;
    }
    double countedMs = tEnd - countFrom;
    if (c.outage != OutagePath::none)
        countedMs -= std::min (countedMs, resumedAt + 1000.0 - outageAt);
    r.playedSeconds = countedMs / 1000.0;
    r.gapsPerMinute = countedMs > 0.0 ? r.gaps * 60000.0 / countedMs : 0.0;

    {
        const std::lock_guard<std::mutex> g (ledger.lock);
        // Lost: sent at least a second before the end and never delivered.
        for (const auto& [at, key] : ledger.sentOrder)
            if (at < tEnd - 1000.0)
            {
                ++r.sent;
                r.lost += ledger.delivered.count (key) == 0 ? 1 : 0;
            }
        r.duplicates = ledger.duplicates;
        // Sequence numbers start again with each connection: counted only for one connection.
        if (c.outage == OutagePath::none)
            r.groupsLostTwice = ledger.groupsLostTwice (tEnd - 1000.0);
        if (quality == 3)
        {
            // A lost packet whose successor came is rebuilt from the successor's redundant copy.
            uint32_t lo = ledger.opusSeen.empty() ? 0 : *ledger.opusSeen.begin();
            uint32_t hi = ledger.opusSeen.empty() ? 0 : *ledger.opusSeen.rbegin();
            for (uint32_t s = lo; s < hi; ++s)
                if (ledger.opusSeen.count (s) == 0 && ledger.opusSeen.count (s + 1) != 0)
                    ++r.rebuilt;
            r.late = ledger.opusLate;
        }
        else
        {
            r.rebuilt = ledger.rebuilt + ledger.sequencer.rebuiltPackets;
            r.givenUp = ledger.givenUp + ledger.sequencer.givenUpPackets;
            const uint64_t behind = ledger.lateOrRepeated + ledger.sequencer.lateOrRepeated;
            r.late = behind > r.duplicates ? behind - r.duplicates : 0;
        }
        std::vector<double> lat;
        for (const auto& [at, ms] : ledger.arrivals)
        {
            if (at < countFrom)
                continue;
            if (c.outage != OutagePath::none && at >= outageAt && at < resumedAt + 1000.0)
            {
                // Audio older than the target after the path came back: stale audio played.
                if (at >= outageEnd && ms > kTargetMs + 100.0)
                    ++r.staleAfterResume;
                continue;
            }
            lat.push_back (ms);
        }
        r.latencyP50 = percentile (lat, 0.5);
        r.latencyP99 = percentile (lat, 0.99);
    }
    std::vector<double> buf;
    const auto fill = listener.takeBufferedMs();
    const auto& blocks = heard.blocks;
    for (size_t i = 0; i < fill.size() && i < blocks.size(); ++i)
        if (blocks[i].first >= countFrom
            && (c.outage == OutagePath::none || blocks[i].first < outageAt || blocks[i].first >= resumedAt + 1000.0))
            buf.push_back (fill[i]);
    r.bufferP50 = percentile (buf, 0.5);
    r.bufferP99 = percentile (buf, 0.99);
    r.ok = true;
    return r;
}

double scaleFromEnvironment()
{
    const char* s = std::getenv ("TOVEL_NETFAULT_SCALE");
    const double v = s != nullptr ? std::atof (s) : 1.0;
    return v > 0.0 ? v : 1.0;
}

// Rows are computed a transport and condition at a time, the four codecs side by side.
std::map<std::string, Result> results;

std::string rowKey (const std::string& cond, int q, bool udp) { return cond + "/" + codecName (q) + (udp ? "/udp" : "/ws"); }

const Result& resultFor (const Condition& c, int quality, bool udp)
{
    const std::string key = rowKey (c.name, quality, udp);
    if (results.count (key) == 0)
    {
        const double scale = scaleFromEnvironment();
        Result batch[4];
        std::vector<std::thread> runs;
        for (int q = 0; q < 4; ++q)
            runs.emplace_back ([&, q] { batch[q] = runOne (c, q, udp, scale, 1000u + (uint64_t) q * 7u + (udp ? 1u : 0u)); });
        for (auto& t : runs)
            t.join();
        for (int q = 0; q < 4; ++q)
            results[rowKey (c.name, q, udp)] = batch[q];
    }
    return results[key];
}

// met (1), not met (0), or no target (-1) for a row, with the clean row of its codec and transport.
int targetMet (const Condition& c, int quality, bool udp, const Result& r)
{
    const std::string n = c.name;
    if (n == "loss_1pct" && udp)
        return r.gaps == 0 ? 1 : 0;
    if (n == "jitter_20_10")
        return r.gaps == 0 && r.bufferP99 <= kTargetMs ? 1 : 0;
    if (c.outage != OutagePath::none)
        return r.resumeMs >= 0.0 && r.resumeMs <= r.allowedResumeMs && r.staleAfterResume == 0 && r.commentsOk == 1 ? 1
                                                                                                                    : 0;
    (void) quality;
    return -1;
}

void BM_NetworkFaults (benchmark::State& state, Condition c, int quality, bool udp)
{
    for (auto _ : state)
    {
        const Result& r = resultFor (c, quality, udp);
        if (! r.ok)
        {
            state.SkipWithError (r.error.c_str());
            return;
        }
        const Result& clean = resultFor (conditions()[0], quality, udp);
        state.SetIterationTime (std::max (1e-6, r.latencyP50 / 1000.0));
        auto& k = state.counters;
        k["gaps"] = r.gaps;
        k["gaps_per_min"] = r.gapsPerMinute;
        k["counted_s"] = r.playedSeconds;
        k["sent"] = (double) r.sent;
        k["lost"] = (double) r.lost;
        k["rebuilt"] = (double) r.rebuilt;
        k["given_up"] = (double) r.givenUp;
        k["late"] = (double) r.late;
        k["groups_lost_twice"] = r.groupsLostTwice;
        k["lat_p50_ms"] = r.latencyP50;
        k["lat_p99_ms"] = r.latencyP99;
        k["added_p50_ms"] = clean.ok ? r.latencyP50 - clean.latencyP50 : 0.0;
        k["added_p99_ms"] = clean.ok ? r.latencyP99 - clean.latencyP99 : 0.0;
        k["buf_p99_ms"] = r.bufferP99;
        k["peak"] = r.peak;
        k["resume_ms"] = r.resumeMs;
        k["allowed_ms"] = r.allowedResumeMs;
        k["stale"] = r.staleAfterResume;
        k["comments_ok"] = r.commentsOk;
        k["target_met"] = targetMet (c, quality, udp, r);
    }
}

void printTable()
{
    std::printf ("\n| condition | transport | codec | gaps/min | lost | rebuilt | given up | groups lost twice | late | lat p50/p99 ms "
                 "| added p50/p99 ms | buf p99 ms | resume ms (allowed) | comments | target |\n");
    std::printf ("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const bool udp : { true, false })
        for (const auto& c : conditions())
            for (int q = 0; q < 4; ++q)
            {
                const auto it = results.find (rowKey (c.name, q, udp));
                if (it == results.end())
                    continue;
                const Result& r = it->second;
                if (! r.ok)
                {
                    std::printf ("| %s | %s | %s | %s |\n", c.name, udp ? "UDP" : "WebSocket", codecName (q), r.error.c_str());
                    continue;
                }
                const auto cl = results.find (rowKey ("clean", q, udp));
                const double a50 = cl != results.end() && cl->second.ok ? r.latencyP50 - cl->second.latencyP50 : 0.0;
                const double a99 = cl != results.end() && cl->second.ok ? r.latencyP99 - cl->second.latencyP99 : 0.0;
                const int met = targetMet (c, q, udp, r);
                char resume[64] = "-";
                if (r.resumeMs >= 0.0 || r.allowedResumeMs >= 0.0)
                    std::snprintf (resume, sizeof resume, "%.0f (%.0f)", r.resumeMs, r.allowedResumeMs);
                char twice[16] = "-";
                if (r.groupsLostTwice >= 0)
                    std::snprintf (twice, sizeof twice, "%d", r.groupsLostTwice);
                std::printf ("| %s | %s | %s | %.1f (%d in %.0f s) | %llu/%llu | %llu | %llu | %s | %llu | %.0f / %.0f | %+.0f / %+.0f | %.0f "
                             "| %s | %s | %s |\n",
                             c.name, udp ? "UDP" : "WebSocket", codecName (q), r.gapsPerMinute, r.gaps, r.playedSeconds,
                             (unsigned long long) r.lost, (unsigned long long) r.sent, (unsigned long long) r.rebuilt,
                             (unsigned long long) r.givenUp, twice, (unsigned long long) r.late, r.latencyP50, r.latencyP99, a50, a99, r.bufferP99, resume,
                             r.commentsOk < 0 ? "-" : r.commentsOk ? "once, in order"
                                                                   : "NOT",
                             met < 0 ? "-" : met ? "met"
                                                 : "NOT met");
            }
}
} // namespace

int main (int argc, char** argv)
{
    for (const bool udp : { true, false })
        for (const auto& c : conditions())
            for (int q = 0; q < 4; ++q)
                benchmark::RegisterBenchmark ((std::string ("BM_NetworkFaults/") + c.name + "/" + (udp ? "udp/" : "websocket/")
                                               + codecName (q))
                                                  .c_str(),
                                              BM_NetworkFaults, c, q, udp)
                    ->Iterations (1)
                    ->UseManualTime()
                    ->Unit (benchmark::kMillisecond);
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printTable();
    return 0;
}
