/*
 * Cuts an encoded video frame into datagrams that each repeat the frame's description, and puts
 * such datagrams back together. Fragments of a frame may arrive in any order or twice, but only
 * one frame is assembled at a time: a fragment of a newer frame discards an unfinished one. With
 * gateOnKeyframes set, completed frames are handed out only along an unbroken chain starting at a
 * keyframe, and needKeyframe tells the caller when a keyframe is needed to go on.
 */
#include "VideoFragments.h"

#include <algorithm>
#include <cstring>

namespace stream_protocol {

bool fragmentVideoFrame (std::uint8_t trackId, bool keyframe, std::uint16_t sequence, std::uint16_t width,
                         std::uint16_t height, std::uint32_t timestampMs, const std::uint8_t* data, std::size_t size,
                         std::vector<std::vector<std::uint8_t>>& out, std::uint8_t flags)
{
    out.clear();
    if (data == nullptr || size == 0 || size > kMaxVideoFrameSendBytes)
        return false;

    // Rounds up, so the last fragment carries the rest: if the data size were 1000, 2500 bytes
    // would make fragments of 1000, 1000 and 500.
    const std::size_t count = (size + kVideoFragmentDataSize - 1) / kVideoFragmentDataSize;
    const auto flagByte = std::uint8_t ((flags & ~kVideoFlagKeyframe) | (keyframe ? kVideoFlagKeyframe : 0));
    out.reserve (count);
    for (std::size_t i = 0; i < count; ++i)
    {
        const std::size_t offset = i * kVideoFragmentDataSize;
        const std::size_t len = std::min (kVideoFragmentDataSize, size - offset);
        std::vector<std::uint8_t> f (kVideoFragmentHeaderSize + len);
        std::uint8_t* p = f.data();
        std::memcpy (p, "KVXV", 4);
        p[4] = trackId;
        p[5] = flagByte;
        p[6] = std::uint8_t (i);
        p[7] = std::uint8_t (count);
        p[8] = std::uint8_t (sequence);
        p[9] = std::uint8_t (sequence >> 8);
        p[10] = std::uint8_t (width);
        p[11] = std::uint8_t (width >> 8);
        p[12] = std::uint8_t (height);
        p[13] = std::uint8_t (height >> 8);
        for (int k = 0; k < 4; ++k)
            p[14 + k] = std::uint8_t (timestampMs >> (8 * k));
        p[18] = std::uint8_t (size);
        p[19] = std::uint8_t (size >> 8);
        p[20] = std::uint8_t (size >> 16);
        p[21] = 0;
        p[22] = std::uint8_t (len);
        p[23] = std::uint8_t (len >> 8);
        std::memcpy (p + kVideoFragmentHeaderSize, data + offset, len);
        out.push_back (std::move (f));
    }
    return true;
}

bool readVideoFragmentHeader (const std::uint8_t* b, std::size_t length, VideoFragmentHeader& h)
{
    if (b == nullptr || length < kVideoFragmentHeaderSize || std::memcmp (b, "KVXV", 4) != 0)
        return false;
    h.trackId = b[4];
    h.flags = b[5];
    h.fragmentIndex = b[6];
    h.fragmentCount = b[7];
    h.frameSequence = std::uint16_t (b[8] | (b[9] << 8));
    h.width = std::uint16_t (b[10] | (b[11] << 8));
    h.height = std::uint16_t (b[12] | (b[13] << 8));
    h.timestampMs = std::uint32_t (b[14]) | (std::uint32_t (b[15]) << 8) | (std::uint32_t (b[16]) << 16)
                    | (std::uint32_t (b[17]) << 24);
    h.frameLength = std::uint32_t (b[18]) | (std::uint32_t (b[19]) << 8) | (std::uint32_t (b[20]) << 16);
    h.fragmentLength = std::uint16_t (b[22] | (b[23] << 8));

    // Refuses a datagram that was cut short; bytes past the announced fragment are tolerated. h is
    // already filled when this or a later check fails.
    if (length < kVideoFragmentHeaderSize + h.fragmentLength)
        return false;
    if (h.fragmentCount == 0 || h.fragmentIndex >= h.fragmentCount || h.fragmentCount > kMaxVideoFragments)
        return false;
    if (h.frameLength == 0 || h.frameLength > kMaxVideoFrameReceiveBytes)
        return false;
    // The fragment's bytes must lie inside the announced frame.
    return std::size_t (h.frameLength) >= std::size_t (h.fragmentLength) + std::size_t (h.fragmentIndex) * kVideoFragmentDataSize;
}

bool SimpleVideoReassembler::ingestEx (const std::uint8_t* bytes, std::size_t length, std::uint16_t& outSequence,
                                       std::uint16_t& outWidth, std::uint16_t& outHeight,
                                       std::vector<std::uint8_t>& outFrame, bool& needKeyframe)
{
    needKeyframe = false;
    VideoFragmentHeader h;
    if (! readVideoFragmentHeader (bytes, length, h))
        return false;

    const bool sameFrame = assembling && h.frameSequence == frameSequence;
    if (! sameFrame)
    {
        // The subtraction wraps at 16 bits: with frame 2 current, 65535 is 3 behind and stale,
        // while 3 gives 65535 and counts as newer. A frame 64 or more behind is also taken as new,
        // so a restarted sequence can get through.
        const auto behind = std::uint16_t (frameSequence - h.frameSequence);
        if (assembling && behind >= 1 && behind <= 63)
            return false; // stale

        const bool keyframe = (h.flags & kVideoFlagKeyframe) != 0;
        // fragmentCount is 0 once a frame completes, so a nonzero value here means an unfinished
        // frame is being abandoned. A keyframe may replace it without breaking the chain, since it
        // starts a new one.
        if (gateOnKeyframes && fragmentCount != 0 && ! keyframe)
        {
            chainBroken = true;
            needKeyframe = true;
        }
        assembling = true;
        frameSequence = h.frameSequence;
        frameLength = h.frameLength;
        fragmentCount = h.fragmentCount;
        frameWidth = h.width;
        frameHeight = h.height;
        frameTrack = h.trackId;
        frameFlags = h.flags;
        frameTimestampMs = h.timestampMs;
        receivedCount = 0;
        receivedMap.assign (h.fragmentCount, 0);
        frameBytes.assign (h.frameLength, 0);
    }

    // Also refuses every fragment of a frame that already completed.
    if (h.fragmentCount != fragmentCount || h.frameLength != frameLength)
        return false;

    // A repeated fragment is neither copied nor counted again. The copy stays inside frameBytes
    // because the header check placed the fragment within its frameLength, which was just found
    // equal to the buffer's.
    if (receivedMap[h.fragmentIndex] == 0)
    {
        std::memcpy (frameBytes.data() + std::size_t (h.fragmentIndex) * kVideoFragmentDataSize,
                     bytes + kVideoFragmentHeaderSize, h.fragmentLength);
        receivedMap[h.fragmentIndex] = 1;
        ++receivedCount;
    }
    if (receivedCount < fragmentCount)
        return false;

    // Marks the frame as done while assembling stays true. A valid header has a count of at least
    // 1, so late duplicates fail the comparison above.
    fragmentCount = 0;
    receivedMap.clear();
    if (gateOnKeyframes)
    {
        // A complete keyframe mends the chain; another frame must directly follow the last one
        // handed out.
        if ((frameFlags & kVideoFlagKeyframe) != 0)
        {
            chainValid = true;
            chainBroken = false;
        }
        else if (! chainValid || chainBroken || frameSequence != nextSequence)
        {
            chainBroken = true;
            needKeyframe = true;
            return false;
        }
    }
    nextSequence = std::uint16_t (frameSequence + 1);

    outSequence = frameSequence;
    outWidth = frameWidth;
    outHeight = frameHeight;
    outFrame = frameBytes;
    return true;
}

// With assembling false the stale test is skipped, so the next stream may begin at any sequence
// number. nextSequence can keep its old value: under gating a keyframe must complete first, and
// that sets it anew.
void SimpleVideoReassembler::resetAwaitKeyframe()
{
    assembling = false;
    frameSequence = 0;
    frameLength = 0;
    fragmentCount = 0;
    receivedCount = 0;
    chainValid = false;
    chainBroken = true;
    receivedMap.clear();
    frameBytes.clear();
}

} // namespace stream_protocol
