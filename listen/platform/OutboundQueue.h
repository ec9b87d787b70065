// The encoded fragments of every video track, waiting for the streaming thread. A frame whose
// fragments would take the queue past its cap costs its own track the backlog and a keyframe,
// never another track's fragments.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

class OutboundQueue
{
public:
    using Fragment = std::pair<uint8_t, std::vector<uint8_t>>;
    static constexpr size_t cap = 480;

    // All fragments of one frame; `forceKeyframe` is the encoder's flag, set on a purge.
    void pushFragments (uint8_t trackId, std::vector<std::vector<uint8_t>>& fragments,
                        std::atomic<bool>& forceKeyframe);
    // 0 empties the queue.
    void clearTrack (uint8_t trackId);
    // Up to maxCount entries from the front, appended to `out` in order.
    uint64_t pop (std::deque<Fragment>& out, uint64_t maxCount);
    size_t size() const;

private:
    mutable std::mutex lock;
    std::deque<Fragment> entries;
};
