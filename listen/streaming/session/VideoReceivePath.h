// The receive side of video: "KVXV" fragments from the relay become JPEG pictures in the session
// state. Studio tracks (2, 3, 6, 7, 8; listener role only) are reassembled with delta frames held
// back until a keyframe, deciphered, decoded from H.264 by one decoder per track and stored as
// studio frames; a broken chain or a decoder that lost its reference asks the publisher for a
// keyframe through `pliRequestBits`. Listener cameras (track 5, both roles) arrive as JPEG and
// are reassembled per seat, deciphered and stored as peer frames.
//
// One instance belongs to the streaming thread; only the keyframe-request bits are shared
// (atomic OR here, exchange by the listener's send step).
#pragma once

#include "StreamSessionState.h"

#include <E2ee.h>
#include <VideoFragments.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// What the receive path needs of an H.264 decoder; the session's is MacVideoDecoder.
class StudioVideoDecoder
{
public:
    virtual ~StudioVideoDecoder() = default;
    virtual bool decodeH264Frame (bool keyframe, const uint8_t* frame, size_t length, std::vector<uint8_t>& jpeg,
                                  int& width, int& height) = 0;
    virtual bool needsKeyframe() const = 0;
};

class VideoReceivePath
{
public:
    using DecoderFactory = std::function<std::unique_ptr<StudioVideoDecoder> (uint8_t track)>;

    // `pliRequestBits`: bit min(track, 15) set when that track needs a keyframe request; the
    // listener's send step takes them. An empty factory makes MacVideoDecoder instances.
    VideoReceivePath (StreamSessionState& state, std::atomic<uint32_t>& pliRequestBits, DecoderFactory factory = {});
    ~VideoReceivePath();

    void setListenerRole (bool listener) noexcept { isListener = listener; }
    void setMediaKey (const stream_protocol::e2ee::MediaKey* key); // null: none

    // One fragment, with the seat and seat generation of the relay's seat wrapper when it had one.
    void handleVideoFragment (const uint8_t* bytes, size_t length, bool hasSeat, uint8_t seat, uint16_t seatGen,
                              double nowMs);

    // Every reassembler and decoder dropped, the state's video seat generations zeroed (new
    // connection or session). StreamSessionState::resetAllTalkbackRxSlots zeroes them too.
    void resetVideoReceive();

private:
    void handleStudioFragment (uint8_t track, const uint8_t* bytes, size_t length, double nowMs);
    void handleCameraFragment (const uint8_t* bytes, size_t length, bool hasSeat, uint8_t seat, uint16_t seatGen,
                               double nowMs);
    // Deciphers the completed frame in `frame` when it is enciphered; false when it cannot be.
    const std::vector<uint8_t>* plainFrame (const stream_protocol::SimpleVideoReassembler& r, uint16_t sequence,
                                            uint16_t width);
    void requestKeyframe (uint8_t track) noexcept;

    StreamSessionState& state;
    std::atomic<uint32_t>& pliRequestBits;
    DecoderFactory makeDecoder;
    bool isListener = true;
    bool mediaKeyValid = false;
    stream_protocol::e2ee::MediaKey mediaKey {};

    std::map<uint8_t, stream_protocol::SimpleVideoReassembler> peerReassemblers, studioReassemblers;
    std::map<uint8_t, std::unique_ptr<StudioVideoDecoder>> studioDecoders;

    uint16_t frameSequence = 0, frameWidth = 0, frameHeight = 0;
    std::vector<uint8_t> frame, deciphered, jpeg;
};
