// A bad network between one participant and the relay, on 127.0.0.1: the participant connects
// to the proxy's port (TCP for the WebSocket, UDP on the same port number for media), the proxy
// forwards to the relay and applies, from a seed, loss (independent and in bursts), delay with
// jitter, reordering, duplication, a bandwidth cap, garbling and outages.
//
// UDP datagrams are the proxy's unit; on the TCP path it is the WebSocket frame (the proxy
// parses the stream after the upgrade), so faults land on whole frames and the stream stays in
// order: a "lost" frame is late by a retransmission time, holding up everything behind it, which
// is what TCP makes of loss. The relay announces its own UDP port; the proxy rewrites it in the
// relay's text frames so that the participant's datagrams take the proxy too.
//
// Loss and duplication of media units are decided from the seed and the packet's sequence number
// (counted from the first one on the path), so a failing run replays the same losses whatever the
// timing; the other faults draw from a seeded generator in arrival order.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace netfault {

enum class Direction
{
    toRelay = 0, // participant -> relay
    toParticipant = 1, // relay -> participant
};

struct FaultProfile
{
    double lossRate = 0.0; // independent loss per datagram or frame
    double burstRate = 0.0; // chance that a unit starts a burst of `burstLength` losses
    int burstLength = 3;
    double delayMs = 0.0;
    double jitterMs = 0.0; // uniform in +-jitter around the delay
    bool jitterKeepsOrder = true; // a queue's jitter: later units never overtake earlier ones
    double duplicateRate = 0.0; // the copy arrives 1..reorderWithin units later
    double reorderRate = 0.0; // held back until 1..reorderWithin later units have passed
    int reorderWithin = 5;
    double bandwidthBytesPerSecond = 0.0; // 0 = no cap
    double queueLimitMs = 400.0; // a capped link drops what would wait longer
    double garbleRate = 0.0; // truncated or bit-flipped
    double tcpRetransmitMs = 200.0; // what a lost TCP segment costs
    bool applyToTcp = true; // false: the WebSocket's stream passes untouched
};

// One unit as it leaves the proxy (proxy thread): a datagram, or a frame's unmasked payload.
struct Delivery
{
    Direction direction;
    bool udp;
    int linkId; // TCP: the link's number (a new connection is a new link); UDP: the flow's
    uint8_t opcode; // TCP only
    const uint8_t* data;
    size_t size;
    double atMs; // steady clock, ms
};

struct ProxyStats
{
    uint64_t units[2] {}, dropped[2] {}, duplicated[2] {}, reordered[2] {}, garbled[2] {};
    uint64_t blackholed[2] {}, links = 0, cuts = 0, refused = 0;
};

double steadyMs();

class FaultProxy
{
public:
    FaultProxy (int relayPort, uint64_t seed);
    ~FaultProxy();
    FaultProxy (const FaultProxy&) = delete;
    FaultProxy& operator= (const FaultProxy&) = delete;

    // TCP and UDP listen on this port number.
    int port() const noexcept { return port_; }
    uint64_t seed() const noexcept { return seed_; }

    void setProfile (Direction d, const FaultProfile& p);
    void setProfile (const FaultProfile& p); // both directions

    // From now for `durationMs`: datagrams vanish; TCP links are held silent (nothing read or
    // written) and cut after `holdMs` (half the outage when negative), after which new
    // connections are reset at once until the outage ends.
    void startOutage (double durationMs, double holdMs = -1.0);
    bool inOutage() const;
    // Cuts every TCP link now (as a middlebox that lost its state).
    void cutLinks();
    // A network that lets no UDP through: sessions stay on the WebSocket.
    void setUdpBlocked (bool blocked);

    // Called on the proxy thread for every unit it delivers. Once this returns, an observer set
    // before no longer runs (set an empty one before what it refers to goes).
    void setObserver (std::function<void (const Delivery&)> observer);

    ProxyStats stats() const;
    // When participants tried to connect (steady ms), whether or not they got through.
    std::vector<double> connectionAttempts() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
    int port_ = 0;
    uint64_t seed_ = 0;
};

} // namespace netfault
