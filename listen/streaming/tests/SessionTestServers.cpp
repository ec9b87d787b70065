/*
 * Small servers on loopback ports that give streaming tests a controllable peer. Raw sockets serve
 * the scripted peer and the TLS forwarder, which is itself a script run by that peer, while the
 * echo server does blocking WebSocket I/O through Beast. Each server takes a kernel-chosen port in
 * its constructor, accepts in one thread and gives every connection its own thread. Destructors
 * stop accepting first, then end and join the connection threads, and only then release what those
 * threads used. Certificates are generated into a temporary directory and read by the TLS servers
 * during construction.
 */
#include "SessionTestServers.h"

#include "E2ee.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace session_test {

namespace beast = boost::beast;
namespace asio = boost::asio;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Gives back a listening socket and stores its port in the argument. If bind or listen fails it
// returns -1 and leaves the argument as it was.
int listenLoopback (int& port)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    // Port 0 asks the kernel to pick a free one; getsockname below overwrites this field with the
    // choice, in network byte order.
    a.sin_port = 0;
    if (::bind (fd, (sockaddr*) &a, sizeof a) != 0 || ::listen (fd, 16) != 0)
    {
        ::close (fd);
        return -1;
    }
    socklen_t len = sizeof a;
    ::getsockname (fd, (sockaddr*) &a, &len);
    port = ntohs (a.sin_port);
    return fd;
}

} // namespace

// The probe socket is closed before returning so the caller can bind the port itself; the number
// is therefore a snapshot, not a reservation.
int freePort()
{
    int port = 0;
    const int fd = listenLoopback (port);
    ::close (fd);
    return port;
}

DeadPort::DeadPort()
{
    // No SO_REUSEADDR: a bound socket without it keeps every other bind off the port.
    fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The order matters: the port is unknown until bind has run, so getsockname comes last.
    if (fd < 0 || ::bind (fd, (sockaddr*) &a, sizeof a) != 0 || ::getsockname (fd, (sockaddr*) &a, &len) != 0)
        throw std::runtime_error ("no loopback port to hold");
    port_ = ntohs (a.sin_port);
}

DeadPort::~DeadPort() { ::close (fd); }

// Makes a real connection and drops it at once, so a ScriptedServer on that port runs its script
// for the probe too. A full TCP handshake is enough; the listener need not have called accept yet.
bool portAccepts (int port)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    a.sin_port = htons ((uint16_t) port);
    const bool ok = ::connect (fd, (sockaddr*) &a, sizeof a) == 0;
    ::close (fd);
    return ok;
}

// Probes about every 20 ms until a connect fails. With a zero timeout the loop body never runs and
// the answer is false.
bool waitPortClosed (int port, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end)
    {
        if (! portAccepts (port))
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    return false;
}

//==============================================================================
ScriptedServer::ScriptedServer (Script s) : script (std::move (s))
{
    listenFd = listenLoopback (port_);
    // Started in the body, after all members exist, because the thread uses the stop flag, the
    // session list and the script.
    acceptor = std::thread ([this] {
        while (! stop.load())
        {
            // Waiting in 20 ms slices instead of blocking in accept lets the loop notice the stop
            // flag soon after the destructor sets it.
            pollfd p { listenFd, POLLIN, 0 };
            if (::poll (&p, 1, 20) <= 0)
                continue;
            const int fd = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            // Only the acceptor thread touches this vector until the destructor has joined it, so
            // it needs no lock. One script object serves all connections, possibly at the same
            // time, so whatever it captures must tolerate concurrent use.
            sessions.emplace_back ([this, fd] {
                // Scripts write through OpenSSL's socket BIO, which sends without MSG_NOSIGNAL: a
                // client gone mid-write must fail the write, not end the test process. A SIGPIPE
                // blocked here stays with this thread and dies with it.
                sigset_t pipe;
                sigemptyset (&pipe);
                sigaddset (&pipe, SIGPIPE);
                pthread_sigmask (SIG_BLOCK, &pipe, nullptr);
                // The descriptor belongs to this thread and is closed when the script returns; a
                // script ends its connection by returning, not by closing it.
                script (fd, stop);
                ::close (fd);
            });
        }
    });
}

