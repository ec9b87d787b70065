// Every reader is fed a large, fixed number of random and mutated inputs (run
// under the address and undefined-behaviour sanitizers). They must answer false
// or a sane result, never crash, read out of bounds or overflow.
#include "E2ee.h"
#include "FecPacket.h"
#include "StreamProtocol.h"
#include "UdpEnvelope.h"
#include "VideoFragments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace stream_protocol;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Fixed, so that each run does the same work. The acceptance floor in DecodePacket and the shorter
// video loop in Decryption are fractions of it.
constexpr int kIterations = 100000;

// Makes the fuzz inputs from one seeded engine. Each draw depends on all the draws before it, so
// adding or removing one changes every later input. The distribution's algorithm is left to the
// standard library, so a failing iteration replays only with the same library.
class Mutator
{
public:
    explicit Mutator (std::uint32_t seed) : rng (seed) {}

    // Uniform over 0 to n - 1. n must be at least 1, as 0 - 1 wraps to the largest 32-bit value;
    // callers check for empty vectors first.
    std::uint32_t below (std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t> (0, n - 1) (rng); }

    Bytes randomBytes (std::size_t maxLength)
    {
        // The + 1 makes maxLength itself possible, and length 0 can come up as well.
        Bytes b (below (std::uint32_t (maxLength + 1)));
        for (auto& x : b)
            x = std::uint8_t (below (256));
        return b;
    }

    // A few edits of one kind or another: flipped bits, set bytes, extreme
    // values, truncation, extension.
    Bytes mutate (Bytes b)
    {
        // One to four edits, applied one after the other. An earlier one may have emptied or
        // shortened b, which is why each case looks at the size again.
        const int edits = 1 + int (below (4));
        for (int e = 0; e < edits; ++e)
        {
            switch (below (7))
            {
                case 0:
                    if (! b.empty())
                        b[below (std::uint32_t (b.size()))] ^= std::uint8_t (1u << below (8));
                    break;
                case 1:
                    if (! b.empty())
                        b[below (std::uint32_t (b.size()))] = std::uint8_t (below (256));
                    break;
                // The two values are -1 and -128 as signed bytes, and large counts or lengths when
                // they land in a size field.
                case 2:
                    if (! b.empty())
                        b[below (std::uint32_t (b.size()))] = below (2) ? 0xff : 0x80;
                    break;
                case 3:
                    // Any length from 0 to the present one, so an empty input stays empty and a
                    // full-length draw changes nothing.
                    b.resize (below (std::uint32_t (b.size() + 1)));
                    break;
                case 4:
                    for (std::uint32_t n = below (64); n > 0; --n)
                        b.push_back (std::uint8_t (below (256)));
                    break;
                case 5: // header fields that steer the readers
                    // Hits bytes 4 to 23 and leaves 0 to 3 as they are, so that more inputs get
                    // past a check of the leading bytes. More than 24 bytes are required, which
                    // keeps the index in range.
                    if (b.size() > 24)
                        b[4 + below (20)] = std::uint8_t (below (256));
                    break;
                default:
                    if (b.size() > 8)
                    {
                        // Continuation bits on a run of bytes.
                        const std::uint32_t at = below (std::uint32_t (b.size()));
                        // Sets the top bit on up to six bytes and stops at the end of the input:
                        // 0x05 becomes 0x85, with the low seven bits kept.
                        for (std::uint32_t i = at; i < b.size() && i < at + 6; ++i)
                            b[i] |= 0x80;
                    }
                    break;
            }
        }
        return b;
    }

    // v must not be empty. The result refers into v and is valid only as long as v is unchanged.
    template <typename T>
    const T& pick (const std::vector<T>& v)
    {
        return v[below (std::uint32_t (v.size()))];
    }

    // Exact-length copy so that the sanitizer sees any read past the end.
    Bytes next (const std::vector<Bytes>& corpus, std::size_t randomMax)
    {
        // One input in eight is pure noise; the others start from a real packet, since noise
        // seldom gets past the first checks. mutate takes its argument by value, so the corpus
        // itself is never changed.
        return below (8) == 0 ? randomBytes (randomMax) : mutate (pick (corpus));
    }

private:
    std::mt19937 rng;
};

