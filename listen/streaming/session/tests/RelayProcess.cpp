#include "RelayProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {
int freePort()
{
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ::bind (fd, (sockaddr*) &a, sizeof (a));
    socklen_t len = sizeof (a);
    ::getsockname (fd, (sockaddr*) &a, &len);
    ::close (fd);
    return ntohs (a.sin_port);
}

bool accepts (int port)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons ((uint16_t) port);
    a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    const bool ok = ::connect (fd, (sockaddr*) &a, sizeof (a)) == 0;
    ::close (fd);
    return ok;
}
} // namespace

std::unique_ptr<TestRelay> TestRelay::start (int port)
{
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        auto r = std::unique_ptr<TestRelay> (new TestRelay());
        r->port_ = port != 0 ? port : freePort();
        const std::string addr = "127.0.0.1:" + std::to_string (r->port_);
        r->pid_ = ::fork();
        if (r->pid_ == 0)
        {
            // Only async-signal-safe calls after fork (other threads may hold locks). The relay
            // keeps none of this process's descriptors: a proxy's or a session's socket it
            // inherited would stay open in it, so closing or resetting that socket here would
            // send nothing and its peer would wait on a dead link for ever.
            const int devNull = ::open ("/dev/null", O_RDWR);
            ::dup2 (devNull, 1);
            ::dup2 (devNull, 2);
            ::close_range (3, ~0U, 0);
            ::execl (TOVEL_RELAY_BINARY, TOVEL_RELAY_BINARY, "-addr", addr.c_str(), "-no-tunnel", (char*) nullptr);
            ::_exit (127);
        }
        // Sanitized builds start slowly, the more so on a busy machine.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        while (std::chrono::steady_clock::now() < end)
        {
            if (accepts (r->port_))
                return r;
            int status = 0;
            if (::waitpid (r->pid_, &status, WNOHANG) == r->pid_)
            {
                r->pid_ = -1;
                break;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        if (port != 0)
            return nullptr;
    }
    return nullptr;
}

void TestRelay::kill()
{
    if (pid_ > 0)
    {
        ::kill (pid_, SIGKILL);
        int status = 0;
        ::waitpid (pid_, &status, 0);
        pid_ = -1;
    }
}

TestRelay::~TestRelay()
{
    if (pid_ > 0)
    {
        ::kill (pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 100; ++i)
        {
            if (::waitpid (pid_, &status, WNOHANG) == pid_)
            {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        kill();
    }
}
