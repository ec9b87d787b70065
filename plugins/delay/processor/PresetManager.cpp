/*
 * Holds the factory presets in a table built on first use and keeps user presets as XML files of
 * the whole parameter tree. A factory preset is applied one parameter at a time through
 * valuesOf(), with the host told of each value. A user preset is checked, cleaned of non-finite
 * numbers and then swapped in as a complete state. Both kinds act on the parameter tree the caller
 * passes in; the only shared data here is the factory table.
 */
#include "PresetManager.h"

#include "FileHelpers.h"
#include "Params.h"
#include "PresetFolder.h"
#include "SafeText.h"

#include <mutex>

namespace {

// Filled once under s_initFlag and not changed afterwards, so later reads need no lock and
// references handed out by getFactoryPreset() stay valid.
std::vector<DelayPresetData> s_factoryPresets;
std::once_flag s_initFlag;

const char* engineName (int engine)
{
    static const char* names[] = { "Modern", "Tape", "BBD", "Diffused" };
    // An engine number outside 0..3 falls back to the first name, so the array is not read out of
    // bounds.
    return names[engine >= 0 && engine < 4 ? engine : 0];
}

void buildFactoryPresets()
{
    // Each record starts from the DelayPresetData defaults and `edit` writes only what differs.
    // The category is derived before `edit` runs, so the engine belongs in the argument, not in
    // the edit.
    auto make = [] (const char* name, int engine, auto&& edit) {
        DelayPresetData p;
        p.name = name;
        p.engine = engine;
        p.category = engineName (engine);
        edit (p);
        s_factoryPresets.push_back (p);
    };

    make ("Default Settings", 0, [] (DelayPresetData&) {});
    make ("Dotted Eighth Groove", 0, [] (DelayPresetData& p) {
        // Sync mode 0 is "Sync", and division 7 is "1/8D", 0.75 of a quarter note on both sides.
        p.sync_mode = 0; p.division = 7; p.division_r = 7; p.feedback = 40; p.damp_lowcut = 120; p.damp_highcut = 9500; p.mix = 28; });
    make ("Vintage Tape Echo", 1, [] (DelayPresetData& p) {
        p.sync_mode = 0; p.feedback = 44; p.damp_lowcut = 110; p.damp_highcut = 6200; p.tape_drive = 42; p.tape_wow = 28; });
    make ("Analog BBD Slapback", 2, [] (DelayPresetData& p) {
        // Sync mode 2 is "Free", with the times given in time_l and time_r. Here and below,
        // time_link is turned off in every preset whose left and right times or divisions differ.
        p.sync_mode = 2; p.time_l = 110; p.time_r = 125; p.time_link = false; p.feedback = 16; p.damp_lowcut = 140;
        p.damp_highcut = 5200; p.mix = 32; p.bbd_warmth = 68; });
    make ("Ping-Pong Space Bounce", 0, [] (DelayPresetData& p) {
        p.sync_mode = 0; p.division = 7; p.division_r = 7; p.feedback = 46; p.topology = 1; p.damp_lowcut = 160;
        p.damp_highcut = 9000; p.mix = 32; p.mod_rate = 0.55f; p.mod_depth = 18; });
    make ("Diffused Ambient Cloud", 3, [] (DelayPresetData& p) {
        // Left is 4, "1/4D", or 1.5 quarter notes; right is 2, "1/2", or 2 quarter notes.
        p.sync_mode = 0; p.division = 4; p.division_r = 2; p.time_link = false; p.feedback = 64; p.damp_lowcut = 180;
        p.damp_highcut = 8200; p.mix = 38; p.mod_rate = 0.45f; p.mod_depth = 22; p.diffusion_amount = 82; });
    make ("Vocal Ducking Delay", 0, [] (DelayPresetData& p) {
        p.sync_mode = 0; p.feedback = 46; p.damp_lowcut = 180; p.damp_highcut = 7500; p.mix = 36; p.duck_enable = true;
        p.duck_amount = 72; p.duck_release = 320; });
    make ("Cross Stereo Shimmer", 3, [] (DelayPresetData& p) {
        // Topology 2 is "Cross"; 1, used by other presets, is "Ping-Pong".
        p.sync_mode = 0; p.division = 8; p.division_r = 7; p.time_link = false; p.feedback = 54; p.topology = 2;
        p.damp_lowcut = 160; p.damp_highcut = 10000; p.mix = 34; p.mod_rate = 1.1f; p.mod_depth = 30; p.diffusion_amount = 52; });
    make ("Tape Slapback", 1, [] (DelayPresetData& p) {
        p.sync_mode = 2; p.time_l = 105; p.time_r = 118; p.time_link = false; p.feedback = 12; p.damp_lowcut = 130;
        p.damp_highcut = 7200; p.mix = 26; p.tape_drive = 28; p.tape_wow = 12; });
    make ("BBD Chorus Echo", 2, [] (DelayPresetData& p) {
        p.sync_mode = 0; p.division = 8; p.division_r = 8; p.feedback = 32; p.damp_lowcut = 140; p.damp_highcut = 6400;
        p.mod_rate = 0.75f; p.mod_depth = 24; p.bbd_warmth = 72; });
    make ("Diffused Plate Wash", 3, [] (DelayPresetData& p) {
        // The left division is not set and stays at the default 5, "1/4", against a dotted eighth
        // on the right.
        p.sync_mode = 0; p.division_r = 7; p.time_link = false; p.feedback = 56; p.damp_lowcut = 140; p.damp_highcut = 9200;
        p.mix = 36; p.mod_rate = 0.5f; p.mod_depth = 16; p.diffusion_amount = 74; });
    make ("Triplet Groove Lead", 0, [] (DelayPresetData& p) {
        // Division 9 is "1/8T", a third of a quarter note.
        p.sync_mode = 0; p.division = 9; p.division_r = 9; p.feedback = 38; p.topology = 1; p.damp_lowcut = 150;
        p.damp_highcut = 9800; p.duck_enable = true; p.duck_threshold = -22; p.duck_amount = 55; p.duck_release = 280; });
    make ("Dub Tape Space Echo", 1, [] (DelayPresetData& p) {
        // Only the left side is changed, to "1/8D"; the right keeps the default "1/4".
        p.sync_mode = 0; p.division = 7; p.time_link = false; p.feedback = 62; p.damp_lowcut = 160; p.damp_highcut = 5400;
        p.mix = 34; p.mod_rate = 0.5f; p.mod_depth = 15; p.tape_drive = 58; p.tape_wow = 36; });
    make ("Warm Tape Vocal Double", 1, [] (DelayPresetData& p) {
        p.sync_mode = 2; p.time_l = 32; p.time_r = 46; p.time_link = false; p.feedback = 6; p.damp_lowcut = 180;
        p.damp_highcut = 8800; p.mix = 28; p.tape_drive = 26; p.tape_wow = 18; });
    make ("Ducking Tape Ballad", 1, [] (DelayPresetData& p) {
        p.sync_mode = 0; p.division = 2; p.division_r = 2; p.feedback = 48; p.topology = 1; p.damp_lowcut = 150;
        p.damp_highcut = 6200; p.mix = 32; p.duck_enable = true; p.duck_amount = 70; p.duck_release = 380;
        p.tape_drive = 34; p.tape_wow = 22; });
    make ("DM-2 Analog Quarter", 2, [] (DelayPresetData& p) {
        p.sync_mode = 0; p.feedback = 42; p.damp_lowcut = 130; p.damp_highcut = 4600; p.mod_rate = 0.45f; p.mod_depth = 16;
        p.bbd_warmth = 78; });
    make ("Ping-Pong Analog Groove", 2, [] (DelayPresetData& p) {
        p.sync_mode = 0; p.division = 7; p.division_r = 7; p.feedback = 44; p.topology = 1; p.damp_lowcut = 150;
        p.damp_highcut = 5800; p.mix = 32; p.mod_rate = 0.65f; p.mod_depth = 20; p.bbd_warmth = 64; });
    make ("Wide BBD Detune Doubler", 2, [] (DelayPresetData& p) {
        p.sync_mode = 2; p.time_l = 18; p.time_r = 29; p.time_link = false; p.feedback = 8; p.topology = 2;
        p.damp_lowcut = 140; p.damp_highcut = 7800; p.mod_rate = 1.4f; p.mod_depth = 32; p.bbd_warmth = 55; });
    make ("Lush Synth Bloom", 3, [] (DelayPresetData& p) {
        p.sync_mode = 0; p.division = 4; p.division_r = 2; p.time_link = false; p.feedback = 66; p.topology = 1;
        p.damp_lowcut = 140; p.damp_highcut = 9600; p.mix = 38; p.mod_rate = 0.6f; p.mod_depth = 28; p.diffusion_amount = 88; });
    make ("Ducking Ambient Pad", 3, [] (DelayPresetData& p) {
        p.sync_mode = 0; p.division = 4; p.division_r = 4; p.feedback = 60; p.topology = 2; p.damp_lowcut = 170;
        p.damp_highcut = 8600; p.mix = 35; p.duck_enable = true; p.duck_threshold = -26; p.duck_amount = 68;
        p.duck_release = 420; p.mod_rate = 0.55f; p.mod_depth = 22; p.diffusion_amount = 78; });
}

const std::vector<DelayPresetData>& factoryPresets()
{
    // If several threads arrive first together, one builds the table and the others wait until it
    // is complete.
    std::call_once (s_initFlag, buildFactoryPresets);
    return s_factoryPresets;
}

} // namespace

