/*
 * Keeps the window scale in a small JSON file as a fraction and hands it out in per cent. Both
 * paths are fixed at construction. scale() answers 100 when a check fails, while save() creates
 * the folder, takes the lock and then replaces the preferences file whole.
 */
#include "CuePreferences.h"

#include "FileHelpers.h"
#include "TovelUiPreferences.h"

#include <cmath>

namespace cue {

TovelUiPreferences::TovelUiPreferences (const juce::File& directory)
{
    const auto folder = directory == juce::File() ? tovel::shell::TovelUiPreferences::defaultDirectory() : directory;
    file = folder.getChildFile ("Tovel Cue.json");
    lock = tovel::shell::TovelUiPreferences::lockFileFor (folder, "TovelUiPreferences-Tovel Cue");
}

int TovelUiPreferences::scale() const
{
    if (! file.existsAsFile() || file.getSize() > maximumFileBytes)
        return 100;

    juce::var parsed;

    if (juce::JSON::parse (file.loadFileAsString(), parsed).failed())
        return 100;

    const auto value = parsed.getProperty ("scale", 1.0);

    if (! value.isDouble() && ! value.isInt())
        return 100;

    const auto s = (double) value;

    if (! std::isfinite (s) || s < 0.85 || s > 1.5)
        return 100;

    // Rounded because the product can fall just short: 1.15 * 100.0 gives 114.99..., which a plain
    // cast would cut to 114.
    return (int) std::lround (s * 100.0);
}

bool TovelUiPreferences::save (int percent)
{
    // The lock file lives beside the preferences, so the folder comes first.
    if (! file.getParentDirectory().createDirectory().wasOk())
        return false;

    tovel::shell::ScopedFileLock held (lock, lockWaitMilliseconds);

    if (! held.isHeld())
        return false;

    auto* object = new juce::DynamicObject();
    object->setProperty ("scale", (double) percent / 100.0);
    // Line ends are reduced to \n first, so a \r\n already present does not become \r\r\n.
    const auto text = juce::JSON::toString (juce::var (object), false, 15).replace ("\r\n", "\n").replace ("\n", "\r\n");
    return tovel::shell::replaceFileAtomically (file, text);
}

} // namespace cue
