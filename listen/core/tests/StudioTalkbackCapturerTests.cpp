// The studio talkback capturer and its auto-learn scan on JACK devices.
#include "JackTestSupport.h"
#include "StudioTalkbackCapturer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace jack_test;

namespace {

juce::String utf8 (const char* s)
{
    return juce::String::fromUTF8 (s);
}

float studioPeak (ListenProcessor& hub)
{
    const float db = hub.consumeStudioTalkbackPeakDb();
    return std::isfinite (db) ? std::pow (10.0f, db / 20.0f) : 0.0f;
}

class CapturerOnJack : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    JackServer server;
    ListenProcessor hub;
    // A 16-input interface, every port a different constant so the captured one shows.
    StandIn interface16 { "interface16", 0, 16 };

    void SetUp() override
    {
        for (int p = 0; p < 16; ++p)
            interface16.setSource (p, 0.0f);
    }

    std::unique_ptr<StudioTalkbackCapturer> makeCapturer()
    {
        // Auto-learn runs on the server's sample clock.
        return onMessageThread ([&] { return std::make_unique<StudioTalkbackCapturer> (hub, [this] { return interface16.getMs(); }); });
    }

    // Runs a scan; returns the sample-clock time of the decision after the start (or -1).
    struct ScanResult
    {
        StudioTalkbackAutoLearnStatus status;
        double decisionMs = -1.0;
        int callbacks = 0;
        StudioTalkbackSourceConfig found;
    };
    ScanResult scan (StudioTalkbackCapturer& capturer, const std::function<void()>& whileScanning = {})
    {
        ScanResult result;
        std::atomic<int> calls { 0 };
        std::atomic<double> calledAtMs { -1.0 };
        const double start = interface16.getMs();
        onMessageThread ([&] {
            capturer.startAutoLearn ([&] (StudioTalkbackSourceConfig c) {
                result.found = c;
                calledAtMs.store (interface16.getMs());
                ++calls;
            });
        });
        EXPECT_EQ (capturer.getAutoLearnStatus().state, "scanning");
        waitFor ([&] {
            if (whileScanning)
                whileScanning();
            return capturer.getAutoLearnStatus().state != "scanning";
        },
                 5000);
        result.decisionMs = interface16.getMs() - start;
        result.status = capturer.getAutoLearnStatus();
        // A found source is called back just after the decision, outside the lock: its time
        // is the decision's (the test thread may notice the state later on a busy machine).
        if (result.status.state == "found" && waitFor ([&] { return calls.load() > 0; }, 5000))
            result.decisionMs = calledAtMs.load() - start;
        result.callbacks = calls.load();
        return result;
    }
};

} // namespace

TEST_F (CapturerOnJack, CapturesTheConfiguredChannel)
{
    StandIn stereo ("stereo-mic", 0, 2), mono ("mono-mic", 0, 1);
    for (int p = 0; p < 16; ++p)
        interface16.setSource (p, 0.01f * (float) (p + 1));
    stereo.setSource (0, 0.1f);
    stereo.setSource (1, 0.3f);
    mono.setSource (0, 0.25f);

    struct Case
    {
        StudioTalkbackSourceConfig config;
        float level;
        const char* summary;
    };
    const std::vector<Case> cases {
        { { 2, "interface16", 3 }, 0.04f, "interface16 · Ch 4" },
        { { 2, " stereo-mic ", 5 }, 0.3f, " stereo-mic  · Ch 6" }, // limited to the last channel
        { { 2, "stereo-mic", -1 }, 0.2f, "stereo-mic · Ch 1+2" }, // 1 and 2 mixed
        { { 2, "mono-mic", -1 }, 0.25f, "mono-mic · Ch 1+2" }, // one channel: taken alone
    };

    runScenario ([&] {
        auto capturer = makeCapturer();
        EXPECT_EQ (capturer->getDeviceTypeName(), "JACK");
        onMessageThread ([&] { capturer->setActiveStreaming (true); });
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.config.device + " " + juce::String (c.config.channel));
            onMessageThread ([&] { capturer->setSourceConfig (c.config); });
            EXPECT_EQ (capturer->getDeviceError(), "");
            EXPECT_TRUE (capturer->deviceOpen.load());
            EXPECT_EQ (capturer->getActiveInputSummary(), utf8 (c.summary));
            // The peak since the last read settles on the new device's level once it plays.
            float peak = 0.0f;
            EXPECT_TRUE (waitFor ([&] {
                peak = studioPeak (hub);
                return std::abs (peak - c.level) < 1e-4f;
            },
                                  5000))
                << "peak " << peak;
        }

        // Nothing wanted any more: the device closes.
        onMessageThread ([&] { capturer->setActiveStreaming (false); });
        EXPECT_FALSE (capturer->deviceOpen.load());
        EXPECT_FALSE (mono.isSourceConnected (0));
        onMessageThread ([&] { capturer.reset(); });
    });
}

