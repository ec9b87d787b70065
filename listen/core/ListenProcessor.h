#pragma once

#include "AuxRoutingBuffers.h"
#include "FloorFifo.h"
#include "LinearRamp.h"
#include "TalkbackSlot.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

// The lock-free audio hub between the host's audio callback, the streaming thread
// and the studio-talkback capture. It owns every audio FIFO of the session: the send
// FIFO (audio thread -> streaming thread), the receive FIFO with its jitter buffer
// (streaming thread -> audio thread), 16 remote-talkback slots keyed by seat and the
// two studio-microphone FIFOs. Everything is allocated in the constructor; the audio
// path takes no lock and allocates nothing. Queues are flushed by raising a floor,
// never by moving another thread's indices.
class ListenProcessor
{
public:
    static constexpr int numTalkbackSlots = 16;
    static constexpr int programmeFifoSize = 262144;
    static constexpr int studioTbFifoSize = 65536;

    struct MeterPeaks
    {
        float inputDb; // NaN when nothing new arrived
        float outputDb;
    };

    ListenProcessor();

    ListenProcessor (const ListenProcessor&) = delete;
    ListenProcessor& operator= (const ListenProcessor&) = delete;

    // Message thread, audio stopped. The block size has no effect.
    void prepare (double sampleRate, int blockSize);
    void reset();

    // Audio thread, once per block.
    void process (juce::AudioBuffer<float>& buffer, int monitorMode, float streamGainDb,
                  bool localMute, bool bypassed, bool nonRealtime, bool receiveRole, bool streaming,
                  bool talkbackOnly, bool localTalkback, bool talkbackDim, bool remoteTalkbackActive,
                  float talkbackGainDb, const AuxRoutingBuffers* aux);

    //==============================================================================
    // Receive path.
    void pushReceivedSamples (const float* interleaved, int frames, double sampleRate) noexcept; // streaming thread
    void resetReceiveBuffer() noexcept;
    void setReceiveTargetBufferMs (int ms) noexcept; // audio thread
    int getReceiveBufferedFrames() const noexcept;
    int getReceiveBufferedMs() const noexcept { return receiveBufferedMs.load (std::memory_order_relaxed); }
    bool popOneRxFrame (float& l, float& r) noexcept; // audio thread

    MeterPeaks consumeMeterPeaks() noexcept;

    //==============================================================================
    // Send path and network gate.
    int popStreamSamples (float* interleavedOut, int maxFrames) noexcept; // streaming thread
    int getAvailableFrames() const noexcept;
    void setNetworkGateEnabled (bool enabled) noexcept { networkGateEnabled.store (enabled, std::memory_order_release); }
    void setNetworkCaptureReady (bool ready, uint64_t epoch) noexcept;
    void flushSendBufferForEpoch (uint64_t epoch) noexcept;
    uint64_t getNetworkEpoch() const noexcept { return networkEpoch.load (std::memory_order_acquire); }
    double getLastProcessMs() const noexcept { return lastProcessMs.load (std::memory_order_relaxed); }
    double getHostSampleRate() const noexcept { return hostSampleRate.load (std::memory_order_relaxed); }

    //==============================================================================
    // Remote talkback, one slot per seat.
    void pushTalkbackSamplesForPeer (uint8_t slot, const float* interleaved, int frames, double rate) noexcept;
    void pushTalkbackSamples (const float* interleaved, int frames, double rate) noexcept;
    void resetTalkbackSlot (uint8_t slot) noexcept;
    void resetTalkbackBuffer() noexcept;
    int getTalkbackBufferedFrames() const noexcept;
    bool hasAnyTalkbackQueued() const noexcept;
    TalkbackSlot& getTalkbackSlot (int index) noexcept { return talkbackSlots[(size_t) (index & 15)]; }

