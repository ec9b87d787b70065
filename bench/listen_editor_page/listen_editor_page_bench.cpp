// Runs the Listen editor page driver (Node + headless Chromium + the shell's page host) and
// reports the page's main-thread time per frame as counters: p50_ms, p99_ms, max_ms, mean_ms
// against target_ms (8), with the frame's size (frame_kb), a picture's (jpeg_kb) and the machine's
// load average (load_1min).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

namespace {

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

std::map<std::string, double> runDriver()
{
    std::map<std::string, double> result;
    setenv ("TOVEL_SHELL_PAGE_HOST", TOVEL_SHELL_PAGE_HOST, 1);
    setenv ("TOVEL_PAGE_LAYER_DIR", TOVEL_PAGE_LAYER_DIR, 1);
    setenv ("TOVEL_LISTEN_APP_JS", TOVEL_LISTEN_APP_JS, 1);
    // The page host's framework stays off every real display.
    setenv ("DISPLAY", ":999", 1);
    const std::string cmd = quoted (TOVEL_NODE) + " --no-warnings " + quoted (TOVEL_LISTEN_EDITOR_PAGE_SCRIPT);
    FILE* p = popen (cmd.c_str(), "r");
    if (! p) return result;
    char buf[4096];
    while (std::fgets (buf, sizeof buf, p))
    {
        std::string line (buf);
        std::fputs (line.c_str(), stderr);
        std::istringstream in (line);
        std::string tag, kind;
        in >> tag >> kind;
        if (tag != "RESULT") continue;
        for (std::string kv; in >> kv;)
        {
            const auto eq = kv.find ('=');
            if (eq != std::string::npos) result[kv.substr (0, eq)] = std::atof (kv.substr (eq + 1).c_str());
        }
    }
    pclose (p);
    return result;
}

void pageFrames (benchmark::State& state)
{
    std::map<std::string, double> r;
    for (auto _ : state)
    {
        r = runDriver();
        state.SetIterationTime (r.count ("mean_ms") ? r["mean_ms"] / 1000.0 : 0.0);
    }
    if (! r.count ("p99_ms"))
    {
        state.SkipWithError ("the driver gave no figure (see its output above)");
        return;
    }
    for (const char* k : { "n", "p50_ms", "p99_ms", "max_ms", "mean_ms", "target_ms", "frame_kb", "jpeg_kb", "load_1min" })
        state.counters[k] = r[k];
}

} // namespace

int main (int argc, char** argv)
{
    benchmark::RegisterBenchmark ("BM_ListenPageFrame", pageFrames)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