TEST_F (CapturerOnJack, SameConfigurationAgainKeepsTheDeviceOpen)
{
    runScenario ([&] {
        auto capturer = makeCapturer();
        onMessageThread ([&] {
            capturer->setSourceConfig ({ 2, "interface16", 3 });
            capturer->setPreviewMonitor (true);
        });
        ASSERT_TRUE (capturer->deviceOpen.load());
        ASSERT_TRUE (waitFor ([&] { return interface16.isSourceConnected (3); }, 5000));
        sleepMs (100);
        const int events = interface16.getConnectionEvents();
        onMessageThread ([&] { capturer->setSourceConfig ({ 2, "interface16", 3 }); });
        sleepMs (100);
        EXPECT_EQ (interface16.getConnectionEvents(), events);
        onMessageThread ([&] { capturer->setSourceConfig ({ 2, "interface16", 4 }); });
        EXPECT_TRUE (waitFor ([&] { return interface16.isSourceConnected (4) && ! interface16.isSourceConnected (3); }, 5000));
        onMessageThread ([&] { capturer.reset(); });
    });
}

TEST_F (CapturerOnJack, DeviceProblemsAreReportedAndLeaveNothingOpen)
{
    auto mic = std::make_unique<StandIn> ("usb-mic", 0, 1);
    runScenario ([&] {
        auto capturer = makeCapturer();
        onMessageThread ([&] { capturer->setActiveStreaming (true); });

        onMessageThread ([&] { capturer->setSourceConfig ({ 2, "  ", 0 }); });
        EXPECT_EQ (capturer->getDeviceError(), utf8 ("未检测到可用的麦克风或声卡输入设备（可接入 USB 麦或 iPhone 连续互通相机）"));
        EXPECT_FALSE (capturer->deviceOpen.load());
        onMessageThread ([&] { capturer->setSourceConfig ({ 2, "no-such-mic", 0 }); });
        EXPECT_EQ (capturer->getDeviceError(), utf8 ("无法打开输入设备: ") + "no-such-mic");
        EXPECT_FALSE (capturer->deviceOpen.load());

        // The microphone's JACK client goes away while it is captured.
        onMessageThread ([&] { capturer->setSourceConfig ({ 2, "usb-mic", 0 }); });
        ASSERT_TRUE (capturer->deviceOpen.load());
        mic->close();
        // A rescan while the client is still leaving may list it and open it once more: that
        // one never connects and is given up after the connection wait.
        const auto gone = utf8 ("无法打开输入设备: ") + "usb-mic";
        EXPECT_TRUE (waitFor ([&] { return ! capturer->deviceOpen.load() && capturer->getDeviceError() == gone; },
                              DeviceConnectionWait::waitMs + 3000));
        EXPECT_EQ (capturer->getDeviceError(), gone);
        EXPECT_EQ (capturer->getActiveDeviceName(), "");

        // Without a server nothing is listed, so the default input is missing too.
        server.stop();
        auto empty = onMessageThread ([&] {
            return std::make_unique<StudioTalkbackCapturer> (hub, std::unique_ptr<juce::AudioIODeviceType> (juce::AudioIODeviceType::createAudioIODeviceType_JACK()));
        });
        onMessageThread ([&] {
            empty->setActiveStreaming (true);
            empty->setSourceConfig ({ 1, "", 0 });
        });
        EXPECT_EQ (empty->getDeviceError(), utf8 ("未检测到可用的麦克风或声卡输入设备（可接入 USB 麦或 iPhone 连续互通相机）"));
        EXPECT_EQ (empty->getActiveInputSummary(), utf8 ("本机/连续互通麦"));
        onMessageThread ([&] { empty->startAutoLearn ({}); });
        onMessageThread ([&] { empty->timerCallback(); });
        EXPECT_EQ (empty->getAutoLearnStatus().state, "scanning"); // the clock has stopped with the server
        onMessageThread ([&] {
            empty.reset();
            capturer.reset();
        });
    });
}

