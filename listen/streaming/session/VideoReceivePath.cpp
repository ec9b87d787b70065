/*
 * Turns each incoming fragment into at most one stored picture, choosing the studio or the camera
 * path by the track byte. Both paths share one set of scratch members: a reassembler fills the
 * frame buffer and its sequence and size, plainFrame yields either that buffer or the deciphered
 * one, and the result is stored before the next fragment is read. Pointers into these buffers
 * therefore last only until the next fragment. Reassemblers and decoders are created the first
 * time their track or seat appears and live until a reset or, for a camera, a new seat occupant.
 */
#include "VideoReceivePath.h"

#include <MacVideoDecoder.h>

#include <algorithm>
#include <cstring>

using namespace stream_protocol;

namespace {
bool isStudioTrack (uint8_t t)
{
    return t == kTrackDawWindow || t == kTrackCamera1 || t == kTrackCamera2 || t == kTrackCamera3
           || t == kTrackCamera4;
}

class PlatformDecoder : public StudioVideoDecoder
{
public:
    bool decodeH264Frame (bool keyframe, const uint8_t* f, size_t n, std::vector<uint8_t>& out, int& w,
                          int& h) override
    {
        return decoder.decodeH264Frame (keyframe, f, n, out, w, h);
    }
    bool needsKeyframe() const override { return decoder.needsKeyframe(); }

private:
    MacVideoDecoder decoder;
};
} // namespace

// The state and the request bits are held by reference, so both must outlive this object.
VideoReceivePath::VideoReceivePath (StreamSessionState& s, std::atomic<uint32_t>& bits, DecoderFactory factory)
    : state (s), pliRequestBits (bits), makeDecoder (std::move (factory))
{
    if (! makeDecoder)
        makeDecoder = [] (uint8_t) { return std::make_unique<PlatformDecoder>(); };
}

VideoReceivePath::~VideoReceivePath() = default;

void VideoReceivePath::setMediaKey (const e2ee::MediaKey* key)
{
    // This flag, not the content of the key bytes, tells plainFrame whether a key is set.
    mediaKeyValid = key != nullptr;
    if (key != nullptr)
        mediaKey = *key;
    else
        mediaKey.fill (0);
}

void VideoReceivePath::resetVideoReceive()
{
    peerReassemblers.clear();
    studioReassemblers.clear();
    studioDecoders.clear();
    // Generations left over from the last session would make handleCameraFragment drop a new
    // occupant whose number starts lower.
    for (int seat = 0; seat < StreamSessionState::numTalkbackSlots; ++seat)
        state.videoSeatGeneration (seat) = 0;
}

void VideoReceivePath::requestKeyframe (uint8_t track) noexcept
{
    // Track 2 sets bit 2 (value 4); track 20 would share bit 15. The OR keeps requests for other
    // tracks that have not been taken yet.
    pliRequestBits.fetch_or (1u << std::min<uint8_t> (track, 15));
}

void VideoReceivePath::handleVideoFragment (const uint8_t* bytes, size_t length, bool hasSeat, uint8_t seat,
                                            uint16_t seatGen, double nowMs)
{
    if (length < kVideoFragmentHeaderSize || std::memcmp (bytes, "KVXV", 4) != 0)
        return;
    const uint8_t track = bytes[4];
    if (track == kTrackListenerCamera)
        handleCameraFragment (bytes, length, hasSeat, seat, seatGen, nowMs);
    else if (isListener && isStudioTrack (track))
        handleStudioFragment (track, bytes, length, nowMs);
}

// Returns a pointer to one of the two member buffers, or null after marking the state as locked.
// Nothing here clears that mark again.
const std::vector<uint8_t>* VideoReceivePath::plainFrame (const SimpleVideoReassembler& r, uint16_t sequence,
                                                          uint16_t width)
{
    if ((r.frameFlags & kVideoFlagEncrypted) == 0)
        return &frame;
    if (mediaKeyValid
        && e2ee::decryptVideoPayload (mediaKey, r.frameTrack, (r.frameFlags & kVideoFlagKeyframe) != 0, sequence,
                                      width, r.frameTimestampMs, frame.data(), frame.size(), deciphered))
        return &deciphered;
    state.e2eeLocked.store (true);
    return nullptr;
}

void VideoReceivePath::handleStudioFragment (uint8_t track, const uint8_t* bytes, size_t length, double nowMs)
{
    auto& r = studioReassemblers[track];
    // Set on every fragment because the map lookup above may just have created the reassembler.
    r.gateOnKeyframes = true;
    bool needKeyframe = false;
    const bool complete = r.ingestEx (bytes, length, frameSequence, frameWidth, frameHeight, frame, needKeyframe);
    // Asked before the completeness test, since a fragment can reveal a break in the chain without
    // finishing a frame.
    if (needKeyframe)
        requestKeyframe (track);
    if (! complete)
        return;

    const auto* payload = plainFrame (r, frameSequence, frameWidth);
    if (payload == nullptr)
        return;

    auto& decoder = studioDecoders[track];
    if (decoder == nullptr)
        decoder = makeDecoder (track);
    // The map keeps the null entry, so the factory is tried again with the next complete frame.
    if (decoder == nullptr)
        return;
    int decodedWidth = 0, decodedHeight = 0;
    const bool keyframe = (r.frameFlags & kVideoFlagKeyframe) != 0;
    if (decoder->decodeH264Frame (keyframe, payload->data(), payload->size(), jpeg, decodedWidth, decodedHeight))
    {
        state.storeStudioFrame (track, jpeg, frameWidth, frameHeight, nowMs);
    }
    else if (decoder->needsKeyframe())
    {
        // The decoder lost its reference: deltas are useless until the next keyframe.
        r.resetAwaitKeyframe();
        requestKeyframe (track);
    }
}

void VideoReceivePath::handleCameraFragment (const uint8_t* bytes, size_t length, bool hasSeat, uint8_t seat,
                                             uint16_t seatGen, double nowMs)
{
    int index = 1;
    if (hasSeat)
    {
        if (seat < 1 || seat > 15)
            return;
        index = seat;
        auto& known = state.videoSeatGeneration (index);
        // Generation 0 skips the comparison. With 5 known, 4 is dropped, 5 goes on and 6 replaces
        // the occupant.
        if (seatGen != 0)
        {
            if (seatGen < known)
                return; // an older occupant of the seat
            if (seatGen > known)
            {
                // A new occupant: nothing of the previous one's picture may mix into theirs.
                known = seatGen;
                peerReassemblers.erase ((uint8_t) index);
                state.clearPeerPicture (index);
            }
        }
    }
    else if (bytes[5] > 31)
    {
        // 0x35 gives seat 3. Values 16 to 31 would give 1, which the default already is, and
        // values below 16 would give 0, which is no seat.
        index = bytes[5] >> 4; // the relay's seat tag for receivers without the wrapper
    }

    auto& r = peerReassemblers[(uint8_t) index];
    bool needKeyframe = false;
    if (! r.ingestEx (bytes, length, frameSequence, frameWidth, frameHeight, frame, needKeyframe))
        return;
    const auto* picture = plainFrame (r, frameSequence, frameWidth);
    if (picture == nullptr)
        return;
    state.storePeerVideoFrame (index, *picture, frameWidth, frameHeight, nowMs);
}
