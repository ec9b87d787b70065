// The processor's settings interface: relay and room, join and share links, security,
// talkback, studio microphone and output, hotkey settings.
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace proc_test;

TEST (ProcessorSettings, RelayUrlAndRoomHelpers)
{
    struct Row
    {
        const char* in;
        const char* sanitized;
    };
    // Characters that are not allowed are dropped, not replaced: the blank and the exclamation
    // mark vanish, and so does the two-byte letter, which fromUTF8 reads as one character. The
    // last row has 40 digits and is cut to 32.
    for (const auto& r : { Row { "KX-AB 12!", "KX-AB12" }, Row { "a_b-c", "a_b-c" }, Row { "ra\xc3\xbcm", "ram" },
                           Row { "0123456789012345678901234567890123456789", "01234567890123456789012345678901" } })
        EXPECT_EQ (sanitizeRoomId (juce::String::fromUTF8 (r.in)), r.sanitized) << r.in;

    // Letter case of the scheme and blanks around the address do not matter.
    for (const char* ok : { "ws://a", "WSS://relay.example", " http://x ", "https://x/" })
        EXPECT_TRUE (isValidRelayUrl (ok)) << ok;
    // A scheme is required: a bare host with a port is refused, as are schemes other than the four
    // above.
    for (const char* bad : { "", "   ", "ftp://x", "relay.example:18420", "javascript:alert(1)" })
        EXPECT_FALSE (isValidRelayUrl (bad)) << bad;
    // The prefix and 252 letters make 257 characters. The scheme and host are otherwise
    // acceptable, so the length alone causes the refusal.
    EXPECT_FALSE (isValidRelayUrl ("ws://" + juce::String::repeatedString ("a", 252)));

    // Normalising trims blanks, turns http into ws and https into wss whatever their case, and
    // removes trailing slashes. A path in between is kept, as the third case shows.
    EXPECT_EQ (normalizeRelayWsUrl (" HTTPS://relay.example/// "), "wss://relay.example");
    EXPECT_EQ (normalizeRelayWsUrl ("http://10.0.0.2:18420/"), "ws://10.0.0.2:18420");
    EXPECT_EQ (normalizeRelayWsUrl ("wss://x/path/"), "wss://x/path");
    // The way back for browsers: wss becomes https and ws becomes http. The room is
    // percent-encoded, since a raw ampersand would start another query parameter.
    EXPECT_EQ (buildListenUrl ("wss://relay.example/", "KX-AB12"), "https://relay.example/?room=KX-AB12");
    EXPECT_EQ (buildListenUrl ("ws://127.0.0.1:18420", "a b&c"), "http://127.0.0.1:18420/?room=a%20b%26c");
}