TEST_F (CapturerOnJack, ADeviceOpenedWhileTheServerRunsLateCaptures)
{
    // The server's cycles late by 150 ms while the device opens, as on a machine whose every core
    // is busy: the connections made while opening show only after the framework has read them.
    // The device is kept, and captures once the server runs on time again.
    StandIn mic ("slow-mic", 0, 1);
    mic.setSource (0, 0.2f);
    runScenario ([&] {
        auto capturer = makeCapturer();
        mic.setCycleStallMs (150);
        onMessageThread ([&] {
            capturer->setActiveStreaming (true);
            capturer->setSourceConfig ({ 2, "slow-mic", 0 });
        });
        EXPECT_EQ (capturer->getDeviceError(), "");
        EXPECT_TRUE (capturer->deviceOpen.load());
        mic.setCycleStallMs (0);
        EXPECT_TRUE (waitFor ([&] { return std::abs (studioPeak (hub) - 0.2f) < 1e-4f; }, 5000));
        EXPECT_EQ (capturer->getDeviceError(), "");
        // Once connected it stays: the same configuration again keeps the device.
        const int events = mic.getConnectionEvents();
        onMessageThread ([&] { capturer->setSourceConfig ({ 2, "slow-mic", 0 }); });
        EXPECT_EQ (mic.getConnectionEvents(), events);
        EXPECT_TRUE (capturer->deviceOpen.load());
        onMessageThread ([&] { capturer.reset(); });
    });
}

TEST_F (CapturerOnJack, AutoLearnLocksOntoAClearVoiceAfter950ms)
{
    runScenario ([&] {
        auto capturer = makeCapturer();
        interface16.setSource (3, 0.0f, 0.03f, interface16.getFrames() + 9600); // from 200 ms on
        const auto r = scan (*capturer);
        EXPECT_EQ (r.status.state, "found");
        EXPECT_EQ (r.status.message, utf8 ("已自动锁定：interface16 · Ch 4"));
        EXPECT_EQ (r.status.mode, 2);
        EXPECT_EQ (r.status.device, "interface16");
        EXPECT_EQ (r.status.channel, 3);
        // At a poll at least 950 ms after the start and 350 ms after the last improvement, and
        // before the scan's 2.6 s end (where a quiet voice is taken): the clear voice decided.
        EXPECT_GE (r.decisionMs, 950.0);
        EXPECT_LT (r.decisionMs, 2600.0);
        EXPECT_EQ (r.callbacks, 1);
        EXPECT_EQ (r.found.mode, 2);
        EXPECT_EQ (r.found.device, "interface16");
        EXPECT_EQ (r.found.channel, 3);
        const auto now = capturer->getSourceConfig();
        EXPECT_EQ (now.mode, 2);
        EXPECT_EQ (now.channel, 3);
        // Every probe closed.
        for (int p = 0; p < 16; ++p)
            EXPECT_FALSE (interface16.isSourceConnected (p));
        onMessageThread ([&] { capturer.reset(); });
    });
}

