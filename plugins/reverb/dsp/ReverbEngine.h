// The interface every reverb engine implements and the record handed to each call.
#pragma once

#include <cmath>
#include <cstdint>

namespace dsp_engines {

struct ReverbParameters
{
    int32_t category = 0; // 0 plate, 1 room, 2 hall, 3 chamber
    int32_t mode = 0; // voicing within the family
    float decay = 2.5f;
    float predelay = 10.0f;
    float mix = 100.0f; // read only by the processor
    float high_freq = 6000.0f;
    float high_shelf = -12.0f;
    float bass_freq = 300.0f;
    float bass_mult = 1.0f;
    float size = 100.0f;
    float attack = 0.0f;
    float early_diff = 100.0f;
    float late_diff = 100.0f;
    float mod_rate = 0.5f;
    float mod_depth = 20.0f;
    float low_cut = 20.0f;
    float high_cut = 10000.0f;
};

// The fourteen engine values (the record's floats without mix), by index 0 (decay) .. 13 (high_cut).
constexpr int numEngineValues = 14;

inline float engineValue (const ReverbParameters& p, int index) noexcept
{
    static constexpr float ReverbParameters::*fields[numEngineValues] = {
        &ReverbParameters::decay, &ReverbParameters::predelay, &ReverbParameters::high_freq,
        &ReverbParameters::high_shelf, &ReverbParameters::bass_freq, &ReverbParameters::bass_mult,
        &ReverbParameters::size, &ReverbParameters::attack, &ReverbParameters::early_diff,
        &ReverbParameters::late_diff, &ReverbParameters::mod_rate, &ReverbParameters::mod_depth,
        &ReverbParameters::low_cut, &ReverbParameters::high_cut
    };
    return p.*fields[index];
}

// Ranges every engine clamps to; each engine brings its own fallbacks for non-finite values.
constexpr float engineValueMinimum[numEngineValues] = { 0.2f, 0.0f, 1000.0f, -24.0f, 100.0f, 0.25f, 0.0f,
                                                        0.0f, 0.0f, 0.0f, 0.1f, 0.0f, 10.0f, 1000.0f };
constexpr float engineValueMaximum[numEngineValues] = { 20.0f, 250.0f, 20000.0f, 0.0f, 10000.0f, 4.0f, 100.0f,
                                                        100.0f, 100.0f, 100.0f, 10.0f, 100.0f, 1500.0f, 20000.0f };

inline float sanitiseEngineValue (float v, int index, const float* fallbacks) noexcept
{
    if (! std::isfinite (v))
        return fallbacks[index];
    if (v < engineValueMinimum[index])
        return engineValueMinimum[index];
    if (v > engineValueMaximum[index])
        return engineValueMaximum[index];
    return v;
}

// Rates that are missing or unusable run the engines at 48 kHz.
inline double workingSampleRate (double rate) noexcept
{
    return (std::isfinite (rate) && rate >= 8000.0) ? rate : 48000.0;
}

class ReverbEngine
{
public:
    virtual ~ReverbEngine() = default;
    // The only call that allocates; leaves the engine reset.
    virtual void prepare (double sampleRate, int maximumBlockSize) = 0;
    // Clears every buffer and smoothing state: no tail remains, next values are taken at once.
    virtual void reset() = 0;
    // Writes n samples of pure wet signal; inputs and outputs never overlap.
    virtual void process (const float* inL, const float* inR, float* outL, float* outR, int n,
                          const ReverbParameters& params) = 0;
};

} // namespace dsp_engines
