// The dynamic section of one EQ band: level detector, gain computer and the
// filter sections that move the band's region with its level.
#pragma once

#include "TptSvf.h"

#include <atomic>

class DynamicBand
{
public:
    void prepare (double sampleRate);
    void configure (int type, float freq, float q, bool active, float rangeDb, float thresholdDb, bool autoThreshold, bool upward);
    void processControl (float x0, float x1, int mode) noexcept;

    // Back to the rest state that prepare leaves (sections zeroed, learning cleared).
    void resetState() noexcept;
    void resetLearning() noexcept { learnedLevelDb = -120.0f; learnCount = 0; }

    bool isActive() const noexcept { return active; }
    float getGainChangeDb() const noexcept { return gainChangeDb; }
    bool isAutoThreshold() const noexcept { return autoThreshold; }
    // The filter sections run while active or while a gain change is still decaying.
    bool needsFilter() const noexcept { return active || std::abs (gainChangeDb) >= 1e-4f; }
    float processFilter (int channel, float x) noexcept { return dynFilter[channel & 1].process (x); }
    bool isStateFinite() const noexcept;

    std::atomic<float> publishedGainChangeDb { 0.0f };
    std::atomic<float> publishedLevelDb { -120.0f };
    std::atomic<float> publishedThresholdDb { -24.0f };
    std::atomic<bool> publishedReady { false };

private:
    void setSections();
    void setFilterGains() noexcept;

    TptSvf detector[2];
    TptSvf dynFilter[2];
    double sampleRate = 44100.0;
    float attack[2] {}; // [0] attack, [1] release
    float follow = 0.0f, thresholdSmoothing = 0.0f;
    float envelope = 0.0f, gainChangeDb = 0.0f;
    float learnedLevelDb = -120.0f, smoothedThresholdDb = -24.0f;
    int learnCount = 0;
    bool autoThreshold = true, upward = false;
    float rangeDb = 0.0f, thresholdDb = -24.0f;
    float detectorScale = 1.0f;
    float lastFreq = -1.0f, lastQ = -1.0f;
    int lastType = -1;
    int decimationCounter = 0, decimationFactor = 1;
    bool active = false;
};