TEST_F (CapturerOnJack, AutoLearnTakesAQuietVoiceAt2600ms)
{
    runScenario ([&] {
        auto capturer = makeCapturer();
        interface16.setSource (9, 0.0f, 0.01f, 0);
        const auto r = scan (*capturer);
        EXPECT_EQ (r.status.state, "found");
        EXPECT_EQ (r.status.message, utf8 ("已自动锁定：interface16 · Ch 10"));
        EXPECT_GE (r.decisionMs, 2600.0); // not taken for a clear voice before the scan's end
        EXPECT_EQ (r.callbacks, 1);
        onMessageThread ([&] { capturer.reset(); });
    });
}

TEST_F (CapturerOnJack, AutoLearnFindsNothingInSilenceAndRestores)
{
    runScenario ([&] {
        auto capturer = makeCapturer();
        interface16.setSource (2, 0.0f, 0.007f, 0); // below 0.008 everywhere
        onMessageThread ([&] { capturer->setSourceConfig ({ 2, "interface16", 5 }); });
        const auto r = scan (*capturer);
        EXPECT_EQ (r.status.state, "none");
        EXPECT_EQ (r.status.message, utf8 ("2.6 秒内未检测到清晰语音输入，请确认话筒已打开或按住控台对讲键重试"));
        EXPECT_GE (r.decisionMs, 2600.0);
        EXPECT_EQ (r.callbacks, 0);
        const auto c = capturer->getSourceConfig();
        EXPECT_EQ (c.mode, 2);
        EXPECT_EQ (c.device, "interface16");
        EXPECT_EQ (c.channel, 5);
        onMessageThread ([&] { capturer.reset(); });
    });
}

TEST_F (CapturerOnJack, SideChainLouderThanEveryProbeWins)
{
    runScenario ([&] {
        auto capturer = makeCapturer();
        interface16.setSource (3, 0.0f, 0.03f, 0);
        // The processor's audio thread raises the side-chain peak every block.
        const auto r = scan (*capturer, [&] { ListenProcessor::updateAtomicMax (hub.sidechainPeak, 0.2f); });
        EXPECT_EQ (r.status.state, "found");
        EXPECT_EQ (r.status.mode, 3);
        EXPECT_EQ (r.status.message, utf8 ("已自动识别：宿主侧链总线 (Key Input)"));
        EXPECT_EQ (r.found.mode, 3);
        onMessageThread ([&] { capturer.reset(); });
    });
}

TEST_F (CapturerOnJack, StopDuringAScanRestoresAndNeverCallsBack)
{
    runScenario ([&] {
        auto capturer = makeCapturer();
        onMessageThread ([&] {
            capturer->setActiveStreaming (true);
            capturer->setSourceConfig ({ 2, "interface16", 5 });
        });
        ASSERT_TRUE (capturer->deviceOpen.load());
        interface16.setSource (3, 0.0f, 0.05f, 0);
        std::atomic<int> calls { 0 };
        onMessageThread ([&] { capturer->startAutoLearn ([&] (StudioTalkbackSourceConfig) { ++calls; }); });
        EXPECT_FALSE (capturer->deviceOpen.load()); // the scan has the devices
        onMessageThread ([&] { capturer->setSourceConfig ({ 2, "interface16", 7 }); }); // stored only
        EXPECT_TRUE (waitFor ([&] { return interface16.isSourceConnected (3); }, 5000)); // probed
        onMessageThread ([&] { capturer->stopAutoLearn(); });
        auto s = capturer->getAutoLearnStatus();
        EXPECT_EQ (s.state, "idle");
        EXPECT_EQ (s.message, "");
        EXPECT_EQ (capturer->getSourceConfig().channel, 5);
        EXPECT_TRUE (capturer->deviceOpen.load()); // the configuration from before the scan is live again
        EXPECT_TRUE (waitFor ([&] { return interface16.isSourceConnected (5) && ! interface16.isSourceConnected (3); }, 5000));
        sleepMs (2500);
        EXPECT_EQ (calls.load(), 0);
        EXPECT_EQ (capturer->getAutoLearnStatus().state, "idle");
        onMessageThread ([&] { capturer.reset(); });
    });
}

