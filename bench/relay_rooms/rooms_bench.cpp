// Rooms through the real relay program on loopback: how many listeners per second get through
// the handshake and admission, and the round trip of a control message (a listener's comment
// until its acknowledgement) in a room of 200 listeners whose comment fan-out runs alongside.
#include "room_client.h"

#include <benchmark/benchmark.h>

#include <atomic>

namespace {

using namespace relay_test;

relayProcess& relay()
{
    static std::unique_ptr<relayProcess> r = relayProcess::start();
    if (! r) std::abort();
    return *r;
}

void BM_Admission (benchmark::State& state)
{
    const int port = relay().port();
    auto pub = roomClient::open (port, "/ws/publish?room=admit&key=pw");
    (void) pub->next ("stats");
    for (auto _ : state)
    {
        auto l = roomClient::open (port, "/ws/listen?room=admit&key=pw");
        if (! l || ! l->next ("status")) state.SkipWithError ("not admitted");
        l->sendClose();
        benchmark::DoNotOptimize (l->closed (2s));
    }
    state.counters["joins_per_s"] = benchmark::Counter (static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
}

void drain (wsTestClient& ws, const std::atomic<bool>& running)
{
    uint8_t opcode = 0;
    std::vector<uint8_t> payload;
    while (running) (void) ws.readFrame (opcode, payload, 100ms);
}

void BM_CommentRoundTrip200 (benchmark::State& state)
{
    const int port = relay().port();
    auto pub = roomClient::open (port, "/ws/publish?room=rtt");
    (void) pub->next ("stats");
    std::vector<std::unique_ptr<roomClient>> others;
    for (int i = 0; i < 199; ++i)
    {
        others.push_back (roomClient::open (port, "/ws/listen?room=rtt"));
        (void) others.back()->next ("status");
    }
    auto sender = roomClient::open (port, "/ws/listen?room=rtt");
    (void) sender->next ("status");
    // Everybody else keeps reading, so the fan-out of each comment really happens.
    std::atomic<bool> running { true };
    std::vector<std::thread> drains;
    for (auto& o : others)
        drains.emplace_back ([&o, &running] { drain (o->ws(), running); });
    std::thread pubDrain ([&] { drain (pub->ws(), running); });
    int n = 0;
    for (auto _ : state)
    {
        const std::string id = "b" + std::to_string (n++);
        sender->sendJSON ({ { "type", "comment" }, { "text", "round trip" }, { "clientNoteId", id } });
        if (! sender->next ("comment_ack", 2s)) state.SkipWithError ("no acknowledgement");
    }
    running = false;
    for (auto& d : drains) d.join();
    pubDrain.join();
}

BENCHMARK (BM_Admission)->Unit (benchmark::kMicrosecond)->MinTime (2.0);
BENCHMARK (BM_CommentRoundTrip200)->Unit (benchmark::kMicrosecond)->MinTime (2.0);

} // namespace

BENCHMARK_MAIN();
