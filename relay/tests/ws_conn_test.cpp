// wsConn framing over a local socket pair: what it reads, what it writes, its limits, and
// how it behaves when closed or stalled.
#include "relay_fixture.h"
#include "ws_conn.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <future>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using relay::wsConn;
using relay::wsMessage;
using relay_test::clientFrame;
namespace op = relay::wsOpcode;
using namespace std::chrono_literals;

// Holds the two ends of one socket pair: ws wraps the first descriptor as the connection under
// test, and peer stays a raw descriptor so that tests can send broken frames and compare exact
// bytes. The buffered argument goes to wsConn as bytes already taken off the socket.
struct wsPair
{
    explicit wsPair (std::vector<uint8_t> buffered = {})
    {
        int fds[2];
        EXPECT_EQ (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ws = std::make_shared<wsConn> (std::make_shared<relay::netConn> (fds[0]), std::move (buffered));
        peer = fds[1];
    }
    // The destructor body runs before the members are destroyed, so peer is closed before this
    // pair lets go of ws. Anything else that reads the peer side needs its own duplicate of the
    // descriptor.
    ~wsPair() { ::close (peer); }

    // Loops because a stream socket may take only part of the bytes. It blocks when the buffers
    // are full, so large streams are sent from a second task.
    void send (std::span<const uint8_t> bytes) const
    {
        std::size_t done = 0;
        while (done < bytes.size())
        {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it
            // SIGPIPE would end the whole test program.
            const ssize_t n = ::send (peer, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<std::size_t> (n);
        }
    }
    // Reads exactly n bytes from the peer side, or what came before the time-out.
    std::vector<uint8_t> receive (std::size_t n, std::chrono::milliseconds timeout = 2s) const
    {
        std::vector<uint8_t> out (n);
        std::size_t got = 0;
        // One deadline covers the whole call, and each poll waits only for what is left of it. A
        // peer that trickles single bytes therefore cannot stretch the time-out.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (got < n)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
            pollfd p { peer, POLLIN, 0 };
            if (left.count() <= 0 || ::poll (&p, 1, static_cast<int> (left.count())) <= 0) break;
            const ssize_t r = ::recv (peer, out.data() + got, n - got, 0);
            if (r <= 0) break;
            got += static_cast<std::size_t> (r);
        }
        // The result shrinks to what arrived, so a caller must check its size before it indexes
        // into it.
        out.resize (got);
        return out;
    }
    // True when the peer side sees the end of the stream.
    bool peerSeesEnd (std::chrono::milliseconds timeout = 2s) const
    {
        // Takes a byte off the stream if one is waiting and then returns false, so the caller must
        // first have read all the data it expects. An orderly end (0) and a socket error (-1) both
        // count as the end.
        pollfd p { peer, POLLIN, 0 };
        if (::poll (&p, 1, static_cast<int> (timeout.count())) <= 0) return false;
        uint8_t b;
        return ::recv (peer, &b, 1, 0) <= 0;
    }

    std::shared_ptr<wsConn> ws;
    int peer = -1;
};

struct frameResult
{
    bool ok = false;
    // An opcode has four bits on the wire, so 0xFF cannot be mistaken for one that was read.
    uint8_t opcode = 0xFF;
    std::vector<uint8_t> payload;
    std::string err;
};

// Reads one frame on another task so that a read that waits for ever shows up as a time-out.
std::optional<frameResult> readWithin (wsConn& ws, std::chrono::milliseconds timeout = 2s)
{
    // There are three outcomes: nullopt when the reader is still waiting, ok false when it gave up
    // with an error, and ok true with a frame. Tests check has_value() apart from ok to tell a
    // hang from a refusal.
    auto fut = std::async (std::launch::async, [&ws] {
        frameResult r;
        r.ok = ws.readFrame (r.opcode, r.payload, r.err);
        return r;
    });
    if (fut.wait_for (timeout) != std::future_status::ready) return std::nullopt;
    return fut.get();
}

// Byte i is seed + 31 * i modulo 256, so pattern (3) is 1, 32, 63. As 31 is odd, the values run
// through all 256 before they repeat, and a payload that is shifted or unmasked with the wrong key
// byte will not compare equal.
std::vector<uint8_t> pattern (std::size_t n, uint8_t seed = 1)
{
    std::vector<uint8_t> v (n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t> (seed + i * 31);
    return v;
}

// Key and answer are the worked example of RFC 6455, so the function is held to a value from
// outside this program.
TEST (WsHandshake, AcceptValueOfTheProtocolSample)
{
    EXPECT_EQ (relay::websocketAcceptValue ("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// The frames go out as one unbroken stream, so a reader that takes one byte too many or too few in
// any row also spoils the rows after it. Ping, pong and close are expected back from readFrame
// like data frames, in their place in the order.
TEST (WsConnRead, FramesOfEveryShapeInOneStream)
{
    struct row
    {
        uint8_t opcode;
        std::size_t size;
        bool masked;
        bool fin;
        uint8_t expectOpcode;
    };
    const row rows[] = {
        { op::text, 5, true, true, op::text },
        { op::binary, 5, false, true, op::binary }, // unmasked client frames are read too
        { op::text, 3, true, false, op::text }, // FIN clear: handed up whole
        { op::continuation, 4, true, true, op::continuation },
        { op::binary, 0, true, true, op::binary },
        { op::binary, 125, true, true, op::binary },
        { op::binary, 126, true, true, op::binary }, // 16-bit length
        { op::binary, 65535, false, true, op::binary },
        { op::binary, 65536, true, true, op::binary }, // 64-bit length
        { op::ping, 4, true, true, op::ping },
        { op::pong, 1, true, true, op::pong },
        { op::close, 2, true, true, op::close },
    };
    wsPair p;
    std::vector<uint8_t> stream;
    for (std::size_t i = 0; i < std::size (rows); ++i)
    {
        // The row index is the seed, so two rows of like size still differ in content. A frame
        // returned twice or out of order is noticed.
        const auto f = clientFrame (rows[i].opcode, pattern (rows[i].size, static_cast<uint8_t> (i)), rows[i].masked, rows[i].fin);
        stream.insert (stream.end(), f.begin(), f.end());
    }
    // Reserved bits set on the first frame are ignored as well.
    stream[0] |= 0x70;
    // The stream holds over 131,000 payload bytes, which may be more than the socket buffers take,
    // so it is sent while this thread reads. The future is declared after p and stream, so it is
    // destroyed first and waits for the task that uses them.
    auto writer = std::async (std::launch::async, [&] { p.send (stream); });
    for (std::size_t i = 0; i < std::size (rows); ++i)
    {
        SCOPED_TRACE (i);
        auto r = readWithin (*p.ws);
        ASSERT_TRUE (r && r->ok) << (r ? r->err : "timed out");
        EXPECT_EQ (r->opcode, rows[i].expectOpcode);
        EXPECT_EQ (r->payload, pattern (rows[i].size, static_cast<uint8_t> (i)));
    }
}

TEST (WsConnRead, TwoMebibytesAreTheLimit)
{
    {
        wsPair p;
        // A payload of exactly kMaxFramePayload must still be accepted; the limit is inclusive.
        const auto big = pattern (relay::kMaxFramePayload);
        auto writer = std::async (std::launch::async, [&] { p.send (clientFrame (op::binary, big)); });
        auto r = readWithin (*p.ws, 10s);
        ASSERT_TRUE (r && r->ok);
        EXPECT_EQ (r->payload, big);
    }
    // The two huge lengths catch arithmetic that goes wrong near the top of the range: 2^63 turns
    // negative in a signed 64-bit integer, and adding even 1 to the largest value wraps to 0.
    const std::pair<const char*, uint64_t> tooLarge[] = {
        { "one byte more", relay::kMaxFramePayload + 1 },
        { "top bit of a 64-bit length", uint64_t { 1 } << 63 },
        { "largest 64-bit length", ~uint64_t { 0 } },
    };
    for (const auto& [name, length] : tooLarge)
    {
        SCOPED_TRACE (name);
        wsPair p;
        // Only the header is sent: the reader must give up without waiting for the payload.
        p.send (clientFrame (op::binary, {}, true, true, length));
        // The peer stays open and silent, so a reader that wanted the payload would block instead
        // of meeting the end of the stream. That is why a time-out here proves that the length was
        // not checked first.
        auto r = readWithin (*p.ws);
        ASSERT_TRUE (r.has_value()) << "the reader waited for the payload";
        EXPECT_FALSE (r->ok);
        EXPECT_EQ (r->err, "frame too large");
    }
}

TEST (WsConnRead, BytesReadAheadComeFirst)
{
    const auto frame = clientFrame (op::text, relay_test::bytesOf ("read ahead"));
    // The split after five bytes falls inside the frame, so the reader has to join the buffered
    // bytes and the socket's bytes into one frame. Dropping the buffer or reading the socket first
    // would garble it.
    wsPair p (std::vector<uint8_t> (frame.begin(), frame.begin() + 5));
    p.send (std::span (frame).subspan (5));
    auto r = readWithin (*p.ws);
    ASSERT_TRUE (r && r->ok);
    EXPECT_EQ (std::string (r->payload.begin(), r->payload.end()), "read ahead");
}

TEST (WsConnRead, ShortFramesAndClosedPeersAreErrors)
{
    // A payload of 300 bytes needs the 16-bit length form, which makes a header of at least four
    // bytes. The cuts thus fall inside the first two bytes, inside the length field, soon after
    // it, and one byte before the end.
    const auto frame = clientFrame (op::binary, pattern (300));
    for (std::size_t cut : { std::size_t { 1 }, std::size_t { 3 }, std::size_t { 6 }, frame.size() - 1 })
    {
        SCOPED_TRACE (cut);
        wsPair p;
        p.send (std::span (frame).first (cut));
        ::shutdown (p.peer, SHUT_WR);
        // Only the sending direction was shut down, so the reader gets the bytes before the cut
        // and then the end of the stream. It must report an error with a text, not a shortened
        // frame.
        auto r = readWithin (*p.ws);
        ASSERT_TRUE (r.has_value());
        EXPECT_FALSE (r->ok);
        EXPECT_FALSE (r->err.empty());
    }
}

TEST (WsConnRead, CloseWakesABlockedReader)
{
    wsPair p;
    auto fut = std::async (std::launch::async, [&] {
        frameResult r;
        r.ok = p.ws->readFrame (r.opcode, r.payload, r.err);
        return r;
    });
    // The pause gives the other task time to block inside readFrame. If it starts later than that,
    // it meets a connection that is already closed and must fail just the same, so the result does
    // not hang on timing.
    std::this_thread::sleep_for (100ms);
    p.ws->close();
    ASSERT_EQ (fut.wait_for (2s), std::future_status::ready);
    EXPECT_FALSE (fut.get().ok);
}

// Written frames carry no mask, and the length takes the shortest form that fits. 126 is the first
// size to need two length bytes (0x007E), and 65536 the first to need eight (0x00010000 in the low
// bytes).
TEST (WsConnWrite, HeaderSizes)
{
    struct row
    {
        std::size_t size;
        std::vector<uint8_t> header;
    };
    const row rows[] = {
        { 0, { 0x82, 0 } },
        { 125, { 0x82, 125 } },
        { 126, { 0x82, 126, 0x00, 0x7E } },
        { 65535, { 0x82, 126, 0xFF, 0xFF } },
        { 65536, { 0x82, 127, 0, 0, 0, 0, 0, 1, 0, 0 } },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.size);
        wsPair p;
        const auto payload = pattern (r.size);
        // The larger frames may not fit in the socket buffers, so the peer has to read while
        // writeFrame is still running.
        auto reader = std::async (std::launch::async, [&] { return p.receive (r.header.size() + r.size); });
        ASSERT_TRUE (p.ws->writeFrame (op::binary, payload));
        const auto got = reader.get();
        // receive may return less after a time-out, so this must stop the test before the
        // iterators below step past the end.
        ASSERT_EQ (got.size(), r.header.size() + r.size);
        EXPECT_EQ (std::vector<uint8_t> (got.begin(), got.begin() + static_cast<std::ptrdiff_t> (r.header.size())), r.header);
        EXPECT_TRUE (std::equal (payload.begin(), payload.end(), got.begin() + static_cast<std::ptrdiff_t> (r.header.size())));
    }
}

TEST (WsConnWrite, BatchTextJsonAndClose)
{
    wsPair p;
    const std::vector<wsMessage> batch = { wsMessage::text ("a"), wsMessage::make (op::binary, pattern (3)),
                                           wsMessage::make (op::pong, relay_test::bytesOf ("ping")) };
    ASSERT_TRUE (p.ws->writeFramesBatch (batch));
    // The sizes are a two-byte header plus payload for each message: 2 + 1, 2 + 3 and 2 + 4. The
    // first bytes are FIN (0x80) with opcode 1, 2 or 10.
    EXPECT_EQ (p.receive (3 + 5 + 6), (std::vector<uint8_t> { 0x81, 1, 'a', 0x82, 3, 1, 32, 63, 0x8A, 4, 'p', 'i', 'n', 'g' }));

    ASSERT_TRUE (p.ws->writeTextJSON (nlohmann::json { { "type", "error" }, { "code", "a<b" } }));
    // The keys come out in alphabetical order because nlohmann::json sorts them, and the less-than
    // sign becomes a six-character escape. The text is 34 bytes long, so the header is still two
    // bytes.
    const std::string json = R"({"code":"a\u003cb","type":"error"})";
    auto got = p.receive (2 + json.size());
    ASSERT_EQ (got.size(), 2 + json.size());
    EXPECT_EQ (got[0], 0x81);
    EXPECT_EQ (std::string (got.begin() + 2, got.end()), json);

    // The close payload is the code in big-endian order and then the reason: 4006 is 0x0FA6, and
    // the length byte is 2 + 19 = 21.
    p.ws->closeWithCode (4006, "Room already in use");
    const std::string reason = "Room already in use";
    got = p.receive (4 + reason.size());
    ASSERT_EQ (got.size(), 4 + reason.size());
    EXPECT_EQ (got[0], 0x88);
    EXPECT_EQ (got[1], 2 + reason.size());
    EXPECT_EQ (got[2], 0x0F);
    EXPECT_EQ (got[3], 0xA6);
    EXPECT_EQ (std::string (got.begin() + 4, got.end()), reason);
    // This works only after the whole close frame has been received, since peerSeesEnd would take
    // a leftover byte for live data.
    EXPECT_TRUE (p.peerSeesEnd());
    EXPECT_TRUE (p.ws->isClosed());

    std::string err;
    EXPECT_FALSE (p.ws->writeFrame (op::text, relay_test::bytesOf ("x"), &err));
    EXPECT_EQ (err, "connection closed");
    EXPECT_FALSE (p.ws->writeFramesBatch (batch, &err));
    EXPECT_EQ (err, "connection closed");
    EXPECT_TRUE (p.ws->writeFramesBatch ({})); // an empty batch succeeds even now
    p.ws->close(); // a second close does nothing
    p.ws->closeWithCode (4000, "");
}

// Frames from several writers never interleave on the wire.
TEST (WsConnWrite, ConcurrentWritersKeepFramesWhole)
{
    wsPair p;
    constexpr int kWriters = 4, kFrames = 300;
    // Each writer fills its payloads with its own number, so a single foreign byte in a frame
    // shows that two writes were mixed.
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back ([&, w] {
            for (int i = 0; i < kFrames; ++i)
            {
                // Sizes run from 0 to 29,042 bytes (299 * 97 + 3 * 13), which covers both the
                // one-byte and the 16-bit length forms.
                const std::size_t size = static_cast<std::size_t> ((i * 97 + w * 13) % 70000);
                const std::vector<uint8_t> payload (size, static_cast<uint8_t> (w));
                // Single frames and batches alternate because both ways of writing have to keep
                // each other out, not only calls of their own kind.
                if (i % 3 == 0) ASSERT_TRUE (p.ws->writeFrame (op::binary, payload));
                else ASSERT_TRUE (p.ws->writeFramesBatch (std::vector { wsMessage::make (op::binary, payload) }));
            }
        });
    // The peer parses the stream as the relay's own reader would.
    wsConn reader (std::make_shared<relay::netConn> (::dup (p.peer)), {});
    std::vector<int> seen (kWriters, 0);
    // Reading runs beside the writers, who block once the socket buffers are full. Joining them
    // before this loop would therefore hang.
    for (int n = 0; n < kWriters * kFrames; ++n)
    {
        uint8_t opcode = 0;
        std::vector<uint8_t> payload;
        std::string err;
        ASSERT_TRUE (reader.readFrame (opcode, payload, err)) << err;
        ASSERT_EQ (opcode, op::binary);
        // Only the first frame of writer 0 is empty, and it has no byte that names its writer.
        if (payload.empty()) continue;
        const uint8_t w = payload[0];
        ASSERT_LT (w, kWriters);
        ASSERT_TRUE (std::all_of (payload.begin(), payload.end(), [w] (uint8_t b) { return b == w; }));
        ++seen[w];
    }
    for (auto& t : writers) t.join();
}

// A write that must not wait takes what the socket holds and keeps the rest, which the next
// blocking write sends first: mixed frames arrive whole and in order.
TEST (WsConnWrite, NonWaitingWriteLeavesTheRestForTheNextWrite)
{
    wsPair p;
    int small = 8192;
    ::setsockopt (p.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::vector<wsMessage> batch;
    for (int i = 0; i < 24; ++i)
    {
        // Messages 2, 7, 12, 17 and 22 are short texts between binary frames of 30,000 bytes.
        // Wherever the first write stops, a lost or repeated piece shifts the frames that follow.
        if (i % 5 == 2) batch.push_back (wsMessage::text ("t" + std::to_string (i)));
        else batch.push_back (wsMessage::make (op::binary, std::vector<uint8_t> (30000, static_cast<uint8_t> (i))));
    }
    ASSERT_EQ (p.ws->writeFramesNow (batch), wsConn::nowResult::partial); // far more than the buffers hold
    const std::vector<wsMessage> more = { wsMessage::make (op::binary, std::vector<uint8_t> (5, 0xEE)) };
    // Another non-waiting write may not overtake what is left.
    EXPECT_EQ (p.ws->writeFramesNow (more), wsConn::nowResult::busy);

    // The duplicate gives this second connection a descriptor of its own, since wsPair closes peer
    // itself. It can parse what ws wrote because readFrame accepts unmasked frames.
    wsConn reader (std::make_shared<relay::netConn> (::dup (p.peer)), {});
    // The blocking write must first send what was left over, which needs a reader at work, so it
    // runs on another task.
    auto writer = std::async (std::launch::async, [&] {
        return p.ws->writeFramesBatch (more) && p.ws->writeFrame (op::text, relay_test::bytesOf ("end"));
    });
    // The 24 frames of the batch are followed by one copy of more and then "end". The copy refused
    // as busy must not turn up, or the last two checks would be off by one.
    for (std::size_t i = 0; i < batch.size() + 2; ++i)
    {
        SCOPED_TRACE (i);
        uint8_t opcode = 0;
        std::vector<uint8_t> payload;
        std::string err;
        ASSERT_TRUE (reader.readFrame (opcode, payload, err)) << err;
        const wsMessage& want = i < batch.size() ? batch[i] : more[0];
        if (i == batch.size() + 1)
        {
            EXPECT_EQ (opcode, op::text);
            EXPECT_EQ (std::string (payload.begin(), payload.end()), "end");
            continue;
        }
        EXPECT_EQ (opcode, want.opcode);
        EXPECT_TRUE (std::ranges::equal (payload, want.bytes()));
    }
    EXPECT_TRUE (writer.get());
    // Nothing is left over: the next non-waiting write goes straight out.
    ASSERT_EQ (p.ws->writeFramesNow (more), wsConn::nowResult::written);
    EXPECT_EQ (p.receive (7), (std::vector<uint8_t> { 0x82, 5, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE }));

    p.ws->close();
    // A closed connection answers failed, not busy, so a caller can tell a write worth repeating
    // from one that is not.
    EXPECT_EQ (p.ws->writeFramesNow (more), wsConn::nowResult::failed);
}

// A receiver that stops reading costs a bounded wait, then every write fails.
TEST (WsConnWrite, StalledPeerTimesOut)
{
    wsPair p;
    const auto big = pattern (relay::kMaxFramePayload);
    std::string err;
    const auto start = std::chrono::steady_clock::now();
    bool failed = false;
    // The first writes may vanish into the socket buffers without waiting, so up to eight of the
    // largest frames are tried until one stalls.
    for (int i = 0; i < 8 && ! failed; ++i) failed = ! p.ws->writeFrame (op::binary, big, &err);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE (failed);
    EXPECT_EQ (err, "i/o timeout");
    // The 100 ms are slack for the clocks; the point is that the write really waited and did not
    // fail at once.
    EXPECT_GE (took, relay::kFrameWriteTimeout - 100ms);
    // Half a frame may be on the wire: nothing more may follow it.
    EXPECT_FALSE (p.ws->writeFrame (op::text, relay_test::bytesOf ("x"), &err));
}

// Random and mutated frame streams: the reader returns frames or an error, never more.
TEST (WsConnRead, RandomAndMutatedStreams)
{
    // The fixed seed lets a failing round be repeated with the same build.
    std::mt19937 rng (20261231);
    for (int round = 0; round < 400; ++round)
    {
        std::vector<std::vector<uint8_t>> payloads;
        std::vector<uint8_t> stream;
        const int frames = 1 + static_cast<int> (rng() % 6);
        for (int f = 0; f < frames; ++f)
        {
            std::vector<uint8_t> payload (rng() % 400);
            for (auto& b : payload) b = static_cast<uint8_t> (rng());
            // All sixteen opcodes occur, with either FIN value and with payloads longer than 125
            // bytes even on control frames. The unmutated rounds expect each of them back, so
            // readFrame must leave such rules to its caller.
            const auto bytes = clientFrame (static_cast<uint8_t> (rng() % 16), payload, rng() % 2 == 0, rng() % 2 == 0);
            stream.insert (stream.end(), bytes.begin(), bytes.end());
            payloads.push_back (std::move (payload));
        }
        const bool mutate = round % 2 == 1;
        if (mutate)
        {
            for (int m = 0; m < 4; ++m) stream[rng() % stream.size()] = static_cast<uint8_t> (rng());
            if (rng() % 2) stream.resize (rng() % stream.size());
        }
        wsPair p;
        // Six frames of at most 399 bytes stay under 2,500 bytes with their headers, so this send
        // needs no second task.
        p.send (stream);
        ::shutdown (p.peer, SHUT_WR);
        for (int n = 0;; ++n)
        {
            auto r = readWithin (*p.ws);
            ASSERT_TRUE (r.has_value()) << "reader hung in round " << round;
            if (! r->ok)
            {
                if (! mutate)
                {
                    // The end of the stream also comes back as an error, so a clean round must
                    // fail exactly after its last frame. With three frames, n is 0, 1, 2 for the
                    // payloads and 3 here.
                    EXPECT_EQ (n, frames);
                }
                break;
            }
            ASSERT_LE (r->payload.size(), relay::kMaxFramePayload);
            if (! mutate)
            {
                EXPECT_EQ (r->payload, payloads[static_cast<std::size_t> (n)]);
            }
        }
    }
}

} // namespace
