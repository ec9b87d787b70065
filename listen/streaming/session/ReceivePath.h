// The receive step of a connected pass: UDP datagrams and binary WebSocket messages from the
// relay become programme audio in the hub's receive FIFO (through the sequencer for the sample
// codecs, the Opus decoder for codec 3) and other participants' talkback in the hub's seat
// slots. Video fragments are handed to a callback; their reassembly and decoding live with
// the video pipeline.
//
// One instance belongs to the streaming thread.
#pragma once

#include "StreamSessionState.h"

#include <E2ee.h>
#include <OpusCodec.h>
#include <ReceiveSequencer.h>
#include <StreamProtocol.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class ListenProcessor;

// Guards the ear against a wrong room password. The one-byte check lets about one wrongly
// keyed packet in 256 through, which would play as full-scale noise; so enciphered audio only
// sounds after a run of consecutive packets has deciphered cleanly, at the start of a stream
// and again after every failure.
class DecipherGate
{
public:
    static constexpr int cleanRunNeeded = 8;

    void reset() noexcept
    {
        locked = false;
        verified = false;
        cleanRun = 0;
    }
    void failure() noexcept
    {
        locked = true;
        verified = false;
        cleanRun = 0;
    }
    // An enciphered packet deciphered cleanly; true when its audio may be played.
    bool passed() noexcept
    {
        if (! verified && ++cleanRun >= cleanRunNeeded)
        {
            verified = true;
            locked = false;
        }
        return verified;
    }
    // A plain packet: nothing to decipher.
    void plain() noexcept { locked = false; }
    bool isLocked() const noexcept { return locked; }

private:
    bool locked = false, verified = false;
    int cleanRun = 0;
};

class MediaReceivePath
{
public:
    // Video fragment (bytes, length, has seat, seat, seat generation).
    using VideoFragmentHandler = std::function<void (const uint8_t*, size_t, bool, uint8_t, uint16_t)>;

    MediaReceivePath (ListenProcessor& hub, StreamSessionState& state);

    void setListenerRole (bool listener) noexcept { isListener = listener; }
    // Publisher role: whether listeners' talkback is taken (always in the listener role).
    void setAcceptTalkback (bool accept) noexcept { acceptTalkback = accept; }
    void setMediaKey (const stream_protocol::e2ee::MediaKey* key);
    void setVideoFragmentHandler (VideoFragmentHandler handler) { onVideoFragment = std::move (handler); }

    // New connection or session: decoders, sequencer and the decipher gate start over.
    void reset();

    // One datagram; true when it was a valid envelope for the session's token (liveness).
    bool handleDatagram (const uint8_t* bytes, size_t length, double nowMs);
    // One binary WebSocket message.
    void handleBinaryMessage (const uint8_t* bytes, size_t length, double nowMs);
    // One audio packet, possibly inside a seat wrapper.
    void handleMediaPacket (const uint8_t* bytes, size_t length, double nowMs);

    // Programme bytes received since the last call (bitrate window).
    uint64_t takeReceivedBytes() noexcept { return std::exchange (receivedBytes, 0); }

private:
    void handleProgramme (const stream_protocol::PacketHeader& header, const uint8_t* packet, size_t length,
                          bool enciphered);
    void handleTalkback (const stream_protocol::PacketHeader& header, const uint8_t* packet, size_t length, int seat,
                         double nowMs);
    bool decipher (const uint8_t* packet, size_t length, stream_protocol::PacketHeader& header);
    void publishLock();

    ListenProcessor& hub;
    StreamSessionState& state;
    bool isListener = true;
    bool acceptTalkback = true;
    bool mediaKeyValid = false;
    stream_protocol::e2ee::MediaKey mediaKey {};
    DecipherGate gate;
    stream_protocol::OpusPacketDecoder programmeDecoder;
    stream_protocol::LosslessStreamSequencer sequencer;
    std::vector<float> decodedSamples;
    std::vector<uint8_t> decryptBuffer;
    uint64_t receivedBytes = 0;
    // A decoder that joins a running Opus stream predicts band energies from nothing; its first
    // blocks come out at the wrong level. They are decoded (to converge) but not played.
    static constexpr int opusWarmupBlocks = 6;
    int opusWarmupLeft = 0;
    VideoFragmentHandler onVideoFragment;
};
