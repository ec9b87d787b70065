// The studio output router on JACK devices: what reaches the stand-in device's ports.
#include "JackTestSupport.h"
#include "StudioOutputRouter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <pthread.h>
#include <sched.h>
#include <thread>

using namespace jack_test;

namespace {

juce::String utf8 (const char* s)
{
    return juce::String::fromUTF8 (s);
}

// One client of the test's own for questions to the server, opened once per test's server and
// never closed: libjack's close of a client can hang for ever when other clients' ports come and
// go meanwhile (its notification thread is stopped holding a lock). It goes with the server.
jack_client_t*& queryClientSlot()
{
    static jack_client_t* client = nullptr;
    return client;
}

jack_client_t* queryClient()
{
    auto& client = queryClientSlot();
    if (client == nullptr)
    {
        jack_status_t status {};
        client = jack_client_open ("port-counter", JackNoStartServer, &status);
    }
    return client;
}

// Counts the ports of JUCE's own JACK clients (the router's device).
int countJuceClientPorts()
{
    auto* c = queryClient();
    if (c == nullptr)
        return 0;
    int n = 0;
    if (const char** ports = jack_get_ports (c, "^JUCEJack", nullptr, 0))
    {
        while (ports[n] != nullptr)
            ++n;
        jack_free (ports);
    }
    return n;
}

// The value played through most of the last `tail` samples (a feeder that missed its turn
// on a busy machine leaves a few zeros, which must not move the judgement).
float medianOfTail (const std::vector<float>& x, size_t tail)
{
    if (x.size() < tail)
        return NAN;
    std::vector<float> t (x.end() - (long) tail, x.end());
    std::nth_element (t.begin(), t.begin() + (long) tail / 2, t.end());
    return t[tail / 2];
}

size_t countNonZero (const std::vector<float>& x)
{
    size_t n = 0;
    for (float v : x)
        n += v != 0.0f ? 1 : 0;
    return n;
}

// Plays the host side: keeps the router's queue about 50 ms ahead of the device, paced by
// the server's sample clock, with constant left and right values.
class TalkbackFeeder
{
public:
    TalkbackFeeder (StudioOutputRouter& r, const StandIn& clock, float l, float rr)
        : router (r), thread ([this, &clock, l, rr] {
              // In real time where allowed, as a host's audio thread: 50 ms ahead is no margin
              // for an ordinary thread on a machine whose every core is busy.
              sched_param p {};
              p.sched_priority = sched_get_priority_min (SCHED_FIFO);
              pthread_setschedparam (pthread_self(), SCHED_FIFO, &p);
              std::vector<float> left (256, l), right (256, rr);
              int64_t pushed = clock.getFrames();
              while (! stop.load())
              {
                  while (pushed < clock.getFrames() + 2400)
                  {
                      router.pushRemoteTalkback (left.data(), right.data(), 256, 48000.0);
                      pushed += 256;
                  }
                  sleepMs (2);
              }
          })
    {
    }
    ~TalkbackFeeder()
    {
        stop.store (true);
        thread.join();
    }

private:
    StudioOutputRouter& router;
    std::atomic<bool> stop { false };
    std::thread thread;
};

class RouterOnJack : public ::testing::Test
{
protected:
    RouterOnJack() { queryClientSlot() = nullptr; } // the last test's went with its server
    juce::ScopedJuceInitialiser_GUI juce;
    JackServer server;
};

} // namespace

struct ChannelCase
{
    int sinks;
    int channel;
    std::vector<float> expected; // per port: L = 0.25, R = -0.5, mono = their mean
};

TEST_F (RouterOnJack, PlaysOnTheSelectedChannelsOfTheDevice)
{
    const std::vector<ChannelCase> cases {
        { 4, -2, { 0.0f, 0.25f, -0.5f, 0.0f } }, // pair on channels 1 and 2
        { 4, -4, { 0.0f, 0.0f, 0.0f, 0.25f } }, // pair starting at the last channel: left alone
        { 4, -9, { 0.0f, 0.0f, 0.0f, 0.25f } }, // limited to -4
        { 2, 7, { 0.0f, -0.125f } }, // mono, limited to the last channel
        { 4, 0, { -0.125f, 0.0f, 0.0f, 0.0f } },
    };

    runScenario ([&] {
        for (const auto& c : cases)
        {
            SCOPED_TRACE ("sinks " + std::to_string (c.sinks) + ", channel " + std::to_string (c.channel));
            StandIn device ("talkback-out", c.sinks, 0);
            auto router = onMessageThread ([] { return std::make_unique<StudioOutputRouter>(); });
            EXPECT_EQ (router->getDeviceTypeName(), "JACK");
            onMessageThread ([&] { router->setRoutingConfig ({ 2, "  talkback-out ", c.channel }, true); });
            EXPECT_EQ (router->getDeviceError(), "");
            {
                TalkbackFeeder feeder (*router, device, 0.25f, -0.5f);
                // Judged on a stretch recorded once the router plays on the device.
                size_t loud = 0;
                while (c.expected[loud] == 0.0f)
                    ++loud;
                EXPECT_TRUE (waitFor ([&] { return medianOfTail (device.recorded ((int) loud), 480) == c.expected[loud]; }, 10000));
                device.clearRecordings();
                EXPECT_TRUE (waitFor ([&] { return device.recorded (0).size() >= 4800; }, 10000));
            }
            for (int p = 0; p < c.sinks; ++p)
                EXPECT_NEAR (medianOfTail (device.recorded (p), 4800), c.expected[(size_t) p], 1e-5) << "port " << p;
            onMessageThread ([&] { router.reset(); });
        }
    });
}

