// Resident memory of Tovel plug-ins beside their Debian peers, as a host holds them: each
// row runs in a fresh child process (so no freed memory of an earlier row is reused), which
// loads 1 or 8 instances, plays 2 s of audio through each and reports how much its resident
// set grew. Tovel plug-ins and peers load as LV2 through the test host; the two modes that
// only the processor's own interface reaches (the EQ's linear-phase quality, the Comp's
// assistant capture) run the processor linked into a probe program.
// "per instance" is (8 instances - 1 instance) / 7: what one more instance costs once the
// library is loaded.
#include "MemoryProbe.h"
#include "PluginTestHost.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Lv2Plugin
{
    const char* name;
    const char* bundle;
    const char* uri;
};
const Lv2Plugin tovelPlugins[] = { TOVEL_PLUGIN_TABLE };

struct Row
{
    std::string label;
    std::string plugin; // a Tovel plug-in's name, or a peer's bundle
    std::string uri;
    std::vector<std::pair<std::string, float>> settings; // parameter id or name, normalised value
    std::string probe; // instead of LV2: a probe program and its leading argument
    std::string probeArg;
};

const Lv2Plugin* tovel (const std::string& name)
{
    for (const auto& p : tovelPlugins)
        if (name == p.name)
            return &p;
    return nullptr;
}

std::vector<Row> rows()
{
    std::vector<Row> r;
    auto add = [&] (std::string label, const char* product, std::vector<std::pair<std::string, float>> settings = {}) {
        if (const auto* p = tovel (product))
            r.push_back ({ std::move (label), p->bundle, p->uri, std::move (settings), {}, {} });
    };
    auto peer = [&] (std::string label, const char* bundle, const char* uri) {
        r.push_back ({ std::move (label), bundle, uri, {}, {}, {} });
    };
    add ("Tovel EQ (zero latency)", "Tovel EQ");
    for (const char* q : { "0", "1", "2" })
        r.push_back ({ std::string ("Tovel EQ linear q") + q + " (probe)", {}, {}, {}, "probe_eq", q });
    peer ("LSP Parametric EQ x16", "/usr/lib/lv2/lsp-plugins.lv2", "http://lsp-plug.in/plugins/lv2/para_equalizer_x16_stereo");
    add ("Tovel Comp", "Tovel Comp");
    r.push_back ({ "Tovel Comp after capture (probe)", {}, {}, {}, "probe_comp", {} });
    peer ("Calf Compressor", "/usr/lib/lv2/calf.lv2", "http://calf.sourceforge.net/plugins/Compressor");
    add ("Tovel Reverb Plate", "Tovel Reverb");
    add ("Tovel Reverb Room", "Tovel Reverb", { { "category", 1.0f / 3.0f } });
    add ("Tovel Reverb Hall", "Tovel Reverb", { { "category", 2.0f / 3.0f } });
    add ("Tovel Reverb Hall mode 3", "Tovel Reverb", { { "category", 2.0f / 3.0f }, { "mode", 1.0f } });
    add ("Tovel Reverb Chamber", "Tovel Reverb", { { "category", 1.0f } });
    peer ("Dragonfly Plate", "/usr/lib/lv2/DragonflyPlateReverb.lv2", "urn:dragonfly:plate");
    peer ("Dragonfly Room", "/usr/lib/lv2/DragonflyRoomReverb.lv2", "urn:dragonfly:room");
    peer ("Dragonfly Hall", "/usr/lib/lv2/DragonflyHallReverb.lv2", "https://github.com/michaelwillis/dragonfly-reverb");
    add ("Tovel Delay", "Tovel Delay");
    peer ("Calf Vintage Delay", "/usr/lib/lv2/calf.lv2", "http://calf.sourceforge.net/plugins/VintageDelay");
    add ("Tovel Cue", "Tovel Cue");
    return r;
}

