/*
 * Keeps encoded fragments in arrival order under one mutex: a frame's fragments go in together,
 * the reader takes from the front, and overflow is settled within the pushing track.
 */
#include "OutboundQueue.h"

#include <algorithm>

void OutboundQueue::pushFragments (uint8_t trackId, std::vector<std::vector<uint8_t>>& fragments,
                                   std::atomic<bool>& forceKeyframe)
{
    if (fragments.empty())
        return;
    std::lock_guard<std::mutex> g (lock);
    if (entries.size() + fragments.size() > cap)
    {
        // With 478 entries waiting, a 5-fragment frame would pass 480, so this track's backlog
        // goes and a keyframe is requested. The new fragments are still appended below.
        std::erase_if (entries, [trackId] (const Fragment& e) { return e.first == trackId; });
        forceKeyframe.store (true);
    }
    for (auto& f : fragments)
        entries.emplace_back (trackId, std::move (f));
    fragments.clear();
}

void OutboundQueue::clearTrack (uint8_t trackId)
{
    std::lock_guard<std::mutex> g (lock);
    if (trackId == 0)
        entries.clear();
    else
        std::erase_if (entries, [trackId] (const Fragment& e) { return e.first == trackId; });
}

uint64_t OutboundQueue::pop (std::deque<Fragment>& out, uint64_t maxCount)
{
    std::lock_guard<std::mutex> g (lock);
    uint64_t n = 0;
    for (; n < maxCount && ! entries.empty(); ++n)
    {
        out.push_back (std::move (entries.front()));
        entries.pop_front();
    }
    return n;
}

size_t OutboundQueue::size() const
{
    std::lock_guard<std::mutex> g (lock);
    return entries.size();
}
