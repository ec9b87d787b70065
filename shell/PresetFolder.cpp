/*
 * Maps preset names to files directly inside one folder, and lists or overwrites those files.
 * Writing passes through fileFor() and the name list is built from files(), so the name guard and
 * the sort order each live in one place. Nothing is cached: each listing reads the disk again.
 */
#include "PresetFolder.h"

#include "FileHelpers.h"

#include <algorithm>

namespace tovel::shell {

PresetFolder::PresetFolder (juce::File f, juce::String ext) : folder (std::move (f)), extension (std::move (ext)) {}

juce::File PresetFolder::fileFor (const juce::String& name) const
{
    // "../x" or "a/b" would read or write outside the folder.
    if (name.isEmpty() || name == "." || name == ".." || name.containsAnyOf ("/\\") || name.containsChar (0))
        return {};
    const auto file = folder.getChildFile (name + extension);
    // A name starting with "~" can count as an absolute path and leave the folder without any
    // separator, so the parent is compared as well.
    return file.getParentDirectory() == folder ? file : juce::File();
}

juce::Array<juce::File> PresetFolder::files() const
{
    if (! folder.isDirectory())
        return {};
    auto list = folder.findChildFiles (juce::File::findFiles, false, "*" + extension, juce::File::FollowSymlinks::no);
    // Natural order puts "Pad 2" before "Pad 10", where a plain text comparison would do the
    // opposite.
    std::sort (list.begin(), list.end(), [] (const juce::File& a, const juce::File& b) {
        return a.getFileNameWithoutExtension().compareNatural (b.getFileNameWithoutExtension()) < 0;
    });
    return list;
}

juce::StringArray PresetFolder::names() const
{
    juce::StringArray list;
    for (const auto& file : files())
        list.add (file.getFileNameWithoutExtension());
    return list;
}

bool PresetFolder::write (const juce::String& name, const juce::String& text) const
{
    const auto file = fileFor (name);
    return file != juce::File() && replaceFileAtomically (file, text);
}

} // namespace tovel::shell