TEST_F (RouterOnJack, ADeviceOpenedWhileTheServerRunsLatePlays)
{
    // The server's cycles late by 150 ms while the device opens, as on a machine whose every core
    // is busy: the connections made while opening show only after the framework has read them.
    // The device is kept, and plays once the server runs on time again.
    StandIn device ("slow-out", 2, 0);
    runScenario ([&] {
        auto router = onMessageThread ([] { return std::make_unique<StudioOutputRouter>(); });
        device.setCycleStallMs (150);
        onMessageThread ([&] { router->setRoutingConfig ({ 2, "slow-out", -1 }, true); });
        EXPECT_EQ (router->getDeviceError(), "");
        device.setCycleStallMs (0);
        {
            TalkbackFeeder feeder (*router, device, 0.25f, -0.5f);
            EXPECT_TRUE (waitFor ([&] { return medianOfTail (device.recorded (1), 480) == -0.5f; }, 10000));
            EXPECT_EQ (medianOfTail (device.recorded (0), 480), 0.25f);
            EXPECT_EQ (router->getDeviceError(), "");
        }
        onMessageThread ([&] { router.reset(); });
    });
}

TEST_F (RouterOnJack, DefaultDeviceAlwaysTakesTheFirstPair)
{
    runScenario ([&] {
        auto router = onMessageThread ([] { return std::make_unique<StudioOutputRouter>(); });
        const auto devices = router->getCachedDevices();
        ASSERT_FALSE (devices.empty());
        EXPECT_EQ (devices.front().name, "system");
        EXPECT_TRUE (devices.front().isDefault);
        EXPECT_EQ (devices.front().channels, juce::StringArray ({ "playback_1", "playback_2", "playback_3", "playback_4" }));

        onMessageThread ([&] { router->setRoutingConfig ({ 1, "ignored", 3 }, true); });
        EXPECT_EQ (router->getDeviceError(), "");
        auto* c = queryClient();
        ASSERT_NE (c, nullptr);
        // The server shows new connections from its next cycle on.
        auto connected = [&] (int p) {
            auto* port = jack_port_by_name (c, ("system:playback_" + std::to_string (p)).c_str());
            return port != nullptr && jack_port_connected (port) > 0;
        };
        EXPECT_TRUE (waitFor ([&] { return connected (1) && connected (2); }, 5000));
        EXPECT_FALSE (connected (3));
        EXPECT_FALSE (connected (4));
        onMessageThread ([&] { router.reset(); });
    });
}

