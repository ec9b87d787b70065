/*
 * Stores the parameter tree as XML preset files and brings presets back in two ways. A user file
 * is parsed, upgraded and checked on a separate tree, which then replaces the live state in one
 * go; a PresetData is written parameter by parameter with host notification. File access goes
 * through PresetFolder on the user preset directory, which is created on first use and filled with
 * copies from the legacy folder.
 */
#include "PresetManager.h"

#include "PresetFolder.h"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {
const juce::Identifier paramTag { "PARAM" }, idAttr { "id" }, valueAttr { "value" };
const juce::Identifier presetNameAttr { "presetName" };
const char* const legacyRootTag = "TovelXe7Parameters";

juce::File musicFolder() { return juce::File::getSpecialLocation (juce::File::userMusicDirectory); }

// Hidden files count too; sub-folders named like a preset do not.
tovel::shell::PresetFolder userPresets()
{
    // Asking for the directory may create it and copy legacy presets, so even listing names can
    // write to disk.
    return { PresetManager::getUserPresetDirectory(), PresetManager::extension };
}

// Updates the entry with this ID or adds one, so a tree never gains a second entry for the same
// parameter here.
void setChild (juce::ValueTree& tree, const juce::String& id, int value)
{
    auto child = tree.getChildWithProperty (idAttr, id);
    if (! child.isValid())
    {
        child = juce::ValueTree (paramTag);
        child.setProperty (idAttr, id, nullptr);
        tree.appendChild (child, nullptr);
    }
    child.setProperty (valueAttr, value, nullptr);
}

// Range clamping alone lets "nan" through to the filters: anything that is not a number
// takes the parameter's default, as a restored host state does. An infinity is only far out
// of range, so it loads at the nearest end like any other out-of-range value.
void sanitiseValues (juce::ValueTree& tree, juce::AudioProcessorValueTreeState& apvts)
{
    for (auto child : tree)
    {
        if (! child.hasType (paramTag))
            continue;
        auto* param = apvts.getParameter (child.getProperty (idAttr).toString());
        if (param == nullptr)
            continue;
        const auto utf8 = child.getProperty (valueAttr).toString().trim().toStdString();
        char* end = nullptr;
        const double parsed = utf8.empty() ? std::nan ("") : std::strtod (utf8.c_str(), &end);
        float value;
        // "abc" leaves end at its first letter and takes the default, while "1e999" parses as
        // infinity and goes on to the next branch.
        if (std::isnan (parsed) || end == nullptr || *end != '\0')
            value = param->convertFrom0to1 (param->getDefaultValue());
        else if (std::isinf (parsed))
            value = param->convertFrom0to1 (parsed > 0 ? 1.0f : 0.0f);
        else
            value = param->convertFrom0to1 (param->convertTo0to1 ((float) parsed));
        child.setProperty (valueAttr, value, nullptr);
    }
}

// Takes a value in the parameter's own units and normalises it, as setValueNotifyingHost expects 0
// to 1. An unknown ID is ignored.
void set (juce::AudioProcessorValueTreeState& tree, const juce::String& id, float value)
{
    if (auto* param = tree.getParameter (id))
        param->setValueNotifyingHost (param->convertTo0to1 (value));
}

void set (juce::AudioProcessorValueTreeState& tree, const juce::String& id, bool value) { set (tree, id, value ? 1.0f : 0.0f); }
void set (juce::AudioProcessorValueTreeState& tree, const juce::String& id, int value) { set (tree, id, (float) value); }
} // namespace

juce::File PresetManager::getLegacyPresetDirectory()
{
    return musicFolder().getChildFile ("Tovel EXe7").getChildFile ("Presets");
}

juce::File PresetManager::getUserPresetDirectory()
{
    const auto folder = musicFolder().getChildFile ("Tovel EQ").getChildFile ("Presets");
    // An existing folder ends the work here, so legacy presets are copied once and one the user
    // deletes later does not return.
    if (folder.exists())
        return folder;

    folder.createDirectory();
    const auto legacy = getLegacyPresetDirectory();
    if (legacy.isDirectory())
    {
        for (const auto& file : tovel::shell::PresetFolder (legacy, extension).files())
        {
            auto target = folder.getChildFile (file.getFileName());
            if (target.isDirectory())
                target.deleteFile(); // only an empty one goes
            // A file already in place wins over the legacy one, and the legacy file is copied, not
            // moved.
            if (! target.exists())
                file.copyFileTo (target);
        }
    }
    return folder;
}

juce::StringArray PresetManager::getUserPresetNames()
{
    return userPresets().names();
}

