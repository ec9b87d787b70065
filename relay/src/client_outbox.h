// The bounded queues of one connection and the wake-up of its writer task. Every put is a
// single try that never waits, so a slow receiver costs only its own messages. Lanes are taken
// in order: lane 0 always goes before lane 1 (a publisher's control frames before its media).
//
// Whoever takes messages holds the claim until it takes again (the writer task) or gives it
// back (a helper), so the taken messages reach the wire in queue order. Media fan-outs queue
// without waking the writer task and let a helper thread write for many connections at once:
// a wake-up of every writer for every packet costs more than the writes themselves. A helper
// never waits on a socket; what it cannot finish it hands to the writer task.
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

class clientOutbox
{
public:
    explicit clientOutbox (std::initializer_list<std::size_t> capacities);
    clientOutbox (const clientOutbox&) = delete;
    clientOutbox& operator= (const clientOutbox&) = delete;

    // One try; false (dropped) when the lane is full or the outbox is shut. wakeWriter false:
    // a helper will be asked to write, so the writer task sleeps on.
    bool tryPush (std::size_t lane, wsMessage m, bool wakeWriter = true);
    // When the lane is full, up to kEvictBatch of its oldest messages are taken out, the binary
    // ones dropped and the others put back behind what stayed; then one more try.
    bool pushEvicting (std::size_t lane, wsMessage m, bool wakeWriter = true);
    std::size_t size (std::size_t lane) const;
    std::size_t capacity (std::size_t lane) const { return lanes_[lane].capacity; }

    // Ends the writer's waits for good.
    void shutdown();
    bool isShut() const;

    enum class waitResult
    {
        messages,
        tick,
        done
    };
    // The writer task. Gives back its previous claim, then waits for the first of: shut (done),
    // the deadline (tick), a queued message while no helper holds the claim, a hand-over. On
    // messages it holds the claim and has taken up to maxN from the first non-empty lane, in
    // queue order; after a hand-over, what the helper left (possibly nothing: then only the
    // connection's unfinished bytes are to be written).
    waitResult take (std::vector<wsMessage>& out, std::size_t maxN, std::chrono::steady_clock::time_point deadline);

    // Helpers may take from now on (the writer task calls it once it runs).
    void openToHelpers();
    // A helper: when open, not shut, unclaimed and something is queued, claims and takes up to
    // maxN as take does.
    bool tryClaim (std::vector<wsMessage>& out, std::size_t maxN);
    // A helper holding the claim: takes the next ones, or gives the claim back when none wait.
    bool takeMoreOrRelease (std::vector<wsMessage>& out, std::size_t maxN);
    // A helper holding the claim gives it back with messages still queued (it will come again).
    void release();
    // A helper holding the claim hands it to the writer task with what it could not write.
    void handOver (std::vector<wsMessage> unwritten);

    // Messages given up since creation (full queue or eviction).
    uint64_t dropped() const;

private:
    struct lane
    {
        std::size_t capacity = 0;
        std::deque<wsMessage> q;
    };
    enum class claimer : uint8_t
    {
        none,
        writer,
        helper
    };
    bool pushLocked (lane& l, wsMessage&& m);
    // Caller holds mu_ and no claim is held: claims for `by` and takes, when anything is queued.
    bool claimAndTakeLocked (claimer by, std::vector<wsMessage>& out, std::size_t maxN);

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<lane> lanes_;
    bool shut_ = false;
    bool open_ = false;
    claimer claim_ = claimer::none;
    bool handedOver_ = false;
    std::vector<wsMessage> carried_; // handed over, not yet written
    uint64_t dropped_ = 0;
};

} // namespace relay
