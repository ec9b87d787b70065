// A serial work queue on its own thread: steps run one at a time, in the order posted, and
// delayed steps once their time has come. The destructor runs nothing more and joins.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

class SerialQueue
{
public:
    using Step = std::function<void()>;

    explicit SerialQueue (std::string name);
    ~SerialQueue();

    SerialQueue (const SerialQueue&) = delete;
    SerialQueue& operator= (const SerialQueue&) = delete;

    void post (Step step);
    void postDelayed (std::chrono::milliseconds delay, Step step);
    // Runs the step on the queue and returns once it has run; on the queue's own thread it runs at once.
    void postAndWait (Step step);

    bool isCurrentThread() const { return std::this_thread::get_id() == worker.get_id(); }
    // Steps posted and not yet started (delayed ones not counted).
    size_t pendingCount() const;

private:
    void run();
    bool enqueue (Step step);

    using Clock = std::chrono::steady_clock;
    std::string name;
    mutable std::mutex lock;
    std::condition_variable wake;
    std::deque<Step> ready;
    std::multimap<Clock::time_point, Step> delayed;
    bool stopping = false;
    std::thread worker;
};
