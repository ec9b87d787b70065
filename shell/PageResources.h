#pragma once

// Page files out of an editor's embedded zip archive, and the two small value
// helpers every command handler uses.

#include "ShellSettings.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <vector>

namespace tovel::shell {

struct Resource
{
    std::vector<std::byte> data;
    juce::String mimeType;
};

// MIME type for an archive entry name, by the text after its last "." (case matters).
juce::String mimeTypeFor (const juce::String& entryName, const ShellSettings& settings);

// The archive entry a request path names: "/" is the default page, otherwise the
// path loses its first character and everything from its first "?". No other decoding.
juce::String entryNameFor (const juce::String& path, const ShellSettings& settings);

// The resource provider: a fresh zip reader over the archive on every call, so it
// keeps no state and may be called from any thread.
std::optional<Resource> resource (const juce::String& path,
                                  const void* archive,
                                  std::size_t archiveSize,
                                  const ShellSettings& settings);

// The navigation rule of the editor's web view, by the product's page rule: the bridge root
// and the root followed directly by the default page's name, or anything under the root
// and "about:blank".
bool isAllowedPage (const juce::String& url, const juce::String& root, const ShellSettings& settings);

// true exactly for a finite int, int64 or double.
bool number (const juce::var& value);

// true exactly for an object with properties (not an array, not void).
bool object (const juce::var& value);

// {"error": message}
juce::var failure (const juce::String& message);

// Whether JSON text nests objects and arrays no deeper than the limit; checked before
// parsing text from outside, since the framework's parser recurses once per level.
bool jsonNestingWithin (const char* text, std::size_t size, int limit) noexcept;

} // namespace tovel::shell
