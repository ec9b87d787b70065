// The streaming thread's loop: idle while streaming is off, connect (through relay discovery)
// with back-off, then pump every 2 ms or faster: UDP hello and datagrams, WebSocket messages,
// and the role's send step. Everything that touches the network happens here.
#include "StreamSender.h"

#include "ConnectionRules.h"
#include "MessageSender.h"
#include "ReceivePath.h"
#include "SendPath.h"
#include "UdpLink.h"
#include "VideoReceivePath.h"
#include "VideoSendStep.h"
#include "WebSocketMediaSink.h"

#include <E2ee.h>

#include <algorithm>
#include <cmath>

// Keeps what lives for one run of the streaming thread: the connection, the UDP link, the codec
// paths and a copy of the configuration. It meets the session's other users through the atomics
// and getters of owner. Two members steer the loop between passes: localGeneration, the
// configuration the connection was made for, and refusedByRelay, which parks the loop after a
// refusal.
class StreamSender::Pump
{
public:
    explicit Pump (StreamSender& s) : owner (s), hub (s.processor)
    {
        // The port is read at each write because the relay's messages can set it long after this
        // constructor, and closeUdp() zeroes it again. Both handlers capture this, so a Pump must
        // stay where it was built.
        sink.setDatagramWriter ([this] (const uint8_t* b, size_t n) { return udp.write (owner.udpPort.load(), b, n); });
        receive.setVideoFragmentHandler ([this] (const uint8_t* b, size_t n, bool hasSeat, uint8_t seat, uint16_t gen) {
            video.handleVideoFragment (b, n, hasSeat, seat, gen, now());
        });
        bitrateWindowStartMs = now();
    }

    void run()
    {
        while (! owner.threadShouldExit())
        {
            // Checked before everything else, so switching streaming off also ends a refusal hold.
            if (! owner.streaming.load())
            {
                idleStep();
                continue;
            }
            // A new generation is tested before the hold, which is how a corrected configuration
            // gets a refused session going again. reconfigure() closes the connection, so this
            // same pass goes on to connectAttempt(), which records the new generation.
            if (owner.configGeneration.load() != localGeneration)
                reconfigure();
            else if (refusedByRelay)
            {
                // Held after a refusal: nothing may queue for a session that will not run.
                owner.beginNewSessionEpoch();
                owner.wait (150);
                continue;
            }

            // Copied afresh in each pass, and the role and talkback permission are handed on with
            // it, so withdrawing talkback works without a reconnection.
            config = owner.getConfig();
            isListener = config.role == 1;
            e2eeSend = session_rules::publisherEnciphers (config);
            receive.setListenerRole (isListener);
            video.setListenerRole (isListener);
            receive.setAcceptTalkback (isListener || owner.allowTalkback.load());

            if (! connection.isOpen() && ! connectAttempt())
                continue;

            const double t = now();
            int received = udpStep (t);
            received += websocketStep (t);
            // The steps above may have closed the connection or found the relay too old. Sending
            // is then skipped, and the next pass starts again from the checks at the top.
            if (! connection.isOpen() || owner.relayTooOld.load())
            {
                if (owner.relayTooOld.load())
                    connection.close();
                continue;
            }

            owner.expireTalkbackSlots (t);
            if (isListener)
                listenerSendStep (t, received > 0);
            else
                publisherSendStep (t);
        }
        shutdown();
    }

private:
    static double now() { return juce::Time::getMillisecondCounterHiRes(); }

    //==============================================================================
    void switchVideoOff()
    {
        // The exchange makes this cheap to repeat: the streamer is told only when some track was
        // still on.
        if (owner.sessionVideoMask.exchange (0) != 0)
            owner.videoStreamer->setActiveTracks (0);
    }

    // The token and port belong to one connection. Zeroing them stops udpStep() from pumping until
    // the relay has announced new ones.
    void closeUdp()
    {
        udp.close();
        owner.udpToken.store (0);
        owner.udpPort.store (0);
        owner.udpActive.store (false);
        udpSendReady = false;
    }

    void resetCodecs()
    {
        publisher.resetForConnection (now());
        talkback.resetForConnection();
        receive.reset();
        messages.resetForConnection();
        video.resetVideoReceive();
    }

