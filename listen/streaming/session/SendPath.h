// The send step of a connected pass. A publisher turns the hub's send FIFO into programme
// packets at the chosen quality (with parity over UDP, the control-room microphone while the
// host is stopped and heartbeats while nothing flows); a listener sends its talkback. Both
// encipher when the room is end-to-end encrypted and prefer UDP while it is alive.
//
// One instance belongs to the streaming thread.
#pragma once

#include "MediaSink.h"

#include <AdpcmCodec.h>
#include <E2ee.h>
#include <FecPacket.h>
#include <OpusCodec.h>
#include <StereoResampler.h>
#include <StreamProtocol.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class ListenProcessor;

// What one pass needs to know about the session, copied by the thread at the pass start.
struct SendPassContext
{
    int qualityCode = 3; // 0 ADPCM, 1 PCM16, 2 PCM24, 3 Opus
    int targetBufferMs = 140;
    uint32_t playheadMs = 0;
    bool hostPlaying = false;
    bool relayL24z = false;
    bool udpSendReady = false;
    uint64_t udpToken = 0;
    bool encrypt = false; // publisher: e2ee with a password; listener: see ListenerTalkbackSender
    stream_protocol::e2ee::MediaKey mediaKey {};
};

// Outcome of a send step. `failure` is the error text when a WebSocket write failed: the
// caller closes the connection and shows "reconnecting" with it.
struct SendPassResult
{
    int audioPackets = 0;
    int parityPackets = 0;
    uint64_t bytes = 0;
    std::string failure;
};

// A fresh 32-bit start for a stream's sequence numbers. The ChaCha20 nonce is built from the
// packet header, so a stream that restarted at 0 under the same room key would repeat nonces.
uint32_t drawStreamSequenceStart();

class PublisherSendPath
{
public:
    PublisherSendPath (ListenProcessor& hub, MediaSink& sink);

    // A new connection: codecs, parity and pending frames reset; numbering restarts at a
    // random value.
    void resetForConnection (double nowMs);
    void resetForConnection (double nowMs, uint32_t sequenceStart);

    // Programme packets, the control-room microphone while the host is stopped, heartbeat.
    SendPassResult runAudio (const SendPassContext& ctx, double nowMs);

    uint32_t nextSequence() const noexcept { return sendSequence; }
    double lastAudioSentAt() const noexcept { return lastAudioSentMs; }

    static int framesPerPacket (int qualityCode) noexcept;

private:
    bool sendPacket (const SendPassContext& ctx, const std::vector<uint8_t>& packet, bool& viaUdp);
    void sendParity (const SendPassContext& ctx, uint8_t codec, uint32_t sequence, bool viaUdp,
                     SendPassResult& result);
    void runSampleCodecs (const SendPassContext& ctx, double nowMs, SendPassResult& result);
    void runOpus (const SendPassContext& ctx, double nowMs, SendPassResult& result);
    void runStoppedHostMicrophone (const SendPassContext& ctx, double nowMs, SendPassResult& result);
    void runHeartbeat (const SendPassContext& ctx, double nowMs, SendPassResult& result);
    stream_protocol::PacketHeader programmeHeader (const SendPassContext& ctx, uint8_t codec, int frames,
                                                   uint32_t rate) const;
    uint32_t hostRate() const;

    ListenProcessor& hub;
    MediaSink& sink;

    stream_protocol::OpusPacketEncoder programmeEncoder;
    stream_protocol::StereoOpusResampler resampler;
    stream_protocol::AdpcmStereoState adpcmState;
    stream_protocol::LosslessFecGroupEncoder fecGroup;
    std::vector<uint8_t> packetBytes, envelopeBytes, parityBytes;
    std::vector<float> frameBuffer = std::vector<float> (960, 0.0f);
    std::vector<float> readBuffer = std::vector<float> (8192, 0.0f);
    std::vector<float> opusBlock = std::vector<float> (960, 0.0f);
    uint32_t sendSequence = 0;
    int lastQualityCode = -1;
    int pendingFrames = 0;
    double lastAudioSentMs = 0.0;
};

// The listener's talkback: 10 ms mono Opus packets from the hub's talkback FIFO, and the
// "talkback" state message when talking starts, every 1.5 s while it lasts and once at the end.
class ListenerTalkbackSender
{
public:
    ListenerTalkbackSender (ListenProcessor& hub, MediaSink& sink);

    void resetForConnection();
    SendPassResult run (const SendPassContext& ctx, double nowMs);

    uint32_t nextSequence() const noexcept { return talkbackSequence; }

private:
    ListenProcessor& hub;
    MediaSink& sink;
    stream_protocol::OpusPacketEncoder talkbackEncoder;
    std::vector<uint8_t> packetBytes, envelopeBytes;
    std::vector<float> mono = std::vector<float> (480, 0.0f);
    uint32_t talkbackSequence = 0;
    uint32_t talkbackCounter;
    bool talkbackStateSent = false;
    double lastTalkbackStateMs = 0.0;
};
