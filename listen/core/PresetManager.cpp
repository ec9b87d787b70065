/*
 * Supplies a fixed list of factory presets and keeps user presets as XML files in a folder of the
 * user's configuration directory. Factory presets set a handful of parameters, while user presets
 * carry the whole parameter tree. Saving strips the room password from a copy of the state.
 * Loading checks and migrates the file before it replaces the live state, which keeps its own
 * theme and root properties.
 */
#include "PresetManager.h"

#include "FileHelpers.h"
#include "ListenParams.h"
#include "TovelListenAudioProcessor.h"

#include <mutex>

namespace {

std::once_flag s_initFlag;
std::vector<PresetData> s_factoryPresets;
juce::StringArray s_factoryNames;

const char* const extension = ".listenpreset";

} // namespace

// Builds the list on first use and only once, even if several threads ask together. Each reader of
// the list or the names calls this first.
void PresetManager::ensureFactoryPresetsBuilt()
{
    std::call_once (s_initFlag, [] {
        // Preset 1 keeps its historical name; it has selected the Opus choice since ADPCM left the list.
        s_factoryPresets = {
            { "Default Studio Stream (16-bit PCM)", 1, 0, 0.0f, 600.0f, false },
            { "Mobile 4G Smooth Review (ADPCM 384k)", 0, 0, 0.0f, 800.0f, false },
            { "Mastering Bit-Transparent (24-bit Lossless)", 2, 0, 0.0f, 1000.0f, false },
            { "Phone Mono Compatibility Check", 1, 1, 0.0f, 300.0f, true },
            { "Side Image Audit", 1, 3, 0.0f, 600.0f, false },
        };
        for (const auto& p : s_factoryPresets)
            s_factoryNames.add (p.name);
    });
}

// Must agree with the list above and with the upper limit of 4 in getFactoryPreset.
int PresetManager::getNumFactoryPresets() { return 5; }

juce::StringArray PresetManager::getFactoryPresetNames()
{
    ensureFactoryPresetsBuilt();
    return s_factoryNames;
}

PresetData PresetManager::getFactoryPreset (int index)
{
    ensureFactoryPresetsBuilt();
    // An index outside the list takes the nearest end: -1 gives the first preset and 9 the last.
    return s_factoryPresets[(size_t) juce::jlimit (0, 4, index)];
}

juce::File PresetManager::getUserPresetDirectory()
{
    auto dir = tovel::shell::userConfigFolder().getChildFile ("Tovel Audio").getChildFile ("Presets").getChildFile ("Tovel Listen");
    dir.createDirectory();
    return dir;
}

tovel::shell::PresetFolder PresetManager::userPresets()
{
    return { getUserPresetDirectory(), extension };
}

// A name is one file name in the folder, and no colon.
juce::File PresetManager::fileFor (const juce::String& name)
{
    // A refused name yields an empty File, which the save, load and delete methods test for before
    // they go on.
    return name.containsChar (':') ? juce::File() : userPresets().fileFor (name);
}

juce::StringArray PresetManager::getUserPresetNames()
{
    return userPresets().names();
}

bool PresetManager::saveUserPreset (const juce::String& name, juce::AudioProcessorValueTreeState& state)
{
    const auto file = fileFor (name);
    if (file == juce::File())
        return false;
    // Work is done on a copy, so removing the password below doesn't take it from the running
    // session.
    auto tree = state.copyState();
    tree.setProperty ("listenStateVersion", 1, nullptr);
    // The room password is the session's end-to-end secret; a preset is a file to share.
    tree.removeProperty ("room_key", nullptr);
    auto xml = tree.createXml();
    if (xml == nullptr)
        return false;
    xml->setAttribute ("presetName", name);
    return userPresets().write (name, xml->toString());
}

bool PresetManager::loadUserPreset (const juce::String& name, juce::AudioProcessorValueTreeState& state)
{
    const auto file = fileFor (name);
    // The size limit is checked before parsing, so an oversized file is never read into memory.
    if (file == juce::File() || ! file.existsAsFile() || file.getSize() > maxPresetFileBytes)
        return false;
    auto xml = juce::XmlDocument::parse (file);
    if (xml == nullptr)
        return false;
    auto tree = juce::ValueTree::fromXml (*xml);
    // The live state isn't touched until the last step, so each early return leaves the session as
    // it was.
    if (! state_compatibility::isValid (tree, state))
        return false;
    state_compatibility::migrate (tree);

    auto result = tree.createCopy();
    const auto live = state.copyState();
    auto theirs = result.getChildWithProperty ("id", Params::IDs::theme);
    const auto ours = live.getChildWithProperty ("id", Params::IDs::theme);
    // The theme stays as the user has it now, whatever the preset was saved with.
    if (theirs.isValid() && ours.isValid())
        theirs.setProperty ("value", ours.getProperty ("value"), nullptr);
    // Root properties of the live state overwrite those of the preset, so a room password already
    // set survives the load.
    for (int i = 0; i < live.getNumProperties(); ++i)
    {
        const auto key = live.getPropertyName (i);
        result.setProperty (key, live.getProperty (key), nullptr);
    }
    state.replaceState (result);
    return true;
}

bool PresetManager::deleteUserPreset (const juce::String& name)
{
    const auto file = fileFor (name);
    // JUCE also reports success when the file doesn't exist, so true doesn't prove that a preset
    // was there.
    return file != juce::File() && file.deleteFile();
}

void PresetManager::applyPreset (const PresetData& preset, juce::AudioProcessorValueTreeState& state)
{
    // Plain values, turned into the host's 0 to 1 range below. An unknown id is skipped, and
    // parameters not listed here keep their setting.
    const std::pair<const char*, float> values[] { { Params::IDs::quality, (float) preset.quality },
                                                   { Params::IDs::monitorMode, (float) preset.monitorMode },
                                                   { Params::IDs::streamGain, preset.streamGain },
                                                   { Params::IDs::targetBuffer, preset.targetBuffer },
                                                   { Params::IDs::localMute, preset.localMute ? 1.0f : 0.0f } };
    for (const auto& [id, value] : values)
        if (auto* p = state.getParameter (id))
            p->setValueNotifyingHost (p->convertTo0to1 (value));
}
