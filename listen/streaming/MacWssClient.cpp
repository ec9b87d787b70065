/*
 * Runs a WebSocket-over-TLS connection on a private I/O thread and gives the caller a blocking
 * connect, bounded binary sends and a polled receive queue. Connecting parses the URL, resolves
 * the host, then chains TCP connect, TLS handshake and WebSocket handshake as callbacks, the last
 * of which starts a read loop that re-arms itself. Outgoing bytes are copied and posted to the I/O
 * thread, which writes them one message at a time. State flags, error text and received frames are
 * shared under one mutex, while the write queue belongs to the I/O thread. An Impl serves a single
 * connection: closing detaches it, marks it closed and joins its thread, and the next connect
 * builds another.
 */
#include "MacWssClient.h"

#include "HostResolver.h"
#include "RelayUrl.h"
#include "TlsClientSetup.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

#include <chrono>
#include <sys/socket.h>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace beast = boost::beast;
namespace asio = boost::asio;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// WebSocket text messages have to be valid UTF-8, so sendText checks here first. The lead byte
// gives the length and the top bits, and each continuation byte adds six: E2 82 AC starts at 0x2,
// becomes 0x82, then 0x20AC. An empty string is valid.
bool isValidUtf8 (const std::string& s)
{
    size_t i = 0;
    const auto* b = reinterpret_cast<const unsigned char*> (s.data());
    while (i < s.size())
    {
        const unsigned char c = b[i];
        int extra = 0;
        uint32_t cp = 0;
        if (c < 0x80)
        {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0)
        {
            extra = 1;
            cp = c & 0x1F;
        }
        else if ((c & 0xF0) == 0xE0)
        {
            extra = 2;
            cp = c & 0x0F;
        }
        else if ((c & 0xF8) == 0xF0)
        {
            extra = 3;
            cp = c & 0x07;
        }
        else return false;
        // i + extra is the index of the last continuation byte, so a sequence cut off by the end
        // of the string is refused before the loop below reads past it.
        if (i + (size_t) extra >= s.size())
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            if ((b[i + (size_t) k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (b[i + (size_t) k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000)
            || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += (size_t) extra + 1;
    }
    return true;
}

// host has its IPv6 brackets removed, for the lookup and the TLS peer name; hostHeader keeps the
// authority as typed, port included, for the Host header and error texts.
struct WssTarget
{
    std::string host, port, hostHeader, target;
};

bool parseWssUrl (const std::string& url, WssTarget& out)
{
    if (! relay_url::startsWithIgnoreCase (url, "wss://"))
        return false;
    const std::string rest = url.substr (6);
    const size_t split = rest.find_first_of ("/?");
    const std::string authority = rest.substr (0, split);
    out.target = split == std::string::npos ? "/" : rest.substr (split);
    if (out.target[0] == '?')
        out.target = "/" + out.target;
    // Spaces and control characters would otherwise end up in the request line and Host header,
    // where a line break could begin a new header.
    for (char c : url)
        if ((unsigned char) c <= 0x20 || c == 0x7F)
            return false;
    out.hostHeader = authority;
    std::string portText = "443";
    if (! authority.empty() && authority[0] == '[')
    {
        const size_t close = authority.find (']');
        // A closing bracket at index 1 means "[]", an empty address.
        if (close == std::string::npos || close < 2)
            return false;
        out.host = authority.substr (1, close - 1);
        if (close + 1 < authority.size())
        {
            if (authority[close + 1] != ':')
                return false;
            portText = authority.substr (close + 2);
        }
    }
    else
    {
        // Without a colon, rfind gives npos and substr keeps the whole authority as the host,
        // leaving the port at 443.
        const size_t colon = authority.rfind (':');
        out.host = authority.substr (0, colon);
        if (colon != std::string::npos)
            portText = authority.substr (colon + 1);
    }
    // The relay URL parser checks the port: the text is put behind a dummy host, and its numeric
    // result is written back as plain decimal, which connect later passes to std::stoi.
    const ParsedWsUrl check = relay_url::parseRelayUrl ("ws://x:" + portText);
    if (out.host.empty() || ! check.ok)
        return false;
    out.port = std::to_string (check.port);
    return true;
}

} // namespace

// Members are destroyed in reverse order, so the stream, timer and work guard go before the
// io_context they use. The thread must be joined by then, because destroying a joinable
// std::thread terminates the program.
struct MacWssClient::Impl
{
    using Stream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

    // Guards opened, closed, failed, rx and errorText.
    std::mutex mu;
    // stateCv wakes connect while it waits for the handshakes; trafficCv wakes sendBinary while it
    // waits for room.
    std::condition_variable stateCv, trafficCv;
    // opened stays true once set, even after the connection ends, so a live connection is opened
    // and neither closed nor failed. fail sets closed along with failed.
    bool opened = false, closed = false, failed = false;
    // Messages accepted from senders whose write has not finished. Atomic because the I/O thread
    // lowers it without taking mu.
    std::atomic<int> inFlight { 0 };
    std::deque<RxFrame> rx;
    std::string errorText;

    asio::io_context ioc;
    // Keeps run() from returning while no operation is pending.
    asio::executor_work_guard<asio::io_context::executor_type> work { ioc.get_executor() };
    asio::ssl::context ssl { asio::ssl::context::tls_client };
    std::optional<Stream> ws;
    asio::steady_timer stopTimer { ioc };
    beast::flat_buffer buffer;
    std::deque<std::pair<bool, std::vector<uint8_t>>> writes; // I/O thread only
    bool writing = false;
    std::thread thread;

    void wakeAll()
    {
        stateCv.notify_all();
        trafficCv.notify_all();
    }

    // The first ending wins: once closed is set, later errors, such as the read aborted by a
    // shutdown, change neither the flags nor the text. Waiters are woken either way.
    void fail (const std::string& text)
    {
        {
            std::lock_guard<std::mutex> lock (mu);
            if (! closed)
            {
                failed = true;
                closed = true;
                if (errorText.empty())
                    errorText = text;
            }
        }
        wakeAll();
    }

    // The addresses were looked up before: the library's own lookup runs in a thread that
    // destroying the I/O context waits for, however long the name server takes.
    void start (const WssTarget& t, const std::vector<tcp::endpoint>& endpoints, std::chrono::seconds requestTimeout)
    {
        // connect calls this before the thread exists; the handler runs once run() begins, so the
        // stream is used from the I/O thread from its first operation on. The arguments are
        // captured by value because the callbacks outlive this call.
        asio::post (ioc, [this, t, endpoints, requestTimeout] {
            auto& lowest = beast::get_lowest_layer (*ws);
            // Set once, this deadline covers the TCP connect and the TLS handshake together.
            lowest.expires_after (requestTimeout);
            lowest.async_connect (endpoints, [this, t, requestTimeout] (beast::error_code ec2, const tcp::endpoint&) {
                if (ec2)
                    return fail ("Unable to reach " + t.hostHeader + ": " + ec2.message());
                // The peer name has to be set before the handshake, since SNI travels in the first
                // TLS message.
                SSL* handle = ws->next_layer().native_handle();
                if (! tls_client::configurePeer (handle, t.host))
                    return fail ("TLS SNI configuration failed");
                ws->next_layer().async_handshake (asio::ssl::stream_base::client, [this, t, requestTimeout] (beast::error_code ec3) {
                    if (ec3)
                    {
                        std::string why = tls_client::verifyFailureText (ws->next_layer().native_handle());
                        return fail ("TLS handshake failed: " + (why.empty() ? ec3.message() : why));
                    }
                    // The WebSocket layer has its own timeouts from here on. Left running, the TCP
                    // deadline would still expire on an established connection.
                    beast::get_lowest_layer (*ws).expires_never();
                    websocket::stream_base::timeout opt;
                    opt.handshake_timeout = requestTimeout;
                    // A relay may stay silent for any length of time without the read timing out.
                    opt.idle_timeout = websocket::stream_base::none();
                    opt.keep_alive_pings = false;
                    ws->set_option (opt);
                    ws->set_option (websocket::stream_base::decorator ([] (websocket::request_type& req) {
                        req.set (beast::http::field::user_agent, "TovelListen/0.1");
                    }));
                    // A larger message ends the read with an error, which closes the connection
                    // through fail.
                    ws->read_message_max (maxMessageBytes);
                    ws->async_handshake (t.hostHeader, t.target, [this] (beast::error_code ec4) {
                        if (ec4)
                            return fail ("WebSocket handshake failed: " + ec4.message());
                        {
                            std::lock_guard<std::mutex> lock (mu);
                            // close may have been called during the handshake; then opened stays
                            // false and no read is started.
                            if (closed)
                                return;
                            opened = true;
                        }
                        wakeAll();
                        scheduleNextReceive();
                    });
                });
            });
        });
    }

    // Beast allows one read at a time, so each completion queues its message and then arms the
    // next read. The loop ends on an error, a close frame or the closed flag. Pings are answered
    // inside these reads, so they depend on a read being pending.
    void scheduleNextReceive()
    {
        ws->async_read (buffer, [this] (beast::error_code ec, size_t) {
            if (ec == websocket::error::closed)
            {
                const auto& reason = ws->reason();
                RxFrame f;
                // The relay's close is handed on as an ordinary frame: the code as two big-endian
                // bytes, then the reason. Code 1000 (0x03E8) becomes 03 E8.
                f.opcode = 8;
                f.payload = { (uint8_t) (reason.code >> 8), (uint8_t) (reason.code & 0xFF) };
                const size_t n = std::min<size_t> (reason.reason.size(), 120);
                f.payload.insert (f.payload.end(), reason.reason.begin(), reason.reason.begin() + (long) n);
                {
                    std::lock_guard<std::mutex> lock (mu);
                    // The frame is queued and closed is set under one lock, so pollFrame delivers
                    // the frame before it reports the end.
                    if (rx.size() < maxQueuedFrames)
                        rx.push_back (std::move (f));
                    closed = true;
                }
                wakeAll();
                return;
            }
            if (ec)
                return fail (ec.message());

            RxFrame f;
            f.opcode = ws->got_text() ? 1 : 2;
            const auto data = buffer.cdata();
            const auto* p = static_cast<const uint8_t*> (data.data());
            f.payload.assign (p, p + data.size());
            // Emptied only after the copy above. Bytes left here would become the start of the
            // next message.
            buffer.consume (buffer.size());
            bool again = false;
            {
                std::lock_guard<std::mutex> lock (mu);
                // With 512 frames waiting, the arriving message is dropped and the older ones are
                // kept; reading goes on.
                if (rx.size() < maxQueuedFrames)
                    rx.push_back (std::move (f));
                again = opened && ! closed;
            }
            if (again)
                scheduleNextReceive();
        });
    }

    // Callers raise inFlight before calling this; writeNext lowers it once the write has ended. If
    // a write is running, its completion picks up the new entry.
    void queueWrite (bool text, std::vector<uint8_t> bytes)
    {
        asio::post (ioc, [this, text, bytes = std::move (bytes)]() mutable {
            writes.emplace_back (text, std::move (bytes));
            if (! writing)
                writeNext();
        });
    }

    void writeNext()
    {
        if (writes.empty())
        {
            writing = false;
            return;
        }
        writing = true;
        // The entry stays in the deque until the write completes, because asio::buffer only points
        // at its bytes. Appending to a deque leaves references to its elements valid.
        auto& front = writes.front();
        ws->text (front.first);
        ws->async_write (asio::buffer (front.second), [this] (beast::error_code ec, size_t) {
            writes.pop_front();
            inFlight.fetch_sub (1);
            if (ec)
            {
                fail (ec.message());
                // What is still queued will never go; count it out so no sender waits on it.
                inFlight.fetch_sub ((int) writes.size());
                writes.clear();
                writing = false;
                trafficCv.notify_all();
                return;
            }
            trafficCv.notify_all();
            writeNext();
        });
    }

    // Sends a 1000 close (bounded by a short time-out), then stops the I/O thread.
    void shutdown()
    {
        // Posted so that the stream and timer are touched on the I/O thread. The timer stops the
        // loop after one second even if the close handshake hangs.
        asio::post (ioc, [this] {
            stopTimer.expires_after (std::chrono::milliseconds (1000));
            stopTimer.async_wait ([this] (beast::error_code) { ioc.stop(); });
            if (ws && ws->is_open())
            {
                websocket::stream_base::timeout opt;
                // For Beast the handshake timeout also limits the close handshake, so a relay that
                // does not answer costs about 300 ms.
                opt.handshake_timeout = std::chrono::milliseconds (300);
                opt.idle_timeout = websocket::stream_base::none();
                opt.keep_alive_pings = false;
                ws->set_option (opt);
                ws->async_close (websocket::close_code::normal, [this] (beast::error_code) {
                    beast::error_code ignored;
                    beast::get_lowest_layer (*ws).socket().close (ignored);
                    ioc.stop();
                });
            }
            else
            {
                // Still connecting or already ended: there is no WebSocket to close politely, so
                // pending socket work is cancelled.
                if (ws)
                    beast::get_lowest_layer (*ws).cancel();
                ioc.stop();
            }
        });
        work.reset();
        // After the join no handler can touch this object and its owner may release it. Must not
        // be called on the I/O thread, which cannot join itself.
        if (thread.joinable())
            thread.join();
    }
};

MacWssClient::~MacWssClient()
{
    close();
}

// Blocks until the WebSocket is open, an error occurs, the caller cancels or the limit passes.
// With timeoutMs 2000 the limit is 4000 ms and the I/O deadline 5 s, so the limit ends the wait;
// with 5500 the I/O deadline of 5 s comes first and supplies its own error text.
bool MacWssClient::connect (const std::string& url, int timeoutMs, std::string& error,
                            const std::function<bool()>& cancelled)
{
    close();
    error.clear();

    WssTarget target;
    if (! parseWssUrl (url, target))
    {
        error = "Invalid wss:// relay URL";
        return false;
    }

    // Taken before the lookup, so a slow name server uses up part of the same limit.
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::milliseconds (std::max (timeoutMs, 4000));
    std::vector<tcp::endpoint> endpoints;
    const int port = std::stoi (target.port);
    for (const auto& address : host_resolver::resolve (target.host, AF_UNSPEC, (int) limit.count(), cancelled))
    {
        beast::error_code bad;
        const auto ip = asio::ip::make_address (address, bad);
        if (! bad)
            endpoints.emplace_back (ip, (unsigned short) port);
    }
    // Checked before the empty list, so a cancelled lookup is not reported as an unknown name.
    if (cancelled && cancelled())
    {
        error = "Connection cancelled";
        return false;
    }
    if (endpoints.empty())
    {
        error = "Unable to reach " + target.hostHeader + ": the name does not resolve";
        return false;
    }

    auto fresh = std::make_shared<Impl>();
    if (! tls_client::configureContext (fresh->ssl.native_handle()))
    {
        error = "Unable to create TLS context";
        return false;
    }
    // An OpenSSL connection takes its settings from the context when it is created, so the context
    // has to be configured first.
    fresh->ws.emplace (fresh->ioc, fresh->ssl);
    const auto requestTimeout = std::chrono::seconds (std::max (timeoutMs / 1000, 5));
    fresh->start (target, endpoints, requestTimeout);
    fresh->thread = std::thread ([io = fresh.get()] { io->ioc.run(); });
    // Stored before the wait, so that close() on the failure paths below finds this Impl and joins
    // its thread.
    impl = fresh;

    {
        std::unique_lock<std::mutex> lock (fresh->mu);
        for (;;)
        {
            if (cancelled && cancelled())
            {
                // close() locks the same non-recursive mutex and would deadlock if it were still
                // held.
                lock.unlock();
                error = "Connection cancelled";
                close();
                return false;
            }
            // Nothing signals a cancellation, so the wait wakes every 100 ms to ask again.
            fresh->stateCv.wait_for (lock, std::chrono::milliseconds (100),
                                     [&] { return fresh->opened || fresh->closed || fresh->failed; });
            if (fresh->opened || fresh->closed || fresh->failed || std::chrono::steady_clock::now() - start >= limit)
                break;
        }
        // A connection that opened and ended before this thread woke counts as a failure.
        if (fresh->opened && ! fresh->closed && ! fresh->failed)
            return true;
        error = ! fresh->errorText.empty() ? fresh->errorText : "Unable to reach " + url;
    }
    close();
    return false;
}

// Stays true after the connection ends while received frames are unread, so a caller that loops on
// it still gets the last messages and the close frame.
bool MacWssClient::isConnected() const
{
    auto i = impl;
    if (i == nullptr)
        return false;
    std::lock_guard<std::mutex> lock (i->mu);
    if (! i->opened)
        return false;
    if (i->closed || i->failed)
        return ! i->rx.empty();
    return true;
}

// True means queued, not sent. Unlike sendBinary it does not wait for room, though its messages
// count towards the same limit.
bool MacWssClient::sendText (const std::string& utf8)
{
    auto i = impl;
    if (i == nullptr || ! isValidUtf8 (utf8))
        return false;
    {
        std::lock_guard<std::mutex> lock (i->mu);
        if (! i->opened || i->closed || i->failed)
            return false;
    }
    // Counted before posting, so the I/O thread's subtraction cannot come first.
    i->inFlight.fetch_add (1);
    i->queueWrite (true, std::vector<uint8_t> (utf8.begin(), utf8.end()));
    return true;
}

// Copies the data, so the caller may reuse its buffer at once. With 32 messages in flight it
// blocks for up to about three seconds, then returns false and leaves the connection open.
bool MacWssClient::sendBinary (const void* data, size_t size)
{
    auto i = impl;
    if (i == nullptr)
        return false;
    {
        std::unique_lock<std::mutex> lock (i->mu);
        if (! i->opened || i->closed || i->failed)
            return false;
        // 100 ms slices: the I/O thread wakes without the mutex, so a wake-up can be missed.
        const auto start = std::chrono::steady_clock::now();
        while (i->inFlight.load() >= maxSendsInFlight && ! i->closed && ! i->failed)
        {
            if (std::chrono::steady_clock::now() - start >= std::chrono::seconds (3))
                return false;
            i->trafficCv.wait_for (lock, std::chrono::milliseconds (100));
        }
        if (i->closed || i->failed)
            return false;
    }
    i->inFlight.fetch_add (1);
    const auto* p = static_cast<const uint8_t*> (data);
    i->queueWrite (false, std::vector<uint8_t> (p, p + size));
    return true;
}

bool MacWssClient::sendPong (const std::vector<uint8_t>&)
{
    return isConnected();
}

// Returns 1 with a frame, 0 when nothing has arrived yet, and -1 when there is no connection or it
// has ended and the queue is empty. The outputs change only on 1.
int MacWssClient::pollFrame (uint8_t& opcode, std::vector<uint8_t>& payload)
{
    auto i = impl;
    if (i == nullptr)
        return -1;
    std::lock_guard<std::mutex> lock (i->mu);
    if (! i->rx.empty())
    {
        opcode = i->rx.front().opcode;
        payload = std::move (i->rx.front().payload);
        i->rx.pop_front();
        return 1;
    }
    return i->closed || i->failed ? -1 : 0;
}

// May be called repeatedly or without a connection. Detaching impl first makes later calls see no
// connection; setting closed before the shutdown releases a waiting sendBinary and keeps a
// finishing handshake from opening.
void MacWssClient::close()
{
    auto old = std::move (impl);
    impl.reset();
    if (old == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock (old->mu);
        old->closed = true;
    }
    old->wakeAll();
    old->shutdown();
}
