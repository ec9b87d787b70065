/*
 * Sits between participants and a relay on the loopback interface and passes on UDP datagrams and
 * WebSocket frames with loss, delay, reordering, damage and outages. One thread runs the loop: it
 * reads a unit, decides its fate from the profile and the seeded draws, and schedules the write as
 * a timed event. TCP traffic is cut into frames so that faults hit whole messages, and is never
 * dropped or reordered, only delayed or garbled. The public methods run on other threads; they
 * change settings under a mutex and, where the loop must react at once, wake it through a pipe.
 */
#include "FaultProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <queue>
#include <string>
#include <thread>
#include <vector>

namespace netfault {

double steadyMs()
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace {
// Scrambles a 64-bit value so that neighbouring inputs, such as consecutive sequence numbers, give
// unrelated results. It keeps no state: the same input gives the same output in every run.
uint64_t mix (uint64_t x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Keeps the top 53 bits, as many as a double holds exactly, and scales them into 0 up to but not
// including 1. A test of the form draw < rate thus never hits at rate 0 and hits every time at
// rate 1.
double toUnit (uint64_t x) { return (double) (x >> 11) * 0x1.0p-53; }

struct Rng
{
    uint64_t state = 0;
    uint64_t next() { return mix (state += 0x9e3779b97f4a7c15ULL); }
    double uniform() { return toUnit (next()); }
    // Gives 0 to n - 1. For n of 1 or less it returns 0 without using up a draw.
    int below (int n) { return n <= 1 ? 0 : (int) (next() % (uint64_t) n); }
};

uint32_t le32 (const uint8_t* p) { return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24); }

// The identity of a media unit: what it is ('1' programme, 'T' talkback, 'F' parity) and its
// sequence number (a parity packet's first sequence).
bool audioIdentity (const uint8_t* p, size_t n, uint8_t& letter, uint32_t& seq)
{
    // The length is tested first, so the sequence number at offset 12 lies within the packet.
    if (n >= 24 && std::memcmp (p, "KVX", 3) == 0 && (p[3] == '1' || p[3] == 'T'))
    {
        letter = p[3];
        seq = le32 (p + 12);
        return true;
    }
    if (n >= 20 && std::memcmp (p, "KVXF", 4) == 0)
    {
        letter = 'F';
        seq = le32 (p + 8);
        return true;
    }
    return false;
}

// The existing flags are read and kept; only the non-blocking bit is added.
void setNonBlocking (int fd) { ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) | O_NONBLOCK); }

// Port 0 lets the system choose a free port when the address is used for binding.
sockaddr_in loopback (int port)
{
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons ((uint16_t) port);
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    return a;
}

