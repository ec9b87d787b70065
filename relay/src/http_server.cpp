/*
 * Accepts TCP connections and answers HTTP requests on them, with one detached thread per
 * connection. listen must succeed before serve, which then blocks in its accept loop and returns
 * only on a lasting error. serveConnection reads one request header at a time, turns it into an
 * httpRequest and calls the handler with a connResponseWriter. The handler may answer, do nothing
 * (an empty 200 follows) or hijack the connection, which ends the loop without a shutdown. The
 * read buffer lives across requests, since it can already hold the start of the next one.
 */
#include "http_server.h"

#include "beast_conn_stream.h"
#include "listen_addr.h"
#include "relay_text.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <cstring>
#include <ctime>
#include <thread>
#include <unistd.h>

namespace relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace {

// Gives the fixed form HTTP wants, such as "Thu, 01 Jan 1970 00:00:00 GMT". gmtime_r fills a local
// tm because many connection threads may come here at once.
std::string httpDate()
{
    std::time_t now = std::time (nullptr);
    std::tm tm {};
    gmtime_r (&now, &tm);
    char buf[64];
    const auto n = std::strftime (buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return std::string (buf, n);
}

// For requests that get no handler call. No Content-Length is sent, so the close that follows
// marks the end of the body. The write gets 5 seconds and its result is ignored, as the connection
// ends either way.
void writeBareAnswer (netConn& conn, int status, const char* text)
{
    std::string out = "HTTP/1.1 " + std::to_string (status) + " " + text + "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" + std::to_string (status) + " " + text;
    ioStatus st {};
    std::string err;
    (void) conn.writeAll ({ reinterpret_cast<const uint8_t*> (out.data()), out.size() },
                          relayClock::now() + std::chrono::seconds (5), st, err);
}

// Made anew for each request, on the stack of serveConnection, whose buffer it refers to; a
// handler must not keep the writer after it returns. answered_ and hijacked_ exclude each other:
// whichever comes first blocks the other.
class connResponseWriter final : public httpResponseWriter
{
public:
    connResponseWriter (std::shared_ptr<netConn> conn, beast::flat_buffer& buffer, bool keepAlive, bool head,
                        unsigned version)
        : conn_ (std::move (conn)), buffer_ (buffer), keepAlive_ (keepAlive), head_ (head), version_ (version) {}

    void setHeader (std::string name, std::string value) override
    {
        // Names are compared without case, so setting "content-type" after "Content-Type" replaces
        // the value and keeps the first spelling.
        for (auto& h : headers_)
            if (equalFold (h.name, name))
            {
                h.value = std::move (value);
                return;
            }
        headers_.push_back ({ std::move (name), std::move (value) });
    }

    void writeResponse (int status, std::string_view body) override
    {
        if (answered_ || hijacked_) return;
        answered_ = true;
        const auto reason = http::obsolete_reason (http::int_to_status (static_cast<unsigned> (status)));
        std::string out = "HTTP/1.1 " + std::to_string (status) + " " + std::string (reason.data(), reason.size()) + "\r\n";
        for (const auto& h : headers_) out += h.name + ": " + h.value + "\r\n";
        out += "Date: " + httpDate() + "\r\n";
        out += "Content-Length: " + std::to_string (body.size()) + "\r\n";
        // HTTP/1.1 keeps a connection open unless told otherwise, whereas a 1.0 client (version
        // 10) has to be told that it stays open.
        if (! keepAlive_) out += "Connection: close\r\n";
        else if (version_ == 10) out += "Connection: keep-alive\r\n";
        out += "\r\n";
        // An answer to HEAD keeps the Content-Length of the full body but must not carry the body,
        // or the client would read it as the next answer.
        if (! head_) out.append (body);
        ioStatus st {};
        std::string err;
        if (! conn_->writeAll ({ reinterpret_cast<const uint8_t*> (out.data()), out.size() }, kNoDeadline, st, err))
            failed_ = true;
    }

    std::optional<hijackedConn> hijack (std::string& err) override
    {
        if (hijacked_)
        {
            err = "http: connection has been hijacked";
            return std::nullopt;
        }
        if (answered_)
        {
            err = "http: response already written";
            return std::nullopt;
        }
        hijacked_ = true;
        hijackedConn out;
        out.conn = conn_;
        // A client may send its first bytes of the new protocol together with the request. They
        // are already in the buffer and no longer on the socket, so they are copied out for the
        // new owner.
        const auto data = buffer_.data();
        const auto* p = static_cast<const uint8_t*> (data.data());
        out.buffered.assign (p, p + data.size());
        buffer_.consume (buffer_.size());
        return out;
    }

    bool answered() const { return answered_; }
    bool hijacked() const { return hijacked_; }
    bool failed() const { return failed_; }

private:
    std::shared_ptr<netConn> conn_;
    beast::flat_buffer& buffer_;
    std::vector<httpHeader> headers_;
    bool keepAlive_;
    bool head_;
    unsigned version_;
    bool answered_ = false;
    bool hijacked_ = false;
    bool failed_ = false;
};

// Splits the request target into the decoded path and the raw query; false on a bad escape.
bool splitTarget (std::string_view target, std::string& path, std::string& rawQuery)
{
    if (target.rfind ("http://", 0) == 0 || target.rfind ("https://", 0) == 0)
    {
        const auto start = target.find ("//") + 2;
        const auto slash = target.find_first_of ("/?", start);
        target = slash == std::string_view::npos ? std::string_view ("/") : target.substr (slash);
    }
    std::string_view rawPath = target;
    rawQuery.clear();
    if (const auto q = target.find ('?'); q != std::string_view::npos)
    {
        rawPath = target.substr (0, q);
        rawQuery = std::string (target.substr (q + 1));
    }
    if (rawPath.empty()) rawPath = "/";
    // In a path "+" is an ordinary character, hence false here, while parseQuery passes true.
    auto decoded = percentDecode (rawPath, false);
    if (! decoded) return false;
    path = std::move (*decoded);
    return true;
}

void serveConnection (int fd, const httpHandler& handler)
{
    auto conn = std::make_shared<netConn> (fd);
    beastConnStream stream (*conn);
    beast::flat_buffer buffer;
    try
    {
        for (;;)
        {
            // A parser handles a single message, so each request needs a new one; the buffer
            // stays.
            http::request_parser<http::string_body> parser;
            // The limit is 1048576 + 4096 = 1052672 bytes; going over it leads to the 431 answer
            // below.
            parser.header_limit ((1u << 20) + 4096);
            parser.body_limit (1u << 20);
            // Set before the first byte arrives, so on a kept connection it also bounds the idle
            // wait for the next request.
            stream.readDeadline = relayClock::now() + kReadHeaderTimeout;
            boost::system::error_code ec;
            http::read_header (stream, buffer, parser, ec);
            stream.readDeadline = kNoDeadline;
            if (ec)
            {
                // Limit errors and malformed input get an answer. A timeout, a close or a reset
                // gets none, since the client is gone or has sent no complete request.
                if (ec == http::error::header_limit) writeBareAnswer (*conn, 431, "Request Header Fields Too Large");
                else if (ec == http::error::body_limit) writeBareAnswer (*conn, 413, "Request Entity Too Large");
                else if (ec != http::error::end_of_stream && ec != asio::error::timed_out && ec != http::error::partial_message && ec != asio::error::eof && ec != asio::error::connection_reset && ec != asio::error::shut_down)
                    writeBareAnswer (*conn, 400, "Bad Request");
                break;
            }
            const auto& msg = parser.get();
            httpRequest req;
            req.method = std::string (msg.method_string());
            req.target = std::string (msg.target());
            if (! splitTarget (req.target, req.path, req.rawQuery))
            {
                writeBareAnswer (*conn, 400, "Bad Request");
                break;
            }
            for (const auto& field : msg) req.headers.push_back ({ std::string (field.name_string()), std::string (field.value()) });
            // A request whose body is still on the wire is answered, then the connection ends.
            const bool keepAlive = parser.keep_alive() && parser.is_done();
            connResponseWriter writer (conn, buffer, keepAlive, msg.method() == http::verb::head, msg.version());
            handler (writer, req);
            // Returning here skips shutdownBoth, which would cut off the new owner.
            if (writer.hijacked()) return; // the route handler owns the connection now
            if (! writer.answered()) writer.writeResponse (200, {});
            if (! keepAlive || writer.failed()) break;
        }
    }
    catch (...)
    {
        // Nothing a client sends may take the process down; the connection just ends.
    }
    // Reached by each way out except a hijack whose handler returned normally; a handler that
    // throws after hijacking also ends here.
    conn->shutdownBoth();
}

} // namespace

// io is declared before the acceptor because the acceptor is built from it and must be destroyed
// first. It is never run: accept is a blocking call.
struct httpServer::impl
{
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor { io };
    std::string addr;
};

httpServer::httpServer() : impl_ (std::make_unique<impl>()) {}
httpServer::~httpServer() = default;

bool httpServer::listen (const std::string& addr, std::string& err)
{
    impl_->addr = addr;
    resolvedListenAddr where;
    if (! resolveListenAddr (addr, SOCK_STREAM, where, err))
    {
        err = "listen tcp " + addr + ": " + err;
        return false;
    }
    asio::ip::tcp::endpoint ep;
    // The resolved address is raw socket-address bytes; resize then tells the endpoint how many of
    // them count.
    std::memcpy (ep.data(), &where.addr, where.len);
    ep.resize (where.len);
    boost::system::error_code ec;
    auto& acc = impl_->acceptor;
    const char* step = "socket";
    acc.open (ep.protocol(), ec);
    // Must come before bind. It lets a restarted server bind while old connections on the port
    // still linger.
    if (! ec) acc.set_option (asio::socket_base::reuse_address (true), ec);
    // Lets one IPv6 socket take IPv4 clients too when no particular host was given; this also has
    // to be set before bind.
    if (! ec && where.anyHost && ep.protocol() == asio::ip::tcp::v6()) acc.set_option (asio::ip::v6_only (false), ec);
    if (! ec)
    {
        step = "bind";
        acc.bind (ep, ec);
    }
    if (! ec)
    {
        step = "listen";
        acc.listen (asio::socket_base::max_listen_connections, ec);
    }
    if (ec)
    {
        // step names the call that failed, as in "listen tcp :80: bind: ...". The text is built
        // before close, which overwrites ec.
        err = "listen tcp " + addr + ": " + step + ": " + ec.message();
        acc.close (ec);
        return false;
    }
    return true;
}

std::string httpServer::serve (httpHandler handler)
{
    // Detached threads can outlive this call, so each holds a share of the handler. They call the
    // same object at the same time, so the handler must cope with concurrent calls.
    auto shared = std::make_shared<const httpHandler> (std::move (handler));
    auto backoff = std::chrono::milliseconds (5);
    for (;;)
    {
        boost::system::error_code ec;
        asio::ip::tcp::socket sock (impl_->io);
        impl_->acceptor.accept (sock, ec);
        if (ec)
        {
            // Running out of descriptors or memory passes; wait and try again.
            if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory || ec == asio::error::connection_aborted || ec == asio::error::interrupted || ec.value() == ENFILE)
            {
                std::this_thread::sleep_for (backoff);
                // Waits grow 5, 10, 20 and so on up to 640, then stay at 1000 ms; a successful
                // accept sets them back to 5.
                backoff = std::min (backoff * 2, std::chrono::milliseconds (1000));
                continue;
            }
            return "accept tcp " + impl_->addr + ": " + ec.message();
        }
        backoff = std::chrono::milliseconds (5);
        // Takes the descriptor out of sock, whose destructor would otherwise close it while the
        // thread is using it.
        const int fd = sock.release (ec);
        if (ec || fd < 0) continue;
        try
        {
            // If the thread cannot be started, the constructor throws and nothing owns the
            // descriptor yet, so the catch block closes it and accepting goes on.
            std::thread ([fd, shared] { serveConnection (fd, *shared); }).detach();
        }
        catch (...)
        {
            ::close (fd);
        }
    }
}

} // namespace relay
