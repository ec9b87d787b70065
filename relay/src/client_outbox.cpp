/*
 * Keeps lanes of messages under one mutex and passes the right to write them between a writer task
 * and helper threads. A put adds to a lane; take, tryClaim and takeMoreOrRelease move a batch out
 * through claimAndTakeLocked, and claim_ records who holds it. handOver passes a helper's claim to
 * the writer through carried_ and handedOver_, which take looks at before the lanes. Once set,
 * shut_ stays set: puts are refused and take returns done.
 */
#include "client_outbox.h"

namespace relay {

clientOutbox::clientOutbox (std::initializer_list<std::size_t> capacities)
{
    for (std::size_t c : capacities) lanes_.push_back (lane { c, {} });
}

// A refused message is left unmoved in m, which lets pushEvicting try the same one a second time.
bool clientOutbox::pushLocked (lane& l, wsMessage&& m)
{
    if (shut_ || l.q.size() >= l.capacity) return false;
    l.q.push_back (std::move (m));
    return true;
}

bool clientOutbox::tryPush (std::size_t laneIndex, wsMessage m, bool wakeWriter)
{
    {
        std::lock_guard lock (mu_);
        if (! pushLocked (lanes_[laneIndex], std::move (m)))
        {
            ++dropped_;
            return false;
        }
    }
    if (wakeWriter) cv_.notify_one();
    return true;
}

bool clientOutbox::pushEvicting (std::size_t laneIndex, wsMessage m, bool wakeWriter)
{
    {
        std::lock_guard lock (mu_);
        lane& l = lanes_[laneIndex];
        if (! pushLocked (l, std::move (m)))
        {
            if (shut_)
            {
                ++dropped_;
                return false;
            }
            // The oldest media goes first; control messages taken out move behind the rest.
            std::vector<wsMessage> kept;
            for (std::size_t i = 0; i < kEvictBatch && ! l.q.empty(); ++i)
            {
                wsMessage old = std::move (l.q.front());
                l.q.pop_front();
                if (old.opcode == wsOpcode::binary) ++dropped_;
                else kept.push_back (std::move (old));
            }
            // No more goes back than came out, so these fit again. In a full lane of 200 with 180
            // taken out, 170 of them binary, 10 go back and the lane holds 30 before the new
            // message. If none was binary, the lane is full again and the new message is dropped.
            for (auto& k : kept)
                if (! pushLocked (l, std::move (k))) ++dropped_;
            if (! pushLocked (l, std::move (m)))
            {
                ++dropped_;
                return false;
            }
        }
    }
    if (wakeWriter) cv_.notify_one();
    return true;
}

std::size_t clientOutbox::size (std::size_t laneIndex) const
{
    std::lock_guard lock (mu_);
    return lanes_[laneIndex].q.size();
}

void clientOutbox::shutdown()
{
    {
        std::lock_guard lock (mu_);
        shut_ = true;
        for (auto& l : lanes_) l.q.clear();
        carried_.clear();
    }
    cv_.notify_all();
}

bool clientOutbox::isShut() const
{
    std::lock_guard lock (mu_);
    return shut_;
}

bool clientOutbox::claimAndTakeLocked (claimer by, std::vector<wsMessage>& out, std::size_t maxN)
{
    // One call serves one lane: with 3 messages in lane 0, 50 in lane 1 and maxN 16, it takes the
    // 3 and leaves lane 1 for a later call.
    for (auto& l : lanes_)
    {
        if (l.q.empty()) continue;
        while (! l.q.empty() && out.size() < maxN)
        {
            out.push_back (std::move (l.q.front()));
            l.q.pop_front();
        }
        claim_ = by;
        return true;
    }
    return false;
}

clientOutbox::waitResult clientOutbox::take (std::vector<wsMessage>& out, std::size_t maxN,
                                             std::chrono::steady_clock::time_point deadline)
{
    out.clear();
    std::unique_lock lock (mu_);
    // A hand-over that came while the task was away keeps its claim.
    if (claim_ == claimer::writer && ! handedOver_) claim_ = claimer::none;
    for (;;)
    {
        if (shut_) return waitResult::done;
        // carried_ left the lanes before anything still queued there, so it must go out first to
        // keep the order.
        if (handedOver_)
        {
            handedOver_ = false;
            claim_ = claimer::writer;
            out = std::move (carried_);
            carried_.clear();
            return waitResult::messages;
        }
        if (claim_ == claimer::none && claimAndTakeLocked (claimer::writer, out, maxN)) return waitResult::messages;
        if (cv_.wait_until (lock, deadline) == std::cv_status::timeout)
        {
            if (shut_) return waitResult::done;
            // A put with wakeWriter false sends no signal, so the lanes are checked again at the
            // deadline. If something can be taken, the loop goes round and takes it instead of
            // reporting a tick.
            bool any = false;
            for (auto& l : lanes_) any = any || ! l.q.empty();
            if (! handedOver_ && ! (claim_ == claimer::none && any)) return waitResult::tick;
        }
    }
}

void clientOutbox::openToHelpers()
{
    std::lock_guard lock (mu_);
    open_ = true;
}

bool clientOutbox::tryClaim (std::vector<wsMessage>& out, std::size_t maxN)
{
    out.clear();
    std::lock_guard lock (mu_);
    if (! open_ || shut_ || claim_ != claimer::none || handedOver_) return false;
    return claimAndTakeLocked (claimer::helper, out, maxN);
}

bool clientOutbox::takeMoreOrRelease (std::vector<wsMessage>& out, std::size_t maxN)
{
    out.clear();
    std::lock_guard lock (mu_);
    // Looking at the lanes and dropping the claim under one lock leaves no gap: a message queued
    // earlier is taken here, and a later one finds the claim free.
    if (! shut_ && claimAndTakeLocked (claimer::helper, out, maxN)) return true;
    claim_ = claimer::none;
    return false;
}

void clientOutbox::release()
{
    std::lock_guard lock (mu_);
    claim_ = claimer::none;
}

void clientOutbox::handOver (std::vector<wsMessage> unwritten)
{
    {
        std::lock_guard lock (mu_);
        // The claim goes straight to the writer with no free moment between, so tryClaim fails
        // until the writer has dealt with the rest and calls take again.
        claim_ = claimer::writer;
        handedOver_ = true;
        if (! shut_) carried_ = std::move (unwritten);
    }
    cv_.notify_one();
}

uint64_t clientOutbox::dropped() const
{
    std::lock_guard lock (mu_);
    return dropped_;
}

} // namespace relay
