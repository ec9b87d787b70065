// Reader of the tempo-link file ("QBM1") that Tovel BPM writes beside the host, and
// evaluation of its tempo map at a time. No shared state: the caller keeps the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tovel {

struct BpmLinkEntry
{
    double time = 0; // seconds, same clock as the header's origin
    int32_t bar = 1;
    int32_t beat = 1; // from 1
    float bpm = 120; // used only above 1
    uint8_t flag = 0;
    uint8_t padding[3] {};
};
static_assert (sizeof (BpmLinkEntry) == 24);

// Header fields in the file's order and widths, then room for every entry: a plain
// block that the audio thread can copy without allocating.
struct BpmLinkPayload
{
    static constexpr uint32_t maxEntries = 8192;
    static constexpr size_t headerBytes = 152;

    char magic[4] { 'Q', 'B', 'M', '1' };
    uint32_t version = 1;
    uint64_t sequence = 0;
    uint64_t reserved0 = 0;
    double bpm = 120;
    uint32_t beatsPerBar = 4;
    uint32_t beatUnit = 4;
    double origin = 0;
    uint32_t reserved1 = 0;
    uint32_t count = 0;
    char label[96] {};
    BpmLinkEntry entries[maxEntries];
};
static_assert (offsetof (BpmLinkPayload, label) == 56);
static_assert (offsetof (BpmLinkPayload, entries) == BpmLinkPayload::headerBytes);

struct BpmLinkPosition
{
    bool linked = false;
    int32_t bar = 1;
    int32_t beat = 1;
    double phase = 0;
    double bpm = 120;
    int32_t beatsPerBar = 4;
    int32_t beatUnit = 4;
};

namespace bpm_link {

// TOVEL_BPM_LINK_PATH names the file when set; otherwise it lives in the XDG cache folder.
std::string directoryPath();
std::string filePath();

// Fills payload and lastSequence from the file on success; on any failure leaves both alone.
bool readLatest (BpmLinkPayload& payload, uint64_t& lastSequence);
// Same, from a given path (the poll and tests use filePath()).
bool readLatestFrom (const std::string& path, BpmLinkPayload& payload, uint64_t& lastSequence);

BpmLinkPosition evaluateAtTime (const BpmLinkPayload& payload, double seconds);

// The payload's label as text: up to its first zero byte, or all 96 bytes.
std::string labelText (const BpmLinkPayload& payload);

} // namespace bpm_link
} // namespace tovel
