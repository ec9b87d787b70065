/*
 * Turns programme packets that arrive in any order into one run of stereo floats. A packet with
 * the expected number is decoded at once, while one ahead of it waits in a sorted queue until the
 * hole before it is filled. Audio and parity packets both lead to the same drain loop, which plays
 * what has become contiguous and bridges a hole once the newest waiting packet is far enough
 * ahead. Packets are kept as received, because parity covers those bytes, and are deciphered only
 * in a copy just before decoding. The last frame played is carried along so that bridges and
 * restarts can begin from it.
 */
#include "ReceiveSequencer.h"

#include "FecPacket.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace stream_protocol {

namespace {

// The signed view of the difference survives the wrap of the counter: 2 against 0xFFFFFFFE gives
// 4, so 2 counts as four ahead.
inline std::int32_t seqDiff (std::uint32_t a, std::uint32_t b) noexcept { return static_cast<std::int32_t> (a - b); }

inline std::uint32_t get32 (const std::uint8_t* p) noexcept
{
    return std::uint32_t (p[0]) | (std::uint32_t (p[1]) << 8) | (std::uint32_t (p[2]) << 16) | (std::uint32_t (p[3]) << 24);
}

// 0 at j = 0, 1 at j = n + 1.
inline float raisedCosine (std::size_t j, std::size_t n) noexcept
{
    // With n = 3, j = 1, 2, 3 give about 0.15, 0.5 and 0.85. The end values are left to the real
    // frames on either side.
    return float (0.5 - 0.5 * std::cos (std::numbers::pi * double (j) / double (n + 1)));
}

} // namespace

void LosslessStreamSequencer::reset()
{
    started = false;
    expectedSequence = 0;
    streamCodec = 255;
    streamSampleRate = 0;
    hasLastFrame = false;
    lastLeft = 0.0f;
    lastRight = 0.0f;
    decryptFailures = 0;
    rebuiltPackets = 0;
    givenUpPackets = 0;
    lateOrRepeated = 0;
    pending.clear();
    history.clear();
    fecStore.clear();
    heartbeatSkips.clear();
}

void LosslessStreamSequencer::ingestAudioPacket (const std::uint8_t* bytes, std::size_t length,
                                                 std::vector<float>& out, PacketHeader& outHeader, bool& produced)
{
    out.clear();
    produced = false;

    PacketHeader h;
    if (! readHeader (bytes, length, h) || h.kind != kKindProgramme || (h.channels != 1 && h.channels != 2))
        return;
    // Opus bypasses the sequencer; there are no codecs above it.
    if (h.codec > kCodecPcm24)
        return;
    // Filled even when the packet turns out to be a heartbeat, late or merely queued, so only
    // produced tells whether audio came out.
    outHeader = h;

    if (h.numFrames == 0)
    {
        recordHeartbeat (h);
        return;
    }

    bool smooth = false;
    bool restart = ! started;
    if (started)
    {
        // Numbers consumed by old-style heartbeats are not gaps.
        while (h.seq != expectedSequence && std::uint32_t (h.seq - expectedSequence) <= 256)
        {
            // If 10 is expected and both 10 and 11 were noted, packet 12 moves the expectation to
            // 12 and counts as in order. A packet that is behind never gets here, since its
            // unsigned difference wraps to a huge value.
            const auto it = std::find (heartbeatSkips.begin(), heartbeatSkips.end(), expectedSequence);
            if (it == heartbeatSkips.end())
                break;
            heartbeatSkips.erase (it);
            ++expectedSequence;
        }

        const std::int32_t d = seqDiff (h.seq, expectedSequence);
        // Inside the window a packet is late, due or early; outside it, or with another codec or
        // rate, it starts a new stream. With 1000 expected, 872 is late but 871 restarts, and 1256
        // waits but 1257 restarts.
        if (h.codec == streamCodec && h.sampleRate == streamSampleRate && d >= -kWindowBehind && d <= kWindowAhead)
        {
            if (d < 0)
            {
                ++lateOrRepeated;
                return;
            }
            // Only early packets are queued. A difference of 0 falls through and is decoded below
            // without passing the queue.
            if (d > 0)
            {
                insertPending (h.seq, h, bytes, length);
                tryRecoverAndDrain (out, outHeader, produced);
                return;
            }
        }
        else
        {
            restart = true;
        }
    }

    if (restart)
    {
        // The new stream fades in from the last frame of the old one.
        smooth = hasLastFrame;
        // Leftovers must go before the new numbering starts: an old packet or parity group with a
        // matching number would otherwise be mixed into the new stream.
        pending.clear();
        history.clear();
        fecStore.clear();
        heartbeatSkips.clear();
        streamCodec = h.codec;
        streamSampleRate = h.sampleRate;
        started = true;
        expectedSequence = h.seq;
    }

    // On failure expectedSequence stays where it is and nothing enters the history, so another
    // copy or a parity rebuild can still fill this place before the drain gives it up.
    PacketHeader decodedHeader;
    if (! decodeMaybeEncrypted (bytes, length, decodedHeader, decodeScratch) || decodeScratch.size() < 2)
        return; // skipped as if lost

    appendDecodedWithSmoothStart (decodeScratch, smooth, out);
    recordHistory (h.seq, bytes, length);
    expectedSequence = h.seq + 1;
    produced = true;
    // This packet may have closed the hole in front of queued ones, or supplied the third member
    // that a parity group needed.
    tryRecoverAndDrain (out, outHeader, produced);
}

