/*
 * Defines the parameter layout and the id and choice lists that go with it, and repairs stored
 * states before they are loaded. The id strings tie these together: the editable list, the
 * migration table and saved trees refer to parameters by the ids the layout registers, so an id
 * changed in one place must change in all of them. A preset tree goes through migrateLegacyState
 * first and replaceNonFiniteValues second, so values copied by the first step are also checked by
 * the second.
 */
#include "Params.h"

#include "ParameterLayout.h"
#include "StateValues.h"

#include <cmath>

namespace Params {
using tovel::params::addBool;
using tovel::params::addChoice;
using tovel::params::addFloat;
using tovel::params::Layout;

// The position in this list is the value of `mode`: factory presets use 0 for VOX up to 3 for
// Opto, so reordering the names would make them select another engine.
const juce::StringArray& getModeNames()
{
    static const juce::StringArray names { "VOX", "VCA", "FET", "Opto" };
    return names;
}

// Presets hold the index, not the ratio itself: 1 means 8:1 and 4 means All.
const juce::StringArray& getFetRatioNames()
{
    static const juce::StringArray names { "4:1", "8:1", "12:1", "20:1", "All" };
    return names;
}

// Shared parameters such as `threshold`, `mix` and `sidechain_hp` are left out, as are `knee`,
// `sidechain_enabled` and `theme`. Each id listed here must also be registered in
// createParameterLayout.
const juce::StringArray& getEditableIds()
{
    static const juce::StringArray ids {
        "mode", "global_bypass",
        "vox_comp", "vox_gain", "vox_gate", "vox_mix", "vox_smooth",
        "vca_threshold", "vca_ratio", "vca_attack", "vca_release", "vca_makeup", "vca_sidechain_hp",
        "vca_mix", "vca_output_trim", "vca_stereo_link",
        "fet_input", "fet_output", "fet_attack", "fet_release", "fet_ratio", "fet_mix", "fet_sidechain_hp",
        "headroom", "in_out_link", "fet_output_trim", "fet_stereo_link",
        "opto_gain", "opto_peak_reduction", "opto_is_limit", "opto_mix", "opto_sidechain_hp",
        "opto_output_trim", "opto_stereo_link"
    };
    return ids;
}

Layout createParameterLayout()
{
    Layout l;
    addChoice (l, "mode", "Compressor Mode", getModeNames(), 1);
    // The numbers are lowest value, highest value, step, skew and default. A skew below 1 gives
    // low values more of the travel: a ratio of 4 within 1 to 20 at skew 0.4 sits at (3/19)^0.4,
    // about 0.48, instead of 0.16.
    addFloat (l, "threshold", "Threshold", -60.0f, 0.0f, 0.1f, 1.0f, -18.0f);
    addFloat (l, "ratio", "Ratio", 1.0f, 20.0f, 0.01f, 0.4f, 4.0f);
    addFloat (l, "attack", "Attack", 0.01f, 300.0f, 0.01f, 0.35f, 10.0f);
    addFloat (l, "release", "Release", 1.0f, 2000.0f, 0.1f, 0.35f, 150.0f);
    addFloat (l, "knee", "Knee", 0.0f, 24.0f, 0.1f, 1.0f, 6.0f);
    addFloat (l, "makeup", "Makeup", -24.0f, 24.0f, 0.1f, 1.0f, 0.0f);
    addFloat (l, "mix", "Mix", 0.0f, 100.0f, 0.1f, 1.0f, 100.0f);
    addFloat (l, "output_trim", "Output Trim", -18.0f, 18.0f, 0.1f, 1.0f, 0.0f);
    addFloat (l, "headroom", "Headroom", 4.0f, 28.0f, 1.0f, 1.0f, 16.0f);
    addFloat (l, "fet_input", "FET Input", 0.0f, 48.0f, 0.1f, 1.0f, 18.0f);
    addChoice (l, "fet_ratio", "FET Ratio", getFetRatioNames(), 0);
    addFloat (l, "fet_attack", "FET Attack", 1.0f, 7.0f, 0.1f, 1.0f, 3.0f);
    addFloat (l, "fet_release", "FET Release", 1.0f, 7.0f, 0.1f, 1.0f, 4.0f);
    addFloat (l, "fet_output", "FET Output", 0.0f, 48.0f, 0.1f, 1.0f, 30.0f);
    addFloat (l, "opto_peak_reduction", "Opto Peak Reduction", 0.0f, 100.0f, 0.1f, 1.0f, 50.0f);
    addFloat (l, "opto_gain", "Opto Gain", 0.0f, 100.0f, 0.1f, 1.0f, 40.0f);
    addBool (l, "opto_is_limit", "Opto Mode (Compress/Limit)", false);
    addFloat (l, "vca_threshold", "VCA Threshold", -60.0f, 0.0f, 0.1f, 1.0f, 0.0f);
    addFloat (l, "vca_ratio", "VCA Ratio", 1.0f, 20.0f, 0.01f, 0.4f, 2.0f);
    addFloat (l, "vca_attack", "VCA Attack", 0.01f, 300.0f, 0.01f, 0.35f, 30.0f);
    addFloat (l, "vca_release", "VCA Release", 1.0f, 2000.0f, 0.1f, 0.35f, 150.0f);
    addFloat (l, "vca_makeup", "VCA Makeup", -24.0f, 24.0f, 0.1f, 1.0f, 0.0f);
    addFloat (l, "vca_sidechain_hp", "VCA Sidechain HP", 0.0f, 1000.0f, 1.0f, 0.35f, 0.0f);
    addFloat (l, "vca_mix", "VCA Mix", 0.0f, 100.0f, 0.1f, 1.0f, 100.0f);
    addFloat (l, "vox_gate", "VOX Gate", -80.0f, 0.0f, 0.1f, 1.0f, -80.0f);
    addFloat (l, "vox_comp", "VOX Comp", -36.0f, 0.0f, 0.1f, 1.0f, 0.0f);
    addFloat (l, "vox_gain", "VOX Gain", -36.0f, 0.0f, 0.1f, 1.0f, 0.0f);
    addFloat (l, "vox_mix", "VOX Mix", 0.0f, 100.0f, 0.1f, 1.0f, 100.0f);
    addBool (l, "sidechain_enabled", "Sidechain Enabled", false);
    addFloat (l, "sidechain_hp", "Sidechain HP", 0.0f, 1000.0f, 1.0f, 0.35f, 60.0f);
    addFloat (l, "stereo_link", "Stereo Link", 0.0f, 100.0f, 0.1f, 1.0f, 100.0f);
    addBool (l, "in_out_link", "In/Out Link", false);
    addBool (l, "auto_gain", "Auto Gain", false);
    addBool (l, "oversample", "Oversample", true);
    addChoice (l, "theme", "UI Theme", juce::StringArray { "Light", "Dark" }, 0);
    addBool (l, "global_bypass", "Global Bypass", false);
    // From here on come the eleven parameters that migrateLegacyState adds to a tree lacking them.
    // Their defaults equal the fallbacks in its table, and the two must stay in step.
    addFloat (l, "fet_mix", "FET MIX", 0.0f, 100.0f, 0.1f, 1.0f, 100.0f);
    addFloat (l, "opto_mix", "OPTO MIX", 0.0f, 100.0f, 0.1f, 1.0f, 100.0f);
    addFloat (l, "fet_sidechain_hp", "FET SIDECHAIN HP", 0.0f, 1000.0f, 1.0f, 0.35f, 60.0f);
    addFloat (l, "opto_sidechain_hp", "OPTO SIDECHAIN HP", 0.0f, 1000.0f, 1.0f, 0.35f, 60.0f);
    addFloat (l, "fet_output_trim", "FET OUTPUT TRIM", -18.0f, 18.0f, 0.1f, 1.0f, 0.0f);
    addFloat (l, "fet_stereo_link", "FET STEREO LINK", 0.0f, 100.0f, 0.1f, 1.0f, 100.0f);
    addFloat (l, "vca_output_trim", "VCA OUTPUT TRIM", -18.0f, 18.0f, 0.1f, 1.0f, 0.0f);
    addFloat (l, "vca_stereo_link", "VCA STEREO LINK", 0.0f, 100.0f, 0.1f, 1.0f, 100.0f);
    addFloat (l, "opto_output_trim", "OPTO OUTPUT TRIM", -18.0f, 18.0f, 0.1f, 1.0f, 0.0f);
    addFloat (l, "opto_stereo_link", "OPTO STEREO LINK", 0.0f, 100.0f, 0.1f, 1.0f, 100.0f);
    addBool (l, "vox_smooth", "LEV Smooth", false);
    return l;
}

// A ValueTree is a handle to shared data, so the caller's own tree gains the children although it
// is passed by value. A second run adds nothing, because targets already present are skipped. No
// source is also a target, so the order of the rows does not affect the values.
juce::ValueTree migrateLegacyState (juce::ValueTree state)
{
    struct Row
    {
        const char* target;
        // Null when there is no shared parameter to copy from; the fallback is then used directly.
        const char* source;
        double fallback;
    };
    static constexpr Row rows[] = {
        { "vox_smooth", nullptr, 0.0 },
        { "fet_mix", "mix", 100.0 },
        { "opto_mix", "mix", 100.0 },
        { "fet_sidechain_hp", "sidechain_hp", 60.0 },
        { "opto_sidechain_hp", "sidechain_hp", 60.0 },
        { "fet_output_trim", "output_trim", 0.0 },
        { "fet_stereo_link", "stereo_link", 100.0 },
        { "vca_output_trim", "output_trim", 0.0 },
        { "vca_stereo_link", "stereo_link", 100.0 },
        { "opto_output_trim", "output_trim", 0.0 },
        { "opto_stereo_link", "stereo_link", 100.0 },
    };

    if (! state.isValid())
        return state;

    const juce::Identifier idKey ("id"), valueKey ("value");
    for (const auto& row : rows)
    {
        // Any child type counts: only the id decides whether the parameter is present.
        if (state.getChildWithProperty (idKey, juce::String (row.target)).isValid())
            continue;

        // The child type and the `id` and `value` properties follow the form in which
        // AudioProcessorValueTreeState stores a parameter, so the added entries are read like
        // saved ones.
        juce::ValueTree child ("PARAM");
        child.setProperty (idKey, juce::String (row.target), nullptr);
        const auto source = row.source != nullptr ? state.getChildWithProperty (idKey, juce::String (row.source))
                                                  : juce::ValueTree();
        // A tree with `mix` at 40 and no `fet_mix` gets `fet_mix` 40; with no `mix` either, it
        // gets 100.
        if (source.isValid())
            child.setProperty (valueKey, source.getProperty (valueKey), nullptr);
        else
            child.setProperty (valueKey, row.fallback, nullptr);
        state.appendChild (child, nullptr);
    }
    return state;
}

void replaceNonFiniteValues (juce::ValueTree& state, juce::AudioProcessorValueTreeState& parameters)
{
    // The tovel:: qualifier is needed: without it the name would resolve to this very function and
    // recurse without end.
    tovel::replaceNonFiniteValues (state, parameters);
}
} // namespace Params