int PresetManager::getNumFactoryPresets()
{
    return (int) factoryPresets().size();
}

const DelayPresetData& PresetManager::getFactoryPreset (int index)
{
    const auto& list = factoryPresets();
    jassert (index >= 0 && index < (int) list.size());
    // Where jassert is compiled out, the clamp still keeps the access in range: with 20 presets,
    // -1 gives the first and 25 gives the last, index 19.
    return list[(size_t) juce::jlimit (0, (int) list.size() - 1, index)];
}

std::vector<std::pair<const char*, float>> PresetManager::valuesOf (const DelayPresetData& p)
{
    using namespace Params::IDs;
    // Values are in plain units, not normalised: switches become 1 or 0, and choices become their
    // index as a float. The ids point to constants, so the result may outlive the record. A new
    // preset field has no effect until it is listed here.
    auto b = [] (bool v) { return v ? 1.0f : 0.0f; };
    return {
        { ENGINE, (float) p.engine },
        { SYNC_MODE, (float) p.sync_mode },
        { MANUAL_BPM, p.manual_bpm },
        { DIVISION, (float) p.division },
        { DIVISION_R, (float) p.division_r },
        { TIME_L, p.time_l },
        { TIME_R, p.time_r },
        { TIME_LINK, b (p.time_link) },
        { FEEDBACK, p.feedback },
        { TOPOLOGY, (float) p.topology },
        { DAMP_LOWCUT, p.damp_lowcut },
        { DAMP_HIGHCUT, p.damp_highcut },
        { MIX, p.mix },
        { OUTPUT_GAIN, p.output_gain },
        { FREEZE, b (p.freeze) },
        { DUCK_ENABLE, b (p.duck_enable) },
        { DUCK_SOURCE, (float) p.duck_source },
        { DUCK_THRESHOLD, p.duck_threshold },
        { DUCK_AMOUNT, p.duck_amount },
        { DUCK_RELEASE, p.duck_release },
        { MOD_RATE, p.mod_rate },
        { MOD_DEPTH, p.mod_depth },
        { TAPE_DRIVE, p.tape_drive },
        { TAPE_WOW, p.tape_wow },
        { BBD_WARMTH, p.bbd_warmth },
        { DIFFUSION_AMOUNT, p.diffusion_amount },
    };
}

