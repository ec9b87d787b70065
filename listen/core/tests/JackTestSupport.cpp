#include "JackTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cmath>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace jack_test {

namespace {

// Whether this process may schedule threads in real time (root with the capability, or an
// rtprio limit): asked in a child, so the test process itself is left as it is.
bool realTimeAllowed()
{
    static const bool allowed = [] {
        const pid_t child = fork();
        if (child == 0)
        {
            sched_param p {};
            p.sched_priority = sched_get_priority_min (SCHED_FIFO);
            _exit (sched_setscheduler (0, SCHED_FIFO, &p) == 0 ? 0 : 1);
        }
        int status = 0;
        return child > 0 && waitpid (child, &status, 0) == child && WIFEXITED (status) && WEXITSTATUS (status) == 0;
    }();
    return allowed;
}

bool serverAnswers()
{
    jack_status_t status {};
    if (auto* c = jack_client_open ("probe", JackNoStartServer, &status))
    {
        jack_client_close (c);
        return true;
    }
    return false;
}

void silentJackErrors (const char*) {}

} // namespace

JackServer::JackServer()
{
    setenv ("JACK_NO_AUDIO_RESERVATION", "1", 1);
    jack_set_error_function (silentJackErrors);
    jack_set_info_function (silentJackErrors);

    // A machine runs at most eight JACK servers, and a server that dies without closing
    // keeps its entry in JACK's shared registry until another server starts under its
    // name. A few fixed names let the next test reclaim such an entry instead of leaving
    // one more behind; when others hold every slot, wait for one.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (std::chrono::steady_clock::now() < until)
    {
        for (int k = 0; k < 4; ++k)
        {
            name = "tovel-listen-test-" + std::to_string (k);
            setenv ("JACK_DEFAULT_SERVER", name.c_str(), 1);
            if (! serverAnswers() && start())
                return;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (300 + std::rand() % 700));
    }
    ADD_FAILURE() << "jackd did not start";
}

