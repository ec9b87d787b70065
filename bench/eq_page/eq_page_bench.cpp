// Runs the EQ page driver (Node + headless Chromium + the EQ page host) once and reports the
// paint time per animation frame of each case as counters, against the 8 ms limit (half a
// 60 Hz frame) at p95.
//
//   BM_EqPagePaint/no_bands                  p50_ms, p95_ms, max_ms, frames, within_limit
//   BM_EqPagePaint/bands_24_spectrum_peaks   the same, and ratio_p95 against no_bands

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

namespace {

using fields = std::map<std::string, std::string>;
constexpr double limitMs = 8.0;

std::string quoted (const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string ("'\\''") : std::string (1, c);
    return out + "'";
}

// case name -> its fields; the driver runs once for every case.
const std::map<std::string, fields>& results()
{
    static std::map<std::string, fields> runs;
    static bool ran = false;
    if (ran)
        return runs;
    ran = true;
    const auto cmd = quoted (TOVEL_NODE) + " --no-warnings " + quoted (TOVEL_EQ_PAGE_SCRIPT) + " --host " + quoted (TOVEL_EQ_PAGE_HOST);
    FILE* p = popen (cmd.c_str(), "r");
    if (p == nullptr)
        return runs;
    char buf[4096];
    while (std::fgets (buf, sizeof buf, p))
    {
        std::fputs (buf, stderr);
        std::istringstream in (buf);
        std::string tag, kind;
        in >> tag >> kind;
        if (tag != "RESULT" || kind != "paint")
            continue;
        fields f;
        for (std::string kv; in >> kv;)
            if (const auto eq = kv.find ('='); eq != std::string::npos)
                f[kv.substr (0, eq)] = kv.substr (eq + 1);
        runs[f["case"]] = f;
    }
    pclose (p);
    return runs;
}

double num (const fields& f, const char* key)
{
    const auto it = f.find (key);
    return it == f.end() ? 0.0 : std::atof (it->second.c_str());
}

void paint (benchmark::State& state, std::string name)
{
    const fields* found = nullptr;
    for (auto _ : state)
    {
        const auto& r = results();
        const auto it = r.find (name);
        found = it == r.end() ? nullptr : &it->second;
        state.SetIterationTime (found != nullptr ? num (*found, "p95_ms") / 1000.0 : 0.0);
    }
    if (found == nullptr)
    {
        state.SkipWithError ("the driver gave no figure for this case (see its output above)");
        return;
    }
    for (const char* k : { "p50_ms", "p95_ms", "max_ms", "frames" })
        state.counters[k] = num (*found, k);
    state.counters["limit_ms"] = limitMs;
    state.counters["within_limit"] = num (*found, "p95_ms") <= limitMs ? 1.0 : 0.0;
    const auto& r = results();
    if (const auto base = r.find ("no_bands"); base != r.end() && name != "no_bands" && num (base->second, "p95_ms") > 0.0)
        state.counters["ratio_p95"] = num (*found, "p95_ms") / num (base->second, "p95_ms");
}

} // namespace

int main (int argc, char** argv)
{
    for (const char* name : { "no_bands", "bands_24_spectrum_peaks" })
        benchmark::RegisterBenchmark ((std::string ("BM_EqPagePaint/") + name).c_str(), paint, std::string (name))
            ->Iterations (1)
            ->UseManualTime()
            ->Unit (benchmark::kMillisecond);
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
