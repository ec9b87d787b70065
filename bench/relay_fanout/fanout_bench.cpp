// Fan-out through the real relay program on loopback: one publisher sends 48 kHz stereo PCM 24
// programme packets (160 frames, 300 per second) to N listeners, over WebSocket or over UDP.
// Reported per run: delivered/sent, the latency the relay adds (p50, p99, send to receive on
// this machine), and the relay's CPU use in cores. TOVEL_RELAY_UNDER_TEST=<program> drives
// another build of the relay, so two builds can be measured in turn in one session.
#include "room_client.h"

#include <StreamProtocol.h>
#include <UdpEnvelope.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <fstream>
#include <sstream>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace relay_test;
namespace sp = stream_protocol;
using steady = std::chrono::steady_clock;

// Matches the packet size: 300 packets of 160 frames make 48000 frames a second.
constexpr int kPacketsPerSecond = 300;
constexpr int kSeconds = 3;
constexpr int kPackets = kPacketsPerSecond * kSeconds;

// Monotonic, so clock adjustments cannot distort a latency. Sender and readers run in this process
// and share the clock.
int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (steady::now().time_since_epoch()).count();
}

// User plus system CPU seconds of a process.
double cpuSeconds (pid_t pid)
{
    std::ifstream in ("/proc/" + std::to_string (pid) + "/stat");
    std::string line;
    std::getline (in, line);
    // The process name sits in parentheses and may hold spaces or brackets, so parsing starts
    // after the last ')' and its space, which is field 3 of the stat line.
    std::istringstream rest (line.substr (line.rfind (')') + 2));
    std::string field;
    double ticks = 0;
    // Fields 14 and 15 are user and system time in clock ticks. At 100 ticks a second, a sum of
    // 250 gives 2.5 s.
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod (field);
    return ticks / static_cast<double> (::sysconf (_SC_CLK_TCK));
}

std::vector<uint8_t> packet (uint32_t seq)
{
    sp::PacketHeader h;
    h.codec = sp::kCodecPcm24;
    h.numFrames = 160;
    h.sampleRate = 48000;
    // The sequence number is the key by which a reader finds the send time of a packet it
    // receives.
    h.seq = seq;
    std::vector<float> samples (320);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin (0.01f * static_cast<float> (i + seq * 160));
    sp::AdpcmStereoState st;
    std::vector<uint8_t> out;
    sp::encodePacket (h, samples.data(), st, out);
    return out;
}

// One listener's socket as the readers see it.
struct sink
{
    // Borrowed from the listener's client, which must stay alive until the readers are joined.
    int fd;
    bool udp;
    std::vector<uint8_t> pending; // WebSocket bytes not yet a whole frame
    // Nanoseconds, one entry per recognised packet. One reader thread appends here, and fanOut
    // reads it after the join, so no lock is needed.
    std::vector<int64_t> latency;
};

// Data without a readable header, or with a sequence number outside the run, adds no entry and so
// does not count as delivered. The bound check also protects the index into sentAt.
void record (sink& k, const uint8_t* p, std::size_t n, const std::vector<std::atomic<int64_t>>& sentAt, int64_t t)
{
    sp::PacketHeader h;
    if (sp::readHeader (p, n, h) && h.seq < sentAt.size()) k.latency.push_back (t - sentAt[h.seq].load());
}