// The acceptor is joined before the sessions so that the list can no longer grow while it is
// walked. The listening socket goes last because the acceptor polls it. A script that ignores the
// stop flag and never returns would block here.
ScriptedServer::~ScriptedServer()
{
    stop.store (true);
    acceptor.join();
    for (auto& t : sessions)
        t.join();
    ::close (listenFd);
}

std::string ScriptedServer::readRequestHead (int fd, std::chrono::milliseconds timeout)
{
    std::string head;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end)
    {
        pollfd p { fd, POLLIN, 0 };
        if (::poll (&p, 1, 20) <= 0)
            continue;
        char c;
        // One byte per call, so that nothing past the blank line is taken: a frame sent right
        // behind the request stays in the socket for the script.
        if (::recv (fd, &c, 1, 0) != 1)
            return {};
        head.push_back (c);
        if (head.size() >= 4 && head.compare (head.size() - 4, 4, "\r\n\r\n") == 0)
            return head;
    }
    return {};
}

// Repeats because send may take only part of the data. A failed send ends the loop without telling
// the caller, so scripts learn of a vanished client from their next read.
void ScriptedServer::writeAll (int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        const ssize_t n = ::send (fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += (size_t) n;
    }
}

// Computes the Sec-WebSocket-Accept value that a client checks during the upgrade: the key with
// the protocol's fixed GUID appended, hashed with SHA-1 and base64 encoded. Without a key header
// the result is empty.
std::string ScriptedServer::acceptFor (const std::string& head)
{
    // Matched literally, including letter case and the single space.
    const std::string name = "Sec-WebSocket-Key: ";
    const size_t at = head.find (name);
    if (at == std::string::npos)
        return {};
    // The length is the line end minus the header start minus the 19 characters of the name: a
    // header at 100 whose line ends at 143 gives a key of 143 - 100 - 19 = 24 characters.
    const std::string key = head.substr (at + name.size(), head.find ("\r\n", at) - at - name.size());
    const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[20];
    SHA1 ((const unsigned char*) text.data(), text.size(), digest);
    return stream_protocol::e2ee::base64Encode (digest, 20);
}

