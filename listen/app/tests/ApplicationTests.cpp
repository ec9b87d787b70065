// The application itself: started under Xvfb (no window manager) or without a display, on a
// private JACK server, closed the ways a person or the system closes it.
#include "JackTestSupport.h"
#include "OwnXvfb.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <chrono>
#include <iostream>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace jack_test;

namespace {

// A private X server on a free display number, gone with the test.
class Xvfb
{
public:
    // The helper starts the server and fills in the process number. A blank name means it did not
    // start, which the tests check.
    Xvfb()
    {
        name = listen_app_test::startOwnXvfb ("1280x800x24", true, pid);

        // A window manager would have made these atoms before any application starts; JUCE
        // only looks them up, and without them it cannot recognise WM_DELETE_WINDOW.
        if (auto* d = open())
        {
            for (const char* atom : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING" })
                XInternAtom (d, atom, False);
            XCloseDisplay (d);
        }
    }
    ~Xvfb()
    {
        if (pid > 0)
        {
            kill (pid, SIGTERM);
            waitpid (pid, nullptr, 0);
        }
    }
    // Tries for about two seconds, 100 times with 20 ms between, because a server just started may
    // not take connections yet. On null the test is already marked as failed.
    Display* open() const
    {
        for (int i = 0; i < 100; ++i)
        {
            if (auto* d = XOpenDisplay (name.c_str()))
                return d;
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        ADD_FAILURE() << "cannot open display " << name;
        return nullptr;
    }

    std::string name;
    pid_t pid = -1;
};

// The settings file as XML. A file that is missing or cannot be parsed leaves the pointer null,
// and every lookup then finds nothing instead of crashing.
struct Settings
{
    std::unique_ptr<juce::XmlElement> xml;

    juce::XmlElement* value (const juce::String& key) const
    {
        if (xml != nullptr)
            for (auto* v : xml->getChildWithTagNameIterator ("VALUE"))
                if (v->getStringAttribute ("name") == key)
                    return v;
        return nullptr;
    }
    // For plain values kept in the "val" attribute. The audio set-up is a child element instead,
    // so tests reach it through value(). A missing key and a blank value look alike here.
    juce::String text (const juce::String& key) const
    {
        auto* v = value (key);
        return v != nullptr ? v->getStringAttribute ("val") : juce::String();
    }
};

// Each test gets its own settings folder and starts the real program as a child process. The
// process number is positive only while a child is waiting to be collected.
class Application : public ::testing::Test
{
protected:
    JackServer server;
    juce::TemporaryFile configDir;
    pid_t app = -1;

    void SetUp() override { ASSERT_TRUE (configDir.getFile().createDirectory()); }

    // The log and settings are printed before the folder with both is deleted. A child that is
    // still there, say after a failed assertion, is killed and collected so that it cannot outlive
    // the test.
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "application output:\n"
                      << logFile().loadFileAsString() << "\nsettings:\n"
                      << settingsFile().loadFileAsString() << "\n";
        if (app > 0)
        {
            kill (app, SIGKILL);
            waitpid (app, nullptr, 0);
        }
        configDir.getFile().deleteRecursively();
    }

    juce::File settingsFile() const { return configDir.getFile().getChildFile ("Tovel Listen.settings"); }
    juce::File logFile() const { return configDir.getFile().getChildFile ("application.log"); }

    void writeSettings (const juce::String& values)
    {
        ASSERT_TRUE (settingsFile().replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n" + values + "</PROPERTIES>\n"));
    }

    // Parsed afresh at each call, so it must come after waitForExit() to see what the application
    // saved on its way out.
    Settings readSettings() const { return { juce::XmlDocument::parse (settingsFile()) }; }

    void start (const std::string& display)
    {
        app = fork();
        if (app == 0)
        {
            // If the test process itself dies, the kernel kills the application with it.
            prctl (PR_SET_PDEATHSIG, SIGKILL);
            // Makes the application's settings path the same file that settingsFile() names, and
            // keeps the user's real settings out of the test.
            setenv ("XDG_CONFIG_HOME", configDir.getFile().getFullPathName().toRawUTF8(), 1);
            setenv ("TOVEL_TEST_PREFERENCES_DIR", configDir.getFile().getFullPathName().toRawUTF8(), 1);
            // Removed and not just blanked, so that a test machine's own display is not handed
            // down to the application.
            if (display.empty())
                unsetenv ("DISPLAY");
            else
                setenv ("DISPLAY", display.c_str(), 1);
            // Its output, for a failing test to show.
            const int log = open (logFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2 (log, 1);
            dup2 (log, 2);
            execl (TOVEL_LISTEN_APP, TOVEL_LISTEN_APP, (char*) nullptr);
            // Reached only when the program could not be run. Leaving by _exit skips the test
            // framework's clean-up, which belongs to the parent; waitForExit() then reports 127.
            _exit (127);
        }
    }

    // Exit status, or -1 when it is still running after the wait.
    int waitForExit (int timeoutMs)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (std::chrono::steady_clock::now() < until)
        {
            int status = 0;
            if (waitpid (app, &status, WNOHANG) == app)
            {
                // The number is free for reuse once the child is collected, so TearDown must not
                // send a signal to it.
                app = -1;
                // Death by a signal is reported as 128 plus its number: an unhandled SIGTERM,
                // number 15, gives 143 and cannot pass for a clean exit of 0.
                return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        return -1;
    }
};

// The window's title: WM_NAME, which JUCE writes as UTF-8 text.
std::string titleOf (Display* d, Window w)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    // The length counts 32-bit units, so up to 4096 bytes are read, plenty for a title. Any
    // property type is accepted, as the text type is not what matters here.
    if (XGetWindowProperty (d, w, XA_WM_NAME, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after, &data) == Success
        && data != nullptr)
    {
        // Only 8-bit data is text; anything else leaves the title blank, and the memory from Xlib
        // is freed either way.
        if (format == 8)
            title.assign ((const char*) data, count);
        XFree (data);
    }
    return title;
}

// Walks the whole tree under the given window, itself included, and adds every match to the list,
// so a second window of that name would be noticed.
void collectNamed (Display* d, Window w, const char* name, std::vector<Window>& out)
{
    if (titleOf (d, w) == name)
        out.push_back (w);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (d, w, &root, &parent, &children, &count))
    {
        for (unsigned int i = 0; i < count; ++i)
            collectNamed (d, children[i], name, out);
        if (children != nullptr)
            XFree (children);
    }
}

// A window number of 0 means that nothing was found in time; the other fields are then 0 as well.
struct Shown
{
    Window window = 0;
    int count = 0, x = 0, y = 0, width = 0, height = 0;
};

// Waits for the application's window to be mapped and placed.
Shown findWindow (Display* d, int timeoutMs)
{
    Shown s;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (std::chrono::steady_clock::now() < until)
    {
        // Both lists start anew on each round, since windows can come and go while the application
        // starts.
        std::vector<Window> found, shown;
        collectNamed (d, DefaultRootWindow (d), "Tovel Listen", found);
        XWindowAttributes a {};
        for (auto w : found)
            if (XGetWindowAttributes (d, w, &a) && a.map_state == IsViewable)
                shown.push_back (w);
        // Windows that carry the name but are not on the screen are passed over, so the count is
        // of visible windows only.
        if (! shown.empty())
        {
            Window child = 0;
            s.window = shown.front();
            s.count = (int) shown.size();
            XGetWindowAttributes (d, s.window, &a);
            // The attributes give a position relative to the parent window; the tests compare
            // positions on the screen, so the corner is converted to root coordinates.
            XTranslateCoordinates (d, s.window, DefaultRootWindow (d), 0, 0, &s.x, &s.y, &child);
            s.width = a.width;
            s.height = a.height;
            return s;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    return s;
}

// Does what a window manager does when its close button is pressed. With no event mask the message
// goes to the client that created the window.
void sendDeleteWindow (Display* d, Window w)
{
    XEvent e {};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom (d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long) XInternAtom (d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent (d, w, False, NoEventMask, &e);
    XFlush (d);
}

// What each way of quitting must leave behind: JACK as the device, no input, a muted input and the
// processor's own state. The assertions for missing elements end only this function, not the test
// that called it.
void expectSavedAfterQuit (const Settings& s)
{
    auto* audio = s.value ("audioSetup");
    ASSERT_NE (audio, nullptr);
    auto* setup = audio->getChildByName ("DEVICESETUP");
    ASSERT_NE (setup, nullptr);
    EXPECT_EQ (setup->getStringAttribute ("deviceType"), "JACK");
    EXPECT_EQ (setup->getStringAttribute ("audioInputDeviceName"), "");
    // A missing attribute reads as "0", so leaving the input channels out of the file is as good
    // as writing none.
    EXPECT_EQ (setup->getStringAttribute ("audioDeviceInChans", "0"), "0");
    EXPECT_EQ (s.text ("shouldMuteInput"), "1");
    EXPECT_TRUE (s.text ("filterState").isNotEmpty());
}

} // namespace

// Runs both cases through a full start and close, each with its own X server but with the same
// settings folder, which is why the file is rewritten each time.
TEST_F (Application, OneWindowPlacedFromTheSettingsAndClosedByTheWindowManagerMessage)
{
    struct Case
    {
        const char* saved;
        bool centred;
    };
    // (-100, 300) counts as no saved position; far off the screen is pulled back onto it.
    for (const Case c : { Case { "<VALUE name=\"windowX\" val=\"-100\"/><VALUE name=\"windowY\" val=\"300\"/>", true },
                          Case { "<VALUE name=\"windowX\" val=\"5000\"/><VALUE name=\"windowY\" val=\"4000\"/>", false } })
    {
        SCOPED_TRACE (c.saved);
        Xvfb x;
        ASSERT_FALSE (x.name.empty());
        writeSettings (c.saved);
        start (x.name);
        Display* d = x.open();
        ASSERT_NE (d, nullptr);
        const auto shown = findWindow (d, 20000);
        ASSERT_NE (shown.window, 0u);
        EXPECT_EQ (shown.count, 1);
        if (c.centred)
        {
            // Half of the 1280 x 800 screen, with the window's size halved in whole numbers just
            // as the application does it. An odd width of 901 gives 640 - 450 = 190 on both sides
            // of the comparison.
            EXPECT_EQ (shown.x, 640 - shown.width / 2);
            EXPECT_EQ (shown.y, 400 - shown.height / 2);
        }
        else
        {
            // The saved corner lies beyond the screen, so the window must end flush with the right
            // and bottom edges.
            EXPECT_EQ (shown.x, 1280 - shown.width);
            EXPECT_EQ (shown.y, 800 - shown.height);
        }

        const auto shot = juce::File::getCurrentWorkingDirectory().getChildFile (c.centred ? "listen-app-centred.png" : "listen-app-clamped.png");
        // A picture for a person to look at. The result of the command is not checked, so a
        // machine without the tool still passes.
        std::system (("DISPLAY=" + x.name + " import -window root '" + shot.getFullPathName().toStdString() + "' 2>/dev/null").c_str());

        sendDeleteWindow (d, shown.window);
        EXPECT_EQ (waitForExit (15000), 0);
        XCloseDisplay (d);

        const auto s = readSettings();
        expectSavedAfterQuit (s);
        // The position written on closing must be the one seen on the screen, not the one the file
        // held at the start.
        EXPECT_EQ (s.text ("windowX").getIntValue(), shown.x);
        EXPECT_EQ (s.text ("windowY").getIntValue(), shown.y);
    }
}

TEST_F (Application, TermAndInterruptSignalsQuitAndSave)
{
    for (int sig : { SIGTERM, SIGINT })
    {
        SCOPED_TRACE (sig);
        Xvfb x;
        // A saved set-up with an input device: the application drops it at start.
        writeSettings ("<VALUE name=\"audioSetup\"><DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" "
                       "audioInputDeviceName=\"system\" audioDeviceRate=\"48000.0\" audioDeviceInChans=\"11\"/></VALUE>"
                       "<VALUE name=\"shouldMuteInput\" val=\"0\"/>");
        start (x.name);
        Display* d = x.open();
        ASSERT_NE (d, nullptr);
        // The window comes up long after the handlers are installed, so waiting for it makes sure
        // the signal is handled; sent too early, it would simply end the process.
        ASSERT_NE (findWindow (d, 20000).window, 0u);
        XCloseDisplay (d);
        kill (app, sig);
        EXPECT_EQ (waitForExit (15000), 0);
        // The file began with an input device and muting off, so these checks pass only if the
        // application changed both.
        expectSavedAfterQuit (readSettings());
    }
}

TEST_F (Application, WithoutADisplayPlaysOnJackWithNoWindow)
{
    // A damaged settings file counts as none.
    ASSERT_TRUE (settingsFile().replaceWithText ("<PROPERTIES><VALUE name=\"audioSetup\"><DEVICESETUP"));
    // A server on display 0, where the framework looks when DISPLAY is unset, is not used:
    // the application must outlive it. Tested whenever the number is free.
    pid_t zeroPid = -1;
    // The number 0 is often taken on a desktop machine. The name is then blank and the part with
    // this server is left out, while the rest of the test still runs.
    const auto zero = listen_app_test::startOwnXvfb ("640x480x24", false, zeroPid, 0, 1);
    start ({});

    jack_status_t status {};
    jack_client_t* c = nullptr;
    // The checker must not start a server of its own, so it keeps trying for up to five seconds
    // until the private one answers.
    ASSERT_TRUE (waitFor ([&] { return (c = jack_client_open ("checker", JackNoStartServer, &status)) != nullptr; }, 5000));
    // The application's own client: whatever feeds the server's first playback port.
    auto feeding = [&] (const char* playback) {
        std::string from;
        auto* p = jack_port_by_name (c, playback);
        // Looks at the first connection only. A port that is missing or not connected gives a
        // blank name, and waitFor then tries again.
        if (const char** names = p != nullptr ? jack_port_get_all_connections (c, p) : nullptr)
        {
            from = names[0];
            jack_free (names);
        }
        return from;
    };
    std::string client;
    EXPECT_TRUE (waitFor ([&] {
        const auto left = feeding ("system:playback_1"), right = feeding ("system:playback_2");
        // The client's name is the part before the colon, and both sides must come from that same
        // client: the left port from its first output and the right port from its second.
        client = left.substr (0, left.find (':'));
        return ! left.empty() && left == client + ":out_1" && right == client + ":out_2";
    },
                          20000));
    // It records nothing from the main device: the input the holder opened at first goes.
    EXPECT_TRUE (waitFor ([&] { return jack_port_by_name (c, (client + ":in_1").c_str()) == nullptr; }, 10000));
    // Not closed: libjack's close can stop its notification thread while that holds a lock
    // and then wait for the lock for ever (seen about once in 25 runs). It goes with the server.

    if (! zero.empty())
    {
        kill (zeroPid, SIGTERM);
        waitpid (zeroPid, nullptr, 0);
        // Gives the application time to notice a lost connection, had it made one, before the
        // check that it still runs. A return of 0 from waitpid means that the child has not ended.
        std::this_thread::sleep_for (std::chrono::milliseconds (500));
        ASSERT_EQ (waitpid (app, nullptr, WNOHANG), 0) << "the application ended with the server on " << zero;
    }
    kill (app, SIGTERM);
    EXPECT_EQ (waitForExit (15000), 0);
    const auto s = readSettings();
    expectSavedAfterQuit (s);
    // The position is written by the window's destructor, so a missing key shows that no window
    // was ever made.
    EXPECT_EQ (s.value ("windowX"), nullptr);
}
