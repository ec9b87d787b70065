/*
 * Converts H.264 between the encoder's start-code form and length-prefixed samples, and packs and
 * unpacks keyframe payloads. On the sending path splitAnnexB separates the parameter sets from the
 * sample, and buildKeyframePayload joins them with length headers. readKeyframeParts takes such a
 * payload apart again, and its SPS and PPS are what buildAvcC needs for a decoder record. The
 * functions keep no state of their own, and the checking ones report bad input by returning false.
 */
#include "H264Payload.h"

namespace h264_payload {

namespace {
// Low byte first: 300 becomes 2C 01. The caller's 4096-byte limit keeps n within 16 bits.
void putU16le (std::vector<uint8_t>& v, size_t n)
{
    v.push_back ((uint8_t) (n & 0xFF));
    v.push_back ((uint8_t) (n >> 8));
}

void putU32be (std::vector<uint8_t>& v, size_t n)
{
    v.push_back ((uint8_t) (n >> 24));
    v.push_back ((uint8_t) (n >> 16));
    v.push_back ((uint8_t) (n >> 8));
    v.push_back ((uint8_t) n);
}

// Index of the byte after the next start code at or after `from`, or size when none.
size_t nextStart (const uint8_t* d, size_t size, size_t from, size_t& codeStart)
{
    for (size_t i = from; i + 3 <= size; ++i)
    {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1)
        {
            // A zero before the three-byte code belongs to it. For 00 00 00 01 at offset 0 the
            // match is at i = 1, codeStart is 0 and the unit begins at 4.
            codeStart = (i > 0 && d[i - 1] == 0) ? i - 1 : i;
            return i + 3;
        }
    }
    codeStart = size;
    return size;
}
} // namespace

void splitAnnexB (const uint8_t* data, size_t size, AnnexBSplit& out)
{
    // Only the sample is cleared; parameter sets from an earlier call stay for later keyframes
    // that bring none.
    out.sample.clear();
    size_t codeStart = 0;
    size_t begin = nextStart (data, size, 0, codeStart);
    while (begin < size)
    {
        size_t nextCode = size;
        const size_t after = nextStart (data, size, begin, nextCode);
        size_t end = nextCode;
        while (end > begin && data[end - 1] == 0) // trailing zero bytes belong to no NAL unit
            --end;
        if (end > begin)
        {
            // The low five bits of the first byte are the unit type: 0x67 gives 7 (SPS), 0x68
            // gives 8 (PPS), 0x65 gives 5, which goes into the sample.
            const uint8_t type = data[begin] & 0x1F;
            if (type == 7)
                out.sps.assign (data + begin, data + end);
            else if (type == 8)
                out.pps.assign (data + begin, data + end);
            else if (type != 9)
            {
                putU32be (out.sample, end - begin);
                out.sample.insert (out.sample.end(), data + begin, data + end);
            }
        }
        begin = after;
    }
}

bool buildKeyframePayload (const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps, const uint8_t* sample,
                           size_t sampleSize, std::vector<uint8_t>& out)
{
    if (sps.empty() || pps.empty() || sps.size() > maxParameterSetBytes || pps.size() > maxParameterSetBytes
        || sample == nullptr || sampleSize == 0 || sampleSize > maxSampleBytes)
        return false;
    // Cleared only after the checks, so a refusal leaves out as it was. The inputs must not lie
    // inside out.
    out.clear();
    out.reserve (4 + sps.size() + pps.size() + sampleSize);
    putU16le (out, sps.size());
    out.insert (out.end(), sps.begin(), sps.end());
    putU16le (out, pps.size());
    out.insert (out.end(), pps.begin(), pps.end());
    out.insert (out.end(), sample, sample + sampleSize);
    return true;
}

bool readKeyframeParts (const uint8_t* payload, size_t size, KeyframeParts& out)
{
    if (payload == nullptr || size < 4)
        return false;
    const size_t s = payload[0] | ((size_t) payload[1] << 8);
    // Guarantees that the PPS length at s + 2 and s + 3 can be read.
    if (s == 0 || s + 4 > size)
        return false;
    const size_t p = payload[s + 2] | ((size_t) payload[s + 3] << 8);
    // At least one sample byte must follow: with s = 10 and p = 4 the sample starts at 18 and size
    // must be 19 or more.
    if (p == 0 || size <= s + p + 4)
        return false;
    // The parts point into the payload, which must outlive them.
    out.sps = payload + 2;
    out.spsSize = s;
    out.pps = payload + s + 4;
    out.ppsSize = p;
    out.sample = payload + s + p + 4;
    out.sampleSize = size - (s + p + 4);
    return true;
}

bool isWellFormedAvcc (const uint8_t* sample, size_t size)
{
    if (sample == nullptr || size < 5)
        return false;
    size_t at = 0;
    while (at < size)
    {
        if (size - at < 4)
            return false;
        const size_t n = ((size_t) sample[at] << 24) | ((size_t) sample[at + 1] << 16) | ((size_t) sample[at + 2] << 8)
                         | sample[at + 3];
        at += 4;
        // Compared with the bytes left rather than by adding to at, so a huge length cannot
        // overflow.
        if (n == 0 || n > size - at)
            return false;
        at += n;
    }
    return true;
}

bool buildAvcC (const uint8_t* sps, size_t spsSize, const uint8_t* pps, size_t ppsSize, std::vector<uint8_t>& out)
{
    // Four bytes are needed because bytes 1 to 3 of the SPS are copied below.
    if (sps == nullptr || pps == nullptr || spsSize < 4 || ppsSize < 1 || spsSize > 0xFFFF || ppsSize > 0xFFFF
        || (sps[0] & 0x1F) != 7)
        return false;
    out.clear();
    out.push_back (1); // configuration version
    out.push_back (sps[1]); // profile
    out.push_back (sps[2]); // compatibility
    out.push_back (sps[3]); // level
    out.push_back (0xFF); // 4-byte lengths
    out.push_back (0xE1); // one SPS
    // Lengths are big-endian here, unlike those of the keyframe payload.
    out.push_back ((uint8_t) (spsSize >> 8));
    out.push_back ((uint8_t) spsSize);
    out.insert (out.end(), sps, sps + spsSize);
    out.push_back (1); // one PPS
    out.push_back ((uint8_t) (ppsSize >> 8));
    out.push_back ((uint8_t) ppsSize);
    out.insert (out.end(), pps, pps + ppsSize);
    return true;
}

} // namespace h264_payload
