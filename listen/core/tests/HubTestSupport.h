#pragma once

#include "ListenProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace hub_test {

struct BlockOptions
{
    int monitorMode = 0;
    float streamGainDb = 0.0f;
    bool localMute = false;
    bool bypassed = false;
    bool nonRealtime = false;
    bool streaming = true;
    bool localTalkback = false;
    bool remoteTalkbackActive = false;
    float talkbackGainDb = 0.0f;
    const AuxRoutingBuffers* aux = nullptr;
};

void runBlock (ListenProcessor& hub, juce::AudioBuffer<float>& buffer, bool receiveRole, const BlockOptions& options = {});

// Runs `samples` host samples of the receive role in blocks of `blockSize`, clearing the
// buffer first, and appends channel 0 (and channel 1 when asked) to `out`.
void receive (ListenProcessor& hub, int samples, int blockSize, std::vector<float>& left,
              std::vector<float>* right = nullptr, const BlockOptions& options = {});

std::vector<float> constantFrames (int frames, float l, float r);
// Interleaved stereo sine, continuing from `phase` (radians), R at half the amplitude of L.
std::vector<float> sineFrames (int frames, double freq, double rate, double& phase, float amplitude = 0.5f);

// Largest |x[i] - x[i-1]|.
float largestStep (const std::vector<float>& x, size_t from = 1);
float largestAbs (const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX);

// Step limit for a 440 Hz sine of amplitude 0.5 at rate: the sine's own slope plus the
// slope of a 5 ms fade, with headroom. A hard cut or a jump exceeds it many times over.
float clickLimit (double rate);

} // namespace hub_test