void LosslessStreamSequencer::ingestFecPacket (const std::uint8_t* bytes, std::size_t length,
                                               std::vector<float>& out, PacketHeader& outHeader, bool& produced)
{
    out.clear();
    produced = false;

    FecPacketFields f;
    if (! started || ! readFecPacket (bytes, length, f) || f.codec != streamCodec)
        return;
    // maxLength is the longest member: a length beyond it cannot come from a
    // real group, and the rebuild must never read past the parity.
    for (const auto len : f.lengths)
        if (len > f.maxLength)
            return;

    // Groups are keyed by their first number, so a repeated parity packet overwrites its entry
    // instead of pushing another group out.
    auto it = std::find_if (fecStore.begin(), fecStore.end(),
                            [&] (const StoredFec& g) { return g.firstSequence == f.firstSequence; });
    if (it == fecStore.end())
    {
        fecStore.emplace_back();
        it = std::prev (fecStore.end());
    }
    it->codec = f.codec;
    it->groupSize = f.groupSize;
    it->maxLength = f.maxLength;
    it->firstSequence = f.firstSequence;
    it->lengths = f.lengths;
    it->parity.assign (f.parity, f.parity + f.maxLength);
    while (fecStore.size() > kMaxFecGroups)
        fecStore.pop_front();

    tryRecoverAndDrain (out, outHeader, produced);
}

// Notes a number that will never carry audio, for ingestAudioPacket to step over. Flagged
// heartbeats used no number. The unsigned test drops those behind as well as those too far ahead:
// 499 against 500 gives 4294967295.
void LosslessStreamSequencer::recordHeartbeat (const PacketHeader& h)
{
    if (h.kind != kKindProgramme || h.numFrames != 0 || (h.flags & kFlagSeqNotConsumed) != 0 || ! started)
        return;
    if (std::uint32_t (h.seq - expectedSequence) > 256)
        return;
    if (std::find (heartbeatSkips.begin(), heartbeatSkips.end(), h.seq) != heartbeatSkips.end())
        return;
    heartbeatSkips.push_back (h.seq);
    while (heartbeatSkips.size() > kMaxHeartbeatSkips)
        heartbeatSkips.pop_front();
}

