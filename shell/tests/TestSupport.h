#pragma once

// Small helpers shared by the shell's C++ tests.

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace tovel::shell::test {

inline juce::var json (const std::string& text)
{
    juce::var v;
    const auto result = juce::JSON::parse (juce::String::fromUTF8 (text.c_str()), v);
    jassert (result.wasOk());
    juce::ignoreUnused (result);
    return v;
}

// Compact JSON with raw UTF-8, so that expectations read as plain text.
inline std::string text (const juce::var& v)
{
    if (auto* array = v.getArray())
    {
        std::string out = "[";
        for (int i = 0; i < array->size(); ++i)
            out += (i > 0 ? "," : "") + text (array->getReference (i));
        return out + "]";
    }

    if (auto* object = v.getDynamicObject())
    {
        std::string out = "{";
        bool first = true;
        for (const auto& property : object->getProperties())
        {
            out += (first ? "\"" : ",\"") + property.name.toString().toStdString() + "\":" + text (property.value);
            first = false;
        }
        return out + "}";
    }

    if (v.isString())
    {
        std::string out = "\"";
        for (char c : v.toString().toStdString())
        {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        return out + "\"";
    }

    return juce::JSON::toString (v, true).toStdString();
}

// A deflated zip in memory holding the given (name, content) entries.
inline juce::MemoryBlock makeZip (std::initializer_list<std::pair<const char*, std::string>> entries)
{
    juce::ZipFile::Builder builder;

    for (const auto& [name, content] : entries)
        builder.addEntry (new juce::MemoryInputStream (content.data(), content.size(), true), 9, name, juce::Time());

    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return out.getMemoryBlock();
}

// A fresh folder removed again by the destructor.
struct TempFolder
{
    TempFolder() : folder (juce::File::createTempFile ("tovel-shell-test"))
    {
        folder.createDirectory();
    }

    ~TempFolder() { folder.deleteRecursively(); }

    juce::File folder;
};

} // namespace tovel::shell::test
