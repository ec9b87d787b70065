// The page's view of the application's audio device and its changes, on JACK devices
// through JUCE's own device manager.
#include "JackTestSupport.h"
#include "StandaloneAudioBridge.h"
#include "StandaloneAudioConfig.h"

#include <TovelListenAudioProcessor.h>

#include <gtest/gtest.h>

using namespace jack_test;

namespace {

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> props)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [k, v] : props)
        o->setProperty (k, v);
    return juce::var (o);
}

class AudioConfigOnJack : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    JackServer server;
    StandIn four { "four-out", 4, 0 }, three { "three-out", 3, 0 };
    bool mute = false;
    int saves = 0;

    std::unique_ptr<juce::AudioDeviceManager> openManager()
    {
        auto m = std::make_unique<juce::AudioDeviceManager>();
        m->initialise (2, 2, nullptr, true);
        m->setCurrentAudioDeviceType ("JACK", true);
        auto setup = m->getAudioDeviceSetup();
        setup.outputDeviceName = "four-out";
        setup.inputDeviceName = "system"; // the application must drop this
        setup.useDefaultInputChannels = true;
        setup.useDefaultOutputChannels = true;
        EXPECT_EQ (m->setAudioDeviceSetup (setup, true), "");
        return m;
    }

    standalone_audio::Holder holderFor (juce::AudioDeviceManager& m)
    {
        return { m, [this] (bool v) { mute = v; }, [this] { return mute; }, [this] { ++saves; } };
    }
};

} // namespace

TEST_F (AudioConfigOnJack, AppliesThePagesChanges)
{
    runScenario ([&] {
        auto manager = onMessageThread ([&] { return openManager(); });
        auto holder = holderFor (*manager);
        auto apply = [&] (const juce::var& config) { return onMessageThread ([&] { return standalone_audio::applyConfig (holder, config); }); };

        // Any apply drops the input and mutes it.
        auto state = apply (object ({ { "sampleRate", 48000.3 } }));
        EXPECT_EQ (state["error"].toString(), "");
        EXPECT_EQ (state["inputDeviceName"].toString(), "");
        EXPECT_EQ ((bool) state["muteInput"], true);
        EXPECT_EQ ((double) state["sampleRate"], 48000.0);
        EXPECT_EQ (state["deviceType"].toString(), "JACK");
        EXPECT_TRUE (state["outputDevices"].getArray()->contains ("three-out"));
        EXPECT_FALSE (onMessageThread ([&] { return standalone_audio::setupUsesInput (manager->getAudioDeviceSetup()); }));
        EXPECT_GT (saves, 0);

        const int size = (int) state["bufferSize"];
        for (int bad : { 8193, 15 })
            EXPECT_EQ ((int) apply (object ({ { "bufferSize", bad } }))["bufferSize"], size);

        // A pair beyond the device falls back to the first pair.
        state = apply (object ({ { "outputPairIndex", 5 } }));
        EXPECT_EQ ((int) state["activeOutputPair"], 0);
        sleepMs (100);
        for (int p = 0; p < 4; ++p)
            EXPECT_EQ (four.isSinkConnected (p), p < 2) << "four-out port " << p;

        // On three channels the second pair is channel 2 alone.
        state = apply (object ({ { "outputDeviceName", "three-out" } }));
        EXPECT_EQ (state["outputDeviceName"].toString(), "three-out");
        EXPECT_EQ (state["outputChannelNames"].getArray()->size(), 3);
        state = apply (object ({ { "outputPairIndex", 1 } }));
        EXPECT_EQ ((int) state["activeOutputPair"], 1);
        sleepMs (100);
        for (int p = 0; p < 3; ++p)
            EXPECT_EQ (three.isSinkConnected (p), p == 2) << "three-out port " << p;

        // With a device name the pair is ignored: the same name changes nothing.
        state = apply (object ({ { "outputDeviceName", "three-out" }, { "outputPairIndex", 0 } }));
        EXPECT_EQ ((int) state["activeOutputPair"], 1);
        EXPECT_TRUE (three.isSinkConnected (2));

        // Not an object: the state as it is.
        state = apply (juce::var ("nonsense"));
        EXPECT_EQ (state["outputDeviceName"].toString(), "three-out");

        // A device the manager cannot open: its error text, and what it actually opened.
        state = apply (object ({ { "outputDeviceName", "gone-device" } }));
        EXPECT_NE (state["error"].toString(), "");
        onMessageThread ([&] { manager.reset(); });
    });
}