// A missing key and a failed decryption both count in decryptFailures; a packet that merely fails
// to decode does not.
bool LosslessStreamSequencer::decodeMaybeEncrypted (const std::uint8_t* bytes, std::size_t length,
                                                    PacketHeader& header, std::vector<float>& out)
{
    out.clear();
    if (bytes == nullptr || length < kHeaderSize)
        return false;
    if ((bytes[22] & kFlagEncrypted) == 0)
        return decodePacket (bytes, length, header, out);

    if (! hasKey)
    {
        ++decryptFailures;
        return false;
    }
    // Received bytes stay as they are: history and parity need them enciphered.
    scratch.assign (bytes, bytes + length);
    if (! e2ee::decryptAudioPacketInPlace (mediaKey, scratch.data(), scratch.size()))
    {
        ++decryptFailures;
        return false;
    }
    return decodePacket (scratch.data(), scratch.size(), header, out);
}

// Keeps the queue ascending by wrapped distance, which the drain relies on when it takes the front
// as next and the back as newest. With 11 and 14 waiting, 12 goes in before 14. The first copy of
// a number wins.
void LosslessStreamSequencer::insertPending (std::uint32_t sequence, const PacketHeader& header,
                                             const std::uint8_t* bytes, std::size_t length)
{
    auto pos = pending.begin();
    for (; pos != pending.end(); ++pos)
    {
        if (pos->sequence == sequence)
            return; // already waiting
        if (seqDiff (pos->sequence, sequence) >= 0)
            break;
    }
    PendingPacket p;
    p.sequence = sequence;
    p.header = header;
    p.bytes.assign (bytes, bytes + length);
    pending.insert (pos, std::move (p));
    while (pending.size() > kMaxPending)
        pending.pop_front();
}

// Holds delivered packets a while longer, because parity that arrives after them still needs their
// bytes to rebuild a neighbour.
void LosslessStreamSequencer::recordHistory (std::uint32_t sequence, const std::uint8_t* bytes, std::size_t length)
{
    for (const auto& h : history)
        if (h.sequence == sequence)
            return;
    // The oldest entry's buffer is reused: no allocation per packet once full.
    HistoryPacket entry;
    if (history.size() >= kMaxHistory)
    {
        entry = std::move (history.front());
        history.pop_front();
    }
    entry.sequence = sequence;
    entry.bytes.assign (bytes, bytes + length);
    history.push_back (std::move (entry));
}

// The pointer leads into a queue entry, so it must be used before history or pending changes.
const std::vector<std::uint8_t>* LosslessStreamSequencer::findMember (std::uint32_t sequence) const
{
    for (const auto& h : history)
        if (h.sequence == sequence)
            return &h.bytes;
    for (const auto& p : pending)
        if (p.sequence == sequence)
            return &p.bytes;
    return nullptr;
}

// A group is four consecutive numbers whose parity is the XOR of all four. XORing the three known
// members back out leaves the fourth. True means that a rebuilt packet was queued.
bool LosslessStreamSequencer::tryRecoverGroup (const StoredFec& g)
{
    std::array<const std::vector<std::uint8_t>*, 4> members {};
    int missing = -1;
    for (int k = 0; k < 4; ++k)
    {
        members[std::size_t (k)] = findMember (g.firstSequence + std::uint32_t (k));
        if (members[std::size_t (k)] == nullptr)
        {
            if (missing >= 0)
                return false; // two or more lost: parity cannot help
            missing = k;
        }
    }
    if (missing < 0)
        return false;

    const std::uint32_t target = g.firstSequence + std::uint32_t (missing);
    // The turn of this number has passed, so a rebuilt packet could no longer be played.
    if (seqDiff (target, expectedSequence) < 0)
        return false;

    const std::size_t L = g.lengths[std::size_t (missing)];
    if (L < kHeaderSize || L > g.parity.size())
        return false;

    rebuildScratch.assign (g.parity.begin(), g.parity.begin() + std::ptrdiff_t (L));
    for (int k = 0; k < 4; ++k)
    {
        if (k == missing)
            continue;
        const auto& m = *members[std::size_t (k)];
        // Shorter members count as padded with zeros, and longer ones matter only up to the
        // missing packet's length. If that is 290, a member of 300 bytes contributes 290 and one
        // of 280 contributes 280.
        const std::size_t n = std::min (m.size(), L);
        for (std::size_t i = 0; i < n; ++i)
            rebuildScratch[i] ^= m[i];
    }

    PacketHeader h;
    // Parity and members that do not belong together XOR to noise, so kind, number, codec and rate
    // must all fit before the result may pass as a packet.
    if (! readHeader (rebuildScratch.data(), rebuildScratch.size(), h) || h.kind != kKindProgramme)
        return false;
    if (get32 (rebuildScratch.data() + 12) != target || h.codec != streamCodec || h.sampleRate != streamSampleRate)
        return false;
    insertPending (target, h, rebuildScratch.data(), rebuildScratch.size());
    ++rebuiltPackets;
    return true;
}