void resetAndClose (int fd)
{
    if (fd < 0)
        return;
    // Lingering with a zero timeout makes close send a reset and discard unsent data, so the peer
    // sees a broken connection instead of an orderly end.
    linger l { 1, 0 };
    ::setsockopt (fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close (fd);
}

// The per-direction state of one flow or link.
struct Lane
{
    // Units still to be lost in the current burst, whatever they carry.
    int burstLeft = 0;
    // The latest release time given out, which ordered units may not undercut, and the time until
    // which the limited bandwidth is taken.
    double lastRelease = 0.0, busyUntil = 0.0;
    // Senders start their numbering anywhere; decisions are keyed on the number relative to the
    // first one this lane carried, so a seed loses the same packets of a stream in every run.
    bool anchored[2] {};
    // Slot 0 serves programme and parity, slot 1 talkback.
    uint32_t anchor[2] {};

    uint64_t key (uint64_t kind, uint8_t letter, uint32_t seq)
    {
        const int a = letter == 'T' ? 1 : 0; // parity counts in the programme's numbers
        if (! anchored[a])
        {
            anchored[a] = true;
            anchor[a] = seq;
        }
        // The subtraction wraps in 32 bits: with an anchor of 0xFFFFFFFE, sequence 1 becomes 3.
        // The letter stays in the key, so a parity packet and a programme packet with the same
        // relative number get separate draws.
        return (kind << 40) | ((uint64_t) letter << 32) | (uint32_t) (seq - anchor[a]);
    }
};

// A datagram kept back so that later ones overtake it. It leaves after countdown further sends in
// its direction, or at the deadline if traffic stops.
struct Held
{
    std::vector<uint8_t> bytes;
    int countdown = 0;
    double deadline = 0.0;
};

// One UDP participant, known by its address and port. Its own socket towards the relay gives it a
// source port of its own, and the relay's replies to that port lead back to this participant.
struct Flow
{
    int id = 0;
    sockaddr_in client {};
    int fd = -1; // towards the relay
    Lane lane[2];
    std::vector<Held> held[2];
};

// Collects the bytes of one direction of a link: first the HTTP handshake, then WebSocket frames.
struct FrameParser
{
    std::vector<uint8_t> in;
    bool upgraded = false;
    bool passThrough = false; // lost the framing: bytes go through as they are
};

// A decoded WebSocket frame. First byte and mask are kept so that encodeFrame can write it back in
// the same form after the payload has changed.
struct Frame
{
    uint8_t b0 = 0;
    bool masked = false;
    uint8_t mask[4] {};
    std::vector<uint8_t> payload; // unmasked
    uint8_t opcode() const { return b0 & 0x0F; }
};

// Writes the length anew from the payload, which rewriteUdpPort and garble may have made longer or
// shorter. 125 bytes fit the short form, 126 to 65535 take two length bytes, and anything above
// takes eight.
std::vector<uint8_t> encodeFrame (const Frame& f)
{
    std::vector<uint8_t> out;
    const size_t n = f.payload.size();
    // The largest header is 14 bytes: two fixed, eight of length and four of mask.
    out.reserve (n + 14);
    out.push_back (f.b0);
    const uint8_t m = f.masked ? 0x80 : 0;
    if (n <= 125)
        out.push_back ((uint8_t) (m | n));
    else if (n <= 65535)
    {
        out.push_back ((uint8_t) (m | 126));
        out.push_back ((uint8_t) (n >> 8));
        out.push_back ((uint8_t) n);
    }
    else
    {
        out.push_back ((uint8_t) (m | 127));
        for (int s = 56; s >= 0; s -= 8)
            out.push_back ((uint8_t) ((uint64_t) n >> s));
    }
    if (f.masked)
        out.insert (out.end(), f.mask, f.mask + 4);
    for (size_t i = 0; i < n; ++i)
        out.push_back (f.masked ? (uint8_t) (f.payload[i] ^ f.mask[i & 3]) : f.payload[i]);
    return out;
}

// One complete frame from the front of `in`; false while incomplete. `bad` when the header
// cannot be a frame of ours.
bool takeFrame (std::vector<uint8_t>& in, Frame& f, bool& bad)
{
    bad = false;
    if (in.size() < 2)
        return false;
    size_t pos = 2;
    uint64_t len = in[1] & 0x7F;
    f.b0 = in[0];
    f.masked = (in[1] & 0x80) != 0;
    if (len == 126)
    {
        if (in.size() < 4)
            return false;
        len = ((uint64_t) in[2] << 8) | in[3];
        pos = 4;
    }
    else if (len == 127)
    {
        if (in.size() < 10)
            return false;
        len = 0;
        for (int i = 0; i < 8; ++i)
            len = (len << 8) | in[2 + (size_t) i];
        pos = 10;
    }
    // Tested before waiting for the payload; otherwise a nonsense length would keep the parser
    // collecting bytes for a frame that never completes. The limit is 16777216 bytes.
    if (len > (16u << 20))
    {
        bad = true;
        return false;
    }
    if (f.masked)
    {
        if (in.size() < pos + 4)
            return false;
        std::memcpy (f.mask, in.data() + pos, 4);
        pos += 4;
    }
    // Nothing has been removed from the input so far, so a later call with more bytes starts over
    // from the same header.
    if (in.size() < pos + len)
        return false;
    f.payload.assign (in.begin() + (long) pos, in.begin() + (long) (pos + len));
    if (f.masked)
        for (size_t i = 0; i < f.payload.size(); ++i)
            f.payload[i] ^= f.mask[i & 3];
    in.erase (in.begin(), in.begin() + (long) (pos + len));
    return true;
}

// One participant connection and its partner to the relay. Scheduled writes refer to it by id,
// because it can be closed and removed before they fall due.
struct Link
{
    int id = 0;
    int fd[2] { -1, -1 }; // participant side, relay side
    FrameParser parser[2];
    Lane lane[2];
    std::vector<uint8_t> out[2]; // bytes waiting to be written in each direction
    bool frozen = false; // held silent by an outage
    bool closing = false;
    double closeAt = 0.0;
};

// Bytes bound for the relay are read from socket 0 and written to socket 1; the other direction is
// the mirror image.
int readSide (Direction d) { return d == Direction::toRelay ? 0 : 1; }
int writeSide (Direction d) { return d == Direction::toRelay ? 1 : 0; }
} // namespace

// Holds the loop and its data. Sockets, flows, links, events and generators are touched only by
// the loop thread once it runs; what the public methods share with it is guarded by the two
// mutexes.
struct FaultProxy::Impl
{
    Impl (int relayPort_, uint64_t seed_) : relayPort (relayPort_), seed (seed_)
    {
        // Each direction has its own generator, so the amount of traffic one way does not shift
        // the draws of the other.
        rng[0].state = mix (seed ^ 0x1111);
        rng[1].state = mix (seed ^ 0x2222);
    }

    const int relayPort;
    const uint64_t seed;
    int tcpFd = -1, udpFd = -1, wakeRead = -1, wakeWrite = -1;
    int port = 0;

    mutable std::mutex lock; // profiles, outage, stats, requests
    FaultProfile profile[2];
    double outageUntil = 0.0, cutAt = 0.0;
    bool cutDone = true, cutRequested = false;
    bool udpBlocked = false;
    ProxyStats stats;
    std::vector<double> attempts;
    // Held while the observer runs, so that once setObserver returns the old one never runs again.
    std::mutex observerLock;
    std::function<void (const Delivery&)> observer;

    std::atomic<bool> stop { false };
    std::thread thread;

    Rng rng[2];
    int nextId = 1;
    std::vector<std::unique_ptr<Flow>> flows;
    std::vector<std::unique_ptr<Link>> links;
    std::vector<int> heldAccepts; // accepted during an outage's hold, never forwarded