    // Hands the same key, or null for none, to the session state and both receive paths, so they
    // cannot disagree. The send steps go by mediaKeyValid, not by the key bytes.
    void setMediaKey (bool valid)
    {
        mediaKeyValid = valid;
        if (! valid)
            mediaKey.fill (0);
        owner.setMediaKey (valid ? &mediaKey : nullptr);
        receive.setMediaKey (valid ? &mediaKey : nullptr);
        video.setMediaKey (valid ? &mediaKey : nullptr);
    }

    // Runs again about every 100 ms while streaming is off, so each step here must be harmless
    // when repeated.
    void idleStep()
    {
        owner.beginNewSessionEpoch();
        switchVideoOff();
        if (connection.isOpen())
            connection.close();
        closeUdp();
        owner.relayTooOld.store (false);
        owner.relaySupportsTalkback.store (true);
        owner.StreamSessionState::listeners.store (0);
        owner.bitrateKbps.store (0.0);
        owner.clearRelayTexts();
        owner.clearOutgoingComments();
        hub.resetReceiveBuffer();
        hub.resetStudioTalkbackBuffer();
        owner.resetAllTalkbackRxSlots (true);
        owner.resetReceiveTelemetry();
        resetCodecs();
        owner.videoStreamer->setEncryptionKey (nullptr);
        setMediaKey (false);
        owner.expiresAtUnix.store (0);
        owner.e2eeLocked.store (false);
        // Another publisher holding the room switched streaming off: its message stays up
        // instead of being replaced by "idle" at once.
        if (! owner.roomConflict.load())
            owner.setTelemetryState ("idle", "");
        owner.wait (100);
        // Forgetting the failures and the refusal means that switching off and on again gives a
        // fresh attempt without back-off, even with an unchanged configuration.
        connectFailures = 0;
        refusedByRelay = false;
    }

    void reconfigure()
    {
        owner.beginNewSessionEpoch();
        owner.relayTooOld.store (false);
        owner.relaySupportsTalkback.store (true);
        owner.clearRelayTexts();
        owner.clearOutgoingComments();
        connection.close();
        closeUdp();
        switchVideoOff();
        resetCodecs();
        hub.resetStudioTalkbackBuffer();
        owner.resetAllTalkbackRxSlots (true);
        // The failure count and a refusal stay: a new password reconnects at once, and the
        // back-off keeps growing against a relay that is down.
    }