TEST_F (RouterOnJack, StartsAt30msAndTrimsAbove120msTo45ms)
{
    StandIn device ("talkback-out", 2, 0);
    runScenario ([&] {
        auto router = onMessageThread ([] { return std::make_unique<StudioOutputRouter>(); });
        onMessageThread ([&] { router->setRoutingConfig ({ 2, "talkback-out", -1 }, true); });
        ASSERT_EQ (router->getDeviceError(), "");
        ASSERT_TRUE (waitFor ([&] { return device.isSinkConnected (0) && device.isSinkConnected (1); }, 5000));
        device.clearRecordings();
        // Waits until the device has recorded `frames` more.
        auto recordMore = [&] (size_t frames) {
            const size_t from = device.recorded (0).size();
            return waitFor ([&] { return device.recorded (0).size() >= from + frames; }, 10000);
        };

        // 1439 frames wait; the 1440th starts playback.
        std::vector<float> half (1440, 0.5f);
        router->pushRemoteTalkback (half.data(), nullptr, 1439, 48000.0);
        EXPECT_TRUE (recordMore (4800));
        EXPECT_EQ (countNonZero (device.recorded (0)), 0u);
        router->pushRemoteTalkback (half.data(), nullptr, 1, 48000.0);
        EXPECT_TRUE (recordMore (1440 + 260 + 4800));
        const auto started = countNonZero (device.recorded (0));
        EXPECT_GE (started, 1440u);
        EXPECT_LE (started, 1440u + 260u); // plus the fade-out

        // 8000 frames at once (over 5760): the oldest go, the newest 2160 play.
        device.clearRecordings();
        std::vector<float> ramp (8000);
        for (size_t i = 0; i < ramp.size(); ++i)
            ramp[i] = 0.9f * (float) (i + 1) / 8000.0f;
        router->pushRemoteTalkback (ramp.data(), ramp.data(), 8000, 48000.0);
        EXPECT_TRUE (recordMore (2160 + 260 + 4800));
        const auto out = device.recorded (0);
        size_t first = 0;
        while (first < out.size() && out[first] == 0.0f)
            ++first;
        ASSERT_LT (first, out.size());
        // The first sample is the first kept frame at the first fade step (1/240).
        const float firstKept = out[first] * 240.0f;
        EXPECT_NEAR (firstKept, ramp[8000 - 2160], 2.0f * 0.9f / 8000.0f);
        float peak = 0.0f;
        for (float v : out)
            peak = std::max (peak, v);
        EXPECT_FLOAT_EQ (peak, ramp[7998]); // the very last frame only sounds fading out
        onMessageThread ([&] { router.reset(); });
    });
}

TEST_F (RouterOnJack, SameTargetTwiceKeepsTheDeviceOpen)
{
    StandIn device ("talkback-out", 2, 0);
    runScenario ([&] {
        auto router = onMessageThread ([] { return std::make_unique<StudioOutputRouter>(); });
        onMessageThread ([&] { router->setRoutingConfig ({ 2, "talkback-out", -1 }, true); });
        auto feeder = std::make_unique<TalkbackFeeder> (*router, device, 0.25f, 0.25f);
        // Playing steadily on both channels (the device restarts its callback once as each
        // connection shows).
        auto steady = [&] (int port) {
            const auto r = device.recorded (port);
            return r.size() >= 2400 && std::all_of (r.end() - 2400, r.end(), [] (float v) { return v != 0.0f; });
        };
        ASSERT_TRUE (waitFor ([&] { return steady (0) && steady (1); }, 5000));
        const int events = device.getConnectionEvents();
        EXPECT_GT (events, 0);
        onMessageThread ([&] { router->setRoutingConfig ({ 2, "talkback-out", -1 }, true); });
        device.clearRecordings();
        sleepMs (200);
        EXPECT_EQ (device.getConnectionEvents(), events);
        // No flush either: the talkback went on without a gap.
        EXPECT_EQ (countNonZero (device.recorded (0)), device.recorded (0).size());

        // A new channel reopens.
        onMessageThread ([&] { router->setRoutingConfig ({ 2, "talkback-out", 1 }, true); });
        EXPECT_TRUE (waitFor ([&] { return device.isSinkConnected (1) && ! device.isSinkConnected (0); }, 5000));
        EXPECT_GT (device.getConnectionEvents(), events);
        feeder.reset(); // the host stops its audio before the router goes
        onMessageThread ([&] { router.reset(); });
    });
}

TEST_F (RouterOnJack, OffAndDisabledCloseTheDeviceAndPushWritesNothing)
{
    StandIn device ("talkback-out", 2, 0);
    runScenario ([&] {
        auto router = onMessageThread ([] { return std::make_unique<StudioOutputRouter>(); });
        std::vector<float> block (2000, 0.5f);
        router->pushRemoteTalkback (block.data(), nullptr, 2000, 48000.0); // no worker: dropped
        onMessageThread ([&] { router->setRoutingConfig ({ 2, "talkback-out", -1 }, true); });
        sleepMs (150);
        EXPECT_EQ (countNonZero (device.recorded (0)), 0u);
        // The device opens on its own time (longer than 150 ms on a loaded machine).
        EXPECT_TRUE (waitFor ([] { return countJuceClientPorts() > 0; }, 5000));

        for (const auto& [mode, on] : { std::pair { 0, true }, std::pair { 2, false } })
        {
            onMessageThread ([&] { router->setRoutingConfig ({ 2, "talkback-out", -1 }, true); });
            onMessageThread ([&, mode = mode, on = on] { router->setRoutingConfig ({ mode, "talkback-out", -1 }, on); });
            EXPECT_EQ (router->getDeviceError(), "");
            EXPECT_EQ (countJuceClientPorts(), 0);
            EXPECT_FALSE (device.isSinkConnected (0));
        }
        onMessageThread ([&] { router.reset(); });
    });
}

