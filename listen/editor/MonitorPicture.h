// JPEG pictures from peers, decoded as untrusted input: the header is read first and a
// picture over 3840 x 2160 (or empty, or damaged) gives no image.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

namespace listen_editor {

constexpr int maxMonitorPictureWidth = 3840, maxMonitorPictureHeight = 2160;

juce::Image decodeMonitorPicture (const std::vector<std::uint8_t>& jpeg);

// "data:image/jpeg;base64," and the standard Base64 of the bytes, built in one buffer: a frame
// tick with two new pictures spent most of its time in the framework's stream-based encoder.
juce::String jpegDataUrl (const std::vector<std::uint8_t>& jpeg);

} // namespace listen_editor
