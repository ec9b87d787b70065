/*
 * Every property read from or written to the preferences file passes one whitelist that checks its
 * key and value. load() overlays the accepted file content on the caller's defaults and keeps a
 * filtered snapshot in lastSaved. save() compares against that snapshot, then writes just the
 * differences over what the file holds by that time, with a lock file held from the second read to
 * the replacement. Before any load or save the snapshot is void, so every accepted property counts
 * as changed.
 */
#include "TovelUiPreferences.h"

#include "FileHelpers.h"
#include "PageResources.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

namespace tovel::shell {
namespace {
// The type is tested first, because toString() would also turn a number or bool into text. The
// comparison is case-sensitive: "dark" matches, "Dark" does not.
bool isOneOf (const juce::var& value, std::initializer_list<const char*> words)
{
    if (! value.isString())
        return false;

    const auto text = value.toString();

    for (const auto* word : words)
        if (text == juce::String::fromUTF8 (word))
            return true;

    return false;
}

// Both ends are included. NaN fails both comparisons, so it is refused here as well.
bool numberIn (const juce::var& value, double low, double high)
{
    if (! number (value))
        return false;

    const auto x = static_cast<double> (value);
    return x >= low && x <= high;
}

// Whole numbers stored as doubles count too: 2.0 passes, 2.5 does not. The range test comes first,
// so the casts see a value that number() accepted.
bool integerIn (const juce::var& value, double low, double high)
{
    return numberIn (value, low, high) && std::floor (static_cast<double> (value)) == static_cast<double> (value);
}

// Exact comparison works because the options callers pass are small whole numbers, which a double
// holds without rounding.
bool numberEqualsOneOf (const juce::var& value, std::initializer_list<double> options)
{
    if (! number (value))
        return false;

    const auto x = static_cast<double> (value);

    for (auto option : options)
        if (x == option)
            return true;

    return false;
}

// The limit counts characters, not UTF-8 bytes, and an empty string passes.
bool stringOfAtMost (const juce::var& value, int maximumCharacters)
{
    return value.isString() && value.toString().length() <= maximumCharacters;
}

// One unknown name or one value that is not a bool refuses the whole object; an empty object
// passes.
bool validLayers (const juce::var& value)
{
    auto* object = value.getDynamicObject();

    if (object == nullptr || value.isArray())
        return false;

    for (const auto& property : object->getProperties())
    {
        const auto name = property.name.toString();

        if (! (name == "input" || name == "output" || name == "gr" || name == "in" || name == "out"))
            return false;

        if (! property.value.isBool())
            return false;
    }

    return true;
}

bool validRelayUrl (const juce::var& value)
{
    if (! value.isString())
        return false;

    // The trimmed copy serves the check alone. settings() copies the value as it came, with any
    // spaces around it.
    const auto trimmed = value.toString().trim();
    return trimmed.length() <= 256
           && (trimmed.startsWithIgnoreCase ("ws://") || trimmed.startsWithIgnoreCase ("wss://"));
}

// Accepts 1 to 32 ASCII letters, digits, '+', '_' or '-': "Ctrl+F9" passes, "Ctrl F9" fails on the
// space.
bool validPttKey (const juce::var& value)
{
    if (! value.isString())
        return false;

    const auto text = value.toString();

    if (text.isEmpty() || text.length() > 32)
        return false;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
                        || c == '+' || c == '_' || c == '-';
        if (! ok)
            return false;
    }

