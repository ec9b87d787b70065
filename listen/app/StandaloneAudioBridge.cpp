/*
 * Keeps one set of audio callbacks for the whole process and forwards calls to whichever set is
 * installed at that moment. A call already under way works on its own copy, so it finishes on the
 * old callback even when a new set goes in meanwhile.
 */
#include "StandaloneAudioBridge.h"

#include <mutex>

namespace tovel {
namespace {

struct SharedStandaloneBridge
{
    std::mutex mutex;
    StandaloneAudioBridge bridge;
};

SharedStandaloneBridge& sharedStandaloneBridge()
{
    // Built on first use, and the language makes that first use thread-safe, so callers need no
    // set-up order.
    static SharedStandaloneBridge shared;
    return shared;
}

// The member pointer picks the callback. The plain auto return type yields a value, so the copy is
// complete before the lock guard is destroyed.
template <typename Member>
auto copyOf (Member StandaloneAudioBridge::*member)
{
    auto& shared = sharedStandaloneBridge();
    std::lock_guard<std::mutex> lock (shared.mutex);
    return shared.bridge.*member;
}

juce::var emptyObject()
{
    return juce::var (new juce::DynamicObject());
}

} // namespace

void setStandaloneAudioBridge (StandaloneAudioBridge bridge)
{
    auto& shared = sharedStandaloneBridge();
    StandaloneAudioBridge old;
    {
        std::lock_guard<std::mutex> lock (shared.mutex);
        old = std::exchange (shared.bridge, std::move (bridge));
    }
    // The old callbacks (and what they hold) go outside the lock.
}

juce::var getStandaloneAudioState()
{
    auto f = copyOf (&StandaloneAudioBridge::getAudioState);
    return f ? f() : emptyObject();
}

juce::var applyStandaloneAudioConfig (const juce::var& config)
{
    auto f = copyOf (&StandaloneAudioBridge::applyAudioConfig);
    return f ? f (config) : emptyObject();
}

void playStandaloneTestSound()
{
    if (auto f = copyOf (&StandaloneAudioBridge::playTestSound))
        f();
}

void openStandaloneAudioSettings()
{
    if (auto f = copyOf (&StandaloneAudioBridge::openAudioSettings))
        f();
}

} // namespace tovel
