/*
 * Shows the page in a separate program whose window is embedded in this component. Channel starts
 * that program with one end of a socket pair and exchanges text commands, one per line: "load" and
 * "quit" go out, "decide", "plug" and "error" come in. Its reader thread answers "decide"
 * directly, while "plug" goes to the message thread, where embed() wraps the window. Destroying
 * the channel ends the program and then the reader.
 */
#include "ChildWebView.h"

#include "PageResources.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tovel::shell {

namespace {
constexpr const char* programName = "tovel-webview-host";

// Loops because send() may take just part of the text. Any error but EINTR abandons the rest
// without a report.
void sendAll (int fd, const std::string& text)
{
    for (size_t done = 0; done < text.size();)
    {
        // MSG_NOSIGNAL: a view program that died must not take the host with it (SIGPIPE).
        const auto n = ::send (fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += (size_t) n;
    }
}
} // namespace

// The view program and its socket. The reader thread answers navigations itself (the rule
// needs nothing from the editor) and hands the plug window to the message thread.
class ChildWebView::Channel
{
public:
    Channel (juce::String rootToUse, const ShellSettings& s, juce::WeakReference<ChildWebView> ownerToUse)
        : root (std::move (rootToUse)), settings (s), owner (std::move (ownerToUse))
    {
        int ends[2];
        // On failure pid and fd stay -1, so isRunning() is false and send() does nothing.
        if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return;

        const auto program = programFile().getFullPathName().toStdString();
        char* argv[] = { const_cast<char*> (program.c_str()), nullptr };

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        // The program finds its end at descriptor 3. Both originals are close-on-exec, but the
        // copy made by dup2 is not, so it survives the exec.
        posix_spawn_file_actions_adddup2 (&actions, ends[1], 3);
        // Whatever the host has open (audio devices, the bridge's sockets) stays with the host.
        posix_spawn_file_actions_addclosefrom_np (&actions, 4);

        posix_spawnattr_t attr;
        posix_spawnattr_init (&attr);
        // A new program inherits blocked and ignored signals. Clearing the mask and restoring the
        // defaults keeps the host's choices from affecting it.
        sigset_t none, defaults;
        sigemptyset (&none);
        sigemptyset (&defaults);
        for (int s : { SIGPIPE, SIGINT, SIGTERM, SIGCHLD, SIGHUP })
            sigaddset (&defaults, s);
        posix_spawnattr_setsigmask (&attr, &none);
        posix_spawnattr_setsigdefault (&attr, &defaults);
        posix_spawnattr_setflags (&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        const auto spawned = ::posix_spawn (&pid, program.c_str(), &actions, &attr, argv, environ);
        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attr);
        ::close (ends[1]);

        // posix_spawn returns the error number, so the message uses that value and not errno.
        if (spawned != 0)
        {
            pid = -1;
            ::close (ends[0]);
            juce::Logger::outputDebugString ("tovel: cannot start " + juce::String (program) + ": " + juce::String (std::strerror (spawned)));
            return;
        }

        fd = ends[0];
        reader = std::thread ([this] { read(); });
    }

    // The order matters: "quit" and the half-close ask the program to leave while the reader still
    // runs. The full shutdown then wakes a blocked recv(), so join() can return, and the
    // descriptor is closed last so that the reader cannot use a reused number.
    ~Channel()
    {
        if (fd >= 0)
        {
            send ("quit");
            ::shutdown (fd, SHUT_WR);
        }

        stopProgram();

        if (fd >= 0)
            ::shutdown (fd, SHUT_RDWR);
        if (reader.joinable())
            reader.join();
        if (fd >= 0)
            ::close (fd);
    }

    bool isRunning() const noexcept { return pid > 0; }

