/*
 * Pins the compressor's parameter list and how values are snapped, clamped and turned into text.
 * The first test walks the processor's parameters and the expected table by the same index, so a
 * moved row fails just like a changed name or default. The second sends plain values through the
 * parameters and compares what they hold afterwards, then checks the text in both directions. Each
 * test builds its own processor, so nothing carries over between them.
 */
#include "CompTestSupport.h"
#include "Params.h"

#include <gtest/gtest.h>

using namespace comp_test;

namespace {
// One expected parameter. Its place in the table counts too, since the index is compared with the
// host's.
struct Row
{
    const char* id;
    const char* name;
    // In the parameter's own units, not the 0 to 1 value a host sees.
    float def;
};
// The host order, names and defaults of all 48.
const Row table[] = {
    { "mode", "Compressor Mode", 1 },
    { "threshold", "Threshold", -18 },
    { "ratio", "Ratio", 4 },
    { "attack", "Attack", 10 },
    { "release", "Release", 150 },
    { "knee", "Knee", 6 },
    { "makeup", "Makeup", 0 },
    { "mix", "Mix", 100 },
    { "output_trim", "Output Trim", 0 },
    { "headroom", "Headroom", 16 },
    { "fet_input", "FET Input", 18 },
    { "fet_ratio", "FET Ratio", 0 },
    { "fet_attack", "FET Attack", 3 },
    { "fet_release", "FET Release", 4 },
    { "fet_output", "FET Output", 30 },
    { "opto_peak_reduction", "Opto Peak Reduction", 50 },
    { "opto_gain", "Opto Gain", 40 },
    { "opto_is_limit", "Opto Mode (Compress/Limit)", 0 },
    { "vca_threshold", "VCA Threshold", 0 },
    { "vca_ratio", "VCA Ratio", 2 },
    { "vca_attack", "VCA Attack", 30 },
    { "vca_release", "VCA Release", 150 },
    { "vca_makeup", "VCA Makeup", 0 },
    { "vca_sidechain_hp", "VCA Sidechain HP", 0 },
    { "vca_mix", "VCA Mix", 100 },
    { "vox_gate", "VOX Gate", -80 },
    { "vox_comp", "VOX Comp", 0 },
    { "vox_gain", "VOX Gain", 0 },
    { "vox_mix", "VOX Mix", 100 },
    { "sidechain_enabled", "Sidechain Enabled", 0 },
    { "sidechain_hp", "Sidechain HP", 60 },
    { "stereo_link", "Stereo Link", 100 },
    { "in_out_link", "In/Out Link", 0 },
    { "auto_gain", "Auto Gain", 0 },
    { "oversample", "Oversample", 1 },
    { "theme", "UI Theme", 0 },
    { "global_bypass", "Global Bypass", 0 },
    { "fet_mix", "FET MIX", 100 },
    { "opto_mix", "OPTO MIX", 100 },
    { "fet_sidechain_hp", "FET SIDECHAIN HP", 60 },
    { "opto_sidechain_hp", "OPTO SIDECHAIN HP", 60 },
    { "fet_output_trim", "FET OUTPUT TRIM", 0 },
    { "fet_stereo_link", "FET STEREO LINK", 100 },
    { "vca_output_trim", "VCA OUTPUT TRIM", 0 },
    { "vca_stereo_link", "VCA STEREO LINK", 100 },
    { "opto_output_trim", "OPTO OUTPUT TRIM", 0 },
    { "opto_stereo_link", "OPTO STEREO LINK", 100 },
    { "vox_smooth", "LEV Smooth", 0 },
};
} // namespace

TEST (CompParams, FortyEightInHostOrderWithNamesAndDefaults)
{
    Proc proc;
    const auto& params = proc.p->getParameters();
    // Stops the test here on a wrong count, because the loop below indexes both lists up to 47.
    ASSERT_EQ (params.size(), 48);
    for (int i = 0; i < 48; ++i)
    {
        // The ID lives on the ranged subclass, while the processor's list holds base pointers. A
        // failed cast is null, and the assertion ends the test before it is used.
        auto* withId = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getParameterID(), table[i].id) << i;
        // 100 is the longest text allowed, well above the longest name, so nothing is cut.
        EXPECT_EQ (withId->getName (100), table[i].name) << i;
        EXPECT_FLOAT_EQ (proc.get (table[i].id), table[i].def) << table[i].id;
        EXPECT_EQ (withId->getLabel(), "") << table[i].id;
        EXPECT_TRUE (withId->isAutomatable());
    }
    // A subset of the 48. Each ID in it must resolve to a real parameter.
    EXPECT_EQ (Params::getEditableIds().size(), 34);
    for (const auto& id : Params::getEditableIds())
        EXPECT_NE (proc.p->parameters.getParameter (id), nullptr) << id;
}

TEST (CompParams, SnappingClampingSkewAndTexts)
{
    Proc proc;
    struct Case
    {
        const char* id;
        float in;
        float out;
    };
    // The first three snap to the parameter's step: 3.456 to hundredths, 3.14 to tenths, 16.6 to
    // whole numbers. The rest lie outside the range and land on its nearest end, so -99 becomes
    // -60.
    const Case cases[] = {
        { "vca_ratio", 3.456f, 3.46f },
        { "fet_attack", 3.14f, 3.1f },
        { "headroom", 16.6f, 17.0f },
        { "vca_threshold", 12.0f, 0.0f },
        { "vca_threshold", -99.0f, -60.0f },
        { "vox_gain", -40.0f, -36.0f },
    };
    for (const auto& c : cases)
    {
        proc.set (c.id, c.in);
        EXPECT_NEAR (proc.get (c.id), c.out, 1e-4) << c.id << " " << c.in;
    }

    auto* attack = proc.p->parameters.getParameter ("vca_attack");
    // This call takes the normalised value. Halfway along must read 41.41, so a change to the
    // range or its skew shows up here.
    attack->setValueNotifyingHost (0.5f);
    EXPECT_NEAR (proc.get ("vca_attack"), 41.41f, 0.006f);

    // getText expects a normalised value, so the plain one is converted first. For a choice
    // parameter the plain value is the index, as with 4 for "All".
    auto text = [&] (const char* id, float v) {
        auto* p = proc.p->parameters.getParameter (id);
        return p->getText (p->convertTo0to1 (v), 100);
    };
    EXPECT_EQ (text ("fet_ratio", 4), "All");
    EXPECT_EQ (text ("mode", 3), "Opto");
    EXPECT_EQ (text ("opto_is_limit", 1), "On");
    EXPECT_EQ (text ("headroom", 17), "17");
    EXPECT_EQ (text ("vca_threshold", -18.3f), "-18.3");
    EXPECT_EQ (text ("vca_ratio", 3.46f), "3.46");
    EXPECT_EQ (text ("theme", 1), "Dark");
    // Parsing gives back a normalised value, so 7.5 has to be converted before the two can be
    // compared.
    EXPECT_NEAR (proc.p->parameters.getParameter ("vca_ratio")->getValueForText ("7.5"),
                 proc.p->parameters.getParameter ("vca_ratio")->convertTo0to1 (7.5f), 1e-6);
}
