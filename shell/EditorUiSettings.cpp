#include "EditorUiSettings.h"

#include <juce_data_structures/juce_data_structures.h>

namespace tovel::shell {

namespace {
bool isObject (const juce::var& v) { return v.isObject() && ! v.isArray() && v.getDynamicObject() != nullptr; }

bool present (juce::DynamicObject& object, const char* key)
{
    return object.hasProperty (key) && ! object.getProperty (key).isMethod();
}
} // namespace

juce::var openingUiSettings (const OpeningUiSettings& from, TovelUiPreferences& preferences)
{
    auto ui = juce::JSON::parse (from.storedJson);
    if (! isObject (ui))
        ui = juce::var (new juce::DynamicObject());
    auto& object = *ui.getDynamicObject();

    {
        juce::PropertiesFile::Options options;
        options.applicationName = from.productName;
        options.filenameSuffix = ".settings";
        options.folderName = from.productName;
        options.osxLibrarySubFolder = "Application Support";
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        // Nothing is ever set in it, so it is never written back.
        juce::PropertiesFile old (from.oldSettingsFile, options);

        if (! present (object, "language"))
            object.setProperty ("language", old.getBoolValue ("language_is_english", true) ? "en" : "zh");
        if (! present (object, "history"))
            object.setProperty ("history", from.historyVisible.isVoid() ? true : (bool) from.historyVisible);
        if (! present (object, "scale"))
            object.setProperty ("scale", old.getDoubleValue ("window_scale", 1.0));
        if (! present (object, "tips"))
            object.setProperty ("tips", old.getIntValue ("tooltip_mode", 0) == 3 ? "off" : "follow");
    }
    object.setProperty ("theme", from.dark ? "dark" : "light");

    // The shared preferences file wins over what this instance stored.
    ui = preferences.load (ui);
    return isObject (ui) ? ui : juce::var (new juce::DynamicObject());
}

} // namespace tovel::shell
