/*
 * Cuts made-up video frames into fragments and feeds them to a SimpleVideoReassembler, in and out
 * of order, to pin down both ends of the format. cut fills a frame from its sequence number and
 * fragments it; feed passes one fragment to ingestEx, and feedFrame passes a list and keeps the
 * last result. A reassembler remembers the frames it has seen, so the order of the feeds inside a
 * test is part of the test. The tests also read its fields, such as assembling and receivedCount,
 * to see state that a refused fragment doesn't report.
 */
#include "VideoFragments.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace stream_protocol;
using Bytes = std::vector<std::uint8_t>;
using Fragments = std::vector<Bytes>;

namespace {

// i * 31 alone repeats every 256 bytes; the i >> 8 term breaks that. Without it the piece at
// offset 2304 (9 * 256) would start like the piece at 0, and a mix-up could pass. With seed 1,
// byte 0 is 1 and byte 256 is 2.
Bytes frameOf (std::size_t size, std::uint8_t seed = 1)
{
    Bytes b (size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = std::uint8_t (seed + i * 31 + (i >> 8));
    return b;
}

// The low byte of seq is the seed, so a test can rebuild the expected frame with frameOf (size,
// seq). EXPECT is used because the ASSERT macros work only in functions that return void.
Fragments cut (std::uint16_t seq, bool key, std::size_t size, std::uint8_t track = kTrackDawWindow)
{
    const Bytes f = frameOf (size, std::uint8_t (seq));
    Fragments out;
    EXPECT_TRUE (fragmentVideoFrame (track, key, seq, 1280, 720, 123456, f.data(), f.size(), out, 0));
    return out;
}

struct Result
{
    bool delivered = false;
    bool needKeyframe = false;
    std::uint16_t seq = 0;
    Bytes frame;
};

Result feed (SimpleVideoReassembler& r, const Bytes& fragment)
{
    Result res;
    // ingestEx reports the size too, but feed drops it.
    std::uint16_t w = 0, h = 0;
    res.delivered = r.ingestEx (fragment.data(), fragment.size(), res.seq, w, h, res.frame, res.needKeyframe);
    return res;
}

// Feeds a whole frame in order; the result of the last fragment.
Result feedFrame (SimpleVideoReassembler& r, const Fragments& f)
{
    // An empty list leaves the defaults: nothing delivered, no keyframe asked for.
    Result last;
    for (const auto& x : f)
        last = feed (r, x);
    return last;
}

} // namespace

TEST (VideoFragments, CutsIntoPiecesOf1152WithTheHeaderRepeated)
{
    // 2305 is 2 * 1152 + 1, so the third piece carries a single byte.
    const Bytes frame = frameOf (2305);
    // The stale 3-byte entry shows that the list is replaced: appending would give 4 entries
    // below.
    Fragments out { Bytes (3) };
    ASSERT_TRUE (fragmentVideoFrame (kTrackCamera2, true, 0xabcd, 1920, 1080, 0xdeadbeef, frame.data(), frame.size(),
                                     out, kVideoFlagEncrypted | kVideoFlagKeyframe));
    ASSERT_EQ (out.size(), 3u);
    // Numbers are little-endian: 0xabcd is sent as cd ab, 1920 (0x0780) as 80 07, the frame length
    // 2305 (0x0901) as 01 09 00 from byte 18, and the piece length 1152 (0x0480) as 80 04 in the
    // last two bytes. Bytes 6 and 7 are index and count.
    EXPECT_EQ (Bytes (out[0].begin(), out[0].begin() + 24),
               (Bytes { 'K', 'V', 'X', 'V', 6, 0x03, 0, 3, 0xcd, 0xab, 0x80, 0x07, 0x38, 0x04, 0xef, 0xbe, 0xad, 0xde,
                        0x01, 0x09, 0x00, 0, 0x80, 0x04 }));
    const std::size_t dataLengths[] = { 1152, 1152, 1 };
    Bytes joined;
    for (std::size_t i = 0; i < 3; ++i)
    {
        VideoFragmentHeader h;
        ASSERT_TRUE (readVideoFragmentHeader (out[i].data(), out[i].size(), h));
        EXPECT_EQ (h.fragmentIndex, i);
        EXPECT_EQ (h.fragmentCount, 3);
        EXPECT_EQ (h.frameLength, 2305u);
        EXPECT_EQ (h.fragmentLength, dataLengths[i]);
        EXPECT_EQ (out[i].size(), 24 + dataLengths[i]);
        // The 24 header bytes are skipped, so the joined data equals the frame only if no byte is
        // lost, repeated or moved.
        joined.insert (joined.end(), out[i].begin() + 24, out[i].end());
    }
    EXPECT_EQ (joined, frame);

    // A delta frame clears the caller's keyframe bit.
    ASSERT_TRUE (fragmentVideoFrame (2, false, 1, 2, 2, 0, frame.data(), 10, out, kVideoFlagKeyframe | kVideoFlagEncrypted));
    EXPECT_EQ (out[0][5], kVideoFlagEncrypted);
}

TEST (VideoFragments, SizeLimits)
{
    const Bytes big = frameOf (kMaxVideoFrameSendBytes + 1);
    Fragments out;
    // 253440 is 220 * 1152, the most that fits in 220 pieces, so the last piece is full too. One
    // byte more would need piece 221.
    ASSERT_TRUE (fragmentVideoFrame (2, true, 0, 1, 1, 0, big.data(), 253440, out, 0));
    EXPECT_EQ (out.size(), 220u);
    EXPECT_EQ (out.back().size(), 24u + 1152u);

    EXPECT_FALSE (fragmentVideoFrame (2, true, 0, 1, 1, 0, big.data(), 253441, out, 0));
    // The list held 220 pieces from the call before; a refused call leaves none of them behind.
    EXPECT_TRUE (out.empty());
    EXPECT_FALSE (fragmentVideoFrame (2, true, 0, 1, 1, 0, big.data(), 0, out, 0));
    EXPECT_FALSE (fragmentVideoFrame (2, true, 0, 1, 1, 0, nullptr, 10, out, 0));
}

TEST (VideoReassembler, OutOfOrderRepeatedAndLateFragments)
{
    SimpleVideoReassembler r;
    const Fragments f = cut (7, true, 2305);
    EXPECT_FALSE (feed (r, f[2]).delivered);
    EXPECT_FALSE (feed (r, f[0]).delivered);
    EXPECT_FALSE (feed (r, f[0]).delivered); // a repeat changes nothing
    // Three fragments were fed but two different ones, so the count is of distinct pieces.
    EXPECT_EQ (r.receivedCount, 2);
    const Result done = feed (r, f[1]);
    ASSERT_TRUE (done.delivered);
    EXPECT_EQ (done.seq, 7);
    EXPECT_EQ (done.frame, frameOf (2305, 7));
    EXPECT_EQ (r.frameTrack, kTrackDawWindow);
    // cut passes no flags, so this bit comes from the key argument alone.
    EXPECT_EQ (r.frameFlags, kVideoFlagKeyframe);
    EXPECT_EQ (r.frameTimestampMs, 123456u);

    EXPECT_FALSE (feed (r, f[0]).delivered); // late, after completion
    EXPECT_FALSE (feed (r, f[1]).delivered);
}

// The stale frames are 10 bytes long and fit in one fragment. If one were accepted it would be
// delivered at once, so "not delivered" means refused.
TEST (VideoReassembler, StaleFramesAreRefusedWithinSixtyThreeBehind)
{
    SimpleVideoReassembler r;
    feedFrame (r, cut (100, true, 10));
    const Fragments current = cut (100 + 1, true, 3000);
    feed (r, current[0]);
    EXPECT_TRUE (r.assembling);

    EXPECT_FALSE (feed (r, cut (101 - 1, true, 10)[0]).delivered);
    EXPECT_FALSE (feed (r, cut (101 - 63, true, 10)[0]).delivered);
    EXPECT_EQ (r.frameSequence, 101); // still assembling 101
    // 64 behind starts a new frame and abandons 101.
    EXPECT_TRUE (feed (r, cut (101 - 64, true, 10)[0]).delivered);
    // 101 lost its first piece when 37 took over, so the second alone completes nothing.
    EXPECT_FALSE (feed (r, current[1]).delivered);
}

TEST (VideoReassembler, StaleTestWrapsAtSixteenBits)
{
    SimpleVideoReassembler r;
    // 3000 bytes make three pieces, so frame 2 stays unfinished and is the one that later
    // sequences are compared with.
    feed (r, cut (2, true, 3000)[0]);
    EXPECT_FALSE (feed (r, cut (0xfffe, true, 10)[0]).delivered); // 4 behind across the wrap
    EXPECT_TRUE (feed (r, cut (3, true, 10)[0]).delivered);
}

TEST (VideoReassembler, GateHoldsDeltasUntilAKeyframeCompletes)
{
    SimpleVideoReassembler r;
    r.gateOnKeyframes = true;

    Result res = feedFrame (r, cut (1, false, 50));
    EXPECT_FALSE (res.delivered);
    EXPECT_TRUE (res.needKeyframe);

    res = feedFrame (r, cut (2, true, 2000));
    EXPECT_TRUE (res.delivered);
    EXPECT_FALSE (res.needKeyframe);
    EXPECT_TRUE (feedFrame (r, cut (3, false, 50)).delivered);
    EXPECT_TRUE (feedFrame (r, cut (4, false, 50)).delivered);

    // 5 lost: 6 breaks the chain, and so does every delta until a keyframe.
    res = feedFrame (r, cut (6, false, 50));
    EXPECT_FALSE (res.delivered);
    EXPECT_TRUE (res.needKeyframe);
    EXPECT_FALSE (feedFrame (r, cut (7, false, 50)).delivered);
    // A keyframe doesn't depend on earlier frames, so 8 mends the chain and delta 9 can follow it.
    EXPECT_TRUE (feedFrame (r, cut (8, true, 50)).delivered);
    EXPECT_TRUE (feedFrame (r, cut (9, false, 50)).delivered);
}

TEST (VideoReassembler, GateFlagsAnAbandonedFrame)
{
    SimpleVideoReassembler r;
    r.gateOnKeyframes = true;
    feedFrame (r, cut (1, true, 50));
    const Fragments partial = cut (2, false, 3000);
    feed (r, partial[0]); // the rest of 2 is lost
    // Frame 3 is complete in this one fragment, yet it is held: its arrival gives up the
    // unfinished 2, on which the chain depended.
    const Result res = feed (r, cut (3, false, 50)[0]);
    EXPECT_TRUE (res.needKeyframe);
    EXPECT_FALSE (res.delivered);
    EXPECT_TRUE (r.chainBroken);
}

TEST (VideoReassembler, UngatedDeliversEveryCompleteFrame)
{
    SimpleVideoReassembler r;
    EXPECT_TRUE (feedFrame (r, cut (5, false, 50, kTrackListenerCamera)).delivered);
    // 6 to 8 are missing and no keyframe ever came; with the gate off neither matters.
    EXPECT_TRUE (feedFrame (r, cut (9, false, 50, kTrackListenerCamera)).delivered);
}

TEST (VideoReassembler, ResetWaitsForTheNextKeyframe)
{
    SimpleVideoReassembler r;
    r.gateOnKeyframes = true;
    feedFrame (r, cut (1, true, 50));
    feed (r, cut (2, false, 3000)[0]);
    r.resetAwaitKeyframe();
    EXPECT_FALSE (r.assembling);
    EXPECT_TRUE (r.frameBytes.empty());
    // Delta 2 follows keyframe 1 directly and would pass the gate, had the reset not broken the
    // chain.
    EXPECT_FALSE (feedFrame (r, cut (2, false, 50)).delivered);
    EXPECT_TRUE (feedFrame (r, cut (3, true, 50)).delivered);
}

TEST (VideoReassembler, RefusesMalformedFragments)
{
    // The middle piece of three: index 1, count 3 and a full 1152 bytes of data. Each case below
    // spoils one property of a copy.
    const Bytes good = cut (1, true, 2305)[1];
    auto with = [&] (std::size_t pos, std::uint8_t v) {
        Bytes b = good;
        b[pos] = v;
        return b;
    };
    auto withLength = [&] (std::uint32_t total) {
        Bytes b = good;
        b[18] = std::uint8_t (total);
        b[19] = std::uint8_t (total >> 8);
        b[20] = std::uint8_t (total >> 16);
        return b;
    };
    const Bytes cases[] = {
        Bytes (good.begin(), good.begin() + 23),
        Bytes (good.begin(), good.end() - 1), // data shorter than announced
        with (0, 'X'),
        with (6, 3), // index not below count
        with (7, 0), // count 0
        with (7, 221), // count over the limit
        withLength (0),
        withLength (262145),
        withLength (2303), // fragment 1 needs 1152 + 1152 bytes of frame
    };
    for (const auto& c : cases)
    {
        // A new reassembler for each case keeps one case from hiding another; assembling must stay
        // false, so a bad fragment may not even start a frame.
        SimpleVideoReassembler r;
        EXPECT_FALSE (feed (r, c).delivered);
        EXPECT_FALSE (r.assembling);
    }
    SimpleVideoReassembler r;
    // 2304 is the smallest total in which fragment 1 fits, one more than the refused 2303.
    Bytes mixed = withLength (2304);
    EXPECT_FALSE (feed (r, mixed).delivered);
    EXPECT_TRUE (r.assembling);
    // A fragment of the same frame announcing another length or count is refused.
    EXPECT_FALSE (feed (r, cut (1, true, 2305)[0]).delivered);
    EXPECT_EQ (r.receivedCount, 1);
}