// Body of a reader thread. It drains its sockets until the sender has finished and poll has then
// reported nothing for a while, so packets still in flight at the end are counted.
void pollSinks (std::vector<sink*> sinks, const std::vector<std::atomic<int64_t>>& sentAt,
                const std::atomic<bool>& sending)
{
    std::vector<pollfd> fds;
    // fds and sinks keep the same order, so index i names the same listener in both.
    for (auto* k : sinks) fds.push_back ({ k->fd, POLLIN, 0 });
    std::vector<uint8_t> buf (1 << 18);
    auto quietSince = steady::now();
    for (;;)
    {
        // The 100 ms timeout lets the thread notice the end of sending even when no data arrives.
        const int r = ::poll (fds.data(), fds.size(), 100);
        if (r <= 0)
        {
            if (! sending && steady::now() - quietSince > 500ms) return;
            continue;
        }
        quietSince = steady::now();
        for (std::size_t i = 0; i < fds.size(); ++i)
        {
            if (! (fds[i].revents & POLLIN)) continue;
            sink& k = *sinks[i];
            for (;;)
            {
                // Reads until the socket is empty without blocking, so one listener cannot hold up
                // the others of this thread.
                const ssize_t n = ::recv (k.fd, buf.data(), buf.size(), MSG_DONTWAIT);
                if (n <= 0) break;
                // Taken before parsing, so the parsing cost stays out of the latency. WebSocket
                // frames completed by one read share this time.
                const int64_t t = nowNs();
                if (k.udp)
                {
                    // The stream packet follows 16 bytes of envelope; a datagram with nothing
                    // after them is ignored.
                    if (n > 16) record (k, buf.data() + 16, static_cast<std::size_t> (n) - 16, sentAt, t);
                    continue;
                }
                // TCP keeps no message boundaries: a read may end inside a frame or hold several,
                // so bytes collect here until a frame is whole.
                k.pending.insert (k.pending.end(), buf.data(), buf.data() + n);
                std::size_t at = 0;
                for (;;)
                {
                    if (k.pending.size() - at < 2) break;
                    const uint8_t* f = k.pending.data() + at;
                    // The low seven bits hold the length or announce a longer field. Frames from a
                    // server are unmasked, so the payload starts straight after the length.
                    uint64_t len = f[1] & 0x7F;
                    std::size_t head = 2;
                    if (len == 126)
                    {
                        head = 4;
                        if (k.pending.size() - at < head) break;
                        // Big-endian: bytes 3 and 208 give 3 * 256 + 208 = 976.
                        len = (uint64_t { f[2] } << 8) | f[3];
                    }
                    else if (len == 127)
                    {
                        head = 10;
                        if (k.pending.size() - at < head) break;
                        len = 0;
                        for (int b = 2; b < 10; ++b) len = (len << 8) | f[b];
                    }
                    // An incomplete frame stays in pending and is parsed again from its first byte
                    // after the next read.
                    if (k.pending.size() - at < head + len) break;
                    // Opcode 2 is a binary frame. Text messages and control frames are stepped
                    // over but not recorded.
                    if ((f[0] & 0x0F) == 2) record (k, f + head, static_cast<std::size_t> (len), sentAt, t);
                    at += head + static_cast<std::size_t> (len);
                }
                // Removes the parsed frames in one go after the loop. Erasing inside it would
                // shift the bytes under f and move the remainder once per frame.
                k.pending.erase (k.pending.begin(), k.pending.begin() + static_cast<std::ptrdiff_t> (at));
            }
        }
    }
}

relayProcess& relay()
{
    // Started on the first call and shared by all runs, so its CPU use has to be taken as a
    // difference between two readings.
    static std::unique_ptr<relayProcess> r = relayProcess::start();
    if (! r) std::abort();
    return *r;
}

