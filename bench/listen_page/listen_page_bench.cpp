// Runs the listener-page driver (Node + headless Chromium + the real relay) and reports its
// figures as counters. Each driver mode runs once; its cases share the one run.
//
//   decode/<codec>[_e2ee]: (time: the same per second of programme)
//                          ms_per_s   page decode time per second of programme
//                          x_realtime seconds of programme decoded per second
//   listeners:             no_drop    most pages with every packet and no player running dry
//                          no_loss    most pages with every packet delivered
//                          first_underrun / first_loss  the step where that stopped (0: never)

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using fields = std::map<std::string, std::string>;

struct driverRun
{
    bool ran = false;
    int status = 0;
    std::vector<std::pair<std::string, fields>> results; // ("decode" | "listeners", key=value)
};

std::string quoted (const std::string& s)
{
    std::string out = "'";
    for (char c : s)
    {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

const driverRun& runDriver (const std::string& mode)
{
    static std::map<std::string, driverRun> runs;
    driverRun& r = runs[mode];
    if (r.ran) return r;
    r.ran = true;
    const std::string cmd = quoted (TOVEL_NODE) + " --experimental-websocket --no-warnings " + quoted (TOVEL_LISTEN_PAGE_SCRIPT) + " " + mode + " --relay " + quoted (TOVEL_RELAY_BINARY) + " --publisher " + quoted (TOVEL_WEB_PUBLISHER);
    FILE* p = popen (cmd.c_str(), "r");
    if (! p)
    {
        r.status = -1;
        return r;
    }
    char buf[4096];
    while (std::fgets (buf, sizeof buf, p))
    {
        std::string line (buf);
        std::fputs (line.c_str(), stderr); // the driver's lines stay visible beside the table
        std::istringstream in (line);
        std::string tag, kind;
        in >> tag >> kind;
        if (tag != "RESULT") continue;
        fields f;
        for (std::string kv; in >> kv;)
        {
            const auto eq = kv.find ('=');
            if (eq != std::string::npos) f[kv.substr (0, eq)] = kv.substr (eq + 1);
        }
        r.results.emplace_back (kind, std::move (f));
    }
    r.status = pclose (p);
    return r;
}

double num (const fields& f, const char* key)
{
    const auto it = f.find (key);
    return it == f.end() ? 0.0 : std::atof (it->second.c_str());
}

void pageDecode (benchmark::State& state, std::string codec, bool e2ee)
{
    const fields* found = nullptr;
    for (auto _ : state)
    {
        const driverRun& r = runDriver ("decode");
        for (const auto& [kind, f] : r.results)
        {
            if (kind == "decode" && f.count ("codec") && f.at ("codec") == codec && f.count ("e2ee") && f.at ("e2ee") == (e2ee ? "1" : "0"))
                found = &f;
        }
        // The time column reads as decode time per second of programme.
        state.SetIterationTime (found ? num (*found, "ms_per_s") / 1000.0 : 0.0);
    }
    if (! found)
    {
        state.SkipWithError ("the driver gave no figure for this codec (see its output above)");
        return;
    }
    state.counters["ms_per_s"] = num (*found, "ms_per_s");
    state.counters["x_realtime"] = num (*found, "x_realtime");
    state.counters["programme_s"] = num (*found, "programme_s");
}

void pageListeners (benchmark::State& state)
{
    const fields* found = nullptr;
    for (auto _ : state)
    {
        const driverRun& r = runDriver ("listeners");
        for (const auto& [kind, f] : r.results)
            if (kind == "listeners") found = &f;
        state.SetIterationTime (found ? num (*found, "elapsed_s") : 0.0);
    }
    if (! found)
    {
        state.SkipWithError ("the listener ramp gave no result (see its output above)");
        return;
    }
    for (const char* k : { "no_drop", "no_loss", "first_underrun", "first_loss", "max_tried", "relay_cpu_pct" })
        state.counters[k] = num (*found, k);
}

} // namespace

int main (int argc, char** argv)
{
    for (const char* codec : { "pcm16", "pcm24", "l24z", "adpcm", "opus" })
    {
        for (bool e2ee : { false, true })
        {
            const std::string name = std::string ("BM_PageDecode/") + codec + (e2ee ? "_e2ee" : "");
            benchmark::RegisterBenchmark (name.c_str(), pageDecode, std::string (codec), e2ee)
                ->Iterations (1)
                ->UseManualTime()
                ->Unit (benchmark::kMillisecond);
        }
    }
    benchmark::RegisterBenchmark ("BM_PageListeners", pageListeners)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
