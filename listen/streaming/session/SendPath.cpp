/*
 * Audio popped from the hub is encoded, enciphered if asked and sent, as programme packets by the
 * publisher or as talkback packets by a listener. One runAudio call first drains what the host
 * produced, then tries the microphone path for a stopped host, then a heartbeat; the last two act
 * only when the pass has sent no audio so far. Sequence numbers, encoder state and a partly filled
 * frame buffer live on between calls, so resetForConnection has to run before the first pass of a
 * new connection.
 */
#include "SendPath.h"

#include <ListenProcessor.h>
#include <UdpEnvelope.h>

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

using namespace stream_protocol;

// Any 32-bit value can come up, so a sequence may wrap soon after it starts; a receiver has to
// compare numbers by signed difference.
uint32_t drawStreamSequenceStart()
{
    uint32_t v = 0;
    if (RAND_bytes (reinterpret_cast<unsigned char*> (&v), (int) sizeof (v)) != 1)
        v = (uint32_t) juce::Random::getSystemRandom().nextInt64();
    return v;
}

namespace {
// A datagram that cannot be sent goes out as a bare WebSocket message instead, so false means that
// the WebSocket write failed. viaUdp tells which way was taken; envelope is scratch space the
// caller reuses.
bool sendEnvelopedOrBinary (MediaSink& sink, const SendPassContext& ctx, uint8_t kind, const std::vector<uint8_t>& packet,
                            std::vector<uint8_t>& envelope, bool& viaUdp)
{
    viaUdp = false;
    if (ctx.udpSendReady)
    {
        wrapKvxuEnvelope (kKvxuTypeMedia, kind, ctx.udpToken, packet.data(), packet.size(), envelope);
        if (sink.sendDatagram (envelope.data(), envelope.size()))
        {
            viaUdp = true;
            return true;
        }
    }
    return sink.sendBinary (packet.data(), packet.size());
}
} // namespace

//==============================================================================
PublisherSendPath::PublisherSendPath (ListenProcessor& h, MediaSink& s) : hub (h), sink (s)
{
    // This just gives the fields defined values; the overload that takes only a time draws the
    // random start for a real connection.
    resetForConnection (0.0, 0);
}

int PublisherSendPath::framesPerPacket (int code) noexcept
{
    // At 48 kHz, code 1 gives packets of 5 ms, code 2 about 3.3 ms, and codes 0 and 3 give 10 ms.
    return code == 1 ? 240 : code == 2 ? 160
                                       : 480;
}

void PublisherSendPath::resetForConnection (double nowMs)
{
    resetForConnection (nowMs, drawStreamSequenceStart());
}

void PublisherSendPath::resetForConnection (double nowMs, uint32_t sequenceStart)
{
    adpcmState = {};
    resampler.reset();
    programmeEncoder.reset();
    fecGroup.reset();
    sendSequence = sequenceStart;
    // -1 lies outside the clamped range of 0 to 3, so the next runAudio is bound to see a quality
    // change.
    lastQualityCode = -1;
    pendingFrames = 0;
    // Counting from now gives the heartbeat a full 250 ms before it first fires.
    lastAudioSentMs = nowMs;
}

uint32_t PublisherSendPath::hostRate() const
{
    return (uint32_t) std::llround (hub.getHostSampleRate());
}

PacketHeader PublisherSendPath::programmeHeader (const SendPassContext& ctx, uint8_t codec, int frames, uint32_t rate) const
{
    PacketHeader h;
    h.kind = kKindProgramme;
    h.codec = codec;
    h.channels = 2;
    h.numFrames = (uint16_t) frames;
    h.sampleRate = rate;
    // The number is read here, not advanced: callers raise sendSequence after building the header.
    h.seq = sendSequence;
    h.playheadMs = ctx.playheadMs;
    h.targetBufferMs = (uint16_t) std::clamp (ctx.targetBufferMs, 0, 65535);
    h.flags = 0;
    h.check = 0;
    return h;
}