TEST (ProcessorSettings, StreamConfigAndJoinLinks)
{
    Environment env;
    auto p = makeProcessor();
    // Asks the sender again at each check, so what is compared is the configuration in force after
    // the latest call.
    auto config = [&] { return p->getSender().getConfig(); };

    // All three values are cleaned on the way in: the relay is normalised, the room loses its
    // blank and exclamation mark, and the key its outer blanks.
    EXPECT_TRUE (p->setStreamConfig ("https://relay.example/", "Room 1!", "  secret  "));
    EXPECT_EQ (config().relayUrl, "wss://relay.example");
    EXPECT_EQ (config().roomId, "Room1");
    EXPECT_EQ (config().roomKey, "secret");

    struct Refusal
    {
        const char* relay;
        const char* room;
    };
    // Each row spoils one half only: the relay has no scheme, the room shrinks to the single
    // letter a, or the relay is empty. A refused call must change neither value, so the good half
    // is not stored either.
    for (const auto& r : { Refusal { "relay.example", "ROOM" }, Refusal { "ws://ok", "a!" }, Refusal { "", "ROOM" } })
    {
        EXPECT_FALSE (p->setStreamConfig (r.relay, r.room, "k")) << r.relay << " " << r.room;
        EXPECT_EQ (config().roomId, "Room1");
        EXPECT_EQ (config().relayUrl, "wss://relay.example");
    }

    // Bare rooms.
    EXPECT_FALSE (p->applyJoinLink ("ab"));
    // A bare code replaces the room only; relay and key stay as they were set before.
    EXPECT_TRUE (p->applyJoinLink ("KX-23456H"));
    EXPECT_EQ (config().roomId, "KX-23456H");
    EXPECT_EQ (config().relayUrl, "wss://relay.example");
    EXPECT_EQ (config().roomKey, "secret");
    // Text with a foreign scheme must not fall through to being read as a bare room, so the room
    // has to be unchanged.
    EXPECT_FALSE (p->applyJoinLink ("ftp://nothing/here"));
    EXPECT_EQ (config().roomId, "KX-23456H");

    // A link with e2ee turns it on; one without leaves it on.
    EXPECT_TRUE (p->applyJoinLink ("http://127.0.0.1:18420/?room=ROOMA&e2ee=1#k=pass1"));
    // The link's http address is stored as ws, the room comes from the query and the key from the
    // fragment after the hash.
    EXPECT_EQ (config().relayUrl, "ws://127.0.0.1:18420");
    EXPECT_EQ (config().roomId, "ROOMA");
    EXPECT_EQ (config().roomKey, "pass1");
    EXPECT_TRUE (config().e2ee);
    EXPECT_TRUE (p->getSecurityOptions().e2ee);
    EXPECT_TRUE (p->applyJoinLink ("http://127.0.0.1:18420/?room=ROOMB"));
    EXPECT_EQ (config().roomId, "ROOMB");
    EXPECT_TRUE (config().e2ee);

    const auto before = p->getSender().getConfig().roomId;
    const auto fresh = p->regenerateRoomId();
    EXPECT_NE (fresh.toStdString(), before);
    EXPECT_EQ (config().roomId, fresh.toStdString());

    // The page's default yields to what the user set.
    p->applyDefaultRelayUrlIfUnset ("ws://elsewhere:1");
    EXPECT_EQ (config().relayUrl, "ws://127.0.0.1:18420");
    auto q = makeProcessor();
    // An unusable default is ignored and does not count as set, so the valid one that follows is
    // still taken, in normalised form.
    q->applyDefaultRelayUrlIfUnset ("not a url");
    q->applyDefaultRelayUrlIfUnset ("https://default.example/");
    EXPECT_EQ (q->getSender().getConfig().relayUrl, "wss://default.example");
}

TEST (ProcessorSettings, RoomCodesAndPasswords)
{
    const juce::String codeAlphabet ("23456789ABCDEFGHJKLMNPQRSTUVWXYZ");
    const juce::String passwordAlphabet ("23456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz");
    std::map<juce::juce_wchar, int> seen;
    for (int i = 0; i < 2000; ++i)
    {
        const auto code = TovelListenAudioProcessor::generateRoomCode();
        // The prefix of three characters plus six random ones.
        ASSERT_EQ (code.length(), 9);
        ASSERT_TRUE (code.startsWith ("KX-"));
        ASSERT_TRUE (code.substring (3).containsOnly (codeAlphabet)) << code;
        const auto password = TovelListenAudioProcessor::generateRoomPassword();
        ASSERT_EQ (password.length(), 8);
        ASSERT_TRUE (password.containsOnly (passwordAlphabet)) << password;
        for (auto c : password)
            ++seen[c];
    }
    // 16000 characters: every one of the 56 appears, none far above its share (~286).
    EXPECT_EQ (seen.size(), 56u);
    // With an expected count near 286 the standard deviation is about 17, so 420 lies some eight
    // deviations above. An even generator practically never gets there, while a character drawn
    // twice as often, about 571 times, fails.
    for (const auto& [c, count] : seen)
        EXPECT_LT (count, 420) << (char) c;
}