    // Audio thread: renderTalkbackSample runs between beginTalkbackBlock and endTalkbackBlock.
    void beginTalkbackBlock() noexcept;
    void renderTalkbackSample (double hostRate, float& l, float& r, bool enabled) noexcept;
    void endTalkbackBlock() noexcept;
    void drainStaleTalkbackSlots() noexcept;
    bool areTalkbackSlotsActive() const noexcept { return talkbackSlotsActive.load (std::memory_order_relaxed); }
    float getTalkbackPresence() const noexcept { return talkbackPresence.load (std::memory_order_relaxed); }

    //==============================================================================
    // Studio talkback microphone.
    void pushStudioTalkbackMono (const float* mono, int n, double rate) noexcept;
    void resetStudioTalkbackBuffer() noexcept;
    void setStudioTalkbackParams (bool enabled, bool pushed, bool voxGate, float gainDb, bool dimLocal,
                                  bool voiceMode, bool transportMuted, float voxThresholdDb) noexcept;
    float consumeStudioTalkbackPeakDb() noexcept;
    float renderStudioTalkbackSample (double hostRate, bool enabled, bool remoteAudible, bool& open) noexcept; // audio thread
    bool popOneStudioTbFrame (float& s) noexcept; // audio thread
    bool popOneStudioTbIdleFrame (float& s) noexcept; // streaming thread
    int popIdleTalkbackFrames (float* out, int frames, double outRate, bool stereoOut, bool autoMode) noexcept;
    int popStoppedHostStudioTalkback (float* stereoOut, int frames, double rate) noexcept;
    int popReceiveTalkbackMono (float* monoOut, int frames, double rate) noexcept;

    void setHostTransportRunning (bool running) noexcept { hostTransportRunning.store (running, std::memory_order_relaxed); }
    bool isHostTransportRunning() const noexcept { return hostTransportRunning.load (std::memory_order_relaxed); }
    bool isTransportAutoOpen() const noexcept { return transportAutoOpen.load (std::memory_order_relaxed); }
    bool isTransmitting() const noexcept { return transmitting.load (std::memory_order_relaxed); }
    bool isStudioTbMixed() const noexcept { return studioTbMixed.load (std::memory_order_relaxed); }

    //==============================================================================
    static void applyMonitorMatrix (float l, float r, int mode, float& outL, float& outR) noexcept;
    static float linearToDb (float x) noexcept;
    static void updateAtomicMax (std::atomic<float>& target, float v) noexcept;
    static void advanceAtomicFloor (std::atomic<uint64_t>& target, uint64_t v) noexcept;
    static bool isUsableSampleRate (double rate) noexcept { return std::isfinite (rate) && rate >= 8000.0 && rate <= 384000.0; }

    // Largest side-chain sample since the talkback auto-learn last took it.
    std::atomic<float> sidechainPeak { 0.0f };

private:
    void processReceive (juce::AudioBuffer<float>& buffer, int monitorMode, bool localMute, bool bypassed,
                         bool nonRealtime, bool streaming, bool localTalkback) noexcept;
    void processSend (juce::AudioBuffer<float>& buffer, int monitorMode, bool localMute, bool bypassed,
                      bool nonRealtime, bool localTalkback, bool remoteTalkbackActive,
                      const AuxRoutingBuffers* aux) noexcept;
    void discardEverythingQueued() noexcept;
    void clearReceivePlayer() noexcept;
    void restartReceivePlayer() noexcept;
    void clearStudioAudioReader() noexcept;
    void clearStudioIdleReader() noexcept;
    void updateTransportAutoOpen() noexcept;
    float advanceLevelGate (float s, float& envelope, int& hold, double rate, float presence) const noexcept;

    listen_hub::FloorFifo sendFifo { programmeFifoSize, 2 };
    listen_hub::FloorFifo receiveFifo { programmeFifoSize, 2 };

    std::atomic<double> receiveSourceRate { 48000.0 };
    std::atomic<int> receiveTargetMs { 600 };
    std::atomic<int> receiveBufferedMs { 0 };

