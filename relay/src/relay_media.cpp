// Media fan-out: the writer tasks of the connections and the helpers that write queued media
// for many listeners at once, the drop rules of full queues, the seat wrapper and seat tags,
// and the routing of every binary packet over UDP or WebSocket. Each fan-out takes its
// receivers under the read side of mu, lets go, and only then sends.
#include "relay_hub.h"
#include "udp_server.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <iterator>
#include <latch>
#include <optional>
#include <thread>

namespace relay {
namespace {

constexpr auto kPingInterval = std::chrono::seconds (20);
constexpr uint8_t kPing[] = { 'p', 'i', 'n', 'g' };
// Upper limit of messages per write to one listener. Together with kHelperRounds it bounds a turn
// in writeQueuedNow to 8 * 16 = 128 messages.
constexpr std::size_t kListenerBatch = 8;
// Batches a helper writes for one listener before it lets the others have a turn.
constexpr int kHelperRounds = 16;
// Fan-outs up to this many listeners are written by the thread that queued them.
constexpr std::size_t kWriteHere = 8;

// The array type admits only four-letter literals plus their terminator, and the terminator is not
// compared. A packet shorter than four bytes simply does not match.
bool startsWith (std::span<const uint8_t> p, const char (&magic)[5])
{
    return p.size() >= 4 && std::memcmp (p.data(), magic, 4) == 0;
}

// Subscription bit of a video track or UDP kind; 0 when it has none.
uint32_t subscriptionBit (uint8_t track)
{
    // Each value is a single bit, so a mask can combine them: 1 | 4 = 5 subscribes to tracks 2 and
    // 6. Track 5 yields 0, which makes broadcastVideoBinary drop it; a listener's camera goes
    // through broadcastClientVideo instead.
    switch (track)
    {
        case 2: return 1;
        case 3: return 2;
        case 6: return 4;
        case 7: return 8;
        case 8: return 16;
        default: return 0;
    }
}

// Keyframe-wait bit: the subscription bits, and 32 for a listener's own camera.
uint32_t keyframeWaitBit (uint8_t track) { return track == 5 ? 32 : subscriptionBit (track); }

// Low byte first, matching the loop in handleDatagram that reads the token back: 0x0102 puts 0x02
// at at[0] and 0x01 at at[1].
void putToken (uint8_t* at, uint64_t token)
{
    for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t> (token >> (8 * i));
}

// One form of a packet, built when some receiver first needs it: as a WebSocket frame shared
// by all its receivers, and as a UDP envelope whose token is rewritten per receiver.
class packetForm
{
public:
    // The callers' build functions capture the packet by reference, so a form must not outlive its
    // fan-out. The messages it hands out may, because they share ownership of the built bytes.
    // Nothing here locks, so one form belongs to one thread.
    packetForm (uint8_t kind, std::function<std::vector<uint8_t>()> build) : kind_ (kind), build_ (std::move (build)) {}
    // The frame shares the built bytes: one copy of the packet for every receiver.
    const wsMessage& ws()
    {
        if (! ws_)
        {
            bytes();
            ws_ = wsMessage { wsOpcode::binary, bytes_ };
        }
        return *ws_;
    }
    void sendUDP (udpSocket& socket, const udpEndpoint& to)
    {
        sockaddr_storage addr;
        socklen_t len = 0;
        if (! to.getUDPAddr (addr, len)) return;
        // Built on the first UDP receiver and kept: a 16-byte head, then the packet. Later calls
        // change only bytes 8..15, so a further receiver costs a token rewrite and not another
        // copy of the body.
        if (envelope_.empty())
        {
            const auto& b = bytes();
            envelope_.resize (16 + b.size());
            std::memcpy (envelope_.data(), "KVXU", 4);
            envelope_[4] = 16;
            envelope_[5] = kind_;
            envelope_[6] = 0;
            envelope_[7] = 1;
            std::memcpy (envelope_.data() + 16, b.data(), b.size());
        }
        putToken (envelope_.data() + 8, to.udpToken.load());
        socket.sendTo (envelope_, addr, len);
    }

private:
    const std::vector<uint8_t>& bytes()
    {
        if (! bytes_) bytes_ = std::make_shared<const std::vector<uint8_t>> (build_());
        return *bytes_;
    }
    uint8_t kind_;
    std::function<std::vector<uint8_t>()> build_;
    wsPayload bytes_;
    std::optional<wsMessage> ws_;
    std::vector<uint8_t> envelope_;
};

// Adds the receiver when its UDP path is alive.
bool addUDPTarget (std::vector<udpTarget>& out, const udpEndpoint& to, int64_t now)
{
    // On false the caller may fall back to the WebSocket; on true it must not, or the receiver
    // would get the packet twice. Address and token are copied now because the sending happens
    // later, possibly on a helper thread.
    if (! to.udpAlive (now)) return false;
    udpTarget t;
    if (! to.getUDPAddr (t.addr, t.len)) return false;
    t.token = to.udpToken.load();
    out.push_back (t);
    return true;
}

// The relay's media envelope head; the token (bytes 8..15) is filled per receiver.
std::array<uint8_t, 16> envelopeHead (uint8_t kind)
{
    return { 'K', 'V', 'X', 'U', 16, kind, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0 };
}

// Puts eight bytes in front of the unchanged packet: magic, seat, a zero, then gen with its low
// byte first. Seat 3 with gen 0x0102 gives 03 00 02 01 in bytes 4..7.
std::vector<uint8_t> wrapped (std::span<const uint8_t> packet, uint8_t seat, uint16_t gen)
{
    std::vector<uint8_t> out (8 + packet.size());
    std::memcpy (out.data(), "KVXP", 4);
    out[4] = seat;
    out[5] = 0;
    out[6] = static_cast<uint8_t> (gen);
    out[7] = static_cast<uint8_t> (gen >> 8);
    std::memcpy (out.data() + 8, packet.data(), packet.size());
    return out;
}

// Keeps the packet's length and stores the seat in the high half of one byte: seat 3 on 0x01 gives
// 0x31. Only seats up to 15 fit in that half, and `at` must lie inside the packet, which the
// callers ensure by requiring 24 bytes first.
std::vector<uint8_t> tagged (std::span<const uint8_t> packet, std::size_t at, uint8_t seat)
{
    std::vector<uint8_t> out (packet.begin(), packet.end());
    out[at] = static_cast<uint8_t> ((seat << 4) | (out[at] & 0x0F));
    return out;
}

// Video to a subscriber's WebSocket, behind the keyframe gate.
void enqueueSubscriberVideo (subscriber& sub, const wsMessage& m, bool wakeWriter = true)
{
    const auto p = m.bytes();
    uint32_t bit = 0;
    bool startsKeyframe = false;
    // A fragment inside the wrapper of wrapped() starts with another magic, so its bit stays 0 and
    // it skips the keyframe gate; the half-full rule below still applies to it.
    if (p.size() >= 24 && startsWith (p, "KVXV"))
    {
        bit = keyframeWaitBit (p[4]);
        // Only the first fragment of a keyframe opens the gate, since joining at a later fragment
        // would leave the picture incomplete. tagged() preserves the low half of byte 5, so the
        // flag reads the same after a seat was added.
        startsKeyframe = (p[5] & 1) && p[6] == 0;
    }
    // Video gives way once half the queue is taken: with a capacity of 64 it is dropped from 32
    // waiting messages on. The drop leaves a gap in the track, so the wait bit makes the listener
    // skip everything up to the next keyframe.
    if (sub.outbox.size (0) >= sub.outbox.capacity (0) / 2)
    {
        if (bit) sub.setVideoAwaitKfBit (bit);
        return;
    }
    if (bit && (sub.videoAwaitKf.load() & bit))
    {
        if (! startsKeyframe) return;
        sub.clearVideoAwaitKfBit (bit);
    }
    // A refused message is a gap as well, even if it was the keyframe that has just cleared the
    // bit, so the gate closes again.
    if (! sub.plainSend (m, wakeWriter) && bit) sub.setVideoAwaitKfBit (bit);
}

} // namespace

// Sends one message at a time until the outbox reports done or a write fails. The ping deadline
// moves only when a ping is due, so steady traffic does not postpone pings.
void publisherClient::writeLoop()
{
    auto nextPing = std::chrono::steady_clock::now() + kPingInterval;
    std::vector<wsMessage> batch;
    for (;;)
    {
        const auto r = outbox.take (batch, 1, nextPing);
        if (r == clientOutbox::waitResult::done) return;
        bool ok = true;
        if (r == clientOutbox::waitResult::tick)
        {
            nextPing = std::chrono::steady_clock::now() + kPingInterval;
            ok = ws->writeFrame (wsOpcode::ping, kPing);
        }
        else
        {
            ok = ws->writeFrame (batch[0].opcode, batch[0].bytes());
        }
        if (! ok)
        {
            close();
            return;
        }
    }
}

// Shares the outbox with writeQueuedNow, which other threads call; the claim on the outbox decides
// who writes. openToHelpers has to come before the loop so that those threads may take part while
// this task sleeps in take.
void subscriber::writeLoop()
{
    auto nextPing = std::chrono::steady_clock::now() + kPingInterval;
    std::vector<wsMessage> batch;
    outbox.openToHelpers();
    for (;;)
    {
        const auto r = outbox.take (batch, kListenerBatch, nextPing);
        if (r == clientOutbox::waitResult::done) return;
        bool ok = true;
        if (r == clientOutbox::waitResult::tick)
        {
            nextPing = std::chrono::steady_clock::now() + kPingInterval;
            ok = ws->writeFrame (wsOpcode::ping, kPing);
        }
        else
        {
            // Empty after a helper's hand-over: then its unfinished bytes are written.
            ok = ws->writeFramesBatch (batch);
        }
        if (! ok)
        {
            ws->close();
            return;
        }
    }
}

// Writes queued messages on the calling thread if nobody else holds the claim. True means only
// that the round limit ended the turn, so messages may remain and the caller must queue the
// listener again. On false the caller has nothing left to do: the claim was not obtained, the
// queue ran empty, the writer task took over, or the connection failed.
bool subscriber::writeQueuedNow (std::vector<wsMessage>& batch)
{
    if (! outbox.tryClaim (batch, kListenerBatch)) return false;
    for (int round = 1;; ++round)
    {
        switch (ws->writeFramesNow (batch))
        {
            case wsConn::nowResult::written: break;
            // The two hand-overs differ in what is still owed. When busy, the batch goes back
            // whole to the writer task; when partial, the connection already holds the unfinished
            // bytes, and returning the batch too would send its messages twice.
            case wsConn::nowResult::busy: outbox.handOver (std::move (batch)); return false;
            case wsConn::nowResult::partial: outbox.handOver ({}); return false;
            case wsConn::nowResult::failed:
                outbox.release();
                ws->close();
                return false;
        }
        if (round == kHelperRounds)
        {
            outbox.release();
            return true;
        }
        if (! outbox.takeMoreOrRelease (batch, kListenerBatch)) return false;
    }
}

// One worker thread with its inbox. mu guards queue, jobs and stop; run swaps both lists out under
// the lock and works on them unlocked, so threads that add work do not wait for socket writes.
struct mediaWriters::helper
{
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::shared_ptr<subscriber>> queue;
    std::vector<std::function<void()>> jobs; // UDP shares: short, and someone waits for them
    bool stop = false;
    std::thread thread;