TEST (ProcessorSettings, SecurityOptionsGenerateAPasswordOnlyWhenNoneIsSet)
{
    Environment env;
    auto p = makeProcessor();
    // Values out of range are clamped, not refused: 500 listeners become 200 and an expiry of -3
    // minutes becomes 0.
    p->setSecurityOptions ({ true, 500, -3, true });
    const auto c = p->getSender().getConfig();
    EXPECT_TRUE (c.e2ee);
    EXPECT_EQ (c.maxListeners, 200);
    EXPECT_EQ (c.expireMinutes, 0);
    // No key was set before encryption was turned on, so one was generated, with the eight
    // characters of generateRoomPassword.
    EXPECT_EQ (c.roomKey.size(), 8u);
    EXPECT_TRUE (p->getSender().getPublisherState().e2ee);

    ASSERT_TRUE (p->setStreamConfig ("ws://127.0.0.1:9", "ROOM", "mine"));
    // The key is set first this time and has to survive. The expiry of 2000 minutes is cut to
    // 1440.
    p->setSecurityOptions ({ true, 3, 2000, false });
    EXPECT_EQ (p->getSender().getConfig().roomKey, "mine");
    EXPECT_EQ (p->getSender().getConfig().expireMinutes, 1440);
}

TEST (ProcessorSettings, ShareLinks)
{
    Environment env;
    auto p = makeProcessor();
    ASSERT_TRUE (p->setStreamConfig ("ws://127.0.0.1:9", "ROOM", ""));
    // Empty studio-network relay settings name no relay: the link stays on the configured one.
    EXPECT_EQ (p->getListenShareUrl(), "http://127.0.0.1:9/?room=ROOM");
    EXPECT_EQ (p->getLanShareUrl(), "http://127.0.0.1:9/?room=ROOM");

    // The key goes into the fragment, which browsers do not send to the server, and is
    // percent-encoded like the room. With the empty key above the link has no fragment at all.
    ASSERT_TRUE (p->setStreamConfig ("wss://relay.example/", "ROOM", "k y&"));
    EXPECT_EQ (p->getListenShareUrl(), "https://relay.example/?room=ROOM#k=k%20y%26");
    // Encryption adds a flag to the query, so whoever opens the link knows to use it. The existing
    // key is kept, and the fragment stays the same.
    p->setSecurityOptions ({ true, 0, 0, false });
    EXPECT_EQ (p->getListenShareUrl(), "https://relay.example/?room=ROOM&e2ee=1#k=k%20y%26");
    EXPECT_EQ (p->getLanShareUrl(), "https://relay.example/?room=ROOM&e2ee=1#k=k%20y%26");
}

TEST (ProcessorSettings, TalkbackOptionsAreClampedAndForced)
{
    Environment env;
    auto p = makeProcessor();
    // Both switches are requested through their own setters and again through the options below,
    // and must read false afterwards: neither way can turn them on.
    p->setAllowRemoteControl (true);
    p->setTalkbackDim (true);
    TovelListenAudioProcessor::TalkbackOptions o;
    o.talkbackDim = true;
    o.allowRemoteControl = true;
    o.talkbackGainDb = 40.0f;
    o.allowDawVideo = true;
    p->setTalkbackOptions (o);
    auto t = p->getTalkbackOptions();
    EXPECT_FALSE (t.talkbackDim);
    EXPECT_FALSE (t.allowRemoteControl);
    EXPECT_EQ (t.talkbackGainDb, 12.0f);
    EXPECT_TRUE (t.allowDawVideo);
    EXPECT_FALSE (p->getSender().getPublisherState().allowRemoteControl);
    // NaN has no place in a range, so it is not clamped to a limit but replaced by -12. Ordinary
    // values are held between -24 and 12, so -30 becomes -24.
    p->setTalkbackGainDb (std::nanf (""));
    EXPECT_EQ (p->getTalkbackOptions().talkbackGainDb, -12.0f);
    p->setTalkbackGainDb (-30.0f);
    EXPECT_EQ (p->getTalkbackOptions().talkbackGainDb, -24.0f);
    // A single setter changes its own field and leaves the others, here the gain, as they were.
    p->setLocalTalkback (false);
    EXPECT_FALSE (p->getTalkbackOptions().localTalkback);
    EXPECT_EQ (p->getTalkbackOptions().talkbackGainDb, -24.0f);
}