    // Work due at a given time. Equal times are settled by the order of scheduling, which keeps
    // the frames of a link in sequence when several are released at the same moment.
    struct Event
    {
        double at;
        uint64_t order;
        std::function<void()> run;
        bool operator> (const Event& o) const { return at != o.at ? at > o.at : order > o.order; }
    };
    // With std::greater the earliest event is on top.
    std::priority_queue<Event, std::vector<Event>, std::greater<Event>> events;
    uint64_t eventOrder = 0;

    void schedule (double at, std::function<void()> fn) { events.push ({ at, eventOrder++, std::move (fn) }); }

    // A draw that depends only on seed, direction, purpose and packet, not on how many draws came
    // before. Salt 1 decides single loss, 2 the start of a burst and 3 duplication, so these
    // outcomes are independent of one another.
    double keyedDraw (Direction d, uint64_t salt, uint64_t key) const
    {
        // Salt and direction sit above the kind, which ends at bit 47, so the fields of the key do
        // not overlap.
        return toUnit (mix (seed ^ mix (key ^ (salt << 56) ^ ((uint64_t) d << 48))));
    }

    bool outageActive (double now) const { return now < outageUntil; }

    // Takes the lock itself, so a caller must not already hold it.
    void count (uint64_t (&field)[2], Direction d)
    {
        const std::lock_guard<std::mutex> g (lock);
        ++field[(int) d];
    }

    // Whether the unit is lost, from the key when there is one.
    bool decideLoss (Lane& lane, const FaultProfile& p, Direction d, bool keyed, uint64_t key)
    {
        // A running burst takes the next units whatever their keys say, and makes no draws for
        // them.
        if (lane.burstLeft > 0)
        {
            --lane.burstLeft;
            return true;
        }
        Rng& r = rng[(int) d];
        // Both numbers are drawn before either is compared, so outside a burst an unkeyed unit
        // uses up two draws regardless of the rates.
        const double u1 = keyed ? keyedDraw (d, 1, key) : r.uniform();
        const double u2 = keyed ? keyedDraw (d, 2, key) : r.uniform();
        if (u1 < p.lossRate)
            return true;
        if (u2 < p.burstRate)
        {
            // The current unit is the first of the burst: a length of 4 leaves three more to lose.
            lane.burstLeft = std::max (0, p.burstLength - 1);
            return true;
        }
        return false;
    }

    // When the unit leaves: delay, jitter, bandwidth. Negative: dropped by a full queue.
    double releaseTime (Lane& lane, const FaultProfile& p, Direction d, size_t bytes, double now, bool inOrder,
                        double extraMs)
    {
        Rng& r = rng[(int) d];
        double at = now + p.delayMs + extraMs;
        // The shift lies between minus and plus jitterMs. With a delay of 20 and a jitter of 30 it
        // could point 10 ms into the past, which the next step lifts to now.
        if (p.jitterMs > 0.0)
            at += (2.0 * r.uniform() - 1.0) * p.jitterMs;
        at = std::max (at, now);
        // Without this, a frame with a small jitter value would be written ahead of an earlier one
        // and break the byte stream.
        if (inOrder || p.jitterKeepsOrder)
            at = std::max (at, lane.lastRelease);
        if (p.bandwidthBytesPerSecond > 0.0)
        {
            const double start = std::max (at, lane.busyUntil);
            // The wait compared with the limit contains the delay and jitter as well as the queue
            // ahead.
            if (start - now > p.queueLimitMs)
                return -1.0;
            // Units follow one another on the wire: 1000 bytes at 100000 bytes per second occupy
            // it for 10 ms, and the unit is released when its last byte has passed.
            lane.busyUntil = start + 1000.0 * (double) bytes / p.bandwidthBytesPerSecond;
            at = lane.busyUntil;
        }
        lane.lastRelease = std::max (lane.lastRelease, at);
        return at;
    }

    // Damages a unit in one of two equally likely ways, by cutting it short or by flipping one to
    // three bits. Empty units are left alone and not counted.
    void garble (std::vector<uint8_t>& b, Direction d)
    {
        Rng& r = rng[(int) d];
        if (b.empty())
            return;
        // The new length is 0 to size - 1, so the result is shorter every time and may be empty.
        if (r.uniform() < 0.5)
            b.resize ((size_t) r.below ((int) b.size()));
        else
        {
            const int flips = 1 + r.below (3);
            for (int i = 0; i < flips; ++i)
            {
                // Half the flips land in the headers, where they change what a packet claims.
                const size_t span = r.uniform() < 0.5 ? std::min<size_t> (b.size(), 40) : b.size();
                b[(size_t) r.below ((int) span)] ^= (uint8_t) (1u << r.below (8));
            }
        }
        count (stats.garbled, d);
    }

    // Runs the observer on the loop thread while observerLock is held. The observer must not call
    // setObserver, which would wait for that same lock, and a slow one delays all traffic. The
    // data pointer is valid only during the call.
    void notify (Direction d, bool udp, int id, uint8_t opcode, const uint8_t* data, size_t size, double at)
    {
        const std::lock_guard<std::mutex> g (observerLock);
        if (observer)
            observer ({ d, udp, id, opcode, data, size, at });
    }

