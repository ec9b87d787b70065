/*
 * Measures the cue processor in three ways: the cost of a block while it counts, the cost of
 * polling a BPM link file, and how exactly its clicks fall on the beat. For the timing, one tempo
 * map drives everything: it yields the ideal beat times, the play head positions fed to the
 * processor and the map file given to klick. Both renderings then go through the same onset search
 * and the same comparison with the ideal beats, so their counters can be read side by side.
 * Temporary files carry the process id in their names, so that parallel runs don't collide.
 */
#include "BpmLink.h"
#include "CueProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
namespace fs = std::filesystem;

namespace {

constexpr double rate = 48000;
constexpr int block = 512;

// Stands in for the host's transport and returns whatever info holds. The caller has to update
// info before each processBlock, or the processor sees time standing still.
struct PlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};

// A tempo map of sections (bars, numerator, quarter-note tempo), as klick reads it.
struct Section
{
    int bars, numerator;
    double bpm;
};
// 16 + 12 + 16 + 15 = 59 beats in about 31.9 s. Tempos such as 97 and 151.3 put beats between
// samples and bars across block borders. Each beat is a quarter note, which idealBeats, positionAt
// and the "/4" in klick's file depend on.
const std::vector<Section> map { { 4, 4, 120 }, { 4, 3, 97 }, { 4, 4, 151.3 }, { 3, 5, 88.8 } };

// Ideal beat onsets in samples, and the host position at a sample.
std::vector<double> idealBeats()
{
    std::vector<double> at;
    double t = 0;
    for (const auto& s : map)
        for (int b = 0; b < s.bars * s.numerator; ++b)
        {
            at.push_back (t);
            // t is kept as a double and not rounded, so no rounding to whole samples builds up. At
            // 120 BPM a beat is 24000 samples, at 97 about 29690.72.
            t += rate * 60.0 / s.bpm;
        }
    // One more entry than there are beats: the end of the map. renderOurs takes it as the length,
    // and report leaves it out of the count.
    at.push_back (t);
    return at;
}

juce::AudioPlayHead::PositionInfo positionAt (int64_t sample)
{
    juce::AudioPlayHead::PositionInfo info;
    double t = 0, ppq = 0;
    int64_t barCount = 0;
    for (const auto& s : map)
    {
        const double barSamples = s.numerator * rate * 60.0 / s.bpm;
        for (int b = 0; b < s.bars; ++b)
        {
            // The second condition lets the last bar also take samples beyond the end of the map,
            // so a position is found for late samples too.
            if (sample < t + barSamples || (&s == &map.back() && b == s.bars - 1))
            {
                // Quarter notes since the start of this bar. Sample 400000 lies in the fifth bar,
                // which starts at 384000 with ppq 16: into is 16000 / 29690.72 = 0.54, giving ppq
                // 16.54 and bar count 4.
                const double into = (sample - t) / (rate * 60.0 / s.bpm);
                info.setIsPlaying (true);
                info.setBpm (s.bpm);
                info.setTimeSignature (juce::AudioPlayHead::TimeSignature { s.numerator, 4 });
                info.setPpqPosition (ppq + into);
                info.setPpqPositionOfLastBarStart (ppq);
                info.setBarCount (barCount);
                info.setTimeInSamples (sample);
                return info;
            }
            t += barSamples;
            ppq += s.numerator;
            ++barCount;
        }
    }
    return info;
}

// Takes the value in the parameter's own units and normalises it. The id has to name an existing
// ranged parameter, because the result of the cast is used directly.
void setParam (CueProcessor& p, const char* id, float v)
{
    auto* param = dynamic_cast<juce::RangedAudioParameter*> (p.state().getParameter (id));
    param->setValueNotifyingHost (param->convertTo0to1 (v));
}

