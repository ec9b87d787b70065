// Small helpers the Listen editor's files share.
#pragma once

#include "ShellSettings.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace listen_editor {

inline const tovel::shell::ShellSettings& settings()
{
    return tovel::shell::shellSettings (tovel::shell::Product::listen);
}

inline juce::String text (std::string_view s) { return juce::String::fromUTF8 (s.data(), (int) s.size()); }
inline juce::String text (const std::string& s) { return juce::String::fromUTF8 (s.data(), (int) s.size()); }
inline juce::String zh (const char* s) { return juce::String::fromUTF8 (s); }

inline juce::var object() { return juce::var (new juce::DynamicObject()); }
inline bool isObject (const juce::var& v) { return v.getDynamicObject() != nullptr; }

// The configuration as stored in the state: one line, at most 15 decimal places.
inline juce::String toJson (const juce::var& v) { return juce::JSON::toString (v, true, 15); }

// The theme parameter is always dark in this editor.
inline void setThemeParameter (juce::ValueTree& tree)
{
    for (auto child : tree)
        if (child.hasProperty ("id") && child.getProperty ("id").toString() == "theme")
            child.setProperty ("value", 1.0, nullptr);
}

} // namespace listen_editor
