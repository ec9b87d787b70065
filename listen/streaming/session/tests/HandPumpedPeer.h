// A participant whose relay connection a test pumps by hand, the way one connected pass of the
// streaming thread does: datagrams first, then up to 32 WebSocket messages. For tests of the
// send and receive paths without the thread in the loop.
#pragma once

#include "ConnectionRules.h"
#include "ReceivePath.h"
#include "SessionTestHost.h"
#include "UdpLink.h"
#include "WebSocketMediaSink.h"

#include <RelayUrl.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

// Joins the rig, the WebSocket connection and the UDP link into one participant that does nothing
// between calls. A test calls connect once, then pump as often as it likes; each pump hands
// incoming packets to rx, which works on the rig's hub and state, and notes texts, counters and
// the close code for the test to read. Outgoing media goes through sink, whose datagrams leave by
// the same UDP link that pump reads.
struct HandPumpedPeer
{
    explicit HandPumpedPeer (int role) : rig (role)
    {
        rx.setListenerRole (role == 1);
        // The lambda holds this, so a peer has to stay at the address where it was built. The port
        // is read at each write, so a port learned after connecting is used.
        sink.setDatagramWriter ([this] (const uint8_t* b, size_t n) { return udp.write (rig.state.udpPort.load(), b, n); });
    }

    static double now() { return juce::Time::getMillisecondCounterHiRes(); }

    bool connect (int port, const std::string& room, const std::string& key = {}, bool e2ee = false,
                  const std::string& publisherId = "pub-test-1")
    {
        rig.host.config.relayUrl = "ws://127.0.0.1:" + std::to_string (port);
        rig.host.config.roomId = room;
        rig.host.config.roomKey = key;
        rig.host.config.e2ee = e2ee;
        const auto url = relay_url::parseRelayUrl (rig.host.config.relayUrl);
        const auto target = session_rules::buildRequestTarget (rig.host.config, url.path, publisherId);
        std::string error;
        const bool ok = connection.connect (url, target, error, 4000, [] { return false; });
        // The key goes in only after a successful connection, and to both the receive path and the
        // state. It depends on the key text alone: a key given with e2ee false is still installed.
        if (ok && ! key.empty())
        {
            const auto k = stream_protocol::e2ee::deriveMediaKey (room, key);
            rx.setMediaKey (&k);
            rig.state.setMediaKey (&k);
        }
        return ok;
    }

    bool udpReady() const { return udp.isSendReady (now(), rig.state.udpToken.load(), rig.state.udpPort.load()); }

    void pump()
    {
        // One time stamp serves every packet of this pass, datagrams and messages alike.
        const double t = now();
        if (udp.isBound())
        {
            udp.pump (t, rig.host.config.role == 1, rig.state.udpToken.load(), rig.state.udpPort.load(),
                      [&] (const uint8_t* b, size_t n) {
                          ++datagrams;
                          // Parity is tested first because its kind, 4, would also satisfy the
                          // video test of 2 or more. The length tests come before b[5] is read, so
                          // a short datagram is never read past its end.
                          if (n > 21 && b[5] == 4)
                              ++parityDatagrams;
                          else if (n > 16 && b[5] >= 2)
                              ++videoDatagrams;
                          rx.handleDatagram (b, n, t);
                      });
            rig.state.udpActive.store (udpReady());
        }
        // The limit keeps a busy connection from holding the pass; what is left waits for the next
        // pump.
        for (int i = 0; i < 32 && connection.isOpen(); ++i)
        {
            uint8_t opcode = 0;
            std::vector<uint8_t> payload;
            const int r = connection.pollFrame (opcode, payload);
            if (r == 0)
                break;
            if (r < 0 || opcode == 8)
            {
                // The close code is the first two bytes, high byte first: 0x03 0xE8 gives 1000. A
                // shorter payload gives 0, which stays distinct from the initial -1, no close
                // seen.
                closeCode = payload.size() >= 2 ? (payload[0] << 8) | payload[1] : 0;
                connection.close();
                closed = true;
                break;
            }
            if (opcode == 1)
            {
                const std::string text (payload.begin(), payload.end());
                texts.push_back (text);
                bool fatal = false;
                rig.state.handleIncomingText (text, fatal);
                // Sticky: a later harmless text doesn't clear an earlier refusal.
                refused = refused || fatal;
            }
            else if (opcode == 2)
                rx.handleBinaryMessage (payload.data(), payload.size(), t);
            else if (opcode == 9)
                connection.sendPong (payload);
        }
    }

    bool sawText (const std::string& needle) const
    {
        for (const auto& t : texts)
            if (t.find (needle) != std::string::npos)
                return true;
        return false;
    }

    // The order of the members matters: rx refers to the rig's hub and state, and sink to the
    // connection, so those are built first and destroyed last.
    SessionRig rig;
    ws_client::WebSocketConnection connection { false };
    WebSocketMediaSink sink { connection };
    MediaReceivePath rx { rig.hub, rig.state };
    UdpLink udp;
    int datagrams = 0, parityDatagrams = 0, videoDatagrams = 0;
    std::vector<std::string> texts;
    bool refused = false, closed = false;
    int closeCode = -1;
};

// Pumps every peer every 2 ms until the condition holds or the time is up.
template <typename Pred>
bool pumpUntil (std::initializer_list<HandPumpedPeer*> all, Pred done, int ms = 4000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
    // The time is checked only between rounds, so a slow round can overrun it, and with ms at 0
    // nothing is pumped and done is not asked.
    while (std::chrono::steady_clock::now() < end)
    {
        for (auto* p : all)
            p->pump();
        if (done())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return false;
}
