// The reverb's DSP host: two slots of engines (one per family each), a 50 ms equal-power
// crossfade between slots on a change of style, the equal-power dry/wet mix, the bypass
// ramp and the band meters handed to the editor through a lock-free ring.
#pragma once

#include "ReverbEngine.h"
#include "ZeroPageArena.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace dsp_engines {

struct ReverbMeterFrame
{
    float dry[4] {};
    float wet[4] {};
    float peaks[4] {};
    float dryRms = 0.0f, wetRms = 0.0f, peak = 0.0f, pan = 0.0f, wetPan = 0.0f, correlation = 0.0f;
    double duration = 0.0;
};

// Raw parameter values as the host holds them, in parameter order (category .. high_cut).
struct RawReverbValues
{
    float category = 0.0f, mode = 0.0f;
    float decay = 2.5f, predelay = 10.0f, mix = 100.0f, high_freq = 6000.0f, high_shelf = -12.0f;
    float bass_freq = 300.0f, bass_mult = 1.0f, size = 100.0f, attack = 0.0f, early_diff = 100.0f;
    float late_diff = 100.0f, mod_rate = 0.5f, mod_depth = 20.0f, low_cut = 20.0f, high_cut = 10000.0f;
};

class ReverbProcessor
{
public:
    static constexpr int numCategories = 4;
    static constexpr int ringSize = 128;
    static constexpr int meterFrameSamples = 512;

    using EngineFactory = std::unique_ptr<ReverbEngine> (*) (int category);

    // Slot 0 gets plate, room, hall, chamber, then slot 1 the same. A family the factory
    // leaves empty plays silence in the wet path (tests use that).
    explicit ReverbProcessor (EngineFactory factory = &createEngine);
    ~ReverbProcessor();

    static std::unique_ptr<ReverbEngine> createEngine (int category);

    void prepare (double sampleRate, int maximumBlock);
    void reset();

    // Processes channels[0..numChannels) in place (at most the first two are touched).
    void process (float* const* channels, int numChannels, int numSamples, const RawReverbValues& raw,
                  bool bypassed) noexcept;

    // Sanitised record as the processor hands it to the engines (category and mode included).
    static ReverbParameters sanitise (const RawReverbValues& raw) noexcept;

    std::atomic<bool> resetRequested { false };
    std::atomic<bool> metersEnabled { false };

    // Editor side of the meter ring: drop every queued frame, or take the oldest.
    void discardFrames() noexcept;
    bool popFrame (ReverbMeterFrame& out) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    int getFadeLength() const noexcept { return fadeLength; }
    const std::vector<float>& getFadeOutGains() const noexcept { return fadeOutGains; }
    const std::vector<float>& getFadeInGains() const noexcept { return fadeInGains; }
    bool isFading() const noexcept { return fading; }
    int getActiveSlot() const noexcept { return activeSlot; }
    int getActiveCategory() const noexcept { return activeCategory; }
    int getActiveMode() const noexcept { return activeMode; }
    ReverbEngine* engine (int slot, int category) const noexcept { return engines[(size_t) slot][(size_t) category].get(); }

private:
    void resetRuntime() noexcept;
    void runEngine (int slot, int category, const float* inL, const float* inR, float* outL, float* outR, int n,
                    const ReverbParameters& p) noexcept;
    void setMixGains() noexcept;
    void mixSteady (float* const* channels, int numChannels, int from, int n, bool metering) noexcept;
    void meterStep (float dryL, float dryR, float wetL, float wetR, float outL, float outR) noexcept;

    ReverbMeterFrame ring[ringSize];
    std::atomic<uint64_t> frameReadIndex { 0 }, frameWriteIndex { 0 };
    double dryBands[6] {}, wetBands[6] {};
    double bandCoefficients[3] {};
    double dryBandEnergy[4] {}, wetBandEnergy[4] {};
    double dryEnergy[2] {}, wetEnergy[2] {};
    float peaks[4] {};
    double wetCross = 0.0;
    double sampleRate = 48000.0;
    int32_t frameSampleCount = 0;
    int32_t maximumBlockSize = 0;
    double bypassPosition = 0.0;
    double bypassStep = 1.0 / 960.0;
    // Each engine's delay lines, declared before the engines so that it outlives them.
    std::array<std::array<ZeroPageArena, numCategories>, 2> lineStorage;
    std::array<std::array<std::unique_ptr<ReverbEngine>, numCategories>, 2> engines;
    int32_t activeSlot = 0;
    int32_t activeCategory = -1, activeMode = -1;
    bool fading = false;
    int32_t previousCategory = 0, previousSlot = 1;
    ReverbParameters activeParameters, previousParameters;
    int32_t fadeLength = 2, fadePosition = 0;
    std::vector<float> fadeOutGains, fadeInGains;

    bool mixInitialised = false;
    float mixTarget = 1.0f;
    int32_t mixRampLength = 1, mixRampRemaining = 0;
    double mixAngle = 0.0, mixAngleStep = 0.0, dryGain = 0.0, wetGain = 1.0, stepCos = 1.0, stepSin = 0.0;

    std::vector<float> dryL, dryR, wetL, wetR, fadeL, fadeR;
};

} // namespace dsp_engines
