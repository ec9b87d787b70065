// Every plug-in's editor opened in a real host window on a private X server: the built VST3
// and LV2 in tovel-plugin-editor-host (audio running all the while) and each Standalone.
// A row passes when the editor's window has the editor's size, the page's call reaches the
// editor and the editor's frame event reaches the page (the page reports the first one),
// each close leaves the host without a child, and the program exits 0 leaving no process.
//
// This process is a child subreaper: whatever the programs under test leave behind is
// re-parented here, where the test sees it and kills it.

#include "EditorHostRows.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Process
{
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string pending, transcript;
};

// The process groups started and not yet stopped: killed by the signal handler when the test
// itself is ended from outside (a time-out), since its tear-down does not run then.
std::atomic<pid_t> liveGroups[4];

void track (pid_t group, bool live)
{
    for (auto& slot : liveGroups)
    {
        pid_t expected = live ? 0 : group;
        if (slot.compare_exchange_strong (expected, live ? group : 0))
            return;
    }
}

extern "C" void killLiveGroups (int signal)
{
    for (auto& slot : liveGroups)
        if (const pid_t group = slot.load(); group > 0)
            ::kill (-group, SIGKILL);
    ::signal (signal, SIG_DFL);
    ::raise (signal);
}

// Started in a process group of its own, standard error joined to standard output.
Process spawn (const std::vector<std::string>& args, const std::vector<std::string>& env, bool withInput, int extraFd = -1)
{
    int outPipe[2], inPipe[2] = { -1, -1 };
    if (::pipe2 (outPipe, O_CLOEXEC) != 0 || (withInput && ::pipe2 (inPipe, O_CLOEXEC) != 0))
        return {};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2 (&actions, outPipe[1], 2);
    if (withInput)
        posix_spawn_file_actions_adddup2 (&actions, inPipe[0], 0);
    else
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    if (extraFd >= 0)
        posix_spawn_file_actions_adddup2 (&actions, extraFd, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init (&attr);
    posix_spawnattr_setflags (&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup (&attr, 0);

    std::vector<char*> argv, envp;
    for (const auto& a : args)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);
    for (const auto& e : env)
        envp.push_back (const_cast<char*> (e.c_str()));
    envp.push_back (nullptr);

    Process p;
    if (::posix_spawnp (&p.pid, argv[0], &actions, &attr, argv.data(), envp.data()) != 0)
        p.pid = -1;
    else
        track (p.pid, true);
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attr);

    ::close (outPipe[1]);
    p.out = outPipe[0];
    if (withInput)
    {
        ::close (inPipe[0]);
        p.in = inPipe[1];
    }
    return p;
}

// The next output line that matches, waiting at most until the deadline; every line read
// is kept in the transcript.
bool waitForLine (Process& p, const std::regex& pattern, Clock::time_point deadline, std::vector<std::string>* groups = nullptr)
{
    for (;;)
    {
        for (auto nl = p.pending.find ('\n'); nl != std::string::npos; nl = p.pending.find ('\n'))
        {
            const auto line = p.pending.substr (0, nl);
            p.pending.erase (0, nl + 1);
            p.transcript += line + "\n";
            std::smatch m;
            if (std::regex_search (line, m, pattern))
            {
                if (groups != nullptr)
                    groups->assign (m.begin(), m.end());
                return true;
            }
        }

        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
        if (left <= 0 || p.out < 0)
            return false;
        pollfd pfd { p.out, POLLIN, 0 };
        if (::poll (&pfd, 1, (int) left) <= 0)
            continue;
        char buffer[4096];
        const auto n = ::read (p.out, buffer, sizeof buffer);
        if (n <= 0)
        {
            ::close (p.out);
            p.out = -1;
            continue;
        }
        p.pending.append (buffer, (size_t) n);
    }
}

const std::regex& neverMatches()
{
    static const std::regex none ("(?!)");
    return none;
}

// Whether a line read since offset `from` of the transcript matches; reads on until the
// deadline. Lines are not consumed, so what comes in any order can be waited for in turn.
bool waitFor (Process& p, const std::regex& pattern, size_t from, Clock::time_point deadline, std::vector<std::string>* groups = nullptr)
{
    for (;;)
    {
        std::istringstream lines (p.transcript.substr (std::min (from, p.transcript.size())));
        std::string line;
        while (std::getline (lines, line))
        {
            std::smatch m;
            if (std::regex_search (line, m, pattern))
            {
                if (groups != nullptr)
                    groups->assign (m.begin(), m.end());
                return true;
            }
        }
        if (Clock::now() > deadline || p.out < 0)
            return false;
        waitForLine (p, neverMatches(), std::min (deadline, Clock::now() + 100ms));
    }
}

// Reads what is left of the output, up to its end.
void drain (Process& p, Clock::time_point deadline)
{
    while (p.out >= 0 && Clock::now() < deadline)
        waitForLine (p, neverMatches(), deadline);
}

void send (Process& p, const std::string& line)
{
    const auto text = line + "\n";
    [[maybe_unused]] auto written = ::write (p.in, text.data(), text.size());
}

// Exit status, or -1 when the process has not ended by the deadline.
int waitForExit (Process& p, Clock::time_point deadline)
{
    for (;;)
    {
        int status = 0;
        if (::waitpid (p.pid, &status, WNOHANG) == p.pid)
        {
            track (p.pid, false);
            p.pid = -1;
            return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        }
        if (Clock::now() > deadline)
            return -1;
        // Keeps reading so the program never blocks on a full pipe.
        waitForLine (p, neverMatches(), Clock::now() + 50ms);
    }
}

void killGroup (Process& p)
{
    if (p.pid > 0)
    {
        ::kill (-p.pid, SIGKILL);
        ::waitpid (p.pid, nullptr, 0);
        track (p.pid, false);
        p.pid = -1;
    }
    for (int* fd : { &p.in, &p.out })
        if (*fd >= 0)
        {
            ::close (*fd);
            *fd = -1;
        }
}

struct ProcessInfo
{
    pid_t pid;
    std::string name;
};

std::vector<ProcessInfo> childrenOf (pid_t parent)
{
    std::vector<ProcessInfo> found;
    for (const auto& entry : std::filesystem::directory_iterator ("/proc"))
    {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of ("0123456789") != std::string::npos)
            continue;
        std::ifstream stat (entry.path() / "stat");
        std::string text;
        std::getline (stat, text);
        const auto open = text.find ('('), close = text.rfind (')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest (text.substr (close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && state != 'Z')
            found.push_back ({ (pid_t) std::stoi (name), text.substr (open + 1, close - open - 1) });
    }
    return found;
}