// 3 codecs, 2 channel counts, 4 lengths and 2 flag values give 48 packets, the same ones on each
// run.
std::vector<Bytes> audioCorpus()
{
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::vector<Bytes> corpus;
    for (std::uint8_t codec : { 0, 1, 2 })
        for (std::uint8_t channels : { 1, 2 })
            for (std::uint16_t frames : { 0, 1, 7, 160 })
                for (std::uint8_t flags : { 0, 0x08 })
                {
                    PacketHeader h;
                    h.codec = codec;
                    h.channels = channels;
                    h.numFrames = frames;
                    h.sampleRate = 48000;
                    h.flags = flags;
                    std::vector<float> s (std::size_t (frames) * channels);
                    // A random walk with steps of at most 0.05, held within -1 to 1, so
                    // neighbouring samples are close together as in real audio.
                    float v = 0.0f;
                    for (auto& x : s)
                        x = v = std::clamp (v + 0.05f * u (rng), -1.0f, 1.0f);
                    // A new state for each packet, so no packet depends on the one encoded before
                    // it.
                    AdpcmStereoState st;
                    Bytes out;
                    encodePacket (h, s.data(), st, out);
                    corpus.push_back (out);
                }
    return corpus;
}

} // namespace

TEST (ReaderFuzz, DecodePacket)
{
    const auto corpus = audioCorpus();
    Mutator m (101);
    int accepted = 0;
    for (int i = 0; i < kIterations; ++i)
    {
        const Bytes in = m.next (corpus, 200);
        PacketHeader h;
        std::vector<float> out;
        const bool headerOk = readHeader (in.data(), in.size(), h);
        const bool ok = decodePacket (in.data(), in.size(), h, out);
        // Reads as "ok implies headerOk": a packet must not decode when its header can't be read
        // on its own.
        ASSERT_TRUE (! ok || headerOk);
        if (! ok)
            continue;
        ++accepted;
        // The output is stereo whatever the header's channel count: 160 mono frames give 320
        // samples.
        ASSERT_EQ (out.size(), 2u * h.numFrames);
        for (float v : out)
            ASSERT_TRUE (std::isfinite (v) && std::abs (v) <= 1.0f);
    }
    // At least 5000 of the 100000 inputs must decode, or the checks above would rarely run.
    EXPECT_GT (accepted, kIterations / 20); // the mutations still reach the decoders
}

TEST (ReaderFuzz, KvxuEnvelope)
{
    std::vector<Bytes> corpus;
    Bytes b;
    // Both writers and the reader get the same 77, so an envelope whose bytes are unchanged is
    // accepted.
    writeUdpHello (1, 77, 5, b);
    corpus.push_back (b);
    const Bytes payload (100, 0x42);
    wrapKvxuEnvelope (kKvxuTypeMedia, 4, 77, payload.data(), payload.size(), b);
    corpus.push_back (b);
    Mutator m (102);
    for (int i = 0; i < kIterations; ++i)
    {
        const Bytes in = m.next (corpus, 40);
        KvxuEnvelope env;
        if (readKvxuEnvelope (in.data(), in.size(), 77, env))
        {
            // 16 bytes come before the payload: the 100-byte media payload makes an input of 116.
            // The length must account for the whole input, with nothing left over.
            ASSERT_EQ (env.payloadLength + 16, in.size());
            // The payload is not copied but points into the input, so it is valid only while `in`
            // lives.
            ASSERT_EQ (env.payload, in.data() + 16);
        }
    }
}

TEST (ReaderFuzz, FecPacket)
{
    std::vector<Bytes> corpus;
    // Four members of unequal length, so the group's maxLength can't match them all.
    std::array<Bytes, 4> members { Bytes (40, 1), Bytes (90, 2), Bytes (24, 3), Bytes (60, 4) };
    Bytes b;
    ASSERT_TRUE (writeFecPacket (5, 1, members, b));
    corpus.push_back (b);
    Mutator m (103);
    for (int i = 0; i < kIterations; ++i)
    {
        const Bytes in = m.next (corpus, 120);
        FecPacketFields f;
        if (! readFecPacket (in.data(), in.size(), f))
            continue;
        ASSERT_EQ (f.groupSize, 4);
        ASSERT_GT (f.maxLength, 0);
        // Touch the whole parity the reader vouched for.
        unsigned sum = 0;
        // The reads are the test: if maxLength reached past the input, the sanitizer would stop
        // here.
        for (std::size_t k = 0; k < f.maxLength; ++k)
            sum += f.parity[k];
        (void) sum;
    }
}

