// Fan-out through the real relay program on loopback: one publisher sends 48 kHz stereo PCM 24
// programme packets (160 frames, 300 per second) to N listeners, over WebSocket or over UDP.
// Reported per run: delivered/sent, the latency the relay adds (p50, p99, send to receive on
// this machine), and the relay's CPU use in cores.
#include "room_client.h"

#include <StreamProtocol.h>
#include <UdpEnvelope.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

using namespace relay_test;
namespace sp = stream_protocol;
using steady = std::chrono::steady_clock;

constexpr int kPacketsPerSecond = 300;
constexpr int kSeconds = 3;
constexpr int kPackets = kPacketsPerSecond * kSeconds;

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now().time_since_epoch()).count();
}

// User plus system CPU seconds of a process.
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::vector<uint8_t> packet(uint32_t seq) {
    sp::PacketHeader h;
    h.codec = sp::kCodecPcm24;
    h.numFrames = 160;
    h.sampleRate = 48000;
    h.seq = seq;
    std::vector<float> samples(320);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(0.01f * static_cast<float>(i + seq * 160));
    sp::AdpcmStereoState st;
    std::vector<uint8_t> out;
    sp::encodePacket(h, samples.data(), st, out);
    return out;
}

relayProcess& relay() {
    static std::unique_ptr<relayProcess> r = relayProcess::start();
    if (!r) std::abort();
    return *r;
}

void fanOut(benchmark::State& state, bool udp) {
    const int listeners = static_cast<int>(state.range(0));
    const int port = relay().port();
    static int runNo = 0;
    const std::string room = "bench" + std::to_string(++runNo);
    std::vector<std::vector<uint8_t>> packets;
    for (int i = 0; i < kPackets; ++i) packets.push_back(packet(static_cast<uint32_t>(i)));
    std::vector<std::atomic<int64_t>> sentAt(kPackets);

    for (auto _ : state) {
        auto pub = roomClient::open(port, "/ws/publish?room=" + room);
        auto stats = pub->next("stats");
        const uint64_t pubToken = stats ? parseToken(*stats) : 0;
        udpTestClient pubUdp;
        struct listener {
            std::unique_ptr<roomClient> ws;
            std::unique_ptr<udpTestClient> udp;
            std::vector<int64_t> latency;
        };
        std::vector<listener> ls(static_cast<std::size_t>(listeners));
        for (auto& l : ls) {
            l.ws = roomClient::open(port, "/ws/listen?room=" + room + "&client=plugin");
            auto status = l.ws->next("status");
            if (udp) {
                l.udp = std::make_unique<udpTestClient>();
                std::vector<uint8_t> hello;
                sp::writeUdpHello(sp::kHelloRoleListener, status ? parseToken(*status) : 0, 1, hello);
                l.udp->sendTo(port, hello);
                (void)l.udp->receive();
            }
            l.latency.reserve(kPackets);
        }
        if (udp) {
            std::vector<uint8_t> hello;
            sp::writeUdpHello(sp::kHelloRolePublisher, pubToken, 1, hello);
            pubUdp.sendTo(port, hello);
            (void)pubUdp.receive();
        }
        std::atomic<bool> sending{true};
        std::vector<std::thread> readers;
        for (auto& l : ls) {
            readers.emplace_back([&l, &sentAt, &sending, udp] {
                for (;;) {
                    std::optional<std::vector<uint8_t>> b = udp ? l.udp->receive(500ms) : l.ws->nextBinary(500ms);
                    if (!b) {
                        if (!sending) return;
                        continue;
                    }
                    const int64_t t = nowNs();
                    const std::size_t off = udp ? 16 : 0;
                    sp::PacketHeader h;
                    if (b->size() < off || !sp::readHeader(b->data() + off, b->size() - off, h) || h.seq >= kPackets)
                        continue;
                    l.latency.push_back(t - sentAt[h.seq].load());
                }
            });
        }
        const double cpu0 = cpuSeconds(relay().pid());
        const auto start = steady::now();
        for (int i = 0; i < kPackets; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000LL * i / kPacketsPerSecond));
            sentAt[static_cast<std::size_t>(i)] = nowNs();
            if (udp) {
                std::vector<uint8_t> d;
                sp::wrapKvxuEnvelope(16, 0, pubToken, packets[static_cast<std::size_t>(i)].data(),
                                     packets[static_cast<std::size_t>(i)].size(), d);
                pubUdp.sendTo(port, d);
            } else {
                pub->sendBinary(packets[static_cast<std::size_t>(i)]);
            }
        }
        const auto sendEnd = steady::now();
        const double cpu1 = cpuSeconds(relay().pid());
        sending = false;
        for (auto& r : readers) r.join();
        state.SetIterationTime(std::chrono::duration<double>(sendEnd - start).count());

        std::vector<int64_t> all;
        for (auto& l : ls) all.insert(all.end(), l.latency.begin(), l.latency.end());
        std::sort(all.begin(), all.end());
        auto pct = [&](double p) {
            return all.empty() ? 0.0 : static_cast<double>(all[std::min(all.size() - 1, static_cast<std::size_t>(p * static_cast<double>(all.size())))]) / 1000.0;
        };
        state.counters["delivered_ratio"] = static_cast<double>(all.size()) / (static_cast<double>(kPackets) * listeners);
        state.counters["p50_us"] = pct(0.50);
        state.counters["p99_us"] = pct(0.99);
        state.counters["relay_cpu_cores"] = (cpu1 - cpu0) / std::chrono::duration<double>(sendEnd - start).count();
        for (auto& l : ls) l.ws->sendClose();
        pub->sendClose();
    }
}

void BM_FanOutWebSocket(benchmark::State& state) { fanOut(state, false); }
void BM_FanOutUDP(benchmark::State& state) { fanOut(state, true); }

BENCHMARK(BM_FanOutWebSocket)->Arg(1)->Arg(10)->Arg(50)->Arg(200)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FanOutUDP)->Arg(1)->Arg(10)->Arg(50)->Arg(200)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