//==============================================================================
// Child: `bench_plugin_memory --child <row> <rate> <count>`
[[noreturn]] void child (int row, double rate, int count)
{
    const auto all = rows();
    if (row < 0 || row >= (int) all.size())
        plugin_memory::fail ("no such row");
    const auto& r = all[(size_t) row];
    tovel_test::PluginTestHost host;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> held;
    const double before = plugin_memory::residentBytes();
    for (int i = 0; i < count; ++i)
    {
        juce::String error;
        auto p = host.load (tovel_test::PluginFormat::lv2, r.plugin, rate, plugin_memory::blockSize, error, r.uri);
        if (p == nullptr)
            plugin_memory::fail (error);
        for (const auto& [id, value] : r.settings)
        {
            auto* param = tovel_test::PluginTestHost::findParameter (*p, id);
            if (param == nullptr)
                plugin_memory::fail ("no parameter " + juce::String (id));
            param->setValueNotifyingHost (value);
        }
        plugin_memory::play (*p, rate, 2.0);
        held.push_back (std::move (p));
    }
    plugin_memory::answer (plugin_memory::residentBytes() - before);
}

//==============================================================================
// Parent
std::string self;
std::map<std::string, std::map<int, std::array<double, 2>>> table; // label -> rate -> {1, 8}; NaN: failed

bool runChild (const std::string& command, double& growth, std::string& error)
{
    FILE* pipe = popen ((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
        return (error = "cannot start child", false);
    char line[512];
    bool ok = false;
    while (std::fgets (line, sizeof line, pipe) != nullptr)
    {
        if (std::sscanf (line, "growth_bytes %lf", &growth) == 1)
            ok = true;
        else if (std::strncmp (line, "error ", 6) == 0)
            error = juce::String (line + 6).trim().toStdString();
    }
    const int status = pclose (pipe);
    if (! ok && error.empty())
        error = "child ended with status " + std::to_string (status);
    return ok;
}

void BM_Resident (benchmark::State& state, int row, double rate, int count)
{
    const auto r = rows()[(size_t) row];
    if (r.probe.empty() && ! juce::File (r.plugin).exists())
    {
        state.SkipWithError (("not installed: " + r.plugin).c_str());
        return;
    }
    const auto dir = juce::File (self).getParentDirectory();
    std::string command;
    if (r.probe.empty())
        command = "'" + self + "' --child " + std::to_string (row);
    else
        command = "'" + dir.getChildFile (r.probe).getFullPathName().toStdString() + "' " + r.probeArg;
    command += " " + std::to_string ((int) rate) + " " + std::to_string (count);
    for (auto _ : state)
    {
        double growth = 0.0;
        std::string error;
        auto& cell = table[r.label][(int) rate];
        if (cell[0] == 0.0 && cell[1] == 0.0)
            cell = { std::nan (""), std::nan ("") };
        if (! runChild (command, growth, error))
        {
            state.SkipWithError (error.c_str());
            return;
        }
        state.counters["resident_MB"] = growth / (1024.0 * 1024.0);
        state.counters["MB_per_instance"] = growth / (1024.0 * 1024.0) / count;
        table[r.label][(int) rate][count == 1 ? 0 : 1] = growth / (1024.0 * 1024.0);
    }
}

void summary()
{
    std::printf ("\n%-36s %6s %12s %12s %14s\n", "plug-in and mode", "kHz", "1 inst. MB", "8 inst. MB", "per inst. MB");
    for (const auto& r : rows())
    {
        const auto it = table.find (r.label);
        if (it == table.end())
            continue;
        for (const auto& [rate, mb] : it->second)
            std::printf ("%-36s %6d %12.1f %12.1f %14.1f\n", r.label.c_str(), rate / 1000, mb[0], mb[1], (mb[1] - mb[0]) / 7.0); // nan: a run failed
    }
}

} // namespace

int main (int argc, char** argv)
{
    if (argc == 5 && std::string (argv[1]) == "--child")
        child (std::atoi (argv[2]), std::atof (argv[3]), std::atoi (argv[4]));

    // The children run headless on a display no server answers: with no DISPLAY a JUCE
    // plug-in attaches to ":0.0", and dies with whatever server holds it for a moment.
    setenv ("DISPLAY", ":999", 1);
    self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    const auto all = rows();
    for (int row = 0; row < (int) all.size(); ++row)
        for (double rate : { 48000.0, 96000.0 })
            for (int count : { 1, 8 })
                benchmark::RegisterBenchmark ((all[(size_t) row].label + "/" + std::to_string ((int) rate / 1000) + "k/x" + std::to_string (count)).c_str(),
                                              BM_Resident, row, rate, count)
                    ->Iterations (1)
                    ->Unit (benchmark::kMillisecond);
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    summary();
    return 0;
}