std::vector<int64_t> onsets (const float* x, size_t n, float floor)
{
    std::vector<int64_t> at;
    // Starts at the limit, so a click on the very first sample counts as an onset. 2000 samples
    // are about 42 ms: longer than the zero crossings inside a click, and far shorter than the
    // closest beats, about 19035 samples apart.
    int64_t quiet = 2000;
    for (size_t i = 0; i < n; ++i)
    {
        if (std::abs (x[i]) > floor)
        {
            if (quiet >= 2000)
                at.push_back ((int64_t) i);
            quiet = 0;
        }
        else
            ++quiet;
    }
    return at;
}

// Deviation of onsets from the ideal grid after aligning the first onset.
void report (benchmark::State& state, const std::vector<int64_t>& at)
{
    const auto ideal = idealBeats();
    double worst = 0, sum = 0;
    // Without onsets n is 0, so at[0] isn't touched and the deviations stay 0.
    const size_t n = std::min (at.size(), ideal.size() - 1);
    for (size_t i = 0; i < n; ++i)
    {
        // Onsets and beats are paired by index. Taking at[0] off removes a constant delay, but a
        // single missed click shifts all later pairs: the second click lost at 120 BPM gives a
        // deviation of 24000 samples. Read the deviations together with beats_found.
        const double d = std::abs ((double) (at[i] - at[0]) - ideal[i]);
        worst = std::max (worst, d);
        sum += d;
    }
    state.counters["beats_found"] = (double) at.size();
    state.counters["beats_expected"] = (double) (ideal.size() - 1);
    state.counters["max_dev_samples"] = worst;
    state.counters["mean_dev_samples"] = n > 0 ? sum / (double) n : 0;
}

std::vector<float> renderOurs()
{
    auto p = std::make_unique<CueProcessor>();
    PlayHead head;
    p->setPlayHead (&head);
    p->prepareToPlay (rate, block);
    setParam (*p, "voice", 0);
    setParam (*p, "tone", 2);
    const auto total = (int64_t) idealBeats().back();
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (int64_t t = 0; t < total; t += block)
    {
        // The position is that of the block's first sample, so the processor learns of a new
        // section at the first block that starts inside it.
        head.info = positionAt (t);
        buffer.clear();
        p->processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
    }
    return out;
}

void BM_BlockWhileCounting (benchmark::State& state)
{
    auto p = std::make_unique<CueProcessor>();
    PlayHead head;
    p->setPlayHead (&head);
    p->prepareToPlay (rate, block);
    setParam (*p, "division", 3); // clicks on every sixteenth
    setParam (*p, "voiceLow", 200); // both cut filters in use
    setParam (*p, "clickHigh", 8000);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    int64_t t = 0;
    for (auto _ : state)
    {
        // The modulo sends the transport back to the start when the map ends, so the count goes on
        // for however many iterations are run.
        head.info = positionAt (t % (int64_t) idealBeats().back());
        p->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
        t += block;
        if (t % (48000 * 8) == 0)
            buffer.clear();
    }
    state.SetLabel ("budget of a block: 10.67 ms");
}
BENCHMARK (BM_BlockWhileCounting)->Unit (benchmark::kMicrosecond);

