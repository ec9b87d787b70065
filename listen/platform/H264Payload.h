// The H.264 bytes of a video frame payload: a keyframe is u16 LE SPS length, SPS, u16 LE PPS
// length, PPS, then the sample; a delta frame is the sample alone. Samples are AVCC: every NAL
// unit preceded by its 4-byte big-endian length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace h264_payload {

inline constexpr size_t maxParameterSetBytes = 4096;
inline constexpr size_t maxSampleBytes = 524288;

// Encoder output (Annex-B, start codes) split into its parameter sets and the AVCC sample of the
// remaining NAL units (access unit delimiters dropped). Parameter sets keep the last one seen.
struct AnnexBSplit
{
    std::vector<uint8_t> sps, pps, sample;
};
void splitAnnexB (const uint8_t* data, size_t size, AnnexBSplit& out);

// False when a parameter set is empty or over 4096 bytes, or the sample is empty or over 512 KiB.
bool buildKeyframePayload (const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps, const uint8_t* sample,
                           size_t sampleSize, std::vector<uint8_t>& out);

// Where the parts of a keyframe payload lie; false for a malformed header.
struct KeyframeParts
{
    const uint8_t* sps = nullptr;
    size_t spsSize = 0;
    const uint8_t* pps = nullptr;
    size_t ppsSize = 0;
    const uint8_t* sample = nullptr;
    size_t sampleSize = 0;
};
bool readKeyframeParts (const uint8_t* payload, size_t size, KeyframeParts& out);

// True when the sample is a whole number of NAL units, each of 1 or more bytes.
bool isWellFormedAvcc (const uint8_t* sample, size_t size);

// The avcC record of one SPS and one PPS with 4-byte lengths; false when the SPS is too short.
bool buildAvcC (const uint8_t* sps, size_t spsSize, const uint8_t* pps, size_t ppsSize, std::vector<uint8_t>& out);

} // namespace h264_payload