// Children of parent that are still there once the grace time is over.
std::vector<ProcessInfo> childrenAfter (pid_t parent, std::chrono::milliseconds grace, pid_t except = -1)
{
    const auto deadline = Clock::now() + grace;
    for (;;)
    {
        auto left = childrenOf (parent);
        std::erase_if (left, [except] (const ProcessInfo& c) { return c.pid == except; });
        if (left.empty() || Clock::now() > deadline)
            return left;
        // Reaps what ended meanwhile (re-parented processes are ours to reap).
        while (::waitpid (-1, nullptr, WNOHANG) > 0)
        {
        }
        std::this_thread::sleep_for (100ms);
    }
}

std::string describe (const std::vector<ProcessInfo>& processes)
{
    std::string text;
    for (const auto& p : processes)
        text += std::to_string (p.pid) + " " + p.name + "; ";
    return text;
}

std::string run (const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    auto p = spawn (args, env, false);
    waitForExit (p, Clock::now() + 10s);
    drain (p, Clock::now() + 2s);
    killGroup (p);
    return p.transcript + p.pending;
}

struct Geometry
{
    int width = 0, height = 0;
};

Geometry windowGeometry (const std::string& windowId, const std::vector<std::string>& env)
{
    const auto text = run ({ "xwininfo", "-id", windowId }, env);
    std::smatch w, h;
    Geometry g;
    if (std::regex_search (text, w, std::regex ("Width: (\\d+)")) && std::regex_search (text, h, std::regex ("Height: (\\d+)")))
        g = { std::stoi (w[1]), std::stoi (h[1]) };
    return g;
}

// Whether any window on the screen has exactly this size (the embedded view does).
bool someWindowOfSize (int width, int height, const std::vector<std::string>& env)
{
    const auto tree = run ({ "xwininfo", "-root", "-tree" }, env);
    const auto size = " " + std::to_string (width) + "x" + std::to_string (height) + "+";
    return tree.find (size) != std::string::npos;
}

// What a window manager does when the user closes a window: WM_DELETE_WINDOW.
void askToClose (const std::string& display, const std::string& windowId)
{
    auto* x = XOpenDisplay (display.c_str());
    if (x == nullptr)
        return;
    XEvent e {};
    e.xclient.type = ClientMessage;
    e.xclient.window = (Window) std::stoul (windowId);
    e.xclient.message_type = XInternAtom (x, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long) XInternAtom (x, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent (x, e.xclient.window, False, NoEventMask, &e);
    XCloseDisplay (x);
}

// Asks every window titled exactly `title` to close, as the user closing it would.
void askWindowsToClose (const std::string& title, const std::string& display, const std::vector<std::string>& env)
{
    std::istringstream ids (run ({ "xdotool", "search", "--name", "^" + title + "$" }, env));
    for (std::string id; std::getline (ids, id);)
        if (! id.empty() && id.find_first_not_of ("0123456789") == std::string::npos)
            askToClose (display, id);
}

// A bare X server has none of the atoms a window manager creates, and the framework looks
// those up without creating them: without WM_PROTOCOLS it never sees a close request, and
// WM_STATE as None makes its own requests fail. Made here as a desktop would have them.
void internWindowManagerAtoms (const std::string& display)
{
    auto* x = XOpenDisplay (display.c_str());
    if (x == nullptr)
        return;
    for (const char* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "WM_STATE", "WM_CHANGE_STATE",
                              "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                              "_NET_WM_STATE_FULLSCREEN", "_NET_FRAME_EXTENTS", "_NET_WORKAREA", "_MOTIF_WM_HINTS",
                              "_NET_WM_ALLOWED_ACTIONS" })
        XInternAtom (x, name, False);
    XSync (x, False);
    XCloseDisplay (x);
}