TEST_F (CapturerOnJack, StopWithoutAScanLeavesTheConfigurationAlone)
{
    runScenario ([&] {
        auto capturer = makeCapturer();
        onMessageThread ([&] {
            capturer->setActiveStreaming (true);
            capturer->setSourceConfig ({ 2, "interface16", 3 });
            capturer->stopAutoLearn();
        });
        auto s = capturer->getAutoLearnStatus();
        EXPECT_EQ (s.state, "idle");
        EXPECT_EQ (s.message, "");
        const auto c = capturer->getSourceConfig();
        EXPECT_EQ (c.mode, 2);
        EXPECT_EQ (c.channel, 3);
        EXPECT_TRUE (capturer->deviceOpen.load());
        EXPECT_EQ (capturer->getActiveDeviceName(), "interface16");
        onMessageThread ([&] { capturer.reset(); });
    });
}

TEST_F (CapturerOnJack, ProbesOnlyTheFirstSixDevices)
{
    std::vector<std::unique_ptr<StandIn>> inputs;
    for (int i = 1; i <= 7; ++i)
        inputs.push_back (std::make_unique<StandIn> ("input-" + std::to_string (i), 0, 1));
    inputs.back()->setSource (0, 0.0f, 0.2f, 0); // loud, but on the eighth device

    runScenario ([&] {
        auto capturer = makeCapturer();
        const auto devices = capturer->getCachedDevices();
        ASSERT_EQ (devices.size(), 9u); // system, the interface, seven inputs
        EXPECT_EQ (devices[0].name, "system");
        EXPECT_TRUE (devices[0].isDefault);
        EXPECT_EQ (devices[1].channelNames.size(), 16);

        bool checked = false;
        const auto r = scan (*capturer, [&] {
            if (! checked && capturer->getAutoLearnStatus().state == "scanning")
            {
                checked = true;
                // Probed: system, interface16, input-1 .. input-4.
                for (int i = 0; i < 7; ++i)
                    EXPECT_EQ (inputs[(size_t) i]->isSourceConnected (0), i < 4) << "input-" << i + 1;
            }
        });
        EXPECT_TRUE (checked);
        EXPECT_EQ (r.status.state, "none");
        onMessageThread ([&] { capturer.reset(); });
    });
}

TEST (StudioTalkbackCapturerSummary, TextsForEveryMode)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ListenProcessor hub;
    StudioTalkbackCapturer capturer (hub, std::unique_ptr<juce::AudioIODeviceType> {});
    const std::vector<std::pair<StudioTalkbackSourceConfig, const char*>> cases {
        { { 0, "", 0 }, "未开启棚内麦" },
        { { 1, "", 0 }, "本机/连续互通麦" },
        { { 2, "Desk", -1 }, "Desk · Ch 1+2" },
        { { 2, "Desk", 0 }, "Desk · Ch 1" },
        { { 3, "", 0 }, "宿主侧链 (Key Input)" },
        { { 7, "", 0 }, "" },
    };
    for (const auto& [config, text] : cases)
    {
        capturer.setSourceConfig (config);
        EXPECT_EQ (capturer.getActiveInputSummary(), utf8 (text));
    }
    // Without a device type a wanted microphone cannot open.
    capturer.setSourceConfig ({ 2, "Desk", 0 });
    capturer.setPreviewMonitor (true);
    EXPECT_EQ (capturer.getDeviceError(), utf8 ("系统音频设备枚举器不可用"));
    EXPECT_FALSE (capturer.deviceOpen.load());
}
