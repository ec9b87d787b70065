/*
 * Runs an HTTP and WebSocket server whose handlers all execute on one io_context thread. start()
 * binds, sets the expected Host, Origin and root path, then arms accept(); each accepted
 * connection becomes an HttpSession that checks a request, answers it and reads again, or hands
 * its socket to a WebSocketSession. That session becomes the current page once its handshake
 * succeeds. send() and stop() post their work to the server thread, so the page pointer and
 * outgoing queue need no lock. Sessions stay alive through the shared pointers in their pending
 * handlers.
 */
#include "BridgeServer.h"

#include <utility> // before Asio: Boost 1.74 misses it for std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

namespace tovel::shell {
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {
// Returns 64 hex digits from 32 random bytes, or an empty string when RAND_bytes fails; start()
// tells the two apart by length.
std::string randomToken()
{
    unsigned char bytes[32];

    if (RAND_bytes (bytes, sizeof (bytes)) != 1)
        return {};

    static constexpr char hex[] = "0123456789abcdef";
    std::string token;

    for (auto b : bytes)
    {
        token += hex[b >> 4];
        token += hex[b & 15];
    }

    return token;
}

std::string_view view (beast::string_view text)
{
    return { text.data(), text.size() };
}

// CRYPTO_memcmp takes the same time wherever the texts differ, so timing does not show how much of
// a token matched. It reads a.size() bytes from both, hence the size check first.
bool sameText (std::string_view a, std::string_view b)
{
    return a.size() == b.size() && CRYPTO_memcmp (a.data(), b.data(), a.size()) == 0;
}

// Works byte for byte and keeps the length, so a position found in the result also fits the
// original text.
std::string lowerCase (std::string_view text)
{
    std::string out (text);
    std::transform (out.begin(), out.end(), out.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return out;
}
} // namespace

std::string injectBridgeScriptTag (const std::string& html, const std::string& scriptUrl)
{
    const auto tag = "<script src=\"" + scriptUrl + "\"></script>";
    const auto lower = lowerCase (html);

    // "<head" followed by ">" or blank, not "<header".
    const auto findTag = [&] (const std::string& name) -> std::size_t {
        // For the name "head" found at 0, next is 0 + 4 + 1 = 5; if the closing bracket stands
        // there, the insertion point is 6. In a header tag position 5 holds 'e', so the search
        // goes on.
        for (auto pos = lower.find ("<" + name); pos != std::string::npos; pos = lower.find ("<" + name, pos + 1))
        {
            const auto next = pos + name.size() + 1;

            if (next < lower.size() && (lower[next] == '>' || std::isspace ((unsigned char) lower[next])))
            {
                const auto end = lower.find ('>', next);
                return end == std::string::npos ? std::string::npos : end + 1;
            }
        }

        return std::string::npos;
    };

    auto at = findTag ("head");

    if (at == std::string::npos)
        at = findTag ("html");

    if (at == std::string::npos)
    {
        // Keep a doctype first so that the page stays in standards mode.
        at = 0;

        // rfind with position 0 tests for a prefix. A 15-character doctype ends at index 14, so
        // the script goes in at 15.
        if (lower.rfind ("<!doctype", 0) == 0)
            if (const auto end = lower.find ('>'); end != std::string::npos)
                at = end + 1;
    }

    auto out = html;
    out.insert (at, tag);
    return out;
}

struct WebSocketSession;

// The strings and the port are set before the server thread starts and are then read without a
// lock. The flags and the counter change while it runs, so they are atomic.
struct BridgeServer::Impl
{
    explicit Impl (Options o) : options (std::move (o)), tokenText (randomToken()) {}

    Options options;
    std::string tokenText;
    net::io_context ioc { 1 };
    tcp::acceptor acceptor { ioc };
    std::thread thread;
    std::uint16_t boundPort = 0;
    std::string expectedHost, expectedOrigin, rootPath;
    std::atomic<bool> running { false };
    std::atomic<bool> pageConnected { false };
    std::atomic<std::uint64_t> dropped { 0 };
    std::weak_ptr<WebSocketSession> page; // touched only on the server thread

    void accept();
    void adoptPage (const std::shared_ptr<WebSocketSession>& session);
    void pageGone (const WebSocketSession* session);
};

struct WebSocketSession : std::enable_shared_from_this<WebSocketSession>
{
    WebSocketSession (tcp::socket socket, BridgeServer::Impl& s) : ws (std::move (socket)), server (s) {}

    void run (http::request<http::string_body> request)
    {
        // The handshake gets 10 seconds; after that a silent page stays connected without pings or
        // an idle timeout.
        websocket::stream_base::timeout timeouts {};
        timeouts.handshake_timeout = std::chrono::seconds (10);
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        ws.set_option (timeouts);
        ws.read_message_max (server.options.maxIncomingMessageBytes);
        ws.auto_fragment (false);

        ws.async_accept (request, [self = shared_from_this()] (beast::error_code ec) {
            if (ec)
                return;

            // Adopted after the handshake, so a failed upgrade leaves the previous page connected.
            self->server.adoptPage (self);
            self->read();
        });
    }

    void read()
    {
        ws.async_read (buffer, [self = shared_from_this()] (beast::error_code ec, std::size_t) {
            if (ec)
            {
                self->server.pageGone (self.get());
                return;
            }

            if (self->ws.got_text() && self->server.options.onMessage)
                self->server.options.onMessage (beast::buffers_to_string (self->buffer.data()));

            // async_read appends to the buffer, so without this the next message would arrive with
            // the earlier ones in front.
            self->buffer.consume (self->buffer.size());
            self->read();
        });
    }

    void queue (std::shared_ptr<const std::string> message)
    {
        if (closed)
            return;

        // An empty queue takes a message of any size; otherwise the sum must fit. With 64 MiB
        // allowed and 60 MiB queued, 4 MiB more is accepted and 5 MiB is dropped.
        if (! outgoing.empty() && queuedBytes + message->size() > server.options.maxQueuedBytes)
        {
            ++server.dropped;
            return;
        }

        queuedBytes += message->size();
        outgoing.push_back (std::move (message));

        // A size of 1 means no write was in progress. Otherwise the current write's handler sends
        // the next, as the stream allows one async_write at a time.
        if (outgoing.size() == 1)
            write();
    }

    // Requires a non-empty queue. The front message stays there until its write completes, because
    // net::buffer refers to its bytes without owning them.
    void write()
    {
        ws.text (true);
        ws.async_write (net::buffer (*outgoing.front()), [self = shared_from_this()] (beast::error_code ec, std::size_t) {
            self->queuedBytes -= self->outgoing.front()->size();
            self->outgoing.pop_front();

            if (ec)
            {
                self->outgoing.clear();
                self->queuedBytes = 0;
                return;
            }

            if (! self->outgoing.empty())
                self->write();
        });
    }

    // Closes the socket without a WebSocket close handshake, so pending operations end with an
    // error. The flag keeps queue() from starting new writes.
    void drop()
    {
        closed = true;
        beast::error_code ignored;
        beast::get_lowest_layer (ws).socket().close (ignored);
    }

    websocket::stream<beast::tcp_stream> ws;
    BridgeServer::Impl& server;
    beast::flat_buffer buffer;
    std::deque<std::shared_ptr<const std::string>> outgoing;
    std::size_t queuedBytes = 0;
    bool closed = false;
};

void BridgeServer::Impl::adoptPage (const std::shared_ptr<WebSocketSession>& session)
{
    // One page per editor: a reloaded page replaces the connection of the old one.
    if (auto old = page.lock(); old != nullptr && old != session)
        old->drop();

    page = session;
    pageConnected = true;
}

// A replaced session reports its end after the new one has taken over; the comparison keeps that
// late call from disconnecting the current page.
void BridgeServer::Impl::pageGone (const WebSocketSession* session)
{
    if (page.lock().get() == session)
    {
        page.reset();
        pageConnected = false;
    }
}

namespace {
struct HttpSession : std::enable_shared_from_this<HttpSession>
{
    HttpSession (tcp::socket socket, BridgeServer::Impl& s) : stream (std::move (socket)), server (s) {}

    void read()
    {
        // A parser serves a single message, so each request gets a new one.
        parser.emplace();
        parser->header_limit (16 * 1024);
        parser->body_limit (16 * 1024);
        // The deadline covers reading the request and writing its response, and also bounds how
        // long a kept-alive connection may sit idle.
        stream.expires_after (std::chrono::seconds (30));

        http::async_read (stream, buffer, *parser, [self = shared_from_this()] (beast::error_code ec, std::size_t) {
            if (ec)
            {
                if (ec != http::error::end_of_stream)
                    self->respondAndClose (http::status::bad_request);
                else
                    self->close();
                return;
            }

            self->handle (self->parser->release());
        });
    }

    bool checkHost (const http::request<http::string_body>& request) const
    {
        return sameText (view (request[http::field::host]), server.expectedHost);
    }

    // A request with the token but not below it is still refused.
    std::optional<std::string> pathBelowRoot (const http::request<http::string_body>& request) const
    {
        const auto target = std::string_view (request.target().data(), request.target().size());

        // The root is 66 characters, two slashes around 64 digits. A target of just the token
        // without the final slash has 65 and is refused here.
        if (target.size() < server.rootPath.size())
            return std::nullopt;

        if (! sameText (target.substr (0, server.rootPath.size()), server.rootPath))
            return std::nullopt;

        return "/" + std::string (target.substr (server.rootPath.size()));
    }

    // Host, root and Origin are checked before anything else, so a refused request reaches neither
    // the resource callback nor the WebSocket code.
    void handle (http::request<http::string_body> request)
    {
        const auto path = pathBelowRoot (request);

        if (! checkHost (request) || ! path.has_value())
            return respondAndClose (http::status::forbidden);

        const auto origin = view (request[http::field::origin]);
        const bool upgrade = websocket::is_upgrade (request);

        // An upgrade must carry the expected Origin. A plain request may come without one, as
        // browsers omit it on ordinary page loads, but a different one is refused.
        if (upgrade ? ! sameText (origin, server.expectedOrigin)
                    : (! origin.empty() && ! sameText (origin, server.expectedOrigin)))
            return respondAndClose (http::status::forbidden);

        if (upgrade)
        {
            if (*path != std::string ("/") + BridgeServer::webSocketPath)
                return respondAndClose (http::status::not_found);

            // Lifts the HTTP deadline and gives the socket away; the new session sets its own
            // timeouts.
            stream.expires_never();
            std::make_shared<WebSocketSession> (stream.release_socket(), server)->run (std::move (request));
            return;
        }

        if (request.method() != http::verb::get && request.method() != http::verb::head)
            return respondAndClose (http::status::method_not_allowed);

        std::optional<HttpResource> found;

        if (*path == std::string ("/") + BridgeServer::bridgeScriptPath)
            found = HttpResource { server.options.bridgeScript, "text/javascript" };
        else if (server.options.resource)
            found = server.options.resource (*path);

        if (! found.has_value())
            return respond (request, http::status::not_found, "not found", "text/plain");

        auto type = found->contentType;

        // The match is exact: a type that already names a charset gets neither the tag nor the
        // suffix. The script path starts at the server root, so it also works from pages in
        // subfolders.
        if (type == "text/html")
            found->body = injectBridgeScriptTag (found->body, server.rootPath + BridgeServer::bridgeScriptPath);

        if (type == "text/html" || type == "text/css" || type == "text/javascript")
            type += "; charset=utf-8";

        respond (request, http::status::ok, std::move (found->body), type);
    }

    // The handler captures the shared response because async_write refers to it until the write
    // completes.
    void respond (const http::request<http::string_body>& request, http::status status, std::string body, const std::string& type)
    {
        auto response = std::make_shared<http::response<http::string_body>> (status, request.version());
        response->set (http::field::content_type, type);
        response->set (http::field::cache_control, "no-store");
        response->set ("Referrer-Policy", "no-referrer");
        response->keep_alive (request.keep_alive());
        response->body() = std::move (body);
        response->prepare_payload();

        // Cleared after prepare_payload(), so a HEAD answer keeps the Content-Length of the full
        // body: a 1200-byte file reports 1200 and sends none of it.
        if (request.method() == http::verb::head)
            response->body().clear();

        http::async_write (stream, *response, [self = shared_from_this(), response] (beast::error_code ec, std::size_t) {
            if (ec || ! response->keep_alive())
                return self->close();

            self->read();
        });
    }

    void respondAndClose (http::status status)
    {
        auto response = std::make_shared<http::response<http::string_body>> (status, 11);
        response->set (http::field::content_type, "text/plain");
        response->set (http::field::cache_control, "no-store");
        response->keep_alive (false);
        response->body() = std::string (http::obsolete_reason (status));
        response->prepare_payload();

        http::async_write (stream, *response, [self = shared_from_this(), response] (beast::error_code, std::size_t) {
            self->close();
        });
    }

    void close()
    {
        beast::error_code ignored;
        stream.socket().shutdown (tcp::socket::shutdown_send, ignored);
        stream.close();
    }

    beast::tcp_stream stream;
    BridgeServer::Impl& server;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
};
} // namespace

// Keeps one accept pending. Closing the acceptor in stop() ends the chain; after other errors
// accepting goes on.
void BridgeServer::Impl::accept()
{
    acceptor.async_accept ([this] (beast::error_code ec, tcp::socket socket) {
        if (ec)
        {
            if (ec == net::error::operation_aborted || ! acceptor.is_open())
                return;
        }
        else
        {
            std::make_shared<HttpSession> (std::move (socket), *this)->read();
        }

        accept();
    });
}

BridgeServer::BridgeServer (Options options) : impl (std::make_shared<Impl> (std::move (options))) {}

BridgeServer::~BridgeServer()
{
    stop();
}

bool BridgeServer::start (std::string& error)
{
    if (impl->running)
        return true;

    if (impl->tokenText.size() != 64)
    {
        error = "no random source for the bridge token";
        return false;
    }

    beast::error_code ec;
    const tcp::endpoint endpoint (net::ip::make_address_v4 ("127.0.0.1"), 0);

    impl->acceptor.open (endpoint.protocol(), ec);

    if (! ec)
        impl->acceptor.bind (endpoint, ec);

    if (! ec)
        impl->acceptor.listen (net::socket_base::max_listen_connections, ec);

    if (ec)
    {
        error = "bridge server: " + ec.message();
        beast::error_code ignored;
        impl->acceptor.close (ignored);
        return false;
    }

    // Set before accept() and the thread, since the handlers read these without a lock.
    impl->boundPort = impl->acceptor.local_endpoint().port();
    impl->expectedHost = "127.0.0.1:" + std::to_string (impl->boundPort);
    impl->expectedOrigin = "http://" + impl->expectedHost;
    impl->rootPath = "/" + impl->tokenText + "/";
    impl->running = true;
    // Armed before run() starts, because run() returns at once when it has no work.
    impl->accept();
    impl->thread = std::thread ([i = impl] { i->ioc.run(); });
    return true;
}

void BridgeServer::stop()
{
    if (! impl->running.exchange (false))
        return;

    // The acceptor and page belong to the server thread, so they are closed there. The raw pointer
    // stays valid because the thread holds its own reference to Impl.
    net::post (impl->ioc, [i = impl.get()] {
        beast::error_code ignored;
        i->acceptor.close (ignored);

        if (auto p = i->page.lock())
            p->drop();

        i->pageConnected = false;
        i->ioc.stop();
    });

    if (impl->thread.joinable())
    {
        // True when a callback such as onMessage stops the server: a thread cannot join itself, so
        // it is detached and finishes on its own reference to Impl.
        if (impl->thread.get_id() == std::this_thread::get_id())
            impl->thread.detach();
        else
            impl->thread.join();
    }
}

std::string BridgeServer::root() const
{
    if (impl->boundPort == 0)
        return {};

    return impl->expectedOrigin + impl->rootPath;
}

std::uint16_t BridgeServer::port() const noexcept { return impl->boundPort; }
const std::string& BridgeServer::token() const noexcept { return impl->tokenText; }
bool BridgeServer::isPageConnected() const noexcept { return impl->pageConnected; }
std::uint64_t BridgeServer::droppedMessages() const noexcept { return impl->dropped; }

void BridgeServer::send (std::string message)
{
    if (! impl->running)
        return;

    // The text is moved into one shared string here; whether a page is there to take it is decided
    // later, on the server thread.
    net::post (impl->ioc, [i = impl.get(), m = std::make_shared<const std::string> (std::move (message))] {
        if (auto p = i->page.lock())
            p->queue (m);
    });
}

} // namespace tovel::shell
