// An Xvfb of the test's own (a free display number, stopped by the destructor) that DISPLAY names
// while it runs, and a small X client that makes the windows the capture sees: any process id,
// class and type, filled with a picture, plus monitors made with XRRSetMonitor.
#pragma once

#include "VideoTestPictures.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace video_test {

// Runs one Xvfb as a child process. The constructor blocks until the server reports its display
// number, closes the pipe, or 15 s pass; callers check running() afterwards. DISPLAY belongs to
// the whole process, so it changes for every thread.
class XvfbDisplay
{
public:
    // `extra`: more server arguments, such as "-extension", "MIT-SHM" to go without shared memory.
    XvfbDisplay (int width, int height, std::vector<std::string> extra = {})
    {
        // With -displayfd the server picks a free number itself and writes it to this pipe once it
        // accepts clients, so one read tells both the name and that it is ready.
        int fds[2];
        if (pipe (fds) != 0)
            return;
        const std::string screen = std::to_string (width) + "x" + std::to_string (height) + "x24";
        // If fork fails, pid is -1 and the parent goes on. Closing its write end then leaves no
        // writer, so the read loop meets end of file and name stays empty.
        pid = fork();
        if (pid == 0)
        {
            ::close (fds[0]);
            // pipe() sets no close-on-exec flag, so the write end stays open under the same number
            // in Xvfb.
            const std::string fd = std::to_string (fds[1]);
            const int devnull = ::open ("/dev/null", O_WRONLY);
            dup2 (devnull, 1);
            dup2 (devnull, 2);
            std::vector<std::string> args { "Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp",
                                            "+extension", "Composite", "+extension", "DAMAGE", "+extension", "XFIXES",
                                            "+extension", "RANDR" };
            args.insert (args.end(), extra.begin(), extra.end());
            // argv points into the strings of args, so args must not change from here on. execvp
            // needs the closing null pointer.
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back (a.data());
            argv.push_back (nullptr);
            execvp ("Xvfb", argv.data());
            // Leaves without running exit handlers or flushing stdio buffers copied from the
            // parent. It also closes the pipe, so a missing Xvfb ends the parent's wait at once
            // instead of after 15 s.
            _exit (127);
        }
        ::close (fds[1]);
        char buf[32] {};
        size_t got = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (15);
        // A blocking read could sit past the deadline. Non-blocking, a read with nothing there
        // returns -1 and the loop sleeps 10 ms before it looks at the clock again.
        fcntl (fds[0], F_SETFL, O_NONBLOCK);
        while (std::chrono::steady_clock::now() < until && got < sizeof buf - 1)
        {
            const ssize_t n = ::read (fds[0], buf + got, sizeof buf - 1 - got);
            if (n > 0)
            {
                // The number may arrive in pieces, so reading goes on until the newline. The loop
                // stops one byte short of the zeroed buffer, which keeps the text terminated.
                got += (size_t) n;
                if (std::memchr (buf, '\n', got) != nullptr)
                    break;
            }
            else if (n == 0)
                break;
            else
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        ::close (fds[0]);
        if (got > 0)
        {
            // "99" and a newline become ":99".
            name = ":" + std::string (buf, std::strcspn (buf, "\n"));
            // Copied before setenv, which may invalidate the pointer getenv returned.
            const char* old = std::getenv ("DISPLAY");
            previous = old != nullptr ? old : "";
            hadPrevious = old != nullptr;
            setenv ("DISPLAY", name.c_str(), 1);
        }
    }

    ~XvfbDisplay()
    {
        if (hadPrevious)
            setenv ("DISPLAY", previous.c_str(), 1);
        else
            unsetenv ("DISPLAY");
        if (pid > 0)
        {
            // Waiting reaps the child, so no zombie is left and the server has ended when the
            // destructor returns.
            kill (pid, SIGTERM);
            waitpid (pid, nullptr, 0);
        }
    }

    // Says that the server once reported its number, not that it is still alive.
    bool running() const { return ! name.empty(); }
    const std::string& displayName() const { return name; }

private:
    pid_t pid = -1;
    std::string name, previous;
    bool hadPrevious = false;
};

// Connects to whatever DISPLAY names, so it must be built after XvfbDisplay and destroyed before
// it. Methods other than ok(), dpy() and errors() need ok() to be true. Most end in XSync, so the
// server has handled their requests by the time they return.
class XTestClient
{
public:
    XTestClient()
    {
        display = XOpenDisplay (nullptr);
        if (display != nullptr)
            XSetErrorHandler (&XTestClient::countError);
    }
    ~XTestClient()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }
    bool ok() const { return display != nullptr; }
    Display* dpy() const { return display; }
    // Static because an Xlib error handler is a plain function without an object. The count covers
    // all connections of the process and is not reset between clients.
    static int& errors()
    {
        static int n = 0;
        return n;
    }

    enum class Type
    {
        Untyped,
        Normal,
        Dialog,
    };

