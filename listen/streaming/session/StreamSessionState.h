// The half of a streaming session that the relay's text messages fill and that the editor
// and the processor read: telemetry, review comments, the remote-talkback receive slots, the
// online roster, the video catalogues, and the JSON texts a publisher sends.
//
// The streaming thread calls handleIncomingText and the setters of the receive side; the
// message thread calls the getters. Locks are taken one at a time; the one nesting is the
// "stats" branch, which asks the host for the configuration while it holds the telemetry lock.
#pragma once

#include "SessionTypes.h"

#include <E2ee.h>
#include <OpusCodec.h>

#include <juce_core/juce_core.h>
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

class ListenProcessor;
class MacVideoStreamer;
struct PublisherStateSnapshot;
struct RemoteControlCommand;
struct StudioCameraInfo;

// What the session state needs from the session that owns it (the configuration, the
// streaming switch, the publisher's permissions, the control queue and the video streamer).
class StreamSessionHost
{
public:
    struct HostPosition
    {
        uint32_t playheadMs = 0;
        bool playing = false;
        int bar = 0, beat = 0;
        bool barBeatValid = false;
    };

    virtual ~StreamSessionHost() = default;
    virtual StreamConfig getSessionConfig() const = 0;
    virtual bool isSessionStreaming() const = 0;
    virtual bool hasRoomConflict() const = 0;
    // "room_in_use": another publisher holds the room; the session stops streaming.
    virtual void holdForRoomConflict() = 0;
    virtual void queueRemoteControl (const RemoteControlCommand& command) = 0;
    virtual MacVideoStreamer* getSessionVideoStreamer() = 0;
    virtual bool publisherAllowsTalkback() const = 0;
    virtual uint32_t getAllowedVideoMask() const = 0;
    virtual int exchangeSessionVideoMask (int mask) = 0;
    virtual void markPluginStateDirty() = 0;
    virtual HostPosition getHostPosition() const = 0;
    // The built-in studio-network relay or a quick-tunnel host: an old relay there gets a notice.
    virtual bool isManagedRelayHost (const std::string& host) const = 0;
};

class StreamSessionState
{
public:
    static constexpr int numTalkbackSlots = 16;
    static constexpr size_t maxComments = 50;
    static constexpr size_t maxOutgoingComments = 32;
    static constexpr size_t maxPeerVideoSlots = 8;

    struct PeerTalkbackRxSlot
    {
        uint16_t seatGen = 0;
        bool hasSeq = false;
        uint32_t lastSeq = 0;
        bool active = false;
        std::string author;
        double lastActiveMs = 0.0;
        std::unique_ptr<stream_protocol::OpusPacketDecoder> decoder;

        void resetDecoderAndSeq();
    };

    struct PeerVideoSlot
    {
        int peerId = 0;
        std::string label;
        std::vector<uint8_t> jpeg;
        int width = 0, height = 0;
        uint32_t seq = 0;
        double lastFrameMs = 0.0;
    };

    struct StudioVideoFrameSlot
    {
        uint8_t track = 0;
        std::vector<uint8_t> jpeg;
        int width = 0, height = 0;
        uint32_t seq = 0;
        double lastFrameMs = 0.0;
    };

    // The host outlives this object; the hub is the session's audio hub.
    StreamSessionState (StreamSessionHost& host, ListenProcessor& hub);
    ~StreamSessionState();

    //==============================================================================
    // Streaming thread.
    void handleIncomingText (const std::string& text, bool& fatal);
    void setTelemetryState (const std::string& state, const std::string& error);
    void refreshAggregatedTalkbackState();
    void resetAllTalkbackRxSlots (bool resetHubBuffer);
    // Deactivates talkers silent for more than 4000 ms; true when one expired.
    bool expireTalkbackSlots (double nowMs);
    // A reconnection to the same room keeps the comments queued meanwhile (they were accepted
    // and shown locally); a new room, relay or role drops them with the rest.
    void resetReceiveTelemetry (bool keepOutgoingComments = false);
    void setMediaKey (const stream_protocol::e2ee::MediaKey* key); // null: none
    bool copyMediaKey (stream_protocol::e2ee::MediaKey& out) const;
    // Takes the oldest queued comment message; false when none is queued. A taken message is
    // kept until the relay acknowledges it, since a connection that died silently swallows
    // what is written to it.
    bool popOutgoingComment (std::string& message);
    // A new connection to the same room: what the relay never acknowledged goes again first,
    // under its note id, so the relay keeps one copy whether or not the first one arrived.
    void requeueUnacknowledgedComments();
    void clearOutgoingComments();
    // The public URL is kept when none is given; the LAN URL too unless asked to clear it.
    void setRelayTexts (const std::string& effectiveRelayUrl, const std::string& lanUrl,
                        const std::string& publicUrl, const std::string& relayNotice, bool lanEvenIfEmpty);
    void clearRelayTexts(); // effective relay, LAN URL and notice
    void clearPublicUrl();

    PeerTalkbackRxSlot& talkbackSlot (int index) { return talkbackSlots[(size_t) (index & 15)]; }
    // Receive path: the seat generation of listener-camera video (0 = none), zeroed with the slots.
    uint16_t& videoSeatGeneration (int seat) { return videoSeatGen[(size_t) (seat & 15)]; }
    // Receive path: a new talker generation on a seat (slot emptied, hub slot reset).
    void startTalkbackGeneration (int index, uint16_t seatGen);
    // Receive path: decoded talkback audio from a seat.
    void markTalkbackSlotActive (int index, double nowMs);
    // Receive path: a decoded listener-camera frame or studio-track frame (JPEG).
    void storePeerVideoFrame (int seat, const std::vector<uint8_t>& jpeg, int width, int height, double nowMs);
    void erasePeerVideo (int seat);
    // A seat's new occupant: the old picture goes; the name the relay gave the seat and the
    // frame count stay, so readers still see the newcomer's first picture as new.
    void clearPeerPicture (int seat);
    void storeStudioFrame (uint8_t track, const std::vector<uint8_t>& jpeg, int width, int height, double nowMs);