bool JackServer::start()
{
    // In real time where allowed, as a studio runs it: the server's cycle and its clients'
    // process threads then keep their turns on a machine whose every core is busy, where
    // without it late cycles drop what they carry.
    const char* schedule = realTimeAllowed() ? "-R" : "-r";
    const pid_t parent = getpid();
    pid = fork();
    if (pid == 0)
    {
        prctl (PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit (1);
        if (freopen ("/dev/null", "w", stdout) == nullptr || freopen ("/dev/null", "w", stderr) == nullptr)
            _exit (1);
        execlp ("jackd", "jackd", schedule, "-n", name.c_str(), "-d", "dummy", "-r", "48000", "-p", "256", "-C", "2", "-P", "4",
                (char*) nullptr);
        _exit (127);
    }
    for (int i = 0; i < 200; ++i)
    {
        if (serverAnswers())
            return true;
        int status = 0;
        if (waitpid (pid, &status, WNOHANG) == pid)
        {
            pid = -1;
            return false;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    stop();
    return false;
}

JackServer::~JackServer()
{
    stop();
}

void JackServer::stop()
{
    if (pid <= 0)
        return;
    kill (pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i)
    {
        if (waitpid (pid, &status, WNOHANG) == pid)
        {
            pid = -1;
            // Lets the clients of this process hear that the server has gone.
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
            return;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    kill (pid, SIGKILL);
    waitpid (pid, &status, 0);
    pid = -1;
}

//==============================================================================
StandIn::StandIn (const std::string& n, int numSinks, int numSources) : name (n)
{
    jack_status_t status {};
    client = jack_client_open (name.c_str(), (jack_options_t) (JackNoStartServer | JackUseExactName), &status);
    if (client == nullptr)
    {
        ADD_FAILURE() << "stand-in " << name << " could not join the server";
        return;
    }
    for (int i = 0; i < numSinks; ++i)
    {
        sinkPorts.push_back (jack_port_register (client, ("playback_" + std::to_string (i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        sinks.push_back (std::make_unique<Sink>());
    }
    for (int i = 0; i < numSources; ++i)
    {
        sourcePorts.push_back (jack_port_register (client, ("capture_" + std::to_string (i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
        sourceState.push_back (std::make_unique<Source>());
    }
    jack_set_process_callback (client, process, this);
    jack_set_port_connect_callback (client, portConnect, this);
    jack_on_shutdown (
        client, [] (void* arg) { static_cast<StandIn*> (arg)->serverGone.store (true); }, this);
    jack_activate (client);
}

StandIn::~StandIn()
{
    close();
}

void StandIn::close()
{
    // libjack cannot close a client whose server has gone; the process ends soon anyway.
    if (client != nullptr && ! serverGone.load())
    {
        jack_deactivate (client);
        jack_client_close (client);
        client = nullptr;
    }
}

int StandIn::process (jack_nframes_t n, void* arg)
{
    auto& self = *static_cast<StandIn*> (arg);
    const int64_t start = self.frames.load();

    for (size_t p = 0; p < self.sourcePorts.size(); ++p)
    {
        auto* out = static_cast<float*> (jack_port_get_buffer (self.sourcePorts[p], n));
        const auto& s = *self.sourceState[p];
        const float constant = s.constant.load(), tone = s.tone.load();
        const int64_t toneStart = s.toneStart.load();
        for (jack_nframes_t i = 0; i < n; ++i)
        {
            const int64_t f = start + (int64_t) i;
            float v = constant;
            if (tone != 0.0f && f >= toneStart)
                v += tone * (float) std::sin (2.0 * M_PI * 1000.0 * (double) (f - toneStart) / JackServer::rate + 0.5 * M_PI);
            out[i] = v;
        }
    }

    for (size_t p = 0; p < self.sinkPorts.size(); ++p)
    {
        auto* in = static_cast<const float*> (jack_port_get_buffer (self.sinkPorts[p], n));
        auto& sink = *self.sinks[p];
        if (sink.clearRequest.exchange (0) != 0)
            sink.count.store (0);
        size_t count = sink.count.load();
        for (jack_nframes_t i = 0; i < n && count < recordCapacity; ++i)
            sink.data[count++] = in[i];
        sink.count.store (count);
    }

    self.frames.store (start + (int64_t) n);
    if (const int ms = self.stallMs.load(); ms > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (ms));
    return 0;
}

void StandIn::portConnect (jack_port_id_t a, jack_port_id_t b, int, void* arg)
{
    auto& self = *static_cast<StandIn*> (arg);
    if (self.client == nullptr)
        return;
    auto mine = [&] (jack_port_id_t id) {
        auto* port = jack_port_by_id (self.client, id);
        return port != nullptr && jack_port_is_mine (self.client, port);
    };
    if (mine (a) || mine (b))
        self.connectionEvents++;
}

void StandIn::setSource (int port, float constant, float toneLevel, int64_t toneStartFrame)
{
    auto& s = *sourceState[(size_t) port];
    s.toneStart.store (toneStartFrame);
    s.tone.store (toneLevel);
    s.constant.store (constant);
}

std::vector<float> StandIn::recorded (int port) const
{
    const auto& sink = *sinks[(size_t) port];
    const size_t n = sink.count.load();
    return std::vector<float> (sink.data.begin(), sink.data.begin() + (std::ptrdiff_t) n);
}

void StandIn::clearRecordings()
{
    for (auto& s : sinks)
        s->clearRequest.store (1);
    for (auto& s : sinks)
        while (s->clearRequest.load() != 0 && client != nullptr && ! serverGone.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
}

bool StandIn::isSourceConnected (int port) const
{
    return client != nullptr && ! serverGone.load() && jack_port_connected (sourcePorts[(size_t) port]) > 0;
}

bool StandIn::isSinkConnected (int port) const
{
    return client != nullptr && ! serverGone.load() && jack_port_connected (sinkPorts[(size_t) port]) > 0;
}

//==============================================================================
void runScenario (const std::function<void()>& body)
{
    auto* mm = juce::MessageManager::getInstance();
    // A message manager's loop runs only once: after it stops it returns at once.
    if (mm->hasStopMessageBeenSent())
    {
        ADD_FAILURE() << "runScenario: one scenario per test";
        return;
    }
    std::thread worker ([&] {
        body();
        mm->stopDispatchLoop();
    });
    mm->runDispatchLoop();
    worker.join();
}

bool waitFor (const std::function<bool()>& done, int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}

void sleepMs (int ms)
{
    std::this_thread::sleep_for (std::chrono::milliseconds (ms));
}

} // namespace jack_test
