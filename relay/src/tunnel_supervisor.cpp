#include "tunnel_supervisor.h"

#include "http_client.h"
#include "relay_hub.h"
#include "relay_log.h"
#include "relay_text.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <netdb.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace relay {

namespace {

bool isLabelChar (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

std::string trimURL (std::string_view url)
{
    std::string out = trimSpace (url);
    while (! out.empty() && out.back() == '/') out.pop_back();
    return out;
}

// "exit status 1", "signal: killed", or "<nil>" for a clean exit.
std::string exitText (int status)
{
    if (WIFEXITED (status)) return WEXITSTATUS (status) == 0 ? "<nil>" : "exit status " + std::to_string (WEXITSTATUS (status));
    if (WIFSIGNALED (status))
    {
        std::string name = ::strsignal (WTERMSIG (status));
        if (! name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char> (name[0] + 32);
        return "signal: " + name;
    }
    return "exit status " + std::to_string (status);
}

std::string executableDir (const std::string& argv0)
{
    char buf[PATH_MAX];
    const ssize_t n = ::readlink ("/proc/self/exe", buf, sizeof buf - 1);
    std::string path;
    if (n > 0) path.assign (buf, static_cast<std::size_t> (n));
    else if (! argv0.empty() && argv0[0] == '/') path = argv0;
    else if (! argv0.empty() && ::getcwd (buf, sizeof buf)) path = std::string (buf) + "/" + argv0;
    const auto slash = path.rfind ('/');
    return slash == std::string::npos ? std::string() : path.substr (0, slash);
}

std::string lookPath (const std::string& name)
{
    const char* env = std::getenv ("PATH");
    if (! env) return {};
    std::string_view rest (env);
    for (;;)
    {
        const auto colon = rest.find (':');
        std::string dir (rest.substr (0, colon));
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        if (isExistingFile (candidate) && ::access (candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) return {};
        rest.remove_prefix (colon + 1);
    }
}

} // namespace

std::string findTunnelURL (std::string_view line, std::string_view domain)
{
    constexpr std::string_view scheme = "https://";
    for (std::size_t at = line.find (scheme); at != std::string_view::npos; at = line.find (scheme, at + 1))
    {
        std::size_t p = at + scheme.size();
        const std::size_t labelStart = p;
        while (p < line.size() && isLabelChar (line[p])) ++p;
        if (p == labelStart || p >= line.size() || line[p] != '.') continue;
        if (line.substr (p + 1, domain.size()) == domain) return std::string (line.substr (at, p + 1 + domain.size() - at));
    }
    return {};
}

bool isExistingFile (const std::string& path)
{
    struct stat st
    {};
    return ! path.empty() && ::stat (path.c_str(), &st) == 0 && ! S_ISDIR (st.st_mode);
}

std::string resolveCloudflaredBinary (const std::string& argv0)
{
    if (const char* env = std::getenv ("TOVEL_CLOUDFLARED_BIN"))
    {
        const std::string p = trimSpace (env);
        if (! p.empty()) return isExistingFile (p) ? p : std::string();
    }
    std::vector<std::string> candidates;
    if (const std::string dir = executableDir (argv0); ! dir.empty()) candidates.push_back (dir + "/cloudflared");
    if (const char* home = std::getenv ("HOME"); home && *home)
        candidates.push_back (std::string (home) + "/Library/Application Support/TovelAudio/Listen/cloudflared");
    candidates.push_back ("/opt/homebrew/bin/cloudflared");
    candidates.push_back ("/usr/local/bin/cloudflared");
    for (const auto& c : candidates)
        if (isExistingFile (c)) return c;
    return lookPath ("cloudflared");
}

tunnelHealthPath tunnelHealthPath::system()
{
    tunnelHealthPath p;
    p.resolve = [] (const std::string& host) {
        addrinfo hints {};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        const int rc = ::getaddrinfo (host.c_str(), nullptr, &hints, &res);
        if (res) ::freeaddrinfo (res);
        return rc == 0;
    };
    p.get = [] (const std::string& url, std::chrono::milliseconds timeout) { return httpGetStatus (url, timeout); };
    return p;
}

bool checkTunnelHealthy (std::string_view urlIn, const tunnelHealthPath& path, std::chrono::milliseconds timeout)
{
    const std::string url = trimURL (urlIn);
    const auto parsed = parseHttpURL (url);
    if (! parsed || parsed->host.empty()) return false;
    if (! path.resolve || ! path.resolve (parsed->host)) return false;
    if (! path.get) return false;
    const auto status = path.get (url + "/healthz", timeout);
    return status && *status == 200;
}

struct tunnelSupervisor::child
{
    explicit child (pid_t p) : pid (p) {}
    const pid_t pid;
    std::mutex mu; // reaped: the pid is ours to signal only until it is reaped
    bool reaped = false;
    std::mutex doneMu;
    std::condition_variable doneCv;
    bool done = false;

    void kill()
    {
        std::lock_guard lock (mu);
        if (! reaped) ::kill (pid, SIGKILL);
    }
    void signalDone()
    {
        std::lock_guard lock (doneMu);
        done = true;
        doneCv.notify_all();
    }
    // False once done.
    bool waitUnlessDone (std::chrono::milliseconds d)
    {
        std::unique_lock lock (doneMu);
        return ! doneCv.wait_for (lock, d, [this] { return done; });
    }
};

tunnelSupervisor::tunnelSupervisor (relayHub& hub, std::string listenAddr, std::string program,
                                    tunnelSupervisorSettings settings)
    : hub_ (hub), listenAddr_ (std::move (listenAddr)), program_ (std::move (program)), settings_ (std::move (settings)) {}

tunnelSupervisor::~tunnelSupervisor()
{
    std::shared_ptr<child> c;
    {
        std::lock_guard lock (mu_);
        stopping_ = true;
        c = current_;
        cv_.notify_all();
    }
    if (c) c->kill();
    if (thread_.joinable()) thread_.join();
}

void tunnelSupervisor::start()
{
    if (program_.empty()) return;
    thread_ = std::thread ([this] { loop(); });
}

int tunnelSupervisor::currentPid() const
{
    std::lock_guard lock (mu_);
    return current_ ? current_->pid : -1;
}

bool tunnelSupervisor::sleepFor (std::chrono::milliseconds d)
{
    std::unique_lock lock (mu_);
    return ! cv_.wait_for (lock, d, [this] { return stopping_; });
}

void tunnelSupervisor::loop()
{
    for (;;)
    {
        {
            std::lock_guard lock (mu_);
            if (stopping_) return;
        }
        runOnce();
    }
}

void tunnelSupervisor::runOnce()
{
    const std::string localURL = "http://127.0.0.1:" + extractListenPort (listenAddr_);
    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC) != 0)
    {
        relayLog ("cloudflared start error: pipe: " + std::string (std::strerror (errno)) + " (retrying in 5s)");
        sleepFor (settings_.startRetry);
        return;
    }
    std::vector<std::string> args = { program_, "tunnel", "--no-autoupdate", "--protocol", "http2", "--url", localURL };
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back (a.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init (&fa);
    posix_spawn_file_actions_addopen (&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&fa, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&fa, fds[1], STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init (&attr);
    sigset_t none, defaults;
    sigemptyset (&none);
    sigemptyset (&defaults);
    sigaddset (&defaults, SIGPIPE);
    posix_spawnattr_setsigmask (&attr, &none);
    posix_spawnattr_setsigdefault (&attr, &defaults);
    posix_spawnattr_setflags (&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    std::shared_ptr<child> c;
    int rc = 0;
    {
        // Under mu_ so that a stop either sees this child or comes before it is started.
        std::lock_guard lock (mu_);
        if (stopping_) rc = ECANCELED;
        else
        {
            rc = ::posix_spawn (&pid, program_.c_str(), &fa, &attr, argv.data(), environ);
            if (rc == 0) current_ = c = std::make_shared<child> (pid);
        }
    }
    posix_spawn_file_actions_destroy (&fa);
    posix_spawnattr_destroy (&attr);
    if (rc != 0)
    {
        ::close (fds[0]);
        ::close (fds[1]);
        if (rc == ECANCELED) return;
        relayLog ("cloudflared start error: fork/exec " + program_ + ": " + std::strerror (rc) + " (retrying in 5s)");
        sleepFor (settings_.startRetry);
        return;
    }

    // The waiting task: waits without reaping, then reaps under the child's lock so a kill never
    // reaches a recycled pid; closing the write end lets the reader see the end of the output.
    std::promise<std::string> exitPromise;
    std::future<std::string> exitResult = exitPromise.get_future();
    const int writeEnd = fds[1];
    std::thread waiter ([c, writeEnd, p = std::move (exitPromise)]() mutable {
        siginfo_t info {};
        while (::waitid (P_PID, static_cast<id_t> (c->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR)
        {
        }
        int status = 0;
        {
            std::lock_guard lock (c->mu);
            while (::waitpid (c->pid, &status, 0) < 0 && errno == EINTR)
            {
            }
            c->reaped = true;
        }
        ::close (writeEnd);
        p.set_value (exitText (status));
    });

    std::string runURL;
    std::thread monitorThread;
    std::string pending;
    constexpr std::size_t kMaxLine = 64 * 1024;
    char buf[4096];
    bool reading = true;
    while (reading)
    {
        const ssize_t n = ::read (fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
        {
            if (! pending.empty()) pending += '\n'; // the last line without its newline
            reading = false;
        }
        else
        {
            pending.append (buf, static_cast<std::size_t> (n));
        }
        std::size_t start = 0;
        for (std::size_t nl; (nl = pending.find ('\n', start)) != std::string::npos; start = nl + 1)
        {
            std::string_view line (pending.data() + start, nl - start);
            if (! line.empty() && line.back() == '\r') line.remove_suffix (1);
            const std::string url = findTunnelURL (line, settings_.domain);
            if (url.empty()) continue;
            relayLog ("Cloudflare Tunnel ready: " + url + " -> " + localURL);
            hub_.setTunnelURL (url);
            if (runURL.empty())
            {
                runURL = url;
                monitorThread = std::thread ([this, c, url] { monitor (c, url); });
            }
        }
        pending.erase (0, start);
        // A line past the limit ends reading, as a line scanner would.
        if (pending.size() >= kMaxLine) reading = false;
    }
    ::close (fds[0]);
    const std::string result = exitResult.get();
    waiter.join();
    c->signalDone();
    if (monitorThread.joinable()) monitorThread.join();
    {
        std::lock_guard lock (mu_);
        current_.reset();
    }
    if (! runURL.empty()) hub_.clearTunnelURL (runURL);
    relayLog ("cloudflared exited (" + result + "), restarting in 3s...");
    sleepFor (settings_.restartDelay);
}

void tunnelSupervisor::monitor (std::shared_ptr<child> c, std::string url)
{
    if (! c->waitUnlessDone (settings_.healthGrace)) return;
    int failures = 0;
    for (;;)
    {
        if (checkTunnelHealthy (url, settings_.health, settings_.healthTimeout)) failures = 0;
        else ++failures;
        if (failures >= 2)
        {
            relayLog ("Cloudflare Tunnel " + url + " expired or unreachable, cycling cloudflared...");
            hub_.clearTunnelURL (url);
            c->kill();
            return;
        }
        if (! c->waitUnlessDone (settings_.healthInterval)) return;
    }
}

} // namespace relay
