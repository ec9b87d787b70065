// The quick-tunnel supervisor: runs the outside tunnel program against the relay's port, takes
// the public URL from its output into the hub, checks the tunnel through the relay's own
// /healthz and restarts the program when it ends or the tunnel goes dead.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace relay {

class relayHub;

inline constexpr std::string_view kQuickTunnelDomain = "trycloudflare.com";

// The leftmost "https://<letters, digits, hyphens>.<domain>" in the line; "" when none.
std::string findTunnelURL (std::string_view line, std::string_view domain = kQuickTunnelDomain);

bool isExistingFile (const std::string& path);
// TOVEL_CLOUDFLARED_BIN alone when set, else beside our own program, the application folder,
// the two usual install folders, then PATH; "" when none.
std::string resolveCloudflaredBinary (const std::string& argv0);

// How the health check reaches the tunnel; the real ones use the system resolver and go out
// over the network, tests keep it on 127.0.0.1.
struct tunnelHealthPath
{
    std::function<bool (const std::string& host)> resolve;
    // The status of a GET of the URL, redirects and body included, within the time; nullopt on error.
    std::function<std::optional<int> (const std::string& url, std::chrono::milliseconds timeout)> get;
    static tunnelHealthPath system();
};

bool checkTunnelHealthy (std::string_view url, const tunnelHealthPath& path,
                         std::chrono::milliseconds timeout = std::chrono::seconds (8));

struct tunnelSupervisorSettings
{
    std::string domain { kQuickTunnelDomain };
    tunnelHealthPath health = tunnelHealthPath::system();
    std::chrono::milliseconds startRetry { 5000 };
    std::chrono::milliseconds restartDelay { 3000 };
    std::chrono::milliseconds healthGrace { 60000 };
    std::chrono::milliseconds healthInterval { 45000 };
    std::chrono::milliseconds healthTimeout { 8000 };
};

class tunnelSupervisor
{
public:
    tunnelSupervisor (relayHub& hub, std::string listenAddr, std::string program,
                      tunnelSupervisorSettings settings = {});
    // Kills the running program (only the one it started) and waits for every task.
    ~tunnelSupervisor();
    tunnelSupervisor (const tunnelSupervisor&) = delete;
    tunnelSupervisor& operator= (const tunnelSupervisor&) = delete;

    void start();
    // The process id of the running program, -1 when none.
    int currentPid() const;

private:
    struct child;
    void loop();
    void runOnce();
    void monitor (std::shared_ptr<child> c, std::string url);
    // Sleeps for d; false when stopping.
    bool sleepFor (std::chrono::milliseconds d);

    relayHub& hub_;
    const std::string listenAddr_;
    const std::string program_;
    const tunnelSupervisorSettings settings_;
    mutable std::mutex mu_; // stopping_, current_
    std::condition_variable cv_;
    bool stopping_ = false;
    std::shared_ptr<child> current_;
    std::thread thread_;
};

} // namespace relay
