/*
 * Sends a GET and reports the final status code, following redirects. httpGetStatus fixes one
 * deadline and calls getOnce for each hop; getOnce resolves, connects, does the TLS handshake for
 * https and leaves the request itself to exchange. Each step starts an asynchronous operation and
 * runs a private io_context up to that deadline, so the code reads as if it were blocking. The
 * completion handlers set flags that start out false, which makes a timeout and a failure look the
 * same to the caller.
 */
#include "http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/ssl.h>

namespace relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::optional<httpURL> parseHttpURL (std::string_view url)
{
    httpURL u;
    const auto sep = url.find ("://");
    if (sep == std::string_view::npos) return std::nullopt;
    for (char c : url.substr (0, sep)) u.scheme += static_cast<char> ((c >= 'A' && c <= 'Z') ? c + 32 : c);
    if (u.scheme != "http" && u.scheme != "https") return std::nullopt;
    std::string_view rest = url.substr (sep + 3);
    const auto end = rest.find_first_of ("/?#");
    std::string_view authority = rest.substr (0, end);
    std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr (end);
    if (const auto at = authority.rfind ('@'); at != std::string_view::npos) authority.remove_prefix (at + 1);
    // An IPv6 literal has colons of its own, so the brackets mark where the host ends: "[::1]:81"
    // gives host ::1 and port 81.
    if (! authority.empty() && authority.front() == '[')
    {
        const auto close = authority.find (']');
        if (close == std::string_view::npos) return std::nullopt;
        u.host = authority.substr (1, close - 1);
        std::string_view after = authority.substr (close + 1);
        if (! after.empty())
        {
            if (after.front() != ':') return std::nullopt;
            u.port = after.substr (1);
        }
    }
    else
    {
        const auto colon = authority.rfind (':');
        u.host = authority.substr (0, colon);
        if (colon != std::string_view::npos) u.port = authority.substr (colon + 1);
    }
    for (char c : u.port)
        if (c < '0' || c > '9') return std::nullopt;
    if (const auto hash = tail.find ('#'); hash != std::string_view::npos) tail = tail.substr (0, hash);
    u.target = tail.empty() ? "/" : std::string (tail);
    if (u.target.front() == '?') u.target.insert (0, "/");
    return u;
}

namespace {

// One request on a fresh connection: the status and the Location header.
template <class Stream>
bool exchange (Stream& stream, const httpURL& u, asio::io_context& ioc, std::chrono::steady_clock::time_point deadline,
               int& status, std::string& location)
{
    http::request<http::empty_body> req { http::verb::get, u.target, 11 };
    // parseHttpURL took the brackets off an IPv6 literal; the Host header needs them back.
    req.set (http::field::host, u.host.find (':') != std::string::npos ? "[" + u.host + "]" : u.host);
    req.set (http::field::user_agent, "tovel-listen-relay");
    req.set (http::field::connection, "close");
    bool ok = false;
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // A body over 1 MiB (1048576 bytes) makes the read fail, and the exchange then gives no
    // status.
    parser.body_limit (1 << 20);
    http::async_write (stream, req, [&] (beast::error_code ec, std::size_t) {
        if (ec) return;
        // Read the body to its end; it is discarded.
        http::async_read (stream, buffer, parser, [&] (beast::error_code ec2, std::size_t) { ok = ! ec2; });
    });
    // The context stopped when the previous step ran out of work; without restart, run_until would
    // return at once.
    ioc.restart();
    ioc.run_until (deadline);
    // Not stopped means the deadline came with an operation still pending. Its handlers refer to
    // locals of this call, so the context must not be run again after this return.
    if (! ioc.stopped()) return false;
    if (! ok) return false;
    status = static_cast<int> (parser.get().result_int());
    location = std::string (parser.get()[http::field::location]);
    return true;
}

std::optional<int> getOnce (const httpURL& u, std::chrono::steady_clock::time_point deadline, std::string& location)
{
    // Declared first so that it is destroyed last, after the resolver and the streams that use it.
    asio::io_context ioc;
    tcp::resolver resolver (ioc);
    const std::string port = u.port.empty() ? (u.scheme == "https" ? "443" : "80") : u.port;
    tcp::resolver::results_type endpoints;
    bool resolved = false;
    resolver.async_resolve (u.host, port, [&] (beast::error_code ec, tcp::resolver::results_type r) {
        if (! ec) endpoints = r, resolved = true;
    });
    ioc.run_until (deadline);
    if (! resolved) return std::nullopt;
    int status = 0;
    if (u.scheme == "http")
    {
        beast::tcp_stream stream (ioc);
        bool connected = false;
        stream.async_connect (endpoints, [&] (beast::error_code ec, const tcp::endpoint&) { connected = ! ec; });
        ioc.restart();
        ioc.run_until (deadline);
        if (! connected) return std::nullopt;
        if (! exchange (stream, u, ioc, deadline, status, location)) return std::nullopt;
        return status;
    }
    asio::ssl::context ctx (asio::ssl::context::tls_client);
    ctx.set_default_verify_paths();
    ctx.set_verify_mode (asio::ssl::verify_peer);
    beast::ssl_stream<beast::tcp_stream> stream (ioc, ctx);
    // Names the host in the handshake, so that a server with several certificates can choose the
    // matching one.
    if (! SSL_set_tlsext_host_name (stream.native_handle(), u.host.c_str())) return std::nullopt;
    // verify_peer alone checks the certificate chain; this adds the check that the certificate
    // belongs to u.host.
    stream.set_verify_callback (asio::ssl::host_name_verification (u.host));
    bool ready = false;
    beast::get_lowest_layer (stream).async_connect (endpoints, [&] (beast::error_code ec, const tcp::endpoint&) {
        if (ec) return;
        // Started from the connect handler, so that one run of the context covers both connect and
        // handshake.
        stream.async_handshake (asio::ssl::stream_base::client, [&] (beast::error_code ec2) { ready = ! ec2; });
    });
    ioc.restart();
    ioc.run_until (deadline);
    if (! ready) return std::nullopt;
    if (! exchange (stream, u, ioc, deadline, status, location)) return std::nullopt;
    return status;
}

} // namespace

std::optional<int> httpGetStatus (const std::string& url, std::chrono::milliseconds timeout, int maxRedirects)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto u = parseHttpURL (url);
    // The limit counts redirects, not requests: with 10, up to 11 requests are sent. One redirect
    // more, or one to a URL that does not parse, ends in nullopt.
    for (int hop = 0; u && ! u->host.empty() && hop <= maxRedirects; ++hop)
    {
        std::string location;
        const auto status = getOnce (*u, deadline, location);
        if (! status) return std::nullopt;
        const bool redirect = *status == 301 || *status == 302 || *status == 303 || *status == 307 || *status == 308;
        // A redirect status without a Location leaves nowhere to go and is returned as the final
        // answer.
        if (! redirect || location.empty()) return status;
        // A Location without a scheme keeps the current scheme, host and port. A relative one
        // replaces what follows the last slash: "c" against target "/a/b" gives "/a/c".
        if (location.find ("://") != std::string::npos) u = parseHttpURL (location);
        else if (location.front() == '/') u->target = location;
        else u->target = u->target.substr (0, u->target.rfind ('/') + 1) + location;
    }
    return std::nullopt;
}

} // namespace relay
