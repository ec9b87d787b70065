// What the memory benchmark's child processes share: the resident set of this process and
// two seconds of audio through an instance, as a host plays it.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace plugin_memory {

constexpr int blockSize = 512;

inline double residentBytes()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return (double) resident * (double) sysconf (_SC_PAGESIZE);
}

// Quiet noise in 512-frame stereo blocks, every block a fresh buffer's worth.
inline void play (juce::AudioProcessor& p, double sampleRate, double seconds)
{
    const int channels = std::max (2, std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()));
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (7);
    const int blocks = (int) (seconds * sampleRate / blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        block.clear();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                block.setSample (c, i, 0.1f * (2.0f * random.nextFloat() - 1.0f));
        p.processBlock (block, midi);
    }
}

// The child's answer on stdout; it leaves without tearing down (a peer library unloaded
// during static destruction would run after the framework has shut down).
[[noreturn]] inline void answer (double growthBytes)
{
    std::printf ("growth_bytes %.0f\n", growthBytes);
    std::fflush (stdout);
    _exit (0);
}

[[noreturn]] inline void fail (const juce::String& why)
{
    std::printf ("error %s\n", why.toRawUTF8());
    std::fflush (stdout);
    _exit (1);
}

} // namespace plugin_memory
