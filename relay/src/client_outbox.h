// The bounded queues of one connection and the wake-up of its writer task. Every put is a
// single try that never waits, so a slow receiver costs only its own messages. Lanes are taken
// in order: lane 0 always goes before lane 1 (a publisher's control frames before its media).
#pragma once

#include "ws_conn.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <vector>

namespace relay {

// How many of the oldest queued messages one media-evicting put may take out.
inline constexpr std::size_t kEvictBatch = 180;

class clientOutbox {
public:
    explicit clientOutbox(std::initializer_list<std::size_t> capacities);
    clientOutbox(const clientOutbox&) = delete;
    clientOutbox& operator=(const clientOutbox&) = delete;

    // One try; false (dropped) when the lane is full or the outbox is shut.
    bool tryPush(std::size_t lane, wsMessage m);
    // When the lane is full, up to kEvictBatch of its oldest messages are taken out, the binary
    // ones dropped and the others put back behind what stayed; then one more try.
    bool pushEvicting(std::size_t lane, wsMessage m);
    std::size_t size(std::size_t lane) const;
    std::size_t capacity(std::size_t lane) const { return lanes_[lane].capacity; }

    // Ends the writer's waits for good.
    void shutdown();
    bool isShut() const;

    enum class waitResult { messages, tick, done };
    // Waits for the first of: shut (done), the deadline (tick), a queued message. On messages,
    // takes up to maxN from the first non-empty lane, in queue order.
    waitResult take(std::vector<wsMessage>& out, std::size_t maxN, std::chrono::steady_clock::time_point deadline);

    // Messages given up since creation (full queue or eviction).
    uint64_t dropped() const;

private:
    struct lane {
        std::size_t capacity = 0;
        std::deque<wsMessage> q;
    };
    bool pushLocked(lane& l, wsMessage&& m);

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<lane> lanes_;
    bool shut_ = false;
    uint64_t dropped_ = 0;
};

} // namespace relay
