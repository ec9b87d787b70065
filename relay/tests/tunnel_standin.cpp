// Stands in for the tunnel program in tests. Its file name says what to do: "<mode>_<domain>",
// reached through a symbolic link the test makes. Every run appends its arguments to
// "<name>.runs" so the test can count runs and check the command line.
//   url      prints some log lines, then its URL, then waits to be killed
//   urlexit  prints its URL, then exits with status 3 a moment later
//   twice    prints the URL on two lines and two URLs in one line, then waits
//   exit     exits at once with status 1, printing nothing
//   hang     prints nothing and waits
//   garbage  prints binary noise and near-miss URLs, then a line past 64 KiB, then
//            its URL again and again
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace {

pid_t parentAtStart = 0;

// Never outlives the program that started it.
[[noreturn]] void waitForKill()
{
    for (;;)
    {
        if (::getppid() != parentAtStart) std::_Exit (0);
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
}

void out (const std::string& s)
{
    std::fwrite (s.data(), 1, s.size(), stdout);
    std::fflush (stdout);
}

} // namespace

int main (int argc, char** argv)
{
    parentAtStart = ::getppid();
    ::prctl (PR_SET_PDEATHSIG, SIGKILL);
    const std::string self = argv[0];
    std::string name = self.substr (self.rfind ('/') + 1);
    const auto us = name.find ('_');
    const std::string mode = name.substr (0, us);
    const std::string domain = us == std::string::npos ? "tunnel.test" : name.substr (us + 1);
    int run = 1;
    {
        std::ifstream in (self + ".runs");
        for (std::string line; std::getline (in, line);) ++run;
    }
    {
        std::ofstream log (self + ".runs", std::ios::app);
        for (int i = 1; i < argc; ++i) log << (i > 1 ? " " : "") << argv[i];
        log << "\n";
    }
    const std::string url = "https://run" + std::to_string (run) + "." + domain;
    if (mode == "exit") return 1;
    if (mode == "hang") waitForKill();
    if (mode == "url")
    {
        out ("2026-12-31T10:00:00Z INF Thank you for trying the quick tunnel\n");
        std::fputs ("2026-12-31T10:00:01Z INF Requesting new quick tunnel...\r\n", stderr);
        std::fflush (stderr);
        out ("2026-12-31T10:00:02Z INF |  " + url + "/  |\n");
        waitForKill();
    }
    if (mode == "urlexit")
    {
        out (url + "\n");
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        return 3;
    }
    if (mode == "twice")
    {
        out ("ready " + url + ":443/path\n");
        out ("again " + url + "\n");
        out ("both https://first-" + std::to_string (run) + "." + domain + " and " + url + "\n");
        waitForKill();
    }
    if (mode == "garbage")
    {
        std::string noise;
        for (int i = 0; i < 4096; ++i) noise += static_cast<char> ((i * 131 + 7) % 256);
        out (noise + "\n");
        out (std::string ("\0\0\xff\xfe https://", 12) + "\n");
        out ("http://plain." + domain + "\n");
        out ("https://." + domain + "\n");
        out ("https://under_score." + domain + "\n");
        out ("HTTPS://UPPER." + domain + "\n");
        out ("https://sub.deeper." + domain + "\n");
        out (std::string (70 * 1024, 'x')); // no newline: reading stops here
        // Keeps printing: once the pipe is closed the next write ends it.
        for (;;)
        {
            out ("\n" + url + "\n");
            if (::getppid() != parentAtStart) return 0;
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    }
    return 2;
}
