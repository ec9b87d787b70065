#pragma once

// The settings a Comp or Delay editor opens with: what this instance stored in the host's
// state, the keys it lacks taken from the product's old settings file (read, never
// written), the theme from the plug-in's parameter, and the product's shared preferences
// file over all of it.

#include "TovelUiPreferences.h"

#include <juce_core/juce_core.h>

namespace tovel::shell {

struct OpeningUiSettings
{
    juce::String storedJson; // the state's "ui_web_config"
    juce::File oldSettingsFile; // "<config>/<product>/<product>.settings"
    juce::String productName; // "Tovel Comp"
    juce::var historyVisible; // the state's "ui_history_visible", else true
    bool dark = true; // the theme parameter
};

// Always an object.
juce::var openingUiSettings (const OpeningUiSettings& from, TovelUiPreferences& preferences);

} // namespace tovel::shell
