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

    // The dynamic filter's coefficients over a block: set j holds from sample at[j] on.
    struct FilterSchedule
    {
        static constexpr int capacity = 40;
        int count = 0;
        int at[capacity] {};
        TptSvf sections[capacity][2];
    };
    static constexpr int maxControlBlock = 128;
    // processControl over a block of n samples while the section is active, the level
    // detection and the log taken for the whole block first. The dynamic filter is not run:
    // its coefficients over the block go to the schedule, for the caller to filter with.
    // Returns false, having done nothing, where this form does not apply (the section is
    // not active, the block is longer than maxControlBlock, or the filter would update so
    // often that the schedule would not hold it); processControl then runs per sample.
    bool processControlBlock (const float* x0, const float* x1, int mode, int n, FilterSchedule& schedule) noexcept;

    // The block form in three steps, for a band whose dynamic filter and main section (one
    // per channel) filter both channels: detectBlock or the previous band's filterPair leave
    // the block's envelopes in a ControlBlock, computeTargets turns them into the gain
    // computer's targets, and filterPair then runs the gain smoothing, the filter updates
    // and the filters sample by sample, with the next band's detector on its output when
    // that band detects it (so the two bands' recursions overlap). Only while active and
    // for blocks of at most maxControlBlock samples.
    struct ControlBlock
    {
        float level[maxControlBlock]; // envelope, then level in dB
        float target[maxControlBlock]; // the gain computer's target, dB
        float threshold[maxControlBlock]; // threshold in use, with auto threshold
        bool ready[maxControlBlock]; // with auto threshold
    };
    bool canRunBlock (int n) const noexcept { return active && n > 0 && n <= maxControlBlock; }
    void detectBlock (const float* x0, const float* x1, int mode, int n, ControlBlock& c) noexcept;
    void computeTargets (int n, ControlBlock& c) noexcept;
    void filterPair (float* L, float* R, int n, const ControlBlock& c, TptSvf& mainL, TptSvf& mainR, DynamicBand* next,
                     ControlBlock* nextBlock) noexcept;

    // Back to the rest state that prepare leaves (sections zeroed, learning cleared).
    void resetState() noexcept;
    void resetLearning() noexcept
    {
        learnedLevelDb = -120.0f;
        learnCount = 0;
    }

    bool isActive() const noexcept { return active; }
    float getGainChangeDb() const noexcept { return gainChangeDb; }
    bool isAutoThreshold() const noexcept { return autoThreshold; }
    // The filter sections run while active or while a gain change is still decaying.
    bool needsFilter() const noexcept { return active || std::abs (gainChangeDb) >= 1e-4f; }
    float processFilter (int channel, float x) noexcept { return dynFilter[channel & 1].process (x); }
    TptSvf& filterSection (int channel) noexcept { return dynFilter[channel & 1]; }
    bool isStateFinite() const noexcept;

    // Levels in dB from the exact logarithm instead of the polynomial one (within 5e-5 dB of
    // it). For comparing the two.
    static void setExactLevels (bool exact) noexcept;
    // filterPair in one eight-lane vector where the processor has AVX-512 (else in a four-
    // and a two-lane one); false keeps the narrower form, for comparing the two.
    static void setWideVectors (bool allowed) noexcept;
    static float levelDb (float env) noexcept;

    std::atomic<float> publishedGainChangeDb { 0.0f };
    std::atomic<float> publishedLevelDb { -120.0f };
    std::atomic<float> publishedThresholdDb { -24.0f };
    std::atomic<bool> publishedReady { false };

private:
    struct GainRun;
    void filterPairQuad (float* L, float* R, int n, const ControlBlock& c, TptSvf& mainL, TptSvf& mainR, DynamicBand* next,
                         ControlBlock* nextBlock) noexcept;
    void filterPairWide (float* L, float* R, int n, const ControlBlock& c, TptSvf& mainL, TptSvf& mainR, DynamicBand* next,
                         ControlBlock* nextBlock) noexcept;
    void setSections();
    void setFilterGains() noexcept;
    // x > y ? a : b without a branch: noise makes the comparison unpredictable.
    static float selectGreater (float x, float y, float a, float b) noexcept
    {
        typedef float V __attribute__ ((vector_size (16)));
        const V r = V { x } > V { y } ? V { a } : V { b };
        return r[0];
    }
    static float followed (float env, float level, float att, float rel) noexcept
    {
        return level + (env - level) * selectGreater (level, env, att, rel);
    }
    void followLevel (float level) noexcept { envelope = followed (envelope, level, attack[0], attack[1]); }
    // The gain computer over levels in dB; onUpdate (index) after each update of the
    // dynamic filter's gains.
    template <typename OnUpdate>
    void applyLevels (const float* levels, int n, OnUpdate&& onUpdate) noexcept;
    // Its parts, shared by the per-sample and block forms.
    __attribute__ ((always_inline)) void learnStep (float L, int N, float& learned, int& count, float& smoothed, bool& ready) const noexcept;
    __attribute__ ((always_inline)) float targetFor (float L, float thresholdUsed, float slope, bool ready) const noexcept;
    float smoothGain (float gain, float target) const noexcept
    {
        return target + (gain - target) * selectGreater (std::abs (target), std::abs (gain), attack[0], attack[1]);
    }
    void publish (float gain, float L, float thresholdInUse, bool ready) noexcept
    {
        publishedGainChangeDb.store (gain, std::memory_order_relaxed);
        publishedLevelDb.store (L, std::memory_order_relaxed);
        publishedThresholdDb.store (thresholdInUse, std::memory_order_relaxed);
        publishedReady.store (ready, std::memory_order_relaxed);
    }
    int learnLength() const noexcept { return (int) (0.1 * sampleRate); }
    static void levelsDb (float* a, int n) noexcept;

    TptSvf detector[2];
    TptSvf dynFilter[2];
    double sampleRate = 44100.0;
    float attack[2] {}; // [0] attack, [1] release
    float follow = 0.0f, thresholdSmoothing = 0.0f;
    float envelope = 0.0f, gainChangeDb = 0.0f;
    float filterGainDb = 0.0f; // the gain change the filter sections were last set for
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