//==============================================================================
TestCertificate TestCertificate::make (const std::string& altNames)
{
    TestCertificate c;
    // Must be a writable array, since mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/tovel-session-cert-XXXXXX";
    c.dir = ::mkdtemp (tmpl);
    c.certFile = c.dir + "/cert.pem";
    c.keyFile = c.dir + "/key.pem";

    EVP_PKEY* key = EVP_EC_gen ("P-256");
    X509* x = X509_new();
    // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version (x, 2);
    ASN1_INTEGER_set (X509_get_serialNumber (x), 1);
    // Starting a minute in the past avoids a "not yet valid" result from a small clock difference;
    // the certificate then lasts an hour.
    X509_gmtime_adj (X509_getm_notBefore (x), -60);
    X509_gmtime_adj (X509_getm_notAfter (x), 3600);
    X509_set_pubkey (x, key);
    X509_NAME* name = X509_get_subject_name (x);
    X509_NAME_add_entry_by_txt (name, "CN", MBSTRING_ASC, (const unsigned char*) "tovel test relay", -1, -1, 0);
    // Issuer equal to subject, together with signing by its own key, makes the certificate
    // self-signed.
    X509_set_issuer_name (x, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb (&ctx);
    X509V3_set_ctx (&ctx, x, x, nullptr, nullptr, 0);
    for (const char* ext : { "subjectAltName", "basicConstraints" })
    {
        // CA:TRUE allows a client to load this same certificate as its trust root.
        const char* value = std::strcmp (ext, "subjectAltName") == 0 ? altNames.c_str() : "critical,CA:TRUE";
        X509_EXTENSION* e = X509V3_EXT_conf (nullptr, &ctx, ext, value);
        // Adds a copy, so the extension is still owned here and is freed next.
        X509_add_ext (x, e, -1);
        X509_EXTENSION_free (e);
    }
    // Signing comes after all fields and extensions are set, because the signature covers them.
    X509_sign (x, key, EVP_sha256());

    FILE* f = std::fopen (c.certFile.c_str(), "w");
    PEM_write_X509 (f, x);
    std::fclose (f);
    f = std::fopen (c.keyFile.c_str(), "w");
    // Written without a cipher, so servers can load the key without a passphrase.
    PEM_write_PrivateKey (f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose (f);
    X509_free (x);
    EVP_PKEY_free (key);
    return c;
}

TestCertificate::~TestCertificate()
{
    if (! dir.empty())
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all (dir, ec);
    }
}

//==============================================================================
struct EchoServer::Impl
{
    // Never run: all socket work is synchronous, and the context exists only because Asio sockets
    // need one.
    asio::io_context ioc;
    tcp::acceptor acceptor { ioc };
    // Null means plain WebSocket; session() picks the stream type by it.
    std::unique_ptr<asio::ssl::context> ssl;
    std::thread acceptThread;
    // Guards the session list, the descriptors and the server name.
    std::mutex mu;
    std::vector<std::thread> sessions;
    // Native handles kept so the destructor can wake sessions blocked in a read.
    std::vector<int> fds;
    std::string serverName;
    std::atomic<bool> stopping { false };

    template <typename WS>
    void serve (WS& ws)
    {
        ws.auto_fragment (false); // one frame per message, as the relay sends them
        ws.accept();
        beast::flat_buffer buf;
        for (;;)
        {
            // Throws when the peer closes or the destructor shuts the socket down, which is the
            // usual way out of this loop.
            ws.read (buf);
            const bool text = ws.got_text();
            std::string data = beast::buffers_to_string (buf.data());
            // read() appends to the buffer, so without this the next message would begin with the
            // previous one.
            buf.consume (buf.size());
            if (text && data.rfind ("close:", 0) == 0)
            {
                // For "close:4003:bad" the second colon is at 10, giving code 4003 and reason
                // "bad". With "close:1000" there is none, so the rest is the code and the reason
                // is empty.
                const size_t colon = data.find (':', 6);
                const auto code = (websocket::close_code) std::stoi (data.substr (6, colon - 6));
                ws.close (websocket::close_reason (code, colon == std::string::npos ? "" : data.substr (colon + 1)));
                return;
            }
            if (text && data.rfind ("burst:", 0) == 0)
            {
                ws.binary (true);
                // "burst:3" sends eight bytes of 0, then of 1, then of 2; the fill value repeats
                // after 256 messages.
                for (int i = 0, n = std::stoi (data.substr (6)); i < n; ++i)
                    ws.write (asio::buffer (std::string (8, (char) i)));
                continue;
            }
            // Set for every reply, because a burst leaves the stream in binary mode.
            ws.text (text);
            ws.write (asio::buffer (data));
        }
    }

    void session (tcp::socket sock)
    {
        // Disconnects and failed handshakes arrive as exceptions; one escaping the thread function
        // would terminate the test process.
        try
        {
            if (ssl)
            {
                websocket::stream<beast::ssl_stream<tcp::socket>> ws (std::move (sock), *ssl);
                ws.next_layer().handshake (asio::ssl::stream_base::server);
                // The name is known only after the handshake. A client that sends none leaves the
                // earlier value in place.
                if (const char* sni = SSL_get_servername (ws.next_layer().native_handle(), TLSEXT_NAMETYPE_host_name))
                {
                    std::lock_guard<std::mutex> g (mu);
                    serverName = sni;
                }
                serve (ws);
            }
            else
            {
                websocket::stream<tcp::socket> ws (std::move (sock));
                serve (ws);
            }
        }
        catch (const std::exception&)
        {
        }
    }
};

EchoServer::EchoServer (const TestCertificate* cert) : impl (std::make_unique<Impl>())
{
    if (cert != nullptr)
    {
        impl->ssl = std::make_unique<asio::ssl::context> (asio::ssl::context::tls_server);
        impl->ssl->use_certificate_chain_file (cert->certFile);
        impl->ssl->use_private_key_file (cert->keyFile, asio::ssl::context::pem);
    }
    const tcp::endpoint ep (asio::ip::make_address ("127.0.0.1"), 0);
    impl->acceptor.open (ep.protocol());
    impl->acceptor.set_option (asio::socket_base::reuse_address (true));
    impl->acceptor.bind (ep);
    impl->acceptor.listen();
    port_ = impl->acceptor.local_endpoint().port();
    // A raw pointer suffices because the destructor joins this thread and the sessions before Impl
    // is freed.
    impl->acceptThread = std::thread ([i = impl.get()] {
        for (;;)
        {
            beast::error_code ec;
            tcp::socket s (i->ioc);
            i->acceptor.accept (s, ec);
            if (ec || i->stopping.load())
                return;
            std::lock_guard<std::mutex> g (i->mu);
            // The handle is recorded before the socket is moved into its thread, after which this
            // object no longer holds it.
            i->fds.push_back (s.native_handle());
            i->sessions.emplace_back ([i, s = std::move (s)]() mutable { i->session (std::move (s)); });
        }
    });
}

// Shutting down the listener wakes the blocked accept. Once that thread is joined no connection
// can be added, so the shutdown loop reaches every session.
EchoServer::~EchoServer()
{
    impl->stopping.store (true);
    ::shutdown (impl->acceptor.native_handle(), SHUT_RDWR);
    impl->acceptThread.join();
    {
        std::lock_guard<std::mutex> g (impl->mu);
        for (int fd : impl->fds)
            ::shutdown (fd, SHUT_RDWR);
    }
    // Joined without the lock, since a session may still need it to store its server name.
    for (auto& t : impl->sessions)
        t.join();
}

std::string EchoServer::lastServerName() const
{
    std::lock_guard<std::mutex> g (impl->mu);
    return impl->serverName;
}

//==============================================================================
TlsForwarder::TlsForwarder (const TestCertificate& cert, int targetPort)
{
    // The files are read here, so the certificate object need not outlive this constructor.
    SSL_CTX* ctx = SSL_CTX_new (TLS_server_method());
    SSL_CTX_use_certificate_chain_file (ctx, cert.certFile.c_str());
    SSL_CTX_use_PrivateKey_file (ctx, cert.keyFile.c_str(), SSL_FILETYPE_PEM);
    context = ctx;
    server = std::make_unique<ScriptedServer> ([ctx, targetPort] (int fd, const std::atomic<bool>& stop) {
        SSL* ssl = SSL_new (ctx);
        SSL_set_fd (ssl, fd);
        const int relayFd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        a.sin_port = htons ((uint16_t) targetPort);
        if (SSL_accept (ssl) == 1 && ::connect (relayFd, (sockaddr*) &a, sizeof a) == 0)
        {
            char buf[16384];
            while (! stop.load())
            {
                pollfd p[2] = { { fd, POLLIN, 0 }, { relayFd, POLLIN, 0 } };
                // Bytes already decrypted inside the SSL object do not make the socket readable,
                // so poll alone could leave them waiting. When some are pending poll is skipped,
                // and the relay's side waits for a later pass.
                if (SSL_pending (ssl) == 0 && ::poll (p, 2, 20) <= 0)
                    continue;
                if (SSL_pending (ssl) > 0 || (p[0].revents & (POLLIN | POLLHUP)))
                {
                    const int n = SSL_read (ssl, buf, sizeof buf);
                    if (n <= 0 || ::send (relayFd, buf, (size_t) n, MSG_NOSIGNAL) != n)
                        break;
                }
                // A hang-up counts as readable so that recv reports the end and the loop stops.
                if (p[1].revents & (POLLIN | POLLHUP))
                {
                    const ssize_t n = ::recv (relayFd, buf, sizeof buf, 0);
                    if (n <= 0 || SSL_write (ssl, buf, (int) n) != (int) n)
                        break;
                }
            }
        }
        ::close (relayFd);
        SSL_free (ssl);
    });
}

TlsForwarder::~TlsForwarder()
{
    // Joins the scripts first, as they create their SSL objects from this context.
    server.reset();
    SSL_CTX_free (static_cast<SSL_CTX*> (context));
}

//==============================================================================
std::string RelayProcess::binary()
{
    return TOVEL_RELAY_BINARY;
}

std::unique_ptr<RelayProcess> RelayProcess::start (int port)
{
    auto relay = TestRelay::start (port);
    if (relay == nullptr)
        return nullptr;
    // The constructor is private, so make_unique cannot be used here.
    auto r = std::unique_ptr<RelayProcess> (new RelayProcess());
    r->relay = std::move (relay);
    return r;
}

RelayProcess::~RelayProcess() = default;

int RelayProcess::port() const
{
    return relay->port();
}

} // namespace session_test