    void send (const juce::String& line)
    {
        if (fd < 0)
            return;
        // The reader thread and the message thread both send; the lock keeps their lines from
        // mixing.
        const std::lock_guard lock (writing);
        sendAll (fd, (line + "\n").toStdString());
    }

private:
    // Waits briefly for the program to leave after "quit", then kills it; never waits
    // without bound on the message thread.
    void stopProgram()
    {
        if (pid <= 0)
            return;

        // At most 150 waits of 20 ms, about 3 seconds.
        for (int i = 0; i < 150; ++i)
        {
            if (::waitpid (pid, nullptr, WNOHANG) == pid)
                return;
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        ::kill (pid, SIGKILL);
        while (::waitpid (pid, nullptr, 0) < 0 && errno == EINTR)
        {
        }
    }

    void read()
    {
        // The stream has no message boundaries, so an unfinished line waits here. After "decide 7
        // ab" and then "c\nplug 4", the line "decide 7 abc" is handled and "plug 4" is kept.
        std::string incoming;
        char buffer[4096];

        for (;;)
        {
            const auto n = ::recv (fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;

            incoming.append (buffer, (size_t) n);
            for (auto nl = incoming.find ('\n'); nl != std::string::npos; nl = incoming.find ('\n'))
            {
                handle (juce::String::fromUTF8 (incoming.data(), (int) nl));
                incoming.erase (0, nl + 1);
            }
        }
    }

    void handle (const juce::String& line)
    {
        const auto command = line.upToFirstOccurrenceOf (" ", false, false);
        const auto argument = line.fromFirstOccurrenceOf (" ", false, false);

        if (command == "decide")
        {
            // "decide 7 about:blank" gives id "7" and that URL; the reply is "allow 7" or "deny
            // 7", so the program can match it to its question.
            const auto id = argument.upToFirstOccurrenceOf (" ", false, false);
            const auto url = argument.fromFirstOccurrenceOf (" ", false, false);
            send ((isAllowedPage (url, root, settings) ? "allow " : "deny ") + id);
        }
        else if (command == "plug")
        {
            const auto window = (unsigned long) argument.getLargeIntValue();
            // The view may be gone by the time this runs, so the weak reference is checked on the
            // message thread.
            juce::MessageManager::callAsync ([o = owner, window] {
                if (auto* view = o.get())
                    view->embed (window);
            });
        }
        else if (command == "error")
            juce::Logger::outputDebugString ("tovel: web view: " + argument);
    }

    const juce::String root;
    const ShellSettings& settings;
    juce::WeakReference<ChildWebView> owner;
    pid_t pid = -1;
    int fd = -1;
    std::mutex writing;
    std::thread reader;
};

// Inside a plug-in, currentExecutableFile is the plug-in's own library where possible, so the
// program is looked for beside that and not beside the host.
juce::File ChildWebView::programFile()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (programName);
}

ChildWebView::ChildWebView (PageBridge& b, const ShellSettings& s)
    : bridge (b)
{
    // The channel keeps this root for its navigation decisions, while goToRoot() asks the bridge
    // again.
    channel = std::make_unique<Channel> (bridge.getResourceProviderRoot(), s, juce::WeakReference<ChildWebView> (this));
    bridge.setBrowserVisible (isVisible());
}

ChildWebView::~ChildWebView()
{
    bridge.setBrowserVisible (false);
    // The program leaves first, so its window is gone before the one it was embedded in.
    channel = nullptr;
    embedded = nullptr;
}

bool ChildWebView::isRunning() const noexcept { return channel->isRunning(); }

void ChildWebView::goToRoot()
{
    const auto root = bridge.getResourceProviderRoot();

    if (root.isNotEmpty())
        channel->send ("load " + root);
}

void ChildWebView::embed (unsigned long plugWindow)
{
    if (embedded != nullptr)
        return;

    // The window may take keyboard focus but may not resize this component. Later plug commands
    // are ignored while one is embedded.
    embedded = std::make_unique<juce::XEmbedComponent> (plugWindow, true, false);
    addAndMakeVisible (*embedded);
    // Sizes the new child at once, since adding it does not trigger resized() here.
    resized();
}

void ChildWebView::resized()
{
    if (embedded != nullptr)
        embedded->setBounds (getLocalBounds());
}

void ChildWebView::visibilityChanged() { bridge.setBrowserVisible (isVisible()); }

void ChildWebView::parentHierarchyChanged() { bridge.setBrowserVisible (isVisible()); }

} // namespace tovel::shell