bool PresetManager::saveUserPreset (const juce::String& name, juce::AudioProcessorValueTreeState& tree)
{
    const auto state = tree.copyState();
    if (! state.isValid())
        return false;
    auto xml = state.createXml();
    if (xml == nullptr)
        return false;
    xml->setAttribute (presetNameAttr, name);
    // Marks the file as current, so loadUserPreset leaves its band presence values alone.
    xml->setAttribute (Params::StateProps::schemaVersion, "1.1");

    juce::XmlElement::TextFormat format;
    format.addDefaultHeader = true;
    format.lineWrapLength = 60;
    format.newLineChars = "\r\n";
    // The old file stays whole until the new one has reached the disk.
    return userPresets().write (name, xml->toString (format));
}

// Returns false with the live state untouched when the file is absent, too large, not XML or has a
// foreign root tag.
bool PresetManager::loadUserPreset (const juce::String& name, juce::AudioProcessorValueTreeState& tree)
{
    const auto file = userPresets().fileFor (name);
    // The size is checked before parsing, so an oversized file is never read into memory.
    if (! file.existsAsFile() || file.getSize() > maximumFileBytes)
        return false;

    auto xml = juce::XmlDocument::parse (file);
    if (xml == nullptr)
        return false;
    // Only a state the host's loader can read again may replace the live one.
    const auto tag = xml->getTagName();
    const auto stateType = tree.state.getType().toString();
    if (! tag.equalsIgnoreCase (stateType) && ! tag.equalsIgnoreCase (legacyRootTag))
        return false;

    auto loaded = juce::ValueTree::fromXml (*xml);
    if (! loaded.isValid())
        return false;
    // The type of a tree cannot be changed, so the content moves to a new root. Children are
    // copied because each node has a single parent.
    if (loaded.getType() != tree.state.getType())
    {
        juce::ValueTree renamed (tree.state.getType());
        renamed.copyPropertiesFrom (loaded, nullptr);
        for (auto child : loaded)
            renamed.appendChild (child.createCopy(), nullptr);
        loaded = renamed;
    }

    // A file without a version keeps its own presence values for bands 1 to 6 and gets 1 only
    // where one is missing. Bands 7 to 24 are forced absent and disabled, so a stored 1 for band 9
    // becomes 0.
    if (xml->getStringAttribute (Params::StateProps::schemaVersion).isEmpty())
    {
        for (int n = 1; n <= Params::numBands; ++n)
        {
            if (n <= 6)
            {
                if (! loaded.getChildWithProperty (idAttr, Params::IDs::bandPresent (n)).isValid())
                    setChild (loaded, Params::IDs::bandPresent (n), 1);
            }
            else
            {
                setChild (loaded, Params::IDs::bandPresent (n), 0);
                setChild (loaded, Params::IDs::bandEnabled (n), 0);
            }
        }
    }

    // Supplied defaults pass through the value check too, and only the finished tree goes live.
    Params::supplyUpgradeDefaults (loaded);
    sanitiseValues (loaded, tree);
    tree.replaceState (loaded);
    return true;
}

// Sets every parameter except theme and gain range, which keep the user's choice.
void PresetManager::applyPreset (const PresetData& p, juce::AudioProcessorValueTreeState& tree)
{
    using namespace Params::IDs;
    // Clears the legacy mask first; otherwise bands marked by an earlier state would lose the
    // preset's dynamics in linear-phase mode.
    Params::markCurrentLinearState (tree.state, tree.undoManager);

    for (int n = 1; n <= Params::numBands; ++n)
    {
        // IDs count bands from 1 and the arrays from 0, so band 24 reads entry 23.
        const auto i = (size_t) (n - 1);
        set (tree, bandPresent (n), p.present[i]);
        set (tree, bandEnabled (n), p.enabled[i]);
        set (tree, bandType (n), p.type[i]);
        set (tree, bandFreq (n), p.freq[i]);
        set (tree, bandGain (n), p.gain[i]);
        set (tree, bandQ (n), p.q[i]);
        set (tree, bandSlope (n), p.slope[i]);
        set (tree, bandPlacement (n), p.placement[i]);
        set (tree, bandSolo (n), p.solo[i]);
        set (tree, bandDynamic (n), p.dynamic[i]);
        set (tree, bandDynAuto (n), p.dynAuto[i]);
        set (tree, bandDynUpward (n), p.dynUpward[i]);
        set (tree, bandDynExt (n), p.dynExt[i]);
        set (tree, bandDynRange (n), p.dynRange[i]);
        set (tree, bandDynThreshold (n), p.dynThreshold[i]);
    }
    set (tree, inputGainL, p.inputGainL);
    set (tree, inputGainR, p.inputGainR);
    set (tree, outputGainL, p.outputGainL);
    set (tree, outputGainR, p.outputGainR);
    set (tree, phaseInvert, p.phaseInvert);
    set (tree, eqMode, p.eqMode);
    set (tree, globalBypass, p.globalBypass);
    set (tree, autoGain, p.autoGain);
    set (tree, characterMode, p.characterMode);
}
