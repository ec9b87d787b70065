// Servers the session tests talk to, all on 127.0.0.1 with a free port: a scripted raw TCP
// peer (for malformed answers), a WebSocket echo server (plain or TLS, the HTTP library's own
// server side) with a certificate made at run time, and the real relay program.
#pragma once

#include "../session/tests/RelayProcess.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace session_test {

int freePort();

// A loopback port held bound but never listening, for "nothing answers there": connections
// are refused, and no other program of a parallel run can take the port meanwhile (a free
// port that was only looked up can be handed out again).
class DeadPort
{
public:
    DeadPort();
    ~DeadPort();
    DeadPort (const DeadPort&) = delete;
    DeadPort& operator= (const DeadPort&) = delete;
    int port() const { return port_; }

private:
    int fd = -1;
    int port_ = 0;
};

// Accepts connections and runs the script on each (fd, stop flag) in its own thread.
class ScriptedServer
{
public:
    using Script = std::function<void (int fd, const std::atomic<bool>& stop)>;
    explicit ScriptedServer (Script script);
    ~ScriptedServer();
    int port() const { return port_; }

    // Reads an HTTP request head (up to the blank line); "" on close or time-out.
    static std::string readRequestHead (int fd, std::chrono::milliseconds timeout = std::chrono::seconds (3));
    static void writeAll (int fd, const std::string& bytes);
    static std::string acceptFor (const std::string& requestHead);

private:
    int listenFd = -1;
    int port_ = 0;
    std::atomic<bool> stop { false };
    std::thread acceptor;
    std::vector<std::thread> sessions;
    Script script;
};

// A self-signed certificate (by default for 127.0.0.1 and localhost), written to files.
struct TestCertificate
{
    std::string certFile, keyFile, dir;
    static TestCertificate make (const std::string& altNames = "IP:127.0.0.1,DNS:localhost");
    ~TestCertificate();
};

// Echoes text and binary messages; a text "close:<code>:<reason>" makes it close with that
// code; a text "burst:<n>" makes it send n binary messages of 8 bytes.
class EchoServer
{
public:
    // Plain when certificate is null.
    explicit EchoServer (const TestCertificate* certificate);
    ~EchoServer();
    int port() const { return port_; }
    std::string lastServerName() const; // SNI of the last TLS client

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
    int port_ = 0;
};

// Terminates TLS and passes the bytes on to a plain TCP port (as a tunnel in front of a relay does).
class TlsForwarder
{
public:
    TlsForwarder (const TestCertificate& certificate, int targetPort);
    ~TlsForwarder();
    int port() const { return server->port(); }

private:
    void* context = nullptr; // SSL_CTX
    std::unique_ptr<ScriptedServer> server;
};

// The relay program of this build, started on 127.0.0.1 and stopped by the destructor; the
// session tests' starter does the work.
class RelayProcess
{
public:
    static std::string binary();
    static std::unique_ptr<RelayProcess> start (int port = 0);
    ~RelayProcess();
    int port() const;

private:
    RelayProcess() = default;
    std::unique_ptr<TestRelay> relay;
};

// Waits until nothing accepts on the port (a stopped relay's port is free again).
bool waitPortClosed (int port, std::chrono::milliseconds timeout);
bool portAccepts (int port);

} // namespace session_test
