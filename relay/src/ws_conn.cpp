/*
 * Turns an HTTP connection into a WebSocket and moves whole frames over it. upgradeWebSocket
 * answers the handshake and hands the connection, with any bytes already read, to a wsConn.
 * Blocking writes meet in writeLocked; writeFramesNow takes the same writeMu without waiting and
 * parks what the socket would not accept in unfinished. The next blocking write sends those bytes
 * first, so a half-sent frame is completed before another begins. A write error is kept in
 * stickyErr and ends writing for good. The closed flag has its own mutex, so close need not wait
 * for a write in progress.
 */
#include "ws_conn.h"

#include "relay_json.h"
#include "relay_text.h"

#include <array>
#include <boost/container/small_vector.hpp>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <sys/socket.h>

namespace relay {

wsMessage wsMessage::make (uint8_t opcode, std::span<const uint8_t> bytes)
{
    // Copies the bytes into shared storage, so the caller may reuse its buffer at once; copying
    // the message later just adds a reference.
    return { opcode, std::make_shared<const std::vector<uint8_t>> (bytes.begin(), bytes.end()) };
}

wsMessage wsMessage::text (std::string_view text)
{
    const auto* p = reinterpret_cast<const uint8_t*> (text.data());
    return make (wsOpcode::text, { p, text.size() });
}

std::span<const uint8_t> wsMessage::bytes() const
{
    // A default-made message has no payload pointer and counts as an empty frame.
    if (! payload) return {};
    return { payload->data(), payload->size() };
}

std::string websocketAcceptValue (std::string_view key)
{
    static constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    std::string input (key);
    input += kGuid;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    if (EVP_Digest (input.data(), input.size(), digest, &digestLen, EVP_sha1(), nullptr) != 1) return {};
    // Base64 makes 4 characters of every 3 bytes begun, plus a terminating zero that the returned
    // n leaves out. The 20 bytes of a SHA-1 digest give 7 groups, so n is 28.
    unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int n = EVP_EncodeBlock (b64, digest, static_cast<int> (digestLen));
    return std::string (reinterpret_cast<const char*> (b64), static_cast<std::size_t> (n));
}

std::size_t encodeFrameHeader (uint8_t opcode, uint64_t payloadLength, uint8_t out[10])
{
    out[0] = static_cast<uint8_t> (0x80 | (opcode & 0x0F));
    if (payloadLength <= 125)
    {
        out[1] = static_cast<uint8_t> (payloadLength);
        return 2;
    }
    // 126 and 127 in the length byte announce a longer length field, high byte first. A payload of
    // 300 goes out as 126, 1, 44 (256 + 44); 65536 no longer fits two bytes and takes the ten-byte
    // form.
    if (payloadLength <= 65535)
    {
        out[1] = 126;
        out[2] = static_cast<uint8_t> (payloadLength >> 8);
        out[3] = static_cast<uint8_t> (payloadLength);
        return 4;
    }
    out[1] = 127;
    for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<uint8_t> (payloadLength >> (56 - 8 * i));
    return 10;
}

// The member conn is declared before reader and so is already set when reader binds to *conn. Keep
// that order in the class.
wsConn::wsConn (std::shared_ptr<netConn> c, std::vector<uint8_t> buffered)
    : conn (std::move (c)), reader (*conn, std::move (buffered)) {}

ipAddress wsConn::remoteIP() const
{
    sockaddr_storage addr {};
    socklen_t len = sizeof addr;
    if (::getpeername (conn->fd(), reinterpret_cast<sockaddr*> (&addr), &len) != 0) return {};
    return ipAddress::fromSockaddr (addr, len);
}

bool wsConn::readFrame (uint8_t& opcode, std::vector<uint8_t>& payload, std::string& err)
{
    uint8_t head[2];
    if (! reader.readFull (head, 2, err)) return false;
    opcode = head[0] & 0x0F;
    uint64_t length = head[1] & 0x7F;
    if (length == 126)
    {
        uint8_t ext[2];
        if (! reader.readFull (ext, 2, err)) return false;
        length = (uint64_t { ext[0] } << 8) | ext[1];
    }
    else if (length == 127)
    {
        uint8_t ext[8];
        if (! reader.readFull (ext, 8, err)) return false;
        length = 0;
        for (uint8_t b : ext) length = (length << 8) | b;
    }
    // Checked before the resize, so a length claimed by the peer cannot force a huge allocation.
    // The payload stays unread, so the stream is no longer at a frame boundary and no further
    // frame can be read from it.
    if (length > kMaxFramePayload)
    {
        err = "frame too large";
        return false;
    }
    uint8_t mask[4] = { 0, 0, 0, 0 };
    const bool masked = (head[1] & 0x80) != 0;
    if (masked && ! reader.readFull (mask, 4, err)) return false;
    payload.resize (static_cast<std::size_t> (length));
    if (length > 0 && ! reader.readFull (payload.data(), payload.size(), err)) return false;
    // The four key bytes repeat over the payload: byte 5 is combined with mask[1].
    if (masked)
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= mask[i & 3];
    return true;
}

bool wsConn::isClosed() const
{
    std::lock_guard lock (closeMu);
    return closed;
}

namespace {

// Room for a listener batch of 8 frames without touching the heap.
using frameHeads = boost::container::small_vector<std::array<uint8_t, 10>, 8>;
using writePieces = boost::container::small_vector<iovec, 20>;

// Frame heads and payloads as one list of pieces for a gathered write; heads live in heads.
void gatherFrames (std::span<const wsMessage> frames, frameHeads& heads, writePieces& pieces)
{
    // Sized in full before any pointer is taken, since growing heads later could move the entries
    // that earlier pieces point to. The pieces also point into the payloads, so frames and heads
    // must both outlive the write.
    heads.resize (frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i)
    {
        const auto payload = frames[i].bytes();
        const std::size_t n = encodeFrameHeader (frames[i].opcode, payload.size(), heads[i].data());
        pieces.push_back ({ heads[i].data(), n });
        if (! payload.empty()) pieces.push_back ({ const_cast<uint8_t*> (payload.data()), payload.size() });
    }
}

} // namespace

bool wsConn::writeLocked (std::span<const wsMessage> frames, std::span<const uint8_t> single, uint8_t singleOpcode,
                          relayClock::time_point deadline, std::string* err)
{
    if (isClosed())
    {
        if (err) *err = "connection closed";
        return false;
    }
    if (! stickyErr.empty())
    {
        if (err) *err = stickyErr;
        return false;
    }
    frameHeads heads;
    writePieces pieces;
    pieces.reserve (1 + 2 * frames.size() + 2);
    if (! unfinished.empty()) pieces.push_back ({ unfinished.data(), unfinished.size() });
    gatherFrames (frames, heads, pieces);
    std::array<uint8_t, 10> singleHead {};
    // Opcodes have four bits, so 0xFF cannot be a real one. An empty span could not serve as the
    // mark, because a frame may have an empty payload.
    if (singleOpcode != 0xFF)
    {
        pieces.push_back ({ singleHead.data(), encodeFrameHeader (singleOpcode, single.size(), singleHead.data()) });
        if (! single.empty()) pieces.push_back ({ const_cast<uint8_t*> (single.data()), single.size() });
    }
    ioStatus st {};
    std::string e;
    const bool ok = conn->writeAllV ({ pieces.data(), pieces.size() }, deadline, st, e);
    // Cleared after a failure too: stickyErr then refuses later writes, so the lost tail is not
    // needed again.
    unfinished.clear();
    // A big unfinished tail should not pin its buffer for the life of the connection.
    if (unfinished.capacity() > 256 * 1024) unfinished.shrink_to_fit();
    if (! ok)
    {
        stickyErr = e;
        if (err) *err = e;
    }
    return ok;
}

bool wsConn::writeFrame (uint8_t opcode, std::span<const uint8_t> payload, std::string* err)
{
    std::lock_guard lock (writeMu);
    // The clock is read once writeMu is held, so time spent waiting behind another write does not
    // use up this frame's timeout.
    return writeLocked ({}, payload, opcode, relayClock::now() + kFrameWriteTimeout, err);
}

bool wsConn::writeFramesBatch (std::span<const wsMessage> frames, std::string* err)
{
    std::lock_guard lock (writeMu);
    // With nothing to send this reports success even on a closed or failed connection, as those
    // checks are in writeLocked.
    if (frames.empty() && unfinished.empty()) return true;
    return writeLocked (frames, {}, 0xFF, relayClock::now() + kBatchWriteTimeout, err);
}

wsConn::nowResult wsConn::writeFramesNow (std::span<const wsMessage> frames)
{
    std::unique_lock lock (writeMu, std::try_to_lock);
    if (! lock.owns_lock()) return nowResult::busy;
    if (isClosed() || ! stickyErr.empty()) return nowResult::failed;
    // Only a helper that holds its writer's claim gets here, and a claim is handed on while
    // bytes are unfinished, so there are none; kept general all the same.
    if (! unfinished.empty()) return nowResult::busy;
    frameHeads heads;
    writePieces pieces;
    pieces.reserve (2 * frames.size());
    gatherFrames (frames, heads, pieces);
    // A view over the pieces still to be sent; each pass drops what the socket accepted, until
    // nothing is left or the socket is full.
    std::span<iovec> left (pieces.data(), pieces.size());
    for (;;)
    {
        while (! left.empty() && left.front().iov_len == 0) left = left.subspan (1);
        if (left.empty()) return nowResult::written;
        ioStatus st {};
        std::string e;
        const long r = conn->writeNow (left, st, e);
        if (r < 0)
        {
            stickyErr = e;
            return nowResult::failed;
        }
        if (r == 0) break;
        consumeIovecs (left, static_cast<std::size_t> (r));
    }
    // The heads die with this call and the caller may drop its frames, so the rest must be copied.
    // With two frames of 100 bytes (204 with heads) and 150 accepted, the last 54 bytes are kept.
    // The caller must not send these frames again.
    for (const auto& p : left)
    {
        const auto* b = static_cast<const uint8_t*> (p.iov_base);
        unfinished.insert (unfinished.end(), b, b + p.iov_len);
    }
    return nowResult::partial;
}

bool wsConn::writeTextJSON (const nlohmann::json& value, std::string* err)
{
    std::string text;
    try
    {
        text = encodeJSON (value);
    }
    catch (const std::exception& e)
    {
        if (err) *err = e.what();
        return false;
    }
    return writeFrame (wsOpcode::text, { reinterpret_cast<const uint8_t*> (text.data()), text.size() }, err);
}

void wsConn::closeWithCode (uint16_t code, std::string_view reason)
{
    std::vector<uint8_t> payload;
    payload.reserve (2 + reason.size());
    // The status code goes high byte first: 1000 becomes 3, 232.
    payload.push_back (static_cast<uint8_t> (code >> 8));
    payload.push_back (static_cast<uint8_t> (code));
    payload.insert (payload.end(), reason.begin(), reason.end());
    (void) writeFrame (wsOpcode::close, payload);
    close();
}

void wsConn::close()
{
    {
        std::lock_guard lock (closeMu);
        if (closed) return;
        closed = true;
    }
    // Reached by the first caller alone, and after closeMu is released, so isClosed does not wait
    // for the shutdown.
    conn->shutdownBoth();
}

std::shared_ptr<wsConn> upgradeWebSocket (httpResponseWriter& w, const httpRequest& r, std::string& err)
{
    if (! headerContainsToken (r, "Connection", "upgrade") || ! equalFold (trimSpace (r.header ("Upgrade")), "websocket"))
    {
        writePlainError (w, 426, "Expected WebSocket upgrade");
        err = "not a websocket upgrade";
        return nullptr;
    }
    const std::string key = trimSpace (r.header ("Sec-WebSocket-Key"));
    if (key.empty())
    {
        writePlainError (w, 400, "Missing Sec-WebSocket-Key");
        err = "missing websocket key";
        return nullptr;
    }
    if (! w.canHijack())
    {
        writePlainError (w, 500, "Hijacking unsupported");
        err = "hijack unsupported";
        return nullptr;
    }
    // The refusals that answer with an HTTP status come before this point, because the connection
    // now leaves the HTTP writer.
    auto taken = w.hijack (err);
    if (! taken) return nullptr;
    // Deadlines are per call here, so there are none left to clear.
    taken->conn->setNoDelay();
    const std::string answer = "HTTP/1.1 101 Switching Protocols\r\n"
                               "Upgrade: websocket\r\n"
                               "Connection: Upgrade\r\n"
                               "Sec-WebSocket-Accept: "
                               + websocketAcceptValue (key) + "\r\n\r\n";
    ioStatus st {};
    if (! taken->conn->writeAll ({ reinterpret_cast<const uint8_t*> (answer.data()), answer.size() }, kNoDeadline, st, err))
    {
        taken->conn->shutdownBoth();
        return nullptr;
    }
    // A client may send frames right behind its request; passing on buffered keeps those from
    // being lost.
    return std::make_shared<wsConn> (std::move (taken->conn), std::move (taken->buffered));
}

} // namespace relay
