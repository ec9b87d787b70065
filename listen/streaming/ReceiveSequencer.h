// The listener's receive sequencer for the sample codecs (ADPCM, PCM 16, PCM 24
// and its lossless form). Programme packets arrive over UDP and WebSocket out of
// order, duplicated or missing; this puts them back in order within a window,
// rebuilds one lost packet per parity group from "KVXF" packets, deciphers and
// decodes them, and bridges what cannot be repaired with short glides or fades
// through silence, never a hard cut.
//
// One instance belongs to the streaming thread; no locks. Every queue is
// bounded, so each call does a bounded amount of work.
#pragma once

#include "E2ee.h"
#include "StreamProtocol.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace stream_protocol {

class LosslessStreamSequencer
{
public:
    static constexpr std::size_t kMaxPending = 24;
    static constexpr std::size_t kMaxHistory = 8;
    static constexpr std::size_t kMaxFecGroups = 6;
    static constexpr std::size_t kMaxHeartbeatSkips = 64;
    static constexpr std::int32_t kWindowBehind = 128; // further back restarts the stream
    static constexpr std::int32_t kWindowAhead = 256; // further ahead restarts the stream
    static constexpr std::int32_t kGiveUpAhead = 6; // a gap is bridged once this far behind the newest
    static constexpr std::size_t kMaxBridgePackets = 6;

    struct PendingPacket
    {
        std::uint32_t sequence = 0;
        PacketHeader header;
        std::vector<std::uint8_t> bytes; // as received, possibly enciphered
    };

    struct HistoryPacket
    {
        std::uint32_t sequence = 0;
        std::vector<std::uint8_t> bytes; // as received: parity is over packets as sent
    };

    struct StoredFec
    {
        std::uint8_t codec = 0;
        std::uint8_t groupSize = 4;
        std::uint16_t maxLength = 0;
        std::uint32_t firstSequence = 0;
        std::array<std::uint16_t, 4> lengths {};
        std::vector<std::uint8_t> parity;
    };

    LosslessStreamSequencer() { reset(); }

    // Back to "no stream". The media key is kept.
    void reset();

    void setMediaKey (const e2ee::MediaKey& key) noexcept
    {
        mediaKey = key;
        hasKey = true;
    }
    void clearMediaKey() noexcept
    {
        mediaKey.fill (0);
        hasKey = false;
    }

    // One received programme packet. `out` gets interleaved stereo (possibly
    // several packets and bridging frames); `produced` tells whether a packet was
    // delivered; `outHeader` ends as the header of the last packet delivered.
    // Foreign, talkback and Opus packets are refused silently.
    void ingestAudioPacket (const std::uint8_t* bytes, std::size_t length, std::vector<float>& out,
                            PacketHeader& outHeader, bool& produced);

    // One received parity packet; same outputs (a rebuilt packet may complete
    // the run).
    void ingestFecPacket (const std::uint8_t* bytes, std::size_t length, std::vector<float>& out,
                          PacketHeader& outHeader, bool& produced);

    bool started = false;
    std::uint32_t expectedSequence = 0;
    std::uint8_t streamCodec = 255;
    std::uint32_t streamSampleRate = 0;
    bool hasLastFrame = false;
    float lastLeft = 0.0f;
    float lastRight = 0.0f;
    bool hasKey = false;
    e2ee::MediaKey mediaKey {};
    std::uint64_t decryptFailures = 0;
    // What became of the stream since the last reset, for the link's statistics: packets
    // rebuilt from parity, sequence numbers given up behind a bridge, and packets that came
    // after their place had been played or given up (late or repeated).
    std::uint64_t rebuiltPackets = 0;
    std::uint64_t givenUpPackets = 0;
    std::uint64_t lateOrRepeated = 0;

    const std::deque<PendingPacket>& pendingPackets() const noexcept { return pending; }
    const std::deque<HistoryPacket>& historyPackets() const noexcept { return history; }
    const std::deque<StoredFec>& storedFec() const noexcept { return fecStore; }
    const std::deque<std::uint32_t>& skippedByHeartbeats() const noexcept { return heartbeatSkips; }

private:
    void recordHeartbeat (const PacketHeader& header);
    bool decodeMaybeEncrypted (const std::uint8_t* bytes, std::size_t length, PacketHeader& header,
                               std::vector<float>& out);
    void insertPending (std::uint32_t sequence, const PacketHeader& header, const std::uint8_t* bytes,
                        std::size_t length);
    void recordHistory (std::uint32_t sequence, const std::uint8_t* bytes, std::size_t length);
    const std::vector<std::uint8_t>* findMember (std::uint32_t sequence) const;
    bool tryRecoverGroup (const StoredFec& group);
    void tryRecoverWithFec();
    void tryRecoverAndDrain (std::vector<float>& out, PacketHeader& outHeader, bool& produced);
    void appendDecodedWithSmoothStart (const std::vector<float>& decoded, bool smooth, std::vector<float>& out);
    void appendBridge (std::size_t missing, const std::vector<float>& next, std::vector<float>& out);
    void deliver (const PendingPacket& packet, const std::vector<float>& out, PacketHeader& outHeader,
                  bool& produced);
    void rememberLastFrame (const std::vector<float>& out);

    std::vector<std::uint8_t> scratch;
    std::vector<float> decodeScratch;
    std::vector<std::uint8_t> rebuildScratch;
    std::deque<PendingPacket> pending;
    std::deque<HistoryPacket> history;
    std::deque<StoredFec> fecStore;
    std::deque<std::uint32_t> heartbeatSkips;
};

} // namespace stream_protocol