TEST_F (RouterOnJack, DeviceProblemsAreReportedAndLeaveNothingOpen)
{
    auto device = std::make_unique<StandIn> ("talkback-out", 2, 0);
    runScenario ([&] {
        auto router = onMessageThread ([] { return std::make_unique<StudioOutputRouter>(); });

        struct Case
        {
            StudioOutputTargetConfig config;
            juce::String error;
        };
        const std::vector<Case> cases {
            { { 2, "no-such-device", -1 }, utf8 ("无法打开输出设备: ") + "no-such-device" },
            { { 2, "   ", -1 }, utf8 ("未检测到可用的音频输出设备") },
        };
        for (const auto& c : cases)
        {
            onMessageThread ([&] { router->setRoutingConfig (c.config, true); });
            EXPECT_EQ (router->getDeviceError(), c.error);
            EXPECT_EQ (countJuceClientPorts(), 0);
        }

        // The device's JACK client goes away while it plays.
        onMessageThread ([&] { router->setRoutingConfig ({ 2, "talkback-out", -1 }, true); });
        EXPECT_EQ (router->getDeviceError(), "");
        device->close();
        EXPECT_TRUE (waitFor ([&] { return router->getDeviceError().isNotEmpty(); }, 3000));
        EXPECT_EQ (router->getDeviceError(), utf8 ("无法打开输出设备: ") + "talkback-out");
        EXPECT_EQ (countJuceClientPorts(), 0);

        // The server stops between the scan and the opening: the device refuses to open.
        device = std::make_unique<StandIn> ("talkback-out", 2, 0);
        onMessageThread ([&] { router->refreshDevices(); });
        device.reset();
        server.stop();
        onMessageThread ([&] { router->setRoutingConfig ({ 2, "talkback-out", -1 }, true); });
        EXPECT_EQ (router->getDeviceError(), "No JACK client running");

        // Without a server the JACK type lists nothing: no default device.
        auto empty = onMessageThread ([] {
            return std::make_unique<StudioOutputRouter> (std::unique_ptr<juce::AudioIODeviceType> (juce::AudioIODeviceType::createAudioIODeviceType_JACK()));
        });
        onMessageThread ([&] { empty->setRoutingConfig ({ 1, "", -1 }, true); });
        EXPECT_EQ (empty->getDeviceError(), utf8 ("未检测到可用的音频输出设备"));

        auto none = onMessageThread ([] { return std::make_unique<StudioOutputRouter> (nullptr); });
        onMessageThread ([&] { none->setRoutingConfig ({ 1, "", -1 }, true); });
        EXPECT_EQ (none->getDeviceError(), utf8 ("系统音频输出设备枚举器不可用"));
        onMessageThread ([&] {
            router.reset();
            empty.reset();
            none.reset();
        });
    });
}

TEST (StudioOutputRouterQueue, PushAndMixEdgeCases)
{
    StudioOutputRouter::StreamQueue q;
    // Non-finite samples become 0, a null right channel copies the left, bad rates are ignored.
    std::vector<float> l (2000, 0.5f), r (2000, -0.5f);
    l[0] = NAN;
    r[1] = INFINITY;
    q.push (l.data(), r.data(), 2000, 1.0e9);
    EXPECT_EQ (q.getSourceRate(), 48000.0);
    q.push (l.data(), nullptr, 10, 44100.0);
    EXPECT_EQ (q.getSourceRate(), 44100.0);
    q.push (nullptr, r.data(), 10, 48000.0);
    q.push (l.data(), r.data(), 0, 48000.0);
    EXPECT_EQ (q.getNumLive(), 2010);

    float a = 1.0f, b = 1.0f;
    ASSERT_TRUE (q.popOneFrame (a, b));
    EXPECT_EQ (a, 0.0f);
    ASSERT_TRUE (q.popOneFrame (a, b));
    EXPECT_EQ (b, 0.0f);

    // A full queue keeps its oldest frames.
    StudioOutputRouter::StreamQueue full;
    std::vector<float> big (20000, 0.25f);
    full.push (big.data(), big.data(), 20000, 48000.0);
    EXPECT_EQ (full.getNumLive(), StudioOutputRouter::StreamQueue::capacityFrames - 1);

    // A flush discards what was queued before it.
    full.requestFlush();
    std::vector<float> out (256, 0.0f);
    float* outs[] = { out.data() };
    full.popAndMix (48000.0, 256, 0, outs, 1);
    EXPECT_EQ (full.getNumLive(), 0);
    EXPECT_EQ (countNonZero (out), 0u);
}
