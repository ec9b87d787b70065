/*
 * Drives a ListenProcessor block by block, synthesises input and measures the result for clicks. A
 * test builds interleaved stereo frames with the generators and collects the hub's output through
 * receive, which calls runBlock for each block and appends to the caller's vectors. Those vectors
 * then go to largestStep or largestAbs, with clickLimit as the bound. The generators emit L/R
 * pairs, while receive keeps one vector per channel, so a step is measured between neighbouring
 * samples of one channel.
 */
#include "HubTestSupport.h"

#include <algorithm>
#include <cmath>

namespace hub_test {

void runBlock (ListenProcessor& hub, juce::AudioBuffer<float>& buffer, bool receiveRole, const BlockOptions& o)
{
    hub.process (buffer, o.monitorMode, o.streamGainDb, o.localMute, o.bypassed, o.nonRealtime, receiveRole,
                 o.streaming, false, o.localTalkback, false, o.remoteTalkbackActive, o.talkbackGainDb, o.aux);
}

void receive (ListenProcessor& hub, int samples, int blockSize, std::vector<float>& left,
              std::vector<float>* right, const BlockOptions& options)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    int done = 0;
    while (done < samples)
    {
        const int n = std::min (blockSize, samples - done);
        // The last block may be shorter: 1000 samples in blocks of 480 run as 480, 480 and 40. The
        // final argument lets the buffer shrink without reallocating.
        buffer.setSize (2, n, false, false, true);
        buffer.clear();
        runBlock (hub, buffer, true, options);
        left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        if (right != nullptr)
            right->insert (right->end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + n);
        done += n;
    }
}

std::vector<float> constantFrames (int frames, float l, float r)
{
    std::vector<float> v ((size_t) frames * 2);
    for (int i = 0; i < frames; ++i)
    {
        v[(size_t) 2 * i] = l;
        v[(size_t) 2 * i + 1] = r;
    }
    return v;
}

std::vector<float> sineFrames (int frames, double freq, double rate, double& phase, float amplitude)
{
    std::vector<float> v ((size_t) frames * 2);
    const double inc = 2.0 * juce::MathConstants<double>::pi * freq / rate;
    for (int i = 0; i < frames; ++i)
    {
        const float s = amplitude * (float) std::sin (phase);
        v[(size_t) 2 * i] = s;
        v[(size_t) 2 * i + 1] = 0.5f * s;
        phase += inc;
    }
    // Wrapped for the caller's next call, so a long run of chunks keeps its precision.
    phase = std::fmod (phase, 2.0 * juce::MathConstants<double>::pi);
    return v;
}

float largestStep (const std::vector<float>& x, size_t from)
{
    float most = 0.0f;
    // Starts at 1 at the earliest, since x[i - 1] is read.
    for (size_t i = std::max<size_t> (from, 1); i < x.size(); ++i)
        most = std::max (most, std::abs (x[i] - x[i - 1]));
    return most;
}

float largestAbs (const std::vector<float>& x, size_t from, size_t to)
{
    float most = 0.0f;
    for (size_t i = from; i < std::min (to, x.size()); ++i)
        most = std::max (most, std::abs (x[i]));
    return most;
}

float clickLimit (double rate)
{
    const double sineSlope = 0.5 * 2.0 * juce::MathConstants<double>::pi * 440.0 / rate;
    // At 48 kHz the fade spans 240 samples, giving about 0.0021 per sample beside the sine's
    // 0.0288, so the limit is about 0.046.
    const double fadeSlope = 0.5 / std::max (16.0, 0.005 * rate);
    return (float) (1.5 * (sineSlope + fadeSlope));
}

} // namespace hub_test
