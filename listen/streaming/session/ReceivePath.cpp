/*
 * Incoming bytes are sorted into video fragments, talkback and programme audio, and the audio is
 * deciphered, decoded and pushed to the hub. handleDatagram unwraps UDP envelopes and deals with
 * parity itself; other audio from it and from handleBinaryMessage goes to handleMediaPacket, which
 * strips the seat wrapper and picks handleTalkback or handleProgramme by header kind. Both share
 * decodedSamples, decryptBuffer and one decipher gate, so a failure in either silences enciphered
 * audio of both until a new clean run. Playhead, codec and lock are published through the session
 * state.
 */
#include "ReceivePath.h"

#include <FecPacket.h>
#include <ListenProcessor.h>
#include <UdpEnvelope.h>

#include <cstring>

using namespace stream_protocol;

namespace {
bool startsWith (const uint8_t* b, size_t n, const char* magic)
{
    return n >= 4 && std::memcmp (b, magic, 4) == 0;
}

// Little-endian: bytes 34 12 give 0x1234. The caller must have checked that two bytes are there.
uint16_t readU16 (const uint8_t* p) { return (uint16_t) (p[0] | (p[1] << 8)); }

bool isStudioTrack (uint8_t t) { return t == 2 || t == 3 || t == 6 || t == 7 || t == 8; }

// What the sequencer starts from before it has read a packet of its own.
PacketHeader presetProgrammeHeader()
{
    PacketHeader h;
    h.kind = kKindProgramme;
    h.codec = kCodecPcm16;
    h.channels = 2;
    h.numFrames = 0;
    h.sampleRate = 48000;
    h.targetBufferMs = 600;
    return h;
}
} // namespace

MediaReceivePath::MediaReceivePath (ListenProcessor& h, StreamSessionState& s) : hub (h), state (s)
{
    decodedSamples.reserve (16384);
}

// The sequencer deciphers the sample codecs for a listener and decipher() handles the rest, so
// both copies of the key have to change together.
void MediaReceivePath::setMediaKey (const e2ee::MediaKey* key)
{
    mediaKeyValid = key != nullptr;
    if (key != nullptr)
    {
        mediaKey = *key;
        sequencer.setMediaKey (*key);
    }
    else
    {
        mediaKey.fill (0);
        sequencer.clearMediaKey();
    }
}

void MediaReceivePath::reset()
{
    programmeDecoder.reset();
    sequencer.reset();
    gate.reset();
    receivedBytes = 0;
    publishLock();
}

void MediaReceivePath::publishLock()
{
    state.e2eeLocked.store (gate.isLocked());
}

bool MediaReceivePath::handleDatagram (const uint8_t* bytes, size_t length, double nowMs)
{
    KvxuEnvelope env;
    const uint64_t token = state.udpToken.load();
    if (token == 0 || ! readKvxuEnvelope (bytes, length, token, env))
        return false;
    if (env.type != kKvxuTypeMedia)
        return true; // the hello reply only proves liveness

    const uint8_t* p = env.payload;
    const size_t n = env.payloadLength;
    const uint8_t kind = env.kind;
    if (kind == kMediaKindListenerCamera || (isListener && isStudioTrack (kind)))
    {
        if (onVideoFragment)
        {
            // The seat wrapper is eight bytes: the magic, the seat in byte 4 and the generation in
            // bytes 6 and 7. Without it the fragment is passed on as having no seat.
            if (n >= 8 && startsWith (p, n, "KVXP"))
                onVideoFragment (p + 8, n - 8, true, p[4], readU16 (p + 6));
            else
                onVideoFragment (p, n, false, 0, 0);
        }
        return true;
    }
    if (n < kHeaderSize)
        return true;
    if (kind == kMediaKindParity && isListener)
    {
        auto header = presetProgrammeHeader();
        bool produced = false;
        decodedSamples.clear();
        // A failed decipher shows as a rise in the sequencer's counter, so the values before and
        // after the call are compared.
        const uint64_t failuresBefore = sequencer.decryptFailures;
        sequencer.ingestFecPacket (p, n, decodedSamples, header, produced);
        if (sequencer.decryptFailures != failuresBefore)
        {
            gate.failure();
            publishLock();
            return true;
        }
        // A rebuilt packet counts as one more in the run when the stream is enciphered.
        bool playable = true;
        if (produced && sequencer.hasKey && (header.flags & kFlagEncrypted) != 0)
            playable = gate.passed();
        if (produced && playable && ! decodedSamples.empty())
        {
            // Samples are interleaved stereo, hence the halving: 960 floats are 480 frames.
            hub.pushReceivedSamples (decodedSamples.data(), (int) decodedSamples.size() / 2, header.sampleRate);
            state.producerLive.store (true);
            state.setTelemetryState ("live", "");
        }
        publishLock();
        return true;
    }
    handleMediaPacket (p, n, nowMs);
    return true;
}

