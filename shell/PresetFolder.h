#pragma once

// One product's folder of user preset files, "<name><extension>": the listing every
// preset list shows, the guard that keeps a name inside the folder, and the whole-file
// write. What a preset file holds, and which names a product accepts, stay the product's.

#include <juce_core/juce_core.h>

namespace tovel::shell {

class PresetFolder
{
public:
    PresetFolder (juce::File folder, juce::String extension);

    const juce::File& getFolder() const noexcept { return folder; }
    const juce::String& getExtension() const noexcept { return extension; }

    // The file a preset name stands for, or a null File when the name is no single file
    // name in the folder (empty, "." or "..", a path separator, a NUL).
    juce::File fileFor (const juce::String& name) const;

    // The folder's preset files (not its sub-folders') by name in natural order, case
    // ignored: directory order changes as files come and go, and a preset list with
    // previous and next buttons needs one stable order.
    juce::Array<juce::File> files() const;
    juce::StringArray names() const;

    // Replaces the preset's file whole (replaceFileAtomically): an overwrite that fails
    // keeps the old preset. False for a name fileFor() refuses.
    bool write (const juce::String& name, const juce::String& text) const;

private:
    juce::File folder;
    juce::String extension;
};

} // namespace tovel::shell