    //==============================================================================
    bool connectAttempt()
    {
        // Makes one attempt and returns true only with an open connection whose codecs, buffers
        // and counters have been reset. On failure it has already waited out the back-off, so
        // run() can simply start another pass.
        owner.beginNewSessionEpoch();
        closeUdp();
        // Recorded before the slow connect. A configuration changed meanwhile then differs from
        // this number, which lets stillWanted() and the next pass notice it.
        localGeneration = owner.configGeneration.load();

        // The key is derived whenever a password is set; each packet decides whether it is used.
        const bool keyed = juce::String::fromUTF8 (config.roomId.c_str()).length() >= 3 && ! config.roomKey.empty();
        // The room id is measured in characters, not bytes: two accented letters may take four
        // bytes but still count as two, so no key is derived.
        if (keyed)
            mediaKey = stream_protocol::e2ee::deriveMediaKey (config.roomId, config.roomKey);
        setMediaKey (keyed);
        owner.videoStreamer->setEncryptionKey (e2eeSend && keyed ? mediaKey.data() : nullptr);
        owner.e2eeLocked.store (false);
        owner.setTelemetryState (connectFailures == 0 ? "connecting" : "reconnecting", "");

        ConnectionPlan plan = ConnectionPlan::forConfig (config.relayUrl, config.role, {});
        // The full target starts with the room path, and only what follows is wanted as the query.
        // With a room path "/r/abc", for example, "/r/abc?x=1" leaves "?x=1", and the relay's own
        // path is then put in front. The min() matters because substr() throws when its start lies
        // beyond the end.
        const std::string fullTarget = session_rules::buildRequestTarget (config, "", owner.publisherId);
        plan.query = fullTarget.substr (std::min (plan.roomPath.size(), fullTarget.size()));
        plan.requestTarget = plan.roomTarget.path + plan.roomPath + plan.query;

        std::string error;
        const bool ok = owner.connectThroughDiscovery (connection, plan, localGeneration, error);
        udp.resetTimers();
        if (! ok)
        {
            owner.StreamSessionState::listeners.store (0);
            owner.bitrateKbps.store (0.0);
            owner.setTelemetryState ("error", error.empty() ? std::string ("Relay connection failed") : error);
            backOff();
            // An unreachable relay is not a refusal: cleared here, the flag lets the next pass try
            // again instead of holding.
            refusedByRelay = false;
            return false;
        }

        // A wss relay never gets UDP; a failed resolve or bind leaves the session on the WebSocket.
        if (! plan.roomTarget.secure)
            udp.open (plan.roomTarget.host);
        resetCodecs();
        hub.resetStudioTalkbackBuffer();
        owner.resetAllTalkbackRxSlots (true);
        switchVideoOff();
        // Started after the connect, so the time spent connecting does not dilute the first
        // bitrate figure.
        bitrateWindowStartMs = now();
        bitrateBytes = 0;
        if (isListener)
        {
            hub.resetReceiveBuffer();
            owner.resetReceiveTelemetry (true);
            owner.videoSubDirty.store (true);
            owner.setTelemetryState ("waiting", "");
        }
        else
        {
            // Marked dirty because what went out on an earlier connection says nothing about what
            // this one has received.
            owner.pluginStateDirty.store (true);
            owner.videoSourcesDirty.store (true);
            owner.setTelemetryState ("live", "");
        }
        owner.requeueUnacknowledgedComments();
        connectFailures = 0;
        // A refusal belongs to the connection it ended; left set, a session whose password was
        // corrected would connect and then hold without ever pumping.
        refusedByRelay = false;
        // Capture is enabled last, after all the resets, and under an epoch begun for it. If
        // streaming was switched off or reconfigured during the connect, it stays untouched and
        // the next pass tears the connection down.
        if (owner.stillWanted (localGeneration))
            hub.setNetworkCaptureReady (true, owner.beginNewSessionEpoch());
        return true;
    }

    // Sleeps in slices of 100 ms so that a new configuration or switching off cuts the wait short.
    // The delay is rounded up to whole slices: 250 ms would take three, or 300 ms. The count is
    // raised after use, so the first failure asks for the delay of 0.
    void backOff()
    {
        const int delay = session_rules::reconnectDelayMs (connectFailures);
        ++connectFailures;
        for (int waited = 0; waited < delay; waited += 100)
        {
            if (! owner.stillWanted (localGeneration))
                return;
            owner.wait (100);
        }
    }

    //==============================================================================
    int udpStep (double t)
    {
        // Any valid datagram marks UDP active, and the link's silence clears it again through
        // isSendReady(). A token that arrives in websocketStep() is used from the next pass on,
        // since this step runs first.
        const uint64_t token = owner.udpToken.load();
        const int port = owner.udpPort.load();
        int valid = 0;
        if (udp.isBound() && token != 0)
            valid = udp.pump (t, isListener, token, port,
                              [this, t] (const uint8_t* b, size_t n) { receive.handleDatagram (b, n, t); });
        if (valid > 0)
            owner.udpActive.store (true);
        udpSendReady = udp.isSendReady (t, token, port);
        if (! udpSendReady)
            owner.udpActive.store (false);
        return valid;
    }

    int websocketStep (double t)
    {
        // The limit keeps a burst of messages from holding up the send step; the rest waits for
        // the next pass.
        const int limit = isListener ? 32 : 24;
        int handled = 0;
        for (int i = 0; i < limit && connection.isOpen(); ++i)
        {
            uint8_t opcode = 0;
            const int r = connection.pollFrame (opcode, payload);
            if (r == 0)
                break;
            if (r < 0 || opcode == 8)
            {
                // A close frame may begin with a two-byte status, high byte first: 0x03 0xE8 gives
                // 3 * 256 + 232 = 1000. A read error or a shorter payload gives 0.
                const int code = r > 0 && payload.size() >= 2 ? (payload[0] << 8) | payload[1] : 0;
                closedByRelay (code);
                break;
            }
            ++handled;
            if (opcode == 1)
            {
                bool fatal = false;
                owner.handleIncomingText (std::string (payload.begin(), payload.end()), fatal);
                if (fatal)
                {
                    // The relay refused the session; the state already carries its text.
                    connection.close();
                    refusedByRelay = true;
                    break;
                }
            }
            else if (opcode == 2)
                receive.handleBinaryMessage (payload.data(), payload.size(), t);
            else if (opcode == 9 && ! connection.sendPong (payload))
            {
                connection.close();
                owner.setTelemetryState ("reconnecting", "Relay connection closed");
                break;
            }
        }
        return handled;
    }