bool PublisherSendPath::sendPacket (const SendPassContext& ctx, const std::vector<uint8_t>& packet, bool& viaUdp)
{
    return sendEnvelopedOrBinary (sink, ctx, kMediaKindProgramme, packet, envelopeBytes, viaUdp);
}

SendPassResult PublisherSendPath::runAudio (const SendPassContext& ctx, double nowMs)
{
    SendPassResult result;
    const int code = std::clamp (ctx.qualityCode, 0, 3);
    // Encoder, resampler and parity state belong to one codec and packet size, so a change drops
    // them along with any partial packet. sendSequence runs on, so the numbering stays continuous
    // for the receiver.
    if (code != lastQualityCode)
    {
        adpcmState = {};
        resampler.reset();
        programmeEncoder.reset();
        fecGroup.reset();
        pendingFrames = 0;
        lastQualityCode = code;
    }

    if (code == kCodecOpus)
        runOpus (ctx, nowMs, result);
    else
        runSampleCodecs (ctx, nowMs, result);
    if (! result.failure.empty())
        return result;

    runStoppedHostMicrophone (ctx, nowMs, result);
    runHeartbeat (ctx, nowMs, result);
    return result;
}

void PublisherSendPath::runSampleCodecs (const SendPassContext& ctx, double nowMs, SendPassResult& result)
{
    const int code = lastQualityCode;
    const int frames = framesPerPacket (code);
    for (int k = 1;; ++k)
    {
        // A partial packet stays in frameBuffer between calls. With 240 frames needed and 100
        // there, this asks for 140 more and writes them from float 200 on.
        pendingFrames += hub.popStreamSamples (frameBuffer.data() + 2 * pendingFrames, frames - pendingFrames);
        if (pendingFrames < frames)
            return;

        auto h = programmeHeader (ctx, (uint8_t) code, frames, hostRate());
        if (code == kCodecPcm24 && ctx.relayL24z)
            h.flags |= kFlagLossless24;
        if (ctx.hostPlaying)
            h.flags |= kFlagHostPlaying;
        if (hub.isStudioTbMixed())
            h.flags |= kFlagStudioTalkback;
        // Enciphering works on the finished packet, so it follows encoding. Parity is later taken
        // over the enciphered bytes, so a packet rebuilt from it still has to be deciphered.
        encodePacket (h, frameBuffer.data(), adpcmState, packetBytes);
        if (ctx.encrypt)
            e2ee::encryptAudioPacketInPlace (ctx.mediaKey, packetBytes.data(), packetBytes.size());

        bool viaUdp = false;
        const uint32_t seq = sendSequence;
        ++sendSequence; // a failed packet's number is used up too
        pendingFrames = 0;
        if (! sendPacket (ctx, packetBytes, viaUdp))
        {
            result.failure = "Stream write failed";
            return;
        }
        // Read back from the finished packet, so parity depends on what was written there and not
        // on the flag requested above.
        const bool lossless = (packetBytes[22] & kFlagLossless24) != 0;
        if (code == kCodecPcm16 || (code == kCodecPcm24 && lossless))
            sendParity (ctx, (uint8_t) code, seq, viaUdp, result);

        lastAudioSentMs = nowMs;
        result.bytes += packetBytes.size();
        ++result.audioPackets;

        // Pace bursts so a backlog does not leave as one train of datagrams.
        if (k % 8 == 0 && hub.getAvailableFrames() >= frames)
            std::this_thread::sleep_for (std::chrono::microseconds (80));
    }
}

void PublisherSendPath::sendParity (const SendPassContext& ctx, uint8_t codec, uint32_t sequence, bool viaUdp,
                                    SendPassResult& result)
{
    // Parity only helps where packets get lost: over UDP, never on the WebSocket.
    if (! ctx.udpSendReady)
        return;
    (void) viaUdp;
    // Parity goes out only when addPacket returns true. A parity datagram that fails is simply not
    // counted, since the audio itself has already been sent.
    if (! fecGroup.addPacket (sequence, codec, packetBytes.data(), packetBytes.size(), parityBytes))
        return;
    wrapKvxuEnvelope (kKvxuTypeMedia, kMediaKindParity, ctx.udpToken, parityBytes.data(), parityBytes.size(), envelopeBytes);
    if (sink.sendDatagram (envelopeBytes.data(), envelopeBytes.size()))
        ++result.parityPackets;
}

