// Review comments as marker files: a CSV review table, or a Standard MIDI File whose marker
// events give a DAW project a marker track. Built in memory; the editor saves them.
#pragma once

#include <SessionTypes.h>

#include <cstdint>
#include <string>
#include <vector>

namespace marker_exporter {

using Bytes = std::vector<std::uint8_t>;

// Ascending by the comment time taken as u32; equal times keep the session's order.
std::vector<ReviewComment> sortedCommentsAsc (const std::vector<ReviewComment>& comments);

Bytes buildCsvMarkerTable (const std::vector<ReviewComment>& comments, double bpm, int beatsPerBar);
Bytes buildMidiMarkerFile (const std::vector<ReviewComment>& comments, double bpm, int beatsPerBar, int beatUnit,
                           const std::string& name);

std::string csvEscape (const std::string& field);
// Texts longer than 1024 bytes are cut at the last whole UTF-8 character within them.
void appendMetaText (Bytes& out, std::uint32_t delta, std::uint8_t type, const std::string& text);
void appendBe32 (Bytes& out, std::uint32_t value);

} // namespace marker_exporter