    //==============================================================================
    // UDP
    Flow* flowFor (const sockaddr_in& from)
    {
        // Address and port together identify the participant; a new source port starts a new flow.
        for (auto& f : flows)
            if (f->client.sin_port == from.sin_port && f->client.sin_addr.s_addr == from.sin_addr.s_addr)
                return f.get();
        auto f = std::make_unique<Flow>();
        f->id = nextId++;
        f->client = from;
        // A fresh socket bound to any free loopback port. The larger receive buffer takes up
        // bursts that arrive while the loop is busy elsewhere.
        f->fd = ::socket (AF_INET, SOCK_DGRAM, 0);
        auto a = loopback (0);
        ::bind (f->fd, (sockaddr*) &a, sizeof a);
        const int size = 1 << 20;
        ::setsockopt (f->fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        setNonBlocking (f->fd);
        flows.push_back (std::move (f));
        return flows.back().get();
    }

    // Writes one datagram, reports it, and then counts down those held in the same direction.
    // During an outage it returns before any of this, so held datagrams do not age through sends
    // that never happened.
    void sendDatagram (Flow& f, Direction d, const std::vector<uint8_t>& bytes, bool releaseHeld = true)
    {
        const double now = steadyMs();
        {
            // Still on its way when the path went down.
            const std::lock_guard<std::mutex> g (lock);
            if (outageActive (now))
                return;
        }
        if (d == Direction::toRelay)
        {
            const auto relay = loopback (relayPort);
            ::sendto (f.fd, bytes.data(), bytes.size(), 0, (const sockaddr*) &relay, sizeof relay);
        }
        else
            ::sendto (udpFd, bytes.data(), bytes.size(), 0, (const sockaddr*) &f.client, sizeof f.client);
        notify (d, true, f.id, 0, bytes.data(), bytes.size(), now);
        // Released datagrams are sent with this flag off, so they neither count down the remaining
        // ones nor set off a chain of further releases.
        if (! releaseHeld)
            return;
        auto& held = f.held[(int) d];
        std::vector<std::vector<uint8_t>> due;
        for (auto it = held.begin(); it != held.end();)
        {
            // A countdown of 1 leaves right behind the datagram just sent, and one of 3 after two
            // more have gone.
            if (--it->countdown <= 0)
            {
                due.push_back (std::move (it->bytes));
                it = held.erase (it);
            }
            else
                ++it;
        }
        for (auto& b : due)
            sendDatagram (f, d, b, false);
    }

    void hold (Flow& f, Direction d, std::vector<uint8_t> bytes, int within, double now)
    {
        Held h;
        h.bytes = std::move (bytes);
        // Between 1 and within, so at least one datagram overtakes it while traffic flows.
        h.countdown = 1 + rng[(int) d].below (std::max (1, within));
        h.deadline = now + 150.0; // traffic stopped: let it go anyway
        f.held[(int) d].push_back (std::move (h));
    }

    // Decides what happens to one datagram in a fixed sequence: blackhole, loss, duplication,
    // garbling, reordering, then release time. Changing the sequence changes which random draws
    // each step gets, and with them the outcome for a given seed.
    void admitDatagram (Flow& f, Direction d, std::vector<uint8_t> bytes, double now)
    {
        FaultProfile p;
        bool dark = false;
        {
            const std::lock_guard<std::mutex> g (lock);
            // Copied so that the whole decision uses one profile, even if another thread sets a
            // new one meanwhile.
            p = profile[(int) d];
            ++stats.units[(int) d];
            dark = outageActive (now) || udpBlocked;
            if (dark)
                ++stats.blackholed[(int) d];
        }
        if (dark)
            return;
        auto& lane = f.lane[(int) d];
        uint64_t key = 0;
        uint8_t letter = 0;
        uint32_t seq = 0;
        // Only an audio unit inside a media envelope has an identity to key on. The rest, video
        // included, takes its draws from the direction's generator and so depends on arrival
        // order.
        const bool keyed = bytes.size() >= 16 && std::memcmp (bytes.data(), "KVXU", 4) == 0 && bytes[4] == 16
                           && audioIdentity (bytes.data() + 16, bytes.size() - 16, letter, seq);
        if (keyed)
            key = lane.key (bytes[5], letter, seq);
        if (decideLoss (lane, p, d, keyed, key))
        {
            count (stats.dropped, d);
            return;
        }
        // Decided before garbling but carried out after it, so both copies bear the same damage.
        const bool duplicate = (keyed ? keyedDraw (d, 3, key) : rng[(int) d].uniform()) < p.duplicateRate;
        if (p.garbleRate > 0.0 && rng[(int) d].uniform() < p.garbleRate)
            garble (bytes, d);
        if (duplicate)
        {
            count (stats.duplicated, d);
            // The copy is held while the original goes on, so it normally arrives a few datagrams
            // later. If the original is then chosen for reordering, both are held.
            hold (f, d, bytes, p.reorderWithin, now);
        }
        if (p.reorderRate > 0.0 && rng[(int) d].uniform() < p.reorderRate)
        {
            count (stats.reordered, d);
            hold (f, d, std::move (bytes), p.reorderWithin, now);
            return;
        }
        // Datagrams need not keep their order: jitter may let a later one leave first unless the
        // profile says otherwise.
        const double at = releaseTime (lane, p, d, bytes.size(), now, false, 0.0);
        if (at < 0.0)
        {
            count (stats.dropped, d);
            return;
        }
        // The pointer stays valid until the event runs, because flows are added but never removed
        // while the loop lives, and growing the vector moves only the owning pointers.
        Flow* fp = &f;
        if (at <= now)
            sendDatagram (f, d, bytes);
        else
            schedule (at, [this, fp, d, b = std::move (bytes)] { sendDatagram (*fp, d, b); });
    }

    void releaseStaleHeld (double now)
    {
        for (auto& f : flows)
            for (int d = 0; d < 2; ++d)
            {
                auto& held = f->held[d];
                for (auto it = held.begin(); it != held.end();)
                {
                    if (it->deadline <= now)
                    {
                        // The bytes are moved out before the entry is erased, and the send leaves
                        // the held list untouched, so the iterator stays usable.
                        auto b = std::move (it->bytes);
                        it = held.erase (it);
                        sendDatagram (*f, (Direction) d, b, false);
                    }
                    else
                        ++it;
                }
            }
    }

    // Reads from the shared socket when no flow is given, finding the participant by sender
    // address, or from a flow's own socket, which carries only relay traffic.
    void readDatagrams (int fd, Flow* fromRelay)
    {
        std::vector<uint8_t> buf (65536);
        // A limit per call, so one busy socket cannot keep the loop from timers and other sockets;
        // the poll reports what is left over.
        for (int i = 0; i < 256; ++i)
        {
            sockaddr_in from {};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom (fd, buf.data(), buf.size(), 0, (sockaddr*) &from, &len);
            if (n < 0)
                return;
            const double now = steadyMs();
            std::vector<uint8_t> bytes (buf.begin(), buf.begin() + n);
            if (fromRelay != nullptr)
                admitDatagram (*fromRelay, Direction::toParticipant, std::move (bytes), now);
            else
                admitDatagram (*flowFor (from), Direction::toRelay, std::move (bytes), now);
        }
    }

    //==============================================================================
    // TCP
    void acceptLinks (double now)
    {
        for (;;)
        {
            const int client = ::accept (tcpFd, nullptr, nullptr);
            if (client < 0)
                return;
            bool dark = false, held = false;
            {
                const std::lock_guard<std::mutex> g (lock);
                // Every accepted attempt is recorded, also those turned away, so a test can check
                // the spacing of reconnects.
                attempts.push_back (now);
                dark = outageActive (now);
                // Before the cut of an outage a new connection is accepted and left in silence, as
                // on a dead path; after the cut it is reset and counted as refused.
                held = dark && ! cutDone;
                if (dark && ! held)
                    ++stats.refused;
            }
            if (held)
            {
                heldAccepts.push_back (client);
                continue;
            }
            if (dark)
            {
                resetAndClose (client);
                continue;
            }
            const int upstream = ::socket (AF_INET, SOCK_STREAM, 0);
            const auto relay = loopback (relayPort);
            // The connect still blocks, because the socket is made non-blocking only afterwards.
            // When the relay does not answer, the participant gets a reset.
            if (::connect (upstream, (const sockaddr*) &relay, sizeof relay) != 0)
            {
                ::close (upstream);
                resetAndClose (client);
                continue;
            }
            const int one = 1;
            ::setsockopt (client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ::setsockopt (upstream, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            setNonBlocking (client);
            setNonBlocking (upstream);
            auto link = std::make_unique<Link>();
            link->id = nextId++;
            link->fd[0] = client;
            link->fd[1] = upstream;
            links.push_back (std::move (link));
            const std::lock_guard<std::mutex> g (lock);
            ++stats.links;
        }
    }

    // Replaces the relay's announced UDP port by the proxy's own, since otherwise participants
    // would send their datagrams past the proxy. With the proxy on 51000, "udpPort": 40001 becomes
    // "udpPort": 51000.
    void rewriteUdpPort (std::vector<uint8_t>& payload) const
    {
        std::string text (payload.begin(), payload.end());
        const std::string needle = "\"udpPort\":";
        const size_t at = text.find (needle);
        if (at == std::string::npos)
            return;
        size_t start = at + needle.size();
        while (start < text.size() && text[start] == ' ')
            ++start;
        size_t end = start;
        while (end < text.size() && std::isdigit ((unsigned char) text[end]))
            ++end;
        // No digits means the value is not a plain number, and a port of 0 is passed on as it is.
        if (end == start || text.compare (start, end - start, "0") == 0)
            return;
        text.replace (start, end - start, std::to_string (port));
        payload.assign (text.begin(), text.end());
    }

    // Schedules a write of encoded bytes. The observed copy is the unmasked payload for the
    // observer; opcode 0xFF, which no four-bit opcode can equal, marks bytes that are not
    // reported.
    void queueBytes (Link& link, Direction d, std::vector<uint8_t> bytes, double at, uint8_t opcode,
                     std::vector<uint8_t> observed)
    {
        const int id = link.id;
        schedule (at, [this, id, d, b = std::move (bytes), opcode, o = std::move (observed)] {
            // The link is looked up again by id, as it may have been cut or closed since the event
            // was scheduled.
            Link* l = findLink (id);
            if (l == nullptr)
                return;
            l->out[(int) d].insert (l->out[(int) d].end(), b.begin(), b.end());
            // While frozen, the bytes join the output queue but are neither written nor shown to
            // the observer.
            if (! l->frozen)
            {
                if (opcode != 0xFF)
                    notify (d, false, id, opcode, o.data(), o.size(), steadyMs());
                flush (*l, d);
            }
        });
    }

    Link* findLink (int id)
    {
        for (auto& l : links)
            if (l->id == id)
                return l.get();
        return nullptr;
    }

    // Adds received bytes to the parser and schedules every complete unit in them. TCP gives no
    // message boundaries, so one read may hold half a frame or several; the remainder waits in the
    // parser.
    void admitBytes (Link& link, Direction d, const uint8_t* data, size_t n, double now)
    {
        FaultProfile p;
        {
            const std::lock_guard<std::mutex> g (lock);
            // Without applyToTcp the link gets a default-constructed profile in place of the
            // direction's own.
            if (profile[(int) d].applyToTcp)
                p = profile[(int) d];
        }
        auto& parser = link.parser[(int) d];
        auto& lane = link.lane[(int) d];
        parser.in.insert (parser.in.end(), data, data + n);
        if (! parser.upgraded)
        {
            const std::string head (parser.in.begin(), parser.in.end());
            // The handshake ends at the first empty line. Bytes behind it may already be the first
            // frame, so only the part up to there is removed.
            const size_t end = head.find ("\r\n\r\n");
            if (end == std::string::npos)
                return;
            std::vector<uint8_t> bytes (parser.in.begin(), parser.in.begin() + (long) (end + 4));
            parser.in.erase (parser.in.begin(), parser.in.begin() + (long) (end + 4));
            parser.upgraded = true;
            const double at = releaseTime (lane, p, d, bytes.size(), now, true, 0.0);
            // A full queue gives a negative time; the handshake is then sent at once instead of
            // being lost.
            queueBytes (link, d, std::move (bytes), std::max (at, now), 0xFF, {});
        }
        for (;;)
        {
            if (parser.passThrough)
            {
                if (parser.in.empty())
                    return;
                std::vector<uint8_t> bytes;
                bytes.swap (parser.in);
                // Not earlier than the last release, so raw bytes cannot overtake frames that are
                // still scheduled.
                queueBytes (link, d, std::move (bytes), std::max (lane.lastRelease, now), 0xFF, {});
                return;
            }
            Frame f;
            bool bad = false;
            if (! takeFrame (parser.in, f, bad))
            {
                parser.passThrough = bad;
                // Goes round once more so that the pass-through branch forwards the bytes
                // takeFrame left in the buffer.
                if (bad)
                    continue;
                return;
            }
            {
                const std::lock_guard<std::mutex> g (lock);
                ++stats.units[(int) d];
            }
            const uint8_t op = f.opcode();
            // Only text frames from the relay are searched for the port announcement. This comes
            // before garbling, so damage is done to the rewritten text.
            if (d == Direction::toParticipant && op == 1)
                rewriteUdpPort (f.payload);
            uint64_t key = 0;
            uint8_t letter = 0;
            uint32_t seq = 0;
            const bool keyed = op == 2 && audioIdentity (f.payload.data(), f.payload.size(), letter, seq);
            if (keyed)
                key = lane.key (0x20, letter, seq);
            double extra = 0.0;
            if (decideLoss (lane, p, d, keyed, key))
            {
                // A lost segment is sent again after the retransmission time; everything
                // behind it waits.
                count (stats.dropped, d);
                extra = p.tcpRetransmitMs;
            }
            // Only text and binary payloads are damaged. Control frames stay whole, and
            // encodeFrame writes a correct header, so the framing itself survives.
            if ((op == 1 || op == 2) && p.garbleRate > 0.0 && rng[(int) d].uniform() < p.garbleRate)
                garble (f.payload, d);
            double at = releaseTime (lane, p, d, f.payload.size() + 6, now, true, extra);
            if (at < 0.0)
                at = std::max (lane.busyUntil, now); // TCP does not drop: it waits
            // Copied after garbling, so the observer sees the payload as it is delivered.
            auto observed = f.payload;
            queueBytes (link, d, encodeFrame (f), at, op, std::move (observed));
        }
    }

    // Writes as much as the socket takes. What remains stays in the queue, and the loop then asks
    // poll for writability to continue.
    void flush (Link& link, Direction d)
    {
        auto& out = link.out[(int) d];
        const int fd = link.fd[writeSide (d)];
        while (! out.empty() && fd >= 0)
        {
            const ssize_t n = ::send (fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0)
                return;
            out.erase (out.begin(), out.begin() + n);
        }
    }

    void readLink (Link& link, Direction d, double now)
    {
        uint8_t buf[65536];
        const int fd = link.fd[readSide (d)];
        // At most 16 reads per call, for the same reason as the limit in readDatagrams.
        for (int i = 0; i < 16; ++i)
        {
            const ssize_t n = ::recv (fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0)
            {
                admitBytes (link, d, buf, (size_t) n, now);
                continue;
            }
            // End of stream and real errors both start the closing; an empty socket merely ends
            // the reading.
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            {
                // The other side goes once what is on its way has been written.
                if (! link.closing)
                {
                    link.closing = true;
                    // One millisecond after the last release in either direction, so events due by
                    // then have run before the loop closes the sockets.
                    link.closeAt = std::max (link.lane[0].lastRelease, link.lane[1].lastRelease) + 1.0;
                }
            }
            return;
        }
    }

    void closeLink (Link& link, bool reset)
    {
        for (int& fd : link.fd)
        {
            if (reset)
                resetAndClose (fd);
            else if (fd >= 0)
                ::close (fd);
            // Marked as closed so that flush and a second close skip it.
            fd = -1;
        }
    }

    // Resets every link and every connection held during an outage. Pending events find no link
    // under their id and do nothing.
    void cutAll()
    {
        for (auto& l : links)
            closeLink (*l, true);
        for (int fd : heldAccepts)
            resetAndClose (fd);
        heldAccepts.clear();
        const std::lock_guard<std::mutex> g (lock);
        stats.cuts += links.size();
        links.clear();
    }

    //==============================================================================
    void loop()
    {
        std::vector<pollfd> fds;
        std::vector<std::pair<int, int>> who; // (kind, index): 0 wake, 1 tcp listen, 2 udp listen, 3 flow, 4 link side
        while (! stop.load())
        {
            double now = steadyMs();
            // Due events run before links are closed below, so their bytes still reach the output
            // queue.
            while (! events.empty() && events.top().at <= now)
            {
                // Copied out first, because pop destroys the element that top refers to.
                auto run = events.top().run;
                events.pop();
                run();
            }
            releaseStaleHeld (now);

            bool dark = false, cutNow = false;
            {
                const std::lock_guard<std::mutex> g (lock);
                dark = outageActive (now);
                // Either an explicit request or the end of an outage's silent phase. The decision
                // is made under the lock but carried out after it, since cutAll takes the same
                // lock.
                if (cutRequested || (! cutDone && now >= cutAt))
                {
                    cutNow = true;
                    cutDone = true;
                    cutRequested = false;
                }
            }
            if (cutNow)
                cutAll();
            for (auto& l : links)
                l->frozen = dark;
            for (auto it = links.begin(); it != links.end();)
            {
                Link& l = **it;
                // A frozen link is not closed either; its peer must not learn of the other side's
                // end during an outage.
                if (l.closing && now >= l.closeAt && ! l.frozen)
                {
                    flush (l, Direction::toRelay);
                    flush (l, Direction::toParticipant);
                    closeLink (l, false);
                    it = links.erase (it);
                }
                else
                    ++it;
            }

            fds.clear();
            who.clear();
            fds.push_back ({ wakeRead, POLLIN, 0 });
            who.push_back ({ 0, 0 });
            fds.push_back ({ tcpFd, POLLIN, 0 });
            who.push_back ({ 1, 0 });
            fds.push_back ({ udpFd, POLLIN, 0 });
            who.push_back ({ 2, 0 });
            for (size_t i = 0; i < flows.size(); ++i)
            {
                fds.push_back ({ flows[i]->fd, POLLIN, 0 });
                who.push_back ({ 3, (int) i });
            }
            for (size_t i = 0; i < links.size(); ++i)
            {
                Link& l = *links[i];
                // Frozen links are not polled at all, so their data stays unread in the socket
                // buffers and the sender notices only silence.
                if (l.frozen)
                    continue;
                for (int side = 0; side < 2; ++side)
                {
                    // Side 0 reads what goes to the relay and writes what goes to the participant.
                    const Direction outDir = side == 0 ? Direction::toParticipant : Direction::toRelay;
                    short ev = l.closing ? 0 : POLLIN;
                    if (! l.out[(int) outDir].empty())
                        ev |= POLLOUT;
                    // A closing link with nothing to write is left out, as poll reports a hang-up
                    // even when no event was asked for and would return at once each time.
                    if (ev != 0)
                    {
                        fds.push_back ({ l.fd[side], ev, 0 });
                        // Link 3, side 1 is stored as 7; halving gives the link back and the
                        // remainder gives the side.
                        who.push_back ({ 4, (int) (i * 2 + (size_t) side) });
                    }
                }
            }

            // The upper bound on a sleep. Stale held datagrams, the end of an outage and closing
            // links have no event of their own and are noticed on these regular rounds.
            double waitMs = 20.0;
            if (! events.empty())
                waitMs = std::min (waitMs, std::max (0.0, events.top().at - now));
            timespec ts { 0, (long) (waitMs * 1e6) };
            if (::ppoll (fds.data(), fds.size(), &ts, nullptr) <= 0)
                continue;
            now = steadyMs();
            // Links accepted during this pass are appended and none is removed before the next
            // round, so the stored indexes still point to the same links.
            const size_t linkCount = links.size();
            for (size_t k = 0; k < fds.size(); ++k)
            {
                if (fds[k].revents == 0)
                    continue;
                const auto [kind, index] = who[k];
                if (kind == 0)
                {
                    char drain[64];
                    // Several wake-ups may have piled up; all are read so that poll does not
                    // return for them again.
                    while (::read (wakeRead, drain, sizeof drain) > 0)
                    {
                    }
                }
                else if (kind == 1)
                    acceptLinks (now);
                else if (kind == 2)
                    readDatagrams (udpFd, nullptr);
                else if (kind == 3)
                    readDatagrams (flows[(size_t) index]->fd, flows[(size_t) index].get());
                else if (kind == 4 && (size_t) index / 2 < linkCount && (size_t) index / 2 < links.size())
                {
                    Link& l = *links[(size_t) index / 2];
                    const int side = index % 2;
                    if ((fds[k].revents & POLLOUT) != 0)
                        flush (l, side == 0 ? Direction::toParticipant : Direction::toRelay);
                    // A hang-up or error can arrive without readable data. The read then returns
                    // the end or the error, which starts the closing.
                    if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && ! l.closing)
                        readLink (l, side == 0 ? Direction::toRelay : Direction::toParticipant, now);
                }
            }
        }
        // Participants still connected at shutdown see a reset, and these links count as cuts too.
        cutAll();
        for (auto& f : flows)
            ::close (f->fd);
    }

    // The byte's value has no meaning; its arrival ends the poll early so that new settings take
    // effect at once.
    void wake() const
    {
        const char c = 1;
        (void) ! ::write (wakeWrite, &c, 1);
    }
};

FaultProxy::FaultProxy (int relayPort, uint64_t seed) : impl (std::make_unique<Impl> (relayPort, seed)), seed_ (seed)
{
    // One port number for both: the participant reaches UDP at the port it was told, which the
    // proxy rewrites to its own.
    for (int attempt = 0; attempt < 20 && impl->udpFd < 0; ++attempt)
    {
        const int tcp = ::socket (AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt (tcp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The system picks a free TCP port, which is read back and then tried for UDP.
        auto a = loopback (0);
        ::bind (tcp, (sockaddr*) &a, sizeof a);
        socklen_t len = sizeof a;
        ::getsockname (tcp, (sockaddr*) &a, &len);
        const int udp = ::socket (AF_INET, SOCK_DGRAM, 0);
        // The UDP port of that number may be taken by another socket. Both are closed and a new
        // number is tried, up to 20 times in all.
        if (::bind (udp, (sockaddr*) &a, sizeof a) != 0)
        {
            ::close (tcp);
            ::close (udp);
            continue;
        }
        ::listen (tcp, 16);
        impl->tcpFd = tcp;
        impl->udpFd = udp;
        impl->port = ntohs (a.sin_port);
    }
    port_ = impl->port;
    const int size = 1 << 20;
    ::setsockopt (impl->udpFd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setNonBlocking (impl->tcpFd);
    setNonBlocking (impl->udpFd);
    int pipeFds[2];
    if (::pipe (pipeFds) == 0)
    {
        impl->wakeRead = pipeFds[0];
        impl->wakeWrite = pipeFds[1];
        setNonBlocking (impl->wakeRead);
    }
    // Started last, because the loop reads the sockets and the port without a lock.
    impl->thread = std::thread ([this] { impl->loop(); });
}

FaultProxy::~FaultProxy()
{
    impl->stop = true;
    impl->wake();
    // The sockets are closed only after the loop has ended, so it never polls a closed descriptor.
    impl->thread.join();
    ::close (impl->tcpFd);
    ::close (impl->udpFd);
    ::close (impl->wakeRead);
    ::close (impl->wakeWrite);
}

// Applies to units that arrive from now on; those already scheduled keep their release times.
void FaultProxy::setProfile (Direction d, const FaultProfile& p)
{
    const std::lock_guard<std::mutex> g (impl->lock);
    impl->profile[(int) d] = p;
}

void FaultProxy::setProfile (const FaultProfile& p)
{
    setProfile (Direction::toRelay, p);
    setProfile (Direction::toParticipant, p);
}

// Silences the path for durationMs and resets all connections partway through. Until the reset,
// connections stay open but dead; after it, new attempts are refused until the outage ends. A
// second call replaces the times of a running outage.
void FaultProxy::startOutage (double durationMs, double holdMs)
{
    {
        const std::lock_guard<std::mutex> g (impl->lock);
        const double now = steadyMs();
        impl->outageUntil = now + durationMs;
        // For an outage of 1000 ms, a negative hold cuts after 500 ms, a hold of 200 after 200,
        // and one of 1500 at the end.
        impl->cutAt = now + (holdMs < 0.0 ? durationMs / 2.0 : std::min (holdMs, durationMs));
        impl->cutDone = false;
    }
    impl->wake();
}

bool FaultProxy::inOutage() const
{
    const std::lock_guard<std::mutex> g (impl->lock);
    return impl->outageActive (steadyMs());
}

// Only sets a request; the loop thread does the cutting, so the links may still be open when this
// returns.
void FaultProxy::cutLinks()
{
    {
        const std::lock_guard<std::mutex> g (impl->lock);
        impl->cutRequested = true;
    }
    impl->wake();
}

// Stops datagrams as they arrive while TCP goes on, which forces participants onto the WebSocket.
// Datagrams already scheduled or held still leave.
void FaultProxy::setUdpBlocked (bool blocked)
{
    const std::lock_guard<std::mutex> g (impl->lock);
    impl->udpBlocked = blocked;
}

// Waits for a running observer call to finish. An empty function switches observation off.
void FaultProxy::setObserver (std::function<void (const Delivery&)> observer)
{
    const std::lock_guard<std::mutex> g (impl->observerLock);
    impl->observer = std::move (observer);
}

// Times are on the steadyMs clock, so they can be compared with a test's own readings of it.
std::vector<double> FaultProxy::connectionAttempts() const
{
    const std::lock_guard<std::mutex> g (impl->lock);
    return impl->attempts;
}

ProxyStats FaultProxy::stats() const
{
    const std::lock_guard<std::mutex> g (impl->lock);
    return impl->stats;
}

} // namespace netfault
