/*
 * Builds the opening settings in layers, where a later layer may replace an earlier one: stored
 * JSON, fallbacks for absent keys, the theme, then whatever the preferences load returns. The
 * steps before that load all write into one dynamic object.
 */
#include "EditorUiSettings.h"

#include "PageResources.h"

#include <juce_data_structures/juce_data_structures.h>

namespace tovel::shell {

namespace {
// A key holding a method counts as absent, so it gets its fallback like a missing one.
bool present (juce::DynamicObject& settings, const char* key)
{
    return settings.hasProperty (key) && ! settings.getProperty (key).isMethod();
}
} // namespace

juce::var openingUiSettings (const OpeningUiSettings& from, TovelUiPreferences& preferences)
{
    auto ui = juce::JSON::parse (from.storedJson);
    if (! object (ui))
        ui = juce::var (new juce::DynamicObject());
    auto& settings = *ui.getDynamicObject();

    {
        juce::PropertiesFile::Options options;
        options.applicationName = from.productName;
        options.filenameSuffix = ".settings";
        options.folderName = from.productName;
        options.osxLibrarySubFolder = "Application Support";
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        // Nothing is ever set in it, so it is never written back.
        juce::PropertiesFile old (from.oldSettingsFile, options);

        if (! present (settings, "language"))
            settings.setProperty ("language", old.getBoolValue ("language_is_english", true) ? "en" : "zh");
        if (! present (settings, "history"))
            settings.setProperty ("history", from.historyVisible.isVoid() ? true : (bool) from.historyVisible);
        if (! present (settings, "scale"))
            settings.setProperty ("scale", old.getDoubleValue ("window_scale", 1.0));
        // Only an old mode of 3 turns tips off; a missing key reads as 0 and gives "follow".
        if (! present (settings, "tips"))
            settings.setProperty ("tips", old.getIntValue ("tooltip_mode", 0) == 3 ? "off" : "follow");
    }
    // Set without a presence check, so a stored "light" becomes "dark" when the parameter is dark.
    settings.setProperty ("theme", from.dark ? "dark" : "light");

    // The shared preferences file wins over what this instance stored.
    ui = preferences.load (ui);
    // The load replaced ui, so the settings reference may no longer be valid and the result is
    // checked for an object again.
    return object (ui) ? ui : juce::var (new juce::DynamicObject());
}

} // namespace tovel::shell