void LosslessStreamSequencer::tryRecoverWithFec()
{
    bool recovered = true;
    while (recovered)
    {
        recovered = false;
        // The call stands left of the || so that it runs for every group even after a success.
        // Passes repeat because a rebuilt packet is now found in the queue and may serve another
        // group.
        for (const auto& g : fecStore)
            recovered = tryRecoverGroup (g) || recovered;
    }
}

void LosslessStreamSequencer::rememberLastFrame (const std::vector<float>& out)
{
    if (out.size() < 2)
        return;
    hasLastFrame = true;
    lastLeft = out[out.size() - 2];
    lastRight = out[out.size() - 1];
}

void LosslessStreamSequencer::appendDecodedWithSmoothStart (const std::vector<float>& decoded, bool smooth,
                                                            std::vector<float>& out)
{
    const std::size_t frames = decoded.size() / 2;
    if (frames < 1)
        return;
    const std::size_t start = out.size();
    out.insert (out.end(), decoded.begin(), decoded.begin() + std::ptrdiff_t (2 * frames));
    if (smooth)
    {
        // Over 32 frames the weight of the new audio climbs from about 0.002 to 0.998, which hides
        // the step between the two streams.
        const std::size_t n = std::min<std::size_t> (frames, 32);
        float* p = out.data() + start;
        for (std::size_t i = 1; i <= n; ++i)
        {
            const float g = raisedCosine (i, n);
            p[2 * (i - 1)] = lastLeft + (p[2 * (i - 1)] - lastLeft) * g;
            p[2 * (i - 1) + 1] = lastRight + (p[2 * (i - 1) + 1] - lastRight) * g;
        }
    }
    rememberLastFrame (out);
}