    std::string serializePublisherState (const PublisherStateSnapshot& snapshot) const;
    std::string serializeVideoSources();

    //==============================================================================
    // Message thread.
    StreamTelemetry getTelemetry() const;
    std::string getTalkbackAuthor() const;
    void setTalkbackState (bool active, const std::string& author);
    bool sendReviewComment (const std::string& author, const std::string& text, int64_t timeMs);
    void appendComment (const ReviewComment& comment);
    std::vector<ReviewComment> getComments() const;
    void clearComments();
    std::vector<OnlinePeerInfo> getOnlinePeers() const;
    std::vector<RemoteVideoPeerInfo> getRemoteVideoPeers() const;
    bool getLatestClientVideoJpeg (uint32_t& lastSeq, std::vector<uint8_t>& jpeg, int& width, int& height,
                                   bool& active) const;
    bool getPeerVideoJpeg (int peerId, uint32_t& lastSeq, std::vector<uint8_t>& jpeg, int& width, int& height,
                           bool& active) const;
    std::vector<StudioCameraInfo> getStudioCameras() const;
    void setStudioCameraLabel (int slot, const std::string& label);
    void refreshStudioCameras();
    void setReceiveVideoMask (uint32_t mask);
    std::vector<StudioVideoTrackStatus> getStudioVideoTracks() const;
    bool getStudioVideoJpeg (uint8_t track, uint32_t& lastSeq, std::vector<uint8_t>& jpeg, int& width,
                             int& height, bool& active) const;

    void updatePeerLabelsFromJson (const nlohmann::json& jsonArray);
    void updateOnlineRosterFromJson (const nlohmann::json& jsonArray);
    void updateRemoteStudioCamerasFromJson (const nlohmann::json& jsonArray);

    //==============================================================================
    // Receive-side fields written by the streaming thread and read by the getters. Atomics
    // so that a getter never races a writer; a snapshot may still mix two moments.
    std::atomic<bool> relaySupportsTalkback { true }, relayL24z { false }, relayTooOld { false };
    std::atomic<bool> e2eeActive { false }, watermarkActive { false }, e2eeLocked { false };
    std::atomic<int> remoteMaxListeners { 0 };
    std::atomic<int64_t> expiresAtUnix { 0 };
    std::atomic<int> listeners { 0 }, talkbackListeners { 0 };
    std::atomic<double> bitrateKbps { 0.0 };
    std::atomic<uint64_t> sentPackets { 0 };
    std::atomic<int> rxCodec { 1 };
    std::atomic<double> rxSampleRate { 0.0 };
    std::atomic<bool> producerLive { false }, receivedPlaying { false };
    std::atomic<uint32_t> receivedPlayheadMs { 0 };
    std::atomic<bool> talkbackActive { false };
    std::atomic<double> lastTalkbackMs { 0.0 };
    std::atomic<uint64_t> udpToken { 0 };
    std::atomic<int> udpPort { 0 };
    std::atomic<bool> udpActive { false };
    std::atomic<bool> remoteHasDawVideo { true };
    std::atomic<int> receiveVideoMask { 2 };
    std::atomic<bool> receiveMaskTouched { false };
    std::atomic<bool> videoSubDirty { true };
    std::atomic<bool> videoSourcesDirty { true };

    // Fixed texts for relay refusals; the room id is spliced into the last one.
    static const char* const authRefusedText;
    static const char* const expiredText;
    static const char* const fullText;
    static std::string roomInUseText (const std::string& roomId);
    static const char* const undecipherableCommentText;

private:
    void handleStats (const nlohmann::json& json);
    void handleStatus (const nlohmann::json& json);
    void takeUdpEndpoint (const nlohmann::json& json);
    void handleComment (const nlohmann::json& json);
    void handleCommentAck (const nlohmann::json& json);
    void handleControl (const nlohmann::json& json);
    void handleTalkback (const nlohmann::json& json);

    StreamSessionHost& host;
    ListenProcessor& hub;

    mutable juce::CriticalSection telemetryLock;
    std::string state = "idle", error, publicUrl, effectiveRelayUrl, lanUrl, relayNotice, talkbackAuthor;

    mutable juce::CriticalSection keyLock;
    bool mediaKeyReady = false;
    stream_protocol::e2ee::MediaKey mediaKey {};

    mutable juce::CriticalSection commentLock;
    std::deque<ReviewComment> comments;
    struct OutgoingComment
    {
        std::string noteId, localId, message;
    };
    juce::CriticalSection outgoingCommentLock;
    std::deque<OutgoingComment> outgoingComments, unacknowledgedComments;
    const std::string notePrefix; // makes note ids unique among everyone in a room

    std::array<PeerTalkbackRxSlot, numTalkbackSlots> talkbackSlots;
    std::array<uint16_t, numTalkbackSlots> videoSeatGen {};

    mutable juce::CriticalSection videoLock;
    std::map<int, PeerVideoSlot> peerVideoSlots;
    int preferredPeer = 0;
    std::vector<OnlinePeerInfo> roster;
    std::string receivedBarBeat;
    std::map<uint8_t, StudioVideoFrameSlot> studioFrameSlots;
    // Frame numbers for both kinds of slot, never reused: a slot made again after a clear
    // must not repeat the number a reader last copied, or its first picture is skipped.
    uint32_t lastFrameNumber = 0;
    std::vector<StudioCameraInfo> remoteCameras;
};
