// The 18 factory presets: each starts from the template (parameter defaults, no band
// present) and changes only what its row lists.
#include "PresetManager.h"

#include <mutex>
#include <vector>

namespace {
// One band's settings inside a preset row, filled by position, so the field order here is the
// order of the values in each brace list. For example `{ 2, 0, 220.0f, -2.2f, 1.2f, 0, 0, false,
// 6.0f, false }` is band 2 as a bell at 220 Hz, -2.2 dB, Q 1.2, stereo and not dynamic. Solo,
// threshold and auto threshold have no column here and keep the template's values.
struct BandRow
{
    // `band` counts from 1, while `type` is a zero-based index in the order of
    // Params::getFilterTypeNames(), so 3 is a low cut and 4 a high cut.
    int band, type;
    float freq, gain, q;
    // Both are choice indices too: slope 1 means 24 dB/oct, and placement 0, 3 and 4 mean stereo,
    // mid and side.
    int slope, placement;
    bool dynamic;
    // Rows that are not dynamic carry 6.0, the same value the template holds, so copying it
    // changes nothing for them.
    float range;
    bool upward;
};

// One whole preset before it is expanded. An empty `bands` list is valid and yields the template's
// bands unchanged, as "Default" does.
struct PresetRow
{
    const char* name;
    float outputGain;
    // Choice indices in the order of the matching parameters: character 0 to 2 is Clean, Tube,
    // Discrete, and eqMode 1 is Linear Phase.
    int character, eqMode;
    std::vector<BandRow> bands;
};

// The table is a function-local static, built on the first call, so the returned reference stays
// good after the call.
const std::vector<PresetRow>& rows()
{
    // Row order becomes the preset index, with "Default" at 0 and "Vocal Enhancer" at 1, so
    // inserting a row shifts the ones after it. Bands need not run in frequency order: "Telephone"
    // puts its 3400 Hz high cut in band 1 and its 380 Hz low cut in band 2.
    static const std::vector<PresetRow> table {
        { "Default", 0.0f, 0, 0, {} },
        { "Vocal Enhancer", -0.5f, 1, 0, { { 1, 3, 80.0f, 0.0f, 0.71f, 0, 0, false, 6.0f, false }, { 2, 0, 220.0f, -2.2f, 1.2f, 0, 0, false, 6.0f, false }, { 3, 0, 2800.0f, 2.8f, 1.0f, 0, 0, false, 6.0f, false }, { 4, 0, 6500.0f, 0.5f, 2.4f, 0, 0, true, 4.0f, false }, { 5, 2, 10000.0f, 2.4f, 0.71f, 0, 0, false, 6.0f, false }, { 6, 4, 18000.0f, 0.0f, 0.71f, 0, 0, false, 6.0f, false } } },
        { "Bass Tight", 0.0f, 2, 0, { { 1, 3, 32.0f, 0.0f, 0.71f, 1, 0, false, 6.0f, false }, { 2, 0, 65.0f, 2.5f, 0.71f, 0, 0, false, 6.0f, false }, { 3, 0, 135.0f, -2.5f, 1.6f, 0, 0, false, 6.0f, false }, { 4, 0, 420.0f, -1.5f, 1.1f, 0, 0, false, 6.0f, false }, { 5, 0, 1400.0f, 2.0f, 1.4f, 0, 0, false, 6.0f, false }, { 6, 2, 5500.0f, -1.8f, 0.71f, 0, 0, false, 6.0f, false } } },
        { "Air & Shine", -1.2f, 1, 0, { { 1, 3, 35.0f, 0.0f, 0.71f, 0, 0, false, 6.0f, false }, { 2, 1, 90.0f, 0.8f, 0.71f, 0, 0, false, 6.0f, false }, { 3, 0, 3200.0f, 1.5f, 1.0f, 0, 0, false, 6.0f, false }, { 4, 0, 8500.0f, 2.2f, 0.9f, 0, 0, false, 6.0f, false }, { 5, 2, 12500.0f, 3.2f, 0.71f, 0, 0, false, 6.0f, false } } },
        { "De-Mud", 0.0f, 0, 0, { { 1, 3, 55.0f, 0.0f, 0.71f, 0, 0, false, 6.0f, false }, { 2, 1, 110.0f, 1.2f, 0.71f, 0, 0, false, 6.0f, false }, { 3, 0, 240.0f, -3.2f, 0.85f, 0, 0, false, 6.0f, false }, { 4, 0, 400.0f, -1.0f, 1.3f, 0, 0, true, 3.5f, false }, { 5, 0, 3800.0f, 2.0f, 1.1f, 0, 0, false, 6.0f, false }, { 6, 2, 10500.0f, 1.5f, 0.71f, 0, 0, false, 6.0f, false } } },
        { "Drum Bus", -1.5f, 2, 0, { { 1, 3, 28.0f, 0.0f, 0.71f, 0, 0, false, 6.0f, false }, { 2, 0, 62.0f, 2.8f, 0.75f, 0, 0, false, 6.0f, false }, { 3, 0, 220.0f, -2.5f, 1.1f, 0, 0, false, 6.0f, false }, { 4, 0, 750.0f, -1.5f, 1.4f, 0, 0, false, 6.0f, false }, { 5, 0, 4500.0f, 2.0f, 1.1f, 0, 0, false, 6.0f, false }, { 6, 2, 9500.0f, 2.2f, 0.71f, 0, 0, false, 6.0f, false } } },
        { "Master Polish", 0.0f, 0, 0, { { 1, 3, 24.0f, 0.0f, 0.71f, 0, 0, false, 6.0f, false }, { 2, 1, 75.0f, 0.8f, 0.55f, 0, 0, false, 6.0f, false }, { 3, 0, 350.0f, -0.6f, 0.8f, 0, 0, false, 6.0f, false }, { 4, 0, 2200.0f, 0.8f, 0.7f, 0, 0, false, 6.0f, false }, { 5, 2, 8000.0f, 1.2f, 0.71f, 0, 4, false, 6.0f, false }, { 6, 2, 13000.0f, 1.0f, 0.71f, 0, 0, false, 6.0f, false } } },
        { "Telephone", 1.0f, 2, 0, { { 1, 4, 3400.0f, 0.0f, 0.71f, 1, 0, false, 6.0f, false }, { 2, 3, 380.0f, 0.0f, 0.71f, 1, 0, false, 6.0f, false }, { 3, 0, 1100.0f, 3.5f, 0.9f, 0, 0, false, 6.0f, false }, { 4, 0, 2100.0f, 2.0f, 1.1f, 0, 0, false, 6.0f, false } } },
        { "Dynamic De-Esser", 0.0f, 0, 0, { { 1, 0, 4600.0f, 0.0f, 2.2f, 0, 0, true, 3.0f, false }, { 2, 0, 6800.0f, 0.0f, 2.8f, 0, 0, true, 5.5f, false }, { 3, 0, 9200.0f, 0.0f, 2.0f, 0, 0, true, 3.0f, false } } },
        { "Dynamic Mud Tamer", 0.0f, 0, 0, { { 1, 3, 40.0f, 0.0f, 0.71f, 0, 0, false, 6.0f, false }, { 2, 0, 210.0f, -0.5f, 1.4f, 0, 0, true, 4.5f, false }, { 3, 0, 420.0f, -0.8f, 1.6f, 0, 0, true, 3.2f, false } } },
        { "Upward Presence Lift", 0.0f, 1, 0, { { 1, 3, 60.0f, 0.0f, 0.71f, 0, 0, false, 6.0f, false }, { 2, 0, 2800.0f, 0.5f, 1.1f, 0, 0, true, 3.5f, true }, { 3, 2, 10000.0f, 1.0f, 0.71f, 0, 0, true, 3.0f, true } } },
        { "Mid-Side Width", 0.0f, 0, 0, { { 1, 3, 110.0f, 0.0f, 0.71f, 0, 4, false, 6.0f, false }, { 2, 1, 85.0f, 1.2f, 0.71f, 0, 3, false, 6.0f, false }, { 3, 0, 1800.0f, 1.0f, 1.0f, 0, 3, false, 6.0f, false }, { 4, 0, 3200.0f, 1.5f, 1.0f, 0, 4, false, 6.0f, false }, { 5, 2, 9000.0f, 2.2f, 0.71f, 0, 4, false, 6.0f, false } } },
        { "Kick & Sub Punch", -1.5f, 2, 0, { { 1, 3, 28.0f, 0.0f, 0.71f, 1, 0, false, 6.0f, false }, { 2, 0, 55.0f, 3.2f, 1.1f, 0, 0, false, 6.0f, false }, { 3, 0, 180.0f, -3.0f, 1.5f, 0, 0, false, 6.0f, false }, { 4, 0, 420.0f, -1.8f, 1.3f, 0, 0, false, 6.0f, false }, { 5, 0, 2800.0f, 2.5f, 1.3f, 0, 0, false, 6.0f, false }, { 6, 4, 12000.0f, 0.0f, 0.71f, 0, 0, false, 6.0f, false } } },
        { "Snare Crack & Body", -1.0f, 2, 0, { { 1, 3, 90.0f, 0.0f, 0.71f, 0, 0, false, 6.0f, false }, { 2, 0, 185.0f, 2.5f, 1.3f, 0, 0, false, 6.0f, false }, { 3, 0, 480.0f, -2.5f, 1.4f, 0, 0, false, 6.0f, false }, { 4, 0, 3800.0f, 2.8f, 1.1f, 0, 0, false, 6.0f, false }, { 5, 2, 9000.0f, 2.0f, 0.71f, 0, 0, false, 6.0f, false } } },
        { "Acoustic Guitar", 0.0f, 1, 0, { { 1, 3, 85.0f, 0.0f, 0.71f, 0, 0, false, 6.0f, false }, { 2, 0, 210.0f, -2.5f, 1.4f, 0, 0, false, 6.0f, false }, { 3, 0, 1800.0f, -1.2f, 1.2f, 0, 0, false, 6.0f, false }, { 4, 0, 5200.0f, 2.0f, 1.1f, 0, 0, false, 6.0f, false }, { 5, 2, 11000.0f, 2.5f, 0.71f, 0, 0, false, 6.0f, false } } },
        { "Electric Guitar", 0.0f, 2, 0, { { 1, 3, 95.0f, 0.0f, 0.71f, 1, 0, false, 6.0f, false }, { 2, 0, 180.0f, -0.5f, 1.4f, 0, 0, true, 3.5f, false }, { 3, 0, 320.0f, -1.8f, 1.3f, 0, 0, false, 6.0f, false }, { 4, 0, 2400.0f, 2.2f, 1.1f, 0, 0, false, 6.0f, false }, { 5, 4, 8500.0f, 0.0f, 0.71f, 0, 0, false, 6.0f, false } } },
        { "Warm Piano & Keys", 0.0f, 1, 0, { { 1, 3, 45.0f, 0.0f, 0.71f, 0, 0, false, 6.0f, false }, { 2, 1, 120.0f, 1.4f, 0.71f, 0, 0, false, 6.0f, false }, { 3, 0, 360.0f, -1.8f, 1.2f, 0, 0, false, 6.0f, false }, { 4, 0, 2600.0f, 1.5f, 1.0f, 0, 0, false, 6.0f, false }, { 5, 2, 9500.0f, 1.8f, 0.71f, 0, 0, false, 6.0f, false } } },
        { "Linear Phase Master", 0.0f, 0, 1, { { 1, 3, 22.0f, 0.0f, 0.71f, 0, 0, false, 6.0f, false }, { 2, 3, 95.0f, 0.0f, 0.71f, 0, 4, false, 6.0f, false }, { 3, 1, 70.0f, 0.8f, 0.6f, 0, 3, false, 6.0f, false }, { 4, 0, 320.0f, -0.8f, 0.9f, 0, 0, false, 6.0f, false }, { 5, 0, 2500.0f, 0.7f, 0.8f, 0, 0, false, 6.0f, false }, { 6, 2, 11000.0f, 1.2f, 0.71f, 0, 4, false, 6.0f, false }, { 7, 2, 14000.0f, 0.8f, 0.71f, 0, 0, false, 6.0f, false } } },
    };
    return table;
}

// Sets only the fields listed below; the others keep whatever a new PresetData starts with.
PresetData makeTemplate()
{
    PresetData t;
    for (size_t i = 0; i < (size_t) Params::numBands; ++i)
    {
        // Arrays count from 0, so entry 0 belongs to band 1, a low shelf at 40 Hz by default.
        t.type[i] = Params::Defaults::TYPES[i];
        t.freq[i] = Params::Defaults::FREQUENCIES[i];
        t.gain[i] = 0.0f;
        // Q, auto threshold, range and threshold repeat the literals in
        // Params::createParameterLayout(). A default changed there has to be changed here as well,
        // or presets will start from different values than a fresh instance.
        t.q[i] = 1.0f;
        t.dynAuto[i] = true;
        t.dynRange[i] = 6.0f;
        t.dynThreshold[i] = -24.0f;
    }
    return t;
}

std::once_flag s_initFlag;
// Filled once by buildFactoryPresets() and only read afterwards, which lets getFactoryPreset()
// hand out references into it.
std::vector<PresetData> factoryPresets;

// Runs once, through factoryList(). The vector may reallocate while it grows, which is harmless
// because no caller receives a reference before the build has finished.
void buildFactoryPresets()
{
    const auto base = makeTemplate();
    for (const auto& row : rows())
    {
        // A fresh copy for each row keeps one preset's bands from carrying over into the next.
        auto p = base;
        p.name = juce::String::fromUTF8 (row.name);
        for (const auto& b : row.bands)
        {
            // Turns the 1-based band into an array index. Rows must stay within 1 to numBands,
            // since a 0 would wrap to a huge unsigned index. If a row listed a band twice, the
            // later entry would win.
            const auto i = (size_t) (b.band - 1);
            // Listing a band is what makes it both present and enabled; there is no separate
            // column for either.
            p.present[i] = p.enabled[i] = true;
            p.type[i] = b.type;
            p.freq[i] = b.freq;
            p.gain[i] = b.gain;
            p.q[i] = b.q;
            p.slope[i] = b.slope;
            p.placement[i] = b.placement;
            p.dynamic[i] = b.dynamic;
            p.dynRange[i] = b.range;
            p.dynUpward[i] = b.upward;
        }
        // The single gain in the row drives both channels, so -0.5 for "Vocal Enhancer" lowers
        // left and right alike.
        p.outputGainL = p.outputGainR = row.outputGain;
        p.characterMode = row.character;
        p.eqMode = row.eqMode;
        factoryPresets.push_back (std::move (p));
    }
}

const std::vector<PresetData>& factoryList()
{
    // Threads that arrive together wait here until the first has built the list, so none sees it
    // half filled.
    std::call_once (s_initFlag, buildFactoryPresets);
    return factoryPresets;
}
} // namespace

// Goes through factoryList(), so asking for the count first is enough to build the presets.
int PresetManager::getNumFactoryPresets() { return (int) factoryList().size(); }

// The caller must pass 0 to getNumFactoryPresets() - 1, as the index is not range-checked. The
// reference points into the shared list rather than to a copy.
const PresetData& PresetManager::getFactoryPreset (int index) { return factoryList()[(size_t) index]; }