void PublisherSendPath::runOpus (const SendPassContext& ctx, double nowMs, SendPassResult& result)
{
    for (;;)
    {
        const int got = hub.popStreamSamples (readBuffer.data(), 4096);
        if (got > 0)
            resampler.pushHostStereo (readBuffer.data(), got, hub.getHostSampleRate());

        bool completed = false;
        while (resampler.availableOutputFrames() >= kOpusFramesPerPacket)
        {
            std::memcpy (opusBlock.data(), resampler.outputFrames.data() + resampler.outputConsumed,
                         sizeof (float) * 2 * kOpusFramesPerPacket);
            resampler.outputConsumed += 2 * kOpusFramesPerPacket;
            completed = true;

            auto h = programmeHeader (ctx, kCodecOpus, kOpusFramesPerPacket, kOpusSampleRate);
            if (ctx.hostPlaying)
                h.flags |= kFlagHostPlaying;
            if (hub.isStudioTbMixed())
                h.flags |= kFlagStudioTalkback;
            ++sendSequence; // every block uses its number, encoded or not
            if (! programmeEncoder.encodePacket (h, opusBlock.data(), packetBytes, true))
                continue;
            if (ctx.encrypt)
                e2ee::encryptAudioPacketInPlace (ctx.mediaKey, packetBytes.data(), packetBytes.size());
            bool viaUdp = false;
            if (! sendPacket (ctx, packetBytes, viaUdp))
            {
                result.failure = "Stream write failed";
                return;
            }
            lastAudioSentMs = nowMs;
            result.bytes += packetBytes.size();
            ++result.audioPackets;
        }
        // The loop ends only when the hub ran short and no block came out; a full read of 4096
        // frames may have left more waiting.
        if (got < 4096 && ! completed)
            return;
    }
}

void PublisherSendPath::runStoppedHostMicrophone (const SendPassContext& ctx, double nowMs, SendPassResult& result)
{
    // The host counts as stopped after more than 90 ms without a process call, with nothing queued
    // and nothing sent in this pass. At most one packet is sent per call.
    if (result.audioPackets > 0 || hub.getAvailableFrames() != 0 || nowMs - hub.getLastProcessMs() <= 90.0)
        return;
    const int code = lastQualityCode;
    const uint32_t rate = code == kCodecOpus ? kOpusSampleRate : std::max<uint32_t> (8000, hostRate());
    const int frames = framesPerPacket (code);
    if (hub.popStoppedHostStudioTalkback (frameBuffer.data(), frames, (double) rate) != frames)
        return;

    auto h = programmeHeader (ctx, (uint8_t) code, frames, rate);
    h.flags = hub.isTransmitting() ? kFlagStudioTalkback : 0;
    ++sendSequence;
    bool encoded = true;
    if (code == kCodecOpus)
        encoded = programmeEncoder.encodePacket (h, frameBuffer.data(), packetBytes, true);
    else
        encodePacket (h, frameBuffer.data(), adpcmState, packetBytes);
    if (! encoded)
        return;
    if (ctx.encrypt)
        e2ee::encryptAudioPacketInPlace (ctx.mediaKey, packetBytes.data(), packetBytes.size());
    bool viaUdp = false;
    // A failed write sets no failure text here; audioPackets stays 0, so the heartbeat that
    // follows still runs once 250 ms have passed.
    if (sendPacket (ctx, packetBytes, viaUdp))
    {
        lastAudioSentMs = nowMs;
        result.bytes += packetBytes.size();
        ++result.audioPackets;
    }
}