    void run()
    {
        std::vector<std::shared_ptr<subscriber>> work;
        std::vector<std::function<void()>> todo;
        std::vector<wsMessage> batch;
        for (;;)
        {
            {
                std::unique_lock lock (mu);
                cv.wait (lock, [&] { return stop || ! queue.empty() || ! jobs.empty(); });
                // Listeners still queued are abandoned at shutdown, but the jobs must run:
                // sendEnvelopes blocks on a latch that only they count down.
                if (stop)
                {
                    for (auto& job : jobs) job(); // somebody waits for them
                    return;
                }
                std::swap (work, queue);
                std::swap (todo, jobs);
            }
            // Jobs go before listeners because a sending thread is blocked until they finish.
            for (auto& job : todo) job();
            todo.clear();
            for (auto& s : work)
            {
                // Cleared before the write, not after. A message queued during the write can then
                // put the listener in a queue again; clearing it afterwards could wipe out that
                // request and leave the message waiting.
                s->helperQueued.store (false);
                // A listener with more to send rejoins at the end of the queue, behind those
                // already waiting. No notify is needed, since this same thread tests the queue
                // before it sleeps again.
                if (s->writeQueuedNow (batch) && ! s->helperQueued.exchange (true))
                {
                    std::lock_guard lock (mu);
                    queue.push_back (s);
                }
            }
            work.clear();
        }
    }
};

void mediaWriters::start()
{
    // May be 0 when the count is unknown, which the clamp turns into 2 helpers. 12 cores give 6,
    // and 32 cores give 8.
    const unsigned cores = std::thread::hardware_concurrency();
    const std::size_t n = std::clamp<std::size_t> (cores / 2, 2, 8);
    for (std::size_t i = 0; i < n; ++i)
    {
        auto h = std::make_unique<helper>();
        // The raw pointer stays valid while helpers_ grows, because the vector moves the
        // unique_ptr and not the helper it owns.
        h->thread = std::thread ([p = h.get()] { p->run(); });
        helpers_.push_back (std::move (h));
    }
}

mediaWriters::mediaWriters() = default;

mediaWriters::~mediaWriters()
{
    // stop is set under the lock so that a helper between testing its condition and falling asleep
    // cannot miss it. Joining comes before the helper is destroyed, as its thread uses the members
    // to the end.
    for (auto& h : helpers_)
    {
        {
            std::lock_guard lock (h->mu);
            h->stop = true;
        }
        h->cv.notify_one();
        h->thread.join();
    }
}

// Splits a large UDP fan-out between the calling thread and the helpers, and returns only when
// every share is sent. Callers rely on that: head16, body and targets are borrowed, and some heads
// are temporaries that live just until the call ends.
void mediaWriters::sendEnvelopes (udpSocket& socket, const uint8_t* head16, std::span<const uint8_t> body,
                                  std::span<const udpTarget> targets)
{
    // Below this a share is not worth a hand-off.
    constexpr std::size_t kShare = 24;
    if (targets.size() < 2 * kShare)
    {
        socket.sendEnvelopes (head16, body, targets);
        return;
    }
    std::call_once (started_, [this] { start(); });
    // 100 targets allow 100 / 24 = 4 shares. With three or more helpers that gives 25 targets
    // each, one share for this thread and three for helpers; with two helpers it is 3 shares of
    // 34, 34 and 32.
    const std::size_t shares = std::min (helpers_.size() + 1, targets.size() / kShare);
    const std::size_t per = (targets.size() + shares - 1) / shares;
    std::latch finished (static_cast<std::ptrdiff_t> (shares - 1));
    for (std::size_t i = 1; i < shares; ++i)
    {
        const auto part = targets.subspan (i * per, std::min (per, targets.size() - i * per));
        helper& h = *helpers_[i - 1];
        {
            std::lock_guard lock (h.mu);
            // Captures the latch and socket by reference, which holds only because this function
            // waits below before its locals go away.
            h.jobs.emplace_back ([&socket, head16, body, part, &finished] {
                socket.sendEnvelopes (head16, body, part);
                finished.count_down();
            });
        }
        h.cv.notify_one();
    }
    socket.sendEnvelopes (head16, body, targets.first (per));
    finished.wait();
}

// Writes the queues of the given listeners after the caller has filled them without waking their
// writer tasks. A listener left out of this call could have a message sitting in its outbox until
// something else wakes the writer.
void mediaWriters::serve (std::span<const std::shared_ptr<subscriber>> subs)
{
    if (subs.empty()) return;
    std::call_once (started_, [this] { start(); });
    const std::size_t n = helpers_.size();
    // The last share is the calling thread's own: it is running already, and a small fan-out
    // is written here whole, without waking anybody.
    thread_local std::vector<std::vector<std::shared_ptr<subscriber>>> groups; // kept for the next packet
    groups.resize (n + 1);
    const bool here = subs.size() <= kWriteHere;
    for (const auto& s : subs)
    {
        // The index picks one of n + 1 groups, the last being this thread's own. With 4 helpers,
        // index 6 goes to helper 1 and index 4 stays here. The same listener keeps landing in the
        // same group while the fan-out is large.
        const std::size_t g = here ? n : s->helperIndex % (n + 1);
        if (g == n) groups[n].push_back (s);
        else if (! s->helperQueued.exchange (true)) groups[g].push_back (s);
    }
    for (std::size_t i = 0; i < n; ++i)
    {
        if (groups[i].empty()) continue;
        helper& h = *helpers_[i];
        {
            std::lock_guard lock (h.mu);
            h.queue.insert (h.queue.end(), std::make_move_iterator (groups[i].begin()),
                            std::make_move_iterator (groups[i].end()));
        }
        groups[i].clear();
        h.cv.notify_one();
    }
    thread_local std::vector<wsMessage> batch;
    for (auto& s : groups[n])
    {
        // Whoever claims writes; a helper that has this one queued finds nothing or waits its turn.
        if (! s->writeQueuedNow (batch) || s->helperQueued.exchange (true)) continue;
        helper& h = *helpers_[s->helperIndex % n];
        {
            std::lock_guard lock (h.mu);
            h.queue.push_back (std::move (s));
        }
        h.cv.notify_one();
    }
    // Emptied so that the thread-local list keeps its memory but holds no listener alive until the
    // next packet.
    groups[n].clear();
}

void relayHub::broadcastBinary (const std::string& roomID, const publisherClient& sender,
                                std::span<const uint8_t> packet)
{
    std::vector<std::shared_ptr<subscriber>> receivers;
    {
        std::shared_lock lock (mu);
        const auto it = rooms.find (roomID);
        // A publisher that has been replaced in its room may still deliver late packets; comparing
        // identities keeps them out of its successor's stream.
        if (it == rooms.end() || it->second->publisher.get() != &sender) return;
        for (const auto& s : it->second->subscribers)
            if (s->role != "talkback") receivers.push_back (s);
    }
    const auto socket = udpSocketForSend();
    const int64_t now = unixNanoNow();
    packetForm form (0, [&] { return std::vector<uint8_t> (packet.begin(), packet.end()); });
    std::vector<udpTarget> viaUDP;
    std::vector<std::shared_ptr<subscriber>> viaWS;
    for (const auto& s : receivers)
    {
        if (socket && addUDPTarget (viaUDP, *s, now)) continue;
        // False leaves the writer task asleep, as writers.serve writes the queue right after the
        // loop.
        s->evictingSend (form.ws(), false);
        viaWS.push_back (s);
    }
    writers.serve (viaWS);
    if (! viaUDP.empty()) writers.sendEnvelopes (*socket, envelopeHead (0).data(), packet, viaUDP);
}

void relayHub::broadcastVideoBinary (const std::string& roomID, const publisherClient& sender,
                                     std::span<const uint8_t> fragment)
{
    if (fragment.size() < 24) return;
    const uint8_t track = fragment[4];
    const uint32_t bit = subscriptionBit (track);
    // Unknown tracks end here, before the lock is taken or anything is copied.
    if (! bit) return;
    std::vector<std::shared_ptr<subscriber>> receivers;
    {
        std::shared_lock lock (mu);
        const auto it = rooms.find (roomID);
        if (it == rooms.end() || it->second->publisher.get() != &sender) return;
        for (const auto& s : it->second->subscribers)
            if (s->role != "talkback" && (s->videoMask.load() & bit)) receivers.push_back (s);
    }
    if (receivers.empty()) return;
    const auto socket = udpSocketForSend();
    const int64_t now = unixNanoNow();
    packetForm form (track, [&] { return std::vector<uint8_t> (fragment.begin(), fragment.end()); });
    std::vector<udpTarget> viaUDP;
    std::vector<std::shared_ptr<subscriber>> viaWS;
    for (const auto& s : receivers)
    {
        if (socket && addUDPTarget (viaUDP, *s, now)) continue;
        enqueueSubscriberVideo (*s, form.ws(), false);
        viaWS.push_back (s);
    }
    writers.serve (viaWS);
    if (! viaUDP.empty()) writers.sendEnvelopes (*socket, envelopeHead (track).data(), fragment, viaUDP);
}

void relayHub::broadcastTalkbackBinaryWS (const std::string& roomID, const subscriber& sender,
                                          std::span<const uint8_t> packet)
{
    listenerTalkback (roomID, sender, packet, false);
}

void relayHub::listenerTalkback (const std::string& roomID, const subscriber& sender, std::span<const uint8_t> packet,
                                 bool viaUDP)
{
    // The length check also covers byte 21, which tagged() rewrites below.
    if (packet.size() < 24 || ! startsWith (packet, "KVXT")) return;
    std::shared_ptr<publisherClient> pub;
    std::vector<std::shared_ptr<subscriber>> receivers;
    uint8_t seat = 0;
    uint16_t gen = 0;
    {
        std::shared_lock lock (mu);
        const auto it = rooms.find (roomID);
        if (it == rooms.end() || ! sender.isListen() || sender.peerID < 1 || sender.peerID > kSeatLimit) return;
        // Seat and gen are copied under the lock so that both forms carry one consistent pair
        // after it is released. The seat comes from the relay's own record of the sender, not from
        // the packet.
        seat = sender.peerID;
        gen = sender.seatGen;
        pub = it->second->publisher;
        for (const auto& s : it->second->subscribers)
        {
            if (s.get() == &sender) continue;
            // The talkback role gets the packet even with mutePeerTalkback set; the mute counts
            // for the other roles only.
            if (s->role == "talkback" || ! s->mutePeerTalkback) receivers.push_back (s);
        }
    }
    // Three forms for three levels of support, each built only if somebody needs it. If all
    // receivers take the wrapper, the other two are never copied.
    packetForm wrap (1, [&] { return wrapped (packet, seat, gen); });
    packetForm tag (1, [&] { return tagged (packet, 21, seat); });
    packetForm plain (1, [&] { return std::vector<uint8_t> (packet.begin(), packet.end()); });
    const auto socket = udpSocketForSend();
    const int64_t now = unixNanoNow();
    if (pub)
    {
        packetForm& f = pub->supportsPeerGen ? wrap : pub->supportsPeerTb ? tag
                                                                          : plain;
        // viaUDP steers just the leg to the publisher: talkback that came over WebSocket goes on
        // to it over WebSocket. The listeners below get UDP whenever their path is alive,
        // whichever way the packet arrived.
        if (viaUDP && socket && pub->udpAlive (now)) f.sendUDP (*socket, *pub);
        else pub->enqueueAudio (f.ws());
    }
    std::vector<std::shared_ptr<subscriber>> viaWS;
    for (const auto& s : receivers)
    {
        // Receivers may need different forms, so each datagram is sent singly here and not through
        // sendEnvelopes, which takes one body for all.
        packetForm& f = s->supportsPeerGen ? wrap : (s->supportsPeerTb || s->isListen()) ? tag
                                                                                         : plain;
        if (socket && s->udpAlive (now))
        {
            f.sendUDP (*socket, *s);
        }
        else
        {
            s->plainSend (f.ws(), false);
            viaWS.push_back (s);
        }
    }
    writers.serve (viaWS);
}

void relayHub::broadcastClientVideo (const std::string& roomID, const subscriber& sender,
                                     std::span<const uint8_t> fragment, bool)
{
    if (fragment.size() < 24 || ! startsWith (fragment, "KVXV") || fragment[4] != 5) return;
    std::shared_ptr<publisherClient> pub;
    std::vector<std::shared_ptr<subscriber>> receivers;
    uint8_t seat = 0;
    uint16_t gen = 0;
    {
        std::shared_lock lock (mu);
        const auto it = rooms.find (roomID);
        if (it == rooms.end() || ! sender.isListen() || sender.peerID < 1 || sender.peerID > kSeatLimit) return;
        seat = sender.peerID;
        gen = sender.seatGen;
        sender.lastVideoNano = unixNanoNow();
        pub = it->second->publisher;
        // Besides the publisher, only listeners whose clientKind is "plugin" get the camera, and
        // the sender never gets its own back.
        for (const auto& s : it->second->subscribers)
            if (s.get() != &sender && s->isListen() && s->clientKind == "plugin") receivers.push_back (s);
    }
    packetForm wrap (5, [&] { return wrapped (fragment, seat, gen); });
    packetForm tag (5, [&] { return tagged (fragment, 5, seat); });
    const auto socket = udpSocketForSend();
    const int64_t now = unixNanoNow();
    if (pub)
    {
        // There is no plain form for camera video: a publisher or listener without supportsPeerGen
        // gets the seat in byte 5.
        packetForm& f = pub->supportsPeerGen ? wrap : tag;
        if (socket && pub->udpAlive (now)) f.sendUDP (*socket, *pub);
        else pub->enqueueAudio (f.ws());
    }
    std::vector<std::shared_ptr<subscriber>> viaWS;
    for (const auto& s : receivers)
    {
        packetForm& f = s->supportsPeerGen ? wrap : tag;
        if (socket && s->udpAlive (now))
        {
            f.sendUDP (*socket, *s);
        }
        else
        {
            enqueueSubscriberVideo (*s, f.ws(), false);
            viaWS.push_back (s);
        }
    }
    writers.serve (viaWS);
}

// Needs n >= 16, which handleDatagram has checked; otherwise n - 16 would wrap around. The first
// 16 bytes serve as the envelope head for the forwarded copies.
void relayHub::deliverPublisherPacketFromUDP (const publisherClient& sender, uint8_t kind, uint8_t* datagram,
                                              std::size_t n, udpSocket& socket)
{
    std::vector<std::shared_ptr<subscriber>> receivers;
    {
        std::shared_lock lock (mu);
        const auto it = rooms.find (sender.roomID);
        if (it == rooms.end() || it->second->publisher.get() != &sender) return;
        for (const auto& s : it->second->subscribers)
            if (s->role != "talkback") receivers.push_back (s);
    }
    const uint32_t bit = subscriptionBit (kind);
    const std::span<const uint8_t> packet (datagram + 16, n - 16);
    const int64_t now = unixNanoNow();
    // The datagram sits in a borrowed buffer, while queued WebSocket messages outlive this call,
    // so they need a copy of their own. It is made for the first such receiver and shared by the
    // others.
    std::optional<wsMessage> copy;
    auto wsCopy = [&]() -> const wsMessage& {
        if (! copy) copy = wsMessage::make (wsOpcode::binary, packet);
        return *copy;
    };
    std::vector<udpTarget> viaUDP;
    std::vector<std::shared_ptr<subscriber>> viaWS;
    for (const auto& s : receivers)
    {
        if (bit && ! (s->videoMask.load() & bit)) continue;
        if (addUDPTarget (viaUDP, *s, now))
        {
            // Over WebSocket only kind 0 and subscribed video pass, and only from 24 bytes on; the
            // UDP path above forwards other kinds and shorter packets too.
            continue;
        }
        else if (kind == 0 && packet.size() >= 24)
        {
            s->evictingSend (wsCopy(), false);
            viaWS.push_back (s);
        }
        else if (bit && packet.size() >= 24)
        {
            enqueueSubscriberVideo (*s, wsCopy(), false);
            viaWS.push_back (s);
        }
    }
    writers.serve (viaWS);
    // Forwarded from the read buffer itself: only the token differs per receiver.
    if (! viaUDP.empty()) writers.sendEnvelopes (socket, datagram, packet, viaUDP);
}

void relayHub::handleDatagram (udpSocket& socket, uint8_t* buf, std::size_t n, const sockaddr_storage& from,
                               socklen_t fromLen)
{
    if (n < 16 || std::memcmp (buf, "KVXU", 4) != 0) return;
    const uint8_t type = buf[4];
    const uint8_t kind = buf[5];
    uint64_t token = 0;
    // Read from byte 15 down to byte 8, the reverse of putToken, so the byte at offset 8 ends up
    // lowest.
    for (int i = 7; i >= 0; --i) token = (token << 8) | buf[8 + i];
    const udpPeer owner = lookupUDPPeer (token);
    if (! owner) return;
    udpEndpoint& ep = owner.publisher ? static_cast<udpEndpoint&> (*owner.publisher) : *owner.sub;
    // The token travels in the clear; only the host of the owner's own WebSocket connection
    // may move its UDP path, so a forged hello cannot aim a stream at somebody else.
    if (! ipAddress::fromSockaddr (from, fromLen).sameAs (ep.wsPeerIP)) return;
    // Runs for each datagram that passed the checks, whatever its type. Media alone therefore
    // keeps the UDP path alive, and a client whose port changed is followed from its next packet.
    ep.setUDPAddr (from, fromLen);
    ep.lastUDPSeenNano = unixNanoNow();
    if (type == 1)
    {
        // The hello is echoed with its type changed to 2, cut to 64 bytes, so the answer is never
        // longer than the request.
        std::vector<uint8_t> reply (buf, buf + std::min<std::size_t> (n, 64));
        reply[4] = 2;
        socket.sendTo (reply, from, fromLen);
        return;
    }
    if (type != 16) return;
    if (owner.publisher)
    {
        deliverPublisherPacketFromUDP (*owner.publisher, kind, buf, n, socket);
        return;
    }
    const std::span<const uint8_t> packet (buf + 16, n - 16);
    // A listener may send just its camera (5) and talkback (1); other kinds only refresh its UDP
    // path.
    if (kind == 5) broadcastClientVideo (owner.sub->roomID, *owner.sub, packet, true);
    else if (kind == 1) listenerTalkback (owner.sub->roomID, *owner.sub, packet, true);
}

} // namespace relay