// The processor's statics, as the editor's page reaches them, over the bridge the application
// installs on its holder's device manager.
TEST_F (AudioConfigOnJack, ProcessorStaticsReachTheInstalledBridge)
{
    using P = TovelListenAudioProcessor;
    runScenario ([&] {
        auto manager = onMessageThread ([&] { return openManager(); });
        auto holder = holderFor (*manager);
        int dialogs = 0;
        P::setStandaloneAudioBridge ({
            [&] { return standalone_audio::buildState (*manager, mute); },
            [&] (juce::var config) { return standalone_audio::applyConfig (holder, config); },
            [&] { manager->playTestSound(); },
            [&] { ++dialogs; },
        });

        auto state = onMessageThread ([] { return P::getStandaloneAudioState(); });
        EXPECT_EQ (state["deviceType"].toString(), "JACK");
        EXPECT_EQ (state["outputDeviceName"].toString(), "four-out");

        state = onMessageThread ([] { return P::applyStandaloneAudioConfig (object ({ { "outputDeviceName", "three-out" } })); });
        EXPECT_EQ (state["error"].toString(), "");
        EXPECT_EQ (state["outputDeviceName"].toString(), "three-out");
        EXPECT_TRUE ((bool) state["muteInput"]);
        // The page's other path reaches the same bridge.
        EXPECT_EQ (tovel::getStandaloneAudioState()["outputDeviceName"].toString(), "three-out");

        // The test sound plays on the device now open.
        sleepMs (100);
        three.clearRecordings();
        onMessageThread ([] { P::playStandaloneTestSound(); });
        EXPECT_TRUE (waitFor (
            [&] {
                for (float x : three.recorded (0))
                    if (std::abs (x) > 0.1f)
                        return true;
                return false;
            },
            3000));
        onMessageThread ([] { P::openStandaloneAudioSettings(); });
        EXPECT_EQ (dialogs, 1);

        // Uninstalled (the application's shutdown): empty objects, nothing called.
        P::setStandaloneAudioBridge ({});
        EXPECT_EQ (P::getStandaloneAudioState().getDynamicObject()->getProperties().size(), 0);
        EXPECT_EQ (P::applyStandaloneAudioConfig (object ({ { "outputDeviceName", "four-out" } })).getDynamicObject()->getProperties().size(), 0);
        P::openStandaloneAudioSettings();
        EXPECT_EQ (dialogs, 1);
        EXPECT_EQ (onMessageThread ([&] { return manager->getAudioDeviceSetup().outputDeviceName; }), "three-out");
        onMessageThread ([&] { manager.reset(); });
    });
}

TEST (StandaloneAudioBridge, EmptyUntilInstalledAndCallbacksMayReinstall)
{
    EXPECT_TRUE (tovel::getStandaloneAudioState().isObject());
    EXPECT_EQ (tovel::getStandaloneAudioState().getDynamicObject()->getProperties().size(), 0);
    EXPECT_EQ (tovel::applyStandaloneAudioConfig (juce::var()).getDynamicObject()->getProperties().size(), 0);
    tovel::playStandaloneTestSound(); // nothing installed: nothing happens

    int sounds = 0;
    tovel::setStandaloneAudioBridge ({
        [] { return object ({ { "deviceType", "JACK" } }); },
        [] (juce::var c) { return c; },
        [&sounds] {
            ++sounds;
            tovel::setStandaloneAudioBridge ({}); // under the bridge's lock this would deadlock
        },
        {},
    });
    EXPECT_EQ (tovel::getStandaloneAudioState()["deviceType"].toString(), "JACK");
    EXPECT_EQ ((int) tovel::applyStandaloneAudioConfig (object ({ { "x", 3 } }))["x"], 3);
    tovel::openStandaloneAudioSettings();
    tovel::playStandaloneTestSound();
    EXPECT_EQ (sounds, 1);
    EXPECT_EQ (tovel::getStandaloneAudioState().getDynamicObject()->getProperties().size(), 0);
}