    return true;
}

// Gives two answers: `known` says whether the key belongs to this table, the return value whether
// its value is acceptable. A known key with a bad value must end the search, so allowed() checks
// `known` before it tries the product's own keys.
bool familyKeyAllowed (Product product, const juce::String& key, const juce::var& value, bool& known)
{
    known = true;
    const bool listen = product == Product::listen;

    if (key == "theme")
        return isOneOf (value, { "light", "dark" });

    if (key == "language")
        return isOneOf (value, { "en", "zh" }) || (listen && isOneOf (value, { "ja" }));

    if (key == "tips" || key == "tooltipLanguage")
        return isOneOf (value, { "en", "zh", "follow", "auto", "off" }) || (listen && isOneOf (value, { "ja" }));

    if (key == "view")
        return isOneOf (value, { "dry", "wet", "overlay" });

    if (key == "history" || key == "spectrum" || key == "spectrumPre" || key == "spectrumPost"
        || key == "spectrumGrab" || key == "visualsEnabled" || key == "outputLink")
        return value.isBool();

    // Takes either the string "auto" or a real number; the string "24" is refused.
    if (key == "range")
        return isOneOf (value, { "auto" }) || numberEqualsOneOf (value, { 12.0, 24.0, 30.0 });

    if (key == "scale" || key == "uiScale")
        return numberIn (value, 0.5, 2.0);

    if (key == "width")
        return numberIn (value, 720.0, 1920.0);

    // The lower bound comes from the product's settings, so one height can be valid for one
    // product and refused for another.
    if (key == "height")
        return numberIn (value, shellSettings (product).minimumHeight, 1440.0);

    if (key == "layoutVersion")
        return numberEqualsOneOf (value, { 2.0 });

    if (key == "spectrumRange")
        return numberEqualsOneOf (value, { 60.0, 90.0, 120.0 });

    if (key == "spectrumResolution")
        return integerIn (value, 0.0, 3.0);

    if (key == "spectrumSpeed")
        return integerIn (value, 0.0, 2.0);

    if (key == "spectrumTilt")
        return numberIn (value, 0.0, 6.0);

    // Zero is excluded here, which numberIn() cannot express because it includes its lower end.
    if (key == "grRange")
        return number (value) && static_cast<double> (value) > 0.0 && static_cast<double> (value) <= 60.0;

    if (key == "levelRange")
        return numberEqualsOneOf (value, { 30.0, 60.0 });

    if (key == "layers")
        return validLayers (value);

    known = false;
    return false;
}

bool listenKeyAllowed (const juce::String& key, const juce::var& value)
{
    if (key == "finish")
        return isOneOf (value, { "matte", "glass" });

    if (key == "clockDisplay")
        return isOneOf (value, { "bar", "time", "both" });

    if (key == "relayUrl")
        return validRelayUrl (value);

    if (key == "studioTbDevice" || key == "noteAuthor" || key == "remoteOutDevice" || key == "boothOutDevice")
        return stringOfAtMost (value, 128);

    if (key == "pttKey")
        return validPttKey (value);

    if (key == "studioTbDimLocal" || key == "onboardingDone" || key == "collapsed" || key == "globalPttEnabled")
        return value.isBool();

    if (key == "studioTbMode")
        return integerIn (value, 0.0, 3.0);

    if (key == "studioTbChannel")
        return integerIn (value, -1.0, 63.0);

    if (key == "studioTbTrigger" || key == "studioTbTarget" || key == "remoteOutMode" || key == "boothOutMode")
        return integerIn (value, 0.0, 2.0);

    if (key == "remoteOutChannel" || key == "boothOutChannel")
        return integerIn (value, -64.0, 63.0);

    if (key == "studioTbGain")
        return numberIn (value, -18.0, 18.0);

    return false;
}

// Used both to write the file and to compare values in save(), so a difference that 15 decimal
// places do not show is no change.
juce::String jsonText (const juce::var& value)
{
    return juce::JSON::toString (value, false, 15);
}

// The file's parsed content when it is small enough to read, else void. Size and bytes
// come from one open file, so a file replaced meanwhile is read whole, old or new.
juce::var readFile (const juce::File& file)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return {};

    struct stat info
    {};
    std::string bytes;

    // A directory can be opened read-only too, hence the test for a regular file.
    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size <= TovelUiPreferences::maximumFileBytes)
    {
        char buffer[4096];

        for (;;)
        {
            const auto got = ::read (fd, buffer, sizeof (buffer));

            if (got < 0 && errno == EINTR)
                continue;

            if (got <= 0)
                break;

            bytes.append (buffer, (size_t) got);

            // The file may grow after fstat, so the bytes received are counted again: 32768 pass,
            // 32769 are dropped whole rather than parsed as a cut-off text.
            if ((juce::int64) bytes.size() > TovelUiPreferences::maximumFileBytes)
            {
                bytes.clear();
                break;
            }
        }
    }

    ::close (fd);

    // Depth is limited before parsing because the JSON parser recurses; a file within the size
    // limit could still hold thousands of opening brackets.
    if (bytes.empty() || ! jsonNestingWithin (bytes.data(), bytes.size(), 64))
        return {};

    juce::var parsed;

    if (juce::JSON::parse (juce::String::fromUTF8 (bytes.data(), (int) bytes.size()), parsed).failed())
        return {};

    return parsed;
}

bool isPlainObject (const juce::var& value)
{
    return value.getDynamicObject() != nullptr && ! value.isArray();
}

} // namespace