void PublisherSendPath::runHeartbeat (const SendPassContext& ctx, double nowMs, SendPassResult& result)
{
    if (result.audioPackets > 0 || nowMs - lastAudioSentMs < 250.0)
        return;
    const int code = lastQualityCode;
    const uint32_t rate = code == kCodecOpus ? kOpusSampleRate : hostRate();
    // The heartbeat is a bare header, sent over the WebSocket without advancing sendSequence, so
    // the next audio packet carries the same number. With audio last sent at 1000 ms, it is due
    // from 1250 on.
    const auto h = makeHeartbeatHeader ((uint8_t) code, rate, sendSequence, ctx.playheadMs,
                                        (uint16_t) std::clamp (ctx.targetBufferMs, 0, 65535), ctx.hostPlaying);
    packetBytes.resize (kHeaderSize);
    writeHeader (h, packetBytes.data());
    if (! sink.sendBinary (packetBytes.data(), packetBytes.size()))
    {
        result.failure = "Keepalive write failed";
        return;
    }
    result.bytes += kHeaderSize;
    lastAudioSentMs = nowMs;
}

//==============================================================================
ListenerTalkbackSender::ListenerTalkbackSender (ListenProcessor& h, MediaSink& s)
    : hub (h), sink (s), talkbackCounter (drawStreamSequenceStart())
{
}

// talkbackSequence and talkbackCounter are left running, because a receiver would drop numbers
// that step back by up to 64 as late.
void ListenerTalkbackSender::resetForConnection()
{
    talkbackEncoder.reset();
    talkbackStateSent = false;
    lastTalkbackStateMs = 0.0;
}

SendPassResult ListenerTalkbackSender::run (const SendPassContext& ctx, double nowMs)
{
    SendPassResult result;
    bool sentPacket = false;
    while (hub.popReceiveTalkbackMono (mono.data(), kOpusFramesPerPacket, (double) kOpusSampleRate) == kOpusFramesPerPacket)
    {
        PacketHeader h;
        h.kind = kKindTalkback;
        h.codec = kCodecOpus;
        h.channels = 1;
        h.numFrames = kOpusFramesPerPacket;
        h.sampleRate = kOpusSampleRate;
        h.seq = talkbackSequence;
        h.playheadMs = talkbackCounter + 1;
        // The bits above the low twelve are 0, so a receiver that gets this without a seat wrapper
        // files it under slot 0.
        h.targetBufferMs = 100;
        h.flags = kFlagHostPlaying;
        h.check = 0;
        const bool encoded = talkbackEncoder.encodePacket (h, mono.data(), packetBytes, false);
        // Both advance even if encoding failed, so the next block does not reuse this number.
        ++talkbackSequence;
        ++talkbackCounter;
        if (! encoded)
            continue;
        if (ctx.encrypt)
            e2ee::encryptAudioPacketInPlace (ctx.mediaKey, packetBytes.data(), packetBytes.size());
        bool viaUdp = false;
        if (! sendEnvelopedOrBinary (sink, ctx, kMediaKindTalkback, packetBytes, envelopeBytes, viaUdp))
        {
            result.failure = "Talkback send failed";
            return result;
        }
        sentPacket = true;
        result.bytes += packetBytes.size();
        ++result.audioPackets;
    }

    // A pass without a full block does not end the talkback while the hub is still transmitting.
    // The state is announced when it changes and, while active, again once more than 1500 ms have
    // passed since the last message.
    const bool active = sentPacket || hub.isTransmitting();
    bool send = false;
    if (sentPacket && ! talkbackStateSent)
        send = true;
    else if (! sentPacket && active != talkbackStateSent)
    {
        send = true;
        // The talkback has ended, so the next one starts with a fresh encoder.
        if (! active)
            talkbackEncoder.reset();
    }
    else if (active && nowMs - lastTalkbackStateMs > 1500.0)
        send = true;
    if (send)
    {
        nlohmann::ordered_json o;
        o["type"] = "talkback";
        o["active"] = active;
        o["author"] = "控制室对讲";
        (void) sink.sendText (o.dump());
        lastTalkbackStateMs = nowMs;
        talkbackStateSent = active;
    }
    return result;
}
