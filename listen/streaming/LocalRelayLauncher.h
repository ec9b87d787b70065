// Finds the relay program and starts it as a detached process (double fork, new session,
// standard streams on /dev/null). Only a relay this launcher started is ever stopped, by
// its process id. Started from the streaming thread; the owner may stop it from another.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

class LocalRelayLauncher
{
public:
    // Beside the running executable, this project's build output, then each PATH folder.
    static std::vector<std::string> candidatePaths (const std::string& programName);
    // The first candidate that is an executable file; "" when none is.
    static std::string findRelayProgram (const std::string& programName);

    // Starts program with args (argv[0] is the program path); the relay's process id, or -1.
    pid_t start (const std::string& program, const std::vector<std::string>& args);

    pid_t startedPid() const { return pid.load(); }
    // Whether the relay started last still runs as that program.
    bool startedRelayRunning() const;
    // SIGTERM to the relay started last, if it still runs that program; waits up to timeoutMs.
    bool stopStartedRelay (int timeoutMs);

private:
    std::atomic<pid_t> pid { -1 };
    mutable std::mutex programLock; // start runs on the streaming thread, the checks anywhere
    std::string program;            // as resolved at start, to recognise the process later
};
