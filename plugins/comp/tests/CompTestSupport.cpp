/*
 * Provides a processor driven block by block, generated test signals and buffer measurements, with
 * HOME pointed at a throwaway folder. The folder is set up during static initialisation, so a
 * processor built in a test body already finds it. A test builds a Proc, writes parameters in
 * plain units, passes audio through run, which overwrites the buffer, and then measures that
 * buffer or takes the held gain reduction.
 */
#include "CompTestSupport.h"

#include <cstdlib>

namespace comp_test {
namespace {
// Runs before any test: presets and anything else under HOME land in a fresh folder.
struct TemporaryHome
{
    juce::File folder;
    TemporaryHome()
    {
        // mkdtemp rewrites the X characters in place, so this must be a writable array. The
        // pointer it returns points into the array, hence the copy into a juce::String.
        char pattern[] = "/tmp/comp-tests-XXXXXX";
        const char* made = mkdtemp (pattern);
        folder = juce::File (made != nullptr ? juce::String (made) : juce::String ("/tmp/comp-tests-fallback"));
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        // An inherited value could still name a folder outside the new HOME.
        unsetenv ("XDG_MUSIC_DIR");
    }
    ~TemporaryHome() { folder.deleteRecursively(); }
};
TemporaryHome& home()
{
    // Built on the first call, so testHome() also works from another file's static initialiser.
    static TemporaryHome h;
    return h;
}
// The comma expression exists to call home() during static initialisation; the value itself
// carries nothing.
const bool homeReady = (home(), true);
} // namespace

juce::File testHome() { return home().folder; }

Proc::Proc (double sampleRate, int blockSize)
    : juce (std::make_unique<juce::ScopedJuceInitialiser_GUI>()),
      p (std::make_unique<TovelCompAudioProcessor>())
{
    // The base class stores rate and block size here; prepareToPlay alone does not set what
    // getSampleRate() returns.
    p->setRateAndBufferSizeDetails (sampleRate, blockSize);
    p->prepareToPlay (sampleRate, blockSize);
}

Proc::~Proc()
{
    p->releaseResources();
    // The processor goes while the JUCE initialiser is still alive.
    p.reset();
}

void Proc::set (const juce::String& id, float value)
{
    auto* param = p->parameters.getParameter (id);
    jassert (param != nullptr);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

float Proc::get (const juce::String& id) const { return p->parameters.getRawParameterValue (id)->load(); }

void Proc::run (juce::AudioBuffer<float>& audio, int blockSize, bool hostBypass)
{
    juce::MidiBuffer midi;
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        // The last block may be short: 48000 samples in blocks of 512 give 93 full blocks and one
        // of 384.
        const int n = std::min (blockSize, audio.getNumSamples() - start);
        // Room for eight channel pointers, so the buffer may have at most eight channels.
        float* ptrs[8] {};
        for (int c = 0; c < audio.getNumChannels(); ++c)
            ptrs[c] = audio.getWritePointer (c) + start;
        // The view refers to the caller's samples and copies nothing, so processing happens in
        // place.
        juce::AudioBuffer<float> view (ptrs, audio.getNumChannels(), n);
        if (hostBypass)
            p->processBlockBypassed (view, midi);
        else
            p->processBlock (view, midi);
    }
}

juce::AudioBuffer<float> sine (int channels, int samples, double sampleRate, double hz, float peak)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int i = 0; i < samples; ++i)
    {
        const float v = peak * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / sampleRate);
        for (int c = 0; c < channels; ++c)
            b.setSample (c, i, v);
    }
    return b;
}

juce::AudioBuffer<float> noise (int channels, int samples, float peak, int seed)
{
    // One generator fills channel after channel: the channels differ, and the same seed repeats
    // the same buffer.
    juce::Random r (seed);
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, peak * (2.0f * r.nextFloat() - 1.0f));
    return b;
}

bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return false;
    return true;
}

float peakOf (const juce::AudioBuffer<float>& b, int start, int end)
{
    // A negative end means the end of the buffer. The range excludes end, and an empty range gives
    // 0.
    if (end < 0)
        end = b.getNumSamples();
    float m = 0.0f;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = start; i < end; ++i)
            m = std::max (m, std::abs (b.getSample (c, i)));
    return m;
}
} // namespace comp_test