    // A mapped top-level window showing colour bars (or one colour when rgb >= 0).
    Window makeWindow (int x, int y, int w, int h, long pid, const std::string& wmClass, Type type = Type::Normal,
                       long rgb = -1, bool overrideRedirect = false)
    {
        const int screen = DefaultScreen (display);
        XSetWindowAttributes a {};
        a.override_redirect = overrideRedirect ? True : False;
        a.background_pixel = 0;
        const Window win = XCreateWindow (display, RootWindow (display, screen), x, y, (unsigned) w, (unsigned) h, 0,
                                          CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        // Xlib takes format 32 properties as an array of C long, even where long has 64 bits,
        // which is why pid is a long. Zero or less leaves the window without the property.
        if (pid > 0)
        {
            const Atom pidAtom = XInternAtom (display, "_NET_WM_PID", False);
            XChangeProperty (display, win, pidAtom, XA_CARDINAL, 32, PropModeReplace, (unsigned char*) &pid, 1);
        }
        if (! wmClass.empty())
        {
            // WM_CLASS holds two strings, instance and class, each with its own null. "TovelHost"
            // gives 9 + 1 + 9 + 1 = 20 bytes, and size() counts the nulls.
            const std::string both = wmClass + '\0' + wmClass + '\0';
            XChangeProperty (display, win, XA_WM_CLASS, XA_STRING, 8, PropModeReplace, (const unsigned char*) both.data(),
                             (int) both.size());
        }
        if (type != Type::Untyped)
        {
            const Atom t = XInternAtom (display, "_NET_WM_WINDOW_TYPE", False);
            Atom v = XInternAtom (display, type == Type::Normal ? "_NET_WM_WINDOW_TYPE_NORMAL" : "_NET_WM_WINDOW_TYPE_DIALOG", False);
            XChangeProperty (display, win, t, XA_ATOM, 32, PropModeReplace, (unsigned char*) &v, 1);
        }
        // Painted before it is mapped, so the window never shows without its picture.
        paint (win, w, h, rgb);
        XMapWindow (display, win);
        XSync (display, False);
        return win;
    }

    // The window's background becomes the picture, so the server repaints it whenever needed.
    void paint (Window win, int w, int h, long rgb, int shift = 0)
    {
        const int screen = DefaultScreen (display);
        // A background pixmap must have the same depth as its window.
        const Pixmap pm = XCreatePixmap (display, win, (unsigned) w, (unsigned) h, (unsigned) DefaultDepth (display, screen));
        XImage* img = XCreateImage (display, DefaultVisual (display, screen), (unsigned) DefaultDepth (display, screen), ZPixmap, 0,
                                    nullptr, (unsigned) w, (unsigned) h, 32, 0);
        // XDestroyImage releases data with free(), so it has to come from malloc.
        img->data = (char*) std::malloc ((size_t) img->bytes_per_line * (size_t) h);
        // A positive shift moves the bars left and wraps them: with w = 1920 and shift = 240,
        // column 0 gets the second bar, yellow. shift must not be negative, or the bar index could
        // be too.
        for (int yy = 0; yy < h; ++yy)
            for (int xx = 0; xx < w; ++xx)
                XPutPixel (img, xx, yy, rgb >= 0 ? (unsigned long) rgb : barPixel ((xx + shift) % w, w));
        GC gc = XCreateGC (display, pm, 0, nullptr);
        XPutImage (display, pm, gc, img, 0, 0, 0, 0, (unsigned) w, (unsigned) h);
        XFreeGC (display, gc);
        XDestroyImage (img);
        // The server keeps the pixmap for as long as the window uses it, so the client can free
        // its own handle next. The new background shows only after XClearWindow.
        XSetWindowBackgroundPixmap (display, win, pm);
        XFreePixmap (display, pm);
        XClearWindow (display, win);
        XSync (display, False);
    }

    // Something drawn, so the window reports damage.
    void touch (Window win)
    {
        XClearWindow (display, win);
        XSync (display, False);
    }

    void destroy (Window win)
    {
        XDestroyWindow (display, win);
        XSync (display, False);
    }

    // True means the request was sent. A refusal by the server arrives as an X error and shows in
    // errors().
    bool addMonitor (const char* name, int x, int y, int w, int h)
    {
        XRRMonitorInfo* m = XRRAllocateMonitor (display, 0);
        if (m == nullptr)
            return false;
        m->name = XInternAtom (display, name, False);
        m->x = x;
        m->y = y;
        m->width = w;
        m->height = h;
        // Size in millimetres at four pixels each: 1920 becomes 480, about 100 dpi.
        m->mwidth = w / 4;
        m->mheight = h / 4;
        XRRSetMonitor (display, DefaultRootWindow (display), m);
        XRRFreeMonitors (m);
        XSync (display, False);
        return true;
    }

    void deleteMonitor (const char* name)
    {
        XRRDeleteMonitor (display, DefaultRootWindow (display), XInternAtom (display, name, False));
        XSync (display, False);
    }

private:
    // Replaces Xlib's default handler, which would print the error and end the process.
    static int countError (Display*, XErrorEvent*)
    {
        ++errors();
        return 0;
    }
    Display* display = nullptr;
};

} // namespace video_test