// Connects one publisher and the listeners, starts the readers, sends the packets at a fixed pace,
// then joins the readers and computes the counters. Both transports use this path; with UDP the
// WebSocket connections stay open beside it and supply the tokens.
void fanOut (benchmark::State& state, bool udp)
{
    const int listeners = static_cast<int> (state.range (0));
    const int port = relay().port();
    static int runNo = 0;
    // A new room per call keeps listeners and packets of an earlier run out of this one.
    const std::string room = "bench" + std::to_string (++runNo);
    std::vector<std::vector<uint8_t>> packets;
    // Encoded before the timed part, so the sender's pacing does not include encoding.
    for (int i = 0; i < kPackets; ++i) packets.push_back (packet (static_cast<uint32_t> (i)));
    // Written by the sending thread while the readers load from it, hence atomic. It is built at
    // full size because atomics cannot be moved by a growing vector.
    std::vector<std::atomic<int64_t>> sentAt (kPackets);

    for (auto _ : state)
    {
        auto pub = roomClient::open (port, "/ws/publish?room=" + room);
        auto stats = pub->next ("stats");
        const uint64_t pubToken = stats ? parseToken (*stats) : 0;
        udpTestClient pubUdp;
        struct listener
        {
            std::unique_ptr<roomClient> ws;
            std::unique_ptr<udpTestClient> udp;
        };
        std::vector<listener> ls (static_cast<std::size_t> (listeners));
        for (auto& l : ls)
        {
            l.ws = roomClient::open (port, "/ws/listen?room=" + room + "&client=plugin");
            // Waited for in both modes, but the token inside is used for UDP alone. Without a
            // status message the hello carries 0.
            auto status = l.ws->next ("status");
            if (udp)
            {
                l.udp = std::make_unique<udpTestClient>();
                std::vector<uint8_t> hello;
                sp::writeUdpHello (sp::kHelloRoleListener, status ? parseToken (*status) : 0, 1, hello);
                // The hello is sent, and a reply awaited, before any audio goes out.
                l.udp->sendTo (port, hello);
                (void) l.udp->receive();
            }
        }
        if (udp)
        {
            std::vector<uint8_t> hello;
            sp::writeUdpHello (sp::kHelloRolePublisher, pubToken, 1, hello);
            pubUdp.sendTo (port, hello);
            (void) pubUdp.receive();
        }
        std::atomic<bool> sending { true };
        // A few reader threads poll every listener's socket and take whatever is there, so the
        // figures are the relay's rather than the cost of 200 reading threads.
        std::vector<sink> sinks;
        // All sinks are added before any pointer to them is taken, since later growth would move
        // them.
        for (auto& l : ls) sinks.push_back ({ udp ? l.udp->fd() : l.ws->ws().fd(), udp, {}, {} });
        std::vector<std::thread> readers;
        constexpr std::size_t kReaders = 4;
        for (std::size_t r = 0; r < kReaders; ++r)
        {
            std::vector<sink*> mine;
            // Deals the listeners out in turn: with 10 of them, reader 0 gets 0, 4 and 8, and
            // reader 3 gets 3 and 7. With fewer than four, some readers have no sockets and just
            // wait for the end.
            for (std::size_t i = r; i < sinks.size(); i += kReaders) mine.push_back (&sinks[i]);
            readers.emplace_back ([mine, &sentAt, &sending] { pollSinks (mine, sentAt, sending); });
        }
        const double cpu0 = cpuSeconds (relay().pid());
        const auto start = steady::now();
        for (int i = 0; i < kPackets; ++i)
        {
            // Deadlines count from the common start, so a late wake-up does not push back later
            // packets: packet 1 is due at 3333 us, packet 300 at exactly 1 s.
            std::this_thread::sleep_until (start + std::chrono::microseconds (1'000'000LL * i / kPacketsPerSecond));
            // Stored before the send, so a reader cannot see the packet without its time. Wrapping
            // and the send call therefore count towards the latency.
            sentAt[static_cast<std::size_t> (i)] = nowNs();
            if (udp)
            {
                std::vector<uint8_t> d;
                sp::wrapKvxuEnvelope (16, 0, pubToken, packets[static_cast<std::size_t> (i)].data(),
                                      packets[static_cast<std::size_t> (i)].size(), d);
                pubUdp.sendTo (port, d);
            }
            else
            {
                pub->sendBinary (packets[static_cast<std::size_t> (i)]);
            }
        }
        const auto sendEnd = steady::now();
        // Read before the readers wind down, so the CPU figure covers the same span as the send
        // time it is divided by.
        const double cpu1 = cpuSeconds (relay().pid());
        sending = false;
        // The join must come before the latency lists are read and before the sockets and atomics
        // go out of scope.
        for (auto& r : readers) r.join();
        // Reports the send span, about 3 s, leaving out connection setup and the final quiet wait.
        state.SetIterationTime (std::chrono::duration<double> (sendEnd - start).count());

        std::vector<int64_t> all;
        for (auto& k : sinks) all.insert (all.end(), k.latency.begin(), k.latency.end());
        std::sort (all.begin(), all.end());
        auto pct = [&] (double p) {
            // Picks from the sorted list and converts to microseconds: of 900 values p50 takes
            // index 450 and p99 index 891. The min keeps the index in range, and an empty list
            // gives 0.
            return all.empty() ? 0.0 : static_cast<double> (all[std::min (all.size() - 1, static_cast<std::size_t> (p * static_cast<double> (all.size())))]) / 1000.0;
        };
        // Every listener should get every packet, so 10 listeners make the full count 9000.
        state.counters["delivered_ratio"] = static_cast<double> (all.size()) / (static_cast<double> (kPackets) * listeners);
        state.counters["p50_us"] = pct (0.50);
        state.counters["p99_us"] = pct (0.99);
        // CPU seconds per second of sending: 1.5 s used over 3 s is 0.5 cores.
        state.counters["relay_cpu_cores"] = (cpu1 - cpu0) / std::chrono::duration<double> (sendEnd - start).count();
        for (auto& l : ls) l.ws->sendClose();
        pub->sendClose();
    }
}

void BM_FanOutWebSocket (benchmark::State& state) { fanOut (state, false); }
void BM_FanOutUDP (benchmark::State& state) { fanOut (state, true); }

// The argument is the number of listeners. One iteration is already a full run of 900 packets, and
// manual time makes the library use the span set in fanOut.
BENCHMARK (BM_FanOutWebSocket)->Arg (1)->Arg (10)->Arg (50)->Arg (200)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_FanOutUDP)->Arg (1)->Arg (10)->Arg (50)->Arg (200)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
