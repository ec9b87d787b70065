/*
 * Finds a relay program, starts it detached from this process, and later checks on it or stops it.
 * Starting forks twice, so the relay is no child of this process and cannot be waited for; its id
 * comes back through a pipe. The id and the resolved program path are stored together, and both
 * must match /proc before the relay is taken as running or sent a signal.
 */
#include "LocalRelayLauncher.h"

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef TOVEL_RELAY_BUILD_PATH
#define TOVEL_RELAY_BUILD_PATH ""
#endif

namespace {

bool isExecutableFile (const std::string& path)
{
    struct stat st
    {};
    // Folders can carry the execute permission too, hence the test for a regular file. stat
    // follows links, so a link to a program is accepted.
    return ! path.empty() && ::stat (path.c_str(), &st) == 0 && S_ISREG (st.st_mode) && ::access (path.c_str(), X_OK) == 0;
}

std::string readLink (const std::string& path)
{
    char buf[PATH_MAX];
    const ssize_t n = ::readlink (path.c_str(), buf, sizeof buf - 1);
    // readlink writes no terminating zero, so the text is built from the returned length. A
    // failure gives an empty string.
    return n > 0 ? std::string (buf, (size_t) n) : std::string();
}

std::string realPath (const std::string& path)
{
    char buf[PATH_MAX];
    // /proc shows a program's resolved path, so the stored path must have its links resolved as
    // well, or startedRelayRunning would never match for a linked program.
    return ::realpath (path.c_str(), buf) != nullptr ? std::string (buf) : path;
}

} // namespace

std::vector<std::string> LocalRelayLauncher::candidatePaths (const std::string& programName)
{
    // The order is the priority, since findRelayProgram takes the first executable hit: beside the
    // running program, then the build path, then PATH.
    std::vector<std::string> out;
    const std::string self = readLink ("/proc/self/exe");
    if (const auto slash = self.rfind ('/'); slash != std::string::npos)
        out.push_back (self.substr (0, slash + 1) + programName);

    const std::string built = TOVEL_RELAY_BUILD_PATH;
    // The build path is used only if its file name is the one asked for. Without a slash, rfind
    // gives npos, and adding 1 wraps to 0, so the whole text is compared.
    if (! built.empty() && built.substr (built.rfind ('/') + 1) == programName)
        out.push_back (built);

    if (const char* pathEnv = std::getenv ("PATH"))
    {
        const std::string path = pathEnv;
        size_t start = 0;
        while (start <= path.size())
        {
            size_t end = path.find (':', start);
            if (end == std::string::npos)
                end = path.size();
            // For PATH "/usr/bin::bin:/opt/x" only /usr/bin and /opt/x are used; the empty entry
            // and the relative "bin" are skipped.
            const std::string dir = path.substr (start, end - start);
            // An empty entry means the working folder; a relay found there is not trusted.
            if (! dir.empty() && dir[0] == '/')
                out.push_back (dir + "/" + programName);
            start = end + 1;
        }
    }
    return out;
}

std::string LocalRelayLauncher::findRelayProgram (const std::string& programName)
{
    for (const auto& candidate : candidatePaths (programName))
        if (isExecutableFile (candidate))
            return candidate;
    return {};
}

pid_t LocalRelayLauncher::start (const std::string& programPath, const std::vector<std::string>& args)
{
    // Everything the children use is built before fork: after it only async-signal-safe calls.
    std::vector<std::string> argvStrings;
    // argv points into these strings, so the vector must not change once the pointers are taken.
    // The program path becomes the relay's argv[0].
    argvStrings.push_back (programPath);
    argvStrings.insert (argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argvStrings)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    int pidPipe[2];
    // Close-on-exec keeps the pipe out of any program that is executed while it is open.
    if (::pipe2 (pidPipe, O_CLOEXEC) != 0)
        return -1;

    const pid_t child = ::fork();
    if (child < 0)
    {
        ::close (pidPipe[0]);
        ::close (pidPipe[1]);
        return -1;
    }
    if (child == 0)
    {
        ::setsid();
        // The middle process exits at once, which leaves the relay to be adopted. Not being the
        // session leader, the relay also does not pick up a controlling terminal. If this fork
        // fails, -1 is reported and start returns -1.
        const pid_t grandchild = ::fork();
        if (grandchild != 0)
        {
            // Hand the relay's id to the starter, then leave it to init.
            const pid_t report = grandchild;
            [[maybe_unused]] const ssize_t w = ::write (pidPipe[1], &report, sizeof report);
            ::_exit (0);
        }
        const int devNull = ::open ("/dev/null", O_RDWR);
        if (devNull >= 0)
        {
            ::dup2 (devNull, 0);
            ::dup2 (devNull, 1);
            ::dup2 (devNull, 2);
            // If this process had one of 0 to 2 closed, open may have returned that very number,
            // which must then stay open.
            if (devNull > 2)
                ::close (devNull);
        }
        // No socket or file of the session may live on in the relay.
        ::close_range (3, ~0U, 0);
        ::signal (SIGHUP, SIG_IGN);
        ::signal (SIGPIPE, SIG_DFL);
        // A blocked-signal mask survives exec. Without clearing it, a SIGTERM blocked in the
        // starting thread would stay blocked in the relay, and stopStartedRelay would have no
        // effect.
        sigset_t none;
        sigemptyset (&none);
        ::sigprocmask (SIG_SETMASK, &none, nullptr);
        ::execv (argv[0], argv.data());
        ::_exit (127);
    }

    ::close (pidPipe[1]);
    int status = 0;
    // Collects the middle process, which would otherwise remain as a zombie.
    while (::waitpid (child, &status, 0) < 0 && errno == EINTR) {}
    pid_t reported = -1;
    ssize_t n;
    do
        n = ::read (pidPipe[0], &reported, sizeof reported);
    while (n < 0 && errno == EINTR);
    ::close (pidPipe[0]);
    if (n != (ssize_t) sizeof reported || reported <= 0)
        return -1;

    {
        // Id and path change under one lock, so a reader never pairs a new id with an old path. A
        // second start replaces both, and the earlier relay is no longer tracked.
        const std::lock_guard<std::mutex> l (programLock);
        program = realPath (programPath);
        pid.store (reported);
    }
    // The id shows that the forks worked, not that the program was executed; startedRelayRunning
    // tells that.
    return reported;
}

bool LocalRelayLauncher::startedRelayRunning() const
{
    std::string expected;
    pid_t id;
    {
        const std::lock_guard<std::mutex> l (programLock);
        id = pid.load();
        expected = program;
    }
    if (id <= 0)
        return false;
    // A finished relay (even one left as a zombie) has no executable link any more, and a
    // reused id belongs to another program.
    const std::string exe = readLink ("/proc/" + std::to_string (id) + "/exe");
    return ! exe.empty() && exe == expected;
}

bool LocalRelayLauncher::stopStartedRelay (int timeoutMs)
{
    if (! startedRelayRunning())
    {
        pid = -1;
        return false;
    }
    ::kill (pid.load(), SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (startedRelayRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    // False has two meanings: no relay was running, or it outlived the timeout. In the second case
    // the id is kept, so the call can be repeated. Only SIGTERM is sent, never a forced kill.
    const bool stopped = ! startedRelayRunning();
    if (stopped)
        pid = -1;
    return stopped;
}