// One private X server per test, with a scratch home so nothing reads or writes the user's.
class EditorInHost : public ::testing::TestWithParam<tovel_test::EditorRow>
{
protected:
    void SetUp() override
    {
        ASSERT_EQ (::prctl (PR_SET_CHILD_SUBREAPER, 1), 0);
        for (int signal : { SIGTERM, SIGINT, SIGHUP })
            ::signal (signal, killLiveGroups);

        int displayPipe[2];
        ASSERT_EQ (::pipe (displayPipe), 0);
        xvfb = spawn ({ "Xvfb", "-displayfd", "3", "-screen", "0", screen(), "-nolisten", "tcp", "-noreset" }, baseEnvironment(), false, displayPipe[1]);
        ::close (displayPipe[1]);
        ASSERT_GT (xvfb.pid, 0);

        std::string number;
        char c = 0;
        pollfd pfd { displayPipe[0], POLLIN, 0 };
        while (::poll (&pfd, 1, 10000) > 0 && ::read (displayPipe[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close (displayPipe[0]);
        ASSERT_FALSE (number.empty()) << "Xvfb did not start";
        display = ":" + number;
        internWindowManagerAtoms (display);

        home = std::filesystem::temp_directory_path() / ("tovel-editor-host-" + std::to_string (::getpid()));
        std::filesystem::create_directories (home);
        env = baseEnvironment();
        for (const auto& [k, v] : std::initializer_list<std::pair<const char*, std::string>> {
                 { "DISPLAY", display },
                 { "HOME", home.string() },
                 { "XDG_CONFIG_HOME", (home / "config").string() },
                 { "XDG_CACHE_HOME", (home / "cache").string() },
                 { "XDG_DATA_HOME", (home / "data").string() },
                 { "TOVEL_TEST_PREFERENCES_DIR", (home / "prefs").string() },
                 { "NO_AT_BRIDGE", "1" },
                 { "TOVEL_WEBVIEW_TRACE", "1" } })
        {
            // In place of the inherited value: a program reads the first of two entries, so
            // an appended HOME left the Standalones writing their settings into the real home.
            const auto prefix = std::string (k) + "=";
            std::erase_if (env, [&prefix] (const std::string& e) { return e.rfind (prefix, 0) == 0; });
            env.push_back (prefix + v);
        }
    }

    void TearDown() override
    {
        killGroup (program);
        // Anything left behind, whatever the outcome.
        for (const auto& c : childrenOf (::getpid()))
            if (c.pid != xvfb.pid)
                ::kill (c.pid, SIGKILL);
        while (::waitpid (-1, nullptr, WNOHANG) > 0)
        {
        }
        killGroup (xvfb);
        std::error_code ignored;
        std::filesystem::remove_all (home, ignored);
    }

    static std::vector<std::string> baseEnvironment()
    {
        std::vector<std::string> out;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp (*e, "DISPLAY=", 8) != 0 && std::strncmp (*e, "WAYLAND_DISPLAY=", 16) != 0)
                out.emplace_back (*e);
        return out;
    }

    virtual std::string screen() const { return "1920x1080x24"; }

    std::string transcript() const { return program.transcript + program.pending; }

    // What the page's own socket reports (the view program's trace), among the lines read
    // since `from`: an answer to one of its calls came back from the editor's handler, and a
    // frame event arrived. Not anchored at the line's start: the view program shares the
    // output and may write between another writer's text and its line end.
    void expectPageRoundTrip (const tovel_test::EditorRow& row, size_t from, int cycle)
    {
        const auto deadline = Clock::now() + 30s;
        EXPECT_TRUE (waitFor (program, std::regex ("\\[page\\] received __juce__complete$"), from, deadline))
            << "cycle " << cycle << ": no call from the page was answered\n"
            << transcript();
        EXPECT_TRUE (waitFor (program, std::regex ("\\[page\\] received " + std::string (row.frameEvent) + "$"), from, deadline))
            << "cycle " << cycle << ": no " << row.frameEvent << " reached the page\n"
            << transcript();
    }

    Process xvfb, program;
    std::string display;
    std::filesystem::path home;
    std::vector<std::string> env;
};

TEST_P (EditorInHost, OpensShowsThePageAndLeavesNothingBehind)
{
    const auto& row = GetParam();
    const bool standalone = row.format == std::string ("standalone");

    for (int cycle = 1; cycle <= (standalone ? row.cycles : 1); ++cycle)
    {
        if (standalone)
            program = spawn ({ row.path }, env, false);
        else
            program = spawn ({ TOVEL_EDITOR_HOST, row.format, row.path, row.uri }, env, true);
        ASSERT_GT (program.pid, 0);

        if (standalone)
        {
            expectPageRoundTrip (row, 0, cycle);
            EXPECT_TRUE (someWindowOfSize (row.width, row.height, env))
                << "no window of " << row.width << " x " << row.height << "\n"
                << run ({ "xwininfo", "-root", "-tree" }, env);

            askWindowsToClose (row.product, display, env);
        }
        else
        {
            ASSERT_TRUE (waitFor (program, std::regex ("^loaded "), 0, Clock::now() + 30s)) << transcript();

            for (int open = 1; open <= row.cycles; ++open)
            {
                SCOPED_TRACE ("cycle " + std::to_string (open));
                const auto from = program.transcript.size();
                send (program, "open");
                std::vector<std::string> opened;
                ASSERT_TRUE (waitFor (program, std::regex ("^opened (\\d+) (\\d+) (\\d+)"), from, Clock::now() + 30s, &opened)) << transcript();
                EXPECT_EQ (std::stoi (opened[2]), row.width);
                EXPECT_EQ (std::stoi (opened[3]), row.height);
                const auto g = windowGeometry (opened[1], env);
                EXPECT_EQ (g.width, row.width) << "xwininfo";
                EXPECT_EQ (g.height, row.height) << "xwininfo";

                expectPageRoundTrip (row, from, open);

                send (program, "close");
                ASSERT_TRUE (waitFor (program, std::regex ("^closed$"), from, Clock::now() + 30s)) << transcript();
                const auto left = childrenAfter (program.pid, 5s);
                EXPECT_TRUE (left.empty()) << "the closed editor left " << describe (left);
            }
            send (program, "quit");
        }

        const int status = waitForExit (program, Clock::now() + 30s);
        EXPECT_EQ (status, 0) << transcript();
        killGroup (program);

        const auto left = childrenAfter (::getpid(), 5s, xvfb.pid);
        EXPECT_TRUE (left.empty()) << "left behind: " << describe (left) << "\n"
                                   << transcript();

        // What the program said, for the test log.
        std::cout << transcript();

        if (::testing::Test::HasFailure())
            break;
    }

    // The page's WebGL report, for the record.
    std::smatch webgl;
    const auto text = transcript();
    if (std::regex_search (text, webgl, std::regex ("editor\\] webgl (.*)")))
        RecordProperty ("webgl", webgl[1].str());
}

} // namespace

namespace tovel_test {
void PrintTo (const EditorRow& row, std::ostream* out)
{
    *out << row.name;
}
} // namespace tovel_test

namespace {

std::string rowName (const ::testing::TestParamInfo<tovel_test::EditorRow>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P (Editors, EditorInHost, ::testing::ValuesIn (tovel_test::editorRows), rowName);

// Tovel Delay in the host: a real click on the page's "BYP" (1030, 35 on the 1100 x 750
// page) reaches the host as the `global_bypass` parameter, and a host resize after the
// page's "initialize" reaches the preferences file.
class DelayEditorInHost : public EditorInHost
{
};

TEST_P (DelayEditorInHost, BypClickAndHostResizeReachTheHost)
{
    const auto& row = GetParam();
    program = spawn ({ TOVEL_EDITOR_HOST, row.format, row.path, row.uri }, env, true);
    ASSERT_GT (program.pid, 0);
    ASSERT_TRUE (waitFor (program, std::regex ("^loaded "), 0, Clock::now() + 30s)) << transcript();
    const auto from = program.transcript.size();
    send (program, "open");
    std::vector<std::string> opened;
    ASSERT_TRUE (waitFor (program, std::regex ("^opened (\\d+) (\\d+) (\\d+)"), from, Clock::now() + 30s, &opened)) << transcript();
    expectPageRoundTrip (row, from, 1);

    {
        const auto asked = program.transcript.size();
        send (program, "param Global Bypass");
        std::vector<std::string> value;
        ASSERT_TRUE (waitFor (program, std::regex ("^param Global Bypass (\\S+)$"), asked, Clock::now() + 5s, &value)) << transcript();
        ASSERT_LT (std::stod (value[1]), 0.5) << "bypassed before the click";
    }

    bool bypassed = false;
    run ({ "xdotool", "mousemove", "--window", opened[1], "1030", "35", "click", "1" }, env);
    {
        const auto deadline = Clock::now() + 10s;
        while (! bypassed && Clock::now() < deadline)
        {
            const auto asked = program.transcript.size();
            send (program, "param Global Bypass");
            std::vector<std::string> value;
            if (waitFor (program, std::regex ("^param Global Bypass (\\S+)$"), asked, Clock::now() + 2s, &value))
                bypassed = std::stod (value[1]) > 0.5;
            if (! bypassed)
                std::this_thread::sleep_for (200ms);
        }
    }
    EXPECT_TRUE (bypassed) << transcript();

    // A host resize after the page's "initialize" reaches the shared preferences file.
    send (program, "size 1650 638");
    const auto prefs = home / "prefs" / "Tovel Delay.json";
    std::string saved;
    for (const auto deadline = Clock::now() + 10s; Clock::now() < deadline && saved.find ("0.8506") == std::string::npos;)
    {
        std::this_thread::sleep_for (100ms);
        std::ifstream in (prefs);
        saved.assign (std::istreambuf_iterator<char> (in), {});
    }
    EXPECT_NE (saved.find ("\"scale\": 0.8506"), std::string::npos) << prefs << ": " << saved;

    send (program, "close");
    EXPECT_TRUE (waitFor (program, std::regex ("^closed$"), from, Clock::now() + 30s)) << transcript();
    send (program, "quit");
    EXPECT_EQ (waitForExit (program, Clock::now() + 30s), 0) << transcript();
    killGroup (program);
}

std::vector<tovel_test::EditorRow> delayPluginRows()
{
    std::vector<tovel_test::EditorRow> rows;
    for (const auto& row : tovel_test::editorRows)
        if (row.product == std::string ("Tovel Delay") && row.format != std::string ("standalone"))
            rows.push_back (row);
    return rows;
}

INSTANTIATE_TEST_SUITE_P (Delay, DelayEditorInHost, ::testing::ValuesIn (delayPluginRows()), rowName);

} // namespace

namespace {

// Tovel Comp in the host: a real click on the page's FET engine button (180, 70 on the
// 1100 x 750 page, as Chromium lays it out) reaches the host as `mode` 2.
class CompEditorInHost : public EditorInHost
{
};

class CompStandaloneInHost : public EditorInHost
{
};

TEST_P (CompEditorInHost, FetClickReachesTheHostAsMode2)
{
    const auto& row = GetParam();
    program = spawn ({ TOVEL_EDITOR_HOST, row.format, row.path, row.uri }, env, true);
    ASSERT_GT (program.pid, 0);
    ASSERT_TRUE (waitFor (program, std::regex ("^loaded "), 0, Clock::now() + 30s)) << transcript();
    const auto from = program.transcript.size();
    send (program, "open");
    std::vector<std::string> opened;
    ASSERT_TRUE (waitFor (program, std::regex ("^opened (\\d+) (\\d+) (\\d+)"), from, Clock::now() + 30s, &opened)) << transcript();
    expectPageRoundTrip (row, from, 1);

    const auto mode = [this] {
        const auto asked = program.transcript.size();
        send (program, "param Compressor Mode");
        std::vector<std::string> value;
        return waitFor (program, std::regex ("^param Compressor Mode (\\S+)$"), asked, Clock::now() + 2s, &value) ? std::stod (value[1]) : -1.0;
    };
    ASSERT_NEAR (mode(), 1.0 / 3.0, 0.01) << "VCA before the click";

    run ({ "xdotool", "mousemove", "--window", opened[1], "180", "70", "click", "1" }, env);
    double seen = -1.0;
    for (const auto deadline = Clock::now() + 10s; Clock::now() < deadline;)
    {
        seen = mode();
        if (std::abs (seen - 2.0 / 3.0) < 0.01)
            break;
        std::this_thread::sleep_for (200ms);
    }
    EXPECT_NEAR (seen, 2.0 / 3.0, 0.01) << transcript();

    send (program, "close");
    EXPECT_TRUE (waitFor (program, std::regex ("^closed$"), from, Clock::now() + 30s)) << transcript();
    send (program, "quit");
    EXPECT_EQ (waitForExit (program, Clock::now() + 30s), 0) << transcript();
    killGroup (program);
}

// The Standalone: a click on the page's Display switch (1069, 70) gives a 1100 x 444 window
// and `history` false in the preferences file.
TEST_P (CompStandaloneInHost, DisplaySwitchGivesTheStandaloneItsShortWindow)
{
    const auto& row = GetParam();
    program = spawn ({ row.path }, env, false);
    ASSERT_GT (program.pid, 0);
    expectPageRoundTrip (row, 0, 1);

    std::string window;
    for (const auto deadline = Clock::now() + 10s; window.empty() && Clock::now() < deadline; std::this_thread::sleep_for (100ms))
    {
        std::smatch m;
        const auto tree = run ({ "xwininfo", "-root", "-tree" }, env);
        if (std::regex_search (tree, m, std::regex ("(0x[0-9a-f]+) [^\\n]* 1100x750\\+")))
            window = std::to_string (std::stoul (m[1].str(), nullptr, 16));
    }
    ASSERT_FALSE (window.empty()) << run ({ "xwininfo", "-root", "-tree" }, env);
    run ({ "xdotool", "mousemove", "--window", window, "1069", "70", "click", "1" }, env);

    const auto prefs = home / "prefs" / "Tovel Comp.json";
    std::string saved;
    bool shortWindow = false;
    for (const auto deadline = Clock::now() + 10s; Clock::now() < deadline && ! (shortWindow && saved.find ("\"history\": false") != std::string::npos);)
    {
        std::this_thread::sleep_for (100ms);
        std::ifstream in (prefs);
        saved.assign (std::istreambuf_iterator<char> (in), {});
        shortWindow = someWindowOfSize (1100, 444, env);
    }
    EXPECT_TRUE (shortWindow) << run ({ "xwininfo", "-root", "-tree" }, env);
    EXPECT_NE (saved.find ("\"history\": false"), std::string::npos) << prefs << ": " << saved;

    askWindowsToClose (row.product, display, env);
    EXPECT_EQ (waitForExit (program, Clock::now() + 30s), 0) << transcript();
    killGroup (program);
}

std::vector<tovel_test::EditorRow> compRows (bool standalone)
{
    std::vector<tovel_test::EditorRow> rows;
    for (const auto& row : tovel_test::editorRows)
        if (row.product == std::string ("Tovel Comp") && (row.format == std::string ("standalone")) == standalone)
            rows.push_back (row);
    return rows;
}

INSTANTIATE_TEST_SUITE_P (Comp, CompEditorInHost, ::testing::ValuesIn (compRows (false)), rowName);
INSTANTIATE_TEST_SUITE_P (Comp, CompStandaloneInHost, ::testing::ValuesIn (compRows (true)), rowName);

} // namespace

namespace {

// Tovel Cue in the host: a real click on the page's "节拍" switch (70, 413 on the 780 x 540
// page: the click row's fixed place below the header, face, pads, meta line and quick row)
// reaches the host as `click` 0.
class CueEditorInHost : public EditorInHost
{
};

TEST_P (CueEditorInHost, ClickSwitchReachesTheHostAsClickOff)
{
    const auto& row = GetParam();
    program = spawn ({ TOVEL_EDITOR_HOST, row.format, row.path, row.uri }, env, true);
    ASSERT_GT (program.pid, 0);
    ASSERT_TRUE (waitFor (program, std::regex ("^loaded "), 0, Clock::now() + 30s)) << transcript();
    const auto from = program.transcript.size();
    send (program, "open");
    std::vector<std::string> opened;
    ASSERT_TRUE (waitFor (program, std::regex ("^opened (\\d+) (\\d+) (\\d+)"), from, Clock::now() + 30s, &opened)) << transcript();
    expectPageRoundTrip (row, from, 1);

    const std::string name = "节拍开关";
    const auto click = [this, &name] {
        const auto asked = program.transcript.size();
        send (program, "param " + name);
        std::vector<std::string> value;
        return waitFor (program, std::regex ("^param " + name + " (\\S+)$"), asked, Clock::now() + 2s, &value) ? std::stod (value[1]) : -1.0;
    };
    ASSERT_EQ (click(), 1.0) << "the click is on before the page's switch is used";

    run ({ "xdotool", "mousemove", "--window", opened[1], "70", "413", "click", "1" }, env);
    double seen = -1.0;
    for (const auto deadline = Clock::now() + 10s; Clock::now() < deadline;)
    {
        seen = click();
        if (seen == 0.0)
            break;
        std::this_thread::sleep_for (200ms);
    }
    EXPECT_EQ (seen, 0.0) << transcript();

    if (const char* dir = std::getenv ("TOVEL_SCREENSHOT_DIR"))
        run ({ "import", "-window", "root", std::string (dir) + "/cue-webkit-" + row.format + ".png" }, env);

    send (program, "close");
    EXPECT_TRUE (waitFor (program, std::regex ("^closed$"), from, Clock::now() + 30s)) << transcript();
    send (program, "quit");
    EXPECT_EQ (waitForExit (program, Clock::now() + 30s), 0) << transcript();
    killGroup (program);
}

// The Standalone: the page's settings button (727, 34) and its "125%" (243, 494, where
// Chromium lays the same page out) give a 975 x 675 window and "scale" 1.25 in the preferences.
class CueStandaloneInHost : public EditorInHost
{
};

TEST_P (CueStandaloneInHost, SizeButtonResizesTheWindowAndStoresTheScale)
{
    const auto& row = GetParam();
    program = spawn ({ row.path }, env, false);
    ASSERT_GT (program.pid, 0);
    expectPageRoundTrip (row, 0, 1);

    std::string window;
    for (const auto deadline = Clock::now() + 10s; window.empty() && Clock::now() < deadline; std::this_thread::sleep_for (100ms))
    {
        std::smatch m;
        const auto tree = run ({ "xwininfo", "-root", "-tree" }, env);
        if (std::regex_search (tree, m, std::regex ("(0x[0-9a-f]+) [^\\n]* 780x540\\+")))
            window = std::to_string (std::stoul (m[1].str(), nullptr, 16));
    }
    ASSERT_FALSE (window.empty()) << run ({ "xwininfo", "-root", "-tree" }, env);
    run ({ "xdotool", "mousemove", "--window", window, "727", "34", "click", "1" }, env);
    std::this_thread::sleep_for (500ms);
    run ({ "xdotool", "mousemove", "--window", window, "243", "494", "click", "1" }, env);

    const auto prefs = home / "prefs" / "Tovel Cue.json";
    std::string saved;
    bool resized = false;
    for (const auto deadline = Clock::now() + 10s; Clock::now() < deadline && ! (resized && saved.find ("\"scale\": 1.25") != std::string::npos);)
    {
        std::this_thread::sleep_for (100ms);
        std::ifstream in (prefs);
        saved.assign (std::istreambuf_iterator<char> (in), {});
        resized = someWindowOfSize (975, 675, env);
    }
    EXPECT_TRUE (resized) << run ({ "xwininfo", "-root", "-tree" }, env);
    EXPECT_NE (saved.find ("\"scale\": 1.25"), std::string::npos) << prefs << ": " << saved;

    if (const char* dir = std::getenv ("TOVEL_SCREENSHOT_DIR"))
    {
        std::this_thread::sleep_for (1s); // the view repaints at its new size a little later
        run ({ "import", "-window", "root", std::string (dir) + "/cue-webkit-standalone.png" }, env);
    }

    // The resize keeps the page: it was loaded once (a reload would lose its panel and edits).
    const auto text = transcript();
    size_t readies = 0;
    for (auto at = text.find ("[page] called cue ready"); at != std::string::npos; at = text.find ("[page] called cue ready", at + 1))
        ++readies;
    EXPECT_EQ (readies, 1u) << text;

    // Asked again if the first request goes unanswered (once seen on a loaded machine); the
    // program must still end by itself.
    int status = -1;
    for (int attempt = 0; attempt < 3 && status < 0; ++attempt)
    {
        askWindowsToClose (row.product, display, env);
        status = waitForExit (program, Clock::now() + 10s);
        if (status < 0)
            std::cout << "close request " << attempt + 1 << " unanswered\n";
    }
    EXPECT_EQ (status, 0) << transcript();
    killGroup (program);
}

std::vector<tovel_test::EditorRow> cueRows (bool standalone)
{
    std::vector<tovel_test::EditorRow> rows;
    for (const auto& row : tovel_test::editorRows)
        if (row.product == std::string ("Tovel Cue") && (row.format == std::string ("standalone")) == standalone)
            rows.push_back (row);
    return rows;
}

INSTANTIATE_TEST_SUITE_P (Cue, CueEditorInHost, ::testing::ValuesIn (cueRows (false)), rowName);
INSTANTIATE_TEST_SUITE_P (Cue, CueStandaloneInHost, ::testing::ValuesIn (cueRows (true)), rowName);

} // namespace

namespace {

// Tovel Reverb in the host: the page's first "ui" reaches the shared preferences file (and, in
// the plug-in formats, the host's saved state), and a
// real click on the page's "Room" family (145, 69 on the 1100 x 700 page) reaches the host
// as `category` 1 (ROOM).
class ReverbEditorInHost : public EditorInHost
{
};

std::string readFile (const std::filesystem::path& file)
{
    std::ifstream in (file);
    return { std::istreambuf_iterator<char> (in), {} };
}

TEST_P (ReverbEditorInHost, FirstUiReachesThePreferencesAndRoomClickReachesTheHost)
{
    const auto& row = GetParam();
    const auto prefs = home / "prefs" / "Tovel Reverb.json";
    const auto uiSaved = [&] {
        for (const auto deadline = Clock::now() + 10s; Clock::now() < deadline; std::this_thread::sleep_for (100ms))
            if (const auto text = readFile (prefs); text.find ("\"visualsEnabled\": true") != std::string::npos
                                                    && text.find ("\"layoutVersion\": 2") != std::string::npos)
                return true;
        return false;
    };

    if (row.format == std::string ("standalone"))
    {
        program = spawn ({ row.path }, env, false);
        ASSERT_GT (program.pid, 0);
        expectPageRoundTrip (row, 0, 1);
        EXPECT_TRUE (uiSaved()) << prefs << ": " << readFile (prefs);
        askWindowsToClose (row.product, display, env);
        EXPECT_EQ (waitForExit (program, Clock::now() + 30s), 0) << transcript();
        killGroup (program);
        return;
    }

    program = spawn ({ TOVEL_EDITOR_HOST, row.format, row.path, row.uri }, env, true);
    ASSERT_GT (program.pid, 0);
    ASSERT_TRUE (waitFor (program, std::regex ("^loaded "), 0, Clock::now() + 30s)) << transcript();
    const auto from = program.transcript.size();
    send (program, "open");
    std::vector<std::string> opened;
    ASSERT_TRUE (waitFor (program, std::regex ("^opened (\\d+) (\\d+) (\\d+)"), from, Clock::now() + 30s, &opened)) << transcript();
    expectPageRoundTrip (row, from, 1);
    EXPECT_TRUE (uiSaved()) << prefs << ": " << readFile (prefs);
    // The page's "ui" (its snapshot, slots and history) also sits in the host's saved state.
    {
        bool inState = false;
        for (const auto deadline = Clock::now() + 10s; ! inState && Clock::now() < deadline; std::this_thread::sleep_for (200ms))
        {
            const auto asked = program.transcript.size();
            send (program, "state slots");
            std::vector<std::string> answer;
            inState = waitFor (program, std::regex ("^state slots (found|missing)$"), asked, Clock::now() + 5s, &answer) && answer[1] == "found";
        }
        EXPECT_TRUE (inState) << transcript();
    }

    const auto category = [this] {
        const auto asked = program.transcript.size();
        send (program, "param Category");
        std::vector<std::string> value;
        return waitFor (program, std::regex ("^param Category (\\S+)$"), asked, Clock::now() + 2s, &value) ? std::stod (value[1]) : -1.0;
    };
    ASSERT_NEAR (category(), 0.0, 0.01) << "PLATE before the click";
    run ({ "xdotool", "mousemove", "--window", opened[1], "145", "69", "click", "1" }, env);
    double seen = -1.0;
    for (const auto deadline = Clock::now() + 10s; Clock::now() < deadline;)
    {
        seen = category();
        if (std::abs (seen - 1.0 / 3.0) < 0.01)
            break;
        std::this_thread::sleep_for (200ms);
    }
    EXPECT_NEAR (seen, 1.0 / 3.0, 0.01) << transcript();

    send (program, "close");
    EXPECT_TRUE (waitFor (program, std::regex ("^closed$"), from, Clock::now() + 30s)) << transcript();
    send (program, "quit");
    EXPECT_EQ (waitForExit (program, Clock::now() + 30s), 0) << transcript();
    killGroup (program);
}

std::vector<tovel_test::EditorRow> reverbRows()
{
    std::vector<tovel_test::EditorRow> rows;
    for (const auto& row : tovel_test::editorRows)
        if (row.product == std::string ("Tovel Reverb"))
            rows.push_back (row);
    return rows;
}

INSTANTIATE_TEST_SUITE_P (Reverb, ReverbEditorInHost, ::testing::ValuesIn (reverbRows()), rowName);

} // namespace

namespace {

// A 1280 x 800 screen and no window manager: an effect Standalone whose window would be taller
// than the screen at its stored or default size opens at the largest scale step that fits,
// whole on the screen with the page's bottom row in view, and leaves the stored size as it was
// (the window is closed first, so a pending resize save has run).
class StandaloneOnSmallScreen : public EditorInHost
{
protected:
    std::string screen() const override { return "1280x800x24"; }
};

struct ScreenRect
{
    int x = 0, y = 0, width = 0, height = 0;
    bool within (const ScreenRect& a) const
    {
        return x >= a.x && y >= a.y && x + width <= a.x + a.width && y + height <= a.y + a.height;
    }
};

struct SmallScreenCase
{
    const char* product;
    const char* preferences; // written before the start; empty: none (the defaults)
    int width, height; // the editor
    std::vector<std::pair<std::string, double>> kept; // where the file holds the key, this value
    ScreenRect userArea { 0, 0, 1280, 800 }; // set as a window manager's work area when smaller
};

const SmallScreenCase smallScreenCases[] = {
    { "Tovel EQ", "", 935, 638, { { "scale", 1.0 } } },
    { "Tovel Comp", R"({ "scale": 1.0, "theme": "dark" })", 935, 638, { { "scale", 1.0 } } },
    { "Tovel Delay", R"({ "scale": 1.0 })", 935, 638, { { "scale", 1.0 } } },
    // 1.15 gives a 1265 x 805 page; 1.0 would fit the screen, not the area below a 60-pixel panel.
    { "Tovel Reverb", R"({ "uiScale": 1.15, "layoutVersion": 2 })", 935, 595, { { "uiScale", 1.15 }, { "width", 1265 }, { "height", 805 } }, { 0, 60, 1280, 740 } },
};

// What a window manager with a panel announces: the desktop's usable area.
void setWorkArea (const std::string& display, const ScreenRect& area)
{
    auto* x = XOpenDisplay (display.c_str());
    if (x == nullptr)
        return;
    long values[4] = { area.x, area.y, area.width, area.height };
    XChangeProperty (x, DefaultRootWindow (x), XInternAtom (x, "_NET_WORKAREA", False), XA_CARDINAL, 32, PropModeReplace,
                     reinterpret_cast<unsigned char*> (values), 4);
    XSync (x, False);
    XCloseDisplay (x);
}

std::optional<double> numberIn (const std::string& json, const std::string& key)
{
    std::smatch m;
    if (std::regex_search (json, m, std::regex ("\"" + key + "\":\\s*(-?[0-9][0-9.eE+-]*)")))
        return std::stod (m[1]);
    return std::nullopt;
}

// Top-level windows of that name, with their places on the screen.
std::vector<ScreenRect> topLevelWindows (const std::string& name, const std::vector<std::string>& env)
{
    std::vector<ScreenRect> found;
    std::istringstream ids (run ({ "xdotool", "search", "--name", "^" + name + "$" }, env));
    for (std::string id; std::getline (ids, id);)
    {
        if (id.empty() || id.find_first_not_of ("0123456789") != std::string::npos)
            continue;
        const auto info = run ({ "xwininfo", "-id", id }, env);
        std::smatch x, y, w, h;
        if (std::regex_search (info, x, std::regex ("Absolute upper-left X:\\s+(-?\\d+)"))
            && std::regex_search (info, y, std::regex ("Absolute upper-left Y:\\s+(-?\\d+)"))
            && std::regex_search (info, w, std::regex ("Width: (\\d+)")) && std::regex_search (info, h, std::regex ("Height: (\\d+)")))
        {
            const ScreenRect r { std::stoi (x[1]), std::stoi (y[1]), std::stoi (w[1]), std::stoi (h[1]) };
            if (r.width > 100 && r.height > 100) // not the framework's hidden helper windows
                found.push_back (r);
        }
    }
    return found;
}

// Where a window of exactly this size sits on the screen (the editor's embedded view).
std::optional<ScreenRect> windowOfSize (int width, int height, const std::vector<std::string>& env)
{
    const auto tree = run ({ "xwininfo", "-root", "-tree" }, env);
    std::smatch m;
    const auto size = std::to_string (width) + "x" + std::to_string (height);
    if (std::regex_search (tree, m, std::regex ("\\b" + size + "\\+-?\\d+\\+-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)")))
        return ScreenRect { std::stoi (m[1]), std::stoi (m[2]), width, height };
    return std::nullopt;
}

TEST_P (StandaloneOnSmallScreen, OpensAtTheLargestScaleThatFitsAndKeepsTheStoredSize)
{
    const auto& row = GetParam();
    const auto& c = *std::find_if (std::begin (smallScreenCases), std::end (smallScreenCases),
                                   [&] (const SmallScreenCase& k) { return k.product == std::string (row.product); });
    const auto prefs = home / "prefs" / (std::string (row.product) + ".json");
    std::filesystem::create_directories (prefs.parent_path());
    if (*c.preferences != 0)
        std::ofstream (prefs) << c.preferences;
    const ScreenRect screen { 0, 0, 1280, 800 };
    if (c.userArea.height < screen.height)
        setWorkArea (display, c.userArea);

    program = spawn ({ row.path }, env, false);
    ASSERT_GT (program.pid, 0);
    expectPageRoundTrip (row, 0, 1);

    // The Reverb's page sends its first "ui" (with its scale) once it is ready: the
    // window keeps its fitted size afterwards.
    if (row.product == std::string ("Tovel Reverb"))
    {
        bool sent = false;
        for (const auto deadline = Clock::now() + 10s; ! sent && Clock::now() < deadline; std::this_thread::sleep_for (100ms))
            sent = readFile (prefs).find ("visualsEnabled") != std::string::npos;
        EXPECT_TRUE (sent) << readFile (prefs);
    }
    bool fits = false;
    std::optional<ScreenRect> editor;
    for (const auto deadline = Clock::now() + 20s; ! fits && Clock::now() < deadline; std::this_thread::sleep_for (100ms))
    {
        const auto windows = topLevelWindows (row.product, env);
        editor = windowOfSize (c.width, c.height, env);
        fits = editor && editor->within (c.userArea) && ! windows.empty()
               && std::all_of (windows.begin(), windows.end(), [&] (const ScreenRect& r) { return r.within (c.userArea); });
    }
    EXPECT_TRUE (fits) << "the editor at " << c.width << " x " << c.height << " and its whole window in the user area\n"
                       << run ({ "xwininfo", "-root", "-tree" }, env);

    if (const char* dir = std::getenv ("TOVEL_SCREENSHOT_DIR"))
        run ({ "import", "-window", "root", std::string (dir) + "/" + row.name + "-1280x800-webkit.png" }, env);

    askWindowsToClose (row.product, display, env);
    EXPECT_EQ (waitForExit (program, Clock::now() + 30s), 0) << transcript();
    killGroup (program);

    const auto saved = readFile (prefs);
    for (const auto& [key, value] : c.kept)
    {
        const auto stored = numberIn (saved, key);
        if (*c.preferences != 0 && key != "width" && key != "height")
        {
            ASSERT_TRUE (stored.has_value()) << key << " in " << saved;
        }
        if (stored)
        {
            EXPECT_NEAR (*stored, value, 1e-9) << key << " in " << saved;
        }
    }
}

// The Standalone rows of the products a table of cases names.
template <typename Case, size_t count>
std::vector<tovel_test::EditorRow> standaloneRowsOf (const Case (&cases)[count])
{
    std::vector<tovel_test::EditorRow> rows;
    for (const auto& row : tovel_test::editorRows)
        if (row.format == std::string ("standalone")
            && std::any_of (std::begin (cases), std::end (cases), [&] (const Case& c) { return c.product == std::string (row.product); }))
            rows.push_back (row);
    return rows;
}

INSTANTIATE_TEST_SUITE_P (SmallScreen, StandaloneOnSmallScreen, ::testing::ValuesIn (standaloneRowsOf (smallScreenCases)), rowName);

} // namespace

namespace {

// A fitted window on the 1280 x 800 screen whose page switches a panel that sets the height at
// scale 1 (the Comp's history display, the Reverb's visuals), twice: each time the window takes
// the fitted step at the new height and stays whole on the screen, and the preferences keep
// the user's scale, never the fitted one.
class FittedStandaloneSwitchesAPanel : public StandaloneOnSmallScreen
{
};

struct PanelSwitchCase
{
    const char* product;
    const char* preferences;
    int x, y; // the page's switch, in the fitted editor
    const char* key; // the switch's key in the preferences file
    ScreenRect opened, switched; // the editor's size: fitted, then with the panel switched
    std::vector<std::pair<std::string, double>> kept; // the user's size in the file, both times
};

const PanelSwitchCase panelSwitchCases[] = {
    // 0.85 of the 1100 x 750 page, the Display switch at (1069, 70); without history 1100 x 444.
    { "Tovel Comp", R"({ "scale": 1.0 })", 909, 60, "history", { 0, 0, 935, 638 }, { 0, 0, 935, 377 }, { { "scale", 1.0 } } },
    // 1.25 fitted to 1.0; the Display button at (1052, 69); without visuals 1100 x 422.
    { "Tovel Reverb", R"({ "uiScale": 1.25, "layoutVersion": 2 })", 1052, 69, "visualsEnabled", { 0, 0, 1100, 700 }, { 0, 0, 1100, 422 }, { { "uiScale", 1.25 }, { "width", 1375 }, { "height", 875 } } },
};

TEST_P (FittedStandaloneSwitchesAPanel, KeepsTheFittedStepAndTheUsersScale)
{
    const auto& row = GetParam();
    const auto& c = *std::find_if (std::begin (panelSwitchCases), std::end (panelSwitchCases),
                                   [&] (const PanelSwitchCase& k) { return k.product == std::string (row.product); });
    const auto prefs = home / "prefs" / (std::string (row.product) + ".json");
    std::filesystem::create_directories (prefs.parent_path());
    std::ofstream (prefs) << c.preferences;
    const ScreenRect screen { 0, 0, 1280, 800 };

    program = spawn ({ row.path }, env, false);
    ASSERT_GT (program.pid, 0);
    expectPageRoundTrip (row, 0, 1);

    // The editor at `size` and the whole window on the screen; the file with the switch at `on`.
    const auto settles = [&] (const ScreenRect& size, std::optional<bool> on, const char* when) {
        const auto flag = on ? std::string ("\"") + c.key + "\": " + (*on ? "true" : "false") : std::string();
        std::optional<ScreenRect> editor;
        bool done = false;
        for (const auto deadline = Clock::now() + 20s; ! done && Clock::now() < deadline; std::this_thread::sleep_for (100ms))
        {
            const auto windows = topLevelWindows (row.product, env);
            editor = windowOfSize (size.width, size.height, env);
            done = editor && editor->within (screen) && ! windows.empty()
                   && std::all_of (windows.begin(), windows.end(), [&] (const ScreenRect& r) { return r.within (screen); })
                   && readFile (prefs).find (flag) != std::string::npos;
        }
        EXPECT_TRUE (done) << when << ": the editor at " << size.width << " x " << size.height << ", the window on the screen and "
                           << flag << " in " << readFile (prefs) << "\n"
                           << run ({ "xwininfo", "-root", "-tree" }, env);
        return editor;
    };
    const auto keepsTheUsersSize = [&] (const char* when) {
        const auto saved = readFile (prefs);
        for (const auto& [key, value] : c.kept)
        {
            const auto stored = numberIn (saved, key);
            ASSERT_TRUE (stored.has_value()) << when << ": " << key << " in " << saved;
            EXPECT_NEAR (*stored, value, 1e-9) << when << ": " << key << " in " << saved;
        }
    };

    auto editor = settles (c.opened, std::nullopt, "opened");
    ASSERT_TRUE (editor.has_value());
    run ({ "xdotool", "mousemove", std::to_string (editor->x + c.x), std::to_string (editor->y + c.y), "click", "1" }, env);
    editor = settles (c.switched, false, "switched off");
    if (const char* dir = std::getenv ("TOVEL_SCREENSHOT_DIR"))
        run ({ "import", "-window", "root", std::string (dir) + "/" + row.name + "-1280x800-switched-webkit.png" }, env);
    ASSERT_TRUE (editor.has_value());
    keepsTheUsersSize ("switched off");

    // Back: the page lays out its shorter design at the same width, the switch where it was.
    run ({ "xdotool", "mousemove", std::to_string (editor->x + c.x), std::to_string (editor->y + c.y), "click", "1" }, env);
    settles (c.opened, true, "switched on");

    askWindowsToClose (row.product, display, env);
    EXPECT_EQ (waitForExit (program, Clock::now() + 30s), 0) << transcript();
    killGroup (program);
    keepsTheUsersSize ("closed");
}

INSTANTIATE_TEST_SUITE_P (SmallScreen, FittedStandaloneSwitchesAPanel, ::testing::ValuesIn (standaloneRowsOf (panelSwitchCases)),
                          rowName);

} // namespace

namespace {

// The Reverb's Standalone without visuals on a 1920 x 1080 screen opens at 1100 x 422 times the
// stored scale; once the page has sent its "ui", every element it draws lies inside the window
// (the page's own report, in WebKitGTK): the meter column and the knob groups are not cut off.
class ReverbStandaloneWithoutVisuals : public EditorInHost
{
};

TEST_P (ReverbStandaloneWithoutVisuals, EveryElementLiesInsideTheWindowAtEachScale)
{
    const auto& row = GetParam();
    for (const double scale : { 0.85, 1.0, 1.5 })
    {
        SCOPED_TRACE ("scale " + std::to_string (scale));
        const auto prefs = home / "prefs" / "Tovel Reverb.json";
        std::filesystem::create_directories (prefs.parent_path());
        std::ofstream (prefs) << R"({ "uiScale": )" << scale << R"(, "visualsEnabled": false, "language": "en", "layoutVersion": 2 })";

        program = spawn ({ row.path }, env, false);
        ASSERT_GT (program.pid, 0);
        expectPageRoundTrip (row, 0, 1);
        const int width = (int) std::lround (1100 * scale), height = (int) std::lround (422 * scale);

        // The page's reports at the window's size made after its "ui": all of them find nothing outside.
        ASSERT_TRUE (waitFor (program, std::regex ("\\[page\\] called tovel ui$"), 0, Clock::now() + 30s)) << transcript();
        const auto sentUi = program.transcript.find ("[page] called tovel ui");
        const std::regex report ("\\[page\\] outside (\\d+) in " + std::to_string (width) + "x" + std::to_string (height) + "(.*)$");
        std::vector<std::string> found;
        EXPECT_TRUE (waitFor (program, report, sentUi, Clock::now() + 30s, &found)) << transcript();
        EXPECT_TRUE (someWindowOfSize (width, height, env)) << width << " x " << height << "\n"
                                                            << run ({ "xwininfo", "-root", "-tree" }, env);
        std::istringstream lines (program.transcript.substr (sentUi));
        for (std::string line; std::getline (lines, line);)
        {
            if (std::smatch m; std::regex_search (line, m, report))
            {
                EXPECT_EQ (m[1].str(), "0") << line;
            }
        }

        if (const char* dir = std::getenv ("TOVEL_SCREENSHOT_DIR"))
            run ({ "import", "-window", "root", std::string (dir) + "/" + row.name + "-visuals-off-" + std::to_string ((int) std::lround (scale * 100)) + "-webkit.png" }, env);

        askWindowsToClose (row.product, display, env);
        EXPECT_EQ (waitForExit (program, Clock::now() + 30s), 0) << transcript();
        killGroup (program);
    }
}

std::vector<tovel_test::EditorRow> reverbStandaloneRows()
{
    std::vector<tovel_test::EditorRow> rows;
    for (const auto& row : tovel_test::editorRows)
        if (row.product == std::string ("Tovel Reverb") && row.format == std::string ("standalone"))
            rows.push_back (row);
    return rows;
}

INSTANTIATE_TEST_SUITE_P (Reverb, ReverbStandaloneWithoutVisuals, ::testing::ValuesIn (reverbStandaloneRows()), rowName);

} // namespace
