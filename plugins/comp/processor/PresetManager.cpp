/*
 * Handles two kinds of preset that reach the parameters by different routes. Factory presets live
 * in a table built on first use, and applyPreset writes one engine's values parameter by
 * parameter, notifying the host. User presets are files holding the whole parameter tree as XML;
 * loading one migrates and repairs the tree, then replaces the complete state. Both report through
 * the same AudioProcessorValueTreeState, so applying a factory preset leaves the other engines'
 * own settings alone while loading a user preset does not.
 */
#include "PresetManager.h"

#include "Params.h"
#include "PresetFolder.h"

#include <mutex>

namespace {
std::vector<PresetData> s_factoryPresets;
// Guards the one build of the table. Threads that arrive together wait until it is complete, and
// as nothing changes it afterwards, references into it stay valid.
std::once_flag s_initFlag;

// Fills just the fields applyPreset reads for mode 0; the rest keep the defaults of PresetData.
// The three builders below pair with their modes in the same way, so a field added to one side is
// needed on the other.
PresetData vox (const char* name, float gate, float comp, float gain, float mix, bool smooth)
{
    PresetData p;
    p.name = name;
    p.mode = 0;
    p.voxGate = gate;
    p.voxComp = comp;
    p.voxGain = gain;
    p.voxMix = mix;
    p.voxSmooth = smooth;
    return p;
}

// Here `ratio` is the real compression ratio, so 4 means 4:1, unlike the index that fet() takes.
PresetData vca (const char* name, float threshold, float ratio, float attack, float release, float knee, float makeup,
                float mix, float trim, bool sidechain, float hp, float link)
{
    PresetData p;
    p.name = name;
    p.mode = 1;
    p.threshold = threshold;
    p.ratio = ratio;
    p.attack = attack;
    p.release = release;
    p.knee = knee;
    p.makeup = makeup;
    p.mix = mix;
    p.outputTrim = trim;
    p.sidechainEnabled = sidechain;
    p.sidechainHp = hp;
    p.stereoLink = link;
    return p;
}

// `ratio` is an index into Params::getFetRatioNames(): 0 selects 4:1 and 3 selects 20:1.
PresetData fet (const char* name, float input, int ratio, float attack, float release, float output, float headroom,
                float mix, float trim, float hp, float link)
{
    PresetData p;
    p.name = name;
    p.mode = 2;
    p.fetInput = input;
    p.fetRatio = ratio;
    p.fetAttack = attack;
    p.fetRelease = release;
    p.fetOutput = output;
    p.headroom = headroom;
    p.mix = mix;
    p.outputTrim = trim;
    // FET and Opto presets switch the sidechain on in every case, whereas vca() takes it as an
    // argument.
    p.sidechainEnabled = true;
    p.sidechainHp = hp;
    p.stereoLink = link;
    return p;
}

PresetData opto (const char* name, float peak, float gain, bool limit, float mix, float trim, float hp, float link)
{
    PresetData p;
    p.name = name;
    p.mode = 3;
    p.optoPeakReduction = peak;
    p.optoGain = gain;
    p.optoIsLimit = limit;
    p.mix = mix;
    p.outputTrim = trim;
    p.sidechainEnabled = true;
    p.sidechainHp = hp;
    p.stereoLink = link;
    return p;
}

// Eight rows per engine in mode order, so index 8 is the first VCA preset and index 24 the first
// Opto one. "Default Settings" occurs once per engine, which means a name identifies a preset only
// together with its mode. Those first rows repeat the layout defaults of the engine's own
// parameters.
void buildFactoryPresets()
{
    s_factoryPresets = {
        vox ("Default Settings", -80, 0, 0, 100, false),
        vox ("Modern Pop In-Your-Face Vocal", -48, -9, -3, 100, false),
        vox ("Aggressive Trap / Rap Vocal", -44, -14, -5.5f, 100, false),
        vox ("Intimate Acoustic Ballad", -56, -6, -1.5f, 100, true),
        vox ("Heavy Rock Screamer", -38, -16, -6.5f, 90, false),
        vox ("Podcast / Voiceover Leveler", -46, -8.5f, -2, 100, true),
        vox ("Smooth R&B Lead Vocal", -52, -10, -2.5f, 95, true),
        vox ("Broadcast Dialogue Leveler", -50, -11, -3, 100, true),

        vca ("Default Settings", 0, 2, 30, 150, 6, 0, 100, 0, false, 0, 100),
        vca ("Master Bus Glue", -12, 2, 30, 100, 4, 2, 100, 0, true, 60, 100),
        vca ("Punchy Drum Bus", -18, 4, 10, 100, 4, 4, 100, 0, true, 100, 100),
        vca ("Snare Crack & Body", -16, 4, 30, 100, 2, 3, 100, 0, true, 60, 100),
        vca ("Tight Funk Bass", -18, 4, 10, 150, 4, 3.5f, 100, 0, true, 50, 100),
        vca ("Pop Vocal Consistency", -20, 3, 15, 120, 8, 4.5f, 100, 0, true, 100, 100),
        vca ("Parallel Drum Smash", -26, 8, 5, 80, 2, 6, 38, 0, true, 90, 100),
        vca ("Acoustic Guitar Glue", -16, 2.5f, 20, 140, 8, 2.5f, 100, 0, true, 80, 100),

        fet ("Default Settings", 18, 0, 3, 4, 30, 16, 100, 0, 60, 100),
        fet ("Dr. Pepper Snare 4:1", 30, 0, 3, 5, 28, 16, 100, 0, 90, 100),
        fet ("British All-Buttons Smasher", 36, 4, 6, 5, 24, 12, 100, 0, 60, 100),
        fet ("Aggressive Vocal 8:1", 28, 1, 3.5f, 5.5f, 27, 16, 100, 0, 120, 100),
        fet ("Slammed Drum Room (20:1)", 38, 3, 5, 6.5f, 24, 14, 100, 0, 50, 100),
        fet ("Parallel Heavy Crush", 40, 2, 4, 6, 28, 14, 40, 0, 70, 100),
        fet ("Punchy Bass Attack (8:1)", 28, 1, 2, 4.5f, 28, 16, 100, 0, 90, 100),
        fet ("Lead Rock Guitar Snap", 26, 0, 4, 5.5f, 28, 16, 100, 0, 90, 100),

        opto ("Default Settings", 50, 40, false, 100, 0, 60, 100),
        opto ("Classic Smooth Vocal", 50, 42, false, 100, 0, 100, 100),
        opto ("Warm Creamy Bass", 55, 44, false, 100, 0, 60, 100),
        opto ("Lush Acoustic Strings", 38, 41.5f, false, 100, 0, 120, 100),
        opto ("Electric Piano Leveler", 45, 42, false, 100, 0, 80, 100),
        opto ("Silky Vocal Warmth", 52, 43, false, 100, 0, 90, 100),
        opto ("Opto Master Peak Limiter", 60, 45, true, 100, 0, 60, 100),
        opto ("Master Bus Velvet Glue", 32, 41.5f, false, 100, 0, 55, 100),
    };
}

const std::vector<PresetData>& factoryPresets()
{
    std::call_once (s_initFlag, buildFactoryPresets);
    return s_factoryPresets;
}

// Takes a plain value, clamps and rounds it to the parameter's range, then normalises it, since
// setValueNotifyingHost expects 0 to 1. For `vox_comp`, -9 in the range -36 to 0 becomes 27/36 =
// 0.75. An unknown id is skipped silently.
void set (juce::AudioProcessorValueTreeState& parameters, const char* id, float value)
{
    if (auto* p = parameters.getParameter (id))
        p->setValueNotifyingHost (p->convertTo0to1 (p->getNormalisableRange().snapToLegalValue (value)));
}

// Made anew for each call, so the directory is looked up, and created if absent, every time.
tovel::shell::PresetFolder userPresets()
{
    return { PresetManager::getUserPresetDirectory(), ".comppreset" };
}
} // namespace