void PresetManager::applyPreset (const DelayPresetData& preset, juce::AudioProcessorValueTreeState& parameters)
{
    // The host interface takes normalised values, hence the conversion: a mix of 30 on a linear 0
    // to 100 range is sent as 0.3. An id with no matching parameter is skipped.
    for (const auto& [id, value] : valuesOf (preset))
        if (auto* p = parameters.getParameter (id))
            p->setValueNotifyingHost (p->convertTo0to1 (value));
}

juce::File PresetManager::getUserPresetDirectory()
{
    const auto dir = tovel::shell::userConfigFolder().getChildFile ("Tovel Audio/Tovel Delay/Presets");
    // Checked on every call, so a folder deleted while the plug-in runs is created again at the
    // next listing, save or load.
    if (! dir.isDirectory())
        dir.createDirectory();
    return dir;
}

tovel::shell::PresetFolder PresetManager::userPresets()
{
    return { getUserPresetDirectory(), ".delaypreset" };
}

juce::StringArray PresetManager::getUserPresetNames()
{
    return userPresets().names();
}

bool PresetManager::saveUserPreset (const juce::String& name, juce::AudioProcessorValueTreeState& parameters)
{
    // Works on a snapshot, so the live tree is not held while the file is written. It covers the
    // whole state, including the theme and bypass parameters that factory presets leave alone.
    const auto copy = parameters.copyState();
    if (! copy.isValid())
        return false;
    const auto xml = copy.createXml();
    // True only if the XML was created and the folder reported a successful write.
    return xml != nullptr && userPresets().write (name, xml->toString());
}

bool PresetManager::loadUserPreset (const juce::String& name, juce::AudioProcessorValueTreeState& parameters)
{
    // Every check below comes before replaceState(), so a preset that is refused leaves the
    // current sound as it was.
    const auto file = userPresets().fileFor (name);
    if (! file.existsAsFile())
        return false;
    juce::MemoryBlock bytes;
    // The file is read as raw bytes so that its encoding can be checked before toString() decodes
    // it as UTF-8.
    if (! file.loadFileAsData (bytes) || ! safe_text::isValidUtf8 (bytes.getData(), bytes.getSize()))
        return false;
    const auto xml = juce::parseXML (bytes.toString());
    if (xml == nullptr)
        return false;
    auto tree = juce::ValueTree::fromXml (*xml);
    // The root type must match the live state, which refuses well-formed XML that holds some other
    // kind of tree.
    if (! tree.isValid() || tree.getType() != parameters.state.getType())
        return false;
    // Has to come before replaceState(), because after that call the values are live.
    Params::replaceNonFiniteValues (tree, parameters);
    // Replaces the entire tree, root properties included, where applyPreset() sets single
    // parameters.
    parameters.replaceState (tree);
    return true;
}