TovelUiPreferences::TovelUiPreferences (const juce::String& productName, const juce::File& directory)
    : product ([&] {
          // Product::delay has no keys of its own in allowed(), so an unlisted name gets the
          // family keys, with the minimum height of delay.
          const auto* row = findShellSettings (productName.toStdString());
          return row != nullptr ? row->product : Product::delay;
      }()),
      file ((directory == juce::File() ? defaultDirectory() : directory).getChildFile (productName + ".json")),
      lockName ("TovelUiPreferences-" + productName)
{
}

juce::File TovelUiPreferences::defaultDirectory()
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    // A relative path is resolved against the working directory; getChildFile() takes an absolute
    // one as it stands.
    if (const auto* test = std::getenv ("TOVEL_TEST_PREFERENCES_DIR"); test != nullptr && *test != 0)
        return cwd.getChildFile (juce::String::fromUTF8 (test));

    return userConfigFolder().getChildFile ("Tovel Audio").getChildFile ("Preferences");
}

juce::File TovelUiPreferences::lockFileFor (const juce::File& directory, const juce::String& name)
{
    return directory.getChildFile ("." + name + ".lock");
}

bool TovelUiPreferences::allowed (Product productToCheck, const juce::String& key, const juce::var& value)
{
    bool known = false;
    const bool result = familyKeyAllowed (productToCheck, key, value, known);

    if (known)
        return result;

    if (productToCheck == Product::eq && key == "pianoRoll")
        return value.isBool();

    if (productToCheck == Product::listen)
        return listenKeyAllowed (key, value);

    return false;
}

// Nested values such as "layers" stay shared with the input, because setProperty() copies a
// reference to the object. load() and save() therefore clone the result before keeping it.
juce::var TovelUiPreferences::settings (Product productToCheck, const juce::var& value)
{
    auto* result = new juce::DynamicObject();
    juce::var holder (result);

    if (isPlainObject (value))
        for (const auto& property : value.getDynamicObject()->getProperties())
            if (allowed (productToCheck, property.name.toString(), property.value))
                result->setProperty (property.name, property.value);

    return holder;
}

juce::var TovelUiPreferences::load (const juce::var& defaults)
{
    // Cloned so that the overlay does not alter the caller's defaults.
    juce::var result = isPlainObject (defaults) ? defaults.clone() : juce::var (new juce::DynamicObject());
    auto* target = result.getDynamicObject();

    if (const auto parsed = readFile (file); isPlainObject (parsed))
        for (const auto& property : parsed.getDynamicObject()->getProperties())
            if (allowed (product, property.name.toString(), property.value))
                target->setProperty (property.name, property.value);

    // A deep copy, or a later edit of "layers" in the returned object would change the snapshot
    // too and save() would see no difference.
    lastSaved = settings (product, result).clone();
    return result;
}

// Suppose this instance loaded theme "dark" and width 800, and another has since saved theme
// "light". Saving width 900 here changes one key, so the file ends with "light" and 900. A key
// missing from prefs is not removed from the file.
bool TovelUiPreferences::save (const juce::var& prefs)
{
    const auto filtered = settings (product, prefs).clone();
    juce::Array<juce::NamedValueSet::NamedValue> changed;

    const auto* previous = isPlainObject (lastSaved) ? lastSaved.getDynamicObject() : nullptr;

    for (const auto& property : filtered.getDynamicObject()->getProperties())
        if (previous == nullptr || ! previous->hasProperty (property.name)
            || jsonText (previous->getProperty (property.name)) != jsonText (property.value))
            changed.add (property);

    // With no changes but the file gone, the save goes on and writes the full set again.
    if (changed.isEmpty() && file.existsAsFile())
        return true;

    // The lock file lives beside the preferences, so the folder must exist first.
    const auto directory = file.getParentDirectory();

    if (! directory.createDirectory().wasOk())
        return false;

    ScopedFileLock lock (lockFileFor (directory, lockName), lockWaitMilliseconds);

    // lastSaved is untouched on each failure path, so the next save finds the same changes again.
    if (! lock.isHeld())
        return false;

    // Read again under the lock, since another instance may have written after our load. Keys the
    // whitelist refuses drop out here; a missing or unparsable file is replaced by the full
    // filtered set.
    const auto current = readFile (file);
    auto base = isPlainObject (current) ? settings (product, current) : filtered.clone();

    for (const auto& property : changed)
        base.getDynamicObject()->setProperty (property.name, property.value);

    if (! replaceFileAtomically (file, jsonText (base)))
        return false;

    lastSaved = filtered;
    return true;
}

} // namespace tovel::shell
