#pragma once

#include <jack/jack.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace jack_test {

// A private jackd with the dummy driver (48 kHz, 256-frame periods, 2 capture and 4
// playback ports), started for one test and stopped by it. The tests that use one hold
// CTest's "jackd" resource lock. JACK_DEFAULT_SERVER points at
// it for the whole process. The server dies with the test process if the test crashes.
class JackServer
{
public:
    static constexpr double rate = 48000.0;

    JackServer();
    ~JackServer();

    bool isRunning() const { return pid > 0; }
    void stop();
    const std::string& getName() const { return name; }

private:
    bool start();

    std::string name;
    int pid = -1;
};

// A small libjack client standing in for a device: `sinks` input ports (an output device
// to JUCE, recorded here) and `sources` output ports (an input device to JUCE, each
// playing a constant plus a 1 kHz tone from a given frame on).
class StandIn
{
public:
    static constexpr size_t recordCapacity = 48000 * 12;

    StandIn (const std::string& name, int sinks, int sources);
    ~StandIn();

    void close();
    const std::string& getName() const { return name; }

    // Frames the server has run this client for: the test's sample clock.
    int64_t getFrames() const { return frames.load(); }
    double getMs() const { return (double) frames.load() * 1000.0 / JackServer::rate; }

    void setSource (int port, float constant, float toneLevel = 0.0f, int64_t toneStartFrame = 0);
    // Makes each of this client's cycles take that long, so the server runs late, as on a
    // machine whose every core is busy (below the server's client time-out).
    void setCycleStallMs (int ms) { stallMs.store (ms); }
    // Copies what a sink port has received since recording started.
    std::vector<float> recorded (int port) const;
    void clearRecordings();
    int getConnectionEvents() const { return connectionEvents.load(); }
    bool isSourceConnected (int port) const;
    bool isSinkConnected (int port) const;

private:
    static int process (jack_nframes_t n, void* arg);
    static void portConnect (jack_port_id_t a, jack_port_id_t b, int connect, void* arg);

    struct Source
    {
        std::atomic<float> constant { 0.0f };
        std::atomic<float> tone { 0.0f };
        std::atomic<int64_t> toneStart { 0 };
    };
    struct Sink
    {
        std::vector<float> data = std::vector<float> (recordCapacity);
        std::atomic<size_t> count { 0 };
        std::atomic<size_t> clearRequest { 0 };
    };

    std::string name;
    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> sinkPorts, sourcePorts;
    std::vector<std::unique_ptr<Sink>> sinks;
    std::vector<std::unique_ptr<Source>> sourceState;
    std::atomic<int64_t> frames { 0 };
    std::atomic<int> connectionEvents { 0 };
    std::atomic<bool> serverGone { false };
    std::atomic<int> stallMs { 0 };
};

// Runs `body` on a helper thread while this (the message) thread dispatches messages,
// so the body can wait for device callbacks and still post work to the message thread.
void runScenario (const std::function<void()>& body);

template <typename F>
auto onMessageThread (F&& f) -> decltype (f())
{
    using R = decltype (f());
    std::promise<R> promise;
    auto future = promise.get_future();
    juce::MessageManager::callAsync ([&] {
        if constexpr (std::is_void_v<R>)
        {
            f();
            promise.set_value();
        }
        else
        {
            promise.set_value (f());
        }
    });
    return future.get();
}

// Waits (on the scenario thread) until `done` holds or `timeoutMs` passes.
bool waitFor (const std::function<bool()>& done, int timeoutMs);
void sleepMs (int ms);

} // namespace jack_test