void LosslessStreamSequencer::appendBridge (std::size_t missing, const std::vector<float>& next,
                                            std::vector<float>& out)
{
    const std::size_t frames = std::max<std::size_t> (next.size() / 2, 1);
    // The next packet's size stands in for that of the lost ones. Ten lost packets of 240 frames
    // are capped at six and bridged by 1440 frames. The caller guarantees at least one frame in
    // next.
    const std::size_t bridge = std::min (missing, kMaxBridgePackets) * frames;
    const float fromL = hasLastFrame ? lastLeft : 0.0f;
    const float fromR = hasLastFrame ? lastRight : 0.0f;
    const std::size_t start = out.size();
    out.resize (start + 2 * bridge, 0.0f);
    float* p = out.data() + start;

    if (missing <= 2)
    {
        // Short gap: glide straight to the next packet's first frame.
        const float toL = next[0];
        const float toR = next[1];
        // The glide stops one step short of weight 1, which belongs to the next packet's own first
        // frame.
        for (std::size_t j = 1; j <= bridge; ++j)
        {
            const float g = raisedCosine (j, bridge);
            p[2 * (j - 1)] = fromL + (toL - fromL) * g;
            p[2 * (j - 1) + 1] = fromR + (toR - fromR) * g;
        }
        out.insert (out.end(), next.begin(), next.end());
        return;
    }

    // Longer gap: fade out, silence, fade the next packet in.
    const std::size_t k = std::min<std::size_t> (bridge, 64);
    // The gain reaches 0 at u = k and joins the zeros written by resize. Three lost packets of 240
    // frames give 720 frames: 64 of fade, then 656 of silence.
    for (std::size_t u = 1; u <= k; ++u)
    {
        const float g = float (0.5 * (1.0 + std::cos (std::numbers::pi * double (u) / double (k))));
        p[2 * (u - 1)] = fromL * g;
        p[2 * (u - 1) + 1] = fromR * g;
    }
    const std::size_t at = out.size();
    out.insert (out.end(), next.begin(), next.end());
    const std::size_t w = std::min<std::size_t> (next.size() / 2, 64);
    // Fetched after the insert, which may move the storage and leave p dangling.
    float* q = out.data() + at;
    for (std::size_t i = 1; i <= w; ++i)
    {
        const float g = float (0.5 - 0.5 * std::cos (std::numbers::pi * double (i) / double (w)));
        q[2 * (i - 1)] *= g;
        q[2 * (i - 1) + 1] *= g;
    }
}

// Call it only after the packet's samples are in out, since the last frame is read from the end of
// that buffer.
void LosslessStreamSequencer::deliver (const PendingPacket& packet, const std::vector<float>& out,
                                       PacketHeader& outHeader, bool& produced)
{
    rememberLastFrame (out);
    outHeader = packet.header;
    recordHistory (packet.sequence, packet.bytes.data(), packet.bytes.size());
    produced = true;
}

// Recovery runs before the loop so that a hole parity can fill is not given up.
void LosslessStreamSequencer::tryRecoverAndDrain (std::vector<float>& out, PacketHeader& outHeader, bool& produced)
{
    tryRecoverWithFec();

    while (! pending.empty())
    {
        const std::int32_t d = seqDiff (pending.front().sequence, expectedSequence);
        if (d < 0)
        {
            pending.pop_front();
            continue;
        }

        if (d == 0)
        {
            PendingPacket p = std::move (pending.front());
            pending.pop_front();
            PacketHeader decodedHeader;
            if (decodeMaybeEncrypted (p.bytes.data(), p.bytes.size(), decodedHeader, decodeScratch)
                && decodeScratch.size() >= 2)
            {
                out.insert (out.end(), decodeScratch.begin(), decodeScratch.end());
                deliver (p, out, outHeader, produced);
            }
            // Moves on even if decoding failed: the queued copy is gone, and its place is passed
            // over without a bridge.
            ++expectedSequence;
            continue;
        }

        // A gap: wait for the late packets or their parity until the newest is
        // far enough ahead, then give the missing ones up.
        if (seqDiff (pending.back().sequence, expectedSequence) < kGiveUpAhead)
            return;

        // With 10 expected and 12 and 15 waiting, the distance is 5 and the loop waits. Once 16
        // arrives it is 6: 10 and 11 are given up and 12 plays after a two-packet bridge. The hole
        // at 13 then waits again, as 16 is only 3 ahead.
        PendingPacket p = std::move (pending.front());
        pending.pop_front();
        const auto missing = std::size_t (std::uint32_t (p.sequence - expectedSequence));
        givenUpPackets += missing;
        PacketHeader decodedHeader;
        if (decodeMaybeEncrypted (p.bytes.data(), p.bytes.size(), decodedHeader, decodeScratch)
            && decodeScratch.size() >= 2)
        {
            appendBridge (missing, decodeScratch, out);
            deliver (p, out, outHeader, produced);
        }
        expectedSequence = p.sequence + 1;
    }
}

} // namespace stream_protocol