    void closedByRelay (int code)
    {
        connection.close();
        const auto outcome = session_rules::closeOutcome (code, config.roomId);
        // Set before the room conflict is reported: that switches streaming off, and idleStep()
        // then leaves this text standing.
        owner.setTelemetryState (outcome.state, outcome.error);
        if (outcome.refused)
            refusedByRelay = true;
        if (outcome.roomConflict)
            owner.holdForRoomConflict();
    }

    // The pump's short pause when a pass moved nothing. It ends as soon as the relay sends
    // something, so arriving audio waits for the next pass only as long as it takes to read.
    void waitForTraffic (double ms = 2.0)
    {
        // A negative result means the wait was not possible, so the thread sleeps instead.
        // Rounding up matters: 0.25 ms cast straight to int would be 0, and the loop would spin.
        if (connection.waitReadable (ms, udp.socketFd()) < 0)
            owner.wait ((int) std::ceil (ms));
    }

    // A publisher's pause: no longer than until the host's next audio callback has filled the
    // send FIFO, judged from the last two callbacks, so a packet does not sit out a whole pause.
    double publisherPauseMs (double t)
    {
        const double last = hub.getLastProcessMs();
        if (last != lastCallbackMs)
        {
            // The first callback gives no interval yet, and a time that runs backwards is ignored.
            if (lastCallbackMs > 0.0 && last > lastCallbackMs)
                callbackIntervalMs = std::min (last - lastCallbackMs, 100.0);
            lastCallbackMs = last;
        }
        if (callbackIntervalMs <= 0.0 || t - last > 90.0)
            return 2.0; // no host audio running
        // With callbacks at 1000 and 1010 ms the next is expected at 1020, plus a margin of 0.15.
        // At 1018.5 the pause is 1.65 ms; at 1012 the 8.15 ms left are cut to 2; at 1020.5 the
        // result is negative and becomes 0.25.
        return std::clamp (last + callbackIntervalMs + 0.15 - t, 0.25, 2.0);
    }

    void dropConnection (const std::string& failure)
    {
        connection.close();
        owner.setTelemetryState ("reconnecting", failure);
    }

    //==============================================================================
    SendPassContext sendContext() const
    {
        // Leaves encrypt to the caller, because publisher and listener decide it by different
        // rules.
        SendPassContext ctx;
        ctx.qualityCode = owner.getQualityCode();
        ctx.targetBufferMs = owner.getTargetBufferMs();
        ctx.playheadMs = owner.playheadMs.load (std::memory_order_relaxed);
        ctx.hostPlaying = owner.playing.load (std::memory_order_relaxed);
        ctx.relayL24z = owner.relayL24z.load();
        ctx.udpSendReady = udpSendReady;
        ctx.udpToken = owner.udpToken.load();
        ctx.mediaKey = mediaKey;
        return ctx;
    }

    void updateBitrate (double t, uint64_t bytes)
    {
        bitrateBytes += bytes;
        const double window = t - bitrateWindowStartMs;
        if (window >= 500.0)
        {
            // Divides by the real window length, which may exceed 500 ms: 20000 bytes in 500 ms
            // are 160 kbit in 0.5 s, or 320 kbit/s.
            owner.bitrateKbps.store ((double) bitrateBytes * 8.0 / 1000.0 / (window / 1000.0));
            bitrateBytes = 0;
            bitrateWindowStartMs = t;
        }
    }

