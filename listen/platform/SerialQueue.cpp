/*
 * Runs posted steps one after another on a single worker thread. Immediate steps wait in a deque
 * and delayed ones in a map sorted by due time, from which the worker moves them to the back of
 * the deque once due. One mutex guards both containers and the stop flag.
 */
#include "SerialQueue.h"

#include <pthread.h>

SerialQueue::SerialQueue (std::string n) : name (std::move (n))
{
    worker = std::thread ([this] { run(); });
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard<std::mutex> g (lock);
        stopping = true;
    }
    wake.notify_all();
    if (worker.joinable())
        worker.join();
}

bool SerialQueue::enqueue (Step step)
{
    {
        std::lock_guard<std::mutex> g (lock);
        if (stopping)
            return false;
        ready.push_back (std::move (step));
    }
    wake.notify_one();
    return true;
}

void SerialQueue::post (Step step)
{
    enqueue (std::move (step));
}

void SerialQueue::postDelayed (std::chrono::milliseconds delay, Step step)
{
    {
        std::lock_guard<std::mutex> g (lock);
        if (stopping)
            return;
        delayed.emplace (Clock::now() + delay, std::move (step));
    }
    wake.notify_one();
}

void SerialQueue::postAndWait (Step step)
{
    if (isCurrentThread())
    {
        step();
        return;
    }
    std::mutex doneLock;
    std::condition_variable doneWake;
    bool done = false;
    const bool queued = enqueue ([&] {
        step();
        // The mutex and condition variable live on the waiting caller's stack. Notifying under the
        // lock keeps that caller from returning, and destroying them, before the notify is done.
        std::lock_guard<std::mutex> g (doneLock);
        done = true;
        doneWake.notify_all();
    });
    if (! queued)
    {
        step(); // the worker is gone: nothing else can run beside it
        return;
    }
    std::unique_lock<std::mutex> g (doneLock);
    doneWake.wait (g, [&] { return done; });
}

size_t SerialQueue::pendingCount() const
{
    std::lock_guard<std::mutex> g (lock);
    return ready.size();
}

void SerialQueue::run()
{
    // Linux refuses thread names longer than 15 characters, hence the cut.
    pthread_setname_np (pthread_self(), name.substr (0, 15).c_str());
    std::unique_lock<std::mutex> g (lock);
    for (;;)
    {
        const auto now = Clock::now();
        while (! delayed.empty() && delayed.begin()->first <= now)
        {
            ready.push_back (std::move (delayed.begin()->second));
            delayed.erase (delayed.begin());
        }
        // Checked before a step is taken, so steps still queued at shutdown are dropped.
        if (stopping)
            return;
        if (ready.empty())
        {
            if (delayed.empty())
                wake.wait (g);
            else
                wake.wait_until (g, delayed.begin()->first);
            continue;
        }
        auto step = std::move (ready.front());
        ready.pop_front();
        // Unlocked while the step runs, so the step itself can post more work.
        g.unlock();
        step();
        g.lock();
    }
}
