#include "client_outbox.h"

namespace relay {

clientOutbox::clientOutbox(std::initializer_list<std::size_t> capacities) {
    for (std::size_t c : capacities) lanes_.push_back(lane{c, {}});
}

bool clientOutbox::pushLocked(lane& l, wsMessage&& m) {
    if (shut_ || l.q.size() >= l.capacity) return false;
    l.q.push_back(std::move(m));
    return true;
}

bool clientOutbox::tryPush(std::size_t laneIndex, wsMessage m) {
    {
        std::lock_guard lock(mu_);
        if (!pushLocked(lanes_[laneIndex], std::move(m))) {
            ++dropped_;
            return false;
        }
    }
    cv_.notify_one();
    return true;
}

bool clientOutbox::pushEvicting(std::size_t laneIndex, wsMessage m) {
    {
        std::lock_guard lock(mu_);
        lane& l = lanes_[laneIndex];
        if (!pushLocked(l, std::move(m))) {
            if (shut_) {
                ++dropped_;
                return false;
            }
            // The oldest media goes first; control messages taken out move behind the rest.
            std::vector<wsMessage> kept;
            for (std::size_t i = 0; i < kEvictBatch && !l.q.empty(); ++i) {
                wsMessage old = std::move(l.q.front());
                l.q.pop_front();
                if (old.opcode == wsOpcode::binary) ++dropped_;
                else kept.push_back(std::move(old));
            }
            for (auto& k : kept)
                if (!pushLocked(l, std::move(k))) ++dropped_;
            if (!pushLocked(l, std::move(m))) {
                ++dropped_;
                return false;
            }
        }
    }
    cv_.notify_one();
    return true;
}

std::size_t clientOutbox::size(std::size_t laneIndex) const {
    std::lock_guard lock(mu_);
    return lanes_[laneIndex].q.size();
}

void clientOutbox::shutdown() {
    {
        std::lock_guard lock(mu_);
        shut_ = true;
        for (auto& l : lanes_) l.q.clear();
    }
    cv_.notify_all();
}

bool clientOutbox::isShut() const {
    std::lock_guard lock(mu_);
    return shut_;
}

clientOutbox::waitResult clientOutbox::take(std::vector<wsMessage>& out, std::size_t maxN,
                                            std::chrono::steady_clock::time_point deadline) {
    out.clear();
    std::unique_lock lock(mu_);
    for (;;) {
        if (shut_) return waitResult::done;
        for (auto& l : lanes_) {
            if (l.q.empty()) continue;
            while (!l.q.empty() && out.size() < maxN) {
                out.push_back(std::move(l.q.front()));
                l.q.pop_front();
            }
            return waitResult::messages;
        }
        if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
            if (shut_) return waitResult::done;
            bool any = false;
            for (auto& l : lanes_) any = any || !l.q.empty();
            if (!any) return waitResult::tick;
        }
    }
}

uint64_t clientOutbox::dropped() const {
    std::lock_guard lock(mu_);
    return dropped_;
}

} // namespace relay