void BM_BpmLinkPoll (benchmark::State& state)
{
    const auto entries = (uint32_t) state.range (0);
    const auto path = fs::temp_directory_path() / ("cue-bench-link-" + std::to_string (::getpid()) + ".bin");
    {
        // A header of 152 bytes, zero except for the fields set below, followed by records of 24
        // bytes. 8192 entries make 152 + 196608 = 196760 bytes. The offsets have to match what
        // readLatestFrom expects.
        std::string bytes (152, '\0');
        std::memcpy (bytes.data(), "QBM1", 4);
        const uint32_t version = 1, beatsPerBar = 4, unit = 4;
        const double bpm = 120, origin = 0;
        std::memcpy (bytes.data() + 4, &version, 4);
        std::memcpy (bytes.data() + 24, &bpm, 8);
        std::memcpy (bytes.data() + 32, &beatsPerBar, 4);
        std::memcpy (bytes.data() + 36, &unit, 4);
        std::memcpy (bytes.data() + 40, &origin, 8);
        std::memcpy (bytes.data() + 52, &entries, 4);
        for (uint32_t i = 0; i < entries; ++i)
        {
            char rec[24] {};
            const double time = i * 0.5;
            // Bars and beats count from 1 with four beats to the bar: i = 5 is bar 2, beat 2, at
            // 2.5 s.
            const int32_t barNumber = (int32_t) i / 4 + 1, beatNumber = (int32_t) i % 4 + 1;
            const float tempo = 120;
            std::memcpy (rec, &time, 8);
            std::memcpy (rec + 8, &barNumber, 4);
            std::memcpy (rec + 12, &beatNumber, 4);
            std::memcpy (rec + 16, &tempo, 4);
            bytes.append (rec, 24);
        }
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the first poll.
        std::ofstream (path, std::ios::binary) << bytes;
    }
    auto payload = std::make_unique<tovel::BpmLinkPayload>();
    for (auto _ : state)
    {
        uint64_t sequence = 0; // sequence 0 is re-read every time: the full cost of a poll
        benchmark::DoNotOptimize (tovel::bpm_link::readLatestFrom (path.string(), *payload, sequence));
    }
    fs::remove (path);
}
BENCHMARK (BM_BpmLinkPoll)->Arg (64)->Arg (8192)->Unit (benchmark::kMicrosecond);

void BM_ClickTimingTovelCue (benchmark::State& state)
{
    std::vector<float> out;
    for (auto _ : state)
        out = renderOurs();
    // With a floor of 0 any sample that isn't exactly zero counts as sound, so the gaps between
    // clicks have to be true silence.
    report (state, onsets (out.data(), out.size(), 0.0f));
}
BENCHMARK (BM_ClickTimingTovelCue)->Iterations (1)->Unit (benchmark::kMillisecond);

// klick renders the same map offline (-W); its square-wave clicks are found the same way.
void BM_ClickTimingKlick (benchmark::State& state)
{
    const auto dir = fs::temp_directory_path() / ("cue-bench-klick-" + std::to_string (::getpid()));
    fs::create_directories (dir);
    const auto mapFile = (dir / "map.txt").string(), wav = (dir / "klick.wav").string();
    {
        std::ofstream f (mapFile);
        for (const auto& s : map)
            f << s.bars << " " << s.numerator << "/4 " << s.bpm << "\n";
    }
    std::vector<float> out;
    bool ran = false;
    for (auto _ : state)
    {
        std::vector<std::string> args { "klick", "-W", wav, "-r", "48000", "-f", mapFile };
        std::vector<char*> argv;
        // argv points into the strings of args, so args must stay alive and unchanged until the
        // process is spawned. The list has to end with a null pointer.
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        pid_t pid = 0;
        int status = 0;
        // ran is true when klick was started, was waited for and exited normally with status 0;
        // otherwise the file isn't read.
        ran = posix_spawnp (&pid, "klick", nullptr, nullptr, argv.data(), environ) == 0
              && waitpid (pid, &status, 0) == pid && WIFEXITED (status) && WEXITSTATUS (status) == 0;
    }
    if (ran)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (wav)));
        if (reader != nullptr)
        {
            juce::AudioBuffer<float> audio (1, (int) reader->lengthInSamples);
            reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, false);
            out.assign (audio.getReadPointer (0), audio.getReadPointer (0) + audio.getNumSamples());
        }
    }
    std::error_code e;
    // Cleans up before the skip below, so the directory goes on both paths. With the error code a
    // failed removal doesn't throw.
    fs::remove_all (dir, e);
    // An empty result covers a klick that didn't start, one that failed and a file that couldn't
    // be read.
    if (out.empty())
    {
        state.SkipWithError ("klick is not installed (scripts/install-deps --bench)");
        return;
    }
    report (state, onsets (out.data(), out.size(), 1e-4f));
}
BENCHMARK (BM_ClickTimingKlick)->Iterations (1)->Unit (benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