    // Sends messages, then audio, then video, so audio never queues behind the video fragments of
    // its own pass. A failure at any stage drops the connection and skips the rest.
    void publisherSendStep (double t)
    {
        std::string failure;
        const auto pos = owner.getHostPosition();
        const std::string barBeat = pos.barBeatValid ? formatBarBeat (pos.bar, pos.beat) : std::string();
        if (! messages.sendPublisherMessages (owner, owner.pluginStateDirty, owner.getPublisherState(),
                                              owner.videoSourcesDirty, barBeat, t, failure))
        {
            dropConnection (failure);
            return;
        }

        auto ctx = sendContext();
        ctx.encrypt = e2eeSend && mediaKeyValid;
        const auto result = publisher.runAudio (ctx, t);
        owner.sentPackets.fetch_add ((uint64_t) result.audioPackets);
        updateBitrate (t, result.bytes);
        if (! result.failure.empty())
        {
            dropConnection (result.failure);
            return;
        }

        int fragments = 0;
        if (connection.isOpen() && owner.sessionVideoMask.load() != 0)
        {
            const auto v = videoSend.run (ctx);
            fragments = v.fragments;
            // Added directly, since updateBitrate() has already run in this pass; the next call
            // takes these bytes into account.
            bitrateBytes += v.bytes;
            if (! v.failure.empty())
            {
                dropConnection (v.failure);
                return;
            }
        }
        // The time is read again because sending took a while, and the old t would make the pause
        // too long.
        if (result.audioPackets == 0 && fragments == 0)
            waitForTraffic (publisherPauseMs (now()));
    }

    void listenerSendStep (double t, bool receivedSomething)
    {
        std::string failure;
        if (! messages.sendListenerMessages (owner, pliRequestBits, t, failure))
        {
            dropConnection (failure);
            return;
        }

        auto ctx = sendContext();
        // Either the session's e2eeActive flag or the listener's own setting asks for encryption.
        // The flag is read in each pass, so a change during the session reaches the next talkback
        // packets.
        ctx.encrypt = (owner.e2eeActive.load() || config.e2ee) && mediaKeyValid;
        const auto result = talkback.run (ctx, t);
        if (! result.failure.empty())
        {
            dropConnection (result.failure);
            return;
        }
        // A listener's bitrate is what it receives; its own talkback is not counted.
        updateBitrate (t, receive.takeReceivedBytes());
        if (! receivedSomething && result.audioPackets == 0)
            waitForTraffic();
    }

    void shutdown()
    {
        owner.videoStreamer->setActiveTracks (0);
        closeUdp();
        connection.close();
    }

    StreamSender& owner;
    ListenProcessor& hub;
    // Construction follows this order, and the later members hold references to earlier ones: the
    // sink needs the connection, the senders need the sink, and video needs pliRequestBits.
    ws_client::WebSocketConnection connection;
    WebSocketMediaSink sink { connection };
    UdpLink udp;
    PublisherSendPath publisher { hub, sink };
    ListenerTalkbackSender talkback { hub, sink };
    MediaReceivePath receive { hub, owner };
    MessageSender messages { sink };
    std::atomic<uint32_t> pliRequestBits { 0 };
    VideoReceivePath video { owner, pliRequestBits };
    PublisherVideoSendStep videoSend { sink, *owner.videoStreamer };

    StreamConfig config;
    bool isListener = false, e2eeSend = false;
    int localGeneration = 0;
    int connectFailures = 0;
    bool refusedByRelay = false;
    bool mediaKeyValid = false;
    stream_protocol::e2ee::MediaKey mediaKey {};
    bool udpSendReady = false;
    uint64_t bitrateBytes = 0;
    double bitrateWindowStartMs = 0.0;
    double lastCallbackMs = 0.0, callbackIntervalMs = 0.0;
    // Reused for each WebSocket frame, so its contents last only until the next poll.
    std::vector<uint8_t> payload;
};

// The Pump lives on this thread's stack, so its sockets and codecs are created and destroyed here,
// and a restarted thread begins with none of the old state.
void StreamSender::run()
{
    // The system keeps a thread name of at most 15 characters and refuses a longer one (the
    // framework passes the whole name): its first 15, so tools can tell the thread.
    juce::Thread::setCurrentThreadName (getThreadName().substring (0, 15));
    Pump pump (*this);
    pump.run();
}