TEST (ReaderFuzz, VideoReassembler)
{
    std::vector<Bytes> corpus;
    // Frame 0 is a keyframe of 3000 bytes, the other three are delta frames of 500. All their
    // fragments go into one pool and are later drawn in random order.
    for (std::uint16_t seq = 0; seq < 4; ++seq)
    {
        const Bytes frame (seq == 0 ? 3000 : 500, std::uint8_t (seq));
        std::vector<Bytes> frags;
        ASSERT_TRUE (fragmentVideoFrame (2, seq == 0, seq, 640, 360, 1000 + seq, frame.data(), frame.size(), frags, 0));
        corpus.insert (corpus.end(), frags.begin(), frags.end());
    }
    Mutator m (104);
    // Both live through the whole loop, so damage from one input can meet state left by earlier
    // ones. They see the same inputs and differ only in waiting for a keyframe.
    SimpleVideoReassembler gated, open;
    gated.gateOnKeyframes = true;
    int delivered = 0;
    for (int i = 0; i < kIterations; ++i)
    {
        // Valid fragments in between keep both reassemblers busy with real frames.
        const Bytes in = m.below (3) == 0 ? m.pick (corpus) : m.next (corpus, 60);
        for (auto* r : { &gated, &open })
        {
            std::uint16_t seq = 0, w = 0, h = 0;
            Bytes frame;
            bool needKey = false;
            if (r->ingestEx (in.data(), in.size(), seq, w, h, frame, needKey))
            {
                ++delivered;
                ASSERT_EQ (frame.size(), r->frameLength);
                ASSERT_LE (frame.size(), kMaxVideoFrameReceiveBytes);
            }
            // Checked whether or not the input was accepted, because a refused fragment must not
            // make the map grow past its limit either.
            ASSERT_LE (r->receivedMap.size(), kMaxVideoFragments);
        }
        // Runs after every 5000th input, 20 times in all, so the wait for a keyframe is entered
        // again and again with old state around.
        if (i % 5000 == 4999)
            gated.resetAwaitKeyframe();
    }
    // Counts both reassemblers. Zero would mean that no frame was ever completed and the size
    // checks never ran.
    EXPECT_GT (delivered, 0);
}

TEST (ReaderFuzz, Decryption)
{
    const e2ee::MediaKey key = e2ee::deriveMediaKey ("room", "secret");
    auto corpus = audioCorpus();
    for (auto& p : corpus)
        e2ee::encryptAudioPacketInPlace (key, p.data(), p.size());
    Mutator m (105);
    for (int i = 0; i < kIterations; ++i)
    {
        // Decryption writes into this copy; the corpus stays encrypted for later rounds.
        Bytes in = m.next (corpus, 100);
        const std::size_t size = in.size();
        if (e2ee::decryptAudioPacketInPlace (key, in.data(), in.size()))
        {
            ASSERT_EQ (in.size(), size);
            // Success must also clear the encrypted flag, in byte 22. Inputs shorter than the
            // 24-byte header are left out, since byte 22 may not exist there.
            ASSERT_EQ (size >= 24 ? in[22] & kFlagEncrypted : 0, 0);
        }
    }

    const std::string comment = e2ee::encryptCommentText (key, "fuzzing the comment reader");
    const std::vector<Bytes> comments { Bytes (comment.begin(), comment.end()) };
    for (int i = 0; i < kIterations; ++i)
    {
        Bytes in = m.next (comments, 60);
        // Half the inputs get "e2ee1:" put in front, so that noise and text with a damaged start
        // also begin with those six characters.
        if (m.below (2))
            in.insert (in.begin(), { 'e', '2', 'e', 'e', '1', ':' });
        std::string out;
        // Neither the result nor the text is checked; this loop looks for crashes and bad reads
        // only.
        e2ee::decryptCommentText (&key, std::string (in.begin(), in.end()), out);
    }

    const Bytes frame (700, 0x33);
    Bytes enc;
    ASSERT_TRUE (e2ee::encryptVideoPayload (key, 2, true, 1, 640, 5, frame.data(), frame.size(), enc));
    const std::vector<Bytes> videos { enc };
    for (int i = 0; i < kIterations / 4; ++i)
    {
        const Bytes in = m.next (videos, 40);
        Bytes out;
        // The encrypted form is 4 bytes longer than the frame, 704 for 700. The arguments match
        // those of the encryption above, so only the changed bytes can cause a refusal, and a
        // refusal must hand out no data.
        if (e2ee::decryptVideoPayload (key, 2, true, 1, 640, 5, in.data(), in.size(), out))
            ASSERT_EQ (out.size() + 4, in.size());
        else
            ASSERT_TRUE (out.empty());
    }
}
