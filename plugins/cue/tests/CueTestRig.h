// Drives a CueProcessor block by block at 48 kHz under a scripted host transport, and
// helpers to find clicks and spoken clips in what comes out.
#pragma once

#include "CueProcessor.h"
#include "CueVoices.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace cue_test {

struct ScriptedPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! present)
            return {};
        return info;
    }
    PositionInfo info;
    bool present = true;
};

struct Rig
{
    static constexpr double rate = 48000;
    static constexpr int block = 512;

    std::unique_ptr<CueProcessor> processor = std::make_unique<CueProcessor>();
    ScriptedPlayHead head;
    double tempo = 120;
    int numerator = 4, denominator = 4;
    int64_t time = 0; // host time in samples of the next block
    bool playing = true;
    bool giveBar = true; // host reports bar count and last bar start

    explicit Rig (bool prepare = true)
    {
        processor->setPlayHead (&head);
        if (prepare)
            processor->prepareToPlay (rate, block);
        set ("voice", 0); // most tests listen to the click alone
        set ("tone", 2);
        set ("clickDb", 0);
    }

    void set (const char* id, float value)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (processor->state().getParameter (id));
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    float get (const char* id) { return processor->state().getRawParameterValue (id)->load(); }

    double ppqAt (int64_t t) const { return (double) t * tempo / (rate * 60.0); }

    void place (int64_t t)
    {
        time = t;
        const double ppq = ppqAt (t);
        juce::AudioPlayHead::PositionInfo info;
        info.setIsPlaying (playing);
        info.setBpm (tempo);
        info.setPpqPosition (ppq);
        info.setTimeInSamples (t);
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { numerator, denominator });
        if (giveBar)
        {
            const double Q = numerator * 4.0 / denominator;
            const double barIndex = std::floor (ppq / Q + 1e-9);
            info.setPpqPositionOfLastBarStart (barIndex * Q);
            info.setBarCount ((int64_t) barIndex);
        }
        head.info = info;
    }

    // Runs `samples` frames from the current host time, appending the left channel to out.
    void run (int64_t samples, std::vector<float>& out, float input = 0.0f, juce::MidiBuffer* midiPerBlock = nullptr)
    {
        juce::AudioBuffer<float> buffer (2, block);
        for (int64_t done = 0; done < samples; done += block)
        {
            const int n = (int) std::min<int64_t> (block, samples - done);
            buffer.setSize (2, n, false, false, true);
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), input, n);
            place (time);
            juce::MidiBuffer midi;
            if (midiPerBlock != nullptr)
                midi.swapWith (*midiPerBlock);
            processor->processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
            time += playing ? n : 0;
        }
    }
};

// Starts of sounds: a non-zero sample after at least `gap` zero samples.
inline std::vector<int64_t> onsets (const std::vector<float>& x, int gap = 200, float floor = 0.0f)
{
    std::vector<int64_t> at;
    int64_t quiet = gap;
    for (size_t i = 0; i < x.size(); ++i)
    {
        if (std::abs (x[i]) > floor)
        {
            if (quiet >= gap)
                at.push_back ((int64_t) i);
            quiet = 0;
        }
        else
            ++quiet;
    }
    return at;
}

inline float peakIn (const std::vector<float>& x, int64_t from, int64_t length)
{
    float p = 0;
    for (int64_t i = std::max<int64_t> (0, from); i < std::min<int64_t> ((int64_t) x.size(), from + length); ++i)
        p = std::max (p, std::abs (x[(size_t) i]));
    return p;
}

inline cue::Engine::Bank embeddedBank (int speaker)
{
    int size = 0;
    const auto* data = CueVoices::getNamedResource (speaker == 0 ? "alto_bank" : "tenor_bank", size);
    return cue::Engine::bank (data, (size_t) size);
}

// True when the clip plays from `at` at normal speed with unit gain: at 48 kHz every
// second output sample is a bank sample exactly.
inline bool clipAt (const std::vector<float>& out, int64_t at, const cue::Engine::Sample& clip, float gain = 1.0f)
{
    if (at < 0 || at + 2 * (int64_t) clip.length > (int64_t) out.size() || clip.length == 0)
        return false;
    for (int j = 0; j < clip.length; j += 7)
        if (std::abs (out[(size_t) (at + 2 * j)] - clip.read (j) * gain) > 1e-4f)
            return false;
    return true;
}

struct ScopedEnv
{
    ScopedEnv (const char* n, const std::string& v) : name (n)
    {
        if (const char* old = std::getenv (n))
        {
            had = true;
            previous = old;
        }
        ::setenv (n, v.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (had) ::setenv (name, previous.c_str(), 1);
        else ::unsetenv (name);
    }
    const char* name;
    bool had = false;
    std::string previous;
};

} // namespace cue_test
