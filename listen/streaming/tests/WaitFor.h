// Polls a condition until it holds or the time is up; the condition's last answer is returned.
#pragma once

#include <chrono>
#include <thread>

namespace session_test {

template <typename Pred>
bool waitFor (Pred done, int ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
    while (std::chrono::steady_clock::now() < end)
    {
        if (done())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return done();
}

} // namespace session_test