TEST (ProcessorSettings, StudioTalkbackSettings)
{
    Environment env;
    using S = TovelListenAudioProcessor::StudioTalkbackSettings;
    struct Row
    {
        const char* what;
        juce::AudioProcessor::WrapperType type;
        S in;
        int mode, channel, trigger;
        float gain, threshold;
    };
    // dimLocal is requested in every row, so the check below proves that the processor turns it
    // off.
    const auto make = [] (int mode, int channel, int trigger, float gain, float thr) {
        S s;
        s.mode = mode;
        s.channel = channel;
        s.trigger = trigger;
        s.gainDb = gain;
        s.voxThresholdDb = thr;
        s.dimLocal = true;
        return s;
    };
    const float nan = std::nanf ("");
    // The values after the input are the expected mode, channel, trigger, gain and threshold. In
    // the clamped row mode 9 becomes 3, channel 99 becomes 63, gain 30 becomes 18 and threshold 0
    // becomes -10, while trigger 1 falls back to 0. NaN gives a gain of 0 and a threshold of -32.
    const Row rows[] {
        { "plug-in keeps side chain and voice trigger", juce::AudioProcessor::wrapperType_VST3, make (3, 5, 2, 3, -40), 3, 5, 2, 3, -40 },
        { "application: side chain → built-in, voice → push", juce::AudioProcessor::wrapperType_Standalone, make (3, 5, 2, 3, -40), 1, 5, 0, 3, -40 },
        { "clamped", juce::AudioProcessor::wrapperType_VST3, make (9, 99, 1, 30, 0), 3, 63, 0, 18, -10 },
        { "non-finite gains", juce::AudioProcessor::wrapperType_VST3, make (2, -7, 2, nan, nan), 2, -1, 2, 0, -32 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        auto p = makeProcessor (r.type);
        p->setStudioTalkbackSettings (r.in, true);
        const auto s = p->getStudioTalkbackSettings();
        EXPECT_EQ (s.mode, r.mode);
        EXPECT_EQ (s.channel, r.channel);
        EXPECT_EQ (s.trigger, r.trigger);
        EXPECT_EQ (s.gainDb, r.gain);
        EXPECT_EQ (s.voxThresholdDb, r.threshold);
        EXPECT_FALSE (s.dimLocal);
        // The capturer has to receive the corrected mode, not the requested one, or it would use
        // another source than the settings report.
        EXPECT_EQ (p->getTalkbackCapturer().getSourceConfig().mode, r.mode);
        // The page's default no longer applies.
        p->applyDefaultStudioTbIfUnset (0, "X", 1, 0, 0, false, -20);
        EXPECT_EQ (p->getStudioTalkbackSettings().mode, r.mode);
    }
}

TEST (ProcessorSettings, PushToTalkAndLatch)
{
    Environment env;
    auto p = makeProcessor();
    auto st = [&] { return p->getStudioTalkbackSettings(); };
    // The talkback is active while at least one of its holders is on. Here the global key and the
    // local button overlap, and releasing the key alone must not cut off the button.
    p->setStudioTalkbackGlobalPtt (true);
    EXPECT_TRUE (st().active);
    p->setStudioTalkbackPtt (true);
    p->setStudioTalkbackGlobalPtt (false);
    EXPECT_TRUE (st().active);
    p->setStudioTalkbackPtt (false);
    EXPECT_FALSE (st().active);

    // Disabling the hotkey while it is held releases it.
    p->setStudioTalkbackGlobalPtt (true);
    p->setGlobalHotkeyConfig ("Ctrl+KeyQ", false, true);
    EXPECT_FALSE (st().globalPtt);
    EXPECT_FALSE (st().active);

    // Stopping the session clears a latch.
    p->setStudioTalkbackLatched (true);
    p->setStreamingActive (true);
    EXPECT_TRUE (st().latched);
    p->setStreamingActive (false);
    EXPECT_FALSE (st().latched);
    EXPECT_FALSE (st().active);
}

TEST (ProcessorSettings, StudioOutputAndHotkeySettings)
{
    Environment env;
    auto p = makeProcessor();
    // Nothing has been chosen yet, so the default applies. After the explicit settings below, a
    // later default is ignored.
    p->applyDefaultStudioOutputIfUnset ({ 1, "Default", 4 });
    EXPECT_EQ (p->getStudioOutputSettings().mode, 1);
    // Mode 7 becomes 2, the name of 200 characters is cut to 128 and channel -100 becomes -64.
    p->setStudioOutputSettings ({ 7, juce::String::repeatedString ("d", 200), -100 }, true);
    auto out = p->getStudioOutputSettings();
    EXPECT_EQ (out.mode, 2);
    EXPECT_EQ (out.deviceName.length(), 128);
    EXPECT_EQ (out.channel, -64);
    // The router gets the corrected mode as well, not just the stored settings.
    EXPECT_EQ (p->getOutputRouter().getRoutingConfig().mode, 2);
    p->applyDefaultStudioOutputIfUnset ({ 0, "", -1 });
    EXPECT_EQ (p->getStudioOutputSettings().mode, 2);

    p->applyDefaultGlobalHotkeyIfUnset ("Alt+KeyT", true);
    EXPECT_EQ (p->getGlobalHotkeySpec(), "Alt+KeyT");
    // A blank key falls back to Ctrl+KeyQ and still counts as the user's choice. The default that
    // follows can therefore change neither the key nor the enabled state.
    p->setGlobalHotkeyConfig ("   ", true, true);
    EXPECT_EQ (p->getGlobalHotkeySpec(), "Ctrl+KeyQ");
    p->applyDefaultGlobalHotkeyIfUnset ("Alt+KeyT", false);
    EXPECT_EQ (p->getGlobalHotkeySpec(), "Ctrl+KeyQ");
    EXPECT_TRUE (p->isGlobalHotkeyEnabled());
    // An overlong text is cut to 40 characters.
    p->setGlobalHotkeyConfig (juce::String::repeatedString ("x", 60), true, true);
    EXPECT_EQ (p->getGlobalHotkeySpec().length(), 40);
}

TEST (ProcessorSettings, ParameterChangesReachThePublishedSnapshot)
{
    Environment env;
    auto p = makeProcessor();
    auto& vts = p->getValueTreeState();
    // Takes the value in the parameter's own units and converts it, because setValueNotifyingHost
    // expects 0 to 1.
    auto set = [&] (const char* id, float v) {
        auto* param = vts.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (v));
    };
    set (Params::IDs::quality, 2);
    set (Params::IDs::monitorMode, 3);
    set (Params::IDs::streamGain, -4.5f);
    set (Params::IDs::targetBuffer, 1230);
    set (Params::IDs::localMute, 1);
    // The message loop gets time to run before the snapshot is read, so that changes handled there
    // can arrive.
    pumpMessages (100);
    const auto s = p->getSender().getPublisherState();
    EXPECT_EQ (s.quality, 2);
    EXPECT_EQ (s.monitorMode, 0) << "the monitor mode is never applied";
    // The tolerance leaves room for rounding on the way through the normalised value.
    EXPECT_NEAR (s.streamGain, -4.5f, 0.05f);
    EXPECT_EQ (s.targetBuffer, 1230);
    EXPECT_TRUE (s.localMute);
    EXPECT_FALSE (s.bypass);
}

TEST (ProcessorSettings, RemoteControlIsDrainedNeverApplied)
{
    Environment env;
    auto p = makeProcessor();
    const auto gain = p->getValueTreeState().getRawParameterValue (Params::IDs::streamGain)->load();
    // 6 lies within the gain's range of -24 to 12, so an unchanged gain cannot be explained by the
    // value being out of range.
    p->getSender().queueControlCommand ({ "stream_gain", 6.0f });
    pumpMessages (100);
    // An empty queue shows that the processor took the command out; the next check shows that it
    // had no effect on the gain.
    EXPECT_TRUE (p->getSender().popControlCommands().empty());
    EXPECT_EQ (p->getValueTreeState().getRawParameterValue (Params::IDs::streamGain)->load(), gain);
}