void MediaReceivePath::handleBinaryMessage (const uint8_t* bytes, size_t length, double nowMs)
{
    if (length >= kHeaderSize && startsWith (bytes, length, "KVXV")
        && (bytes[4] == kMediaKindListenerCamera || (isListener && isStudioTrack (bytes[4]))))
    {
        if (onVideoFragment)
            onVideoFragment (bytes, length, false, 0, 0);
        return;
    }
    handleMediaPacket (bytes, length, nowMs);
}

void MediaReceivePath::handleMediaPacket (const uint8_t* bytes, size_t length, double nowMs)
{
    bool hasSeat = false;
    uint8_t seat = 0;
    uint16_t seatGen = 0;
    // More than seven bytes means the whole wrapper is present, so neither the reads up to byte 7
    // nor the subtraction can overrun.
    if (length > 7 && startsWith (bytes, length, "KVXP"))
    {
        hasSeat = true;
        seat = bytes[4];
        seatGen = readU16 (bytes + 6);
        bytes += 8;
        length -= 8;
        if (length >= kHeaderSize && startsWith (bytes, length, "KVXV"))
        {
            if (onVideoFragment)
                onVideoFragment (bytes, length, true, seat, seatGen);
            return;
        }
    }

    PacketHeader header;
    if (! readHeader (bytes, length, header) || (header.channels != 1 && header.channels != 2))
        return;

    if (header.kind == kKindTalkback)
    {
        // The slot comes from the seat wrapper or, without one, from the bits of targetBufferMs
        // above the low twelve: 0x3064 gives 3.
        int index = 0;
        if (hasSeat)
        {
            if (seat < 1 || seat > 15)
                return;
            index = seat;
            auto& slot = state.talkbackSlot (index);
            if (seatGen != 0)
            {
                // With generation 5 in the slot, a packet of generation 4 is dropped, 5 continues
                // and 6 starts the slot anew. Generation 0 skips the check.
                if (slot.seatGen != 0 && slot.seatGen > seatGen)
                    return; // an older occupant of the seat
                if (seatGen > slot.seatGen)
                    state.startTalkbackGeneration (index, seatGen);
            }
        }
        else
            index = header.targetBufferMs >> 12;

        auto& slot = state.talkbackSlot (index);
        if (slot.hasSeq)
        {
            // lastSeq holds the next expected number, so after packet 10 it is 11: a second 10
            // gives -1 and is dropped, 11 gives 0 and passes. The signed difference still works
            // when the counter wraps, and a jump back of more than 64 is let through as a
            // restarted sender.
            const auto behind = (int32_t) (header.seq - slot.lastSeq);
            if (behind >= -64 && behind <= -1)
                return; // late or repeated
        }
        handleTalkback (header, bytes, length, index, nowMs);
        return;
    }

    handleProgramme (header, bytes, length, (header.flags & kFlagEncrypted) != 0);
}

// Works on a copy because the packet is const and decryption happens in place; the header is then
// read again from the result. After true, the caller must switch to decryptBuffer, which the next
// call overwrites, and count the success with gate.passed(). Any failure, a missing key included,
// closes the gate.
bool MediaReceivePath::decipher (const uint8_t* packet, size_t length, PacketHeader& header)
{
    if (! mediaKeyValid)
    {
        gate.failure();
        publishLock();
        return false;
    }
    decryptBuffer.assign (packet, packet + length);
    if (! e2ee::decryptAudioPacketInPlace (mediaKey, decryptBuffer.data(), decryptBuffer.size())
        || ! readHeader (decryptBuffer.data(), decryptBuffer.size(), header))
    {
        gate.failure();
        publishLock();
        return false;
    }
    return true;
}

void MediaReceivePath::handleTalkback (const PacketHeader& headerIn, const uint8_t* packet, size_t length, int index,
                                       double nowMs)
{
    PacketHeader header = headerIn;
    const bool enciphered = (header.flags & kFlagEncrypted) != 0;
    bool playable = true;
    if (enciphered)
    {
        if (! decipher (packet, length, header))
            return;
        packet = decryptBuffer.data();
        // After a reset or failure the first seven clean packets get false here, yet they are
        // still decoded below, which keeps the decoder and the sequence number current.
        playable = gate.passed();
        publishLock();
    }
    else
    {
        gate.plain();
        publishLock();
    }

    auto& slot = state.talkbackSlot (index);
    decodedSamples.clear();
    bool ok = false;
    if (header.codec == kCodecOpus)
    {
        // Opus decoding carries state from packet to packet, so each slot has its own decoder,
        // made on first use.
        if (slot.decoder == nullptr)
            slot.decoder = std::make_unique<OpusPacketDecoder>();
        ok = slot.decoder->decodePacket (header, packet + kHeaderSize, length - kHeaderSize, decodedSamples);
    }
    else
    {
        PacketHeader decodedHeader;
        ok = decodePacket (packet, length, decodedHeader, decodedSamples);
    }
    if (! ok)
        return;

    // Reached only after a successful decode, so a broken packet does not advance the expected
    // number. The update comes before the acceptTalkback test, so a publisher that ignores
    // talkback still follows the stream.
    slot.hasSeq = true;
    slot.lastSeq = header.seq + 1;
    slot.lastActiveMs = nowMs;
    if (! isListener && ! acceptTalkback)
        return;
    if (playable && header.numFrames != 0 && ! decodedSamples.empty())
    {
        hub.pushTalkbackSamplesForPeer ((uint8_t) index, decodedSamples.data(), (int) decodedSamples.size() / 2,
                                        header.sampleRate);
        state.markTalkbackSlotActive (index, nowMs);
    }
}

