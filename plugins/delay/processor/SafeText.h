// Saved states and preset files come from outside: check their text before the
// framework's XML parser sees it. That parser steps past the end of text that ends in
// a broken UTF-8 sequence, so such text is refused as corrupt.
#pragma once

#include <juce_core/juce_core.h>

#include <cstring>

namespace safe_text {

// The text runs to the first zero byte or to numBytes; true when it is valid UTF-8.
inline bool isValidUtf8 (const void* data, size_t numBytes)
{
    if (data == nullptr)
        return false;
    const auto* bytes = static_cast<const char*> (data);
    if (const void* zero = std::memchr (bytes, 0, numBytes))
        numBytes = (size_t) (static_cast<const char*> (zero) - bytes);
    if (numBytes > (size_t) std::numeric_limits<int>::max())
        return false;
    return juce::CharPointer_UTF8::isValidString (bytes, (int) numBytes);
}

// True when the text of a state block (offset 8, at most the length field's bytes)
// can go to the framework's reader; the reader checks the magic itself.
inline bool stateTextIsSafe (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 9)
        return false;
    const auto* bytes = static_cast<const juce::uint8*> (data);
    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length <= 0)
        return false;
    return isValidUtf8 (bytes + 8, (size_t) juce::jmin (length, sizeInBytes - 8));
}

} // namespace safe_text
