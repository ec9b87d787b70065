// Records the streaming session hands out by value to the editor and the processor.
#pragma once

#include "StreamConfig.h"

#include <cstdint>
#include <string>

struct StreamTelemetry
{
    // getTelemetry fills the whole record from one session; for a listener the playhead, bar and
    // beat come from the messages it received, for a publisher from its own host.
    StreamRole role = 0;
    std::string state = "idle", error;
    std::string publicUrl, effectiveRelayUrl, lanUrl, relayNotice;
    bool relaySupportsTalkback = true;
    int listeners = 0, talkbackListeners = 0;
    double bitrateKbps = 0.0;
    uint64_t sentPackets = 0;
    uint32_t playheadMs = 0;
    bool isPlaying = false;
    // 0 means unknown. A listener takes both from barBeatText, so "12|3" gives 12 and 3.
    int hostBar = 0, hostBeat = 0;
    bool barBeatValid = false;
    std::string barBeatText;
    bool roomConflict = false;
    int rxCodec = 1;
    double rxSampleRate = 0.0;
    int rxBufferMs = 0;
    bool producerLive = false, talkbackActive = false, udpActive = false;
    bool e2eeActive = false, e2eeLocked = false, watermarkActive = false;
    int maxListeners = 0;
    // 0 until the relay has sent an expiry time.
    int64_t expiresAtUnix = 0;
    std::string talkbackAuthor;
};

struct ReviewComment
{
    // A comment written here starts with an id such as "local-7", which the relay's own id
    // replaces once it acknowledges the note.
    std::string id, author, text;
    std::string role = "client"; // "host" or "client"
    uint32_t timeMs = 0;
    std::string barBeat;
    std::string createdAt; // local arrival time, "%H:%M:%S"
};

struct StudioVideoTrackStatus
{
    uint8_t trackId = 0;
    std::string name;
    int width = 0, height = 0;
    uint32_t seq = 0;
    bool active = false;
};

struct RemoteVideoPeerInfo
{
    int id = 0;
    std::string name;
    int width = 0, height = 0;
    // Compared with the last number a reader saw to tell a new picture; 0 means no frame yet.
    uint32_t seq = 0;
    bool active = false;
};

struct OnlinePeerInfo
{
    int id = 0, seatGen = 0;
    std::string name, clientKind;
    bool speaking = false, observer = false, hasVideo = false;
};