void MediaReceivePath::handleProgramme (const PacketHeader& headerIn, const uint8_t* packet, size_t length,
                                        bool enciphered)
{
    PacketHeader header = headerIn;
    decodedSamples.clear();

    if (header.codec <= kCodecPcm24 && isListener)
    {
        // The sequencer deciphers the sample codecs itself and counts the failures.
        auto outHeader = presetProgrammeHeader();
        bool produced = false;
        const uint64_t failuresBefore = sequencer.decryptFailures;
        sequencer.ingestAudioPacket (packet, length, decodedSamples, outHeader, produced);
        // An enciphered packet counts towards the clean run only if it produced output; one that
        // yields nothing without failing leaves the gate as it was.
        bool playable = true;
        if (sequencer.decryptFailures != failuresBefore)
        {
            gate.failure();
            playable = false;
        }
        else if (enciphered && produced)
            playable = gate.passed();
        else if (! enciphered)
            gate.plain();
        publishLock();

        receivedBytes += length;
        // On this side sentPackets counts received packets.
        state.sentPackets.fetch_add (1);
        state.rxCodec.store (header.codec);
        if (header.sampleRate != 0)
            state.rxSampleRate.store (header.sampleRate);
        // Stored before the test for empty packets, so a packet with no frames still moves the
        // playhead and the playing flag.
        state.receivedPlayheadMs.store (header.playheadMs);
        state.receivedPlaying.store ((header.flags & kFlagHostPlaying) != 0);
        if (header.numFrames == 0 || ! produced || ! playable || decodedSamples.empty())
            return;
        hub.pushReceivedSamples (decodedSamples.data(), (int) decodedSamples.size() / 2,
                                 outHeader.sampleRate != 0 ? outHeader.sampleRate : header.sampleRate);
        state.producerLive.store (true);
        state.setTelemetryState ("live", "");
        return;
    }

    bool playable = true;
    if (enciphered && header.codec == kCodecOpus)
    {
        if (! decipher (packet, length, header))
            return;
        packet = decryptBuffer.data();
        playable = gate.passed();
    }
    else if (! enciphered)
        gate.plain();
    publishLock();

    bool ok = false;
    if (header.codec == kCodecOpus)
    {
        const bool wasStarted = programmeDecoder.isStarted();
        ok = programmeDecoder.decodePacket (header, packet + kHeaderSize, length - kHeaderSize, decodedSamples);
        // The block that starts the decoder is itself the first of the six muted ones. The gate's
        // run overlaps with this: on a freshly joined enciphered stream that decodes without
        // errors, the gate holds back blocks 1 to 7, so the eighth is the first one heard.
        if (! wasStarted && programmeDecoder.isStarted())
            opusWarmupLeft = opusWarmupBlocks;
        if (ok && header.numFrames != 0 && ! decodedSamples.empty() && opusWarmupLeft > 0)
        {
            --opusWarmupLeft;
            playable = false;
        }
    }
    else
    {
        PacketHeader decodedHeader;
        ok = decodePacket (packet, length, decodedHeader, decodedSamples);
    }
    if (! ok || ! isListener)
        return; // a publisher decodes programme packets and drops them

    receivedBytes += length;
    state.sentPackets.fetch_add (1);
    state.rxCodec.store (header.codec);
    if (header.sampleRate != 0)
        state.rxSampleRate.store (header.sampleRate);
    state.receivedPlayheadMs.store (header.playheadMs);
    state.receivedPlaying.store ((header.flags & kFlagHostPlaying) != 0);
    if (header.numFrames == 0 || ! playable || decodedSamples.empty())
        return;
    hub.pushReceivedSamples (decodedSamples.data(), (int) decodedSamples.size() / 2, header.sampleRate);
    state.producerLive.store (true);
    state.setTelemetryState ("live", "");
}
