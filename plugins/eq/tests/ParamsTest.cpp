/*
 * Checks the parameter tree of a fresh processor: the order the host sees, the identifiers, the
 * defaults and the ranges. Hosts may address parameters by index, so fixed positions are compared
 * with literal identifiers. The other tests go through the helper's set and get, which take values
 * in real units, and see what the tree stores. The last checks read the mapping between Hertz and
 * the host's 0 to 1 directly.
 */
#include "EqTestUtil.h"

#include <set>

using namespace eqtest;

TEST (EqParams, LayoutHasHostOrderAndUniqueIds)
{
    TovelXe7AudioProcessor p;
    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), Params::numParameters);
    std::set<juce::String> ids;
    for (auto* prm : params)
        ids.insert (dynamic_cast<juce::AudioProcessorParameterWithID*> (prm)->getParameterID());
    EXPECT_EQ ((int) ids.size(), Params::numParameters);

    auto idAt = [&] (int i) { return dynamic_cast<juce::AudioProcessorParameterWithID*> (params[i])->getParameterID(); };
    // The rows pin the ends of each run. Bands 1 to 6 take eight places each, so band 6 starts at
    // 5 * 8 = 40. Bands 7 to 24 follow from 58 and end at 58 + 18 * 8 - 1 = 201. The thresholds
    // stand three apart: 229 + 23 * 3 = 298.
    const std::pair<int, const char*> table[] = {
        { 0, "band1_enabled" },
        { 7, "band1_placement" },
        { 40, "band6_enabled" },
        { 48, "input_gain_l" },
        { 53, "eq_mode" },
        { 57, "auto_gain" },
        { 58, "band7_enabled" },
        { 201, "band24_placement" },
        { 202, "band1_present" },
        { 225, "band24_present" },
        { 226, "character_mode" },
        { 227, "band1_dynamic" },
        { 229, "band1_dyn_threshold" },
        { 298, "band24_dyn_threshold" },
        { 299, "band1_dyn_auto" },
        { 323, "band1_dyn_upward" },
        { 347, "band1_dyn_ext" },
        { 370, "band24_dyn_ext" },
    };
    for (auto [i, id] : table)
        EXPECT_EQ (idAt (i), juce::String (id)) << "index " << i;
    EXPECT_EQ (params[53]->getName (100), "Linear Phase");
    EXPECT_EQ (params[9]->getName (100), "Band 2 Type");
    EXPECT_EQ (Params::IDs::bandDynUpward (7), "band7_dyn_upward");
    // The identifier is built from the number as given, with no check of its range.
    EXPECT_EQ (Params::IDs::bandQ (-3), "band-3_q");
}

TEST (EqParams, FreshInstanceDefaults)
{
    Eq eq;
    for (int n = 1; n <= 24; ++n)
    {
        EXPECT_EQ (eq.get (Params::IDs::bandPresent (n)), 0.0f);
        EXPECT_EQ (eq.get (Params::IDs::bandEnabled (n)), 0.0f);
        EXPECT_EQ (eq.get (Params::IDs::bandDynAuto (n)), 1.0f);
        EXPECT_EQ (eq.get (Params::IDs::bandFreq (n)), Params::Defaults::FREQUENCIES[n - 1]);
    }
    EXPECT_EQ (eq.get ("band1_type"), 1.0f);
    EXPECT_EQ (eq.get ("band1_freq"), 40.0f);
    EXPECT_EQ (eq.get ("band6_type"), 2.0f);
    EXPECT_EQ (eq.get ("band6_freq"), 10000.0f);
    EXPECT_EQ (eq.get ("gain_range"), 1.0f);
    EXPECT_EQ (eq.get ("band3_dyn_range"), 6.0f);
    EXPECT_EQ (eq.get ("band3_dyn_threshold"), -24.0f);
}

TEST (EqParams, RangesSnapAndClamp)
{
    Eq eq;
    // Values beyond an end are clamped, 12.4 Hz to 20, and values inside are snapped, 1000.6 Hz to
    // 1001 and 3.04 dB to 3.0.
    const struct
    {
        const char* id;
        float in, stored;
    } table[] = {
        { "band2_freq", 12.4f, 20.0f },
        { "band2_freq", 1000.6f, 1001.0f },
        { "band2_freq", 30000.0f, 20000.0f },
        { "band2_gain", 3.04f, 3.0f },
        { "band2_gain", -40.0f, -24.0f },
        { "band2_q", 0.05f, 0.1f },
        { "band2_dyn_threshold", 5.0f, 0.0f },
        { "band2_dyn_range", 30.0f, 24.0f },
    };
    for (auto& row : table)
    {
        eq.set (row.id, row.in);
        EXPECT_NEAR (eq.get (row.id), row.stored, 1e-3) << row.id << " <- " << row.in;
    }
    auto* f = eq.proc->getParameterTree().getParameter ("band1_freq");
    EXPECT_NEAR (f->convertTo0to1 (20.0f), 0.0f, 1e-6);
    EXPECT_NEAR (f->convertTo0to1 (20000.0f), 1.0f, 1e-6);
    // The frequency scale is skewed: 1 kHz sits near the middle, where a linear scale would put it
    // at about 0.05 and a logarithmic one at about 0.57.
    EXPECT_NEAR (f->convertTo0to1 (1000.0f), 0.47f, 0.01);
}
