// A small C interface over the reverb's DSP host for the page's demonstration: the worklet
// writes a block into the input buffers, sets the values and reads the output and meters.
#include "ReverbProcessor.h"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace {
constexpr int blockSize = 128;

struct Instance
{
    dsp_engines::ReverbProcessor reverb;
    dsp_engines::RawReverbValues values;
    bool bypassed = false;
    float left[blockSize] {};
    float right[blockSize] {};
};
} // namespace

extern "C" {

// Values in the page's travel order: decay, predelay, highHz, highDb, bassHz, bassMult, size,
// attack, early, late, rate, depth, lowCut, highCut; then mix, the category and mode indices.
EMSCRIPTEN_KEEPALIVE void* tovel_reverb_create (double sampleRate)
{
    auto* instance = new (std::nothrow) Instance();
    if (instance == nullptr)
        return nullptr;
    instance->reverb.prepare (sampleRate, blockSize);
    instance->reverb.metersEnabled.store (true);
    return instance;
}

EMSCRIPTEN_KEEPALIVE void tovel_reverb_destroy (void* handle) { delete static_cast<Instance*> (handle); }

EMSCRIPTEN_KEEPALIVE int tovel_reverb_block_size() { return blockSize; }

EMSCRIPTEN_KEEPALIVE float* tovel_reverb_channel (void* handle, int channel)
{
    auto* instance = static_cast<Instance*> (handle);
    return channel == 0 ? instance->left : instance->right;
}

EMSCRIPTEN_KEEPALIVE void tovel_reverb_set (void* handle, const float* travel, float mix, int category, int mode, int bypassed)
{
    auto* instance = static_cast<Instance*> (handle);
    auto& v = instance->values;
    float* fields[14] = { &v.decay, &v.predelay, &v.high_freq, &v.high_shelf, &v.bass_freq, &v.bass_mult, &v.size,
                          &v.attack, &v.early_diff, &v.late_diff, &v.mod_rate, &v.mod_depth, &v.low_cut, &v.high_cut };
    for (int i = 0; i < 14; ++i)
        *fields[i] = travel[i];
    v.mix = mix;
    v.category = (float) category;
    v.mode = (float) mode;
    instance->bypassed = bypassed != 0;
}

EMSCRIPTEN_KEEPALIVE void tovel_reverb_process (void* handle, int samples)
{
    auto* instance = static_cast<Instance*> (handle);
    float* channels[2] = { instance->left, instance->right };
    instance->reverb.process (channels, 2, std::clamp (samples, 0, blockSize), instance->values, instance->bypassed);
}

EMSCRIPTEN_KEEPALIVE void tovel_reverb_reset (void* handle) { static_cast<Instance*> (handle)->reverb.reset(); }

// One queued meter frame into out[0..17]: dry[4], wet[4], peaks[4], duration, dryRms, wetRms,
// peak, pan, wetPan, correlation. 1 when a frame was taken.
EMSCRIPTEN_KEEPALIVE int tovel_reverb_meter (void* handle, float* out)
{
    dsp_engines::ReverbMeterFrame f;
    if (! static_cast<Instance*> (handle)->reverb.popFrame (f))
        return 0;
    std::copy (f.dry, f.dry + 4, out);
    std::copy (f.wet, f.wet + 4, out + 4);
    std::copy (f.peaks, f.peaks + 4, out + 8);
    const float rest[7] = { (float) f.duration, f.dryRms, f.wetRms, f.peak, f.pan, f.wetPan, f.correlation };
    std::copy (rest, rest + 7, out + 12);
    return 1;
}

EMSCRIPTEN_KEEPALIVE void* tovel_reverb_alloc (int bytes) { return ::operator new ((size_t) bytes, std::nothrow); }
}