    // Jitter buffer (audio thread).
    double rxPhase = 0.0;
    double rxDrift = 0.0;
    double rxSmoothedTargetMs = 600.0;
    bool rxTargetInitialised = false;
    int rxCrossfadeCount = 0;
    int rxHoldoffSamples = 0;
    float rxCrossfadeFrom[2] {};
    float rxPrev[2] {};
    float rxNext[2] {};
    float rxFade = 0.0f;
    bool rxPrimed = false;
    bool rxStarted = false;

    std::array<TalkbackSlot, numTalkbackSlots> talkbackSlots;
    std::array<bool, numTalkbackSlots> slotRendering {};
    std::atomic<bool> talkbackSlotsActive { false };
    std::atomic<float> talkbackPresence { 0.0f };

    listen_hub::LinearRamp streamGainRamp { 1.0f, 960 };
    listen_hub::LinearRamp localMuteRamp { 1.0f, 576 };
    listen_hub::LinearRamp talkbackGainRamp { 1.0f, 720 };
    listen_hub::LinearRamp studioTbGainRamp { 1.0f, 576 };
    listen_hub::LinearRamp talkbackDuckRamp { 1.0f, 720 };
    int talkbackDuckHold = 0;
    int remoteTalkbackHold = 0;
    std::atomic<bool> remoteTalkbackAudible { false };
    std::atomic<double> lastRemoteTalkbackMs { 0.0 };

    // Studio microphone: one FIFO for the audio thread, one for the streaming thread.
    listen_hub::FloorFifo studioTbFifo { studioTbFifoSize, 1 };
    listen_hub::FloorFifo studioTbIdleFifo { studioTbFifoSize, 1 };
    std::atomic<double> studioTbSourceRate { 48000.0 };
    std::atomic<bool> studioTbEnabled { false };
    std::atomic<bool> studioTbPushed { false };
    std::atomic<bool> studioTbVoxGate { false };
    std::atomic<bool> studioTbVoiceMode { false };
    std::atomic<bool> studioTbTransportMuted { false };
    std::atomic<bool> hostTransportRunning { false };
    std::atomic<bool> transportAutoOpen { false };
    std::atomic<float> studioTbVoxThresholdDb { -32.0f };
    std::atomic<bool> transmitting { false };
    std::atomic<bool> studioTbMixed { false };
    std::atomic<float> studioTbGainDb { 0.0f };
    std::atomic<float> studioTbPeak { -1.0f };

    // Audio-side microphone reader.
    double studioTbPhase = 0.0;
    double studioTbDrift = 0.0;
    float studioTbPrev = 0.0f;
    float studioTbNext = 0.0f;
    float studioTbFade = 0.0f;
    bool studioTbPrimed = false;
    bool studioTbStarted = false;
    float studioTbEnvelope = 0.0f;
    int studioTbHold = 0;
    float studioTbGate = 0.0f;
    double studioTbThresholdRate = 0.0; // source rate the three thresholds below belong to
    int studioTbStartFrames = 0;
    int studioTbHighFrames = 0;
    int studioTbTrimFrames = 0;

    // Streaming-side microphone reader.
    double studioTbIdlePhase = 0.0;
    float studioTbIdlePrev = 0.0f;
    float studioTbIdleNext = 0.0f;
    bool studioTbIdlePrimed = false;
    bool studioTbIdleStarted = false;
    float studioTbIdleEnvelope = 0.0f;
    int studioTbIdleHold = 0;
    float studioTbIdleGate = 0.0f;
    listen_hub::LinearRamp studioTbIdleGainRamp { 1.0f, 576 };

    std::atomic<double> lastProcessMs { 0.0 };
    std::atomic<bool> networkGateEnabled { false };
    std::atomic<bool> networkCaptureReady { false };
    std::atomic<uint64_t> networkEpoch { 1 };
    std::atomic<double> hostSampleRate { 48000.0 };

    std::atomic<float> inputPeak { -1.0f };
    std::atomic<float> outputPeak { -1.0f };
};