int PresetManager::getNumFactoryPresets() { return (int) factoryPresets().size(); }

// The index must lie between 0 and getNumFactoryPresets() - 1; it is not checked here.
const PresetData& PresetManager::getFactoryPreset (int index) { return factoryPresets()[(size_t) index]; }

juce::File PresetManager::getUserPresetDirectory()
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userMusicDirectory)
                            .getChildFile ("Tovel Comp")
                            .getChildFile ("Presets");
    if (! folder.isDirectory())
        folder.createDirectory();
    return folder;
}

juce::StringArray PresetManager::getUserPresetNames()
{
    return userPresets().names();
}

// Returns an empty string for a usable name and otherwise the message to show. Separators and a
// colon could turn the name into a path, and a leading dot would hide the file or form "..".
juce::String PresetManager::checkUserPresetName (const juce::String& name)
{
    // The text is decoded explicitly as UTF-8 because juce::String's plain char constructor
    // expects ASCII.
    const auto unusable = juce::String (juce::CharPointer_UTF8 (unusableNameText));
    const int length = name.length(); // code points
    if (length < 1 || length > 60 || name.containsAnyOf ("/\\:") || name.startsWithChar ('.'))
        return unusable;
    // Refuses control characters, including DEL (0x7f); letters beyond ASCII pass.
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f)
            return unusable;
    return {};
}

