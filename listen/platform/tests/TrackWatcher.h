// Reads what a streamer sends, as a listener would: its fragments put back into frames per
// track, deciphered with the room's key when flagged, decoded and kept as the newest picture.
#pragma once

#include "VideoTestPictures.h"

#include <E2ee.h>
#include <MacVideoDecoder.h>
#include <MacVideoStreamer.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>

namespace video_test {

// Polls `done` every 10 ms on the steady clock and tests it once more after the deadline, so a
// condition that comes true during the last sleep still counts and `ms` = 0 still tests it once.
template <typename Pred>
bool waitUntil (Pred done, int ms = 10000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
    while (std::chrono::steady_clock::now() < until)
    {
        if (done())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return done();
}

// Works on the caller's thread: nothing moves unless pump() runs. The streamer is held by
// reference and must outlive the watcher.
struct TrackWatcher
{
    struct Track
    {
        std::vector<uint8_t> pending;
        stream_protocol::VideoFragmentHeader header;
        int received = 0;
        // Frames drained in a burst are decoded 100 ms apart, so none is thinned away here.
        double clockMs = 0;
        // The clock lambda keeps this Track's address, so a Track has to stay where it was built;
        // pump() makes each one on the heap.
        MacVideoDecoder decoder { [this] { return clockMs += 100; } };
        int frames = 0, pictures = 0, keyframes = 0;
        stream_protocol::VideoFragmentHeader lastHeader;
        RgbImage picture;
        std::vector<uint8_t> jpeg;
    };

    explicit TrackWatcher (MacVideoStreamer& s) : streamer (s) {}

    void pump()
    {
        std::deque<MacVideoStreamer::Fragment> out;
        while (streamer.popEncodedFragments (out, 12) > 0)
        {
        }
        for (const auto& [track, bytes] : out)
        {
            stream_protocol::VideoFragmentHeader h;
            if (! stream_protocol::readVideoFragmentHeader (bytes.data(), bytes.size(), h))
                continue;
            auto& t = tracks[track];
            if (t == nullptr)
                t = std::make_unique<Track>();
            // Fragment 0 opens a frame and throws away whatever an unfinished one left, so a frame
            // that lost a fragment vanishes without being counted.
            if (h.fragmentIndex == 0)
            {
                t->pending.clear();
                t->header = h;
                t->received = 0;
            }
            // The payload starts after the 24 header bytes. Pieces are joined in order of arrival,
            // not by index.
            t->pending.insert (t->pending.end(), bytes.begin() + 24, bytes.begin() + 24 + h.fragmentLength);
            if (++t->received == h.fragmentCount && h.frameSequence == t->header.frameSequence)
                finish (track, *t);
        }
    }

    void finish (uint8_t track, Track& t)
    {
        // Counted before deciphering and decoding, so `frames` running ahead of `pictures` shows
        // frames that arrived but gave no picture.
        ++t.frames;
        t.lastHeader = t.header;
        const bool keyframe = t.header.flags & stream_protocol::kVideoFlagKeyframe;
        t.keyframes += keyframe ? 1 : 0;
        std::vector<uint8_t> plain = t.pending;
        if (t.header.flags & stream_protocol::kVideoFlagEncrypted)
        {
            if (! key || ! stream_protocol::e2ee::decryptVideoPayload (*key, track, keyframe, t.header.frameSequence, t.header.width, t.header.timestampMs, t.pending.data(), t.pending.size(), plain))
                return;
        }
        int w = 0, h = 0;
        if (t.decoder.decodeH264Frame (keyframe, plain.data(), plain.size(), t.jpeg, w, h) && decodeJpeg (t.jpeg, t.picture))
            ++t.pictures;
    }

    Track* track (uint8_t id)
    {
        const auto it = tracks.find (id);
        return it == tracks.end() ? nullptr : it->second.get();
    }
    int pictures (uint8_t id)
    {
        auto* t = track (id);
        return t != nullptr ? t->pictures : 0;
    }
    // Pumps until the track has shown `n` more pictures.
    bool waitForPictures (uint8_t id, int n, int ms = 30000)
    {
        // The baseline is read before the first pump(), so frames already waiting in the streamer
        // count as new pictures.
        const int start = pictures (id);
        return waitUntil ([&] {
            pump();
            return pictures (id) >= start + n;
        },
                          ms);
    }

    MacVideoStreamer& streamer;
    std::map<uint8_t, std::unique_ptr<Track>> tracks;
    // Not owned, and must stay alive while pumping. While it is null, frames flagged as encrypted
    // are counted but never decoded.
    const stream_protocol::e2ee::MediaKey* key = nullptr;
};

} // namespace video_test
