// One complete setting of one engine as the listening assistant proposes it, with what the
// calibration measured on the capture.
#pragma once

#include <juce_core/juce_core.h>

namespace ai {
struct CompressorPresetRecommendation
{
    int engine = 0; // the value of `mode`: 0 VOX (shown as "LEV"), 1 VCA, 2 FET, 3 Opto
    juce::String name;
    juce::String summary;
    juce::String label;

    float vox_comp = -11.3f, vox_gate = -48.0f, vox_gain = 0.0f, vox_mix = 100.0f;
    bool vox_smooth = false;

    float vca_threshold = -20.0f, vca_ratio = 4.0f, vca_attack = 10.0f, vca_release = 150.0f; // release <= 0: 2000
    float vca_makeup = 0.0f, vca_sidechain_hp = 60.0f, vca_mix = 100.0f;

    float fet_input = 18.0f;
    int fet_ratio = 0; // index; 0 = "4:1"
    float fet_attack = 3.0f, fet_release = 5.0f, fet_output = 30.0f, fet_sidechain_hp = 60.0f, fet_mix = 100.0f;

    float opto_peak_reduction = 40.0f, opto_gain = 40.0f;
    bool opto_is_limit = false;
    float opto_mix = 100.0f, opto_sidechain_hp = 60.0f;

    float outputPeakDb = -120.0f;
    float levelCeilingDb = -120.0f;
    float inputRmsDb = -120.0f;
    float outputRmsDb = -120.0f;
    bool peakLimited = false;
    bool levelMatched = false;
    bool accepted = false;
    float targetGrDb = 0.0f;
    float measuredGrDb = 0.0f;
    float maxGrDb = 0.0f;
};
} // namespace ai