bool PresetManager::saveUserPreset (const juce::String& name, juce::AudioProcessorValueTreeState& parameters)
{
    // The editor checks names first; a name that would leave the folder or hide the file is
    // refused here as well.
    if (checkUserPresetName (name).isNotEmpty())
        return false;
    // copyState brings the tree up to date with the current parameter values before copying it,
    // which reading `state` directly would not ensure. The copy covers all engines, not just the
    // selected one.
    const auto state = parameters.copyState();
    if (! state.isValid())
        return false;
    const auto xml = state.createXml();
    if (xml == nullptr)
        return false;
    xml->setAttribute ("presetName", name);
    return userPresets().write (name, xml->toString());
}

// Every check comes before replaceState, so a missing, malformed or foreign file returns false and
// leaves the current sound untouched.
bool PresetManager::loadUserPreset (const juce::String& name, juce::AudioProcessorValueTreeState& parameters)
{
    const auto source = userPresets().fileFor (name);
    if (! source.existsAsFile())
        return false;
    const auto xml = juce::XmlDocument::parse (source);
    if (xml == nullptr)
        return false;
    auto tree = juce::ValueTree::fromXml (*xml);
    // Well-formed XML from elsewhere still parses into a tree; comparing the root type keeps it
    // from replacing the parameters.
    if (! tree.isValid() || tree.getType() != parameters.state.getType())
        return false;
    // Migration has to come first: a `mix` of "nan" would be copied into `fet_mix`, and the next
    // call then repairs both.
    tree = Params::migrateLegacyState (tree);
    Params::replaceNonFiniteValues (tree, parameters);
    parameters.replaceState (tree);
    return true;
}

// Selects the engine, then writes that engine's values. Fields shared between modes, such as `mix`
// and `outputTrim`, go to the prefixed ids of the chosen engine.
void PresetManager::applyPreset (const PresetData& p, juce::AudioProcessorValueTreeState& parameters)
{
    auto& t = parameters;
    set (t, "mode", (float) p.mode);
    const auto b = [] (bool v) { return v ? 1.0f : 0.0f; };
    switch (p.mode)
    {
        case 0:
            set (t, "vox_gate", p.voxGate);
            set (t, "vox_comp", p.voxComp);
            set (t, "vox_gain", p.voxGain);
            set (t, "vox_mix", p.voxMix);
            set (t, "vox_smooth", b (p.voxSmooth));
            break;
        case 1:
            set (t, "vca_threshold", p.threshold);
            set (t, "vca_ratio", p.ratio);
            set (t, "vca_attack", p.attack);
            set (t, "vca_release", p.release);
            set (t, "vca_makeup", p.makeup);
            // Knee has no `vca_` version, so the unprefixed id is the one to set.
            set (t, "knee", p.knee);
            set (t, "vca_sidechain_hp", p.sidechainHp);
            set (t, "vca_stereo_link", p.stereoLink);
            set (t, "vca_output_trim", p.outputTrim);
            set (t, "vca_mix", p.mix);
            // One switch serves the VCA, FET and Opto presets. VOX presets do not touch it, so it
            // keeps its earlier value there.
            set (t, "sidechain_enabled", b (p.sidechainEnabled));
            break;
        case 2:
            set (t, "fet_input", p.fetInput);
            // The index is passed as a float because set() works in plain parameter values: 4
            // selects All.
            set (t, "fet_ratio", (float) p.fetRatio);
            set (t, "fet_attack", p.fetAttack);
            set (t, "fet_release", p.fetRelease);
            set (t, "fet_output", p.fetOutput);
            set (t, "fet_output_trim", p.outputTrim);
            set (t, "fet_mix", p.mix);
            set (t, "fet_sidechain_hp", p.sidechainHp);
            set (t, "fet_stereo_link", p.stereoLink);
            set (t, "headroom", p.headroom);
            set (t, "sidechain_enabled", b (p.sidechainEnabled));
            break;
        case 3:
            set (t, "opto_peak_reduction", p.optoPeakReduction);
            set (t, "opto_gain", p.optoGain);
            set (t, "opto_is_limit", b (p.optoIsLimit));
            set (t, "opto_output_trim", p.outputTrim);
            set (t, "opto_mix", p.mix);
            set (t, "opto_sidechain_hp", p.sidechainHp);
            set (t, "opto_stereo_link", p.stereoLink);
            set (t, "sidechain_enabled", b (p.sidechainEnabled));
            break;
        default:
            break;
    }
}
